/*
 * Implements four intrusive lists by relinking nodes that the caller owns: a queue, a stack, and a
 * singly and a doubly linked list with a cursor. The cursor lists insert and remove at the cursor,
 * so the result depends on the move made before. A node can be in only one list at a time through
 * the same link, and removal clears its links so that it can be inserted again.
 */
#include "codec/decoder/runtime/dec_lists.h"

void fifoInit(FifoList* l)
{
    *l = {};
}

void fifoPut(FifoList* l, ListLink* node)
{
    node->next = nullptr;
    if (l->tail)
        l->tail->next = node;
    else
        l->head = node;
    l->tail = node;
    ++l->count;
}

ListLink* fifoGet(FifoList* l)
{
    ListLink* n = l->head;
    if (!n) return nullptr;
    l->head = n->next;
    // Without this the next fifoPut would append to the node just removed, and head would stay
    // null.
    if (!l->head) l->tail = nullptr;
    n->next = nullptr;
    --l->count;
    return n;
}

void lifoInit(LifoList* l)
{
    l->head = nullptr;
}

void lifoPush(LifoList* l, ListLink* node)
{
    node->next = l->head;
    l->head = node;
}

ListLink* lifoPop(LifoList* l)
{
    ListLink* n = l->head;
    if (n) {
        l->head = n->next;
        n->next = nullptr;
    }
    return n;
}

void clInit(CursorList* l)
{
    *l = {};
}

ListLink* clFirst(CursorList* l)
{
    l->previous = nullptr;
    l->current = l->head;
    return l->current;
}

ListLink* clNext(CursorList* l)
{
    if (!l->current) return nullptr;
    // Stepping off the last node leaves it in `previous`, so a clInsert at that point appends.
    l->previous = l->current;
    l->current = l->current->next;
    return l->current;
}

ListLink* clLast(CursorList* l)
{
    // A cursor past the end has no node to walk on from, so the walk restarts at the head.
    if (!l->current) clFirst(l);
    if (!l->current) return nullptr;
    while (l->current->next) {
        l->previous = l->current;
        l->current = l->current->next;
    }
    return l->current;
}

void clToEnd(CursorList* l)
{
    // A null cursor is already past the end, or the list is empty.
    if (!l->current) return;
    while (l->current) {
        l->previous = l->current;
        l->current = l->current->next;
    }
}

void clInsert(CursorList* l, ListLink* node)
{
    node->next = l->current;
    if (l->previous)
        l->previous->next = node;
    else
        l->head = node;
    // `previous` stays as it was, so repeated inserts come out reversed: in A C with the cursor on
    // C, inserting B and then X gives A X B C. To append several nodes, call clToEnd before each.
    l->current = node;
    ++l->count;
}

ListLink* clRemove(CursorList* l)
{
    ListLink* n = l->current;
    if (!n) return nullptr;
    if (l->previous)
        l->previous->next = n->next;
    else
        l->head = n->next;
    // `previous` is still the node before the cursor, so removals can follow one another without a
    // move in between.
    l->current = n->next;
    n->next = nullptr;
    --l->count;
    return n;
}

void cdlInit(CursorDList* l)
{
    *l = {};
}

DListLink* cdlFirst(CursorDList* l)
{
    l->current = l->head;
    return l->current;
}

DListLink* cdlLast(CursorDList* l)
{
    l->current = l->tail;
    return l->current;
}

DListLink* cdlNext(CursorDList* l)
{
    if (!l->current || !l->current->next) return nullptr;
    l->current = l->current->next;
    return l->current;
}

DListLink* cdlPrev(CursorDList* l)
{
    if (!l->current || !l->current->prev) return nullptr;
    l->current = l->current->prev;
    return l->current;
}

void cdlInsertAfter(CursorDList* l, DListLink* node)
{
    DListLink* at = l->current;
    if (!at) at = l->tail; // an empty list, or a cursor that fell off: append
    node->prev = at;
    node->next = at ? at->next : nullptr;
    if (at)
        at->next = node;
    else
        l->head = node;
    if (node->next)
        node->next->prev = node;
    else
        l->tail = node;
    // The new node becomes the cursor, so repeated inserts keep their order, unlike clInsert.
    l->current = node;
    ++l->count;
}

DListLink* cdlRemoveCurrent(CursorDList* l)
{
    DListLink* n = l->current;
    if (!n) return nullptr;
    if (n->prev)
        n->prev->next = n->next;
    else
        l->head = n->next;
    if (n->next)
        n->next->prev = n->prev;
    else
        l->tail = n->prev;
    // After removing the tail the cursor falls back to the node before it. Elsewhere it is already
    // on the next node, and a cdlNext would skip that one.
    l->current = n->next ? n->next : n->prev;
    n->next = n->prev = nullptr;
    --l->count;
    return n;
}

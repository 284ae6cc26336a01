// The decoder's intrusive lists. A node's first word is its `next` link (for CursorDList the
// second its `prev` link): embed a ListLink (DListLink) as a record's first member. The lists
// never own or allocate their nodes, and no operation fails; "none" is a null node.
#pragma once

#include <cstdint>

struct ListLink {
    ListLink* next;
};

struct DListLink {
    DListLink* next;
    DListLink* prev;
};

// Views a record whose first member is the link as the link, and back.
template <typename T> inline ListLink* asLink(T* record)
{
    return reinterpret_cast<ListLink*>(record);
}
template <typename T> inline T* fromLink(ListLink* link)
{
    return reinterpret_cast<T*>(link);
}
template <typename T> inline DListLink* asDLink(T* record)
{
    return reinterpret_cast<DListLink*>(record);
}
template <typename T> inline T* fromDLink(DListLink* link)
{
    return reinterpret_cast<T*>(link);
}

struct FifoList {
    ListLink* head;
    ListLink* tail;
    uint32_t count;
};
void fifoInit(FifoList* list);
void fifoPut(FifoList* list, ListLink* node);
ListLink* fifoGet(FifoList* list);

struct LifoList {
    ListLink* head;
};
void lifoInit(LifoList* list);
void lifoPush(LifoList* list, ListLink* node);
ListLink* lifoPop(LifoList* list);

// A singly linked list with a cursor. `previous` is the node before the cursor (null at the
// head); a null cursor with `previous` set means "past the last node".
struct CursorList {
    ListLink* head;
    ListLink* previous;
    ListLink* current;
    uint32_t count;
};
void clInit(CursorList* list);
ListLink* clFirst(CursorList* list);
ListLink* clNext(CursorList* list);
ListLink* clLast(CursorList* list);
inline ListLink* clCurrent(const CursorList* list)
{
    return list->current;
}
void clToEnd(CursorList* list);
// Inserts before the cursor (at the head when `previous` is null, so after clToEnd it appends)
// and makes the node current.
void clInsert(CursorList* list, ListLink* node);
// Unlinks the node at the cursor; the cursor moves to the node after it.
ListLink* clRemove(CursorList* list);

// A doubly linked list with a cursor; next and prev stop at the ends and leave the cursor there.
struct CursorDList {
    DListLink* head;
    DListLink* current;
    DListLink* tail;
    uint32_t count;
};
void cdlInit(CursorDList* list);
DListLink* cdlFirst(CursorDList* list);
DListLink* cdlLast(CursorDList* list);
DListLink* cdlNext(CursorDList* list);
DListLink* cdlPrev(CursorDList* list);
inline DListLink* cdlCurrent(const CursorDList* list)
{
    return list->current;
}
void cdlInsertAfter(CursorDList* list, DListLink* node);
DListLink* cdlRemoveCurrent(CursorDList* list);

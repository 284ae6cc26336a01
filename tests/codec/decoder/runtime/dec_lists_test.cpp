/*
 * Pins down the order and cursor rules of four intrusive lists: FIFO, LIFO, and singly and doubly
 * linked lists with a cursor. Nodes live on the test's stack and are linked through an embedded
 * member, so the lists neither copy nor own them. The names helpers turn a list into a string such
 * as "cab", which lets each step check the whole order, while nameOf shows where the cursor
 * stands. The steps within a test build on each other, as each one starts from the cursor the last
 * one left.
 */
#include "codec/decoder/runtime/dec_lists.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

struct Node {
    ListLink link;
    char name;
};

struct DNode {
    DListLink link;
    char name;
};

std::string names(const CursorList& l)
{
    std::string s;
    for (ListLink* n = l.head; n; n = n->next) s += fromLink<Node>(n)->name;
    return s;
}

// Walks forward from the head and backward from the tail, so a broken prev link shows even when
// the forward order is right.
std::string names(const CursorDList& l)
{
    std::string s, back;
    for (DListLink* n = l.head; n; n = n->next) s += fromDLink<DNode>(n)->name;
    for (DListLink* n = l.tail; n; n = n->prev)
        back.insert(back.begin(), fromDLink<DNode>(n)->name);
    EXPECT_EQ(s, back) << "prev links agree with next links";
    return s;
}

char nameOf(ListLink* n)
{
    return n ? fromLink<Node>(n)->name : '-';
}
char nameOf(DListLink* n)
{
    return n ? fromDLink<DNode>(n)->name : '-';
}

TEST(DecListsTest, FifoAndLifoOrder)
{
    Node a{{}, 'a'}, b{{}, 'b'}, c{{}, 'c'};
    FifoList f;
    fifoInit(&f);
    EXPECT_EQ(fifoGet(&f), nullptr);
    fifoPut(&f, asLink(&a));
    fifoPut(&f, asLink(&b));
    EXPECT_EQ(nameOf(fifoGet(&f)), 'a');
    fifoPut(&f, asLink(&c));
    EXPECT_EQ(f.count, 2u);
    EXPECT_EQ(nameOf(fifoGet(&f)), 'b');
    EXPECT_EQ(nameOf(fifoGet(&f)), 'c');
    EXPECT_EQ(fifoGet(&f), nullptr);
    // A tail left on the removed node would make the next put link behind a node that is no longer
    // in the list.
    EXPECT_EQ(f.tail, nullptr);

    LifoList l;
    lifoInit(&l);
    lifoPush(&l, asLink(&a));
    lifoPush(&l, asLink(&b));
    EXPECT_EQ(nameOf(lifoPop(&l)), 'b');
    EXPECT_EQ(nameOf(lifoPop(&l)), 'a');
    EXPECT_EQ(lifoPop(&l), nullptr);
}

TEST(DecListsTest, CursorListEdges)
{
    Node n[5] = {{{}, 'a'}, {{}, 'b'}, {{}, 'c'}, {{}, 'd'}, {{}, 'e'}};
    CursorList l;
    clInit(&l);
    EXPECT_EQ(clFirst(&l), nullptr);
    EXPECT_EQ(clLast(&l), nullptr);
    // toEnd leaves the cursor null, past the last node, and an insert there appends. The insert
    // then puts the cursor on the new node.
    clToEnd(&l);
    clInsert(&l, asLink(&n[0])); // into an empty list
    clToEnd(&l);
    clInsert(&l, asLink(&n[1])); // after toEnd: appends
    EXPECT_EQ(names(l), "ab");
    EXPECT_EQ(nameOf(clCurrent(&l)), 'b');
    clFirst(&l);
    clInsert(&l, asLink(&n[2])); // after first: at the head
    EXPECT_EQ(names(l), "cab");
    EXPECT_EQ(nameOf(clNext(&l)), 'a');
    // The cursor is on a, so d lands between c and a.
    clInsert(&l, asLink(&n[3])); // before the cursor
    EXPECT_EQ(names(l), "cdab");
    EXPECT_EQ(nameOf(clLast(&l)), 'b');
    EXPECT_EQ(nameOf(clRemove(&l)), 'b'); // remove at the last node: cursor null
    EXPECT_EQ(clCurrent(&l), nullptr);
    EXPECT_EQ(n[1].link.next, nullptr);
    EXPECT_EQ(clNext(&l), nullptr) << "next from null stays null";
    clInsert(&l, asLink(&n[4])); // past the end: appends
    EXPECT_EQ(names(l), "cdae");
    clToEnd(&l);
    EXPECT_EQ(nameOf(clLast(&l)), 'e') << "last from a null cursor starts at the head";
    clFirst(&l);
    EXPECT_EQ(nameOf(clRemove(&l)), 'c');
    EXPECT_EQ(nameOf(clCurrent(&l)), 'd') << "the cursor moves to the node after";
    EXPECT_EQ(names(l), "dae");
    EXPECT_EQ(l.count, 3u);
}

TEST(DecListsTest, CursorDListEdges)
{
    DNode n[4] = {{{}, 'a'}, {{}, 'b'}, {{}, 'c'}, {{}, 'd'}};
    CursorDList l;
    cdlInit(&l);
    EXPECT_EQ(cdlRemoveCurrent(&l), nullptr);
    cdlInsertAfter(&l, asDLink(&n[0])); // into an empty list: the only node
    cdlInsertAfter(&l, asDLink(&n[1]));
    cdlInsertAfter(&l, asDLink(&n[2]));
    EXPECT_EQ(names(l), "abc");
    // The cursor returns to a, so d goes in right behind it: abc becomes adbc.
    cdlFirst(&l);
    cdlInsertAfter(&l, asDLink(&n[3]));
    EXPECT_EQ(names(l), "adbc");
    EXPECT_EQ(nameOf(cdlLast(&l)), 'c');
    EXPECT_EQ(cdlNext(&l), nullptr);
    EXPECT_EQ(nameOf(cdlCurrent(&l)), 'c') << "next at the end leaves the cursor";
    EXPECT_EQ(nameOf(cdlRemoveCurrent(&l)), 'c');
    EXPECT_EQ(nameOf(cdlCurrent(&l)), 'b') << "removing the tail moves to the new tail";
    EXPECT_EQ(nameOf(l.tail), 'b');
    cdlFirst(&l);
    EXPECT_EQ(cdlPrev(&l), nullptr);
    EXPECT_EQ(nameOf(cdlCurrent(&l)), 'a');
    // Removing the head moves the cursor forward to d, whereas removing the tail above moved it
    // back.
    EXPECT_EQ(nameOf(cdlRemoveCurrent(&l)), 'a');
    EXPECT_EQ(nameOf(cdlCurrent(&l)), 'd');
    EXPECT_EQ(names(l), "db");
    EXPECT_EQ(l.count, 2u);
}

} // namespace

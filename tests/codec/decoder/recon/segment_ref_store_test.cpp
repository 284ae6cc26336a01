/*
 * Checks the ring queues and the per-macroblock reference store built on them, with a real picture
 * store underneath. Frames go from psGetFrame into the segment store and then into the picture
 * store, and leave again when they are pushed out, aged out, replaced or cleared. The tests judge
 * this through two pieces of shared state, the picture store's buffered list and each frame's
 * segmentRefCount. checkCounts compares both with the actual cell entries, so a test that edits a
 * queue directly has to correct the counts itself.
 */
#include "codec/decoder/decoder_test_hooks.h"
#include "codec/decoder/recon/segment_ref_store.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

namespace
{

// The static map keeps one item per letter at a fixed address, since map nodes do not move on
// later inserts. The queue test compares these pointers and does not look inside the items.
FrameItem* fake(char name)
{
    static std::map<char, FrameItem> items;
    return &items[name];
}

TEST(RingQueueTest, Cases)
{
    RingQueue q;
    ASSERT_EQ(rqInit(&q, 3), 0);
    FrameItem *a = fake('a'), *b = fake('b'), *c = fake('c'), *d = fake('d');
    FrameItem* dropped = nullptr;
    FrameItem* got = nullptr;
    EXPECT_EQ(rqGet(&q, -1, &got), -1);
    EXPECT_EQ(rqPop(&q, &got), -1);
    for (FrameItem* i : {a, b, c}) {
        rqPush(&q, i, &dropped);
        EXPECT_EQ(dropped, nullptr);
    }
    // The queue is full at 3, so d displaces the oldest entry and leaves b, c, d at indexes 0, 1,
    // 2, with -1 as another name for the newest.
    rqPush(&q, d, &dropped);
    EXPECT_EQ(dropped, a) << "the push of d hands back a";
    ASSERT_EQ(rqGet(&q, -1, &got), 0);
    EXPECT_EQ(got, d);
    ASSERT_EQ(rqGet(&q, 0, &got), 0);
    EXPECT_EQ(got, b);
    ASSERT_EQ(rqGet(&q, 1, &got), 0);
    EXPECT_EQ(got, c);
    EXPECT_EQ(rqGet(&q, 3, &got), -1);
    EXPECT_EQ(rqSet(&q, 3, a), -1);
    // Writing through -1 replaces the newest entry, so index 2 changes from d to a and the count
    // stays 3.
    EXPECT_EQ(rqSet(&q, -1, a), 0);
    ASSERT_EQ(rqGet(&q, 2, &got), 0);
    EXPECT_EQ(got, a);
    ASSERT_EQ(rqPop(&q, &got), 0);
    EXPECT_EQ(got, b);
    EXPECT_EQ(q.count, 2u);
    rqFree(&q);
    EXPECT_EQ(rqInit(&q, 0), -1);
}

// Pictures decoded in the core's order: added to the segment store, then stored.
struct Fixture : testing::Test {
    void SetUp() override
    {
        // The segment store is given a pointer to the picture store, so the picture store is set
        // up first and torn down last.
        ASSERT_EQ(psInit(&pictures, 0, 32, 32, 1), 0);
        store = srsCreate(3, &pictures);
        ASSERT_NE(store, nullptr);
    }
    void TearDown() override
    {
        srsDestroy(store);
        psDestroy(&pictures);
    }
    // The default 11 x 1 grid gives 11 cells, so a newly added reference starts with a
    // segmentRefCount of 11. The returned pointer does not keep the frame buffered.
    FrameItem* picture(uint32_t time, bool reference = true, int replace = 0, uint32_t cols = 11,
                       uint32_t rows = 1)
    {
        FrameItem* item = nullptr;
        EXPECT_EQ(psGetFrame(&pictures, 32, 32, &item), 0);
        // tr keeps the low 8 bits and image->time the whole value: time 266 gives tr 10.
        item->frame->tr = time & 0xFF;
        item->frame->image->time = time;
        item->frame->isReference = reference;
        item->frame->displayState = FRAME_SHOWN;
        EXPECT_EQ(srsAddPicture(store, cols, rows, item, replace), 0);
        EXPECT_EQ(psStoreDecoded(&pictures, item, nullptr), 0);
        return item;
    }
    std::vector<FrameItem*> buffered() const
    {
        std::vector<FrameItem*> v;
        for (ListLink* n = pictures.buffered.head; n; n = n->next)
            v.push_back(fromLink<FrameItem>(n));
        return v;
    }
    // Every buffered frame's count equals its cell entries, and every entry is buffered.
    void checkCounts()
    {
        std::map<FrameItem*, uint32_t> entries;
        for (uint32_t i = 0; i < store->cells; ++i) {
            const RingQueue& q = store->queues[i];
            // k counts from the oldest entry and wraps: with capacity 3 and head 2, k = 0, 1, 2
            // reads slots 2, 0, 1.
            for (uint32_t k = 0; k < q.count; ++k) ++entries[q.items[(q.head + k) % q.capacity]];
        }
        const std::vector<FrameItem*> refs = buffered();
        for (auto [item, n] : entries) {
            ASSERT_NE(std::find(refs.begin(), refs.end(), item), refs.end())
                << "a cell holds a released frame";
            ASSERT_EQ(item->frame->segmentRefCount, n);
        }
        // operator[] yields 0 for a frame found in no cell, so a buffered frame outside the queues
        // must have a zero count.
        for (FrameItem* r : refs) ASSERT_EQ(r->frame->segmentRefCount, entries[r]);
    }
    PictureStore pictures;
    SegmentRefStore* store = nullptr;
};

using SegmentRefStoreTest = Fixture;

TEST_F(SegmentRefStoreTest, FullQueuesPushOutAndReleaseTheOldest)
{
    FrameItem* a = picture(0);
    picture(1);
    picture(2);
    EXPECT_EQ(a->frame->segmentRefCount, 11u);
    // Each queue holds 3, so the fourth reference pushes a out of all 11 cells and its count falls
    // from 11 to 0.
    picture(3);
    EXPECT_EQ(buffered().size(), 3u) << "a left every queue and the picture store";
    EXPECT_EQ(a->frame->segmentRefCount, 0u);
    FrameItem* b = picture(4, false);
    EXPECT_EQ(b->frame->segmentRefCount, 0u) << "a B picture is not stored";
    checkCounts();
}

TEST_F(SegmentRefStoreTest, AgeOutUsesTheAccumulatedTime)
{
    FrameItem* old = picture(10);
    picture(200);
    // 8-bit TRs never lie 256 apart; the accumulated time does
    EXPECT_EQ(buffered().size(), 2u);
    // 266 - 10 = 256 ages out old, while the picture at 200 is 66 back and stays. By TR alone the
    // new picture would look no newer than old, as 266 & 0xFF is 10.
    picture(266);
    EXPECT_EQ(buffered().size(), 2u);
    EXPECT_EQ(old->frame->segmentRefCount, 0u);
    checkCounts();
}

TEST_F(SegmentRefStoreTest, ReplaceNewestOnlyForTheSameTr)
{
    FrameItem* a = picture(5);
    FrameItem* again = picture(5, true, 1); // same TR: takes a's place
    EXPECT_EQ(buffered(), std::vector<FrameItem*>{again});
    EXPECT_EQ(a->frame->segmentRefCount, 0u);
    picture(6, true, 1); // other TR: pushed
    EXPECT_EQ(buffered().size(), 2u);
    checkCounts();
}

TEST_F(SegmentRefStoreTest, FindCommonAcrossMacroblocks)
{
    FrameItem* a = picture(0);
    FrameItem* b = picture(1);
    FrameItem* found = nullptr;
    // Both ends of the range are included, so 0 to 10 covers the whole grid, and the newest shared
    // frame wins.
    EXPECT_EQ(srsFindCommon(store, 0, 10, &found), 0);
    EXPECT_EQ(found, b);
    // macroblock 5 holds only newer pictures than the others have in common
    FrameItem* c = nullptr;
    FrameItem* d = nullptr;
    ASSERT_EQ(psGetFrame(&pictures, 32, 32, &c), 0);
    ASSERT_EQ(psGetFrame(&pictures, 32, 32, &d), 0);
    for (FrameItem* n : {c, d}) {
        n->frame->isReference = 1;
        n->frame->displayState = FRAME_SHOWN;
        ASSERT_EQ(psStoreDecoded(&pictures, n, nullptr), 0);
    }
    // Cell 5 held a and b. rqSet does not touch the counts, so a and b go from 11 to 10 by hand
    // and c and d get 1 each.
    rqSet(&store->queues[5], 0, c);
    rqSet(&store->queues[5], 1, d);
    --a->frame->segmentRefCount;
    --b->frame->segmentRefCount;
    c->frame->segmentRefCount = d->frame->segmentRefCount = 1;
    checkCounts();
    // Cell 5 shares nothing with the other cells, and the failed search also clears the b that
    // found still held.
    EXPECT_EQ(srsFindCommon(store, 0, 10, &found), -1);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(srsFindCommon(store, 0, 4, &found), 0);
    EXPECT_EQ(found, b);
    EXPECT_EQ(srsFindCommon(store, 5, 5, &found), 0);
    EXPECT_EQ(found, d);
    EXPECT_EQ(srsFindCommon(store, 0, 11, &found), -1) << "past the grid";
}

TEST_F(SegmentRefStoreTest, GridChangeClearsEverything)
{
    picture(0);
    picture(1);
    // A 22 x 2 grid needs 44 cells, and entries of the old 11-cell grid do not carry over: both
    // earlier pictures are released before big is the sole reference.
    FrameItem* big = picture(2, true, 0, 22, 2);
    EXPECT_EQ(buffered(), std::vector<FrameItem*>{big});
    EXPECT_EQ(store->cells, 44u);
    srsClear(store);
    EXPECT_TRUE(buffered().empty());
    FrameItem* found = nullptr;
    EXPECT_EQ(srsFindCommon(store, 0, 0, &found), -1);
}

TEST_F(SegmentRefStoreTest, CountsStayConsistentUnderRandomUse)
{
    // The fixed seed makes a failing step repeatable.
    std::mt19937 rng(99);
    uint32_t time = 0;
    const int before = dectest::liveFrameCount();
    for (int step = 0; step < 3000; ++step) {
        const uint32_t op = rng() % 20;
        time += 1 + rng() % 90;
        if (op < 14) {
            picture(time, rng() % 5 != 0, int(rng() % 2), 11, op == 13 ? 1 + rng() % 2 : 1);
        } else if (op < 18 && !buffered().empty()) {
            // a picture that takes an unkept reference's place, as with segment buffering off
            std::vector<FrameItem*> refs = buffered();
            FrameItem* old = refs[rng() % refs.size()];
            FrameItem* item = nullptr;
            ASSERT_EQ(psGetFrame(&pictures, 32, 32, &item), 0);
            item->frame->tr = time & 0xFF;
            item->frame->image->time = time;
            item->frame->isReference = 1;
            item->frame->displayState = FRAME_SHOWN;
            ASSERT_EQ(srsReplacePicture(store, old, item), 0);
            // The cells have already moved from old to item, so the picture store can let old go
            // before item is stored.
            ASSERT_EQ(psReleaseReference(&pictures, old), 0);
            ASSERT_EQ(psStoreDecoded(&pictures, item, nullptr), 0);
        } else if (op == 19) {
            srsClear(store);
        }
        checkCounts();
        // A fatal assertion inside checkCounts leaves just that helper, so the loop has to stop
        // itself.
        if (HasFatalFailure()) return;
        // The largest grid here has 2 x 11 cells of 3 entries, so at most 66 different frames can
        // be referenced.
        ASSERT_LE(buffered().size(), 3u * 2 * 11) << "the store keeps references bounded";
    }
    srsClear(store);
    EXPECT_TRUE(buffered().empty());
    EXPECT_LE(dectest::liveFrameCount() - before, 80);
}

} // namespace

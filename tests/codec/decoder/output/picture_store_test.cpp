/*
 * Follows decoded frames through a PictureStore, from psGetFrame to psStoreDecoded and back to a
 * pool. A frame is a reference, lent to the display or free in a pool, and the tests check which
 * of these holds after each step. Shown images come back through their release callback, which
 * calls the store directly. With buffering on, references stay until psReleaseReference; with it
 * off, storing the next reference replaces the current one. A count of live frames shows leaks and
 * unwanted growth.
 */
#include "codec/decoder/output/picture_store.h"

#include "codec/decoder/decoder_test_hooks.h"
#include "tests/codec/decoder/recording_renderer.h"

#include <gtest/gtest.h>

#include <random>

namespace
{

using dectest::RecordingRenderer;

// The decoder's return path, without the control queue between.
int returnToStore(void* store, RenderImage* image)
{
    // The renderer knows only the image, so the store has to find the frame that owns it.
    return psReturnImage(static_cast<PictureStore*>(store), image);
}

// Plays the decoder: takes a 176x144 frame and fills in what psStoreDecoded and the renderer read.
// The time is set to the same value as tr. Frames are reused, so these fields are written again
// each time.
FrameItem* decoded(PictureStore* s, uint32_t tr, bool reference = true)
{
    FrameItem* item = nullptr;
    EXPECT_EQ(psGetFrame(s, 176, 144, &item), 0);
    DecFrame* f = item->frame;
    f->tr = tr;
    f->isReference = reference;
    f->displayState = FRAME_TO_SHOW;
    f->image->time = tr;
    f->image->release = returnToStore;
    f->image->releaseArg = s;
    return item;
}

// Compares link addresses, so the item is recognised without reading the other entries as frames.
bool inList(const CursorList& l, const FrameItem* item)
{
    for (ListLink* n = l.head; n; n = n->next)
        if (n == &item->link) return true;
    return false;
}

// Searches the pools of all sizes, since the caller does not say which one the frame should be in.
bool inPool(const PictureStore& s, const FrameItem* item)
{
    for (ListLink* p = s.pools.head; p; p = p->next)
        for (ListLink* n = fromLink<FramePool>(p)->freeFrames.head; n; n = n->next)
            if (n == &item->link) return true;
    return false;
}

enum class Where { Reference, Lent, Pool };

// Finds where a frame is and fails the test if it is in two places or none. A reference that is
// also on display counts only as a reference; it moves to the lent list when it is replaced before
// the display lets go.
Where whereIs(const PictureStore& s, const FrameItem* item)
{
    const bool ref = s.buffering ? inList(s.buffered, item) : s.currentRef == item;
    const int places = int(ref) + int(inList(s.lent, item)) + int(inPool(s, item));
    EXPECT_EQ(places, 1) << "a frame is in exactly one place";
    if (ref) return Where::Reference;
    return inList(s.lent, item) ? Where::Lent : Where::Pool;
}

// buffering x shown or not x the first picture's image returned before or after its
// replacement (the next reference) is stored.
TEST(PictureStoreTest, LifecycleTable)
{
    dectest::BindRecordingDraw bind;
    struct Case {
        bool buffering, shown, returnBefore;
        // Where the first frame is once the second is stored, and again after the display has
        // released everything.
        Where firstAfterReplace, firstAtEnd;
    };
    // Without buffering, only a shown picture that was not returned in time passes through Lent.
    // With buffering, neither showing nor returning moves the first frame out of the references.
    const Case cases[] = {
        {false, true, true, Where::Pool, Where::Pool},
        {false, true, false, Where::Lent, Where::Pool},
        {false, false, true, Where::Pool, Where::Pool},
        {false, false, false, Where::Pool, Where::Pool},
        {true, true, true, Where::Reference, Where::Reference},
        {true, true, false, Where::Reference, Where::Reference},
        {true, false, true, Where::Reference, Where::Reference},
        {true, false, false, Where::Reference, Where::Reference},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.buffering << c.shown << c.returnBefore);
        PictureStore s;
        ASSERT_EQ(psInit(&s, 2, 176, 144, c.buffering), 0);
        RecordingRenderer r;
        r.keep = true;
        // A null renderer context means the picture is stored but not drawn, and the store then
        // marks it as shown at once.
        void* ctx = c.shown ? &r : nullptr;
        FrameItem* first = decoded(&s, 1);
        ASSERT_EQ(psStoreDecoded(&s, first, ctx), 0);
        EXPECT_EQ(first->frame->displayState, c.shown ? FRAME_TO_SHOW : FRAME_SHOWN);
        EXPECT_EQ(r.drawn.size(), c.shown ? 1u : 0u);
        // A picture that was not shown has no image to return, so returnBefore changes nothing for
        // it.
        if (c.returnBefore && c.shown) {
            EXPECT_EQ(r.releaseOldest(), 0);
        }
        FrameItem* second = decoded(&s, 2);
        ASSERT_EQ(psStoreDecoded(&s, second, ctx), 0);
        EXPECT_EQ(whereIs(s, first), c.firstAfterReplace);
        EXPECT_EQ(whereIs(s, second), Where::Reference);
        while (!r.kept.empty()) EXPECT_EQ(r.releaseOldest(), 0);
        EXPECT_EQ(whereIs(s, first), c.firstAtEnd);
        EXPECT_EQ(first->frame->displayState, FRAME_SHOWN);
        FrameItem* found = nullptr;
        EXPECT_EQ(psFindFrame(&s, PS_FIND_NEWEST, 0, &found), 0);
        EXPECT_EQ(found, second);
        EXPECT_EQ(psFindFrame(&s, PS_FIND_OLDEST, 0, &found), 0);
        // Without buffering there is a single reference, so the oldest and the newest are the same
        // frame.
        EXPECT_EQ(found, c.buffering ? first : second);
        EXPECT_EQ(psFindFrame(&s, PS_FIND_BY_TR, 1, &found), 0);
        // A TR that is not found is no error: the call returns 0 and sets the result to null.
        EXPECT_EQ(found, c.buffering ? first : nullptr);
        if (c.buffering) {
            EXPECT_EQ(psReleaseReference(&s, first), 0);
            EXPECT_EQ(whereIs(s, first), Where::Pool);
            // The frame is already in the pool, so a second release must fail and not put it on
            // the free list twice.
            EXPECT_EQ(psReleaseReference(&s, first), -1);
        }
        // The second frame is still a reference here, and the count of 0 after the loop shows that
        // psDestroy frees it too.
        EXPECT_EQ(psDestroy(&s), 0);
    }
    EXPECT_EQ(dectest::liveFrameCount(), 0);
}

TEST(PictureStoreTest, NonReferenceFramesWaitOnlyWhileShown)
{
    dectest::BindRecordingDraw bind;
    PictureStore s;
    ASSERT_EQ(psInit(&s, 1, 176, 144, 0), 0);
    RecordingRenderer r;
    r.keep = true;
    FrameItem* b = decoded(&s, 3, false);
    ASSERT_EQ(psStoreDecoded(&s, b, &r), 0);
    // Not a reference, so the display alone keeps it out of the pool.
    EXPECT_EQ(whereIs(s, b), Where::Lent);
    EXPECT_EQ(r.releaseOldest(), 0);
    EXPECT_EQ(whereIs(s, b), Where::Pool);
    // not drawn: straight back to the pool, never stranded in `lent`
    FrameItem* b2 = decoded(&s, 4, false);
    ASSERT_EQ(psStoreDecoded(&s, b2, nullptr), 0);
    EXPECT_EQ(whereIs(s, b2), Where::Pool);
    // a renderer that fails keeps nothing: the frame is free again and the call fails
    r.result = -1;
    FrameItem* b3 = decoded(&s, 5, false);
    // The renderer's error is passed on, but the frame must not stay lent, since no release will
    // ever come for it.
    EXPECT_EQ(psStoreDecoded(&s, b3, &r), -1);
    EXPECT_EQ(whereIs(s, b3), Where::Pool);
    EXPECT_EQ(psDestroy(&s), 0);
}

TEST(PictureStoreTest, PoolsServeAndGrowBySize)
{
    // Measured relative to this count, so frames alive elsewhere do not matter.
    const int before = dectest::liveFrameCount();
    PictureStore s;
    ASSERT_EQ(psInit(&s, 10, 176, 144, 0), 0);
    EXPECT_EQ(dectest::liveFrameCount(), before + 10);
    std::vector<FrameItem*> items(10);
    for (auto& i : items) ASSERT_EQ(psGetFrame(&s, 176, 144, &i), 0);
    EXPECT_EQ(dectest::liveFrameCount(), before + 10) << "10 gets allocate nothing";
    FrameItem* big = nullptr;
    ASSERT_EQ(psGetFrame(&s, 352, 288, &big), 0);
    EXPECT_EQ(s.pools.count, 2u) << "a second size makes a second pool";
    // The new pool is put at the head of the list, ahead of the 176x144 one.
    EXPECT_EQ(fromLink<FramePool>(s.pools.head)->width, 352u);
    EXPECT_EQ(big->frame->image->header->width, 352);
    for (auto* i : items) EXPECT_EQ(psRecycleFrame(&s, i), 0);
    EXPECT_EQ(psRecycleFrame(&s, big), 0);
    RenderImage* stranger = renDriAlloc(176, 144);
    // An image that belongs to none of the store's frames is refused, even if its size fits a
    // pool.
    EXPECT_EQ(psReturnImage(&s, stranger), -1);
    renDriFree(stranger);
    // 9 is no search mode, which is an error, unlike a search that finds nothing.
    EXPECT_EQ(psFindFrame(&s, 9, 0, &big), -1);
    EXPECT_EQ(psDestroy(&s), 0);
    EXPECT_EQ(dectest::liveFrameCount(), before);
}

TEST(PictureStoreTest, AllocationFailureLeavesNothing)
{
    PictureStore s;
    dectest::failNextImageAllocs(1);
    const int before = dectest::liveFrameCount();
    // A failed psInit has to clean up after itself: the test does not call psDestroy, yet the
    // count must be unchanged.
    EXPECT_EQ(psInit(&s, 3, 176, 144, 0), -1);
    EXPECT_EQ(dectest::liveFrameCount(), before);
    EXPECT_EQ(frameCreate(0, 0), nullptr);
}

TEST(PictureStoreTest, LongStoreAndReturnRunStaysBounded)
{
    dectest::BindRecordingDraw bind;
    for (int buffering : {0, 1}) {
        PictureStore s;
        ASSERT_EQ(psInit(&s, 4, 176, 144, buffering), 0);
        RecordingRenderer r;
        r.keep = true;
        std::mt19937 rng(7);
        // Taken after psInit, so `peak` counts growth beyond the four frames made there.
        const int before = dectest::liveFrameCount();
        int peak = 0;
        for (uint32_t tr = 0; tr < 2000; ++tr) {
            // Two of every three pictures are references, and about three in four are drawn, so
            // the kinds mix in many orders.
            FrameItem* f = decoded(&s, tr, tr % 3 != 2);
            ASSERT_EQ(psStoreDecoded(&s, f, (rng() % 4) ? &r : nullptr), 0);
            // the display keeps up to three pictures, in order
            while (r.kept.size() > rng() % 4) ASSERT_EQ(r.releaseOldest(), 0);
            // the segment store's part: at most three buffered references
            while (buffering && s.buffered.count > 3) {
                FrameItem* oldest = nullptr;
                psFindFrame(&s, PS_FIND_OLDEST, 0, &oldest);
                ASSERT_EQ(psReleaseReference(&s, oldest), 0);
            }
            peak = std::max(peak, dectest::liveFrameCount() - before);
        }
        EXPECT_LE(peak, 8);
        while (!r.kept.empty()) ASSERT_EQ(r.releaseOldest(), 0);
        EXPECT_EQ(psDestroy(&s), 0);
    }
}

TEST(PictureStoreTest, PostFilterGoesThroughTheOutputStage)
{
    dectest::BindRecordingDraw bind;
    // Only the slot for mode 1 is filled. The plain copy is enough, since the test looks at which
    // image is drawn and not at its pixels; the check on maps shows that the store supplies
    // quantiser data.
    dectest::osSetFilters({[](const RenderImage* src, const QuantMapPair* maps, RenderImage* dst) {
                               EXPECT_NE(maps->quant, nullptr);
                               std::copy(src->pixels, src->pixels + src->size, dst->pixels);
                               return 0;
                           },
                           nullptr, nullptr, nullptr});
    OutputStage* stage = osCreate(176, 144);
    ASSERT_NE(stage, nullptr);
    PictureStore s;
    ASSERT_EQ(psInit(&s, 2, 176, 144, 0), 0);
    RecordingRenderer r;
    r.keep = true;
    // Mode 5 must bypass the stage inside the store, because osShow itself fails for modes above
    // 3.
    for (int mode : {1, 5}) {
        psSetPostFilter(&s, stage, mode);
        // Not a reference, so the frame's place depends only on whether the display holds its
        // image.
        FrameItem* f = decoded(&s, uint32_t(mode), false);
        ASSERT_EQ(psStoreDecoded(&s, f, &r), 0);
        ASSERT_FALSE(r.drawn.empty());
        if (mode == 1) {
            EXPECT_NE(r.drawn.back().image, f->frame->image) << "a filtered copy is drawn";
            EXPECT_EQ(whereIs(s, f), Where::Pool) << "the frame came back once copied";
        } else {
            EXPECT_EQ(r.drawn.back().image, f->frame->image) << "modes above 3 draw directly";
            EXPECT_EQ(whereIs(s, f), Where::Lent);
        }
    }
    while (!r.kept.empty()) ASSERT_EQ(r.releaseOldest(), 0);
    // The kept filtered copy belongs to the stage's pool and the other kept image to the store, so
    // both are released before their owners are destroyed.
    EXPECT_EQ(osDestroy(stage), 0);
    EXPECT_EQ(psDestroy(&s), 0);
    dectest::osSetFilters(dectest::osBuiltinFilters());
}

} // namespace

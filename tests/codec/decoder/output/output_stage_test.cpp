/*
 * Shows frames through an OutputStage and follows two things: the decoder's source image and the
 * filtered copy taken from the stage's pool. osShow filters the source into a pool image, hands
 * that copy to the renderer and gives the source back through its release callback, or later if a
 * direct display still holds it. The tests check that both images find their way home on success,
 * on failure and on destroy. The filter table and the event log are shared by the whole process,
 * so each fixture installs and clears them anew.
 */
#include "codec/decoder/output/output_stage.h"

#include "codec/decoder/decoder_test_hooks.h"
#include "tests/codec/decoder/recording_renderer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

using dectest::RecordingRenderer;

// Global because a filter is a plain function with no context argument to reach the fixture
// through. SetUp clears it for each test.
std::vector<std::string> events;

// Stands in for a real filter: every output byte is the source byte plus one.
int plusOne(const RenderImage* s, const QuantMapPair* maps, RenderImage* d)
{
    // Logged before the copy is made, so that the log can prove filtering comes before the
    // source's return. The sum wraps, so 255 becomes 0.
    events.push_back("filter");
    EXPECT_NE(maps, nullptr);
    for (uint32_t i = 0; i < s->size; ++i) d->pixels[i] = uint8_t(s->pixels[i] + 1);
    return 0;
}

// Installs the test filter for modes 1 to 3 for the lifetime of a fixture. The destructor puts the
// built-in filters back, which tests outside the fixture need.
struct Filters {
    Filters() { dectest::osSetFilters({plusOne, plusOne, plusOne, nullptr}); }
    ~Filters() { dectest::osSetFilters(dectest::osBuiltinFilters()); }
};

// The decoder's return path: records the frame coming back.
int decoderReturn(void* arg, RenderImage* image)
{
    // The argument is the fixture's `returned` vector, set as releaseArg in SetUp. A source given
    // back twice would appear in it twice.
    events.push_back("returned");
    static_cast<std::vector<RenderImage*>*>(arg)->push_back(image);
    return 0;
}

// One stage and one 176x144 source per test. The members are built before SetUp and destroyed
// after TearDown, so the test filters and the draw binding still stand while the stage is
// destroyed.
struct Fixture : testing::Test {
    void SetUp() override
    {
        events.clear();
        stage = osCreate(176, 144);
        ASSERT_NE(stage, nullptr);
        source = renDriAlloc(176, 144);
        ASSERT_NE(source, nullptr);
        // Neighbouring bytes differ, so a shifted or partial copy shows up. Byte 5000 is 35000 mod
        // 256 = 184 and must be drawn as 185.
        for (uint32_t i = 0; i < source->size; ++i) source->pixels[i] = uint8_t(i * 7);
        source->time = 1234;
        source->params.flags = RENDER_FLAG_FREEZE_RELEASE;
        // Smaller than the allocated 176x144, so a copy that took the image size in place of the
        // parameters would be noticed.
        source->params.pictureWidth = 170;
        source->params.pictureHeight = 140;
        for (uint32_t i = 0; i < source->params.mbCount; ++i) source->params.mbMap[i] = uint8_t(i);
        source->release = decoderReturn;
        source->releaseArg = &returned;
    }
    void TearDown() override
    {
        // The stage goes first because its queue may still point at the source. A test that
        // destroys the stage itself sets the pointer to null.
        if (stage) {
            EXPECT_EQ(osDestroy(stage), 0);
        }
        renDriFree(source);
    }
    // Builds a heap item that its own callback frees, so tests do not delete it after osShow. Both
    // quantiser maps point at q, which has one entry for each of the 99 macroblocks (11 * 9). A
    // non-null `direct` also has the unfiltered source drawn by that renderer.
    DisplayItem* item(void* rendererContext, int mode, void* direct = nullptr)
    {
        auto* d = new DisplayItem{source,
                                  direct,
                                  rendererContext,
                                  new QuantMapPair{q, q},
                                  mode,
                                  [](DisplayItem* i, void*) {
                                      // The maps are reached through the item, so they must be
                                      // deleted before it.
                                      delete i->quantMaps;
                                      delete i;
                                  },
                                  nullptr};
        return d;
    }
    // Counts the idle pool images of one size. Images that are lent out are on another list and
    // are not counted.
    size_t freeImages(uint32_t w = 176, uint32_t h = 144)
    {
        size_t n = 0;
        for (ListLink* s = stage->pool.sizes.head; s; s = s->next) {
            auto* l = fromLink<ImageSizeList>(s);
            if (l->width != w || l->height != h) continue;
            for (ListLink* i = l->freeImages.head; i; i = i->next) ++n;
        }
        return n;
    }
    OutputStage* stage = nullptr;
    RenderImage* source = nullptr;
    std::vector<RenderImage*> returned;
    uint32_t q[99] = {};
    Filters filters;
    dectest::BindRecordingDraw bind;
};

using OutputStageTest = Fixture;

TEST_F(OutputStageTest, RendererGetsAFilteredCopyWithTheSourceParameters)
{
    RecordingRenderer r;
    r.keep = true;
    ASSERT_EQ(osShow(stage, item(&r, 1)), 0);
    ASSERT_EQ(r.drawn.size(), 1u);
    const auto& d = r.drawn[0];
    EXPECT_NE(d.image, source);
    EXPECT_EQ(d.time, 1234u);
    EXPECT_EQ(d.flags, RENDER_FLAG_FREEZE_RELEASE);
    EXPECT_EQ(d.pictureWidth, 170u);
    EXPECT_EQ(d.pictureHeight, 140u);
    EXPECT_EQ(d.user, 0u);
    EXPECT_EQ(d.mbMap, std::vector<uint8_t>(source->params.mbMap, source->params.mbMap + 99));
    EXPECT_EQ(d.pixels[0], uint8_t(source->pixels[0] + 1));
    EXPECT_EQ(d.pixels[5000], uint8_t(source->pixels[5000] + 1));
    // The frame goes back to the decoder once the copy is made, with its own release again.
    EXPECT_EQ(events, (std::vector<std::string>{"filter", "returned"}));
    EXPECT_EQ(returned, std::vector<RenderImage*>{source});
    EXPECT_EQ(source->release, decoderReturn);
    EXPECT_EQ(stage->queue.entries.head, nullptr);
    EXPECT_EQ(r.releaseOldest(), 0);
    // Still one: the image made by osCreate was lent and put back, and the pool did not grow.
    EXPECT_EQ(freeImages(), 1u);
}

TEST_F(OutputStageTest, TwoKeptImagesMakeThePoolGrow)
{
    RecordingRenderer r;
    r.keep = true;
    // The first call takes the pool's only image and the renderer keeps it, so the second must
    // allocate another. Once both are released the pool holds two; it does not shrink.
    ASSERT_EQ(osShow(stage, item(&r, 2)), 0);
    ASSERT_EQ(osShow(stage, item(&r, 3)), 0);
    ASSERT_EQ(r.kept.size(), 2u);
    EXPECT_NE(r.kept[0], r.kept[1]);
    EXPECT_EQ(freeImages(), 0u);
    EXPECT_EQ(r.releaseOldest(), 0);
    EXPECT_EQ(r.releaseOldest(), 0);
    EXPECT_EQ(freeImages(), 2u);
    EXPECT_EQ(returned.size(), 2u);
}

TEST_F(OutputStageTest, ReleasingAnImageNeverLentFails)
{
    RenderImage* stranger = renDriAlloc(176, 144);
    // The size matches the pool's, yet the return must fail, because an image is looked up by
    // identity among the lent ones.
    EXPECT_EQ(ipReturnById(&stage->pool, stranger), -1);
    EXPECT_EQ(freeImages(), 1u);
    EXPECT_EQ(stage->pool.lentImages.head, nullptr);
    renDriFree(stranger);
    // The source was never shown, so the display queue has no entry for it.
    EXPECT_EQ(dispqReleaseByDisplay(&stage->queue, source), -1);
}

TEST_F(OutputStageTest, DestroyCallsTheSavedReleaseOfAQueuedSource)
{
    RecordingRenderer direct, r;
    direct.keep = true; // keeps the source it is given directly
    ASSERT_EQ(osShow(stage, item(&r, 1, &direct)), 0);
    // The filtered copy is done by now, but the direct display has not released the source, so its
    // queue entry stays.
    EXPECT_TRUE(returned.empty()) << "the display still holds the source";
    ASSERT_EQ(direct.kept.size(), 1u);
    // Destroying the stage must empty the queue by calling the decoder's release, or the decoder
    // would never get the frame back.
    EXPECT_EQ(osDestroy(stage), 0);
    stage = nullptr;
    EXPECT_EQ(returned, std::vector<RenderImage*>{source});
    EXPECT_EQ(source->release, decoderReturn);
}

TEST_F(OutputStageTest, DirectlyDrawnSourceReturnsWhenTheDisplayReleasesIt)
{
    RecordingRenderer direct, r;
    direct.keep = true;
    ASSERT_EQ(osShow(stage, item(&r, 1, &direct)), 0);
    EXPECT_TRUE(returned.empty());
    EXPECT_EQ(direct.releaseOldest(), 0);
    EXPECT_EQ(returned, std::vector<RenderImage*>{source});
}

TEST_F(OutputStageTest, FailingFilterStillReturnsTheSource)
{
    RecordingRenderer r;
    for (int mode : {1, 7}) { // a failing filter, and a mode above 3
        SCOPED_TRACE(mode);
        // SetUp runs once for both modes, so the previous pass's return must be dropped.
        returned.clear();
        if (mode == 1) dectest::failNextFilters(1);
        EXPECT_LT(osShow(stage, item(&r, mode)), 0);
        EXPECT_TRUE(r.drawn.empty()) << "no unfiltered copy reaches the renderer";
        EXPECT_EQ(returned, std::vector<RenderImage*>{source});
        EXPECT_EQ(source->release, decoderReturn);
        EXPECT_EQ(stage->queue.entries.head, nullptr);
        EXPECT_EQ(freeImages(), 1u) << "the pool image went back";
    }
}

TEST_F(OutputStageTest, FailingRendererGivesThePoolImageBack)
{
    RecordingRenderer r;
    r.result = -3;
    // The renderer's own code comes back from osShow unchanged. The source had already been
    // returned after filtering, and the undrawn copy goes from the lent list to the free list.
    EXPECT_EQ(osShow(stage, item(&r, 1)), -3);
    EXPECT_EQ(returned.size(), 1u);
    EXPECT_EQ(freeImages(), 1u);
    EXPECT_EQ(stage->pool.lentImages.head, nullptr);
}

// The built-in filters on pictures they must leave alone: mode 1 and 2 where no macroblock is
// coded, mode 3 at QUANT 1.
TEST(OutputStageFiltersTest, BuiltinFiltersReachTheKernels)
{
    dectest::BindRecordingDraw bind;
    dectest::osSetFilters(dectest::osBuiltinFilters());
    OutputStage* stage = osCreate(48, 32);
    ASSERT_NE(stage, nullptr);
    RenderImage* src = renDriAlloc(48, 32);
    for (uint32_t i = 0; i < src->size; ++i) src->pixels[i] = uint8_t((i * 37) ^ (i >> 3));
    // 48x32 is 3 * 2 = 6 macroblocks, with one quantiser each.
    std::vector<uint32_t> quant(6, 1);
    for (int mode : {1, 2, 3}) {
        SCOPED_TRACE(mode);
        RecordingRenderer r;
        auto* d = new DisplayItem{src,
                                  nullptr,
                                  &r,
                                  new QuantMapPair{quant.data(), quant.data()},
                                  mode,
                                  [](DisplayItem* i, void*) {
                                      delete i->quantMaps;
                                      delete i;
                                  },
                                  nullptr};
        ASSERT_EQ(osShow(stage, d), 0);
        ASSERT_EQ(r.drawn.size(), 1u);
        // Compares the whole buffer, chroma included, so any changed byte fails the mode.
        EXPECT_EQ(r.drawn[0].pixels, std::vector<uint8_t>(src->pixels, src->pixels + src->size));
    }
    // coded macroblocks at QUANT 31 across a step of 8: Annex J moves the edge
    std::memset(src->pixels, 100, 48 * 32);
    // Columns 16 to 31 become 108 in a luma plane of 100, which puts a vertical step exactly on
    // the block edge at x = 16.
    for (int y = 0; y < 32; ++y) std::memset(src->pixels + y * 48 + 16, 108, 16);
    std::memset(src->params.mbMap, 1, src->params.mbCount);
    std::fill(quant.begin(), quant.end(), 31u);
    RecordingRenderer r;
    auto* d = new DisplayItem{src,
                              nullptr,
                              &r,
                              new QuantMapPair{quant.data(), quant.data()},
                              1,
                              [](DisplayItem* i, void*) {
                                  delete i->quantMaps;
                                  delete i;
                              },
                              nullptr};
    ASSERT_EQ(osShow(stage, d), 0);
    ASSERT_EQ(r.drawn.size(), 1u);
    // With A = B = 100 and C = D = 108 the filter computes (A - 4B + 4C - D) / 8 = 24 / 8 = 3. At
    // QUANT 31 the strength is high enough to leave 3 unreduced, so 100 becomes 103 and 108
    // becomes 105.
    EXPECT_EQ(r.drawn[0].pixels[15], 103) << "B rises by 3";
    EXPECT_EQ(r.drawn[0].pixels[16], 105) << "C falls by 3";
    EXPECT_EQ(osDestroy(stage), 0);
    renDriFree(src);
}

TEST(OutputStageCreateTest, AllocationFailureUnwinds)
{
    // The stage allocates a pool image while it is created, so one failed allocation must make
    // osCreate return null. Destroying null is an error, not a no-op.
    dectest::failNextImageAllocs(1);
    EXPECT_EQ(osCreate(176, 144), nullptr);
    EXPECT_EQ(osDestroy(nullptr), -1);
}

} // namespace

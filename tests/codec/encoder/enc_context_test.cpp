#include "codec/common/kernels/pixel_kernels.h"
#include "codec/encoder/enc_context.h"
#include "codec/encoder/enc_instance.h"
#include "codec/encoder/motion/search_control.h"
#include "codec/encoder/rate_control.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

struct Ctx {
    EncContext* c = encCreate(0);
    ~Ctx() { encDestroy(c); }
};

TEST(EncContext, CreateLeavesACompleteQcifEncoderWithTheDefaults)
{
    Ctx x;
    ASSERT_NE(x.c, nullptr);
    const EncParams* p = x.c->params;
    EXPECT_EQ(p->sourceFormat, ENC_FORMAT_QCIF);
    EXPECT_EQ(p->codedWidth, 176u);
    EXPECT_EQ(p->intraQp, 10u);
    EXPECT_EQ(p->bitRate, 28000);
    EXPECT_FLOAT_EQ(p->targetFrameRate, 25.0f / 3.0f);
    EXPECT_FLOAT_EQ(p->sourceFrameRate, 25.0f);
    EXPECT_EQ(p->intraPeriod, 0x40000000);
    EXPECT_EQ(p->statisticsTimeStamp, 0xFFFFFFFFu);
    EXPECT_EQ(p->pbDbquant, 2u);
    EXPECT_EQ(x.c->mbCount, 99u);
    EXPECT_EQ(x.c->interQpNow, 10u);
    EXPECT_EQ(x.c->dbquant, 2u);
    EXPECT_EQ(x.c->gfidHistory[0], 100u);
    EXPECT_EQ(x.c->gfidHistory[1], 100u);
    EXPECT_NE(x.c->bitstream, nullptr);
    EXPECT_EQ(x.c->bitstream->writer, x.c->writerHolder->writer);
    ASSERT_NE(x.c->searchControl, nullptr);
    ASSERT_NE(x.c->rateControl, nullptr);
    EXPECT_FLOAT_EQ(x.c->rateControl->targetBits, 28000.0f / (25.0f / 3.0f));
    EXPECT_EQ(x.c->paddedRef, 0);
    EXPECT_EQ(x.c->frameStore.pictureCount, 0);
}

TEST(EncContext, MpegFourModeHasOneSegmentAndItsPredictorStore)
{
    EncContext* c = encCreate(1);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->gobCount, 1u);
    EXPECT_EQ(c->mbsPerGob, c->mbCount);
    EXPECT_NE(c->acdcStore, nullptr);
    EXPECT_EQ(c->fCode, 1u);
    encDestroy(c);
}

struct GeometryCase {
    uint32_t format, width, height;
    uint32_t codedW, codedH, mbCount, gobCount, mbRowsPerGob, mbsPerGob, mbsInLastGob;
    uint8_t fitSource;
};

TEST(EncContext, GeometryOfEveryFormat)
{
    const GeometryCase cases[] = {
        {1, 0, 0, 128, 96, 48, 6, 1, 8, 8, 0},
        {2, 0, 0, 176, 144, 99, 9, 1, 11, 11, 0},
        {3, 0, 0, 352, 288, 396, 18, 1, 22, 22, 0},
        {4, 0, 0, 704, 576, 1584, 18, 2, 88, 88, 0},
        {5, 0, 0, 1408, 1152, 6336, 18, 4, 352, 352, 0},
        {6, 120, 92, 128, 96, 48, 6, 1, 8, 8, 1},
        {6, 112, 80, 112, 80, 35, 5, 1, 7, 7, 0},
        {6, 352, 416, 352, 416, 572, 13, 2, 44, 44, 0},
        {6, 352, 432, 352, 432, 594, 13, 2, 44, 66, 0},
        {6, 1024, 816, 1024, 816, 3264, 12, 4, 256, 448, 0},
    };
    for (const GeometryCase& g : cases) {
        Ctx x;
        EncParams* p = x.c->params;
        p->sourceFormat = g.format;
        p->codedWidth = g.width;
        p->codedHeight = g.height;
        ASSERT_EQ(encFramesAlloc(x.c), 1);
        EXPECT_EQ(p->sourceFormat, g.format);
        EXPECT_EQ(p->codedWidth, g.codedW) << g.width;
        EXPECT_EQ(p->codedHeight, g.codedH);
        EXPECT_EQ(x.c->mbCount, g.mbCount) << g.width;
        EXPECT_EQ(x.c->gobCount, g.gobCount) << g.width;
        EXPECT_EQ(x.c->mbRowsPerGob, g.mbRowsPerGob);
        EXPECT_EQ(x.c->mbsPerGob, g.mbsPerGob);
        EXPECT_EQ(x.c->mbsInLastGob, g.mbsInLastGob) << g.width << "x" << g.height;
        EXPECT_EQ(x.c->lastGobShort, g.mbsInLastGob != g.mbsPerGob ? 1u : 0u);
        EXPECT_EQ(x.c->fitSource, g.fitSource);
        EXPECT_EQ(x.c->mbRows, g.codedH / 16);
        EXPECT_EQ(x.c->blocksPerRow, g.codedW / 8);
        if (g.format == ENC_FORMAT_CUSTOM) {
            EXPECT_EQ(p->sourceWidth, g.width);
            EXPECT_EQ(p->sourceHeight, g.height);
        }
        // The per-macroblock arrays hold every macroblock (the sanitizer build checks it).
        x.c->mbMode[g.mbCount - 1] = 2;
        x.c->mbQuant[g.mbCount - 1] = 1;
    }
    Ctx bad;
    bad.c->params->sourceFormat = 7;
    EXPECT_EQ(encFramesAlloc(bad.c), 0);
    const uint32_t refused[][2] = {{2052, 96}, {130, 96}, {0, 0}, {64, 1156}, {96, 2}};
    for (const auto& wh : refused) {
        Ctx y;
        y.c->params->sourceFormat = ENC_FORMAT_CUSTOM;
        y.c->params->codedWidth = wh[0];
        y.c->params->codedHeight = wh[1];
        EXPECT_EQ(encFramesAlloc(y.c), 0) << wh[0] << "x" << wh[1];
    }
}

// The border of the padded reference follows the header form the pictures really get, fixed
// when the plane is made, and the search takes it from there.
TEST(EncContext, PaddedBorderAndSearchFollowTheHeaderFormPicturesGet)
{
    struct Case {
        uint8_t umv, ap, df, aic;
        uint8_t extendedRequest; // what a setter left in extendedHeader
        uint8_t paddedRef;
        uint32_t border;
        bool umvExtended;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 0, 0, 0, false},  {1, 0, 0, 0, 0, 1, 32, false},
        {1, 0, 0, 0, 1, 1, 32, false}, // the plain header is what pictures get
        {1, 0, 1, 0, 1, 1, 16, true},  {1, 0, 0, 1, 1, 1, 16, true},
        {0, 1, 0, 0, 0, 1, 16, false}, {0, 0, 1, 0, 1, 1, 16, false},
    };
    for (const Case& k : cases) {
        Ctx x;
        EncParams* p = x.c->params;
        p->unrestrictedMv = k.umv;
        p->advancedPrediction = k.ap;
        p->deblockingFilter = k.df;
        p->advancedIntraCoding = k.aic;
        p->extendedHeader = k.extendedRequest;
        ASSERT_EQ(encReferenceRemake(x.c), 1);
        EXPECT_EQ(x.c->paddedRef, k.paddedRef);
        EXPECT_EQ(x.c->paddedBorder, k.border);
        const SearchControl* s = x.c->searchControl;
        EXPECT_EQ(s->border, k.border);
        EXPECT_EQ(s->paddedWidth, 176 + 2 * k.border);
        EXPECT_EQ(s->paddedHeight, 144 + 2 * k.border);
        EXPECT_EQ((s->flags & SEARCH_UMV_EXTENDED) != 0, k.umvExtended);
        EXPECT_EQ((s->flags & SEARCH_FOUR_VECTORS) != 0, k.ap || k.df);
        EXPECT_EQ(s->reference, k.paddedRef ? x.c->paddedPlane.data : x.c->reference.y.data);
        if (k.paddedRef) x.c->paddedPlane.data[encPaddedWidth(x.c) * encPaddedHeight(x.c) - 1] = 1;
        EXPECT_EQ(x.c->umvPlain, k.umv);
    }
}

// A setter that changes the header form without remaking the reference (temporal
// scalability turns reference picture selection on) is caught before the next inter picture.
TEST(EncContext, ReferenceIsRemadeWhenTheHeaderFormChanged)
{
    Ctx x;
    x.c->params->unrestrictedMv = 1;
    ASSERT_EQ(encReferenceRemake(x.c), 1);
    ASSERT_EQ(x.c->paddedBorder, 32u);
    const SearchControl* before = x.c->searchControl;
    EXPECT_EQ(encReferenceEnsure(x.c), 1);
    EXPECT_EQ(x.c->searchControl, before);
    x.c->params->referencePictureSelection = 1;
    ASSERT_EQ(encReferenceEnsure(x.c), 1);
    EXPECT_EQ(x.c->paddedBorder, 16u);
    EXPECT_EQ(x.c->searchControl->border, 16u);
    EXPECT_NE(x.c->searchControl->flags & SEARCH_UMV_EXTENDED, 0u);
}

TEST(EncContext, ExtendedHeaderDecision)
{
    Ctx x;
    EncParams* p = x.c->params;
    EXPECT_EQ(encExtendedHeaderDecision(x.c), 0);
    p->unrestrictedMv = 1;
    p->advancedPrediction = 1;
    EXPECT_EQ(encExtendedHeaderDecision(x.c), 0);
    uint8_t* flags[] = {&p->referencePictureSelection, &p->deblockingFilter,
                        &p->advancedIntraCoding,       &p->modifiedQuantization,
                        &p->slicesByMbCount,           &p->slicesByBits,
                        &p->alternateRounding};
    for (uint8_t* f : flags) {
        *f = 1;
        EXPECT_EQ(encExtendedHeaderDecision(x.c), 1);
        *f = 0;
    }
    p->sourceFormat = ENC_FORMAT_CUSTOM;
    EXPECT_EQ(encExtendedHeaderDecision(x.c), 1);
}

TEST(EncContext, TemporalLevelNeverPassesTheFrameStore)
{
    Ctx x;
    EncParams* p = x.c->params;
    EXPECT_EQ(encTemporalLevel(x.c, 7), 0u);
    p->temporalLevels = 2;
    p->levelDivisors[0] = 2;
    p->levelDivisors[1] = 1;
    x.c->lastIntraTimeStamp = 10;
    EXPECT_EQ(encTemporalLevel(x.c, 12), 0u);
    EXPECT_EQ(encTemporalLevel(x.c, 13), 1u);
    p->levelDivisors[1] = 4; // 3 is divided by neither
    EXPECT_EQ(encTemporalLevel(x.c, 13), 1u);
    p->levelDivisors[0] = 0; // a zero divisor divides nothing
    EXPECT_EQ(encTemporalLevel(x.c, 12), 1u);
    p->temporalLevels = 9; // more levels than divisors
    EXPECT_LE(encTemporalLevel(x.c, 13), 3u);
    ASSERT_EQ(encFrameStoreSetup(x.c, 3), 1);
    EXPECT_EQ(x.c->frameStore.gobCount, 9u);
}

TEST(EncContext, AcdcStoreOfTheMpegFourBranch)
{
    Ctx x;
    ASSERT_EQ(encAcdcStoreCreate(x.c), 1);
    ASSERT_NE(x.c->acdcStore, nullptr);
    encAcdcStoreFree(x.c);
    EXPECT_EQ(x.c->acdcStore, nullptr);
    ASSERT_EQ(encAcdcStoreCreate(x.c), 1); // encDestroy frees it
}

TEST(EncContext, KernelTableFollowsTheProcessorTest)
{
    {
        Ctx x;
        EXPECT_EQ(x.c->kernels.selector, cpuHasMmx() ? KERNELS_MMX : KERNELS_PLAIN);
        EXPECT_EQ(x.c->hasMmx, cpuHasMmx() ? 1 : 0);
    }
    cpuSetNoMmx(true);
    {
        Ctx x;
        EXPECT_EQ(x.c->kernels.selector, KERNELS_PLAIN);
        const KernelTable& k = x.c->kernels;
        const void* slots[] = {k.mbResidual,  k.blockDeviation,  k.sad16,         k.sad8,
                               k.sad16H,      k.sad8H,           k.sad16V,        k.sad8V,
                               k.sad16Hv,     k.sad8Hv,          k.fdctQuantInts, k.fdctQuantPixels,
                               k.fdctInts,    k.fdctPixels,      k.quantRecip,    k.quantIntraDiv,
                               k.dqIdctStore, k.dqIdctClipStore, k.idctStore,     k.idctClipStore,
                               k.dqBytes1,    k.dqBytes2};
        for (size_t i = 0; i < sizeof slots / sizeof slots[0]; ++i)
            EXPECT_NE(slots[i], nullptr) << "slot " << i + 1;
    }
    cpuSetNoMmx(false);
}

} // namespace

/*
 * Builds H.263 picture headers bit by bit and passes them through h263SetupPicture, then checks
 * the picture state, the frames and the return code. The Setup fixture keeps one PictureStore and
 * one DecoderCore for a test, so successive setup() calls act like successive pictures of a
 * stream. After a ready result the same reader goes on to h263ApplySei, which has to start where
 * the header stopped. Frames taken from the store go back to it before the next picture and before
 * the store is destroyed.
 */
#include "codec/decoder/core/decoder_core.h"
#include "codec/decoder/core/h263_picture_setup.h"
#include "codec/decoder/decoder_test_hooks.h"
#include "codec/decoder/h263/vlc_util.h"
#include "codec/decoder/output/picture_store.h"
#include "tests/codec/decoder/bit_string.h"

#include <gtest/gtest.h>

using mwktest::BitString;
using mwktest::FixtureReader;

namespace
{

const char* const kPsc = "0000 0000 0000 0000 1000 00";

// Plain PTYPE picture: type 0 I, 1 P; PB adds TRB and DBQUANT; then PEI 0.
BitString plainPicture(int tr, int format, int type, int pbTrb = 0, int pquant = 10)
{
    // A pbTrb of 0 means no PB frame, so this builder cannot write a PB header whose TRB is 0.
    BitString s;
    s(kPsc).put(tr, 8)("10 000").put(format, 3).put(type, 1)("0 0 0").put(pbTrb ? 1 : 0, 1);
    s.put(pquant, 5)("0");
    if (pbTrb) s.put(pbTrb, 3).put(1, 2);
    s("0");
    return s;
}

// PLUSPTYPE, UFEP 1, custom size, with OPPTYPE flags (11 characters) and the fields they need
// written by `tail`.
BitString customPicture(int tr, int width, int height, const char* opp, int type,
                        const char* tail = "")
{
    // The format code 110 is the custom one, so a size field has to follow the CPM bit. Width is
    // stored as width / 4 - 1 and height as height / 4: 176 x 208 becomes 43 and 52. Both sizes
    // must be multiples of 4, or the division silently gives another picture size.
    BitString s;
    s(kPsc).put(tr, 8)("10 000 111 001 110")(opp)("1000").put(type, 3)("000 001")("0");
    s.put(1, 4).put(width / 4 - 1, 9)("1").put(height / 4, 9);
    s(tail).put(8, 5)("0");
    return s;
}

class Setup : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(psInit(&store, 0, 176, 144, 0), 0);
        core.pictureStore = &store;
    }
    void TearDown() override
    {
        // The order matters: frames are recycled into the store, so that has to happen while the
        // store still exists.
        releaseFrames();
        mvsFree(&core.mvStore.store);
        aicStoreFree(&core.aicStore);
        psDestroy(&store);
    }
    // Clearing the pointers makes a second call harmless, as when a test releases the frames
    // itself and TearDown does so again.
    void releaseFrames()
    {
        if (core.current) psRecycleFrame(&store, core.current);
        if (core.currentB) psRecycleFrame(&store, core.currentB);
        core.current = core.currentB = nullptr;
    }
    // Feeds one header to the shared core and returns the set-up result. The SEI is applied only
    // after SETUP_READY; after another result `sei` keeps its earlier value.
    int setup(const BitString& s)
    {
        releaseFrames();
        FixtureReader r(s);
        const SetupMode mode{0, 1};
        const int result = h263SetupPicture(&mode, &core, &r.br, &r.err, &out, &status);
        if (result == SETUP_READY) sei = h263ApplySei(&core, &r.br, &r.err, &status);
        return result;
    }

    PictureStore store{};
    DecoderCore core;
    SetupOutput out{};
    uint32_t status = 0;
    int sei = 0;
};

TEST_F(Setup, GobGeometry)
{
    struct Case {
        int width, height;
        int gobs, rowsPerGob, mbsPerGob, partial, mbsInLast;
    };
    // 352 x 1000 is the uneven case: 1000 lines round up to 63 macroblock rows of 22. At 4 rows
    // per GOB that is 15 full GOBs and a last one of 3 rows, so 16 GOBs with 66 macroblocks in the
    // last.
    const Case cases[] = {
        {176, 144, 9, 1, 11, 0, 11},
        {704, 576, 18, 2, 88, 0, 88},
        {2048, 1152, 18, 4, 512, 0, 512},
        {352, 1000, 16, 4, 88, 1, 66},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
        const BitString s = c.width == 176 || c.width == 704
                                ? plainPicture(0, c.width == 176 ? 2 : 4, 0)
                                : customPicture(0, c.width, c.height, "00000000000", 0);
        core = DecoderCore{};
        core.pictureStore = &store;
        ASSERT_EQ(setup(s), SETUP_READY);
        const H263PictureState& p = core.picture;
        EXPECT_EQ(p.gobCount, c.gobs);
        EXPECT_EQ(p.mbRowsPerGob, c.rowsPerGob);
        EXPECT_EQ(p.mbsPerGob, c.mbsPerGob);
        EXPECT_EQ(p.lastGobPartial, c.partial);
        EXPECT_EQ(p.mbsInLastGob, c.mbsInLast);
        EXPECT_EQ(p.paddedHeight, (c.height + 15) / 16 * 16);
        ASSERT_NE(out.y, nullptr);
        // The next round overwrites the core, and with it the only pointers to these frames and to
        // the vector store, so both are given back here.
        releaseFrames();
        mvsFree(&core.mvStore.store);
    }
}

TEST_F(Setup, TimeBetweenPictures)
{
    ASSERT_EQ(setup(plainPicture(250, 2, 0)), SETUP_READY);
    EXPECT_EQ(core.picture.trDelta, 250); // counted from TR 0
    ASSERT_EQ(setup(plainPicture(3, 2, 1)), SETUP_READY);
    // TR has 8 bits and wraps: 3 + 256 - 250 = 9, and 250 + 9 = 259 in total.
    EXPECT_EQ(core.picture.trDelta, 9);
    EXPECT_EQ(core.accumulatedTime, 259u);
    ASSERT_EQ(setup(plainPicture(3, 2, 1)), SETUP_READY);
    // An equal TR counts as a full turn of 256, not as 0, which brings the accumulated time to
    // 515.
    EXPECT_EQ(core.picture.trDelta, 256);
    // PB: TRB must stay below the gap; the B picture's time lies inside it.
    EXPECT_EQ(setup(plainPicture(5, 2, 1, 2)), SETUP_REFUSED);
    EXPECT_EQ(status, DEC_STATUS_DAMAGED);
    // TR 5 was only 2 after TR 3, so a TRB of 2 did not fit. The refused header moved no time: TR
    // 6 is still measured from 3, the gap is 3, and the B picture lies at 515 + 2 = 517.
    ASSERT_EQ(setup(plainPicture(6, 2, 1, 2)), SETUP_READY);
    EXPECT_EQ(core.bTime, int32_t(259 + 256 + 2));
    EXPECT_NE(out.bY, nullptr);
    EXPECT_NE(core.currentB, nullptr);
}

TEST_F(Setup, SizesAndFirstPictures)
{
    EXPECT_EQ(setup(plainPicture(1, 2, 1)), SETUP_NO_REFERENCE);
    ASSERT_EQ(setup(plainPicture(2, 2, 0)), SETUP_READY);
    EXPECT_EQ(setup(plainPicture(3, 3, 1)), SETUP_REFUSED); // inter of another size
    EXPECT_EQ(setup(plainPicture(3, 3, 0)), SETUP_NEW_SIZE);
    EXPECT_EQ(core.picture.width, 176); // a refused picture leaves the state alone
    EXPECT_EQ(setup(plainPicture(3, 2, 1)), SETUP_READY);
}

TEST_F(Setup, RefusedOptions)
{
    struct Case {
        const char* name;
        BitString bits;
    };
    // The 11-character strings are OPPTYPE flags. In the ISD case the tail 10 selects rectangular
    // slices, since the header reader refuses ISD without them. SAC and CPM are written by hand
    // because plainPicture fixes both bits at 0.
    const Case cases[] = {
        {"custom clock", customPicture(0, 176, 144, "10000000000", 0, "1 0111100")},
        {"AIV", customPicture(0, 176, 144, "00000000010", 0)},
        {"ISD", customPicture(0, 176, 144, "00000010100", 0, "10")},
        {"B picture", customPicture(0, 176, 144, "00000000000", 3)},
        {"SAC", BitString()(kPsc).put(0, 8)("10 000 010 0 0 1 0 0").put(9, 5)("0 0")},
        {"CPM", BitString()(kPsc).put(0, 8)("10 000 010 0 0 0 0 0").put(9, 5)("1 00 0")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        core = DecoderCore{};
        core.pictureStore = &store;
        EXPECT_EQ(setup(c.bits), SETUP_REFUSED);
        EXPECT_EQ(status, DEC_STATUS_DAMAGED);
        EXPECT_EQ(core.havePicture, 0);
    }
}

TEST_F(Setup, OptionsStoresAndChangeDetection)
{
    // AIC, DF, SS with rectangular slices, MQ; 176 x 208.
    ASSERT_EQ(setup(customPicture(0, 176, 208, "00001110001", 0, "10")), SETUP_READY);
    // A reference, so it shows the state of whichever picture was set up last.
    const H263PictureState& p = core.picture;
    EXPECT_EQ(p.aic, 1);
    EXPECT_EQ(p.df, 1);
    EXPECT_EQ(p.ss, 1);
    EXPECT_EQ(p.mq, 1);
    EXPECT_EQ(p.rectangularSlices, 1);
    EXPECT_EQ(p.extendedVectors, 1);
    EXPECT_EQ(p.mbaBits, 9);
    EXPECT_EQ(p.swiBits, 4);
    EXPECT_EQ(core.sliceMode, 1);
    EXPECT_NE(core.aicStore.mbTypes, nullptr);
    // 176 x 208 is 11 macroblocks across and 13 down, 143 in all; the last column is therefore 10.
    EXPECT_EQ(core.aicStore.mbCount, 11 * 13);
    EXPECT_EQ(core.mvStore.store.lastMbx, 10);
    EXPECT_EQ(core.parametersChanged, 1);
    EXPECT_EQ(core.storedGfid, -1);

    // The same header again with a GFID stored: unchanged. Then UFEP 0, which keeps the options.
    core.storedGfid = 2;
    ASSERT_EQ(setup(customPicture(1, 176, 208, "00001110001", 0, "10")), SETUP_READY);
    EXPECT_EQ(core.parametersChanged, 0);
    BitString u;
    // This header carries neither a size nor option flags, so the width, height and AIC checked
    // below can only come from the picture before.
    u(kPsc).put(2, 8)("10 000 111 000").put(1, 3)("0 0 0 001")("0").put(7, 5)("0");
    ASSERT_EQ(setup(u), SETUP_READY);
    EXPECT_EQ(core.picture.width, 176);
    EXPECT_EQ(core.picture.height, 208);
    EXPECT_EQ(core.picture.aic, 1);
    EXPECT_EQ(core.picture.mbsPerRow, 11);
    EXPECT_EQ(core.parametersChanged, 1); // the type differs
    EXPECT_EQ(out.pquant, 7);
}

TEST_F(Setup, FrameFailureDropsEverything)
{
    const int before = dectest::liveFrameCount();
    dectest::failNextImageAllocs(1);
    EXPECT_EQ(setup(plainPicture(0, 2, 0)), SETUP_FAILED);
    EXPECT_EQ(core.current, nullptr);
    EXPECT_EQ(dectest::liveFrameCount(), before);
    // A PB frame whose second frame cannot be had gives the first (from the pool) back.
    ASSERT_EQ(setup(plainPicture(0, 2, 0)), SETUP_READY);
    // Recycling before the failure is armed puts a frame in the pool. The PB picture takes its
    // first frame from there, and the one failing allocation hits the second.
    releaseFrames();
    dectest::failNextImageAllocs(1);
    EXPECT_EQ(setup(plainPicture(8, 2, 1, 2)), SETUP_FAILED);
    EXPECT_EQ(core.current, nullptr);
    EXPECT_EQ(core.currentB, nullptr);
}

TEST_F(Setup, SeiReachesTheCore)
{
    // PSUPP: snapshot with data bytes 1, 2, 3, 4; the "Ss" level 20; the layer message.
    BitString s;
    s(kPsc).put(0, 8)("10 000 010 0 0 0 0 0").put(9, 5)("0");
    s("1").put(6, 4).put(4, 4);
    // The data bytes 1, 2, 3, 4 form the tag with the first byte lowest, hence 0x04030201.
    for (int b : {1, 2, 3, 4}) s("1").put(b, 8);
    s("1").put(14, 4).put(4, 4);
    for (int b : {0x00, int('S'), int('s'), 20}) s("1").put(b, 8);
    s("1").put(14, 4).put(4, 4);
    // The last byte holds the layer in its high half and the layer count in its low half: 0x03 is
    // layer 0 of 3.
    for (int b : {0x00, int('S'), int('l'), 0x03}) s("1").put(b, 8);
    s("0");
    ASSERT_EQ(setup(s), SETUP_READY);
    EXPECT_EQ(sei, 0);
    EXPECT_EQ(core.snapshot, 1);
    EXPECT_EQ(core.snapshotTag, 0x04030201u);
    EXPECT_EQ(core.snapshotLevel, 20);
    EXPECT_EQ(core.layer, 0);
    EXPECT_EQ(core.layerCount, 3);
    // The next picture has no layer message: the count stays for the one after.
    ASSERT_EQ(setup(plainPicture(1, 2, 1)), SETUP_READY);
    EXPECT_EQ(core.layer, -1);
    EXPECT_EQ(core.layerCount, 3);
    EXPECT_EQ(core.snapshot, 0);
}

} // namespace

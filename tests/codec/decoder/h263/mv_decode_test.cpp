#include "codec/decoder/h263/mv_decode.h"

#include <gtest/gtest.h>

namespace
{

constexpr int kTag = 7;

struct MvFixture : ::testing::Test {
    void SetUp() override
    {
        mvsSetup(&s, 10, 176, 144, &err); // QCIF: 11 macroblocks per row
        ASSERT_EQ(err, 0);
    }
    void TearDown() override { mvsFree(&s.store); }

    // A one-vector inter macroblock with difference (dx, dy); returns the vector.
    std::pair<int, int> decode(int mbx, int mby, int dx, int dy, int firstMbOfSlice = -1,
                               int topBorder = 1, int umv = 0, int plus = 0, int uui = 0)
    {
        int left, top;
        mvNeighbourAvailability(&s, mbx, mby, firstMbOfSlice, 11, &left, &top);
        int vx = 0, vy = 0;
        mvDecodeH263(&s, dx, dy, &vx, &vy, 0, 0, umv, firstMbOfSlice >= 0 ? 1 : topBorder, mbx, mby,
                     kTag, 1, &err, plus, uui);
        return {vx, vy};
    }

    DecMvStore s;
    uint16_t err = 0;
};

TEST_F(MvFixture, PlainRangeWraps)
{
    EXPECT_EQ(decode(0, 0, 150, 0), (std::pair{150, 0}));
    // The next macroblock predicts 150 from its left; 150 + 20 = 170 wraps to -150.
    EXPECT_EQ(decode(1, 0, 20, -5), (std::pair{-150, -5}));
    EXPECT_EQ(err, 0);
    // 160 is outside the H.263 difference range without the PLUSPTYPE form of Annex D.
    decode(2, 0, 160, 0);
    EXPECT_EQ(err, kMvsDiffXRange);
    decode(2, 0, 0, 160);
    EXPECT_EQ(err, kMvsDiffYRange);
}

TEST_F(MvFixture, GobBordersAndLastColumn)
{
    // Row 0: vectors 10, 20, ...; row 1 below a GOB header predicts from the left alone.
    for (int x = 0; x < 11; ++x) decode(x, 0, x == 0 ? 10 : 10, 0);
    EXPECT_EQ(decode(0, 1, 5, 0, -1, 1), (std::pair{5, 0})); // no left, no top: 0 + 5
    EXPECT_EQ(decode(1, 1, 0, 0, -1, 1), (std::pair{5, 0})); // median(5, 5, 5)
    // Without the header the row above counts: median(left 5, above 20, above right 30) = 20.
    mvsSetup(&s, 10, 176, 144, &err);
    for (int x = 0; x < 11; ++x) decode(x, 0, 10, 0);
    decode(0, 1, 5, 0, -1, 0);
    EXPECT_EQ(decode(1, 1, 0, 0, -1, 0).first, 20);
    // Last column: MV3 is 0. Above (10) = 110, above right none: median(left, 110, 0).
    for (int x = 2; x < 10; ++x) decode(x, 1, 0, 0, -1, 0);
    const int left = decode(9, 1, 0, 0, -1, 0).first;
    EXPECT_EQ(decode(10, 1, 0, 0, -1, 0).first,
              std::max(std::min(left, 110), std::min(std::max(left, 110), 0)));
}

TEST_F(MvFixture, SliceAboveRightIsTheSliceStart)
{
    // Row 0 up to column 3 belongs to an earlier slice; the slice starts at (4, 0).
    for (int x = 0; x < 11; ++x) decode(x, 0, x == 4 ? 40 : 0, 0, x < 4 ? 0 : 4);
    // (3, 1) is in the slice; above and above-left lie outside it, above right is its start:
    // median(left 0 (column 0.. not decoded: 0), MV1, MV3 = 40) with MV2 = MV1.
    const auto v = decode(3, 1, 0, 0, 4);
    EXPECT_EQ(v.first, 0); // median(0, 0, 40)
    int left, top;
    mvNeighbourAvailability(&s, 3, 1, 4, 11, &left, &top);
    EXPECT_TRUE(top);
    EXPECT_TRUE(s.aboveRightIsSliceStart);
    // Make the left vector 40 too: the median follows the slice start's vector.
    mvsSetup(&s, 10, 176, 144, &err);
    for (int x = 4; x < 11; ++x) decode(x, 0, x == 4 ? 40 : 0, 0, 4);
    decode(0, 1, 40, 0, 4);
    decode(1, 1, 0, 0, 4);
    decode(2, 1, 0, 0, 4);
    EXPECT_EQ(decode(3, 1, 0, 0, 4).first, 40);
    // (4, 1) sees (4, 0) above: inside the slice.
    mvNeighbourAvailability(&s, 4, 1, 4, 11, &left, &top);
    EXPECT_FALSE(top);
}

TEST_F(MvFixture, NotCodedAndIntraNeighbours)
{
    decode(0, 0, 50, 50);
    mvsSetNotCoded(&s.store, 1, 0, kTag);
    EXPECT_EQ(decode(2, 0, 5, 0), (std::pair{5, 0})); // the not-coded left predicts 0
    mvsSetIntra(&s.store, 3, 0, kTag);
    EXPECT_EQ(decode(4, 0, 0, 5), (std::pair{0, 5}));
    // Overlapped motion: a not-coded neighbour gives 0, an intra one the block's own vector.
    int rx[6], ry[6];
    mvsCollectRemote(&s, 2, 0, kTag, rx, ry, 0, &err);
    EXPECT_EQ(rx[0], 0); // left (1, 0) not coded
    EXPECT_EQ(rx[2], 5); // row 0: the own vector above
    EXPECT_EQ(rx[4], 5); // right (3, 0) intra: own
    int ox[4], oy[4], four;
    mvsObmcVectorsLeft(&s, rx, ry, ox, oy, &four, &err);
    EXPECT_EQ(err, kMvsLeftIntra); // current is (4, 0), its left (3, 0) intra
    int mx[4], my[4];
    mvsGetMbVectors(&s, mx, my, &err);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(my[3], 5);
}

TEST_F(MvFixture, AnnexDForms)
{
    // Plain PTYPE: with the predictor outside -15.5..16 the vector keeps the predictor's side.
    decode(0, 0, 155, 0, -1, 1, 1);
    EXPECT_EQ(decode(1, 0, 155, 0, -1, 1, 1).first, 310);
    // 310 + 20 leaves -31.5..31.5 and is taken on the predictor's side: 330 - 320.
    EXPECT_EQ(decode(2, 0, 20, 0, -1, 1, 1).first, 10);
    // PLUSPTYPE: any difference; more than 15 samples past the picture is out of range.
    mvsSetup(&s, 10, 176, 144, &err);
    decode(0, 0, -150, 0, -1, 1, 1, 1); // column 0: 15 samples to the left
    EXPECT_EQ(err, 0);
    decode(1, 0, -160, 0, -1, 1, 1, 1); // -310 from column 1: 32 - 62 half samples
    EXPECT_EQ(err, 0);
    decode(2, 0, -330, 0, -1, 1, 1, 1); // -640 from column 2: 64 - 128
    EXPECT_EQ(err, kMvsOutOfRange);
    // UUI 1 holds QCIF to [-320, 315].
    mvsSetup(&s, 10, 176, 144, &err);
    decode(5, 0, 320, 0, -1, 1, 1, 1, 1);
    EXPECT_EQ(err, kMvsOutOfRange);
    decode(6, 0, -320, 0, -1, 1, 1, 1, 1); // from the 320 stored as computed
    EXPECT_EQ(err, 0);
}

TEST(MvSetup, LimitsFollowThePaddedSize)
{
    DecMvStore s;
    uint16_t err;
    mvsSetup(&s, 127, 2048, 1152, &err);
    EXPECT_EQ(s.store.minX, -2560);
    EXPECT_EQ(s.store.maxX, 2555);
    EXPECT_EQ(s.store.minY, -1280);
    mvsSetup(&s, 21, 352, 576, &err);
    EXPECT_EQ(s.store.maxX, 315);
    EXPECT_EQ(s.store.maxY, 635);
    mvsSetup(&s, -1, 16, 16, &err);
    EXPECT_EQ(err, kMvsBadWidth);
    mvsFree(&s.store);
}

TEST(MvPb, DirectAndImprovedVectors)
{
    EXPECT_EQ(mvScaleDirect(1, 15, 2, 0, 0), 5);
    DecMvStore s;
    uint16_t err;
    mvsSetup(&s, 10, 176, 144, &err);
    int fx[4], fy[4], bx[4], by[4];
    const int px[4] = {15, 0, 0, 0}, py[4] = {-15, 0, 0, 0};
    mvDirectPb(&s, fx, fy, bx, by, px, py, 0, 0, 1, 2, 1, 0, 0, 0, kTag);
    EXPECT_EQ(fx[3], 5);
    EXPECT_EQ(bx[3], -5);
    EXPECT_EQ(fy[0], -5);
    EXPECT_EQ(by[0], 5);
    // With an MVDB component the backward vector is forward - P.
    mvDirectPb(&s, fx, fy, bx, by, px, py, 10, 0, 1, 2, 1, 0, 1, 0, kTag);
    EXPECT_EQ(fx[0], 15);
    EXPECT_EQ(bx[0], 0);
    // The next macroblock, once its own B vectors are made, reads them back as its left's.
    mvsEnterMb(&s.store, 2, 0, kTag);
    mvDirectPb(&s, fx, fy, bx, by, px, py, 0, 0, 1, 2, 1, 0, 2, 0, kTag);
    int lf[4], lfy[4], lb[4], lby[4], four;
    mvsPbVectorsLeft(&s, lf, lfy, lb, lby, &four, &err);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(lf[0], 15);
    EXPECT_EQ(four, 0);

    // Improved PB: the forward predictor is the left forward vector when it was forward.
    mvsSetup(&s, 10, 176, 144, &err);
    mvsEnterMb(&s.store, 0, 0, kTag);
    mvForwardImprovedPb(&s, fx, fy, bx, by, 150, 0, 0, 0, 0);
    s.store.leftBPredType = 1;
    mvsEnterMb(&s.store, 1, 0, kTag);
    mvForwardImprovedPb(&s, fx, fy, bx, by, 20, 5, 1, 0, 0);
    EXPECT_EQ(fx[0], -150); // 150 + 20 wraps without UMV
    EXPECT_EQ(fy[3], 5);
    EXPECT_EQ(bx[0], 0);
    s.store.leftBPredType = 0;
    mvsEnterMb(&s.store, 2, 0, kTag);
    mvForwardImprovedPb(&s, fx, fy, bx, by, 5, 0, 2, 0, 0);
    EXPECT_EQ(fx[0], 5);
    mvsFree(&s.store);
}

} // namespace

#include "codec/decoder/recon/aic_pred.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{

struct AicFixture : ::testing::Test {
    static constexpr int kMbsPerRow = 4;
    void SetUp() override { ASSERT_EQ(aicStoreAlloc(&store, 64, 48, 12), 0); }
    void TearDown() override { aicStoreFree(&store); }

    // Reconstructs one block whose only level is dc at position 0 plus `extra` at position pos.
    int32_t* run(int mbx, int mby, int block, int mode, int quant, int dc, int pos = -1,
                 int extra = 0, int leftUnavailable = 0, int topUnavailable = 0, int firstRow = 0)
    {
        std::fill(coef, coef + 64, 0);
        coef[0] = dc;
        if (pos >= 0) coef[pos] = extra;
        AicBlockArgs a{};
        a.quant = quant;
        a.intraMode = mode;
        a.mbx = mbx;
        a.mby = mby;
        aicReconstructBlock(&store, &a, block, leftUnavailable, topUnavailable, firstRow, coef,
                            kMbsPerRow);
        last = a;
        return coef;
    }
    void setType(int mbx, int mby, int type) { store.mbTypes[mby * kMbsPerRow + mbx] = type; }

    AicPredStore store;
    int32_t coef[64];
    AicBlockArgs last{};
};

TEST_F(AicFixture, FirstBlockDcIsMadeOddThenClipped)
{
    // 2 x 8 x 64 + 1024 = 2048, even: 2049, clipped to 2047.
    EXPECT_EQ(run(0, 0, 0, 0, 8, 64)[0], 2047);
    // A level of 100 at QUANT 31 is 6200, clipped to 2047 at an AC position.
    EXPECT_EQ(run(0, 0, 0, 0, 31, 0, 9, 100)[9], 2047);
    EXPECT_EQ(run(0, 0, 0, 0, 31, 0, 9, -100)[9], -2048);
    // A negative sum ends at 0.
    EXPECT_EQ(run(0, 0, 0, 0, 31, -40)[0], 0);
}

TEST_F(AicFixture, InterNeighboursPredictNothing)
{
    // The macroblocks left of and above (1, 1) reconstructed their blocks but are inter.
    run(1, 0, 2, 0, 4, 100);
    run(0, 1, 1, 0, 4, 100);
    setType(1, 0, 0);
    setType(0, 1, 2);
    EXPECT_EQ(run(1, 1, 0, 0, 4, 0)[0], 1025); // 0 + 1024, made odd
    // The same neighbours as intra predict their DC: (801 + 801) / 2.
    run(1, 0, 2, 0, 4, 100);
    run(0, 1, 1, 0, 4, 100);
    setType(1, 0, 3);
    setType(0, 1, 4);
    const int32_t neighbourDc = run(0, 1, 1, 0, 4, 100)[0];
    run(1, 0, 2, 0, 4, 100);
    EXPECT_EQ(run(1, 1, 0, 0, 4, 0)[0], (neighbourDc + coef[0]) / 2 | 1);
}

TEST_F(AicFixture, Block2VerticalPredictsFromBlock0)
{
    setType(2, 0, 3);
    // Block 0 of (2, 1) with a first row 2 x 2 x (5, 3, 0, ...): DC mode, no neighbours.
    setType(2, 1, 3);
    run(2, 1, 0, 1, 2, 5, 1, 3, 0, 1, 1);
    const int32_t dc0 = coef[0];
    const int32_t ac0 = coef[1];
    run(2, 1, 2, 1, 2, 1, 1, 1);
    EXPECT_TRUE(last.topInReach);
    EXPECT_EQ(coef[0], (dc0 + 4) | 1);
    EXPECT_EQ(coef[1], ac0 + 4);
    EXPECT_EQ(coef[8], 0); // outside the first row: no prediction
}

TEST_F(AicFixture, NoTopBelowAGobHeader)
{
    setType(1, 0, 3);
    run(1, 0, 2, 0, 4, 200);
    // Row 1 below a GOB header (top unavailable in the first row of the GOB): DC + 1024.
    EXPECT_EQ(run(1, 1, 0, 1, 4, 0, -1, 0, 1, 1, 1)[0], 1025);
    EXPECT_FALSE(last.topInReach);
    // Without the header the top is in reach.
    run(1, 0, 2, 0, 4, 200);
    run(1, 1, 0, 1, 4, 0, -1, 0, 1, 0, 0);
    EXPECT_TRUE(last.topInReach);
    // Chroma in row 0 never has a top, and horizontal mode in column 0 never a left.
    run(2, 0, 4, 1, 4, 0);
    EXPECT_FALSE(last.topInReach);
    run(0, 2, 5, 2, 4, 0);
    EXPECT_FALSE(last.leftInReach);
}

TEST(AicStore, ResizesAndReportsFailure)
{
    AicPredStore s;
    EXPECT_EQ(aicStoreAlloc(&s, 176, 144, 99), 0);
    EXPECT_EQ(s.mbCount, 99);
    EXPECT_EQ(aicStoreAlloc(&s, 352, 288, 396), 0);
    EXPECT_EQ(s.paddedWidth, 352);
    // A size for which no array can be had is reported, and the store stays usable later.
    EXPECT_EQ(aicStoreAlloc(&s, 16, 16, 0), -1);
    EXPECT_EQ(s.mbTypes, nullptr);
    EXPECT_EQ(aicStoreAlloc(&s, 176, 144, 99), 0);
    aicStoreFree(&s);
}

} // namespace

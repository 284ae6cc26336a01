#include "codec/common/kernels/idct.h"
#include "codec/common/kernels/pixel_kernels.h"
#include "codec/encoder/coding/adv_intra.h"
#include "codec/encoder/kernel_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{

constexpr int kWidth = 64; // four macroblocks per row

struct Neighbourhood {
    std::vector<uint8_t> mbMode = std::vector<uint8_t>(4 * 4, 2);
    std::vector<int32_t> store = std::vector<int32_t>(4 * AIC_ENTRY_VALUES, 0);
    const int32_t* above(int mbx) const { return &store[mbx * AIC_ENTRY_VALUES]; }
    const int32_t* left(int mbx) const
    {
        return mbx > 0 ? &store[(mbx - 1) * AIC_ENTRY_VALUES] : nullptr;
    }
};

TEST(AdvancedIntra, FirstMacroblockPredictsFrom1024)
{
    Neighbourhood n;
    for (int mode : {AIC_DC, AIC_VERTICAL, AIC_HORIZONTAL}) {
        int32_t rec[384] = {};
        for (int k = 0; k < 6; ++k)
            ASSERT_EQ(aicAddPrediction(n.mbMode.data(), 0, 0, 0, 0, kWidth, n.above(0), nullptr,
                                       rec, k, mode),
                      0);
        // Outer blocks start from 1024 (made odd); their first rows and columns from zero.
        EXPECT_EQ(rec[0], 1025) << mode;
        EXPECT_EQ(rec[64 * 4], 1025);
        EXPECT_EQ(rec[64 * 5], 1025);
        for (int i = 1; i < 64; ++i) EXPECT_EQ(rec[i], 0);
    }
    int32_t rec[384] = {};
    EXPECT_EQ(
        aicAddPrediction(n.mbMode.data(), 0, 0, 0, 0, kWidth, n.above(0), nullptr, rec, 6, AIC_DC),
        -1);
    EXPECT_EQ(aicAddPrediction(n.mbMode.data(), 0, 0, 0, 0, kWidth, n.above(0), nullptr, rec, 0, 1),
              -1);
}

TEST(AdvancedIntra, NeighboursAreIntraMacroblocksInsideTheSegment)
{
    Neighbourhood n;
    // The macroblock above column 1 stored DC 301 for its block 2 and a first row.
    int32_t* block2 = &n.store[1 * AIC_ENTRY_VALUES + 1 * 15];
    block2[0] = 301;
    for (int i = 1; i < 8; ++i) block2[i] = 10 * i;
    int32_t rec[384] = {};
    aicAddPrediction(n.mbMode.data(), 1, 1, 0, 1, kWidth, n.above(1), n.left(1), rec, 0,
                     AIC_VERTICAL);
    EXPECT_EQ(rec[0], 301);
    EXPECT_EQ(rec[3], 30);
    // An inter macroblock above is no source.
    n.mbMode[0 * 4 + 1] = 1;
    std::memset(rec, 0, sizeof rec);
    aicAddPrediction(n.mbMode.data(), 1, 1, 0, 1, kWidth, n.above(1), n.left(1), rec, 0,
                     AIC_VERTICAL);
    EXPECT_EQ(rec[0], 1025);
    EXPECT_EQ(rec[3], 0);
    // Nor is one outside the segment.
    n.mbMode[0 * 4 + 1] = 2;
    std::memset(rec, 0, sizeof rec);
    aicAddPrediction(n.mbMode.data(), 1, 1, 1, 1, kWidth, n.above(1), n.left(1), rec, 0,
                     AIC_VERTICAL);
    EXPECT_EQ(rec[0], 1025);
}

TEST(AdvancedIntra, ClipsDcOddAndAcToTwelveBits)
{
    EXPECT_EQ(aicClipDc(-7), 0);
    EXPECT_EQ(aicClipDc(0), 1);
    EXPECT_EQ(aicClipDc(100), 101);
    EXPECT_EQ(aicClipDc(2047), 2047);
    EXPECT_EQ(aicClipDc(4000), 2047);
    EXPECT_EQ(aicClipAc(-3000), -2048);
    EXPECT_EQ(aicClipAc(2047), 2047);
    EXPECT_EQ(aicClipAc(5000), 2047);
}

TEST(AdvancedIntra, ModeChoice)
{
    Neighbourhood n;
    // Flat: no AC, DCs equal to each other and to the neighbours: DC mode.
    for (int32_t& v : n.store) v = 0;
    for (int k = 0; k < 5; ++k) {
        n.store[1 * AIC_ENTRY_VALUES + k * 15] = 800;
        n.store[0 * AIC_ENTRY_VALUES + k * 15] = 800;
    }
    int32_t c[384] = {};
    for (int k = 0; k < 6; ++k) c[64 * k] = 800;
    EXPECT_EQ(aicChooseMode(n.mbMode.data(), 1, 1, 0, 0, kWidth, n.above(1), n.left(1), c), AIC_DC);
    // A strong first row in every block that the blocks above share: vertical.
    for (int k = 0; k < 6; ++k)
        for (int i = 1; i < 8; ++i) c[64 * k + i] = 40;
    for (int k = 0; k < 5; ++k)
        for (int i = 1; i < 8; ++i) n.store[1 * AIC_ENTRY_VALUES + k * 15 + i] = 40;
    EXPECT_EQ(aicChooseMode(n.mbMode.data(), 1, 1, 0, 0, kWidth, n.above(1), n.left(1), c),
              AIC_VERTICAL);
    // The same in the first column, shared with the left neighbour: horizontal.
    int32_t h[384] = {};
    for (int k = 0; k < 6; ++k) {
        h[64 * k] = 800;
        for (int i = 1; i < 8; ++i) h[64 * k + 8 * i] = 40;
    }
    for (int k = 0; k < 5; ++k)
        for (int i = 8; i < 15; ++i) n.store[0 * AIC_ENTRY_VALUES + k * 15 + i] = 40;
    EXPECT_EQ(aicChooseMode(n.mbMode.data(), 1, 1, 0, 0, kWidth, n.above(1), n.left(1), h),
              AIC_HORIZONTAL);
}

// The inverse transform works on a copy: the reconstructed coefficients stay coefficients, so
// the blocks that follow predict from them, whichever kernel form is chosen.
TEST(AdvancedIntra, BlockCodingKeepsTheReconstructedCoefficients)
{
    for (bool noMmx : {true, false}) {
        cpuSetNoMmx(noMmx);
        KernelTable kernels;
        encKernelTableInit(&kernels);
        Neighbourhood n;
        int32_t coefficients[384] = {}, reconstructed[384] = {};
        for (int i = 0; i < 64; ++i) coefficients[i] = (i * 37) % 200 - 100;
        coefficients[0] = 1400;
        int8_t levelBytes[64];
        int32_t levelInts[64];
        std::vector<uint8_t> picture(kWidth * 16, 0);
        AicBlockArgs a{};
        a.kernels = &kernels;
        a.coefficients = coefficients;
        a.reconstructed = reconstructed;
        a.store = n.store.data();
        a.mbMode = n.mbMode.data();
        a.block = 0;
        a.width = kWidth;
        a.reconStride = kWidth;
        a.recon = picture.data();
        a.levelBytes = levelBytes;
        a.levelInts = levelInts;
        a.quant = 8;
        a.mode = AIC_DC;
        ASSERT_EQ(encIntraBlockAic(&a), 0);
        // DC: (1400 - 1024) quantised at 2 QP with rounding, back plus the prediction.
        EXPECT_EQ(reconstructed[0], aicClipDc(2 * 8 * ((1400 - 1024 + 4) / 16) + 1024));
        int32_t expect[64];
        std::memcpy(expect, reconstructed, sizeof expect);
        idctFloat(expect);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                EXPECT_EQ(picture[y * kWidth + x], clipPixel(expect[8 * y + x]));
        // Block 1 predicts its DC from block 0's reconstructed DC.
        coefficients[64] = reconstructed[0];
        a.block = 1;
        a.recon = picture.data() + 8;
        ASSERT_EQ(encIntraBlockAic(&a), 0);
        EXPECT_EQ(coefficients[64], 0); // prediction subtracted
        EXPECT_EQ(reconstructed[64], reconstructed[0]);
    }
    cpuSetNoMmx(false);
}

} // namespace

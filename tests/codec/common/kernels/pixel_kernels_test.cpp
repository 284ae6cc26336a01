#include "codec/common/kernels/pixel_kernels.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace
{

// Whether the kernel's view of the processor, in /proc/cpuinfo's flags, lists the feature.
bool cpuinfoLists(const std::string& flag)
{
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("flags", 0) == 0)
            return (" " + line + " ").find(" " + flag + " ") != std::string::npos;
    }
    return false;
}

TEST(CpuHasMmx, ProbeAgreesWithTheKernelsViewOfTheProcessor)
{
    EXPECT_EQ(cpuProbeMmx(), cpuinfoLists("mmx") ? 1 : 0);
}

TEST(CpuHasMmx, AnswersForTheProcessorUnlessOverridden)
{
    // A run on the plain kernels (MWK_PLAIN_KERNELS) starts overridden.
    const bool forcedPlain = cpuProbeMmx() && !cpuHasMmx();
    cpuSetNoMmx(false);
    EXPECT_EQ(cpuHasMmx(), cpuProbeMmx());
#if defined(__x86_64__)
    // Every x86-64 processor has MMX, so the vector kernels are what runs by default.
    EXPECT_EQ(cpuHasMmx(), 1);
#endif
    EXPECT_EQ(cpuHasAvx2(), cpuProbeAvx2());
    EXPECT_EQ(cpuProbeAvx2(), cpuinfoLists("avx2") ? 1 : 0);
    cpuSetNoMmx(true);
    EXPECT_EQ(cpuHasMmx(), 0);
    EXPECT_EQ(cpuHasAvx2(), 0);
    cpuSetNoMmx(false);
    EXPECT_EQ(cpuHasMmx(), cpuProbeMmx());
    cpuSetNoMmx(forcedPlain);
}

TEST(ClipPixel, ClampsEveryIntIncludingValuesFarOutsideTheTable)
{
    const struct {
        int in;
        int out;
    } cases[] = {{-300 + 10, 0},       {300 + 200, 255}, {0, 0},       {255, 255},
                 {128, 128},           {-1, 0},          {256, 255},   {kClipTableMin, 0},
                 {kClipTableMax, 255}, {-30000, 0},      {30000, 255}, {INT32_MIN, 0},
                 {INT32_MAX, 255}};
    for (const auto& c : cases) EXPECT_EQ(clipPixel(c.in), c.out) << c.in;
}

TEST(BlkAddResidual8x8, AddsWithClippingInPlaceWithinTheStride)
{
    constexpr int kStride = 11;
    std::vector<uint8_t> plane(8 * kStride + 4, 0xA5);
    std::mt19937 rng(1);
    int32_t residual[64];
    for (int i = 0; i < 64; ++i) {
        residual[i] = static_cast<int32_t>(rng() % 5001) - 2500;
        plane[(i / 8) * kStride + i % 8] = static_cast<uint8_t>(rng());
    }
    residual[0] = -300;
    plane[0] = 10;
    residual[1] = 300;
    plane[1] = 200;
    residual[2] = 1 << 30; // beyond anything the table covers
    const std::vector<uint8_t> before = plane;
    int32_t keep[64] = {};
    blkAddResidual8x8(residual, plane.data(), kStride, 1, 1, keep);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < kStride; ++x) {
            const int i = y * kStride + x;
            if (x < 8) {
                const int want = std::clamp(before[i] + residual[8 * y + x], 0, 255);
                EXPECT_EQ(plane[i], want) << y << "," << x;
            } else {
                EXPECT_EQ(plane[i], before[i]) << "outside the block " << y << "," << x;
            }
        }
    }
    EXPECT_EQ(plane[0], 0);
    EXPECT_EQ(plane[1], 255);
    EXPECT_EQ(keep[0], 0) << "position 1 adds even with keep set";
}

TEST(BlkAddResidual8x8, KeepFlagWithPositionZeroOrBelowOnlySavesTheResidual)
{
    for (int position : {-1, 0}) {
        int32_t residual[64];
        for (int i = 0; i < 64; ++i) residual[i] = i - 30;
        uint8_t pred[64];
        for (int i = 0; i < 64; ++i) pred[i] = static_cast<uint8_t>(3 * i);
        int32_t keep[64] = {};
        blkAddResidual8x8(residual, pred, 8, position, 1, keep);
        for (int i = 0; i < 64; ++i) {
            EXPECT_EQ(keep[i], i - 30);
            EXPECT_EQ(pred[i], 3 * i);
        }
    }
    // Without the keep flag position 0 adds.
    int32_t residual[64];
    for (int i = 0; i < 64; ++i) residual[i] = 1;
    uint8_t pred[64] = {};
    blkAddResidual8x8(residual, pred, 8, 0, 0, nullptr);
    EXPECT_EQ(pred[63], 1);
}

TEST(McAverageRegion, FloorAverageOverTheGivenRegionOnly)
{
    uint8_t dst[3 * 20];
    uint8_t src[3 * 24];
    std::mt19937 rng(7);
    for (int width = 0; width <= 16; ++width) {
        for (auto& b : dst) b = static_cast<uint8_t>(rng());
        for (auto& b : src) b = static_cast<uint8_t>(rng());
        dst[0] = 3;
        src[0] = 4;
        dst[1] = 255;
        src[1] = 255;
        uint8_t before[sizeof dst];
        std::copy(std::begin(dst), std::end(dst), before);
        mcAverageRegion(dst, src, 3, width, 20, 24);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 20; ++x) {
                const int i = 20 * y + x;
                const int want = x < width ? (before[i] + src[24 * y + x]) / 2 : before[i];
                ASSERT_EQ(dst[i], want) << "width " << width << " at " << y << "," << x;
            }
        if (width >= 2) {
            EXPECT_EQ(dst[0], 3);
            EXPECT_EQ(dst[1], 255);
        }
    }
    uint8_t one = 9, other = 1;
    mcAverageRegion(&one, &other, 0, 16, 1, 1);
    EXPECT_EQ(one, 9) << "zero rows change nothing";
}

// The weighting matrices as ITU-T H.263 Annex F prints them (row, column).
constexpr int kAnnexFH0[8][8] = {{4, 5, 5, 5, 5, 5, 5, 4}, {5, 5, 5, 5, 5, 5, 5, 5},
                                 {5, 5, 6, 6, 6, 6, 5, 5}, {5, 5, 6, 6, 6, 6, 5, 5},
                                 {5, 5, 6, 6, 6, 6, 5, 5}, {5, 5, 6, 6, 6, 6, 5, 5},
                                 {5, 5, 5, 5, 5, 5, 5, 5}, {4, 5, 5, 5, 5, 5, 5, 4}};
constexpr int kAnnexFH1[8][8] = {{2, 2, 2, 2, 2, 2, 2, 2}, {1, 1, 2, 2, 2, 2, 1, 1},
                                 {1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1},
                                 {1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1},
                                 {1, 1, 2, 2, 2, 2, 1, 1}, {2, 2, 2, 2, 2, 2, 2, 2}};
constexpr int kAnnexFH2[8][8] = {{2, 1, 1, 1, 1, 1, 1, 2}, {2, 2, 1, 1, 1, 1, 2, 2},
                                 {2, 2, 1, 1, 1, 1, 2, 2}, {2, 2, 1, 1, 1, 1, 2, 2},
                                 {2, 2, 1, 1, 1, 1, 2, 2}, {2, 2, 1, 1, 1, 1, 2, 2},
                                 {2, 2, 1, 1, 1, 1, 2, 2}, {2, 1, 1, 1, 1, 1, 1, 2}};

TEST(McObmcWeight8x8, MatchesAnnexFOnRandomPredictions)
{
    std::mt19937 rng(3);
    for (int iter = 0; iter < 200; ++iter) {
        uint8_t q[8][8], left[8][4], right[8][4], above[4][8], below[4][8];
        uint8_t buf[192];
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) q[y][x] = buf[8 * y + x] = static_cast<uint8_t>(rng());
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 4; ++x) {
                left[y][x] = buf[64 + 4 * y + x] = static_cast<uint8_t>(rng());
                right[y][x] = buf[96 + 4 * y + x] = static_cast<uint8_t>(rng());
            }
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 8; ++x) {
                above[y][x] = buf[128 + 8 * y + x] = static_cast<uint8_t>(rng());
                below[y][x] = buf[160 + 8 * y + x] = static_cast<uint8_t>(rng());
            }
        uint8_t out[8 * 10];
        std::fill(std::begin(out), std::end(out), 0xEE);
        mcObmcWeight8x8(buf, out, 10);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 10; ++x) {
                if (x >= 8) {
                    ASSERT_EQ(out[10 * y + x], 0xEE);
                    continue;
                }
                const int r = y < 4 ? above[y][x] : below[y - 4][x];
                const int s = x < 4 ? left[y][x] : right[y][x - 4];
                const int want =
                    (q[y][x] * kAnnexFH0[y][x] + r * kAnnexFH1[y][x] + s * kAnnexFH2[y][x] + 4) / 8;
                ASSERT_EQ(out[10 * y + x], want) << y << "," << x;
            }
    }
}

TEST(McObmcWeight8x8, EqualPredictionsComeBackUnchanged)
{
    for (int v : {0, 1, 77, 254, 255}) {
        uint8_t buf[192];
        std::fill(std::begin(buf), std::end(buf), static_cast<uint8_t>(v));
        uint8_t out[64];
        mcObmcWeight8x8(buf, out, 8);
        for (uint8_t o : out) ASSERT_EQ(o, v);
    }
}

} // namespace

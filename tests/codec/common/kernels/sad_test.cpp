#include "codec/common/kernels/sad.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace
{

using SadFn = int (*)(const uint8_t*, const uint8_t*, int, int, int);

// Straightforward models: the interpolated reference pixel, then the sum.
int modelPixel(const uint8_t* r, int stride, int x, int y, int hx, int hy)
{
    const auto at = [&](int dx, int dy) { return int{r[(y + dy) * stride + x + dx]}; };
    if (hx && hy) return (at(0, 0) + at(1, 0) + at(0, 1) + at(1, 1) + 2) / 4;
    if (hx) return (at(0, 0) + at(1, 0) + 1) / 2;
    if (hy) return (at(0, 0) + at(0, 1) + 1) / 2;
    return at(0, 0);
}

int modelSad(const uint8_t* ref, const uint8_t* cur, int sr, int sc, int n, int hx, int hy,
             int limit)
{
    int sum = 0;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const int d = cur[y * sc + x] - modelPixel(ref, sr, x, y, hx, hy);
            sum += d < 0 ? -d : d;
        }
    return sum > limit ? 0x40000000 : sum;
}

struct Kernel {
    const char* name;
    SadFn fn;
    int n, hx, hy;
};

const Kernel kKernels[] = {
    {"sad16x16", sad16x16, 16, 0, 0},     {"sad8x8", sad8x8, 8, 0, 0},
    {"sad16x16H", sad16x16H, 16, 1, 0},   {"sad8x8H", sad8x8H, 8, 1, 0},
    {"sad16x16V", sad16x16V, 16, 0, 1},   {"sad8x8V", sad8x8V, 8, 0, 1},
    {"sad16x16Hv", sad16x16Hv, 16, 1, 1}, {"sad8x8Hv", sad8x8Hv, 8, 1, 1},
};

TEST(Sad, EveryKernelEqualsTheStraightforwardLoop)
{
    std::mt19937 rng(21);
    for (const Kernel& k : kKernels) {
        for (int n = 0; n < 300; ++n) {
            const int sr = k.n + 1 + rng() % 20, sc = k.n + rng() % 20;
            // Exactly the footprint the kernel may read, so ASan sees any over-read.
            std::vector<uint8_t> ref((k.n + k.hy - 1) * sr + k.n + k.hx);
            std::vector<uint8_t> cur((k.n - 1) * sc + k.n);
            const int mode = n % 4; // random, extremes, near-equal, equal
            for (auto& v : ref) v = static_cast<uint8_t>(mode == 1 ? (rng() & 1) * 255 : rng());
            for (size_t i = 0; i < cur.size(); ++i)
                cur[i] = mode == 3 && i < ref.size()   ? ref[i]
                         : mode == 2 && i < ref.size() ? static_cast<uint8_t>(ref[i] ^ (rng() & 3))
                                                       : static_cast<uint8_t>(rng());
            const int exact = modelSad(ref.data(), cur.data(), sr, sc, k.n, k.hx, k.hy, INT32_MAX);
            for (int limit : {INT32_MAX, exact, exact - 1, -1, 0}) {
                ASSERT_EQ(k.fn(ref.data(), cur.data(), sr, sc, limit),
                          modelSad(ref.data(), cur.data(), sr, sc, k.n, k.hx, k.hy, limit))
                    << k.name << " limit " << limit;
            }
        }
    }
}

TEST(Sad, WorkedExamples)
{
    std::vector<uint8_t> white(17 * 17, 255), black(17 * 17, 0);
    EXPECT_EQ(sad16x16(white.data(), black.data(), 17, 17, 65280), 65280);
    EXPECT_EQ(sad16x16(white.data(), black.data(), 17, 17, 65279), kSadOverLimit);
    EXPECT_EQ(sad16x16(white.data(), white.data(), 17, 17, 0), 0);
    EXPECT_EQ(sad8x8(white.data(), white.data(), 17, 17, -1), kSadOverLimit);

    // Interpolations: (1 + 2 + 1) / 2 = 2; (1 + 2 + 2 + 2 + 2) / 4 = 2; (0 + 0 + 0 + 1 + 2) / 4 =
    // 0.
    const struct {
        uint8_t a, b, c, d;
        SadFn fn;
        int want;
    } cases[] = {{1, 2, 1, 2, sad8x8H, 2},
                 {1, 2, 2, 2, sad8x8Hv, 2},
                 {0, 0, 0, 1, sad8x8Hv, 0},
                 {1, 1, 2, 2, sad8x8V, 2}};
    for (const auto& t : cases) {
        // A reference whose every 2x2 neighbourhood is a, b over c, d.
        uint8_t ref[9 * 10];
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 10; ++x)
                ref[10 * y + x] = y % 2 == 0 ? (x % 2 == 0 ? t.a : t.b) : (x % 2 == 0 ? t.c : t.d);
        uint8_t cur[64] = {};
        // Only the top-left pixel's interpolation is the case; the sum over even positions of
        // a zero current block is 16 times it.
        int sum = 0;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                sum += modelPixel(ref, 10, x, y, t.fn != sad8x8V, t.fn != sad8x8H);
        EXPECT_EQ(t.fn(ref, cur, 10, 8, INT32_MAX), sum);
        EXPECT_EQ(modelPixel(ref, 10, 0, 0, t.fn != sad8x8V, t.fn != sad8x8H), t.want);
    }
}

TEST(BlockDeviation, SumsAbsoluteDifferencesFromTheValue)
{
    std::mt19937 rng(4);
    std::vector<uint8_t> block(16 * 20);
    for (auto& v : block) v = static_cast<uint8_t>(rng());
    for (int value : {0, 17, 128, 255}) {
        int want = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) want += std::abs(block[20 * y + x] - value);
        EXPECT_EQ(blockDeviation(block.data(), value, 20), want);
    }
    std::vector<uint8_t> flat(16 * 16, 77);
    EXPECT_EQ(blockDeviation(flat.data(), 77, 16), 0);
}

TEST(MbResidual, LumaThenCbThenCrWithHalfStrideChroma)
{
    constexpr int kStride = 40;
    std::mt19937 rng(8);
    std::vector<uint8_t> cy(16 * kStride), py(16 * kStride), cu(8 * kStride / 2),
        pu(8 * kStride / 2), cv(8 * kStride / 2), pv(8 * kStride / 2);
    for (auto* p : {&cy, &py, &cu, &pu, &cv, &pv})
        for (auto& v : *p) v = static_cast<uint8_t>(rng());
    cy[0] = 0;
    py[0] = 255;
    int32_t out[384];
    mbResidual(out, cy.data(), cu.data(), cv.data(), py.data(), pu.data(), pv.data(), kStride);
    EXPECT_EQ(out[0], -255);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            ASSERT_EQ(out[16 * y + x], cy[y * kStride + x] - py[y * kStride + x]);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            ASSERT_EQ(out[256 + 8 * y + x], cu[y * 20 + x] - pu[y * 20 + x]);
            ASSERT_EQ(out[320 + 8 * y + x], cv[y * 20 + x] - pv[y * 20 + x]);
        }
    mbResidual(out, cy.data(), cu.data(), cv.data(), cy.data(), cu.data(), cv.data(), kStride);
    for (int32_t v : out) ASSERT_EQ(v, 0);
}

} // namespace

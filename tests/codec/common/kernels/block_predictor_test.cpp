#include "codec/common/kernels/block_predictor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace
{

struct Plane {
    int w, h;
    std::vector<uint8_t> pixels; // exactly w * h: any read outside trips the sanitizer
    uint8_t at(int x, int y) const
    {
        return pixels[std::clamp(y, 0, h - 1) * w + std::clamp(x, 0, w - 1)];
    }
};

// The sample rule on an infinitely extended plane, at the unclamped position.
uint8_t modelSample(const Plane& p, int x, int y, int hx, int hy, int rt)
{
    const int a = p.at(x, y), b = p.at(x + 1, y), c = p.at(x, y + 1), d = p.at(x + 1, y + 1);
    if (hx && hy) return static_cast<uint8_t>((a + b + c + d + 2 - rt) >> 2);
    if (hx) return static_cast<uint8_t>((a + b + 1 - rt) >> 1);
    if (hy) return static_cast<uint8_t>((a + c + 1 - rt) >> 1);
    return static_cast<uint8_t>(a);
}

constexpr int kGuard = 7;
constexpr uint8_t kGuardByte = 0xC5;

// Predicts a width x height block at (x, y) the way the callers do: overhang split, clamped
// source address, mcBlock when inside, mcBlockEdge otherwise; into a destination with guard
// bytes all round.
std::vector<uint8_t> predict(const Plane& p, int width, int height, int x, int y, int hx, int hy,
                             int rt, int dstStride)
{
    const int rows = height + 2 * kGuard;
    std::vector<uint8_t> dst(static_cast<size_t>(rows) * dstStride, kGuardByte);
    McBlockArgs a{};
    a.dst = dst.data() + kGuard * dstStride + kGuard;
    a.hx = hx;
    a.hy = hy;
    a.srcStride = p.w;
    a.dstStride = dstStride;
    a.width = width;
    a.height = height;
    a.roundingType = rt;
    const bool outside = mcBlockOutside(width, height, p.w, p.h, hx, hy, x, y);
    int cx = x, cy = y;
    mcBlockOverhang(width, height, p.w, p.h, hx, hy, &cx, &cy, &a.left, &a.insideWidth, &a.right,
                    &a.top, &a.insideHeight, &a.bottom);
    EXPECT_EQ(a.left + a.insideWidth + a.right, width);
    EXPECT_EQ(a.top + a.insideHeight + a.bottom, height);
    EXPECT_GE(a.insideWidth, 0);
    EXPECT_GE(a.insideHeight, 0);
    a.src = p.pixels.data() + cy * p.w + cx;
    if (outside) {
        mcBlockEdge(a);
    } else {
        EXPECT_EQ(a.insideWidth, width);
        EXPECT_EQ(a.insideHeight, height);
        mcBlock(a);
    }
    return dst;
}

void expectModel(const Plane& p, int width, int height, int x, int y, int hx, int hy, int rt)
{
    const int dstStride = width + 2 * kGuard + 3;
    const std::vector<uint8_t> dst = predict(p, width, height, x, y, hx, hy, rt, dstStride);
    for (int r = 0; r < height + 2 * kGuard; ++r)
        for (int c = 0; c < dstStride; ++c) {
            const int i = r - kGuard, j = c - kGuard;
            const bool inBlock = i >= 0 && i < height && j >= 0 && j < width;
            const uint8_t want = inBlock ? modelSample(p, x + j, y + i, hx, hy, rt) : kGuardByte;
            ASSERT_EQ(dst[r * dstStride + c], want)
                << width << "x" << height << " at " << x << "," << y << " h " << hx << hy << " rt "
                << rt << " plane " << p.w << "x" << p.h << " sample " << j << "," << i;
        }
}

Plane randomPlane(std::mt19937& rng, int w, int h)
{
    Plane p{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h)};
    for (auto& v : p.pixels) v = static_cast<uint8_t>(rng());
    return p;
}

TEST(BlockPredictor, EveryPositionSizeAndRoundingMatchesTheExtendedPlane)
{
    std::mt19937 rng(31);
    const int sizes[][2] = {{16, 16}, {8, 8}, {4, 8}, {8, 4}};
    for (const auto& s : sizes) {
        const int width = s[0], height = s[1];
        // Planes as wide and high as the block, one block wide, and larger ones.
        const int planes[][2] = {{width, height},
                                 {width, 3 * height},
                                 {3 * width, height},
                                 {2 * width + 5, 2 * height + 3},
                                 {width + 1, height + 1}};
        for (const auto& ps : planes) {
            const Plane p = randomPlane(rng, ps[0], ps[1]);
            for (int y = -height - 3; y <= p.h + 2; ++y)
                for (int x = -width - 3; x <= p.w + 2; ++x)
                    for (int h = 0; h < 4; ++h)
                        expectModel(p, width, height, x, y, h & 1, h >> 1, (x + y) & 1);
        }
    }
}

TEST(BlockPredictor, PlaneAsWideAsTheBlockWithALeftOverhang)
{
    // The right overhang must come from the unclamped position: clamping first would cut the
    // last inside column short and read before the plane.
    std::mt19937 rng(2);
    const Plane p = randomPlane(rng, 8, 8);
    for (int x : {-3, -7, -8, -9, -20}) {
        int cx = x, cy = 0, l, w, r, t, ih, b;
        mcBlockOverhang(8, 8, 8, 8, 1, 0, &cx, &cy, &l, &w, &r, &t, &ih, &b);
        EXPECT_EQ(l, std::min(-x, 8));
        EXPECT_EQ(r, 0) << x;
        EXPECT_EQ(w, 8 - l);
        EXPECT_EQ(cx, 0);
        expectModel(p, 8, 8, x, 0, 1, 0, 0);
        expectModel(p, 8, 8, 0, x, 0, 1, 1);
    }
}

TEST(BlockPredictor, WorkedExamples)
{
    {
        int x = -3, y = 4, l, w, r, t, ih, b;
        mcBlockOverhang(8, 8, 176, 144, 1, 0, &x, &y, &l, &w, &r, &t, &ih, &b);
        EXPECT_EQ(std::vector<int>({l, w, r, x}), std::vector<int>({3, 5, 0, 0}));
        EXPECT_EQ(std::vector<int>({t, ih, b, y}), std::vector<int>({0, 8, 0, 4}));
    }
    EXPECT_EQ(mcBlockOutside(8, 8, 176, 144, 1, 0, 176 - 8, 0), 1);
    EXPECT_EQ(mcBlockOutside(8, 8, 176, 144, 0, 0, 176 - 8, 144 - 8), 0);

    const struct {
        uint8_t a, b, c, d;
        int hx, hy, rt, want;
    } cases[] = {{1, 2, 0, 0, 1, 0, 0, 2},           {1, 2, 0, 0, 1, 0, 1, 1},
                 {1, 1, 0, 0, 1, 1, 0, 1},           {1, 1, 0, 0, 1, 1, 1, 0},
                 {255, 255, 255, 255, 1, 1, 0, 255}, {255, 255, 255, 255, 1, 1, 1, 255},
                 {10, 0, 13, 0, 0, 1, 0, 12},        {10, 0, 13, 0, 0, 1, 1, 11}};
    for (const auto& t : cases) {
        // A 17 x 17 plane tiled with the 2 x 2 pattern a b / c d.
        Plane p{17, 17, std::vector<uint8_t>(17 * 17)};
        for (int y = 0; y < 17; ++y)
            for (int x = 0; x < 17; ++x)
                p.pixels[y * 17 + x] = y % 2 ? (x % 2 ? t.d : t.c) : (x % 2 ? t.b : t.a);
        const auto dst = predict(p, 16, 16, 0, 0, t.hx, t.hy, t.rt, 16 + 2 * kGuard);
        EXPECT_EQ(dst[kGuard * (16 + 2 * kGuard) + kGuard], t.want);
    }
}

TEST(BlockPredictor, FullyInsideCopyAndBordersFarOutside)
{
    std::mt19937 rng(5);
    const Plane p = randomPlane(rng, 48, 40);
    constexpr int kStride = 16 + 2 * kGuard;
    // A copy at an integer position.
    auto dst = predict(p, 16, 16, 9, 7, 0, 0, 0, kStride);
    for (int i = 0; i < 16; ++i)
        for (int j = 0; j < 16; ++j)
            ASSERT_EQ(dst[(kGuard + i) * kStride + kGuard + j], p.at(9 + j, 7 + i));
    // Wholly left: each row is the plane's first sample of that row (averaged down with hy).
    dst = predict(p, 16, 16, -40, 3, 1, 1, 0, kStride);
    for (int i = 0; i < 16; ++i)
        for (int j = 0; j < 16; ++j)
            ASSERT_EQ(dst[(kGuard + i) * kStride + kGuard + j],
                      (p.at(0, 3 + i) + p.at(0, 4 + i) + 1) / 2);
    // Beyond the bottom-right corner: the corner sample everywhere.
    dst = predict(p, 16, 16, 100, 90, 1, 1, 1, kStride);
    for (int i = 0; i < 16; ++i)
        for (int j = 0; j < 16; ++j)
            ASSERT_EQ(dst[(kGuard + i) * kStride + kGuard + j], p.at(47, 39));
}

} // namespace

// The motion search's decisions on small fixtures, the chroma vector rule, half-pel
// interpolation, source fitting, reference padding and the macroblock helpers.
#include "codec/common/kernels/idct.h"
#include "codec/common/kernels/idct_mmx.h"
#include "codec/common/kernels/sad.h"
#include "codec/encoder/bitstream/h263_mb_writer.h"
#include "codec/encoder/coding/mb_coding.h"
#include "codec/encoder/coding/picture_coding.h"
#include "codec/encoder/coding/picture_steps.h"
#include "codec/encoder/coding/recon_predict.h"
#include "codec/encoder/enc_context.h"
#include "codec/encoder/kernel_table.h"
#include "codec/encoder/motion/motion_search.h"
#include "codec/encoder/motion/search_control.h"
#include "tests/codec/encoder/coding/encoder_run.h"
#include "tests/support/yuv_clips.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>

namespace
{

// A 64 x 64 textured reference and a search record over it without a padded border.
struct SearchFixture {
    static constexpr int kSize = 64;
    std::vector<uint8_t> ref = std::vector<uint8_t>(kSize * kSize);
    std::vector<uint8_t> cur = std::vector<uint8_t>(kSize * kSize);
    SearchControl s{};
    KernelTable k{};

    SearchFixture()
    {
        std::mt19937 rng(3);
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x)
                // A smooth bowl: one minimum of the SAD surface for a greedy search to find,
                // with a little noise.
                ref[y * kSize + x] = static_cast<uint8_t>(
                    ((x - 30) * (x - 30) + (y - 34) * (y - 34)) / 12 + rng() % 3);
        encKernelTableInit(&k);
        s.reference = ref.data();
        s.paddedWidth = s.paddedHeight = kSize;
        s.sourceStride = kSize;
        s.flags = SEARCH_HALF_PEL;
        s.xMin = s.yMin = -32;
        s.xMax = s.yMax = 31;
    }
    // The current macroblock at (x, y) is the reference block moved by (dx, dy) whole pixels.
    void shifted(int x, int y, int dx, int dy)
    {
        for (int r = 0; r < 16; ++r)
            for (int c = 0; c < 16; ++c)
                cur[(y + r) * kSize + x + c] = ref[(y + r + dy) * kSize + x + c + dx];
        s.posX = x;
        s.posY = y;
        s.current = cur.data() + y * kSize + x;
    }
};

TEST(MotionSearch, StaticBlockIsNotCoded)
{
    SearchFixture f;
    f.shifted(16, 16, 0, 0);
    f.s.predX = 8, f.s.predY = -6; // whatever the predictor says
    int32_t a, b, c, d, rx = 9, ry = 9;
    EXPECT_EQ(encSearchMb16(&f.s, 1, &a, &b, &c, &d, &rx, &ry, &f.k, 5), MB_MODE_NOT_CODED);
    EXPECT_EQ(rx, 0);
    EXPECT_EQ(ry, 0);
}

TEST(MotionSearch, ExactMatchAtTheNonzeroPredictorIsInter)
{
    SearchFixture f;
    f.shifted(24, 20, 3, -2);
    f.s.predX = 6, f.s.predY = -4;
    int32_t a, b, c, d, rx, ry;
    EXPECT_EQ(encSearchMb16(&f.s, 1, &a, &b, &c, &d, &rx, &ry, &f.k, 5), MB_MODE_INTER);
    EXPECT_EQ(rx, 6);
    EXPECT_EQ(ry, -4);
    EXPECT_EQ(f.s.bestSad[0], 0);
}

TEST(MotionSearch, DiamondFindsAShiftAwayFromThePredictor)
{
    SearchFixture f;
    f.shifted(24, 24, -4, 3);
    f.s.predX = f.s.predY = 0;
    int32_t a, b, c, d, rx, ry;
    EXPECT_EQ(encSearchMb16(&f.s, 1, &a, &b, &c, &d, &rx, &ry, &f.k, 5), MB_MODE_INTER);
    EXPECT_EQ(rx, -8);
    EXPECT_EQ(ry, 6);
}

// The diamond rule summing every candidate afresh: best and vector as the search must give them,
// whatever answers it takes again instead of summing.
int freshDiamond(const KernelTable* k, const uint8_t* origin, int stride, const uint8_t* cur,
                 int32_t startX, int32_t startY, int limit, int32_t lo, int32_t hi, int32_t* rx,
                 int32_t* ry)
{
    constexpr int kSteps[4][2] = {{-1, 0}, {0, 1}, {1, 0}, {0, -1}};
    int32_t cx = startX >> 1, cy = startY >> 1;
    int best = limit, previousRound = 65535;
    *rx = startX, *ry = startY;
    for (int round = 0; round < 30; ++round) {
        int roundBest = 65535;
        int32_t nx = cx, ny = cy;
        for (const auto& step : kSteps) {
            const int32_t x = cx + step[0], y = cy + step[1];
            if (x < lo || x > hi || y < lo || y > hi) continue;
            const int sad = KCALL(k, sad16, origin + y * stride + x, cur, stride, stride, best);
            if (sad < best) {
                best = sad, *rx = 2 * x, *ry = 2 * y;
                if (sad == 0) return 0;
            }
            if (sad < roundBest) roundBest = sad, nx = x, ny = y;
        }
        if (roundBest >= previousRound) break;
        previousRound = roundBest, cx = nx, cy = ny;
    }
    return best;
}

TEST(MotionSearch, DiamondTakesAnswersAgainAsIfSummedAfresh)
{
    // Noisy bowls whose minimum lies some steps away from the start, diagonally, so that the
    // walk turns; the start's limit its own sum or the zero vector's biased one. A start on a
    // half-pel (a predictor clamped to an odd edge of the window) brings its own limit, which is
    // not its whole-pel centre's sum.
    SearchFixture f;
    std::mt19937 rng(11);
    int turnsSeen = 0;
    for (int iter = 0; iter < 600; ++iter) {
        const int bx = 20 + static_cast<int>(rng() % 24), by = 20 + static_cast<int>(rng() % 24);
        const int noise = 1 + static_cast<int>(rng() % 12);
        // Every other fixture a shallow bowl under its noise: neighbouring sums close together.
        const int depth = iter % 2 ? 8 : 200;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                f.ref[y * 64 + x] = static_cast<uint8_t>(
                    std::min(255, ((x - bx) * (x - bx) + (y - by) * (y - by)) / depth +
                                      static_cast<int>(rng() % noise)));
        f.shifted(24, 24, static_cast<int>(rng() % 13) - 6, static_cast<int>(rng() % 13) - 6);
        const uint8_t* origin = f.ref.data() + 24 * 64 + 24;
        const int32_t cx = static_cast<int32_t>(rng() % 9) - 4,
                      cy = static_cast<int32_t>(rng() % 9) - 4;
        const int startSum =
            KCALL(&f.k, sad16, origin + cy * 64 + cx, f.s.current, 64, 64, kSadOverLimit);
        const int zeroSum = KCALL(&f.k, sad16, origin, f.s.current, 64, 64, kSadOverLimit);
        const bool halfPel = iter % 3 == 2;
        const int32_t startX = 2 * cx + (halfPel ? 1 : 0), startY = 2 * cy;
        const int limit = halfPel              ? startSum + static_cast<int>(rng() % 400) - 20
                          : cx == 0 && cy == 0 ? zeroSum - kSearchBias
                                               : startSum;
        int32_t wantX, wantY;
        const int want = freshDiamond(&f.k, origin, 64, f.s.current, startX, startY, limit, -8, 8,
                                      &wantX, &wantY);
        turnsSeen += wantX != startX && wantY != startY;
        int32_t rx, ry;
        const int got = encDiamondSearch(origin, 64, 64, startX, startY, limit, f.s.current, -8, 8,
                                         -8, 8, &rx, &ry, &f.k);
        ASSERT_EQ(got, want) << iter;
        ASSERT_EQ(rx, wantX) << iter;
        ASSERT_EQ(ry, wantY) << iter;
    }
    EXPECT_GT(turnsSeen, 100); // the fixtures do make the walk turn
}

TEST(MotionSearch, WindowStaysInsideTheReference)
{
    SearchFixture f;
    f.shifted(0, 0, 0, 0);
    for (auto& p : f.cur) p = static_cast<uint8_t>(255 - p); // nothing matches well
    f.s.predX = -20, f.s.predY = -20;
    int32_t yMin, yMax, xMin, xMax, rx, ry;
    encSearchMb16(&f.s, 0, &yMin, &yMax, &xMin, &xMax, &rx, &ry, &f.k, 0);
    EXPECT_EQ(xMin, 0);
    EXPECT_EQ(yMin, 0);
    EXPECT_EQ(xMax, 31);
    EXPECT_GE(rx, 0);
    EXPECT_GE(ry, 0);
    f.shifted(48, 48, 0, 0);
    encSearchMb16(&f.s, 0, &yMin, &yMax, &xMin, &xMax, &rx, &ry, &f.k, 0);
    EXPECT_EQ(xMax, 0); // the block already touches the right edge
    EXPECT_EQ(yMax, 0);
}

TEST(MotionSearch, FlatSourceOverTextureIsIntra)
{
    SearchFixture f;
    f.shifted(24, 24, 0, 0);
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) f.cur[(24 + r) * 64 + 24 + c] = 128;
    int32_t a, b, c, d, rx, ry;
    EXPECT_EQ(encSearchMb16(&f.s, 1, &a, &b, &c, &d, &rx, &ry, &f.k, 5), MB_MODE_INTRA);
    EXPECT_EQ(encSearchMb16(&f.s, 0, &a, &b, &c, &d, &rx, &ry, &f.k, 5), 0);
}

TEST(MotionSearch, StaticSceneThroughTheEncoder)
{
    // A flat picture is reconstructed exactly: SAD(0, 0) is 0 and nothing is coded.
    const mwktest::YuvFrame flat = mwktest::flatFrame(128, 96, 77);
    const RunResult a = encodeClip(RunConfig{}, {flat, flat, flat});
    ASSERT_TRUE(a.ok);
    for (size_t i = 1; i < 3; ++i)
        for (const EncMbTrace& t : a.traces[i]) EXPECT_EQ(t.mode, MB_MODE_NOT_CODED);
}

TEST(ReconPredict, ChromaVectorRule)
{
    int32_t w;
    int h;
    const int32_t a[4] = {-5, -5, -5, -5};
    encChromaVector(a, 0, &w, &h);
    EXPECT_EQ(w, -2);
    EXPECT_EQ(h, 1);
    const int32_t b[4] = {3, 3, 3, 3};
    encChromaVector(b, 0, &w, &h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 1);
    // Four equal vectors give the one-vector result, for every value of the range.
    for (int32_t v = -64; v <= 63; ++v) {
        const int32_t four[4] = {v, v, v, v};
        int32_t w1, w4;
        int h1, h4;
        encChromaVector(four, 0, &w1, &h1);
        encChromaVector(four, 1, &w4, &h4);
        EXPECT_EQ(w1, w4) << v;
        EXPECT_EQ(h1, h4) << v;
        // The result is the luma vector halved, quarters rounded to halves (in half-pels).
        EXPECT_EQ(2 * w1 + h1, v % 4 == 0 ? v / 2 : 2 * (v >> 2) + 1) << v;
    }
    // Table 16: sixteenths 0..2 round down, 3..13 to a half, 14 and 15 up.
    const int32_t s[4] = {4, 4, 4, 2}; // 14 sixteenths
    encChromaVector(s, 1, &w, &h);
    EXPECT_EQ(w, 1);
    EXPECT_EQ(h, 0);
    const int32_t t[4] = {-4, -4, -4, -2}; // -14
    encChromaVector(t, 1, &w, &h);
    EXPECT_EQ(w, -1);
    EXPECT_EQ(h, 0);
    const int32_t u[4] = {-1, -1, -1, 0}; // -3: -0.5 chroma pixels
    encChromaVector(u, 1, &w, &h);
    EXPECT_EQ(w, -1);
    EXPECT_EQ(h, 1);
}

TEST(ReconPredict, HalfPelInterpolationRounding)
{
    const uint8_t ref[3 * 3] = {10, 13, 0, 20, 27, 0, 0, 0, 0};
    uint8_t out[1];
    struct Case {
        int vx, vy, r, expected;
    };
    const Case cases[] = {{0, 0, 0, 10}, {1, 0, 0, 12}, {1, 0, 1, 11}, {0, 1, 0, 15},
                          {0, 1, 1, 15}, {1, 1, 0, 18}, {1, 1, 1, 17}};
    for (const Case& c : cases) {
        encHalfPelInterpolate(ref, c.vx, c.vy, out, 3, 1, 1, c.r);
        EXPECT_EQ(out[0], c.expected) << c.vx << " " << c.vy << " " << c.r;
    }
}

TEST(ReconPredict, HalfPelInterpolationOfWholeBlocks)
{
    // 8- and 16-wide blocks against the rounding rule, with every sum parity present, into rows
    // further apart than the source's.
    const int stride = 24, outStride = 40;
    std::vector<uint8_t> ref(stride * 18);
    std::mt19937 rng(7);
    for (uint8_t& v : ref) v = static_cast<uint8_t>(rng());
    ref[0] = ref[1] = ref[stride] = ref[stride + 1] = 255; // the largest four-pixel sum
    for (int size : {8, 16})
        for (int r = 0; r < 2; ++r)
            for (int vy = 0; vy < 2; ++vy)
                for (int vx = 0; vx < 2; ++vx) {
                    std::vector<uint8_t> out(size * outStride);
                    encHalfPelInterpolate(ref.data(), vx, vy, out.data(), stride, outStride, size,
                                          r);
                    for (int y = 0; y < size; ++y)
                        for (int x = 0; x < size; ++x) {
                            const uint8_t* a = &ref[y * stride + x];
                            const int sum =
                                a[0] + vx * a[1] + vy * a[stride] + vx * vy * a[stride + 1];
                            const int n = (1 + vx) * (1 + vy);
                            const int expected = n == 1 ? sum : (sum + n / 2 - r) / n;
                            ASSERT_EQ(out[y * outStride + x], expected)
                                << size << " " << r << " " << vx << vy << " " << x << "," << y;
                        }
                }
}

TEST(PictureCoding, FitSourceRepeatsTheLastColumnAndRow)
{
    const uint32_t sw = 6, sh = 4, cw = 8, ch = 6;
    std::vector<uint8_t> y(sw * sh), u(sw * sh / 4), v(sw * sh / 4);
    for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<uint8_t>(i);
    for (size_t i = 0; i < u.size(); ++i)
        u[i] = static_cast<uint8_t>(100 + i), v[i] = static_cast<uint8_t>(200 + i);
    std::vector<uint8_t> dy(cw * ch), du(cw * ch / 4), dv(cw * ch / 4);
    encFitSource(y.data(), u.data(), v.data(), dy.data(), du.data(), dv.data(), sw, sh, cw, ch);
    for (uint32_t r = 0; r < ch; ++r)
        for (uint32_t c = 0; c < cw; ++c)
            EXPECT_EQ(dy[r * cw + c], y[std::min(r, sh - 1) * sw + std::min(c, sw - 1)])
                << r << " " << c;
    for (uint32_t r = 0; r < ch / 2; ++r)
        for (uint32_t c = 0; c < cw / 2; ++c) {
            EXPECT_EQ(du[r * 4 + c], u[std::min(r, 1u) * 3 + std::min(c, 2u)]);
            EXPECT_EQ(dv[r * 4 + c], v[std::min(r, 1u) * 3 + std::min(c, 2u)]);
        }
}

TEST(PictureCoding, PaddedReferenceRepeatsEdgesAndCorners)
{
    RunConfig cfg;
    cfg.options[0] = 1; // unrestricted vectors: a padded reference of border 32 (plain header)
    EncContext* c = openEncoder(cfg);
    ASSERT_TRUE(c);
    ASSERT_EQ(c->paddedBorder, 32u);
    for (uint32_t i = 0; i < 128 * 96; ++i) c->reference.y.data[i] = static_cast<uint8_t>(i * 7);
    encMakePaddedReference(c);
    const uint32_t b = 32, pw = 128 + 2 * b;
    auto padded = [&](int x, int y) { return c->paddedPlane.data[(y + b) * pw + x + b]; };
    auto refAt = [&](int x, int y) {
        return c->reference.y.data[std::clamp(y, 0, 95) * 128 + std::clamp(x, 0, 127)];
    };
    for (int y = -32; y < 128; y += 7)
        for (int x = -32; x < 160; x += 5) ASSERT_EQ(padded(x, y), refAt(x, y)) << x << " " << y;
    EXPECT_EQ(padded(-32, -32), refAt(0, 0));
    EXPECT_EQ(padded(159, 127), refAt(127, 95));
    encClose(c);
}

TEST(MbCoding, CodedBlockPatternAndAnnexTCodes)
{
    int8_t levels[384] = {};
    levels[0] = 100; // an intra DC alone
    levels[64 * 5 + 63] = 1;
    EXPECT_EQ(cbpFromLevels(0, levels, MB_INTRA, 64, 6), 1u);
    EXPECT_EQ(cbpFromLevels(1, levels, MB_INTRA, 64, 6), 33u);
    EXPECT_EQ(cbpFromLevels(0, levels, MB_INTER, 64, 6), 33u);
    int32_t ints[384] = {};
    ints[64 * 2 + 1] = -3;
    EXPECT_EQ(cbpFromLevelsInt(0, ints, MB_INTER, 64, 6), 8u);

    EXPECT_EQ(encAnnexTCode(31, 26), 3);
    EXPECT_EQ(encAnnexTCode(31, 28), 2);
    EXPECT_EQ(encAnnexTCode(12, 13), 0); // escape
    EXPECT_EQ(encAnnexTCode(12, 10), 2);
    EXPECT_EQ(encAnnexTCode(1, 3), 2);
    EXPECT_EQ(encAnnexTCode(1, 2), 3);
    EXPECT_EQ(encAnnexTCode(5, 4), 2);
    EXPECT_EQ(encAnnexTCode(25, 28), 3);
}

// The one value of a block whose only coefficient is the first, against the vector transforms
// themselves: every intra DC byte through the clipped store, and every inter DC level at every
// quantiser (luma, and chroma with the modified-quantisation table) through the int store.
TEST(MbCoding, DcOnlyBlocksTransformToOneValue)
{
    alignas(16) int8_t levels[64] = {};
    for (int dcByte = 0; dcByte < 256; ++dcByte) {
        levels[0] = static_cast<int8_t>(dcByte);
        uint8_t out[64];
        dqIdctClipStoreMmx(levels, out, 8, 7, 1, 0, 0);
        const int expected = std::clamp(encDcOnlySampleMmx(8 * dcByte), 0, 255);
        for (int i = 0; i < 64; ++i) ASSERT_EQ(out[i], expected) << dcByte << " " << i;
    }
    int known = 0;
    for (int q = 1; q < 32; ++q)
        for (int table = 0; table < 2; ++table)
            for (int level = -128; level < 128; ++level) {
                int32_t value = 0;
                if (!encInterDcSampleMmx(static_cast<int8_t>(level), static_cast<uint32_t>(q),
                                         table, table, &value))
                    continue;
                ++known;
                levels[0] = static_cast<int8_t>(level);
                int32_t out[64];
                dqIdctStoreMmx(levels, out, 32, q, 0, table, table);
                for (int i = 0; i < 64; ++i)
                    ASSERT_EQ(out[i], value) << q << " " << level << " " << i;
            }
    // Neither a zero level nor one whose dequantised value leaves -4096..4095 has a value.
    int32_t value;
    EXPECT_FALSE(encInterDcSampleMmx(0, 5, 0, 0, &value));
    EXPECT_TRUE(encInterDcSampleMmx(-128, 15, 0, 0, &value));  // -3855
    EXPECT_FALSE(encInterDcSampleMmx(-128, 16, 0, 0, &value)); // -4111
    EXPECT_GT(known, 31 * 2 * 200);
}

} // namespace

/*
 * Checks inverse quantisation and the inverse transform, first apart and then fused. Dequantised
 * values are compared with referenceDequant for every level, quantiser and flag. The transform's
 * accuracy is measured by runIeee1180, which passes the same rounded coefficients to idctC and to
 * the double-precision dctref::inverse and gathers error statistics. The remaining tests fix the
 * contracts callers rely on: strides, clipping by sign, and which inputs are overwritten.
 */
#include "codec/common/kernels/idct.h"
#include "tests/codec/common/kernels/dct_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace
{

// ITU-T H.263 Table T.1: QUANT_C for QUANT 1..31.
constexpr int kTableT1[32] = {0,  1,  2,  3,  4,  5,  6,  6,  7,  8,  9,  9,  10, 10, 11, 11,
                              12, 12, 12, 13, 13, 13, 14, 14, 14, 14, 14, 15, 15, 15, 15, 15};

// H.263 inverse quantisation of one level (clause 6.2.1, Annex I, Annex T), written from the
// standard's wording rather than from the kernels.
int referenceDequant(int level, int k, int quant, bool intra, bool advIntra, bool table)
{
    // The table replaces the quantiser before its parity is looked at: 7 is odd but maps to 6, so
    // the even rule applies and level 1 gives 6 * 3 - 1 = 17.
    const int q = table ? kTableT1[quant] : quant;
    if (intra && !advIntra && k == 0) return 8 * level; // INTRADC, never clipped
    int rec;
    if (level == 0)
        rec = 0;
    else if (intra && advIntra)
        rec = 2 * q * level;
    else if (q % 2 == 1)
        rec = (level > 0 ? 1 : -1) * q * (2 * std::abs(level) + 1);
    else
        rec = (level > 0 ? 1 : -1) * (q * (2 * std::abs(level) + 1) - 1);
    // Only the advanced intra DC gets here with k at 0, and it is not clipped: 2 * 31 * 127 =
    // 7874.
    if (intra && k == 0) return rec;
    return std::clamp(rec, -2048, 2047);
}

TEST(Dequantisation, EveryFormMatchesTheH263RulesForEveryLevelAndQuant)
{
    for (int intra = 0; intra < 2; ++intra)
        for (int adv = 0; adv < 2; ++adv)
            for (int chroma = 0; chroma < 2; ++chroma)
                for (int mq = 0; mq < 2; ++mq)
                    for (int quant = 1; quant <= 31; ++quant)
                        for (int level = -128; level <= 127; ++level) {
                            int8_t bytes[64] = {};
                            int32_t ints[64] = {};
                            // Places 1 and 63 are the first and last AC coefficients, so a loop
                            // that starts late or stops early is caught.
                            bytes[1] = bytes[63] = static_cast<int8_t>(level);
                            ints[1] = ints[63] = level;
                            // DC position: the byte forms read it unsigned in the plain intra
                            // rule, the int form as a signed 16-bit value.
                            const bool plainDc = intra && !adv;
                            const int dcByte = plainDc ? (level & 0xFF) : level;
                            bytes[0] = static_cast<int8_t>(level);
                            // The bits set above the low 16 must be ignored. Level -3 becomes
                            // 0x7FFFD, whose low half read as a signed 16-bit value is still -3.
                            ints[0] = plainDc ? (level & 0xFFFF) | 0x70000 : level;
                            const bool table = chroma && mq;
                            int32_t a[64], b[64], c[64];
                            dqBlockBytes(bytes, a, quant, intra, adv, chroma, mq);
                            dqBlockBytes2(bytes, b, quant, intra, adv, chroma, mq);
                            dqBlock(ints, c, quant, intra, adv, table);
                            for (int k : {1, 63}) {
                                const int want =
                                    referenceDequant(level, k, quant, intra, adv, table);
                                ASSERT_EQ(a[k], want) << quant << " " << level;
                                ASSERT_EQ(b[k], want);
                                ASSERT_EQ(c[k], want);
                            }
                            // The same byte means different DCs by mode: level -1 is 255 in plain
                            // intra and gives 2040, but stays -1 in the other modes.
                            ASSERT_EQ(a[0], referenceDequant(dcByte, 0, quant, intra, adv, table))
                                << "dc " << quant << " " << level << " i" << intra << " a" << adv;
                            ASSERT_EQ(b[0], a[0]);
                            ASSERT_EQ(c[0], referenceDequant(level, 0, quant, intra, adv, table));
                        }
}

TEST(Dequantisation, WorkedExamples)
{
    const struct {
        int level, k, quant, intra, adv, chroma, mq, want;
    } cases[] = {
        {1, 1, 2, 0, 0, 0, 0, 5},       {-1, 1, 2, 0, 0, 0, 0, -5},
        {1, 1, 3, 0, 0, 0, 0, 9},       {127, 1, 31, 0, 0, 0, 0, 2047},
        {127, 0, 31, 1, 1, 0, 0, 7874}, {127, 1, 31, 1, 1, 0, 0, 2047},
        {1, 1, 31, 0, 0, 1, 1, 45},     {1, 1, 7, 0, 0, 1, 1, 17},
        {1, 1, 31, 0, 0, 1, 0, 93},     {-128, 1, 1, 0, 0, 0, 0, -257},
    };
    // One level is set at a time and only its own place is checked. For example, 127 at Q 31 gives
    // 31 * 255 = 7905, which clips to 2047.
    for (const auto& t : cases) {
        int8_t levels[64] = {};
        levels[t.k] = static_cast<int8_t>(t.level);
        int32_t out[64];
        dqBlockBytes(levels, out, t.quant, t.intra, t.adv, t.chroma, t.mq);
        EXPECT_EQ(out[t.k], t.want) << t.level << " at Q " << t.quant;
    }
}

// ---- the IEEE Std 1180-1990 accuracy test ----

// The standard's random number generator (32-bit arithmetic).
class Ieee1180Random
{
public:
    // The masked state is at most 0x7ffffffe, so the quotient stays below 1 and the truncated
    // product lies in 0..lo + hi. With lo 256 and hi 255 that is 0..511, shifted to -256..255.
    int next(int lo, int hi) // integer in -lo..hi
    {
        m_x = m_x * 1103515245u + 12345u;
        const uint32_t i = m_x & 0x7ffffffeu;
        double x = static_cast<double>(i) / static_cast<double>(0x7fffffff);
        x *= lo + hi + 1;
        return static_cast<int>(x) - lo;
    }

private:
    // Unsigned, so that the multiplication wraps modulo 2^32 by definition. Each run builds a new
    // generator and so starts from 1 again.
    uint32_t m_x = 1;
};

// Halves go up for both signs: 0.5 gives 1 and -0.5 gives 0, where std::round would give -1.
int roundNearest(double x)
{
    return static_cast<int>(std::floor(x + 0.5));
}

// Error figures of one run; the means are stored as magnitudes, so a bias of either sign counts
// against the limit.
struct Ieee1180Result {
    int peak = 0;
    double worstPixelMse = 0, overallMse = 0, worstPixelMean = 0, overallMean = 0;
};

Ieee1180Result runIeee1180(int lo, int hi, int sign, int blocks)
{
    Ieee1180Random rng;
    int64_t sumErr[64] = {}, sumSq[64] = {};
    int peak = 0;
    for (int n = 0; n < blocks; ++n) {
        double pixels[64], coeffs[64];
        // A sign of -1 negates the same sequence of blocks, which exposes rounding that favours
        // one direction.
        for (double& p : pixels) p = sign * rng.next(lo, hi);
        dctref::forward(pixels, coeffs);
        int32_t block[64];
        double refIn[64];
        for (int k = 0; k < 64; ++k) {
            // Both inverse transforms start from these rounded and clamped integers, so the
            // forward step's rounding is not charged to idctC.
            block[k] = std::clamp(roundNearest(coeffs[k]), -2048, 2047);
            refIn[k] = block[k];
        }
        double ref[64];
        dctref::inverse(refIn, ref);
        idctC(block);
        for (int k = 0; k < 64; ++k) {
            const int want = std::clamp(roundNearest(ref[k]), -256, 255);
            const int got = std::clamp(block[k], -256, 255);
            const int e = got - want;
            peak = std::max(peak, std::abs(e));
            // Signed errors cancel unless there is a bias, while squares do not cancel; both sums
            // are needed.
            sumErr[k] += e;
            sumSq[k] += e * e;
        }
    }
    Ieee1180Result r;
    r.peak = peak;
    int64_t totalErr = 0, totalSq = 0;
    for (int k = 0; k < 64; ++k) {
        r.worstPixelMse = std::max(r.worstPixelMse, double(sumSq[k]) / blocks);
        r.worstPixelMean = std::max(r.worstPixelMean, std::abs(double(sumErr[k]) / blocks));
        totalErr += sumErr[k];
        totalSq += sumSq[k];
    }
    r.overallMse = double(totalSq) / (64.0 * blocks);
    r.overallMean = std::abs(double(totalErr) / (64.0 * blocks));
    return r;
}

TEST(InverseDct, MeetsIeee1180Accuracy)
{
    const struct {
        int lo, hi;
    } ranges[] = {{256, 255}, {5, 5}, {300, 300}};
    for (const auto& range : ranges)
        for (int sign : {1, -1}) {
            // With 10000 blocks, a mean of 0.015 allows a net error of 150 at one sample, and
            // 0.0015 allows 960 over all 640000 samples.
            const Ieee1180Result r = runIeee1180(range.lo, range.hi, sign, 10000);
            SCOPED_TRACE(testing::Message()
                         << "range -" << range.lo << ".." << range.hi << " sign " << sign);
            EXPECT_LE(r.peak, 1);
            EXPECT_LE(r.worstPixelMse, 0.06);
            EXPECT_LE(r.overallMse, 0.02);
            EXPECT_LE(r.worstPixelMean, 0.015);
            EXPECT_LE(r.overallMean, 0.0015);
        }
}

TEST(InverseDct, ZeroInZeroOut)
{
    int32_t c[64] = {};
    idctC(c);
    for (int32_t v : c) EXPECT_EQ(v, 0);
    int8_t levels[64] = {};
    int32_t out[64];
    // Prefilled with 99 so that a store which wrote nothing would fail.
    std::fill(std::begin(out), std::end(out), 99);
    dqIdctStore(levels, out, 32, 7, 0, 0, 0);
    for (int32_t v : out) EXPECT_EQ(v, 0);
}

TEST(InverseDct, DcOnlyBlocksGiveTheirLevelEverywhere)
{
    for (int L = -256; L <= 255; ++L) {
        int32_t c[64] = {};
        c[0] = 8 * L;
        idctC(c);
        for (int32_t v : c) ASSERT_EQ(v, L) << L;
    }
    const struct {
        int dc, want;
    } cases[] = {{2047, 256}, {-2048, -256}};
    // 2047 / 8 = 255.875 rounds to 256, so the transform itself does not clip its output to 255.
    for (const auto& t : cases) {
        int32_t c[64] = {};
        c[0] = t.dc;
        idctC(c);
        for (int32_t v : c) EXPECT_EQ(v, t.want) << t.dc;
    }
}

TEST(InverseDct, IntraDcLevelsReconstructFlat)
{
    for (int dc : {1, 128, 254}) {
        int8_t levels[64] = {};
        // 128 and 254 turn negative in an int8_t; the kernels must read them back unsigned to give
        // a flat block of the same value.
        levels[0] = static_cast<int8_t>(dc);
        uint8_t pixels[64];
        dqIdctClipStore(levels, pixels, 8, 5, 1, 0, 0);
        for (uint8_t p : pixels) EXPECT_EQ(p, dc);
        int32_t ints[64];
        dqIdctStore(levels, ints, 32, 5, 1, 0, 0);
        for (int32_t v : ints) EXPECT_EQ(v, dc);
        EXPECT_EQ(static_cast<uint8_t>(levels[0]), dc) << "levels stay unchanged";
    }
}

TEST(InverseDct, FusedFormsEqualDequantisationThenTransform)
{
    std::mt19937 rng(11);
    for (int n = 0; n < 2000; ++n) {
        int8_t levels[64] = {};
        // Six draws may hit the same place twice, so a block has at most six nonzero levels.
        for (int i = 0; i < 6; ++i) levels[rng() % 64] = static_cast<int8_t>(rng() % 41 - 20);
        const int quant = 1 + rng() % 31, intra = rng() & 1, chroma = rng() & 1, mq = rng() & 1;
        int8_t keep[64];
        std::copy(levels, levels + 64, keep);
        int32_t want[64];
        dqBlockBytes(levels, want, quant, intra, 0, chroma, mq);
        idctFloat(want);
        int32_t ints[8 * 9];
        // A stride of 36 bytes is nine ints, which leaves one unused column.
        dqIdctStore(levels, ints, 36, quant, intra, chroma, mq);
        uint8_t bytes[8 * 10];
        dqIdctClipStore(levels, bytes, 10, quant, intra, chroma, mq);
        for (int k = 0; k < 64; ++k) {
            ASSERT_EQ(ints[9 * (k / 8) + k % 8], want[k]);
            // Inter results are stored as signed bytes, so -5 appears as 0xFB.
            const int clipped =
                intra ? std::clamp(want[k], 0, 255) : (std::clamp(want[k], -128, 127) & 0xFF);
            ASSERT_EQ(bytes[10 * (k / 8) + k % 8], clipped);
            ASSERT_EQ(levels[k], keep[k]);
        }
    }
}

TEST(InverseDct, IntStoreRoundsTheStrideDownToWholeInts)
{
    int32_t c[64] = {};
    c[0] = 8 * 7;
    std::vector<int32_t> dst(8 * 8 + 8, -1);
    // 34 bytes round down to 32, or eight ints: rows follow one another without a gap, and dst[64]
    // stays at -1.
    idctStore(c, dst.data(), 34, 1);
    for (int r = 0; r < 8; ++r)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(dst[8 * r + x], 7) << r << "," << x;
    EXPECT_EQ(dst[64], -1);
    for (int32_t v : c) EXPECT_EQ(v, 7) << "idctStore also transforms in place";
}

TEST(InverseDct, ClipStoreLeavesItsInputTransformedAndClampsBySign)
{
    const struct {
        int dc, intra, want;
    } cases[] = {{8 * 200, 0, 0x7F}, {-8 * 300, 0, 0x80}, {8 * 300, 1, 255},
                 {-8 * 5, 1, 0},     {8 * -5, 0, 0xFB},   {8 * 100, 1, 100}};
    for (const auto& t : cases) {
        int32_t c[64] = {};
        c[0] = t.dc;
        uint8_t out[8 * 12];
        std::fill(std::begin(out), std::end(out), 0x11);
        idctClipStore(c, out, 12, t.intra);
        // Columns 8 to 11 lie between the rows of the block and must keep their 0x11.
        for (int r = 0; r < 8; ++r)
            for (int x = 0; x < 12; ++x) ASSERT_EQ(out[12 * r + x], x < 8 ? t.want : 0x11) << t.dc;
        // The input is left holding the unclipped result: 300 here, while the stored byte is 255.
        for (int32_t v : c) ASSERT_EQ(v, t.dc / 8);
    }
}

TEST(InverseDct, ExtremeCoefficientsStayDefined)
{
    // Crafted streams can hand the transform anything; it must neither trap nor overflow.
    int32_t c[64];
    for (int32_t fill : {INT32_MAX, INT32_MIN, 1 << 20, -(1 << 20)}) {
        // These fills have no expected values; completing without a trap or a sanitizer report is
        // the check.
        std::fill(std::begin(c), std::end(c), fill);
        idctC(c);
        uint8_t out[64];
        std::fill(std::begin(c), std::end(c), fill);
        idctClipStore(c, out, 8, 1);
    }
    int32_t levels[64];
    std::fill(std::begin(levels), std::end(levels), INT32_MAX);
    int32_t out[64];
    dqBlock(levels, out, 31, 1, 1, 0);
    // 2 * 31 * INT32_MAX does not fit in 32 bits, so the upper clip is reached only if the product
    // is kept from wrapping.
    EXPECT_EQ(out[1], 2047);
}

} // namespace

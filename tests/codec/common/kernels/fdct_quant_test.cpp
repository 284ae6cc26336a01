/*
 * Checks the forward transform and the quantisers against independent reference arithmetic. The
 * transform results are compared with dctref::forward, while the quantiser levels are compared
 * with referenceLevel, which restates each kernel's dead zone, rounding and clipping. Transform
 * outputs feed the reference for the fused kernels, and hand-made coefficients feed the separate
 * ones. The generators have fixed seeds, so the block number in a failure message is enough to
 * find the input again.
 */
#include "codec/common/kernels/fdct_quant.h"
#include "tests/codec/common/kernels/dct_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace
{

TEST(ForwardDct, WithinOneOfTheExactDctOnRandomBlocks)
{
    std::mt19937 rng(5);
    double worst = 0;
    for (int n = 0; n < 20000; ++n) {
        const int kind = n % 3; // unsigned pixels, signed pixels, residuals
        // Rows lie 12 bytes or 10 ints apart, wider than the block, so a kernel that took the
        // stride for 8 would pick up wrong samples.
        uint8_t pixels[8 * 12];
        int32_t ints[8 * 10];
        double exact[64], in[64];
        for (int k = 0; k < 64; ++k) {
            const int r = k / 8, x = k % 8;
            if (kind == 2) {
                // Every seventh n that is a residual block holds only -255 and 255, the ends of
                // what a difference of two pixels can be.
                const int v =
                    n % 7 == 0 ? ((rng() & 1) ? 255 : -255) : static_cast<int>(rng() % 511) - 255;
                ints[10 * r + x] = v;
                in[k] = v;
            } else {
                pixels[12 * r + x] = static_cast<uint8_t>(n % 11 == 0 ? (rng() & 1) * 255 : rng());
                in[k] = kind == 0 ? pixels[12 * r + x] : static_cast<int8_t>(pixels[12 * r + x]);
            }
        }
        dctref::forward(in, exact);
        int32_t out[64];
        // Both loaders take the stride in bytes: 40 is ten ints of four bytes.
        if (kind == 2)
            fdctInts(ints, out, 40, 0);
        else
            fdctPixels(pixels, out, 12, kind == 0);
        for (int k = 0; k < 64; ++k) {
            const double err = std::abs(out[k] - exact[k]);
            worst = std::max(worst, err);
            // The exact transform truncated the same way: ours may differ from it by one
            // where float rounding lands on the other side of an integer.
            ASSERT_LE(std::abs(out[k] - std::trunc(exact[k])), 1) << "block " << n << " k " << k;
            // Truncation alone costs less than one; the extra 0.001 leaves room for float
            // rounding.
            ASSERT_LT(err, 1.001) << "block " << n << " coefficient " << k;
            // Truncation toward zero never moves a result away from zero past the exact value.
            ASSERT_LE(std::abs(out[k]), std::abs(exact[k]) + 0.01);
        }
    }
    EXPECT_GT(worst, 0.5) << "the transform truncates, so errors near 1 are expected";
}

TEST(ForwardDct, WorkedExamples)
{
    int32_t flat[64];
    std::fill(std::begin(flat), std::end(flat), 100);
    encForwardDct(flat);
    EXPECT_EQ(flat[0], 800);
    for (int k = 1; k < 64; ++k) EXPECT_EQ(flat[k], 0) << k;

    int32_t delta[64] = {};
    delta[0] = 10;
    encForwardDct(delta);
    // The exact values are 1.25, 1.73, 1.63, 1.47, 1.25, 0.98, 0.68 and 0.34, so truncation gives
    // 1 up to the fifth and 0 from there on.
    const int firstRow[8] = {1, 1, 1, 1, 1, 0, 0, 0};
    for (int x = 0; x < 8; ++x) EXPECT_EQ(delta[x], firstRow[x]) << x;

    // Flat intra blocks: the DC level clamps to 1..254.
    for (const auto& [value, want] : {std::pair{0, 1}, {255, 254}, {100, 100}}) {
        uint8_t pixels[64];
        std::fill(std::begin(pixels), std::end(pixels), static_cast<uint8_t>(value));
        int8_t levels[64];
        fdctQuantPixels(pixels, levels, 8, 5, 1, 0, 0);
        // A block of 255 has DC 2040, and (2040 + 4) / 8 = 255 is held to 254. An int8_t stores
        // that as -2, hence the unsigned reading.
        EXPECT_EQ(static_cast<uint8_t>(levels[0]), want) << value;
    }
}

// ---- quantisers against a transcription of their rules ----

constexpr int kTableT1[32] = {0,  1,  2,  3,  4,  5,  6,  6,  7,  8,  9,  9,  10, 10, 11, 11,
                              12, 12, 12, 13, 13, 13, 14, 14, 14, 14, 14, 15, 15, 15, 15, 15};

// Selects the kernel whose rule referenceLevel follows. They differ in the inter dead zone, in
// integer division against multiplication by a reciprocal, and in whether the level is clipped.
enum class Rule { Pixels, Ints, Recip, IntraDiv, ToInts };

// Zero counts as positive, which does no harm: the rounding term q / 2 alone is below 2 * q and
// truncates to 0.
int sgn(int c)
{
    return c < 0 ? -1 : 1;
}

// Level of coefficient c at position k; INT32_MIN for "nothing written".
int64_t referenceLevel(Rule rule, int c, int k, int q, bool intra, bool adv)
{
    const int a = std::abs(c);
    const double r = 1.0 / (2.0 * q);
    const auto clip = [&](int64_t v) {
        // The int form has room for any level, so only the byte forms clip to -127..127.
        return rule == Rule::ToInts ? v : std::clamp<int64_t>(v, -127, 127);
    };
    if (rule == Rule::IntraDiv && !intra) return INT32_MIN;
    // The fused kernels have no advanced intra argument, so the flag must not reach the rules
    // below.
    if ((rule == Rule::Pixels || rule == Rule::Ints)) adv = false;
    // The intra DC step is 8 whatever q is.
    if (intra && !adv && k == 0) return std::clamp((c + 4) / 8, 1, 254);
    if (!intra) {
        switch (rule) {
        case Rule::Pixels:
            return clip(sgn(c) * (a / (2 * q)));
        case Rule::Ints:
            // The dead zone lowers the magnitude first. At q = 10 a coefficient of 24 gives (24 -
            // 5) / 20 = 0 and 25 gives 1; a magnitude below q / 2 truncates to 0 and never changes
            // sign.
            return clip(sgn(c) * ((a - q / 2) / (2 * q)));
        case Rule::Recip:
            return clip(sgn(c) * static_cast<int64_t>(std::trunc((a - q / 2) * r)));
        case Rule::ToInts:
            // Here q / 2 is added away from zero instead, so 24 at q = 10 gives 29 / 20 = 1.
            return static_cast<int64_t>(std::trunc((c + sgn(c) * (q / 2)) * r));
        default:
            break;
        }
    }
    if (adv) {
        if (rule == Rule::ToInts)
            return static_cast<int64_t>(std::trunc((c + sgn(c) * (q / 2)) * r));
        return clip((c + sgn(c) * (q / 2)) / (2 * q));
    }
    if (rule == Rule::ToInts) return static_cast<int64_t>(std::trunc(c * r));
    return clip(sgn(c) * (a / (2 * q)));
}

// Undoes the byte storage of a level: only the plain intra DC, which runs to 254, is read
// unsigned.
int64_t byteLevel(int8_t v, int k, bool intra, bool adv)
{
    return (intra && !adv && k == 0) ? static_cast<uint8_t>(v) : v;
}

TEST(Quantisers, MatchTheirRulesForEveryQuantAndFlag)
{
    std::mt19937 rng(9);
    for (int n = 0; n < 3000; ++n) {
        const int quant = 1 + n % 31;
        const bool intra = rng() & 1, adv = rng() & 1, chroma = rng() & 1, mq = rng() & 1;
        const int q = (chroma && mq) ? kTableT1[quant] : quant;
        // Pixel and residual blocks run through the fused kernels; the separate quantisers
        // also see coefficients beyond what a transform of pixels can give.
        uint8_t pixels[64];
        int32_t residual[64];
        for (int k = 0; k < 64; ++k) {
            pixels[k] = static_cast<uint8_t>(rng());
            residual[k] = static_cast<int>(rng() % 511) - 255;
        }
        int32_t cp[64], ci[64];
        fdctPixels(pixels, cp, 8, intra);
        fdctInts(residual, ci, 32, 0);
        int32_t wide[64];
        for (int k = 0; k < 64; ++k) {
            const int kinds = rng() % 4;
            // Exact multiples of 2 * q sit where truncation steps to the next level, so an error
            // in the last bit shows there.
            wide[k] = kinds == 0   ? 2 * q * static_cast<int>(rng() % 130 - 65) // exact multiples
                      : kinds == 1 ? static_cast<int>(rng() % 8001) - 4000
                                   : static_cast<int>(rng() % 61) - 30;
        }
        // A plain intra DC is drawn from -20..2079 to reach both clamps: (-20 + 4) / 8 = -2
        // becomes 1, and 2083 / 8 = 260 becomes 254.
        wide[0] = intra && !adv ? static_cast<int>(rng() % 2100) - 20 : wide[0];

        int8_t lp[64], li[64], lr[64];
        int8_t ld[64];
        int32_t lt[64];
        // The marker shows whether quantIntraDiv wrote anything, which it must not do for inter
        // blocks.
        std::fill(std::begin(ld), std::end(ld), 0x55);
        fdctQuantPixels(pixels, lp, 8, quant, intra, chroma, mq);
        fdctQuantInts(residual, li, 32, quant, intra, chroma, mq);
        quantRecip(wide, lr, quant, intra, adv, chroma, mq);
        quantIntraDiv(wide, ld, quant, intra, adv, chroma, mq);
        quantToInts(wide, lt, quant, intra, adv, chroma && mq);
        for (int k = 0; k < 64; ++k) {
            SCOPED_TRACE(testing::Message() << "Q " << quant << " intra " << intra << " adv " << adv
                                            << " table " << (chroma && mq) << " k " << k);
            ASSERT_EQ(byteLevel(lp[k], k, intra, false),
                      referenceLevel(Rule::Pixels, cp[k], k, q, intra, false));
            ASSERT_EQ(byteLevel(li[k], k, intra, false),
                      referenceLevel(Rule::Ints, ci[k], k, q, intra, false));
            ASSERT_EQ(byteLevel(lr[k], k, intra, adv),
                      referenceLevel(Rule::Recip, wide[k], k, q, intra, adv));
            const int64_t wantD = referenceLevel(Rule::IntraDiv, wide[k], k, q, intra, adv);
            // With nothing to write this compares the marker with the byte found; otherwise it
            // compares the level with its reference.
            ASSERT_EQ(wantD == INT32_MIN ? 0x55 : byteLevel(ld[k], k, intra, adv),
                      wantD == INT32_MIN ? ld[k] : wantD);
            ASSERT_EQ(lt[k], referenceLevel(Rule::ToInts, wide[k], k, q, intra, adv));
        }
    }
}

TEST(Quantisers, WorkedExamples)
{
    // Q = 10, inter coefficient 24: dead zone 0, plain division 1, rounding 1.
    int32_t c[64] = {};
    c[5] = 24;
    int8_t levels[64];
    int32_t ints[64];
    quantRecip(c, levels, 10, 0, 0, 0, 0);
    EXPECT_EQ(levels[5], 0);
    quantToInts(c, ints, 10, 0, 0, 0);
    EXPECT_EQ(ints[5], 1);

    c[5] = -3000;
    quantRecip(c, levels, 1, 0, 0, 0, 0);
    EXPECT_EQ(levels[5], -127);
    quantToInts(c, ints, 1, 0, 0, 0);
    EXPECT_EQ(ints[5], -1500);

    // Chroma with modified quantisation at QUANT 31 quantises with 15: 300 / 30 = 10.
    c[5] = 300;
    quantRecip(c, levels, 31, 1, 0, 1, 1);
    EXPECT_EQ(levels[5], 10);
    quantRecip(c, levels, 31, 1, 0, 1, 0);
    EXPECT_EQ(levels[5], 4);

    // Intra DC: (805 + 4) / 8 = 101.
    c[0] = 805;
    quantIntraDiv(c, levels, 4, 1, 0, 0, 0);
    EXPECT_EQ(static_cast<uint8_t>(levels[0]), 101);

    int8_t untouched[64];
    std::fill(std::begin(untouched), std::end(untouched), 7);
    quantIntraDiv(c, untouched, 4, 0, 0, 0, 0);
    for (int8_t v : untouched) EXPECT_EQ(v, 7);
}

TEST(Quantisers, FusedPixelKernelSeesTheSameInputAsTheTransform)
{
    // A 10 in one corner pixel gives 1 in the first row; in inter mode the byte is signed.
    uint8_t pixels[8 * 9] = {};
    pixels[0] = 0xF6; // -10 as a signed residual, 246 as an unsigned pixel
    int8_t levels[64];
    fdctQuantPixels(pixels, levels, 9, 1, 0, 0, 0);
    int32_t c[64] = {};
    c[0] = -10;
    encForwardDct(c);
    // Without a dead zone, Q 1 halves each coefficient toward zero. Reading the pixel as 246 would
    // give a DC of 30 and a level of 15 instead of 0.
    for (int k = 0; k < 64; ++k) EXPECT_EQ(levels[k], c[k] < 0 ? -(-c[k] / 2) : c[k] / 2) << k;
}

TEST(Quantisers, ReciprocalTableIsOneOverTwoQ)
{
    // Called twice because filling the table again must leave the same values.
    encQuantReciprocals();
    encQuantReciprocals();
    for (int k = 1; k < 32; ++k) EXPECT_EQ(quantReciprocals[k], 1.0 / (2 * k));
}

} // namespace

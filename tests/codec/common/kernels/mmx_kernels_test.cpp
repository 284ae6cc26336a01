// The check-the-kernels harness: every vector kernel against its plain twin and against a scalar
// model of its MMX arithmetic, on seeded random and extreme inputs; the slots whose two forms
// give the same results run from both records against a model of their definition. MWK_MMX_BLOCKS
// sets the number of transform blocks (default a million, 100000 in the sanitizer build).
#include "codec/common/kernels/deblock.h"
#include "codec/common/kernels/deblock_mmx.h"
#include "codec/common/kernels/fdct_quant.h"
#include "codec/common/kernels/fdct_quant_avx2.h"
#include "codec/common/kernels/fdct_quant_mmx.h"
#include "codec/common/kernels/idct.h"
#include "codec/common/kernels/idct_mmx.h"
#include "codec/common/kernels/kernels.h"
#include "codec/common/kernels/pixel_kernels.h"
#include "codec/common/kernels/residual_sums.h"
#include "codec/common/kernels/sad.h"
#include "codec/common/kernels/sad_avx2.h"
#include "codec/common/kernels/sad_mmx.h"
#include "codec/common/kernels/zigzag_levels.h"
#include "codec/common/scan_tables.h"
#include "mmx_model.h"
#include "tests/support/sanitizer_build.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace
{

using mwktest::sanitizerBuild;

// The production records: every pair below is taken from them, so a slot filled with the wrong
// kernel fails here.
const CodecKernels& kV = codecKernelsMmx();
const CodecKernels& kP = codecKernelsPlain();
// The vector record comes first, so loops over both records report its failures before the plain
// one's.
const CodecKernels* const kBoth[] = {&kV, &kP};

// A new slot changes a record's size: it then needs its case here and in the kernel benchmark.
static_assert(sizeof(PixelKernels) == 12 * sizeof(void*));
// The counts assume that a record is nothing but pointers without padding. expectFormsOfTheirOwn
// relies on the same layout when it copies a record into an array of integers.
static_assert(sizeof(SadKernels) == 8 * sizeof(void*));
static_assert(sizeof(ForwardKernels) == 13 * sizeof(void*));
static_assert(sizeof(InverseKernels) == 15 * sizeof(void*));
static_assert(sizeof(EdgeKernels) == 2 * sizeof(void*));
static_assert(sizeof(ColourKernels) == 2 * sizeof(void*));

// Names the record in failure messages by its own flag, so the text stays right whichever order
// kBoth has.
const char* recordName(const CodecKernels* k)
{
    return k->vector ? "vector" : "plain";
}

// Text that is not a number gives 0 from atoi and falls through to the default, as zero and
// negative settings do. Several tests divide the count by 4, 8 or 10, so a very small setting
// leaves them with few blocks or none.
int blockCount()
{
    const char* e = std::getenv("MWK_MMX_BLOCKS");
    if (e && std::atoi(e) > 0) return std::atoi(e);
    return sanitizerBuild() ? 100000 : 1000000;
}

// Takes one draw per byte and keeps its low eight bits. Adding or removing a call shifts the
// inputs that follow in the same test. Callers size the vector to the footprint a kernel may read,
// so that a read beyond it can be reported in a sanitizer build.
std::vector<uint8_t> randomBytes(std::mt19937& rng, size_t n)
{
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

// ---------------------------------------------------------------- SAD, deviation, residual

using SadFn = int (*)(const uint8_t*, const uint8_t*, int, int, int);
// One SAD kernel in both forms. The block is n pixels on a side, and interp tells mmxmodel::sad
// which neighbours to average: 0 none, 1 the pixel to the right, 2 the pixel below, 3 both.
struct SadPair {
    const char* name;
    SadFn mmx, plain;
    int n, interp;
};
// Filled from kV and kP when the program starts. That works because they are defined earlier in
// the same file, and such objects are initialised in the order of their definitions; moving the
// table above them would read unset references.
const SadPair kSadPairs[] = {
    {"sad16x16", kV.sad.sad16, kP.sad.sad16, 16, 0},
    {"sad8x8", kV.sad.sad8, kP.sad.sad8, 8, 0},
    {"sad16x16H", kV.sad.sad16H, kP.sad.sad16H, 16, 1},
    {"sad8x8H", kV.sad.sad8H, kP.sad.sad8H, 8, 1},
    {"sad16x16V", kV.sad.sad16V, kP.sad.sad16V, 16, 2},
    {"sad8x8V", kV.sad.sad8V, kP.sad.sad8V, 8, 2},
    {"sad16x16Hv", kV.sad.sad16Hv, kP.sad.sad16Hv, 16, 3},
    {"sad8x8Hv", kV.sad.sad8Hv, kP.sad.sad8Hv, 8, 3},
};

TEST(MmxKernels, SadFamilyEqualsPlainAndModel)
{
    std::mt19937 rng(11);
    for (const SadPair& p : kSadPairs) {
        for (int iter = 0; iter < 4000; ++iter) {
            // The reference gets one extra column and one extra row, because the interpolating
            // kernels read n + 1 pixels across or down. The current block needs neither, so its
            // stride may be n itself.
            const int sr = p.n + 1 + static_cast<int>(rng() % 48);
            const int sc = p.n + static_cast<int>(rng() % 48);
            // Mostly random, sometimes the extremes 0 and 255 or near-equal blocks.
            auto ref = randomBytes(rng, static_cast<size_t>(sr) * (p.n + 1));
            auto cur = randomBytes(rng, static_cast<size_t>(sc) * p.n);
            if (iter % 4 == 1) {
                // The two buffers use different bits of their random bytes, so every pairing of 0
                // and 255 can occur.
                for (auto& b : ref) b = (b & 1) ? 255 : 0;
                for (auto& b : cur) b = (b & 2) ? 255 : 0;
            } else if (iter % 4 == 2) {
                for (size_t k = 0; k < cur.size() && k < ref.size(); ++k)
                    cur[k] = static_cast<uint8_t>(ref[k] + (rng() % 3) - 1);
            }
            // A limit of 1 << 30 lies far above the largest possible sum, 256 * 255 = 65280, so
            // this is the true SAD. The limits below are placed around it, since an early exit
            // that goes wrong by one shows only at sum - 1, sum and sum + 1.
            const int sum = mmxmodel::sad(ref.data(), cur.data(), sr, sc, p.n, p.interp, 1 << 30);
            for (int limit :
                 {-1, sum - 1, sum, sum + 1, static_cast<int>(rng() % 70000), 0x7FFFFFFF}) {
                // The limit is part of the result: once the sum exceeds it the kernels return
                // kSadOverLimit rather than a partial sum, and both forms must make that decision
                // alike.
                const int want =
                    mmxmodel::sad(ref.data(), cur.data(), sr, sc, p.n, p.interp, limit);
                ASSERT_EQ(p.mmx(ref.data(), cur.data(), sr, sc, limit), want)
                    << p.name << " " << iter;
                ASSERT_EQ(p.plain(ref.data(), cur.data(), sr, sc, limit), want) << p.name;
            }
        }
    }
}

// The eight half-pel neighbours in one pass: each sum equals the plain kernel of its parity from
// the matching corner, on a reference of exactly the footprint the eight kernels read.
TEST(MmxKernels, HalfPelNeighboursEqualTheirKernels)
{
    // Offsets as {dx, dy}, row by row without the centre. The order is a contract, since sums[i]
    // must belong to kSteps[i].
    constexpr int kSteps[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0},
                                  {1, 0},   {-1, 1}, {0, 1},  {1, 1}};
    std::mt19937 rng(23);
    for (int iter = 0; iter < 3000; ++iter) {
        const int sr = 18 + static_cast<int>(rng() % 40);
        const int sc = 16 + static_cast<int>(rng() % 40);
        // Eighteen rows of eighteen pixels: the 16x16 block with one more pixel on every side. The
        // last row is cut at its eighteenth byte, so nothing lies behind the footprint.
        auto ref = randomBytes(rng, static_cast<size_t>(sr) * 17 + 18);
        auto cur = randomBytes(rng, static_cast<size_t>(sc) * 15 + 16);
        if (iter % 4 == 1) {
            // The largest sums: every difference 255.
            for (auto& b : ref) b = 0;
            // The sum is then 256 * 255 = 65280, which fits in 16 unsigned bits but not in 16
            // signed ones.
            for (auto& b : cur) b = 255;
        } else if (iter % 4 == 2) {
            for (auto& b : ref) b = (b & 1) ? 255 : 0;
        }
        // One row down and one pixel in, so that the neighbours at -1 still lie inside the buffer.
        const uint8_t* centre = ref.data() + sr + 1;
        int sums[8], wide[8];
        sadHalfPelNeighbours16Mmx(centre, cur.data(), sr, sc, sums);
        // The AVX2 form may run only where the processor has the instructions. It is compared with
        // the other vector form, whose sums are then checked against the plain kernels below.
        if (cpuProbeAvx2()) {
            sadHalfPelNeighbours16Avx2(centre, cur.data(), sr, sc, wide);
            for (int i = 0; i < 8; ++i) ASSERT_EQ(wide[i], sums[i]) << iter << " avx2 " << i;
        }
        for (int i = 0; i < 8; ++i) {
            const int dx = kSteps[i][0], dy = kSteps[i][1];
            // A half-pel kernel averages from its corner to the right and downward. A neighbour at
            // -1 therefore starts one pixel earlier, while one at +1 starts at the centre itself.
            const uint8_t* corner = centre + (dy < 0 ? -sr : 0) + (dx < 0 ? -1 : 0);
            // Both offsets nonzero need the four-pixel average, dy alone the vertical one, and dx
            // alone the horizontal one. The limit passed below is the largest int, so no sum is
            // cut off.
            const SadFn plain = dx && dy ? kP.sad.sad16Hv : dy ? kP.sad.sad16V : kP.sad.sad16H;
            ASSERT_EQ(sums[i], plain(corner, cur.data(), sr, sc, 0x7FFFFFFF)) << iter << " " << i;
        }
    }
}

TEST(MmxKernels, SadEdgeCases)
{
    std::vector<uint8_t> white(17 * 17, 255), black(17 * 17, 0);
    EXPECT_EQ(kV.sad.sad16(white.data(), white.data(), 17, 17, 0), 0);
    // Even a perfect match with sum 0 exceeds a limit of -1, so the comparison has to be signed.
    EXPECT_EQ(kV.sad.sad16(white.data(), white.data(), 17, 17, -1), kSadOverLimit);
    EXPECT_EQ(kV.sad.sad8(white.data(), white.data(), 17, 17, -1), kSadOverLimit);
    // A sum equal to the limit is still returned; one more than the limit is not.
    EXPECT_EQ(kV.sad.sad16(white.data(), black.data(), 17, 17, 65280), 65280);
    EXPECT_EQ(kV.sad.sad16(white.data(), black.data(), 17, 17, 65279), kSadOverLimit);
    // Interpolation examples, against a current block of zeros: the SAD is 64 x the value.
    const auto pel = [](std::array<uint8_t, 4> q, SadFn f) {
        // The four values repeat as a 2x2 tile: q[0] and q[1] on even rows, q[2] and q[3] on odd
        // rows. Every interpolated pixel then averages the same set of values, so dividing the SAD
        // by 64 gives that one pixel. The ninth row and the columns past the eighth serve the
        // interpolation.
        std::vector<uint8_t> ref(10 * 9), cur(8 * 8, 0);
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 10; ++x) ref[10 * y + x] = q[2 * (y & 1) + (x & 1)];
        return f(ref.data(), cur.data(), 10, 8, 1 << 30) / 64;
    };
    // (1 + 2) / 2 rounds up to 2.
    EXPECT_EQ(pel({1, 2, 1, 2}, kV.sad.sad8H), 2);
    // The four values add up to 7, and 7 / 4 rounds to 2; in the next case 1 / 4 rounds to 0.
    EXPECT_EQ(pel({1, 2, 2, 2}, kV.sad.sad8Hv), 2);
    EXPECT_EQ(pel({0, 0, 0, 1}, kV.sad.sad8Hv), 0);
}

TEST(MmxKernels, DeviationResidualAndBlockSumsEqualPlain)
{
    std::mt19937 rng(12);
    for (int iter = 0; iter < 3000; ++iter) {
        // The stride must be even, because the chroma planes use half of it, and at least 16 so
        // that a luma row fits.
        const int stride = 2 * (8 + static_cast<int>(rng() % 40));
        auto cur = randomBytes(rng, static_cast<size_t>(stride) * 16);
        auto pred = randomBytes(rng, static_cast<size_t>(stride) * 16);
        if (iter % 3 == 1) {
            for (auto& b : cur) b = (b & 1) ? 255 : 0;
        }
        const int value = static_cast<int>(rng() % 256);
        ASSERT_EQ(kV.pixel.blockDeviation(cur.data(), value, stride),
                  kP.pixel.blockDeviation(cur.data(), value, stride));
        // Starts at column 8, so the block ends exactly at the row's end when the stride is 16.
        const BlockSums pixelsV = kV.pixel.pixelSums(cur.data() + 8, stride);
        const BlockSums pixelsP = kP.pixel.pixelSums(cur.data() + 8, stride);
        ASSERT_EQ(pixelsV.sum, pixelsP.sum);
        ASSERT_EQ(pixelsV.squares, pixelsP.squares);
        // Chroma planes share the buffers at other offsets with stride / 2.
        const uint8_t* cu = cur.data() + 8;
        const uint8_t* pu = pred.data() + 8;
        // 256 luma values are followed by 64 for each chroma block, 384 in total.
        std::array<int32_t, 384> a{}, b{};
        kV.pixel.mbResidual(a.data(), cur.data(), cu, cur.data() + stride * 4, pred.data(), pu,
                            pred.data() + stride * 4, stride);
        kP.pixel.mbResidual(b.data(), cur.data(), cu, cur.data() + stride * 4, pred.data(), pu,
                            pred.data() + stride * 4, stride);
        ASSERT_EQ(a, b);
        // Both vector forms, whichever the record's slot picks.
        std::array<int32_t, 384> c{};
        mbResidualMmx(c.data(), cur.data(), cu, cur.data() + stride * 4, pred.data(), pu,
                      pred.data() + stride * 4, stride);
        ASSERT_EQ(c, b);
        if (cpuProbeAvx2()) {
            mbResidualAvx2(c.data(), cur.data(), cu, cur.data() + stride * 4, pred.data(), pu,
                           pred.data() + stride * 4, stride);
            ASSERT_EQ(c, b);
        }
        // The sums of each 8x8 block of the residual, luma rows 64 bytes apart, chroma 32.
        for (int blk = 0; blk < 6; ++blk) {
            // Luma blocks lie inside a 16-wide plane: block 3 starts at 128 + 8 = 136. Chroma
            // blocks are packed after the luma, so block 5 starts at 256 + 64 = 320. The stride
            // changes with them, 16 ints against 8.
            const int32_t* at =
                a.data() + (blk < 4 ? (blk >> 1) * 128 + (blk & 1) * 8 : 256 + 64 * (blk - 4));
            const int strideBytes = blk < 4 ? 64 : 32;
            const BlockSums v = kV.pixel.blockSums(at, strideBytes);
            const BlockSums p = kP.pixel.blockSums(at, strideBytes);
            ASSERT_EQ(v.sum, p.sum);
            ASSERT_EQ(v.squares, p.squares);
        }
    }
    // The sums at the ends of their range: every value -4095 or 4095.
    for (int32_t extreme : {-4095, 4095}) {
        std::array<int32_t, 64> block;
        block.fill(extreme);
        // One value has the other sign, so the sum is 63 - 1 = 62 times the extreme while the
        // squares still add up to 64 times its square. That is 1073217600, which fits in 32 bits.
        block[7] = -extreme;
        const BlockSums v = kV.pixel.blockSums(block.data(), 32);
        EXPECT_EQ(v.sum, 62 * extreme);
        EXPECT_EQ(v.squares, 64 * extreme * extreme);
        EXPECT_EQ(kP.pixel.blockSums(block.data(), 32).squares, v.squares);
    }
    std::vector<uint8_t> flat(16 * 16, 77), zero(16 * 16, 0), full(16 * 16, 255);
    const BlockSums white = kV.pixel.pixelSums(full.data(), 16);
    EXPECT_EQ(white.sum, 64 * 255);
    EXPECT_EQ(white.squares, 64 * 255 * 255);
    EXPECT_EQ(kV.pixel.blockDeviation(flat.data(), 77, 16), 0);
    std::array<int32_t, 384> r{};
    kV.pixel.mbResidual(r.data(), flat.data(), flat.data(), flat.data(), flat.data(), flat.data(),
                        flat.data(), 16);
    EXPECT_TRUE(std::all_of(r.begin(), r.end(), [](int32_t v) { return v == 0; }));
    // A black source against a white prediction gives -255, which fixes the direction as source
    // minus prediction.
    kV.pixel.mbResidual(r.data(), zero.data(), zero.data(), zero.data(), full.data(), full.data(),
                        full.data(), 16);
    EXPECT_TRUE(std::all_of(r.begin(), r.end(), [](int32_t v) { return v == -255; }));
}

// The sums of a macroblock's residual blocks taken from the pixels: every form gives blockSums of
// each block of mbResidual's residual, at the extremes too (all +-255, and a checkerboard of them).
TEST(MmxKernels, ResidualBlockSumsEqualTheSumsOfTheResidual)
{
    // The SSE2 form is listed by name as well as through the slot, so it is still tested when the
    // vector slot holds another form.
    std::vector<std::pair<const char*, MbResidualSumsFn>> forms = {
        {"vector", kV.pixel.mbResidualSums},
        {"plain", kP.pixel.mbResidualSums},
        {"sse2", mbResidualSumsMmx}};
    if (cpuProbeAvx2()) forms.emplace_back("avx2", mbResidualSumsAvx2);
    std::mt19937 rng(33);
    for (int iter = 0; iter < 3000; ++iter) {
        const int stride = 2 * (8 + static_cast<int>(rng() % 40));
        auto cur = randomBytes(rng, static_cast<size_t>(stride) * 16);
        auto pred = randomBytes(rng, static_cast<size_t>(stride) * 16);
        if (iter % 4 == 1) std::fill(pred.begin(), pred.end(), 0);
        if (iter % 4 == 2) {
            // The stride is even, so i has the parity of the column and i / stride is the row;
            // their exclusive or makes a checkerboard. The prediction is its complement, so the
            // residual alternates between 255 and -255.
            for (size_t i = 0; i < cur.size(); ++i) {
                cur[i] = ((i ^ (i / stride)) & 1) ? 255 : 0;
                pred[i] = static_cast<uint8_t>(255 - cur[i]);
            }
        }
        if (iter % 4 == 3) {
            std::fill(cur.begin(), cur.end(), 255);
            std::fill(pred.begin(), pred.end(), 0);
            // Exchanging the planes turns a residual of 255 everywhere into -255. Of the rounds
            // with flat planes, every second one takes this path.
            if (iter % 8 == 7) std::swap(cur, pred);
        }
        // Source and prediction chroma use different offsets, so a form that applied one plane's
        // offset to the other would read other pixels.
        const uint8_t *cu = cur.data() + 8, *cv = cur.data() + stride * 4 + 8;
        const uint8_t *pu = pred.data() + 16, *pv = pred.data() + stride * 8;
        std::array<int32_t, 384> residual{};
        kP.pixel.mbResidual(residual.data(), cur.data(), cu, cv, pred.data(), pu, pv, stride);
        BlockSums expected[6];
        // The expected sums come from the plain residual, with the four luma blocks first at rows
        // of 64 bytes, then the two packed chroma blocks at 32 bytes.
        for (int k = 0; k < 6; ++k)
            expected[k] = kP.pixel.blockSums(
                residual.data() + (k < 4 ? (k >> 1) * 128 + (k & 1) * 8 : 256 + 64 * (k - 4)),
                k < 4 ? 64 : 32);
        for (const auto& [name, f] : forms) {
            // Cleared for each form, so a block that a form leaves out cannot pass on the sums of
            // the form before it.
            BlockSums sums[6] = {};
            f(sums, cur.data(), cu, cv, pred.data(), pu, pv, stride);
            for (int k = 0; k < 6; ++k) {
                ASSERT_EQ(sums[k].sum, expected[k].sum) << name << " block " << k << " " << iter;
                ASSERT_EQ(sums[k].squares, expected[k].squares) << name << " block " << k;
            }
        }
    }
}

// ---------------------------------------------------------------- inverse transform

// The double-precision forward DCT of the IEEE 1180 procedure.
void referenceFdct(const int32_t in[64], int32_t out[64])
{
    // Evaluates the definition directly, 64 products for each of 64 coefficients. It is slow, but
    // it shares no arithmetic with the kernels under test.
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
            double s = 0;
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    s += in[8 * y + x] * std::cos((2 * x + 1) * u * M_PI / 16) *
                         std::cos((2 * y + 1) * v * M_PI / 16);
            // The zero frequency has the factor sqrt(1/8) and the others 1/2. A flat block of 100
            // therefore gives 64 * 100 / 8 = 800 as its DC.
            s *= (u ? 0.5 : std::sqrt(0.125)) * (v ? 0.5 : std::sqrt(0.125));
            out[8 * v + u] = std::clamp(static_cast<int32_t>(std::lround(s)), -2048, 2047);
        }
}

// Fills a block by kind modulo 4. Kinds 0 to 2 stay within -4096..4095, while kind 3 uses whole
// 32-bit values. Callers that copy the block into 16-bit words take the kind modulo 3, because the
// last kind would not survive the conversion.
void randomIdctBlock(std::mt19937& rng, int32_t c[64], int kind)
{
    switch (kind % 4) {
    case 0: // uniform over the whole input range
        for (int k = 0; k < 64; ++k) c[k] = static_cast<int32_t>(rng() % 8192) - 4096;
        break;
    case 1: // extremes
        for (int k = 0; k < 64; ++k) {
            static const int32_t ext[] = {-4096, 4095, 0, -2048, 2047, 1, -1};
            c[k] = ext[rng() % 7];
        }
        break;
    case 2: // sparse, as real blocks are
        std::fill(c, c + 64, 0);
        // Counts down to zero inclusive, so there are one to six draws, and two of them may fall
        // on the same place.
        for (int n = static_cast<int>(rng() % 6); n >= 0; --n)
            c[rng() % 64] = static_cast<int32_t>(rng() % 4095) - 2047;
        break;
    default: // beyond the range: saturation and wrap paths
        for (int k = 0; k < 64; ++k) c[k] = static_cast<int32_t>(rng());
        break;
    }
}

TEST(MmxKernels, IdctMatchesModelBitExact)
{
    // The block number also selects the kind of input, so all four kinds take equal turns,
    // including values that saturate or wrap. The model must match there as well, not just on
    // plausible coefficients.
    std::mt19937 rng(13);
    const int n = blockCount();
    for (int i = 0; i < n; ++i) {
        int32_t c[64], keep[64], want[64], got[80];
        randomIdctBlock(rng, c, i);
        // A copy to show that the vector stores leave their input alone. The plain idctStore
        // transforms its input in place, so callers that serve both records may not rely on the
        // coefficients afterwards.
        std::memcpy(keep, c, sizeof c);
        mmxmodel::idct(c, want);
        kV.inverse.idctStore(c, got, 32, 0);
        ASSERT_EQ(std::memcmp(got, want, sizeof want), 0) << "block " << i;
        ASSERT_EQ(std::memcmp(c, keep, sizeof c), 0);
        uint8_t bytes[8 * 12];
        // Alternates between clipping to 0..255 and to -128..127; the result is compared as a byte
        // in both cases.
        const int intra = i & 1;
        kV.inverse.idctClipStore(c, bytes, 12, intra);
        for (int k = 0; k < 64; ++k) {
            const int v = intra ? std::clamp(want[k], 0, 255) : std::clamp(want[k], -128, 127);
            ASSERT_EQ(bytes[12 * (k / 8) + k % 8], static_cast<uint8_t>(v));
        }
        ASSERT_EQ(std::memcmp(c, keep, sizeof c), 0) << "c changed by the clipped store";
        // Transform and add: the bytes of the int transform followed by the residual add,
        // the columns past the block untouched.
        uint8_t pred[8 * 12], added[8 * 12];
        for (auto& b : pred) b = static_cast<uint8_t>(rng());
        std::memcpy(added, pred, sizeof pred);
        blkAddResidual8x8(want, pred, 12, 1, 0, nullptr);
        // The buffers are compared over their full 96 bytes, so a write into the four columns past
        // the block is caught along with a wrong sum.
        idctAddStoreMmx(c, added, 12);
        ASSERT_EQ(std::memcmp(added, pred, sizeof pred), 0) << "block " << i;
        ASSERT_EQ(std::memcmp(c, keep, sizeof c), 0) << "c changed by the add";
    }
}

// The 16-bit input forms against the int forms, on blocks in their range (-4096..4095); a block
// of a DC alone against the full transform at every DC, over random and extreme predictions.
TEST(MmxKernels, IdctOfWordsAndOfADcMatchTheIntForms)
{
    std::mt19937 rng(31);
    const int n = blockCount() / 4;
    for (int i = 0; i < n; ++i) {
        int32_t c[64];
        // Only kinds 0 to 2, whose values fit in 16 bits; the narrowing below then loses nothing.
        randomIdctBlock(rng, c, i % 3);
        alignas(16) int16_t words[64];
        for (int k = 0; k < 64; ++k) words[k] = static_cast<int16_t>(c[k]);
        uint8_t want[8 * 12], got[8 * 12];
        for (auto& b : want) b = static_cast<uint8_t>(rng());
        std::memcpy(got, want, sizeof want);
        kV.inverse.idctClipStore(c, want, 12, 1);
        idctClipStore16Mmx(words, got, 12);
        ASSERT_EQ(std::memcmp(got, want, sizeof want), 0) << "block " << i;
        // The add runs on the bytes the clipped store has just left, the same in both buffers. A
        // difference here therefore belongs to the add alone.
        idctAddStoreMmx(c, want, 12);
        idctAddStore16Mmx(words, got, 12);
        ASSERT_EQ(std::memcmp(got, want, sizeof want), 0) << "block " << i;
    }
    for (int dc = -4096; dc <= 4095; ++dc) {
        int32_t c[64] = {}, out[64];
        c[0] = dc;
        // A block with nothing but a DC is flat after the transform, so one value describes all 64
        // samples. idctDcValueMmx must give exactly that value, rounding included, for the short
        // cut to be interchangeable with the full transform.
        kV.inverse.idctStore(c, out, 32, 0);
        ASSERT_TRUE(std::all_of(out, out + 64, [&](int32_t v) { return v == idctDcValueMmx(dc); }))
            << dc;
        uint8_t want[8 * 12], got[8 * 12];
        for (auto& b : want) b = static_cast<uint8_t>(dc % 3 == 0 ? rng() : (dc & 1) * 255);
        std::memcpy(got, want, sizeof want);
        kV.inverse.idctClipStore(c, want, 12, 1);
        idctDcClipStoreMmx(dc, got, 12);
        ASSERT_EQ(std::memcmp(got, want, sizeof want), 0) << dc;
        idctAddStoreMmx(c, want, 12);
        idctDcAddStoreMmx(dc, got, 12);
        ASSERT_EQ(std::memcmp(got, want, sizeof want), 0) << dc;
    }
}

// The two-block transform and add: the vector slot (AVX2 where the processor has it), the SSE2
// and AVX2 forms themselves, each block equal to the one-block int form; the plain slot equal to
// the plain transform and the residual add. The two blocks sit in buffers of different strides,
// whose bytes outside the 8x8 blocks must not change; sparse blocks confined to a corner come
// in too, as the decoder's are.
TEST(MmxKernels, TwoBlockIdctAddEqualsOneBlockForms)
{
    // One form of the two-block add. The runs flag keeps the AVX2 entry in the table but skips its
    // call where the processor lacks it.
    struct Form {
        const char* name;
        IdctAdd16x2Fn fn;
        bool runs;
    };
    const Form vectorForms[] = {{"vector slot", kV.inverse.idctAdd16x2, true},
                                {"sse2", idctAddStore16x2Mmx, true},
                                {"avx2", idctAddStore16x2Avx2, cpuProbeAvx2() != 0}};
    // Different strides reveal a form that uses one stride for both destinations.
    constexpr int kStrideA = 12, kStrideB = 20;
    std::mt19937 rng(33);
    const int n = blockCount() / 8;
    for (int i = 0; i < n; ++i) {
        int32_t c[2][64];
        alignas(16) int16_t words[2][64];
        for (int k = 0; k < 2; ++k) {
            // The two blocks are of different kinds in every round, so a mix-up between them is
            // unlikely to go unseen.
            randomIdctBlock(rng, c[k], (i + k) % 3);
            if (i % 4 == 3) // only the top-left 4x4 corner
                for (int j = 0; j < 64; ++j)
                    if (j / 8 >= 4 || j % 8 >= 4) c[k][j] = 0;
            for (int j = 0; j < 64; ++j) words[k][j] = static_cast<int16_t>(c[k][j]);
        }
        uint8_t predA[8 * kStrideA], predB[8 * kStrideB];
        for (auto& b : predA) b = static_cast<uint8_t>(rng());
        for (auto& b : predB) b = static_cast<uint8_t>(rng());

        uint8_t wantA[sizeof predA], wantB[sizeof predB];
        std::memcpy(wantA, predA, sizeof predA);
        std::memcpy(wantB, predB, sizeof predB);
        // The expected bytes come from the one-block int form, applied to copies of the
        // predictions so that predA and predB remain available for each form.
        idctAddStoreMmx(c[0], wantA, kStrideA);
        idctAddStoreMmx(c[1], wantB, kStrideB);
        for (const Form& f : vectorForms) {
            if (!f.runs) continue;
            uint8_t gotA[sizeof predA], gotB[sizeof predB];
            std::memcpy(gotA, predA, sizeof predA);
            std::memcpy(gotB, predB, sizeof predB);
            f.fn(words[0], gotA, kStrideA, words[1], gotB, kStrideB);
            ASSERT_EQ(std::memcmp(gotA, wantA, sizeof gotA), 0) << f.name << " block " << i;
            ASSERT_EQ(std::memcmp(gotB, wantB, sizeof gotB), 0) << f.name << " block " << i;
        }

        // The plain record needs its own expectation, because its transform may differ by one from
        // the vector transform in some samples. The copies are therefore reset and rebuilt with
        // the plain kernels.
        std::memcpy(wantA, predA, sizeof predA);
        std::memcpy(wantB, predB, sizeof predB);
        for (int k = 0; k < 2; ++k) {
            int32_t block[64];
            // idctInPlace overwrites its argument, so it works on a copy of the coefficients.
            std::copy(c[k], c[k] + 64, block);
            kP.inverse.idctInPlace(block);
            addClippedRows(k ? wantB : wantA, k ? kStrideB : kStrideA, block, 8, 8, 8);
        }
        // This writes straight into the predictions, which is allowed only because it is their
        // last use in the round.
        kP.inverse.idctAdd16x2(words[0], predA, kStrideA, words[1], predB, kStrideB);
        ASSERT_EQ(std::memcmp(predA, wantA, sizeof predA), 0) << "plain block " << i;
        ASSERT_EQ(std::memcmp(predB, wantB, sizeof predB), 0) << "plain block " << i;
    }
}

TEST(MmxKernels, IdctWithinOneOfPlainOnIeeeBlocks)
{
    std::mt19937 rng(14);
    // A low block count still leaves 1000 blocks per range, so that the share of differing samples
    // is not judged on too few.
    const int n = std::max(1000, blockCount() / 10); // each block costs a reference DCT
    struct Range {
        int lo, hi;
    };
    for (const Range rg : {Range{-256, 255}, Range{-5, 5}, Range{-300, 300}}) {
        long differing = 0, peak = 0;
        double sq = 0, sum = 0, worstPixelSq = 0, worstPixelMean = 0;
        std::array<double, 64> pixSq{}, pixSum{};
        for (int i = 0; i < n; ++i) {
            int32_t x[64], c[64], mmx[64], plain[64], ref[64];
            // Both ends are included: for -5..5 the remainder runs over 0..10.
            for (auto& v : x) v = rg.lo + static_cast<int32_t>(rng() % (rg.hi - rg.lo + 1));
            referenceFdct(x, c);
            // idctC and idctFloat work in place and get copies. The vector store leaves c as it
            // was, so c can still be copied for the reference afterwards.
            std::memcpy(plain, c, sizeof c);
            idctC(plain);
            kV.inverse.idctStore(c, mmx, 32, 0);
            std::memcpy(ref, c, sizeof c);
            idctFloat(ref);
            for (int k = 0; k < 64; ++k) {
                // This is the guarantee callers can use: a decoder on the vector record and one on
                // the plain record differ by at most one per sample and block.
                ASSERT_LE(std::abs(mmx[k] - plain[k]), 1);
                differing += mmx[k] != plain[k];
                // Both results are clamped before the subtraction, so overshoot beyond the sample
                // range does not count as an error.
                const int e = std::clamp(mmx[k], -256, 255) - std::clamp(ref[k], -256, 255);
                peak = std::max<long>(peak, std::abs(e));
                sq += e * e;
                sum += e;
                pixSq[k] += e * e;
                pixSum[k] += e;
            }
        }
        for (int k = 0; k < 64; ++k) {
            worstPixelSq = std::max(worstPixelSq, pixSq[k] / n);
            worstPixelMean = std::max(worstPixelMean, std::abs(pixSum[k]) / n);
        }
        const double share = static_cast<double>(differing) / (64.0 * n);
        // The printed figures are for reading only. The test decides on the distance of one above
        // and on the share of differing samples below 3 percent.
        std::printf("IEEE 1180 range %d..%d, %d blocks: differ from plain in %.3f %% of samples; "
                    "peak %ld, overall mse %.4f, worst pixel mse %.4f, overall mean %.5f, worst "
                    "pixel mean %.4f\n",
                    rg.lo, rg.hi, n, 100 * share, peak, sq / (64.0 * n), worstPixelSq,
                    sum / (64.0 * n), worstPixelMean);
        EXPECT_LT(share, 0.03);
    }
}

// The record slots the family tests above reach only on one side: the in-place, stored and
// clipped transforms of both records on the same blocks (the vector forms within one of the
// plain ones), and the override picking the record.
TEST(MmxKernels, RecordsPairTheirRemainingSlots)
{
    EXPECT_TRUE(kV.vector);
    EXPECT_FALSE(kP.vector);
    // Remembers whether the override was already on when the test began: the processor has the
    // instructions, yet they are reported as not usable. The override is state of the whole
    // process, so it is put back after the two checks.
    const bool forcedPlain = cpuProbeMmx() && !cpuHasMmx();
    cpuSetNoMmx(true);
    EXPECT_EQ(&codecKernels(), &kP);
    cpuSetNoMmx(false);
    // Lifting the override does not force the vector record; a processor without the instructions
    // still gets the plain one.
    EXPECT_EQ(&codecKernels(), cpuProbeMmx() ? &kV : &kP);
    cpuSetNoMmx(forcedPlain);

    std::mt19937 rng(31);
    for (int i = 0; i < 20000; ++i) {
        int32_t x[64], c[64];
        for (auto& v : x) v = static_cast<int32_t>(rng() % 512) - 256;
        referenceFdct(x, c);
        int32_t inV[64], inP[64], t[64], storedV[64], storedP[64];
        std::memcpy(inV, c, sizeof c);
        std::memcpy(inP, c, sizeof c);
        kV.inverse.idctInPlace(inV);
        kP.inverse.idctInPlace(inP);
        // The working copy is refilled before every call, because the plain stores leave
        // transformed values in their input.
        std::memcpy(t, c, sizeof c);
        kV.inverse.idctStore(t, storedV, 32, 0);
        std::memcpy(t, c, sizeof c);
        kP.inverse.idctStore(t, storedP, 32, 0);
        uint8_t clipV[64], clipP[64];
        std::memcpy(t, c, sizeof c);
        kV.inverse.idctClipStore(t, clipV, 8, 1);
        std::memcpy(t, c, sizeof c);
        kP.inverse.idctClipStore(t, clipP, 8, 1);
        for (int k = 0; k < 64; ++k) {
            // Within a record the in-place and the stored transform must agree exactly. Across the
            // records a difference of one is allowed, both before and after clipping.
            ASSERT_EQ(inV[k], storedV[k]) << i;
            ASSERT_EQ(inP[k], storedP[k]) << i;
            ASSERT_LE(std::abs(inV[k] - inP[k]), 1) << i;
            ASSERT_LE(std::abs(clipV[k] - clipP[k]), 1) << i;
        }
    }
    // The plain intra quantiser divides; its vector slot is the one reciprocal kernel.
    std::array<int32_t, 64> coef{};
    for (auto& v : coef) v = static_cast<int32_t>(rng() % 4096) - 2048;
    for (int q = 1; q <= 31; ++q) {
        int8_t got[64], want[64];
        // Runs with the intra flag set, since the plain division writes nothing for inter blocks
        // and the comparison would then read unset bytes.
        kP.forward.quantIntraDiv(coef.data(), got, q, 1, 0, 0, 0);
        quantIntraDiv(coef.data(), want, q, 1, 0, 0, 0);
        ASSERT_EQ(0, std::memcmp(got, want, sizeof got)) << q;
        // The vector record has one quantiser behind two slots, so its two results must be
        // identical; they are not compared with the plain division here.
        kV.forward.quantIntraDiv(coef.data(), got, q, 1, 0, 0, 0);
        kV.forward.quantRecip(coef.data(), want, q, 1, 0, 0, 0);
        ASSERT_EQ(0, std::memcmp(got, want, sizeof got)) << q;
    }
}

TEST(MmxKernels, IdctEdgeCases)
{
    // Each DC is divided by 8 and rounded: 1024 gives 128, and 2047 / 8 = 255.875 gives 256.
    // Neither record clips the result to 255.
    for (const auto& [dc, want] : {std::pair{8, 1}, {1024, 128}, {2047, 256}, {-2048, -256}}) {
        int32_t c[64] = {}, out[64], plain[64] = {};
        c[0] = plain[0] = dc;
        kV.inverse.idctStore(c, out, 32, 0);
        idctC(plain);
        for (int k = 0; k < 64; ++k) {
            ASSERT_EQ(out[k], want) << dc;
            ASSERT_EQ(plain[k], want) << dc;
        }
    }
    // In place at stride 32, as the decoder calls it.
    std::mt19937 rng(15);
    int32_t c[64], want[64];
    randomIdctBlock(rng, c, 0);
    // The model has to run first, because the call below overwrites the coefficients it reads.
    mmxmodel::idct(c, want);
    kV.inverse.idctStore(c, c, 32, 0);
    EXPECT_EQ(std::memcmp(c, want, sizeof c), 0);
    // Saturated non-intra stores.
    for (const auto& [residual, stored] : {std::pair{200, 127}, {-300, -128}}) {
        int32_t blk[64] = {};
        blk[0] = 8 * residual;
        uint8_t out[64];
        kV.inverse.idctClipStore(blk, out, 8, 0);
        // Any place would do, since a lone DC gives a flat block. The residual of 200 is held to
        // 127 and -300 to -128.
        EXPECT_EQ(static_cast<int8_t>(out[27]), stored);
        EXPECT_EQ(blk[0], 8 * residual);
    }
}

// ---------------------------------------------------------------- dequantisation

void randomLevels(std::mt19937& rng, int8_t levels[64], int kind)
{
    // Kind 0 draws any byte, -128 included. Kind 1 takes -127, 0 or 127, with zero half of the
    // time. Kind 2 is mostly zero and gives about one place in eleven a small level. The draw may
    // be negative as an int, so those small levels run from -30 to 10 rather than evenly around
    // zero.
    for (int k = 0; k < 64; ++k) {
        const int r = static_cast<int>(rng());
        levels[k] = static_cast<int8_t>(kind % 3 == 0   ? r % 256
                                        : kind % 3 == 1 ? (r & 1 ? 127 : -127) * (r & 2 ? 1 : 0)
                                                        : (r % 11 == 0 ? r % 21 - 10 : 0));
    }
}

TEST(MmxKernels, DequantMatchesModelAndPlainInRange)
{
    std::mt19937 rng(16);
    const int n = blockCount();
    for (int i = 0; i < n; ++i) {
        int8_t levels[64];
        randomLevels(rng, levels, i);
        const int Q = 1 + static_cast<int>(rng() % 31);
        const int intra = rng() & 1, adv = rng() & 1, chroma = rng() & 1, mq = rng() & 1;
        const bool table = chroma && mq;
        int16_t model[64];
        // The model works in 16 bits, as the vector kernels do, and takes the table choice already
        // resolved from the chroma and mq flags.
        mmxmodel::dequant(levels, model, Q, intra, adv, table);
        int32_t mmx[64], plain[64];
        kV.inverse.dqBytes2(levels, mmx, Q, intra, adv, chroma, mq);
        kP.inverse.dqBytes2(levels, plain, Q, intra, adv, chroma, mq);
        bool inRange = true;
        for (int k = 0; k < 64; ++k) {
            ASSERT_EQ(mmx[k], model[k]);
            // The plain form clips its values to -2048..2047 and the vector form does not, so the
            // two are comparable only when the whole block stays inside that range.
            inRange = inRange && model[k] >= -2048 && model[k] <= 2047;
        }
        if (inRange) {
            ASSERT_EQ(std::memcmp(mmx, plain, sizeof mmx), 0);
        }

        // The transforming forms: the plain intra rule, then the 16-bit values straight into
        // the transform (x8 wraps beyond 4095, as the model does).
        mmxmodel::dequant(levels, model, Q, intra, false, table);
        int32_t wide[64], want[64], got[64];
        // The model's transform takes ints, so the 16-bit values are widened without any clipping.
        // Clipping here would hide the wrap that the fused kernels show for large levels.
        for (int k = 0; k < 64; ++k) wide[k] = model[k];
        mmxmodel::idct(wide, want);
        kV.inverse.dqIdctStore(levels, got, 32, Q, intra, chroma, mq);
        ASSERT_EQ(std::memcmp(got, want, sizeof got), 0) << i;
        uint8_t bytes[64];
        kV.inverse.dqIdctClipStore(levels, bytes, 8, Q, intra, chroma, mq);
        for (int k = 0; k < 64; ++k)
            ASSERT_EQ(bytes[k], static_cast<uint8_t>(intra ? std::clamp(want[k], 0, 255)
                                                           : std::clamp(want[k], -128, 127)));
    }
    int8_t levels[64] = {};
    // 25 * (2 * 42 + 1) = 2125. The vector record returns it as it is, while the plain one clips
    // it to 2047.
    levels[5] = 42;
    int32_t mmx[64], plain[64];
    kV.inverse.dqBytes1(levels, mmx, 25, 0, 0, 0, 0);
    kP.inverse.dqBytes1(levels, plain, 25, 0, 0, 0, 0);
    EXPECT_EQ(mmx[5], 2125);
    EXPECT_EQ(plain[5], 2047);
}

TEST(MmxKernels, DcOnlyTransformsEqualPlain)
{
    for (int dc = -2048; dc <= 2047; ++dc) {
        int32_t c[64] = {}, out[64], plain[64] = {};
        c[0] = plain[0] = dc;
        // Sweeps the whole range of clipped coefficients, so every remainder of the division by 8
        // is rounded by both forms.
        kV.inverse.idctStore(c, out, 32, 0);
        idctC(plain);
        // A DC of 8L gives L everywhere in both; other DC values round within 1.
        if (dc % 8 == 0) {
            ASSERT_EQ(std::memcmp(out, plain, sizeof out), 0) << dc;
        }
        for (int k = 0; k < 64; ++k) ASSERT_LE(std::abs(out[k] - plain[k]), 1) << dc;
    }
    for (int Q = 1; Q < 32; ++Q)
        for (int dc = 1; dc < 255; ++dc)
            for (int intra : {0, 1}) {
                int8_t levels[64] = {};
                // Intra levels run over 1..254 and are stored as unsigned bytes; inter levels run
                // over -127..126.
                levels[0] = static_cast<int8_t>(intra ? dc : dc - 128);
                const int L = dc - 128;
                // Level 42 at Q 25 would be 2125, where only the plain form clips, so such pairs
                // are left out. For the remaining ones the test asks for equal results, not just
                // for results within one.
                if (!intra && (2 * std::abs(L) + 1) * Q > 2047) continue; // the plain form clips
                int32_t a[64], b[64];
                uint8_t x[64], y[64];
                kV.inverse.dqIdctStore(levels, a, 32, Q, intra, 0, 0);
                kP.inverse.dqIdctStore(levels, b, 32, Q, intra, 0, 0);
                ASSERT_EQ(std::memcmp(a, b, sizeof a), 0) << Q << " " << dc;
                kV.inverse.dqIdctClipStore(levels, x, 8, Q, intra, 0, 0);
                kP.inverse.dqIdctClipStore(levels, y, 8, Q, intra, 0, 0);
                ASSERT_EQ(std::memcmp(x, y, sizeof x), 0);
            }
}

// Each slot of the vector record holds a form of its own: a plain form left there gives the right
// results and so passes every case below, only slowly. Every slot is filled in both.
template <typename Family> void expectFormsOfTheirOwn(const Family& vector, const Family& plain)
{
    constexpr size_t n = sizeof(Family) / sizeof(void*);
    // The slots have many different function types. Copying the record into integers of pointer
    // size lets one loop compare them all; this relies on the records holding nothing but
    // pointers, which the size asserts above support.
    uintptr_t v[n], p[n];
    std::memcpy(v, &vector, sizeof v);
    std::memcpy(p, &plain, sizeof p);
    for (size_t i = 0; i < n; ++i) {
        // The comparison below would also pass when one record lacks a slot, so empty slots are
        // looked for separately.
        EXPECT_NE(v[i], 0u) << "vector slot " << i;
        EXPECT_NE(p[i], 0u) << "plain slot " << i;
        EXPECT_NE(v[i], p[i]) << "slot " << i << " holds the plain form in both records";
    }
}

TEST(MmxKernels, TheVectorRecordHoldsNoPlainForm)
{
    // One call per family. A family added to CodecKernels is not covered until it gets a line
    // here.
    expectFormsOfTheirOwn(kV.pixel, kP.pixel);
    expectFormsOfTheirOwn(kV.sad, kP.sad);
    expectFormsOfTheirOwn(kV.forward, kP.forward);
    expectFormsOfTheirOwn(kV.inverse, kP.inverse);
    expectFormsOfTheirOwn(kV.edge, kP.edge);
    expectFormsOfTheirOwn(kV.colour, kP.colour);
}

// Each record's intra DC path gives the DC level of its own fused kernel, on flat blocks of every
// value and on random ones.
TEST(MmxKernels, IntraDcLevelIsTheFusedKernelsDcLevel)
{
    std::mt19937 rng(44);
    for (const CodecKernels* k : kBoth)
        for (int iter = 0; iter < 256 + 20000; ++iter) {
            // Strides from 8 to 16 include both packed blocks and blocks with a gap between rows.
            const int stride = 8 + static_cast<int>(rng() % 9);
            auto px = iter < 256 ? std::vector<uint8_t>(static_cast<size_t>(stride) * 8,
                                                        static_cast<uint8_t>(iter))
                                 : randomBytes(rng, static_cast<size_t>(stride) * 8);
            int8_t levels[64];
            k->forward.fdctQuantPixels(px.data(), levels, stride, 8, 1, 0, 0);
            // Each record is held to its own fused kernel because the records may disagree on the
            // DC. For a DC of 805 the vector fused kernel gives 100, while the rounding rule of
            // the plain one gives (805 + 4) / 8 = 101.
            ASSERT_EQ(k->forward.intraDcLevel(px.data(), stride), levels[0]) << recordName(k);
        }
}

// ---------------------------------------------------------------- exact pixel and block slots

// Residual values that reach every clipping path: small, near the 16-bit limits and the 32-bit
// extremes crafted coefficients can produce.
int32_t residualValue(std::mt19937& rng, int kind)
{
    // The values beside -32768 and 32767 matter to a kernel that packs to 16 bits, and those
    // around 255 to the final clip to a byte. The 32-bit ends show an addition that wraps before
    // it is clipped.
    static const int32_t extremes[] = {INT32_MIN, INT32_MAX, -32769, -32768, 32767,
                                       32768,     -256,      -255,   255,    256};
    switch (kind % 3) {
    case 0:
        return static_cast<int32_t>(rng() % 601) - 300;
    case 1:
        return extremes[rng() % 10];
    default:
        return static_cast<int32_t>(rng());
    }
}

TEST(MmxKernels, AddClippedAndStoreClippedMatchTheirDefinition)
{
    std::mt19937 rng(41);
    for (const CodecKernels* k : kBoth) {
        for (int iter = 0; iter < 20000; ++iter) {
            // The width follows the parity of iter and the kind of values follows iter modulo 3,
            // so six successive rounds cover every pairing of the two.
            const int width = (iter & 1) ? 16 : 8, rows = 1 + static_cast<int>(rng() % 8);
            const int dstStride = width + static_cast<int>(rng() % 9);
            const int valuesStride = width + static_cast<int>(rng() % 9);
            auto dst = randomBytes(rng, static_cast<size_t>(dstStride) * rows);
            std::vector<int32_t> values(static_cast<size_t>(valuesStride) * rows);
            for (auto& v : values) v = residualValue(rng, iter);
            auto want = dst;
            for (int y = 0; y < rows; ++y)
                for (int x = 0; x < width; ++x) {
                    uint8_t& d = want[static_cast<size_t>(y) * dstStride + x];
                    // Summed in 64 bits: INT32_MAX plus a pixel would overflow an int, and the
                    // definition has to hold for such values too.
                    const int64_t sum =
                        int64_t{d} + values[static_cast<size_t>(y) * valuesStride + x];
                    d = static_cast<uint8_t>(std::clamp<int64_t>(sum, 0, 255));
                }
            k->pixel.addClipped(dst.data(), dstStride, values.data(), valuesStride, width, rows);
            // The whole plane is compared, so bytes between the rows that should have stayed as
            // they were are checked as well.
            ASSERT_EQ(dst, want) << recordName(k) << " " << iter;

            int32_t block[64];
            for (auto& v : block) v = residualValue(rng, iter);
            const int stride = 8 + static_cast<int>(rng() % 9);
            auto out = randomBytes(rng, static_cast<size_t>(stride) * 8);
            auto expect = out;
            // Storing replaces the pixels and does not add to them; only the gaps between rows
            // keep their random bytes.
            for (int i = 0; i < 64; ++i)
                expect[static_cast<size_t>(i / 8) * stride + i % 8] =
                    static_cast<uint8_t>(std::clamp(block[i], 0, 255));
            k->pixel.storeClipped(block, out.data(), stride);
            ASSERT_EQ(out, expect) << recordName(k) << " " << iter;
        }
    }
}

// Every offset, rounding type and height, on a reference of exactly the footprint the block's
// taps read, so a read past it fails under the sanitizers.
TEST(MmxKernels, BlockPredictionsMatchTheSampleRule)
{
    std::mt19937 rng(42);
    for (const CodecKernels* k : kBoth) {
        for (const int width : {8, 16}) {
            const BlockPredictFn predict = width == 8 ? k->pixel.predict8 : k->pixel.predict16;
            for (int iter = 0; iter < 4000; ++iter) {
                // Three bits of iter give all eight pairings of offsets and rounding type. The
                // black and white references come every fifth round, so over forty rounds they
                // meet each pairing.
                const int hx = iter & 1, hy = (iter >> 1) & 1, rt = (iter >> 2) & 1;
                const int h = 1 + static_cast<int>(rng() % 16);
                const int stride = width + hx + static_cast<int>(rng() % 8);
                const int dstStride = width + static_cast<int>(rng() % 8);
                // The last row ends right after its final tap. With width 8, both offsets, four
                // rows and a stride of 10, that is 4 * 10 + 9 = 49 bytes.
                auto ref = randomBytes(rng, static_cast<size_t>(h + hy - 1) * stride + width + hx);
                if (iter % 5 == 3)
                    for (auto& b : ref) b = (b & 1) ? 255 : 0;
                // The fill of 7 is shared by both buffers, so destination bytes past the block
                // count as errors if they change.
                std::vector<uint8_t> got(static_cast<size_t>(dstStride) * h, 7), want = got;
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < width; ++x) {
                        const uint8_t* a = &ref[static_cast<size_t>(y) * stride + x];
                        // Only the taps the offset uses are read.
                        const int sum = a[0] + (hx ? a[1] : 0) + (hy ? a[stride] : 0) +
                                        (hx && hy ? a[stride + 1] : 0);
                        // The number of taps is 1, 2 or 4. With rounding type 0, two taps adding
                        // up to 3 give (3 + 1) / 2 = 2; with type 1 they give (3 + 1 - 1) / 2 = 1.
                        // A full-pel copy has no rounding at all.
                        const int n = (1 + hx) * (1 + hy);
                        want[static_cast<size_t>(y) * dstStride + x] =
                            static_cast<uint8_t>(n == 1 ? sum : (sum + n / 2 - rt) / n);
                    }
                predict(ref.data(), got.data(), h, stride, dstStride, hx, hy, rt);
                ASSERT_EQ(got, want) << recordName(k) << " width " << width << " " << iter;
            }
        }
    }
}

// The chroma pair: each block what predict8 gives it, on two references of exactly the footprint
// their taps read, into two destinations whose bytes past the blocks stay.
TEST(MmxKernels, TwoBlockPredictionIsTheOneBlockPrediction)
{
    std::mt19937 rng(44);
    for (const CodecKernels* k : kBoth) {
        for (int iter = 0; iter < 4000; ++iter) {
            const int hx = iter & 1, hy = (iter >> 1) & 1, rt = (iter >> 2) & 1;
            const int stride = 8 + hx + static_cast<int>(rng() % 8);
            const int dstStride = 8 + static_cast<int>(rng() % 8);
            // Eight rows, or nine with a vertical offset. The last one stops after its final tap,
            // so a vector load that runs over the end leaves the allocation.
            const size_t footprint = static_cast<size_t>(7 + hy) * stride + 8 + hx;
            auto refA = randomBytes(rng, footprint), refB = randomBytes(rng, footprint);
            // Only the first reference gets the extreme pixels, which keeps the two blocks clearly
            // different.
            if (iter % 5 == 3)
                for (auto& b : refA) b = (b & 1) ? 255 : 0;
            std::vector<uint8_t> gotA(static_cast<size_t>(dstStride) * 8, 7), gotB = gotA;
            auto wantA = gotA, wantB = gotB;
            // The one-block kernel of the same record supplies the expectation; its own
            // correctness against the sample rule is covered by the test above.
            k->pixel.predict8(refA.data(), wantA.data(), 8, stride, dstStride, hx, hy, rt);
            k->pixel.predict8(refB.data(), wantB.data(), 8, stride, dstStride, hx, hy, rt);
            k->pixel.predict8x2(refA.data(), refB.data(), gotA.data(), gotB.data(), stride,
                                dstStride, hx, hy, rt);
            ASSERT_EQ(gotA, wantA) << recordName(k) << " " << iter;
            ASSERT_EQ(gotB, wantB) << recordName(k) << " " << iter;
        }
    }
}

// The record's histogram difference of two planes, and both vector forms whichever the record's
// slot picks, against the definition.
void expectHistogramDiff(const CodecKernels* k, const std::vector<uint8_t>& a,
                         const std::vector<uint8_t>& b)
{
    // Failed assertions in here return from this function alone. Callers wrap it in
    // ASSERT_NO_FATAL_FAILURE so that the test stops too.
    const uint32_t count = static_cast<uint32_t>(a.size());
    int32_t ha[32] = {}, hb[32] = {};
    // A bin covers eight neighbouring pixel values. The fills used by the callers, 17 and 200,
    // fall into bins 2 and 25, so two flat planes of 700 pixels differ by 1400.
    for (uint32_t i = 0; i < count; ++i) ++ha[a[i] >> 3], ++hb[b[i] >> 3];
    uint32_t diff = 0;
    for (int bin = 0; bin < 32; ++bin) diff += static_cast<uint32_t>(std::abs(ha[bin] - hb[bin]));
    ASSERT_EQ(k->pixel.histogramDiff(a.data(), b.data(), count), diff)
        << recordName(k) << " count " << count;
    // The two vector forms do not depend on k, so they are checked again on every call, whichever
    // record is being tested.
    ASSERT_EQ(planeHistogramDiffMmx(a.data(), b.data(), count), diff) << count;
    if (cpuProbeAvx2()) {
        ASSERT_EQ(planeHistogramDiffAvx2(a.data(), b.data(), count), diff) << count;
    }
}

// Whole planes: the vector forms list the differing positions a stretch of pixels at a time, so
// planes of several stretches with a ragged end, every position differing, none, and the
// largest picture's luma.
TEST(MmxKernels, HistogramsOfWholePlanesMatchTheirDefinition)
{
    std::mt19937 rng(45);
    for (const CodecKernels* k : kBoth)
        for (const uint32_t count : {4095u, 4096u, 4097u, 3 * 4096u + 37u, 1408u * 1152u})
            for (int kind = 0; kind < 3; ++kind) {
                // Kind 0 leaves the planes identical, and the difference must then be 0.
                auto a = randomBytes(rng, count), b = a;
                if (kind == 1) {
                    std::fill(a.begin(), a.end(), 17);
                    std::fill(b.begin(), b.end(), 200);
                } else if (kind == 2) {
                    for (auto& v : b)
                        if (rng() % 4 == 0) v = static_cast<uint8_t>(v + rng() % 9);
                }
                ASSERT_NO_FATAL_FAILURE(expectHistogramDiff(k, a, b))
                    << recordName(k) << " count " << count << " kind " << kind;
            }
}

TEST(MmxKernels, SumsHistogramsAndLevelMasksMatchTheirDefinition)
{
    std::mt19937 rng(43);
    for (const CodecKernels* k : kBoth) {
        for (int iter = 0; iter < 2000; ++iter) {
            const int stride = 16 + static_cast<int>(rng() % 24);
            auto px = randomBytes(rng, static_cast<size_t>(stride) * 15 + 16);
            // The largest possible sum, 256 * 255 = 65280, needs all 16 bits of an unsigned word.
            if (iter % 4 == 1) std::fill(px.begin(), px.end(), 255);
            int sum = 0;
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x) sum += px[static_cast<size_t>(y) * stride + x];
            ASSERT_EQ(k->pixel.sum16(px.data(), stride), sum) << recordName(k);

            // Counts around the 64-pixel steps of the vector form; b near a, so that both the
            // positions whose bins differ and those whose bins agree occur.
            const uint32_t count = static_cast<uint32_t>(rng() % 700);
            auto a = randomBytes(rng, count), b = a;
            for (auto& v : b)
                if (rng() % 3 == 0) v = static_cast<uint8_t>(iter % 2 ? rng() : v + rng() % 9);
            if (iter % 8 == 3) {
                // Flat planes in different bins: every position differs.
                std::fill(a.begin(), a.end(), 17);
                std::fill(b.begin(), b.end(), 200);
            }
            ASSERT_NO_FATAL_FAILURE(expectHistogramDiff(k, a, b));

            int8_t levels[64];
            randomLevels(rng, levels, iter);
            uint64_t mask = 0;
            // Bit i stands for the level at raster place i. The shift is done in 64 bits; an int
            // could not hold the upper half of the mask.
            for (int i = 0; i < 64; ++i) mask |= uint64_t{levels[i] != 0} << i;
            ASSERT_EQ(k->forward.nonzeroLevels(levels), mask) << recordName(k);
        }
        int8_t zeros[64] = {};
        EXPECT_EQ(k->forward.nonzeroLevels(zeros), 0u);
        // The last place reaches the top bit of the mask, and -128 is the one level whose negation
        // does not fit in a byte.
        zeros[63] = -128;
        EXPECT_EQ(k->forward.nonzeroLevels(zeros), uint64_t{1} << 63);
    }
}

// Every form of the zigzag scan puts each level at its scan place and marks the nonzero ones: on
// random blocks, and on one level alone at each raster place (the extremes -128 and 127 too).
TEST(MmxKernels, ZigzagLevelsFollowTheScan)
{
    std::vector<std::pair<const char*, ZigzagLevelsFn>> forms = {
        {"vector", kV.forward.zigzagLevels}, {"plain", kP.forward.zigzagLevels}};
    if (cpuProbeAvx2()) forms.emplace_back("avx2", zigzagLevelsAvx2);
    // Assertions inside the lambda leave only the lambda, so after a failure the loops below go on
    // with their next block.
    const auto check = [&](const int8_t levels[64]) {
        int8_t expected[64];
        uint64_t mask = 0;
        for (int i = 0; i < 64; ++i) {
            // kZigzagScan maps a scan position to its raster place, so the level is gathered from
            // there. The mask is in scan order, unlike the one from nonzeroLevels, which is in
            // raster order.
            expected[i] = levels[kZigzagScan[i]];
            mask |= uint64_t{expected[i] != 0} << i;
        }
        for (const auto& [name, f] : forms) {
            int8_t scanned[64];
            // A place the kernel does not write keeps 0x55 and fails the comparison.
            std::memset(scanned, 0x55, sizeof scanned);
            ASSERT_EQ(f(levels, scanned), mask) << name;
            ASSERT_EQ(std::memcmp(scanned, expected, 64), 0) << name;
        }
    };
    std::mt19937 rng(44);
    for (int iter = 0; iter < 3000; ++iter) {
        int8_t levels[64];
        randomLevels(rng, levels, iter);
        check(levels);
    }
    // With one level at a time, a wrong entry in a shuffle points straight at the place concerned.
    for (int place = 0; place < 64; ++place)
        for (int8_t value : {int8_t{-128}, int8_t{-1}, int8_t{1}, int8_t{127}}) {
            int8_t levels[64] = {};
            levels[place] = value;
            check(levels);
        }
}

// Levels of every size, at every quantiser the decoder may hold (the vector form takes 1..31 four
// at a time), from each first position; the clears leave nothing and touch nothing around.
TEST(MmxKernels, InPlaceDequantisationAndClearsMatchTheirDefinition)
{
    std::mt19937 rng(44);
    static const int32_t extremes[] = {INT32_MIN, INT32_MAX, -1101, -1100, 1100, 1101,
                                       -32768,    32767,     65536, -1,    1,    0};
    for (const CodecKernels* k : kBoth) {
        for (int iter = 0; iter < 40000; ++iter) {
            int32_t block[64], want[64];
            for (auto& v : block) {
                const uint32_t r = rng();
                v = r % 4 == 0   ? extremes[r % 12]
                    : r % 4 == 1 ? static_cast<int32_t>(r % 61) - 30
                                 : (r % 5 == 0 ? static_cast<int32_t>(r % 4097) - 2048 : 0);
            }
            // Runs from -2 to 33, so quantisers on both sides of 1..31 occur as well. There the
            // result must still be what dqLevel computes.
            const int quant = static_cast<int>(rng() % 36) - 2;
            // Intra blocks keep their DC, hence a first position of 1. The random choice goes up
            // to 65, and from 64 on nothing may change.
            const int first = iter % 3 == 0 ? 0 : iter % 3 == 1 ? 1 : static_cast<int>(rng() % 66);
            for (int i = 0; i < 64; ++i)
                want[i] = i < first ? block[i] : dqLevel(block[i], quant, (quant & 1) == 0);
            k->inverse.dequantInPlace(block, quant, first);
            ASSERT_EQ(std::memcmp(block, want, sizeof block), 0)
                << recordName(k) << " quant " << quant << " first " << first;
        }
        // Each array has guard elements around the block. The block starts one int or four words
        // in, so its address is not a multiple of 16 and the clears have to cope with that.
        alignas(16) int32_t ints[66];
        alignas(16) int16_t words[72];
        std::fill(ints, ints + 66, -1);
        std::fill(words, words + 72, int16_t{-1});
        k->inverse.clearInts(ints + 1);
        k->inverse.clearWords(words + 4);
        EXPECT_TRUE(std::all_of(ints + 1, ints + 65, [](int32_t v) { return v == 0; }));
        EXPECT_TRUE(std::all_of(words + 4, words + 68, [](int16_t v) { return v == 0; }));
        EXPECT_EQ(ints[0], -1);
        EXPECT_EQ(ints[65], -1);
        EXPECT_EQ(words[3], -1);
        EXPECT_EQ(words[68], -1);
    }
    // H.263 clause 6.2.1 at both parities: 3 x (2 x 2 + 1) = 15; 4 x 5 - 1 = 19; clipped ends.
    EXPECT_EQ(dqLevel(2, 3, 0), 15);
    EXPECT_EQ(dqLevel(-2, 4, 1), -19);
    // 1 * (2 * 1100 + 1) = 2201 is clipped to 2047. The next case is clipped at the other end,
    // although twice its magnitude does not fit in 32 bits.
    EXPECT_EQ(dqLevel(1100, 1, 0), 2047);
    EXPECT_EQ(dqLevel(INT32_MIN, 31, 0), -2048);
}

// ---------------------------------------------------------------- forward transform

TEST(MmxKernels, FdctMatchesModelAndIsWithinOneOfPlain)
{
    // The vector transform must equal the model bit for bit, while its distance from the plain one
    // is collected in worst and judged once at the end.
    std::mt19937 rng(17);
    const int n = blockCount();
    int worst = 0;
    for (int i = 0; i < n; ++i) {
        const int stride = 8 + static_cast<int>(rng() % 40);
        auto px = randomBytes(rng, static_cast<size_t>(stride) * 8);
        if (i % 5 == 1)
            for (auto& b : px) b = (b & 1) ? 255 : 0;
        // Set for every odd block and for every seventh one. With the flag clear the same bytes
        // are taken as signed, so 246 means -10.
        const int unsignedPixels = (i & 1) | (i % 7 == 0); // mostly intra pixels
        int32_t x[64], want[64], got[64], plain[64];
        for (int k = 0; k < 64; ++k) {
            const uint8_t b = px[static_cast<size_t>(stride) * (k / 8) + k % 8];
            x[k] = unsignedPixels ? b : static_cast<int8_t>(b);
        }
        mmxmodel::fdct(x, want);
        kV.forward.fdctPixels(px.data(), got, stride, unsignedPixels);
        ASSERT_EQ(std::memcmp(got, want, sizeof got), 0) << i;
        kP.forward.fdctPixels(px.data(), plain, stride, unsignedPixels);
        for (int k = 0; k < 64; ++k) worst = std::max(worst, std::abs(got[k] - plain[k]));

        // Residuals -255..255 through the int loader, at an int stride of 8..15 values.
        const int strideInts = 8 + static_cast<int>(rng() % 8);
        std::vector<int32_t> res(static_cast<size_t>(strideInts) * 8);
        for (auto& v : res)
            v = (i % 5 == 2) ? ((rng() & 1) ? 255 : -255) : static_cast<int32_t>(rng() % 511) - 255;
        for (int k = 0; k < 64; ++k) x[k] = res[static_cast<size_t>(strideInts) * (k / 8) + k % 8];
        mmxmodel::fdct(x, want);
        kV.forward.fdctInts(res.data(), got, 4 * strideInts, 0);
        ASSERT_EQ(std::memcmp(got, want, sizeof got), 0) << i;
        kP.forward.fdctInts(res.data(), plain, 4 * strideInts, 0);
        for (int k = 0; k < 64; ++k) worst = std::max(worst, std::abs(got[k] - plain[k]));

        // Crafted ints: only the model's wrap rules apply.
        if (i % 16 == 3) {
            // Values of any size are compared with the model alone. The plain transform gives no
            // useful yardstick for them, so worst is left out of this part.
            for (auto& v : x) v = static_cast<int32_t>(rng());
            mmxmodel::fdct(x, want);
            kV.forward.fdctInts(x, got, 32, 0);
            ASSERT_EQ(std::memcmp(got, want, sizeof got), 0) << i;
        }
    }
    EXPECT_LE(worst, 1);
}

TEST(MmxKernels, FdctEdgeCases)
{
    uint8_t flat[64];
    std::memset(flat, 100, sizeof flat);
    int32_t out[64];
    kV.forward.fdctPixels(flat, out, 8, 1);
    EXPECT_EQ(out[0], 800);
    EXPECT_TRUE(std::all_of(out + 1, out + 64, [](int32_t v) { return v == 0; }));
    // The exact row is 1.25, 1.73, 1.63, 1.47, 1.25, 0.98, 0.68, 0.34. The vector results are
    // these values rounded to nearest and the plain ones are truncated, which is where their
    // difference of one comes from.
    int32_t delta[64] = {10};
    int32_t plain[64];
    kV.forward.fdctInts(delta, out, 32, 0);
    kP.forward.fdctInts(delta, plain, 32, 0);
    EXPECT_EQ(std::vector<int32_t>(out, out + 8), (std::vector<int32_t>{1, 2, 2, 1, 1, 1, 1, 0}));
    EXPECT_EQ(std::vector<int32_t>(plain, plain + 8),
              (std::vector<int32_t>{1, 1, 1, 1, 1, 0, 0, 0}));
}

// ---------------------------------------------------------------- quantisation

int8_t plainLevel(int32_t c, int q, bool intra)
{
    int32_t blk[64] = {};
    int8_t lv[64];
    // The coefficient goes to place 1, because place 0 would fall under the intra DC rule and
    // ignore q.
    blk[1] = c;
    kP.forward.quantRecip(blk, lv, q, intra, 0, 0, 0);
    return lv[1];
}

// The same probe as plainLevel on the vector record, so the pair differs in nothing but the
// kernel.
int8_t mmxLevel(int32_t c, int q, bool intra)
{
    int32_t blk[64] = {};
    int8_t lv[64];
    blk[1] = c;
    kV.forward.quantRecip(blk, lv, q, intra, 0, 0, 0);
    return lv[1];
}

TEST(MmxKernels, QuantAgainstPlainOverEveryInput)
{
    // These are the quantisers for which 65536 / (2q), rounded to a whole number and held to
    // 32767, comes out below its exact value. At Q 6 it is 5461 rather than 5461.33, and 12 * 5461
    // = 65532 stays short of 65536. That fits the level 0 which QuantEdgeCases expects for a
    // coefficient of 12, where plain division gives 1.
    const std::vector<int> lower = {1, 6, 7, 18, 20, 21, 22, 24, 26, 28, 30, 31};
    for (int q = 1; q < 32; ++q) {
        const bool listed = std::find(lower.begin(), lower.end(), q) != lower.end();
        for (const bool intra : {false, true}) {
            // The starting value stands for no such difference, so a quantiser without any passes
            // the final check.
            int firstOther = 1 << 30;
            // Eight inputs per call: c, c + 1, ... spread over positions 0..7 of row 1.
            for (int c = 0; c <= 32767; ++c) {
                // The value left to divide: intra blocks have no dead zone, and inter blocks lose
                // q / 2 but do not go below zero.
                const int m = intra ? c : std::max(0, c - q / 2);
                const int p = plainLevel(c, q, intra), v = mmxLevel(c, q, intra);
                ASSERT_LE(std::abs(p - v), 1) << q << " " << c;
                // The sign must not influence the magnitude. A shift that rounds toward minus
                // infinity would fail here.
                ASSERT_EQ(mmxLevel(-c, q, intra), -v);
                if (p == v) continue;
                // A deviation is excused only for a listed quantiser, at an exact multiple of 2q,
                // and when the vector level is the lower one. Anything else moves firstOther down
                // to that value.
                const bool atMultiple = m % (2 * q) == 0 && v == p - 1 && listed;
                if (!atMultiple) firstOther = std::min(firstOther, m);
            }
            // Other deviations may begin only above 3000. Coefficients up to 2040, the DC of a
            // white block, therefore quantise as in the plain form apart from the excused
            // multiples.
            EXPECT_GT(firstOther, 3000) << "Q " << q << (intra ? " intra" : " inter");
        }
    }
}

TEST(MmxKernels, QuantMatchesModel)
{
    std::mt19937 rng(18);
    const int n = blockCount();
    for (int i = 0; i < n; ++i) {
        int32_t c[64];
        // Three ranges in turn: any 32-bit value, the 16-bit range and one step beyond, and
        // coefficients as pixels give them.
        for (auto& v : c)
            v = (i % 3 == 0)   ? static_cast<int32_t>(rng())
                : (i % 3 == 1) ? static_cast<int32_t>(rng() % 65537) - 32768
                               : static_cast<int32_t>(rng() % 4081) - 2040;
        const int quant = 1 + static_cast<int>(rng() % 31);
        const int intra = rng() & 1, adv = rng() & 1, chroma = rng() & 1, mq = rng() & 1;
        // The model expects the quantiser already mapped through the chroma table, while the
        // kernel gets the raw one with both flags and maps it itself.
        const int q = (chroma && mq) ? chromaQuantTable[quant] : quant;
        int8_t want[64], got[64];
        // The last argument is false for the separate quantisers and true for the fused kernels in
        // the next test; the two treat the intra DC differently.
        mmxmodel::quant(c, want, q, intra, adv, false);
        // This slot is also tried with the intra flag clear. The vector form then quantises the
        // block like the model, whereas the plain quantIntraDiv leaves its output untouched.
        kV.forward.quantIntraDiv(c, got, quant, intra, adv, chroma, mq);
        ASSERT_EQ(std::memcmp(got, want, sizeof got), 0) << i;
    }
}

TEST(MmxKernels, FusedMatchModelAndStayWithinOneOfPlain)
{
    std::mt19937 rng(19);
    const int n = blockCount();
    int worst = 0;
    for (int i = 0; i < n; ++i) {
        const int quant = 1 + static_cast<int>(rng() % 31);
        const int chroma = rng() & 1, mq = rng() & 1;
        const int q = (chroma && mq) ? chromaQuantTable[quant] : quant;
        // Pixels, intra.
        auto px = randomBytes(rng, 64);
        int32_t x[64], coeff[64];
        for (int k = 0; k < 64; ++k) x[k] = px[k];
        // Building the expectation from the two model steps shows that the fused kernel has no
        // intermediate rounding or clipping of its own.
        mmxmodel::fdct(x, coeff);
        int8_t want[64], got[64], plain[64];
        mmxmodel::quant(coeff, want, q, true, false, true);
        kV.forward.fdctQuantPixels(px.data(), got, 8, quant, 1, chroma, mq);
        ASSERT_EQ(std::memcmp(got, want, sizeof got), 0) << i;
        kP.forward.fdctQuantPixels(px.data(), plain, 8, quant, 1, chroma, mq);
        for (int k = 1; k < 64; ++k) worst = std::max(worst, std::abs(got[k] - plain[k]));
        // The DC level is compared as an unsigned byte. The neighbours 127 and 128 are stored as
        // 127 and -128, which would look 255 apart if read as signed.
        worst = std::max(worst,
                         std::abs(static_cast<uint8_t>(got[0]) - static_cast<uint8_t>(plain[0])));
        // Residuals, inter or intra.
        const int intra = rng() & 1;
        for (auto& v : x) v = static_cast<int32_t>(rng() % 511) - 255;
        mmxmodel::fdct(x, coeff);
        mmxmodel::quant(coeff, want, q, intra, false, true);
        kV.forward.fdctQuantInts(x, got, 32, quant, intra, chroma, mq);
        ASSERT_EQ(std::memcmp(got, want, sizeof got), 0) << i;
        kP.forward.fdctQuantInts(x, plain, 32, quant, intra, chroma, mq);
        // Starts at 1 for intra blocks, whose DC is an unsigned byte and cannot be compared as
        // signed; inter blocks start at 0.
        for (int k = intra; k < 64; ++k) worst = std::max(worst, std::abs(got[k] - plain[k]));
    }
    EXPECT_LE(worst, 1);
}

// A random quantiser with its flags, and the strides (8, 16 or 24) of two blocks.
struct BlockShape {
    // The two strides are drawn independently, so they often differ and a two-block form cannot
    // get by with one of them.
    int quant, chroma, mq, strideA, strideB;
};

// Draws once for each field in a fixed order. A change to that order changes the inputs of the
// tests that call it, though not what they check.
BlockShape randomBlockShape(std::mt19937& rng)
{
    BlockShape s;
    s.quant = 1 + static_cast<int>(rng() % 31);
    s.chroma = rng() & 1;
    s.mq = rng() & 1;
    s.strideA = 8 * (1 + static_cast<int>(rng() % 3));
    s.strideB = 8 * (1 + static_cast<int>(rng() % 3));
    return s;
}

// The transforms of differences give what their record's transform of the stored residual gives
// (so the block's levels do not depend on whether the residual was formed), one block and two at
// a time, in both records and in the 128-bit and AVX2 forms: random pixels, the extremes 0 - 255
// and 255 - 0, every quantiser and flag, and blocks with their own strides.
TEST(MmxKernels, DifferenceTransformsEqualTheTransformOfTheResidual)
{
    // A one-block and a two-block form, with the record whose residual transform supplies the
    // expected levels.
    struct Form {
        const char* name;
        FdctQuantDiffFn one;
        FdctQuantDiff2Fn two;
        const CodecKernels* record;
    };
    std::vector<Form> forms = {{"vector", kV.forward.fdctQuantDiff, kV.forward.fdctQuantDiff2, &kV},
                               {"plain", kP.forward.fdctQuantDiff, kP.forward.fdctQuantDiff2, &kP}};
    // The AVX2 entry is measured against the vector record, so the 128-bit and AVX2 forms have to
    // agree exactly, not just within one.
    if (cpuProbeAvx2())
        forms.push_back({"sse2 and avx2", fdctQuantDiffMmx, fdctQuantDiff2Avx2, &kV});
    std::mt19937 rng(54);
    const int n = blockCount() / 10;
    for (const Form& f : forms)
        for (int i = 0; i < n; ++i) {
            const BlockShape shape = randomBlockShape(rng);
            const int quant = shape.quant, chroma = shape.chroma, mq = shape.mq;
            const int strideA = shape.strideA, strideB = shape.strideB;
            auto curA = randomBytes(rng, 8 * static_cast<size_t>(strideA));
            auto predA = randomBytes(rng, curA.size());
            auto curB = randomBytes(rng, 8 * static_cast<size_t>(strideB));
            auto predB = randomBytes(rng, curB.size());
            // Only the first block gets the small residuals; the second stays random, so the pair
            // combines a quiet and a busy block.
            if (i % 8 == 1) {
                // Prediction near the source: the small residuals of real blocks.
                for (size_t k = 0; k < curA.size(); ++k)
                    predA[k] =
                        static_cast<uint8_t>(std::clamp<int>(curA[k] + rng() % 9 - 4, 0, 255));
            }
            // The first block's residual is 255 throughout and the second's is -255. A carry or
            // saturation that leaks from one half of a register into the other would show up here.
            if (i % 8 == 2) {
                std::fill(curA.begin(), curA.end(), 255);
                std::fill(predA.begin(), predA.end(), 0);
                std::fill(curB.begin(), curB.end(), 0);
                std::fill(predB.begin(), predB.end(), 255);
            }
            const auto viaResidual = [&](const std::vector<uint8_t>& cur,
                                         const std::vector<uint8_t>& pred, int stride,
                                         int8_t out[64]) {
                // Forms the difference explicitly, row by row without the stride gap, and
                // quantises it as an inter block. The difference forms have no intra argument for
                // the same reason.
                int32_t d[64];
                for (int r = 0; r < 8; ++r)
                    for (int x = 0; x < 8; ++x)
                        d[8 * r + x] = cur[static_cast<size_t>(r * stride + x)] -
                                       pred[static_cast<size_t>(r * stride + x)];
                f.record->forward.fdctQuantInts(d, out, 32, quant, 0, chroma, mq);
            };
            int8_t wantA[64], wantB[64], got[64], gotB[64];
            viaResidual(curA, predA, strideA, wantA);
            viaResidual(curB, predB, strideB, wantB);
            f.one(curA.data(), predA.data(), strideA, got, quant, chroma, mq);
            ASSERT_EQ(std::memcmp(got, wantA, 64), 0) << f.name << " one block " << i;
            // The first block's output goes into the buffer the one-block form has just filled
            // with the expected levels; the second goes into a buffer of its own.
            f.two(curA.data(), predA.data(), strideA, curB.data(), predB.data(), strideB, got, gotB,
                  quant, chroma, mq);
            ASSERT_EQ(std::memcmp(got, wantA, 64), 0) << f.name << " first of two " << i;
            ASSERT_EQ(std::memcmp(gotB, wantB, 64), 0) << f.name << " second of two " << i;
        }
}

// The inverse transforms onto the prediction give the pixels their record's transform into ints and
// add give, one block and two at a time, in both records and in the 128-bit and AVX2 forms: levels
// of every kind (up to the extremes, whose sums leave 0..255 both ways), every quantiser and flag,
// and blocks with their own strides.
TEST(MmxKernels, InverseAddsEqualTheStoreAndTheAdd)
{
    // A one-block and a two-block inverse form with the record they must match. For the AVX2 entry
    // that is the vector record.
    struct Form {
        const char* name;
        DqIdctAddFn one;
        DqIdctAdd2Fn two;
        const CodecKernels* record;
    };
    std::vector<Form> forms = {{"vector", kV.inverse.dqIdctAdd, kV.inverse.dqIdctAdd2, &kV},
                               {"plain", kP.inverse.dqIdctAdd, kP.inverse.dqIdctAdd2, &kP}};
    if (cpuProbeAvx2()) forms.push_back({"sse2 and avx2", dqIdctAddMmx, dqIdctAdd2Avx2, &kV});
    std::mt19937 rng(55);
    const int n = blockCount() / 10;
    for (const Form& f : forms)
        for (int i = 0; i < n; ++i) {
            const BlockShape shape = randomBlockShape(rng);
            const int quant = shape.quant, chroma = shape.chroma, mq = shape.mq;
            const int strideA = shape.strideA, strideB = shape.strideB;
            int8_t levelsA[64], levelsB[64];
            // Successive kinds give the two blocks different levels: when one is dense, the other
            // is sparse or extreme.
            randomLevels(rng, levelsA, i);
            randomLevels(rng, levelsB, i + 1);
            auto predA = randomBytes(rng, 8 * static_cast<size_t>(strideA));
            auto predB = randomBytes(rng, 8 * static_cast<size_t>(strideB));
            // A white and a black prediction bring the sums to both ends of the clip.
            if (i % 4 == 3) {
                std::fill(predA.begin(), predA.end(), 255);
                std::fill(predB.begin(), predB.end(), 0);
            }
            // The prediction is passed by value, so the caller's plane stays as it was and the
            // changed copy is returned.
            const auto viaResidual = [&](const int8_t levels[64], std::vector<uint8_t> pred,
                                         int stride) {
                int32_t residual[64];
                // The residual goes through memory in full ints before it is added. The fused
                // forms must clip in the same place, once and after the addition.
                f.record->inverse.dqIdctStore(levels, residual, 32, quant, 0, chroma, mq);
                f.record->pixel.addClipped(pred.data(), stride, residual, 8, 8, 8);
                return pred;
            };
            const auto wantA = viaResidual(levelsA, predA, strideA);
            const auto wantB = viaResidual(levelsB, predB, strideB);
            auto gotA = predA, gotB = predB;
            f.one(levelsA, gotA.data(), strideA, quant, chroma, mq);
            ASSERT_EQ(gotA, wantA) << f.name << " one block " << i;
            // The forms add in place, so the prediction has to be restored before the second call.
            gotA = predA;
            f.two(levelsA, levelsB, gotA.data(), strideA, gotB.data(), strideB, quant, chroma, mq);
            ASSERT_EQ(gotA, wantA) << f.name << " first of two " << i;
            ASSERT_EQ(gotB, wantB) << f.name << " second of two " << i;
        }
}

// The two-block transforms give each block what the one-block form of their record gives it, in
// both records and (where the processor has it) in the AVX2 forms beside the 128-bit ones:
// residuals of every size up to the extremes, pixels, levels of every kind, every quantiser and
// flag, and blocks with their own strides.
TEST(MmxKernels, TwoBlockTransformsEqualTheOneBlockForms)
{
    // The four two-block transforms of one source, and the record whose one-block forms define the
    // right answer.
    struct Form {
        const char* name;
        FdctQuantInts2Fn ints;
        FdctQuantPixels2Fn pixels;
        DqIdctStore2Fn store;
        DqIdctClipStore2Fn clipStore;
        const CodecKernels* one;
    };
    std::vector<Form> forms = {{"vector", kV.forward.fdctQuantInts2, kV.forward.fdctQuantPixels2,
                                kV.inverse.dqIdctStore2, kV.inverse.dqIdctClipStore2, &kV},
                               {"plain", kP.forward.fdctQuantInts2, kP.forward.fdctQuantPixels2,
                                kP.inverse.dqIdctStore2, kP.inverse.dqIdctClipStore2, &kP}};
    if (cpuProbeAvx2())
        forms.push_back({"avx2", fdctQuantInts2Avx2, fdctQuantPixels2Avx2, dqIdctStore2Avx2,
                         dqIdctClipStore2Avx2, &kV});
    std::mt19937 rng(53);
    const int n = blockCount() / 10;
    for (const Form& f : forms)
        for (int i = 0; i < n; ++i) {
            const int quant = 1 + static_cast<int>(rng() % 31);
            const int intra = rng() & 1, chroma = rng() & 1, mq = rng() & 1;
            // Strides of one or two rows of eight values (or of 8 and 16 pixels).
            const int rowsA = 1 + static_cast<int>(rng() % 2),
                      rowsB = 1 + static_cast<int>(rng() % 2);
            // The range is open, so values run from -4095 to 4095, from -255 to 255 or from -39 to
            // 39.
            const int range = i % 4 == 0 ? 4096 : i % 4 == 1 ? 256 : 40;
            int32_t a[128], b[128];
            for (auto& v : a) v = static_cast<int32_t>(rng() % (2 * range - 1)) - (range - 1);
            for (auto& v : b) v = static_cast<int32_t>(rng() % (2 * range - 1)) - (range - 1);
            int8_t gotA[64], gotB[64], wantA[64], wantB[64];
            // The two-block form takes both sources with their strides first and then both
            // outputs, unlike the one-block form, where the output comes before the stride.
            f.ints(a, 32 * rowsA, b, 32 * rowsB, gotA, gotB, quant, intra, chroma, mq);
            f.one->forward.fdctQuantInts(a, wantA, 32 * rowsA, quant, intra, chroma, mq);
            f.one->forward.fdctQuantInts(b, wantB, 32 * rowsB, quant, intra, chroma, mq);
            ASSERT_EQ(std::memcmp(gotA, wantA, 64), 0) << f.name << " " << i;
            ASSERT_EQ(std::memcmp(gotB, wantB, 64), 0) << f.name << " " << i;

            auto pa = randomBytes(rng, 128), pb = randomBytes(rng, 128);
            if (i % 4 == 1) std::fill(pa.begin(), pa.end(), 255);
            f.pixels(pa.data(), 8 * rowsA, pb.data(), 8 * rowsB, gotA, gotB, quant, intra, chroma,
                     mq);
            f.one->forward.fdctQuantPixels(pa.data(), wantA, 8 * rowsA, quant, intra, chroma, mq);
            f.one->forward.fdctQuantPixels(pb.data(), wantB, 8 * rowsB, quant, intra, chroma, mq);
            ASSERT_EQ(std::memcmp(gotA, wantA, 64), 0) << f.name << " pixels " << i;
            ASSERT_EQ(std::memcmp(gotB, wantB, 64), 0) << f.name << " pixels " << i;

            int8_t la[64], lb[64];
            randomLevels(rng, la, i);
            randomLevels(rng, lb, i + 1);
            int32_t outA[128], outB[128], keepA[128], keepB[128];
            for (auto& v : outA) v = static_cast<int32_t>(rng());
            for (auto& v : outB) v = static_cast<int32_t>(rng());
            // Output and expectation start from the same random contents. Comparing all 128 values
            // then also proves that the gaps between rows were left alone.
            std::memcpy(keepA, outA, sizeof outA);
            std::memcpy(keepB, outB, sizeof outB);
            f.store(la, lb, outA, 32 * rowsA, outB, 32 * rowsB, quant, intra, chroma, mq);
            f.one->inverse.dqIdctStore(la, keepA, 32 * rowsA, quant, intra, chroma, mq);
            f.one->inverse.dqIdctStore(lb, keepB, 32 * rowsB, quant, intra, chroma, mq);
            ASSERT_EQ(std::memcmp(outA, keepA, sizeof outA), 0) << f.name << " " << i;
            ASSERT_EQ(std::memcmp(outB, keepB, sizeof outB), 0) << f.name << " " << i;

            auto ca = randomBytes(rng, 128), cb = randomBytes(rng, 128);
            // Copied before the call, since the form writes into ca and cb directly.
            auto ka = ca, kb = cb;
            f.clipStore(la, lb, ca.data(), 8 * rowsA, cb.data(), 8 * rowsB, quant, intra, chroma,
                        mq);
            f.one->inverse.dqIdctClipStore(la, ka.data(), 8 * rowsA, quant, intra, chroma, mq);
            f.one->inverse.dqIdctClipStore(lb, kb.data(), 8 * rowsB, quant, intra, chroma, mq);
            ASSERT_EQ(ca, ka) << f.name << " clipped " << i;
            ASSERT_EQ(cb, kb) << f.name << " clipped " << i;
        }
}

TEST(MmxKernels, QuantEdgeCases)
{
    // 65536 / 2 = 32768 does not fit in a signed 16-bit value and is held to 32767. The next
    // entries are 65536 / 6 rounded up to 10923 and 65536 / 62 rounded down to 1057.
    EXPECT_EQ(quantReciprocals16[1][0], 32767);
    EXPECT_EQ(quantReciprocals16[3][0], 10923);
    EXPECT_EQ(quantReciprocals16[31][3], 1057);
    EXPECT_EQ(quantReciprocals16[0][0], 0);
    int32_t c[64] = {805};
    int8_t lv[64];
    kV.forward.quantRecip(c, lv, 8, 1, 0, 0, 0);
    // (805 + 4) / 8 = 101 with rounding; the quantiser of 8 has no part in it.
    EXPECT_EQ(static_cast<uint8_t>(lv[0]), 101);
    // 805 is the DC of a flat pixel block of 100.6: make one the fused kernels see as 805.
    uint8_t px[64];
    for (int k = 0; k < 64; ++k) px[k] = k < 40 ? 101 : 100; // sum 6440, DC 805
    int32_t dc[64];
    kV.forward.fdctPixels(px, dc, 8, 1);
    ASSERT_EQ(dc[0], 805);
    kV.forward.fdctQuantPixels(px, lv, 8, 8, 1, 0, 0);
    // The same DC of 805 gives 100 here, which is 805 / 8 truncated. This difference from the
    // separate quantiser is the one the model's last argument stands for.
    EXPECT_EQ(static_cast<uint8_t>(lv[0]), 100);
    c[0] = -3000;
    kV.forward.quantRecip(c, lv, 4, 0, 0, 0, 0);
    // (3000 - 2) / 8 = 374 is clipped to 127 and then carries the sign; -128 is not used.
    EXPECT_EQ(lv[0], -127);
    EXPECT_EQ(mmxLevel(12, 6, true), 0);
    EXPECT_EQ(plainLevel(12, 6, true), 1);
}

// ---------------------------------------------------------------- Annex J edge kernels

// Edges that the filter changes: small steps around a random level, or anything at all.
std::vector<uint8_t> edgeRows(std::mt19937& rng, size_t n, int kind)
{
    std::vector<uint8_t> v(n);
    // One level for the whole buffer, so the pixels of kind 1 lie close together and form the weak
    // edges a deblocking filter acts on. Random bytes and pure black and white cover the rest.
    const int base = static_cast<int>(rng() % 256);
    for (auto& b : v) {
        const int r = static_cast<int>(rng());
        b = static_cast<uint8_t>(kind % 3 == 0   ? r
                                 : kind % 3 == 1 ? std::clamp(base + r % 41 - 20, 0, 255)
                                                 : ((r & 1) ? 255 : 0));
    }
    return v;
}

TEST(MmxKernels, EdgeKernelsEqualPlain)
{
    std::mt19937 rng(20);
    for (int i = 0; i < 200000; ++i) {
        // Strengths 0 to 12 in turn, with 0 as the case of no filtering strength.
        const int strength = i % 13;
        auto in = edgeRows(rng, 4 * 8, i);
        std::vector<uint8_t> a(32), b(32);
        // The four rows A, B, C and D lie one after another in the buffer, with the edge between B
        // and C. The outputs go to separate rows here; the worked example below filters in place.
        kV.edge.edgeHorizontal8(&in[0], &in[8], &in[16], &in[24], &a[0], &a[8], &a[16], &a[24],
                                strength);
        kP.edge.edgeHorizontal8(&in[0], &in[8], &in[16], &in[24], &b[0], &b[8], &b[16], &b[24],
                                strength);
        ASSERT_EQ(a, b) << i;
        // Vertical, in place, at a stride of 4..20.
        const int stride = 4 + static_cast<int>(rng() % 17);
        auto plane = edgeRows(rng, static_cast<size_t>(stride) * 8, i + 1);
        auto copy = plane;
        kV.edge.edgeVertical8(plane.data(), plane.data(), strength, stride);
        kP.edge.edgeVertical8(copy.data(), copy.data(), strength, stride);
        ASSERT_EQ(plane, copy) << i;
    }
    // A worked edge: QUANT 31, a step of 8 from B to C.
    uint8_t A[8], B[8], C[8], D[8];
    std::fill(A, A + 8, 100);
    std::fill(B, B + 8, 100);
    std::fill(C, C + 8, 108);
    std::fill(D, D + 8, 108);
    kV.edge.edgeHorizontal8(A, B, C, D, A, B, C, D, deblockStrength[31]);
    // The filter computes (100 - 4 * 100 + 4 * 108 - 108) / 8 = 3, so B rises and C falls by 3. A
    // and D move by 1 toward each other. The step of 8 becomes an even ramp of 2 per pixel.
    EXPECT_EQ(A[3], 101);
    EXPECT_EQ(B[3], 103);
    EXPECT_EQ(C[3], 105);
    EXPECT_EQ(D[3], 107);
}

TEST(MmxKernels, DeblockGivesTheSamePlanesWithAndWithoutMmx)
{
    std::mt19937 rng(21);
    for (const auto& [w, h] : {std::pair{176, 144}, {44, 36}, {20, 12}, {128, 96}}) {
        // The planes are 16 pixels wider than the picture, so filtering must go by the width and
        // not by the stride.
        const int stride = w + 16, sh = h;
        // Counted from the stride rather than the width: 176 + 16 = 192 gives 12 macroblocks per
        // row, and 9 rows make 108.
        const int mbs = ((stride + 15) / 16) * ((sh + 15) / 16);
        auto Y = edgeRows(rng, static_cast<size_t>(stride) * sh, 1);
        auto U = edgeRows(rng, static_cast<size_t>(stride / 2) * sh / 2, 2);
        auto V = edgeRows(rng, static_cast<size_t>(stride / 2) * sh / 2, 0);
        std::vector<uint8_t> coded(mbs);
        std::vector<int32_t> quant(mbs);
        for (int k = 0; k < mbs; ++k) {
            // About a quarter of the macroblocks are marked as not coded, so edges between coded
            // and uncoded neighbours occur, with quantisers that change from one macroblock to the
            // next.
            coded[k] = rng() % 4 != 0;
            quant[k] = 1 + static_cast<int>(rng() % 31);
        }
        const DeblockPlanes in{Y.data(), U.data(),     V.data(),     w,       h,      stride,
                               sh,       coded.data(), quant.data(), nullptr, nullptr};
        std::vector<uint8_t> out[2][3];
        for (int run = 0; run < 2; ++run) {
            // The first run leaves the choice to the processor and the second forces the plain
            // kernels. Both read the same input planes.
            cpuSetNoMmx(run == 1);
            // Both runs start from zeroed planes, so bytes that neither of them writes compare
            // equal.
            out[run][0].assign(Y.size(), 0);
            out[run][1].assign(U.size(), 0);
            out[run][2].assign(V.size(), 0);
            pfDeblock(in, {out[run][0].data(), out[run][1].data(), out[run][2].data()});
        }
        // The override applies to the whole process, so it must not stay on for the tests that
        // follow.
        cpuSetNoMmx(false);
        for (int p = 0; p < 3; ++p)
            EXPECT_EQ(out[0][p], out[1][p]) << w << "x" << h << " plane " << p;
    }
}

} // namespace

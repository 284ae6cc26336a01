// The zero-block tests against the real forward transforms and quantisers: every inter block the
// test passes must give 64 zero levels, and every intra block it passes 63 zero AC levels and the
// DC level of the DC path, through both kernel records, fused and unfused, at every quantiser.
// The blocks are the shapes that push a bound of this kind hardest, each at every amplitude the
// test still passes: single peaks at every position, flat blocks, checkerboards, ramps, the
// transform's own basis functions (alone and over a flat offset), and random blocks scaled to
// just under the bound; intra blocks take them over every mean the pixels allow.
#include "codec/common/kernels/idct.h"
#include "codec/common/kernels/kernels.h"
#include "codec/encoder/coding/zero_block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <random>
#include <string>

namespace
{

using Block = std::array<int32_t, 64>;

BlockSums sumsOf(const Block& b)
{
    BlockSums s{0, 0};
    for (int32_t v : b) {
        s.sum += v;
        s.squares += v * v;
    }
    return s;
}

const CodecKernels* const kForms[] = {&codecKernelsPlain(), &codecKernelsMmx()};

void expectSums(BlockSums got, const Block& b)
{
    const BlockSums want = sumsOf(b);
    EXPECT_EQ(got.sum, want.sum);
    EXPECT_EQ(got.squares, want.squares);
}

struct Checker {
    int q = 1;      // the quantiser handed to the kernels
    int chroma = 0; // with modQuant, the kernels quantise by chromaQuantTable[q]
    int modQuant = 0;
    bool intra = false; // the intra rule on pixels, else the inter rule on residuals
    int mean = 0;       // added to every value of an intra block
    long accepted = 0;

    int effective() const { return chroma && modQuant ? chromaQuantTable[q] : q; }

    // Whether the test passes the block; if it does, every form must give what the test says.
    bool check(const Block& b, const std::string& what)
    {
        return intra ? checkIntra(b, what) : checkInter(b, what);
    }

    struct Levels {
        int8_t fused[64], unfused[64];
    };

    Levels interLevels(const CodecKernels& k, const Block& b) const
    {
        Levels l;
        int32_t coef[64];
        k.forward.fdctQuantInts(b.data(), l.fused, 32, q, 0, chroma, modQuant);
        k.forward.fdctInts(b.data(), coef, 32, 0);
        k.forward.quantRecip(coef, l.unfused, q, 0, 0, chroma, modQuant);
        return l;
    }

    Levels intraLevels(const CodecKernels& k, const uint8_t* px) const
    {
        Levels l;
        int32_t coef[64];
        k.forward.fdctQuantPixels(px, l.fused, 8, q, 1, chroma, modQuant);
        k.forward.fdctPixels(px, coef, 8, 1);
        k.forward.quantIntraDiv(coef, l.unfused, q, 1, 0, chroma, modQuant);
        return l;
    }

    bool checkInter(const Block& b, const std::string& what)
    {
        if (!encQuantisesToZero(sumsOf(b), effective())) return false;
        ++accepted;
        for (const CodecKernels* k : kForms) {
            expectSums(k->pixel.blockSums(b.data(), 32), b);
            expectZeroFrom(interLevels(*k, b), 0, what, *k);
        }
        return true;
    }

    bool checkIntra(const Block& shape, const std::string& what)
    {
        std::array<uint8_t, 64> px;
        Block asInts;
        for (int i = 0; i < 64; ++i) {
            asInts[size_t(i)] = mean + shape[size_t(i)];
            if (asInts[size_t(i)] < 0 || asInts[size_t(i)] > 255) return false; // no such picture
            px[size_t(i)] = uint8_t(asInts[size_t(i)]);
        }
        if (!encIntraAcQuantisesToZero(sumsOf(asInts), effective())) return false;
        ++accepted;
        for (const CodecKernels* k : kForms) {
            expectSums(k->pixel.pixelSums(px.data(), 8), asInts);
            const Levels l = intraLevels(*k, px.data());
            const int8_t dc = k->forward.intraDcLevel(px.data(), 8);
            if (l.fused[0] != dc) fail(what + ", DC", *k, 0, l.fused[0], dc);
            expectZeroFrom(l, 1, what, *k);
        }
        return true;
    }

    // Both sets of levels are zero from `from` on; the first that is not is reported.
    void expectZeroFrom(const Levels& l, int from, const std::string& what,
                        const CodecKernels& k) const
    {
        for (int i = from; i < 64; ++i)
            if (l.fused[i] != 0 || l.unfused[i] != 0) {
                fail(what, k, i, l.fused[i], l.unfused[i]);
                return;
            }
    }

    void fail(const std::string& what, const CodecKernels& k, int i, int8_t a, int8_t b) const
    {
        ADD_FAILURE() << what << (intra ? " (intra, mean " + std::to_string(mean) + ")" : "")
                      << " at quantiser " << q << " (effective " << effective() << "), "
                      << (k.vector ? "vector" : "plain") << " form: level " << i << " is " << int(a)
                      << " / " << int(b);
    }

    // make(a) for a = 1, 2, ... and -1, -2, ... while the test passes the block.
    void everyAmplitude(const std::function<Block(int)>& make, const std::string& what)
    {
        for (int sign : {1, -1})
            for (int a = 1; a < 4096 && check(make(sign * a), what); ++a) {
            }
    }
};

double basis(int u, int i)
{
    const double scale = u == 0 ? std::sqrt(0.125) : 0.5;
    return scale * std::cos((2 * i + 1) * u * M_PI / 16);
}

void checkAllShapes(Checker& c, std::mt19937& rng)
{
    for (int at = 0; at < 64; ++at)
        c.everyAmplitude(
            [&](int a) {
                Block b{};
                b[size_t(at)] = a;
                return b;
            },
            "a peak at " + std::to_string(at));
    c.everyAmplitude(
        [](int a) {
            Block b;
            b.fill(a);
            return b;
        },
        "a flat block");
    c.everyAmplitude(
        [](int a) {
            Block b;
            for (int i = 0; i < 64; ++i) b[size_t(i)] = ((i >> 3) + i) & 1 ? a : -a;
            return b;
        },
        "a checkerboard");
    for (int dir = 0; dir < 3; ++dir)
        c.everyAmplitude(
            [dir](int a) {
                Block b;
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x) {
                        const int t = dir == 0 ? x : dir == 1 ? y : (x + y) / 2;
                        b[size_t(8 * y + x)] = a * (2 * t - 7) / 7;
                    }
                return b;
            },
            "a ramp");
    // The basis functions (of norm 1), alone and over flat offsets.
    for (int u = 0; u < 8; ++u)
        for (int v = 0; v < 8; ++v)
            for (int offset : {0, 3, -5}) {
                c.everyAmplitude(
                    [&](int a) {
                        Block b;
                        for (int y = 0; y < 8; ++y)
                            for (int x = 0; x < 8; ++x)
                                b[size_t(8 * y + x)] =
                                    offset + int(std::lround(a * basis(u, y) * basis(v, x)));
                        return b;
                    },
                    "basis function " + std::to_string(u) + "," + std::to_string(v));
            }
    // Random directions, scaled so that the energy about the mean sits just under the bound.
    std::normal_distribution<double> gauss;
    const double limit = 2 * c.effective() + c.effective() / 2 - 1;
    for (int n = 0; n < 400; ++n) {
        std::array<double, 64> d;
        double norm = 0;
        for (double& v : d) {
            v = gauss(rng);
            norm += v * v;
        }
        const double mean = std::uniform_real_distribution<double>(-limit, limit)(rng) / 8;
        const double scale =
            limit * std::uniform_real_distribution<double>(0.9, 1.0)(rng) / std::sqrt(norm);
        Block b;
        for (int i = 0; i < 64; ++i) b[size_t(i)] = int(std::lround(mean + scale * d[size_t(i)]));
        c.check(b, "a random block");
    }
}

TEST(ZeroBlock, EveryBlockTheTestPassesQuantisesToZerosInBothForms)
{
    std::mt19937 rng(33);
    for (int q = 1; q <= 31; ++q) {
        Checker c;
        c.q = q;
        checkAllShapes(c, rng);
        // Every family reaches blocks the test passes, so none of them passes vacuously.
        EXPECT_GT(c.accepted, 64 * 5) << q;
    }
}

TEST(ZeroBlock, ChromaUnderModifiedQuantisationUsesItsOwnQuantiser)
{
    std::mt19937 rng(34);
    for (int q = 1; q <= 31; q += 3) {
        Checker c;
        c.q = q;
        c.chroma = c.modQuant = 1;
        checkAllShapes(c, rng);
        EXPECT_GT(c.accepted, 0) << q;
    }
}

TEST(ZeroBlock, EveryIntraBlockTheTestPassesHasOnlyItsDcLevel)
{
    std::mt19937 rng(35);
    for (int q = 1; q <= 31; ++q)
        for (int mean : {0, 37, 128, 201, 255}) {
            Checker c;
            c.q = q;
            c.intra = true;
            c.mean = mean;
            checkAllShapes(c, rng);
            EXPECT_GT(c.accepted, 0) << q << " " << mean;
        }
    Checker c;
    c.q = 5;
    c.intra = true;
    c.chroma = c.modQuant = 1;
    c.mean = 90;
    checkAllShapes(c, rng);
    EXPECT_GT(c.accepted, 64 * 5);
}

TEST(ZeroBlock, TheDcPathGivesTheFusedKernelsDcLevelOnEveryBlock)
{
    // Any block, not only those the test passes: flat ones of every value, random ones, and
    // random ones over a narrow range.
    std::mt19937 rng(36);
    std::array<uint8_t, 64> px;
    for (int n = 0; n < 256 + 200000; ++n) {
        if (n < 256) {
            px.fill(uint8_t(n));
        } else {
            const int lo = int(rng() % 256), span = 1 + int(rng() % (n % 2 ? 256 : 9));
            for (auto& p : px) p = uint8_t(std::min(255, lo + int(rng() % unsigned(span))));
        }
        for (const CodecKernels* k : kForms) {
            int8_t levels[64];
            k->forward.fdctQuantPixels(px.data(), levels, 8, 8, 1, 0, 0);
            ASSERT_EQ(k->forward.intraDcLevel(px.data(), 8), levels[0])
                << (k->vector ? "vector" : "plain") << " form, block " << n;
        }
    }
}

TEST(ZeroBlock, TheBoundSitsAtTheQuantisersDeadZone)
{
    // A flat block of value a has the DC coefficient 8a; the inter dead zone of quantiser q
    // passes coefficients below 2q + q/2, so the test may pass flat blocks below (2q + q/2 - 1)/8.
    for (int q = 1; q <= 31; ++q) {
        const int t = 2 * q + q / 2 - 1;
        for (int a = 0; a <= t / 8 + 1; ++a) {
            BlockSums s{64 * a, 64 * a * a};
            EXPECT_EQ(encQuantisesToZero(s, q), 8 * a < t) << q << " " << a;
        }
    }
    // The intra test bounds the AC alone: a flat block of any value passes it.
    EXPECT_TRUE(encIntraAcQuantisesToZero(BlockSums{64 * 255, 64 * 255 * 255}, 1));
    EXPECT_TRUE(encQuantisesToZero(BlockSums{0, 0}, 1));
    // One unit left at quantiser 1 is within the bound; two are not.
    EXPECT_TRUE(encQuantisesToZero(BlockSums{1, 1}, 1));
    EXPECT_FALSE(encQuantisesToZero(BlockSums{2, 2}, 1));
}

} // namespace

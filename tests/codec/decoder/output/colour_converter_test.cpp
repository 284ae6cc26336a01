/*
 * Checks conversion of YUV planes to 16, 24 and 32-bit RGB, grey and dithered 8-bit output against
 * expected values computed here in plain arithmetic. The fixture creates one converter instance
 * per test and puts the shared settings (kernel flag, RGB layout, luminance stretch) into a known
 * state, because those are set without an instance and would leak from one test into the next.
 * Most tests build a picture, convert it through the fixture and compare bytes; others call the
 * converter directly to control the destination buffer or leave out the instance.
 */
#include "codec/decoder/output/colour_converter.h"

#include "codec/common/kernels/pixel_kernels.h"
#include "codec/decoder/decoder_test_hooks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace
{

// A picture of planes sized exactly for ccvtConvertFull.
struct Planes {
    // Chroma is half size in both directions, rounded down: 17 x 9 luma gets 8 x 4 chroma. The
    // defaults give black, and 128 in both chroma planes keeps any luma grey.
    int w, h;
    std::vector<uint8_t> y, u, v;
    Planes(int width, int height, uint8_t yy = 16, uint8_t uu = 128, uint8_t vv = 128)
        : w(width), h(height), y(size_t(width) * height, yy),
          u(size_t(width / 2) * (height / 2), uu), v(size_t(width / 2) * (height / 2), vv)
    {
    }
    void randomise(uint32_t seed)
    {
        // A fixed seed repeats the same picture on each run, so a mismatch can be reproduced. The
        // planes are filled in the order Y, U, V from one generator.
        std::mt19937 rng(seed);
        for (auto* p : {&y, &u, &v})
            for (auto& b : *p) b = static_cast<uint8_t>(rng());
    }
};

class ColourConverterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        uint16_t status = 0;
        ccvtGlobalInit(&status);
        ASSERT_EQ(status, 0);
        instance = ccvtCreate(&status);
        ASSERT_NE(instance, nullptr);
        // The table kernels; the MMX kernel has its own tests.
        dectest::ccvtSetMmxFlag(0);
        // The arguments are the bits dropped from red, green and blue, then their shifts, here 555
        // with red on top. Tests that change the layout rely on this call to restore it for the
        // next one.
        ccvtSetRgbLayout(3, 3, 3, 10, 5, 0);
    }
    void TearDown() override
    {
        uint16_t status = 0;
        ccvtDestroy(instance, &status);
        // Puts back the stretch and the processor's own MMX setting, which tests may have changed,
        // before the global tables are freed.
        ccvtSetLuminanceStretch(1, 16, 1.164);
        dectest::ccvtSetMmxFlag(cpuHasMmx());
        ccvtGlobalFree();
    }
    std::vector<uint8_t> convert(uint32_t depth, const Planes& p, uint32_t flags = 0,
                                 const CcvtChangeMap* map = nullptr, uint16_t* status = nullptr)
    {
        // The buffer holds exactly one picture. The refused depths 12 and 15 get one byte per
        // pixel by integer division.
        std::vector<uint8_t> out(size_t(p.w) * p.h * (depth == 8 ? 1 : depth / 8), 0xAB);
        uint16_t s = 0;
        ccvtConvertFull(depth, p.y.data(), p.u.data(), p.v.data(), p.w, p.h, flags, out.data(),
                        instance, map, status ? status : &s);
        // A caller that passes no status pointer gets no error report; its comparison of the
        // pixels has to show the failure.
        return out;
    }
    ColourConverter* instance = nullptr;
};

// The converter's matrix, packing and dither tables, written out independently of its code.
int roundAway(double x)
{
    return int(x < 0 ? std::trunc(x - 0.5) : std::trunc(x + 0.5));
}
// Luma 126 gives 110 * 1.164 = 128.04, so 128; 235 gives 254.9, so 255, and anything brighter is
// capped there.
int stretched(int y)
{
    return y <= 16 ? 0 : std::min(roundAway((y - 16) * 1.164), 255);
}
// Chroma is limited to 16..240 and spread over 255 steps around zero: 128 gives 127.5 - 127.5 = 0,
// and 240 gives 127.5, which for red is 203.49, so 203.
int chromaTerm(int v, double k)
{
    const double c = (std::clamp(v, 16, 240) - 16) * 255.0 / 224.0 - 127.5;
    return roundAway(k * c);
}
// Each term is rounded before the sum, as with one table per term; rounding the sum instead could
// differ by one. For Y 82, U 90, V 240, green is 77 - 104 + 17 = -10, clamped to 0.
void expectedRgb(int y, int u, int v, int rgb[3])
{
    const int l = stretched(y);
    rgb[0] = std::clamp(l + chromaTerm(v, 1.596), 0, 255);
    rgb[1] = std::clamp(l + chromaTerm(v, -0.813) + chromaTerm(u, -0.392), 0, 255);
    rgb[2] = std::clamp(l + chromaTerm(u, 2.017), 0, 255);
}
// Adds half of the step that is lost, so values round instead of being cut: with loss 3, 100
// becomes 104 >> 3 = 13. The cap matters at the top, where 254 + 4 = 258 would give 32 and spill
// out of a five-bit field.
int pack(int c, int loss, int shift)
{
    int t = c + (loss ? 1 << (loss - 1) : 0);
    return (std::min(t, 255) >> loss) << shift;
}
// The offsets repeat every four rows and columns, and U and V share one. Nine luma levels and five
// levels for each chroma give 225 indices from 10 to 234. With all inputs 128 at row 0, column 0,
// luma 114 is level 4 and chroma 106 is level 1, so the index is 10 + 4 + 9 + 45 = 68.
int ditherIndex(int y, int u, int v, int row, int col)
{
    static const int dy[4][4] = {
        {-14, 1, -10, 5}, {8, -6, 12, -3}, {-8, 6, -12, 3}, {14, -1, 10, -5}};
    static const int dc[4][4] = {
        {-22, 1, -16, 7}, {13, -10, 19, -4}, {-13, 10, -19, 4}, {22, -1, 16, -7}};
    auto yLevel = [](int x) {
        const int b[] = {30, 57, 84, 112, 139, 167, 194, 221};
        int l = 0;
        while (l < 8 && x >= b[l]) ++l;
        return l;
    };
    auto cLevel = [](int x) {
        const int b[] = {62, 107, 151, 196};
        int l = 0;
        while (l < 4 && x >= b[l]) ++l;
        return l;
    };
    const int d = dc[row & 3][col & 3];
    return 10 + yLevel(y + dy[row & 3][col & 3]) + 9 * cLevel(u + d) + 45 * cLevel(v + d);
}

TEST_F(ColourConverterTest, PlainKernelRedGreenBlackWhiteAndGrey)
{
    struct Case {
        uint8_t y, u, v;
        int r, g, b;
    } cases[] = {
        {16, 128, 128, 0, 0, 0},  {235, 128, 128, 255, 255, 255}, {126, 128, 128, 128, 128, 128},
        {82, 90, 240, 255, 0, 0}, {145, 54, 34, 0, 255, 0},
    };
    for (const Case& c : cases) {
        // A uniform picture makes all eight pixels equal, so a wrong one points at its place in
        // the row and not at the colour arithmetic.
        const Planes p(4, 2, c.y, c.u, c.v);
        const auto out24 = convert(24, p);
        const auto out32 = convert(32, p);
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(out24[i * 3 + 0], c.b) << int(c.y) << " " << int(c.u) << " " << int(c.v);
            EXPECT_EQ(out24[i * 3 + 1], c.g);
            EXPECT_EQ(out24[i * 3 + 2], c.r);
            EXPECT_EQ(out32[i * 4 + 0], c.b);
            EXPECT_EQ(out32[i * 4 + 1], c.g);
            EXPECT_EQ(out32[i * 4 + 2], c.r);
            EXPECT_EQ(out32[i * 4 + 3], 0);
        }
    }
}

TEST_F(ColourConverterTest, RandomPicturesMatchTheTableRules)
{
    Planes p(48, 32);
    p.randomise(7);
    const auto out24 = convert(24, p);
    ccvtSetRgbLayout(3, 3, 3, 10, 5, 0);
    const auto out555 = convert(16, p);
    ccvtSetRgbLayout(3, 2, 3, 11, 5, 0);
    const auto out565 = convert(16, p);
    ccvtSetRgbLayout(3, 2, 3, 0, 5, 11); // BGR565
    const auto outBgr = convert(16, p);
    // Runs with the BGR layout still set: the expected index ignores the layout, so 8-bit output
    // must not depend on it.
    const auto out8 = convert(8, p);
    for (int r = 0; r < p.h; ++r) {
        for (int x = 0; x < p.w; ++x) {
            // Four luma pixels share a chroma sample: row 3, column 5 is luma index 149 and chroma
            // index 24 + 2 = 26.
            const int i = r * p.w + x, c = (r / 2) * (p.w / 2) + x / 2;
            int rgb[3];
            expectedRgb(p.y[i], p.u[c], p.v[c], rgb);
            ASSERT_EQ(out24[i * 3 + 2], rgb[0]) << x << "," << r;
            ASSERT_EQ(out24[i * 3 + 1], rgb[1]);
            ASSERT_EQ(out24[i * 3 + 0], rgb[2]);
            auto word = [&](const std::vector<uint8_t>& o) { return o[i * 2] | o[i * 2 + 1] << 8; };
            ASSERT_EQ(word(out555), pack(rgb[0], 3, 10) | pack(rgb[1], 3, 5) | pack(rgb[2], 3, 0));
            ASSERT_EQ(word(out565), pack(rgb[0], 3, 11) | pack(rgb[1], 2, 5) | pack(rgb[2], 3, 0));
            ASSERT_EQ(word(outBgr), pack(rgb[0], 3, 0) | pack(rgb[1], 2, 5) | pack(rgb[2], 3, 11));
            // The dither takes luma after the stretch but chroma as stored.
            ASSERT_EQ(out8[i], ditherIndex(stretched(p.y[i]), p.u[c], p.v[c], r, x))
                << x << "," << r;
        }
    }
}

TEST_F(ColourConverterTest, GreyOutput)
{
    Planes p(4, 2);
    p.y = {0, 16, 100, 126, 200, 235, 250, 255};
    const auto out24 = convert(24, p, CCVT_FLAG_GREY);
    const auto out8 = convert(8, p, CCVT_FLAG_GREY);
    for (int i = 0; i < 8; ++i) {
        const int s = stretched(p.y[i]);
        // Grey applies a second expansion on top of the stretch, and only at 24 bits: luma 100
        // stretches to 98, which becomes 95 here, while the 8-bit output keeps 98 and merely
        // limits it to 16..235.
        const int g = s <= 16 ? 0 : s >= 235 ? 255 : roundAway((s - 16) * 255.0 / 219.0);
        EXPECT_EQ(out24[i * 3], g);
        EXPECT_EQ(out24[i * 3 + 2], g);
        EXPECT_EQ(out8[i], std::clamp(s, 16, 235));
    }
}

TEST_F(ColourConverterTest, StretchOffAndOutOfRangeScales)
{
    // With the stretch off, luma reaches the output unchanged, even outside 16..235. Offsets 0, 3
    // and 6 are the blue bytes of the first three pixels.
    ccvtSetLuminanceStretch(0, 0, 0.0);
    Planes p(2, 2, 0);
    p.y = {0, 255, 20, 128};
    auto out = convert(24, p);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[3], 255);
    EXPECT_EQ(out[6], 20);
    // high = low gives an infinite scale, high < low a negative one: both stay in 0..255.
    ccvtSetLuminanceStretch(1, 16, INFINITY);
    out = convert(24, p);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[6], 255);
    ccvtSetLuminanceStretch(1, 16, -3.0);
    out = convert(24, p);
    // Luma 20 gives 4 * -3 = -12, which must clamp to 0 and not wrap to a bright value.
    EXPECT_EQ(out[6], 0);
}

TEST_F(ColourConverterTest, ChangeMapThresholdAndCopies)
{
    // 176 x 144: 99 macroblocks. Mark the first five unchanged.
    Planes p(176, 144, 235);
    std::vector<uint8_t> changed(99, 1);
    for (int i = 0; i < 5; ++i) changed[i] = 0;
    std::vector<uint8_t> previous(176 * 144 * 3, 0x55);
    // The two counts sit on either side of a limit: with 93 of 99 changed, unchanged macroblocks
    // are copied from the previous output, but with 94 the whole picture is converted and the
    // flags are ignored.
    for (uint32_t count : {93u, 94u}) {
        if (count == 93)
            changed[5] = 0;
        else
            changed[5] = 1;
        CcvtChangeMap map{99, count, changed.data(), previous.data()};
        const auto out = convert(24, p, 0, &map);
        // Pixel (0, 0) lies in macroblock 0, unchanged; (100, 100) in a changed one.
        EXPECT_EQ(out[0], count == 93 ? 0x55 : 255) << count;
        EXPECT_EQ(out[(100 * 176 + 100) * 3], 255);
        // Column 95, row 15 is the last pixel of macroblock 5, so the copy must cover the full 16
        // x 16 area.
        EXPECT_EQ(out[(15 * 176 + 95) * 3], count == 93 ? 0x55 : 255); // macroblock 5
    }
    // The destination as its own previous output: unchanged macroblocks are left alone.
    std::vector<uint8_t> same(176 * 144 * 3, 0x11);
    CcvtChangeMap map{99, 93, changed.data(), same.data()};
    uint16_t status = 0;
    ccvtConvertFull(24, p.y.data(), p.u.data(), p.v.data(), 176, 144, 0, same.data(), instance,
                    &map, &status);
    EXPECT_EQ(same[0], 0x11);
    EXPECT_EQ(same[(100 * 176 + 100) * 3], 255);
}

TEST_F(ColourConverterTest, StatusCodes)
{
    Planes p(16, 16);
    // Cleared before each call, so the code found belongs to that call.
    uint16_t status = 0;
    convert(12, p, 0, nullptr, &status);
    EXPECT_EQ(status, CCVT_ERR_DEPTH);
    status = 0;
    convert(15, p, 0, nullptr, &status);
    EXPECT_EQ(status, CCVT_ERR_DEPTH);
    // Depth 8 without an instance, with a change map: refused before the instance is read.
    std::vector<uint8_t> changed(1, 0), out(256);
    CcvtChangeMap map{1, 0, changed.data(), nullptr};
    status = 0;
    ccvtConvertFull(8, p.y.data(), p.u.data(), p.v.data(), 16, 16, 0, out.data(), nullptr, &map,
                    &status);
    EXPECT_EQ(status, CCVT_ERR_NO_INSTANCE);
}

TEST_F(ColourConverterTest, EveryDepthWritesExactlyItsBuffer)
{
    // The sizes include an odd one and one narrower than a macroblock, where loops that work in
    // blocks have a remainder to handle.
    for (auto [w, h] : {std::pair{100, 84}, {116, 96}, {17, 9}, {6, 2}}) {
        Planes p(w, h);
        p.randomise(w * h);
        for (uint32_t depth : {8u, 16u, 24u, 32u}) {
            for (uint32_t flags : {0u, CCVT_FLAG_GREY}) {
                const size_t n = size_t(w) * h * (depth / 8);
                // The picture sits between two 32-byte guards. A four-byte store for the last
                // 24-bit pixel, for instance, would change the first byte of the rear guard.
                std::vector<uint8_t> guarded(n + 64, 0xCD);
                uint16_t status = 0;
                ccvtConvertFull(depth, p.y.data(), p.u.data(), p.v.data(), w, h, flags,
                                guarded.data() + 32, instance, nullptr, &status);
                EXPECT_EQ(status, 0);
                EXPECT_TRUE(std::all_of(guarded.begin(), guarded.begin() + 32,
                                        [](uint8_t b) { return b == 0xCD; }));
                EXPECT_TRUE(std::all_of(guarded.end() - 32, guarded.end(),
                                        [](uint8_t b) { return b == 0xCD; }))
                    << w << "x" << h << " depth " << depth;
            }
        }
    }
}

TEST_F(ColourConverterTest, MmxPackerNeedsMatchingShifts)
{
    // Forced on whatever the processor is, because only the choice is read and no picture is
    // converted while the flag is set.
    dectest::ccvtSetMmxFlag(1);
    struct Case {
        // Choice 2 needs 565 and choice 1 needs 555, each with red on top. Other losses, or the
        // right losses with red and blue swapped, give 4.
        int l[3], s[3], choice;
    } cases[] = {
        {{3, 2, 3}, {11, 5, 0}, 2}, {{3, 3, 3}, {10, 5, 0}, 1}, {{3, 3, 2}, {10, 5, 0}, 4},
        {{3, 2, 2}, {11, 5, 0}, 4}, {{3, 2, 3}, {0, 5, 11}, 4}, {{3, 3, 3}, {0, 5, 10}, 4},
    };
    for (const Case& c : cases) {
        ccvtSetRgbLayout(c.l[0], c.l[1], c.l[2], c.s[0], c.s[1], c.s[2]);
        EXPECT_EQ(dectest::ccvtKernelChoice(), c.choice);
    }
    dectest::ccvtSetMmxFlag(0);
    ccvtSetRgbLayout(3, 2, 3, 11, 5, 0);
    EXPECT_EQ(dectest::ccvtKernelChoice(), 0); // without MMX the choice is left alone
}

TEST(ColourConverterInit, CountedInitAndUnbalancedFree)
{
    // Measured relative to the count found, since this test runs without the fixture and cannot
    // assume that it starts at zero.
    const int base = dectest::ccvtInitCount();
    uint16_t status = 0;
    ccvtGlobalInit(&status);
    ccvtGlobalInit(&status);
    EXPECT_EQ(dectest::ccvtInitCount(), base + 2);
    ccvtGlobalFree();
    ccvtGlobalFree();
    EXPECT_EQ(dectest::ccvtInitCount(), base);
    // Only at zero is the additional free unbalanced; at a higher base it would release an
    // initialisation held by someone else.
    if (base == 0) {
        ccvtGlobalFree(); // one free too many changes nothing
        EXPECT_EQ(dectest::ccvtInitCount(), 0);
    }
}

} // namespace

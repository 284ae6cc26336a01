// The converter on the MMX flag: its fixed-point kernel and stretch equal to a transcription of
// the formula at every width and height (into buffers of exactly their size), equal to the table
// kernel on grey, close to FFmpeg's BT.601 conversion on flat colours, and chosen as the layout
// and the change map rules say.
#include "codec/decoder/decoder_test_hooks.h"
#include "codec/decoder/output/colour_converter.h"
#include "tests/codec/common/kernels/colour_model.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace
{

// A 4:2:0 picture with neutral chroma (128), so a test that fills only luma gets grey. The chroma
// height is kept at 1 or more, which gives a one-row picture a chroma row to read. An odd height
// rounds down: 97 luma rows have 48 chroma rows.
struct Picture {
    int w, h;
    std::vector<uint8_t> y, u, v;
    Picture(int width, int height) : w(width), h(height)
    {
        y.assign(static_cast<size_t>(w) * h, 0);
        u.assign(static_cast<size_t>(w / 2) * std::max(h / 2, 1), 128);
        v = u;
    }
};

// Limited-range luma stretched to 0..255, rounded to nearest by adding 0.5 before truncation. 126
// gives 110 * 1.164 + 0.5 = 128.54, so 128, and 235 gives 255.416, so 255. Larger values are
// clamped, and 16 or less is black.
int stretched(int y)
{
    return y <= 16 ? 0 : std::min(static_cast<int>(std::trunc((y - 16) * 1.164 + 0.5)), 255);
}

// Owns one converter instance per test and runs with the MMX flag on. The flag and the RGB layout
// are set through free functions, not on the instance, so they would outlive a test if TearDown
// did not reset them.
class ColourMmxTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        uint16_t status = 0;
        ccvtGlobalInit(&status);
        instance = ccvtCreate(&status);
        dectest::ccvtSetMmxFlag(1);
    }
    void TearDown() override
    {
        uint16_t status = 0;
        dectest::ccvtSetMmxFlag(0);
        ccvtSetRgbLayout(3, 3, 3, 10, 5, 0);
        ccvtDestroy(instance, &status);
        ccvtGlobalFree();
    }
    // Converts the whole picture in one call and returns packed rows of w * depth / 8 bytes. A
    // null map means no change map is passed.
    std::vector<uint8_t> convert(uint32_t depth, const Picture& p,
                                 const CcvtChangeMap* map = nullptr)
    {
        // Exactly the picture's size, so that ASan sees any write past it.
        std::vector<uint8_t> out(static_cast<size_t>(p.w) * p.h * (depth / 8));
        uint16_t status = 0;
        ccvtConvertFull(depth, p.y.data(), p.u.data(), p.v.data(), p.w, p.h, 0, out.data(),
                        instance, map, &status);
        EXPECT_EQ(status, 0);
        return out;
    }
    ColourConverter* instance = nullptr;
};

TEST_F(ColourMmxTest, EqualsItsFormulaAtEveryWidthAndHeight)
{
    // A fixed seed gives the same planes on each run, so a failing width and height can be
    // reproduced.
    std::mt19937 rng(7);
    // Per channel in the order red, green, blue: the low bits dropped and the bit position in the
    // 16-bit word.
    struct Layout {
        uint32_t depth;
        int loss[3], shift[3];
    };
    const Layout layouts[] = {{24, {0, 0, 0}, {0, 0, 0}},
                              {32, {0, 0, 0}, {0, 0, 0}},
                              {16, {3, 3, 3}, {10, 5, 0}},
                              {16, {3, 2, 3}, {11, 5, 0}}};
    // The widths mix multiples of 16 and 8 with ones that leave a remainder, down to a single
    // chroma sample. The heights add odd counts and a single row, where chroma rows and luma rows
    // do not pair up.
    for (const int w : {100, 116, 118, 120, 16, 8, 2}) {
        for (const int h : {96, 97, 15, 2, 1}) {
            Picture p(w, h);
            for (auto* plane : {&p.y, &p.u, &p.v})
                for (auto& b : *plane) b = static_cast<uint8_t>(rng());
            for (const Layout& l : layouts) {
                ccvtSetRgbLayout(l.loss[0], l.loss[1], l.loss[2], l.shift[0], l.shift[1],
                                 l.shift[2]);
                const auto out = convert(l.depth, p);
                const int bpp = static_cast<int>(l.depth / 8);
                for (int r = 0; r < h; ++r)
                    for (int x = 0; x < w; ++x) {
                        const int cw = std::max(w / 2, 1), ch = std::max(h / 2, 1);
                        // Each chroma sample covers 2x2 luma pixels, and the last chroma row is
                        // repeated where luma has one more. At height 97, row 96 would ask for
                        // chroma row 48, but rows end at 47, so it is clamped to 47.
                        const size_t c = static_cast<size_t>(std::min(r / 2, ch - 1)) * (w / 2) +
                                         std::min(x / 2, cw - 1);
                        int rgb[3];
                        colourmodel::yuvToRgb(stretched(p.y[static_cast<size_t>(r) * w + x]),
                                              p.u[c], p.v[c], rgb);
                        const uint8_t* o = &out[(static_cast<size_t>(r) * w + x) * bpp];
                        if (l.depth == 16) {
                            // The 16-bit pixel is stored low byte first. White (255, 255, 255)
                            // must give 0x7C00 | 0x03E0 | 0x001F = 0x7FFF in 5-5-5 and 0xF800 |
                            // 0x07E0 | 0x001F = 0xFFFF in 5-6-5.
                            const int word = o[0] | o[1] << 8;
                            const int want =
                                l.shift[0] == 10
                                    ? (rgb[0] & 0xF8) << 7 | (rgb[1] & 0xF8) << 2 | rgb[2] >> 3
                                    : (rgb[0] & 0xF8) << 8 | (rgb[1] & 0xFC) << 3 | rgb[2] >> 3;
                            ASSERT_EQ(word, want) << w << "x" << h << " at " << x << "," << r;
                        } else {
                            // 24 and 32-bit pixels are stored blue, green, red, the reverse of the
                            // order in rgb.
                            ASSERT_EQ(o[0], rgb[2]) << w << "x" << h << " depth " << l.depth;
                            ASSERT_EQ(o[1], rgb[1]);
                            ASSERT_EQ(o[2], rgb[0]);
                            // The fourth byte of a 32-bit pixel must be written as 0, not left as
                            // it was.
                            if (bpp == 4) {
                                ASSERT_EQ(o[3], 0);
                            }
                        }
                    }
            }
        }
    }
}

TEST_F(ColourMmxTest, RedGreenBlackWhiteAndGrey)
{
    // The expected values are what the fixed-point arithmetic yields, not ideal primaries: red
    // comes out as 253, 0, 1. The white and grey rows equal stretched(235) = 255 and
    // stretched(126) = 128.
    struct Case {
        int y, u, v, r, g, b;
    } cases[] = {{82, 90, 240, 253, 0, 1},
                 {145, 54, 34, 0, 252, 2},
                 {16, 128, 128, 0, 0, 0},
                 {235, 128, 128, 255, 255, 255},
                 {126, 128, 128, 128, 128, 128}};
    for (const Case& c : cases) {
        Picture p(16, 16);
        std::fill(p.y.begin(), p.y.end(), c.y);
        std::fill(p.u.begin(), p.u.end(), c.u);
        std::fill(p.v.begin(), p.v.end(), c.v);
        const auto out = convert(24, p);
        EXPECT_EQ(out[2], c.r) << c.y << "," << c.u << "," << c.v;
        EXPECT_EQ(out[1], c.g);
        EXPECT_EQ(out[0], c.b);
    }
    // On grey both kernels give the stretched luma.
    Picture p(120, 97);
    std::mt19937 rng(8);
    // Only luma is random; chroma stays at the constructor's 128. The values also fall below 16
    // and above 235, so both clamps are compared.
    for (auto& b : p.y) b = static_cast<uint8_t>(rng());
    for (const uint32_t depth : {24u, 32u}) {
        const auto mmx = convert(depth, p);
        // The flag is looked up again on the next conversion, so the same instance can run both
        // kernels. It goes back to 1 before the next depth.
        dectest::ccvtSetMmxFlag(0);
        const auto plain = convert(depth, p);
        dectest::ccvtSetMmxFlag(1);
        EXPECT_EQ(mmx, plain) << depth;
    }
}

TEST_F(ColourMmxTest, LayoutsAndChangeMaps)
{
    // BGR565 has the RGB565 losses but other shifts: the table kernel, with red and blue right.
    ccvtSetRgbLayout(3, 2, 3, 0, 5, 11);
    EXPECT_EQ(dectest::ccvtKernelChoice(), 4);
    Picture red(16, 16);
    std::fill(red.y.begin(), red.y.end(), 82);
    std::fill(red.u.begin(), red.u.end(), 90);
    std::fill(red.v.begin(), red.v.end(), 240);
    auto out = convert(16, red);
    // Red 253 keeps its top five bits, 31, at shift 0. Green 0 and blue 1 lose all their bits, so
    // the word is 0x001F.
    EXPECT_EQ(out[0] | out[1] << 8, 0x001F);
    ccvtSetRgbLayout(3, 2, 3, 11, 5, 0);
    EXPECT_EQ(dectest::ccvtKernelChoice(), 2);
    out = convert(16, red);
    // The shifts bind tighter than the bitwise or: 0xF8 << 8 is 0xF800 and 1 >> 3 is 0, so the
    // word is 0xF800.
    EXPECT_EQ(out[0] | out[1] << 8, (253 & 0xF8) << 8 | 1 >> 3);

    // With MMX a 24-bit change map is ignored: the whole picture is converted.
    Picture p(48, 32);
    std::mt19937 rng(9);
    for (auto* plane : {&p.y, &p.u, &p.v})
        for (auto& b : *plane) b = static_cast<uint8_t>(rng());
    const auto whole = convert(24, p);
    // One entry per 16x16 macroblock: 48x32 has 3 * 2 = 6, none marked as changed. The 0x55 fill
    // makes the result differ from `whole` if bytes of the previous picture were used.
    std::vector<uint8_t> changed(6, 0), previous(whole.size(), 0x55);
    const CcvtChangeMap map{6, 0, changed.data(), previous.data()};
    EXPECT_EQ(convert(24, p, &map), whole);
}

// FFmpeg's limited-range BT.601 conversion to bgr24 of flat colour fields (no chroma siting).
TEST_F(ColourMmxTest, WithinTenLevelsOfFfmpegOnFlatColours)
{
    ASSERT_TRUE(mwktest::requireTool("ffmpeg"));
    mwktest::TempDir dir;
    const int w = 32, h = 32;
    std::vector<uint8_t> yuv;
    std::vector<std::array<int, 3>> colours;
    // Four luma levels (16, 89, 162, 235) by five levels of each chroma plane give 100 colours,
    // with both ends of the nominal range included.
    for (int y = 16; y <= 235; y += 73)
        for (int u = 16; u <= 240; u += 56)
            for (int v = 16; v <= 240; v += 56) colours.push_back({y, u, v});
    // Each colour becomes one raw frame of 1024 Y, 256 U and 256 V bytes, in the plane order of
    // yuv420p.
    for (const auto& c : colours) {
        yuv.insert(yuv.end(), static_cast<size_t>(w) * h, static_cast<uint8_t>(c[0]));
        yuv.insert(yuv.end(), static_cast<size_t>(w) * h / 4, static_cast<uint8_t>(c[1]));
        yuv.insert(yuv.end(), static_cast<size_t>(w) * h / 4, static_cast<uint8_t>(c[2]));
    }
    ASSERT_TRUE(mwktest::writeFile(dir.file("in.yuv"), yuv));
    // Raw video has no header, so the size and pixel format on the command line must match w, h
    // and the planes written above.
    const auto r = mwktest::runCommand(
        "ffmpeg -v error -y -f rawvideo -pix_fmt yuv420p -s 32x32 -i " +
        mwktest::shellQuote(dir.file("in.yuv")) + " -pix_fmt bgr24 -f rawvideo " +
        mwktest::shellQuote(dir.file("out.bgr")));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const auto ref = mwktest::readFile(dir.file("out.bgr"));
    // A short output would make the indexing below run past the end: 100 frames of 32 * 32 * 3
    // bytes are needed.
    ASSERT_EQ(ref.size(), colours.size() * w * h * 3);
    int worst = 0;
    for (size_t i = 0; i < colours.size(); ++i) {
        Picture p(w, h);
        std::fill(p.y.begin(), p.y.end(), colours[i][0]);
        std::fill(p.u.begin(), p.u.end(), colours[i][1]);
        std::fill(p.v.begin(), p.v.end(), colours[i][2]);
        const auto out = convert(24, p);
        // A flat field needs only its first pixel compared. Frame i starts at i * 3072 in the
        // reference, and both sides are in blue, green, red order.
        for (int k = 0; k < 3; ++k)
            worst = std::max(worst, std::abs(out[k] - ref[i * w * h * 3 + k]));
    }
    // Printed on success too, so that a drift within the limit can be noticed.
    std::printf("MMX colour kernel against ffmpeg bgr24 on %zu flat colours: worst %d levels\n",
                colours.size(), worst);
    EXPECT_LE(worst, 10);
}

} // namespace

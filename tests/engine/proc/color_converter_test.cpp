// RGB to YCbCr against the BT.601 studio-range formulas, the centred crop, and the row order of
// the preprocessor's output from both source row orders, scaled and unscaled.
#include "engine/proc/color_converter.h"

#include "engine/proc/picture_buffer.h"
#include "engine/proc/video_preprocessor.h"
#include "tests/engine/proc/picture_test_util.h"
#include "tests/support/kernel_choice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

using proctest::at;
using proctest::Bgr;
using proctest::makeRgb;

namespace
{

// The weights in exact decimal arithmetic, per pixel.
int refY(Bgr c)
{
    return static_cast<int>(0.098 * c.b + 0.257 * c.r + 0.504 * c.g + 16.5);
}
int refCb(Bgr c)
{
    return std::clamp(static_cast<int>(0.439 * c.b - 0.291 * c.g - 0.148 * c.r + 128.5), 0, 255);
}
int refCr(Bgr c)
{
    return std::clamp(static_cast<int>(0.439 * c.r - 0.368 * c.g - 0.071 * c.b + 128.5), 0, 255);
}

// The table method: entries float(weight x k), summed in double in the stated order, per pixel.
struct TableMethod {
    float t[8][256];
    TableMethod()
    {
        const float wf[8] = {0.257f, 0.504f, 0.098f, 0.148f, 0.291f, 0.439f, 0.368f, 0.071f};
        for (int i = 0; i < 8; ++i)
            for (int k = 0; k < 256; ++k)
                t[i][k] = static_cast<float>(static_cast<double>(wf[i]) * k);
    }
    int y(Bgr c) const { return int(((double(t[2][c.b]) + t[0][c.r]) + t[1][c.g]) + 16.5); }
    int cb(Bgr c) const
    {
        return std::clamp(int(double(t[5][c.b]) - (double(t[4][c.g]) + t[3][c.r]) + 128.5), 0, 255);
    }
    int cr(Bgr c) const
    {
        return std::clamp(int((double(t[5][c.r]) - t[6][c.g]) - t[7][c.b] + 128.5), 0, 255);
    }
};

std::unique_ptr<CPictureBuffer> convertUniform(Bgr c)
{
    CColorConverter conv;
    conv.Init(4, 4);
    auto src = makeRgb(4, -4, [&](int, int) { return c; });
    auto dst = std::make_unique<CPictureBuffer>(4, -4, nullptr, 0, CPictureBuffer::YUV420);
    EXPECT_EQ(conv.Convert(*src, *dst), 0);
    return dst;
}

} // namespace

TEST(ColorConverter, ExactOnBlackWhiteAndRed)
{
    struct {
        Bgr c;
        int y, u, v;
    } cases[] = {
        {{0, 0, 0}, 16, 128, 128}, {{255, 255, 255}, 235, 128, 128}, {{0, 0, 255}, 82, 90, 240}};
    for (const auto& k : cases) {
        auto dst = convertUniform(k.c);
        for (int i = 0; i < 16; ++i) EXPECT_EQ(dst->Pixels()[i], k.y);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(dst->PlaneBase(1)[i], k.u);
            EXPECT_EQ(dst->PlaneBase(2)[i], k.v);
        }
    }
}

TEST(ColorConverter, WithinOneOfTheFormulasOverAColourChart)
{
    // Every colour of a 18-level cube, one uniform 2x2 block each.
    const int levels[] = {0,   1,   15,  16,  31,  64,  85,  100, 127,
                          128, 129, 170, 200, 219, 235, 240, 254, 255};
    const int n = std::size(levels);
    const int32_t width = 2 * n * n, height = 2 * n;
    auto colour = [&](int x, int y) {
        const int i = x / 2;
        return Bgr{uint8_t(levels[i % n]), uint8_t(levels[i / n]), uint8_t(levels[y / 2])};
    };
    // Width and height are multiples of 4 (2 x 18 x 18 and 36), so nothing is cropped.
    CColorConverter conv;
    conv.Init(width, height);
    ASSERT_EQ(conv.Width(), width);
    auto src = makeRgb(width, -height, colour);
    CPictureBuffer dst(width, -height, nullptr, 0, CPictureBuffer::YUV420);
    ASSERT_EQ(conv.Convert(*src, dst), 0);
    int off = 0;
    for (int32_t y = 0; y < height; y += 2) {
        for (int32_t x = 0; x < width; x += 2) {
            const Bgr c = colour(x, y);
            EXPECT_NEAR(at(dst, 0, x, y), refY(c), 1);
            EXPECT_NEAR(at(dst, 0, x + 1, y + 1), refY(c), 1);
            EXPECT_NEAR(at(dst, 1, x / 2, y / 2), refCb(c), 1);
            EXPECT_NEAR(at(dst, 2, x / 2, y / 2), refCr(c), 1);
            off += at(dst, 0, x, y) != refY(c);
        }
    }
    EXPECT_LT(off, width * height / 4 / 20) << "the tables should rarely round differently";
}

// The table method itself: entries float(weight x k), summed in double in the stated order.
TEST(ColorConverter, MatchesTheTableMethodBitForBit)
{
    const TableMethod table;
    auto y = [&](Bgr c) { return table.y(c); };
    auto cb = [&](Bgr c) { return table.cb(c); };
    auto cr = [&](Bgr c) { return table.cr(c); };

    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    std::vector<Bgr> colours(512 * 512);
    for (Bgr& c : colours) {
        const uint32_t v = next();
        c = {uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    }
    auto src = makeRgb(512, -512, [&](int x, int yy) { return colours[yy * 512 + x]; });
    CColorConverter conv;
    conv.Init(512, 512);
    CPictureBuffer dst(512, -512, nullptr, 0, CPictureBuffer::YUV420);
    ASSERT_EQ(conv.Convert(*src, dst), 0);
    for (int yy = 0; yy < 512; ++yy)
        for (int x = 0; x < 512; ++x)
            ASSERT_EQ(at(dst, 0, x, yy), y(colours[yy * 512 + x])) << x << "," << yy;
    for (int yy = 0; yy < 512; yy += 2) {
        for (int x = 0; x < 512; x += 2) {
            int u = 0, v = 0;
            for (int i = 0; i < 2; ++i)
                for (int j = 0; j < 2; ++j)
                    u += cb(colours[(yy + i) * 512 + x + j]),
                        v += cr(colours[(yy + i) * 512 + x + j]);
            ASSERT_EQ(at(dst, 1, x / 2, yy / 2), u >> 2) << x << "," << yy;
            ASSERT_EQ(at(dst, 2, x / 2, yy / 2), v >> 2) << x << "," << yy;
        }
    }
}

namespace
{

using Form = CColorConverter::Form;

// Each form, where this processor has it.
const Form kForms[] = {Form::Plain, Form::Sse2, Form::Avx2, Form::Avx512};

// Sets the converter up to run the form; false where this processor lacks it.
bool initWithForm(CColorConverter& conv, Form form, int32_t width, int32_t height)
{
    conv.Init(width, height);
    return conv.UseForm(form) == form;
}

} // namespace

// Every one of the 16.7 M colours, each filling a 2 x 2 block so that the block's U and V are that
// colour's own Cb and Cr: one picture of all blues and greens per red, through each form.
class ColorConverterEveryColour : public testing::TestWithParam<Form>
{
};

TEST_P(ColorConverterEveryColour, MatchesTheTableMethod)
{
    const TableMethod table;
    CColorConverter conv;
    if (!initWithForm(conv, GetParam(), 512, 512)) GTEST_SKIP() << "this processor lacks the form";
    CPictureBuffer src(512, -512, nullptr, 0, CPictureBuffer::RGB24);
    CPictureBuffer dst(512, -512, nullptr, 0, CPictureBuffer::YUV420);
    for (int red = 0; red < 256; ++red) {
        for (int y = 0; y < 512; ++y) {
            uint8_t* row = src.Row(0, y);
            for (int x = 0; x < 512; ++x) {
                row[3 * x] = static_cast<uint8_t>(x / 2);
                row[3 * x + 1] = static_cast<uint8_t>(y / 2);
                row[3 * x + 2] = static_cast<uint8_t>(red);
            }
        }
        ASSERT_EQ(conv.Convert(src, dst), 0);
        int wrong = 0;
        for (int green = 0; green < 256; ++green) {
            const uint8_t* y0 = dst.Row(0, 2 * green);
            const uint8_t* y1 = dst.Row(0, 2 * green + 1);
            const uint8_t* u = dst.Row(1, green);
            const uint8_t* v = dst.Row(2, green);
            for (int blue = 0; blue < 256; ++blue) {
                const Bgr c{uint8_t(blue), uint8_t(green), uint8_t(red)};
                const int y = table.y(c);
                wrong += (y0[2 * blue] != y) + (y1[2 * blue + 1] != y);
                wrong += (u[blue] != table.cb(c)) + (v[blue] != table.cr(c));
            }
        }
        ASSERT_EQ(wrong, 0) << "red " << red;
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, ColorConverterEveryColour, testing::ValuesIn(kForms),
                         testing::PrintToStringParamName());

// Each form against the plain one, byte for byte, on random pictures of widths and heights
// around the forms' steps of 4, 8 and 16 pixels (cropped where they are not multiples of 4), from
// both row orders, with row padding.
class ColorConverterForms : public testing::TestWithParam<Form>
{
};

TEST_P(ColorConverterForms, AgreeWithThePlainFormOnRandomPictures)
{
    std::vector<std::pair<int32_t, int32_t>> sizes;
    for (int32_t w = 4; w <= 41; ++w) sizes.push_back({w, 4 + w % 7});
    for (int32_t w : {63, 64, 65, 639, 640, 641}) sizes.push_back({w, 5 + w % 3});
    for (auto size : {std::pair{130, 98}, {175, 146}, {321, 241}, {640, 480}})
        sizes.push_back(size);
    std::mt19937 random(2027);
    for (const auto& [width, height] : sizes) {
        for (int sign : {-1, 1}) {
            SCOPED_TRACE(testing::Message() << width << "x" << height << " sign " << sign);
            CColorConverter plain, chosen;
            plain.Init(width, sign * height);
            plain.UseForm(Form::Plain);
            if (!initWithForm(chosen, GetParam(), width, sign * height))
                GTEST_SKIP() << "this processor lacks the form";
            auto src = makeRgb(
                width, sign * height,
                [&](int, int) {
                    const uint32_t v = random();
                    return Bgr{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)};
                },
                static_cast<uint8_t>(width % 4));
            const int32_t w = plain.Width(), h = plain.Height();
            for (int dstSign : {-1, 1}) {
                CPictureBuffer a(w, dstSign * h, nullptr, 0, CPictureBuffer::YUV420);
                CPictureBuffer b(w, dstSign * h, nullptr, 0, CPictureBuffer::YUV420);
                ASSERT_EQ(plain.Convert(*src, a), 0);
                ASSERT_EQ(chosen.Convert(*src, b), 0);
                ASSERT_EQ(std::memcmp(a.Pixels(), b.Pixels(), a.ByteSize()), 0) << dstSign;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, ColorConverterForms,
                         testing::Values(Form::Sse2, Form::Avx2, Form::Avx512),
                         testing::PrintToStringParamName());

// The processor test's choice: the widest form it has, and the plain one under the plain-kernels
// override, as the codec's kernels choose.
TEST(ColorConverter, TakesTheFormTheProcessorTestAllows)
{
    CColorConverter conv;
    {
        const mwktest::KernelChoice choice(mwktest::Kernels::Plain);
        conv.Init(16, 16);
        EXPECT_EQ(conv.CurrentForm(), Form::Plain);
    }
    const mwktest::KernelChoice choice(mwktest::Kernels::Processor);
    conv.Init(16, 16);
    EXPECT_EQ(conv.CurrentForm(), VectorFormHere(Form::Avx512));
    EXPECT_NE(conv.CurrentForm(), Form::Plain);
}

TEST(ColorConverter, ChromaAveragesTheFourClampedSamplesOfABlock)
{
    CColorConverter conv;
    conv.Init(4, 4);
    const Bgr colours[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {40, 200, 90}};
    auto src = makeRgb(4, -4, [&](int x, int y) { return colours[(y % 2) * 2 + x % 2]; });
    CPictureBuffer dst(4, -4, nullptr, 0, CPictureBuffer::YUV420);
    ASSERT_EQ(conv.Convert(*src, dst), 0);
    int cb = 0, cr = 0;
    for (const Bgr& c : colours) cb += refCb(c), cr += refCr(c);
    EXPECT_NEAR(dst.PlaneBase(1)[0], cb >> 2, 1);
    EXPECT_NEAR(dst.PlaneBase(2)[0], cr >> 2, 1);
}

TEST(ColorConverter, CropsToMultiplesOfFourAboutTheCentre)
{
    auto colour = [](int x, int y) {
        return Bgr{uint8_t(x * 7 + y), uint8_t(x * 3 + y * 5), uint8_t(y * 11 + x)};
    };
    struct {
        int32_t w, h, x0, y0;
    } cases[] = {
        {321, 241, 1, 1}, {322, 242, 1, 1}, {323, 243, 2, 2}, {320, 240, 0, 0}, {175, 146, 2, 1}};
    for (const auto& c : cases) {
        for (int sign : {-1, 1}) {
            CColorConverter conv;
            conv.Init(c.w, sign * c.h);
            ASSERT_EQ(conv.Width(), c.w & ~3);
            ASSERT_EQ(conv.Height(), c.h & ~3);
            const int32_t w = conv.Width(), h = conv.Height();
            // The crop counts in stored rows: from the top of a top-down source, from the
            // bottom of a bottom-up one.
            const int32_t top = sign < 0 ? c.y0 : c.h - h - c.y0;
            auto full = makeRgb(c.w, sign * c.h, colour);
            auto cropped =
                makeRgb(w, sign * h, [&](int x, int y) { return colour(x + c.x0, y + top); });
            CPictureBuffer a(w, -h, nullptr, 0, CPictureBuffer::YUV420);
            CPictureBuffer b(w, -h, nullptr, 0, CPictureBuffer::YUV420);
            ASSERT_EQ(conv.Convert(*full, a), 0);
            ASSERT_EQ(conv.Convert(*cropped, b), 0);
            EXPECT_EQ(std::memcmp(a.Pixels(), b.Pixels(), a.ByteSize()), 0)
                << c.w << "x" << c.h << " sign " << sign;
        }
    }
}

TEST(ColorConverter, RefusesOtherPictures)
{
    CColorConverter conv;
    conv.Init(16, 16);
    CPictureBuffer yuv(16, -16, nullptr, 0, CPictureBuffer::YUV420);
    CPictureBuffer yuv2(16, -16, nullptr, 0, CPictureBuffer::YUV420);
    CPictureBuffer small(12, -16, nullptr, 0, CPictureBuffer::RGB24);
    CPictureBuffer rgb(16, -16, nullptr, 0, CPictureBuffer::RGB24);
    CPictureBuffer wrongDst(8, -8, nullptr, 0, CPictureBuffer::YUV420);
    EXPECT_EQ(conv.Convert(yuv, yuv2), 7);
    EXPECT_EQ(conv.Convert(small, yuv), 7);
    EXPECT_EQ(conv.Convert(rgb, wrongDst), 7);
    EXPECT_EQ(conv.Convert(rgb, yuv), 0);
}

// A red top-left quadrant on blue: the output must be upright from either source row order,
// whether the picture is scaled or not.
TEST(VideoPreprocessor, AsymmetricPictureComesOutUpright)
{
    const Bgr red{0, 0, 255}, blue{255, 0, 0};
    struct {
        int32_t w, h;
        bool scaled;
    } cases[] = {{176, 144, false}, {128, 96, false}, {352, 288, true}, {640, 480, true}};
    for (const auto& c : cases) {
        for (int sign : {-1, 1}) {
            auto src = makeRgb(
                c.w, sign * c.h,
                [&](int x, int y) { return x < c.w / 2 && y < c.h / 2 ? red : blue; }, 2);
            CVideoPreprocessor pre;
            ASSERT_EQ(pre.Init(c.w, sign * c.h, c.scaled ? 128 : 256, c.scaled ? 96 : 192, 0), 0);
            EXPECT_EQ(pre.IsScaling(), c.scaled);
            int32_t ow = 0, oh = 0;
            EXPECT_EQ(pre.GetOutputSize(&ow, &oh), 1);
            ASSERT_LT(oh, 0) << "the output is top-down";
            CPictureBuffer dst(ow, oh, nullptr, 0, CPictureBuffer::YUV420);
            ASSERT_EQ(pre.Process(*src, dst), 0);
            const int32_t rows = -oh;
            const std::string what =
                std::to_string(c.w) + "x" + std::to_string(c.h) + " sign " + std::to_string(sign);
            // Away from the quadrant edges, where the scaler blends.
            EXPECT_NEAR(at(dst, 0, ow / 8, rows / 8), 82, 1) << what;
            EXPECT_NEAR(at(dst, 0, ow * 7 / 8, rows / 8), refY(blue), 1) << what;
            EXPECT_NEAR(at(dst, 0, ow / 8, rows * 7 / 8), refY(blue), 1) << what;
            EXPECT_NEAR(at(dst, 2, ow / 16, rows / 16), 240, 1) << what;
            EXPECT_NEAR(at(dst, 2, ow / 16, rows * 7 / 16), refCr(blue), 1) << what;
            EXPECT_EQ(pre.Close(), 0);
        }
    }
}

TEST(VideoPreprocessor, ConvertsStraightIntoTheDestinationWhenNotScaling)
{
    CVideoPreprocessor pre;
    ASSERT_EQ(pre.Init(176, -144, 256, 192, 0), 0);
    EXPECT_FALSE(pre.IsScaling());
    int32_t w = 0, h = 0;
    pre.GetOutputSize(&w, &h);
    EXPECT_EQ(w, 176);
    EXPECT_EQ(h, -144);
    auto src = makeRgb(176, -144, [](int x, int y) {
        return Bgr{uint8_t(x), uint8_t(y), uint8_t(x + y)};
    });
    CPictureBuffer viaPre(176, -144, nullptr, 0, CPictureBuffer::YUV420);
    CPictureBuffer direct(176, -144, nullptr, 0, CPictureBuffer::YUV420);
    ASSERT_EQ(pre.Process(*src, viaPre), 0);
    CColorConverter conv;
    conv.Init(176, 144);
    ASSERT_EQ(conv.Convert(*src, direct), 0);
    EXPECT_EQ(std::memcmp(viaPre.Pixels(), direct.Pixels(), direct.ByteSize()), 0);
}

TEST(VideoPreprocessor, RefusesSourcesTooSmall)
{
    CVideoPreprocessor pre;
    EXPECT_EQ(pre.Init(3, -3, 128, 96, 0), 7);
    EXPECT_EQ(pre.Init(4000, -6, 128, 96, 0), 7);
    EXPECT_EQ(pre.Init(352, -288, 128, 96, 0), 0);
    double b = 1.5, c = 2.5;
    int a = 3;
    CVideoPreprocessor::ClearPairs(&a, &b, &c);
    EXPECT_EQ(a, 3);
    EXPECT_EQ(b, 0.0);
    EXPECT_EQ(c, 0.0);
}

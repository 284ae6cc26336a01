// Output sizes, filter taps and picture properties of the scaler, and a loose comparison with
// ffmpeg's Lanczos scaler on a natural picture.
#include "engine/proc/video_scaler.h"

#include "engine/proc/picture_buffer.h"
#include "tests/engine/proc/picture_test_util.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

namespace
{

struct SizeCase {
    int32_t w, h, maxW, maxH, keep, outW, outH;
};

} // namespace

TEST(VideoScaler, OutputSizes)
{
    const SizeCase cases[] = {
        // The presets over common sources, with and without the professional flag.
        {352, 288, 128, 96, 0, 116, 96},
        {352, 288, 112, 80, 0, 100, 84},
        {352, 288, 112, 80, 1, 100, 84},
        {320, 240, 128, 96, 0, 128, 96},
        {320, 240, 112, 80, 0, 108, 80},
        {320, 240, 112, 80, 1, 112, 80},
        {720, 576, 128, 96, 0, 120, 96},
        {720, 576, 112, 80, 0, 104, 84},
        {720, 576, 112, 80, 1, 104, 84},
        {640, 360, 128, 96, 0, 128, 72},
        {640, 360, 112, 80, 0, 124, 68},
        {640, 360, 112, 80, 1, 124, 68},
        {160, 120, 128, 96, 0, 128, 96},
        {720, 576, 128, 96, 1, 128, 96},
        {640, 480, 112, 80, 1, 112, 80},
        // 16:9, 2.35:1, portrait, odd sizes: the caps of 128 and 96 hold whatever the limits.
        {1920, 1080, 112, 80, 0, 124, 68},
        {1920, 816, 128, 96, 0, 128, 52},
        {1920, 816, 112, 80, 1, 128, 52},
        {480, 640, 128, 96, 0, 72, 96},
        {200, 300, 112, 80, 1, 64, 96},
        {321, 241, 128, 96, 0, 124, 96},
        {333, 199, 112, 80, 0, 120, 72},
        {1280, 720, 256, 192, 0, 128, 72},
        {113, 60, 112, 80, 0, 128, 64},
    };
    for (const SizeCase& c : cases) {
        for (int sign : {1, -1}) {
            CVideoScaler scaler;
            ASSERT_EQ(scaler.SetSizes(c.w, sign * c.h, c.maxW, c.maxH, c.keep), 0);
            EXPECT_TRUE(scaler.IsScaling());
            EXPECT_EQ(scaler.OutputWidth(), c.outW)
                << c.w << "x" << c.h << " in " << c.maxW << "x" << c.maxH;
            EXPECT_EQ(scaler.OutputHeight(), c.outH)
                << c.w << "x" << c.h << " in " << c.maxW << "x" << c.maxH;
            EXPECT_EQ(scaler.RowStep(), sign > 0 ? -1 : 1);
        }
    }
}

TEST(VideoScaler, SourceThatFitsIsLeftAlone)
{
    CVideoScaler scaler;
    ASSERT_EQ(scaler.SetSizes(176, -144, 256, 192, 0), 0);
    EXPECT_FALSE(scaler.IsScaling());
    EXPECT_EQ(scaler.OutputWidth(), 176);
    EXPECT_EQ(scaler.OutputHeight(), 144);

    CPictureBuffer src(176, -144, nullptr, 0, CPictureBuffer::YUV420);
    CPictureBuffer dst(176, -144, nullptr, 0, CPictureBuffer::YUV420);
    std::memset(src.Pixels(), 200, src.ByteSize());
    std::memset(dst.Pixels(), 7, dst.ByteSize());
    EXPECT_EQ(scaler.Scale(src, dst), 0);
    EXPECT_EQ(dst.Pixels()[0], 7);
}

TEST(VideoScaler, RefusesSourcesTooSmallToScale)
{
    CVideoScaler scaler;
    // Thin sources lose every row at their aspect; empty ones and empty limits are wrong calls.
    EXPECT_EQ(scaler.SetSizes(2000, 8, 128, 96, 0), 7);
    EXPECT_EQ(scaler.SetSizes(8, -3000, 112, 80, 0), 7);
    EXPECT_EQ(scaler.SetSizes(0, 100, 128, 96, 0), 7);
    EXPECT_EQ(scaler.SetSizes(100, 0, 128, 96, 0), 7);
    EXPECT_EQ(scaler.SetSizes(300, 200, 0, 96, 0), 7);
    EXPECT_FALSE(scaler.IsScaling());
}

TEST(VideoScaler, TapsSumToOneAndStayInTheirRange)
{
    for (auto [src, out] : {std::pair{160, 128},
                            {352, 116},
                            {640, 128},
                            {1920, 128},
                            {96, 96},
                            {113, 128},
                            {60, 64}}) {
        CVideoScaler::Filter f;
        ASSERT_TRUE(CVideoScaler::BuildTaps(src, out, f));
        EXPECT_EQ(f.maxTaps, static_cast<int32_t>(std::ceil(4.0f * (float(src) / float(out)))));
        for (int32_t i = 0; i < out; ++i) {
            const int32_t n = f.end[i] - f.start[i];
            ASSERT_GE(n, 1);
            ASSERT_LE(n, f.maxTaps);
            ASSERT_GE(f.start[i], 0);
            ASSERT_LE(f.end[i], src + 2 * f.margin);
            double sum = 0;
            for (int32_t k = 0; k < n; ++k) sum += f.taps[i * f.maxTaps + k];
            EXPECT_NEAR(sum, 1.0, 1e-5) << src << "->" << out << " at " << i;
        }
    }
    CVideoScaler::Filter f;
    ASSERT_TRUE(CVideoScaler::BuildTaps(160, 128, f));
    EXPECT_EQ(f.maxTaps, 5);
    EXPECT_EQ(f.margin, 3);
}

TEST(VideoScaler, UniformPicturesKeepTheirValue)
{
    struct {
        int32_t w, h, maxW, maxH, type;
    } cases[] = {
        {720, 576, 128, 96, CPictureBuffer::YUV420},
        {720, 576, 128, 96, CPictureBuffer::RGB24},
        {640, 360, 112, 80, CPictureBuffer::YUV420},
        {200, 300, 112, 80, CPictureBuffer::RGB24},
        // Wider than the limit but shallow: the output is larger than the source both ways.
        {113, 60, 112, 80, CPictureBuffer::RGB24},
    };
    for (const auto& c : cases) {
        for (uint8_t value : {0, 1, 77, 128, 254, 255}) {
            CVideoScaler scaler;
            ASSERT_EQ(scaler.SetSizes(c.w, -c.h, c.maxW, c.maxH, 0), 0);
            CPictureBuffer src(c.w, -c.h, nullptr, 0, c.type);
            CPictureBuffer dst(scaler.OutputWidth(), -scaler.OutputHeight(), nullptr, 1, c.type);
            std::memset(src.Pixels(), value, src.ByteSize());
            ASSERT_EQ(scaler.Scale(src, dst), 0);
            for (int p = 0; p < dst.PlaneCount(); ++p) {
                const int32_t width =
                    (c.type == CPictureBuffer::RGB24 ? 3 : 1) * dst.Width() / (p ? 2 : 1);
                for (int32_t y = 0; y < dst.PlaneRows(p); ++y)
                    for (int32_t x = 0; x < width; ++x)
                        ASSERT_EQ(dst.Row(p, y)[x], value)
                            << c.w << "x" << c.h << " type " << c.type << " plane " << p << " at "
                            << x << "," << y;
            }
        }
    }
}

TEST(VideoScaler, OvershootAtASharpEdgeIsClamped)
{
    // A black-white step: the sinc rings past both levels next to the edge.
    CVideoScaler scaler;
    ASSERT_EQ(scaler.SetSizes(320, -240, 128, 96, 0), 0);
    CPictureBuffer src(320, -240, nullptr, 0, CPictureBuffer::YUV420);
    for (int32_t y = 0; y < 240; ++y)
        for (int32_t x = 0; x < 320; ++x) src.Row(0, y)[x] = x < 163 ? 0 : 255;
    std::memset(src.PlaneBase(1), 128, 2 * 160 * 120);
    CPictureBuffer dst(128, -96, nullptr, 0, CPictureBuffer::YUV420);
    ASSERT_EQ(scaler.Scale(src, dst), 0);
    const uint8_t* row = dst.Row(0, 50);
    // Left of the edge stays at 0 (a wrapped negative would read as a bright value), right at 255.
    for (int32_t x = 0; x < 60; ++x) EXPECT_EQ(row[x], 0) << x;
    for (int32_t x = 70; x < 128; ++x) EXPECT_EQ(row[x], 255) << x;
    EXPECT_GT(row[65], 40);
    EXPECT_LT(row[65], 215);
}

namespace
{

// One frame of a natural-looking picture from ffmpeg, as raw planes.
std::vector<uint8_t> ffmpegFrame(const mwktest::TempDir& dir, const std::string& pixFmt,
                                 const std::string& filter, const std::string& name)
{
    const std::string out = dir.file(name);
    const std::string cmd = "ffmpeg -v error -y -f lavfi -i mandelbrot=size=352x288 -frames:v 1 " +
                            (filter.empty() ? "" : "-vf " + filter + " ") + "-pix_fmt " + pixFmt +
                            " -f rawvideo " + mwktest::shellQuote(out);
    const auto r = mwktest::runCommand(cmd);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return mwktest::readFile(out);
}

} // namespace

TEST(VideoScaler, CloseToFfmpegLanczosOnANaturalPicture)
{
    ASSERT_TRUE(mwktest::requireTool("ffmpeg"));
    mwktest::TempDir dir;
    const std::string lanczos = "scale=116:96:flags=lanczos";

    // YUV 4:2:0, in both stored row orders.
    const auto srcYuv = ffmpegFrame(dir, "yuv420p", "", "src.yuv");
    const auto refYuv = ffmpegFrame(dir, "yuv420p", lanczos, "ref.yuv");
    ASSERT_EQ(srcYuv.size(), 352u * 288 * 3 / 2);
    ASSERT_EQ(refYuv.size(), 116u * 96 * 3 / 2);
    for (int sign : {-1, 1}) {
        CPictureBuffer src(352, sign * 288, nullptr, 0, CPictureBuffer::YUV420);
        // A bottom-up source holds the same picture with its rows turned over.
        const uint8_t* planes[3] = {srcYuv.data(), srcYuv.data() + 352 * 288,
                                    srcYuv.data() + 352 * 288 * 5 / 4};
        for (int p = 0; p < 3; ++p) {
            const int32_t w = p ? 176 : 352, rows = p ? 144 : 288;
            for (int32_t y = 0; y < rows; ++y)
                std::memcpy(src.Row(p, sign < 0 ? y : rows - 1 - y), planes[p] + y * w, w);
        }
        CVideoScaler scaler;
        ASSERT_EQ(scaler.SetSizes(352, sign * 288, 128, 96, 0), 0);
        ASSERT_EQ(scaler.OutputWidth(), 116);
        CPictureBuffer dst(116, -96, nullptr, 0, CPictureBuffer::YUV420);
        ASSERT_EQ(scaler.Scale(src, dst), 0);
        const double lumaPsnr = proctest::psnr(dst.Pixels(), refYuv.data(), 116 * 96);
        const double chromaPsnr =
            proctest::psnr(dst.PlaneBase(1), refYuv.data() + 116 * 96, 2 * 58 * 48);
        EXPECT_GT(lumaPsnr, 35.0) << "sign " << sign;
        EXPECT_GT(chromaPsnr, 35.0) << "sign " << sign;
    }

    // RGB24 (BGR order, as the picture stores it).
    const auto srcRgb = ffmpegFrame(dir, "bgr24", "", "src.bgr");
    const auto refRgb = ffmpegFrame(dir, "bgr24", lanczos, "ref.bgr");
    ASSERT_EQ(srcRgb.size(), 352u * 288 * 3);
    std::vector<uint8_t> srcCopy = srcRgb;
    CPictureBuffer src(352, -288, srcCopy.data(), 0, CPictureBuffer::RGB24);
    CVideoScaler scaler;
    ASSERT_EQ(scaler.SetSizes(352, -288, 128, 96, 0), 0);
    CPictureBuffer dst(116, -96, nullptr, 0, CPictureBuffer::RGB24);
    ASSERT_EQ(scaler.Scale(src, dst), 0);
    EXPECT_GT(proctest::psnr(dst.Pixels(), refRgb.data(), refRgb.size()), 35.0);
}

TEST(VideoScaler, RejectsPicturesOfTheWrongShape)
{
    CVideoScaler scaler;
    ASSERT_EQ(scaler.SetSizes(352, -288, 128, 96, 0), 0);
    CPictureBuffer src(352, -288, nullptr, 0, CPictureBuffer::YUV420);
    CPictureBuffer wrongSize(120, -96, nullptr, 0, CPictureBuffer::YUV420);
    CPictureBuffer wrongType(116, -96, nullptr, 0, CPictureBuffer::RGB24);
    CPictureBuffer smallSrc(320, -288, nullptr, 0, CPictureBuffer::YUV420);
    CPictureBuffer dst(116, -96, nullptr, 0, CPictureBuffer::YUV420);
    EXPECT_EQ(scaler.Scale(src, wrongSize), 7);
    EXPECT_EQ(scaler.Scale(src, wrongType), 7);
    EXPECT_EQ(scaler.Scale(smallSrc, dst), 7);
    EXPECT_EQ(scaler.Scale(src, dst), 0);
    EXPECT_EQ(scaler.Close(), 0);
}

namespace
{

class VideoScalerForms : public testing::TestWithParam<VectorForm>
{
};

// Each vector form against the plain one, byte for byte, on random pictures: the preset sizes
// from VGA, heights around the horizontal pass's blocks of 16 rows, widths around the vertical
// pass's blocks of 16 and 32 samples and the horizontal pass's pairs of outputs, both types,
// both row orders of source and destination.
TEST_P(VideoScalerForms, AgreeWithThePlainFormOnRandomPictures)
{
    struct {
        int32_t type, w, h, maxW, maxH, keep;
    } cases[] = {
        {CPictureBuffer::YUV420, 640, 480, 128, 96, 0},
        {CPictureBuffer::YUV420, 640, 480, 112, 80, 1},
        {CPictureBuffer::YUV420, 640, 480, 112, 80, 0},
        {CPictureBuffer::YUV420, 352, 288, 112, 80, 0},
        {CPictureBuffer::YUV420, 642, 482, 128, 96, 0},
        {CPictureBuffer::YUV420, 150, 66, 128, 32, 0},
        {CPictureBuffer::YUV420, 130, 34, 128, 30, 0},
        {CPictureBuffer::YUV420, 96, 62, 68, 40, 0},
        {CPictureBuffer::RGB24, 640, 480, 128, 96, 0},
        {CPictureBuffer::RGB24, 641, 481, 112, 80, 1},
        {CPictureBuffer::RGB24, 65, 63, 40, 30, 0},
        {CPictureBuffer::RGB24, 41, 17, 40, 16, 0},
        {CPictureBuffer::RGB24, 39, 33, 20, 16, 0},
    };
    std::mt19937 random(33);
    for (const auto& c : cases) {
        for (int sign : {-1, 1}) {
            SCOPED_TRACE(testing::Message()
                         << "type " << c.type << " " << c.w << "x" << c.h << " into " << c.maxW
                         << "x" << c.maxH << " sign " << sign);
            CVideoScaler plain, vector;
            ASSERT_EQ(plain.SetSizes(c.w, sign * c.h, c.maxW, c.maxH, c.keep), 0);
            ASSERT_EQ(vector.SetSizes(c.w, sign * c.h, c.maxW, c.maxH, c.keep), 0);
            plain.UseForm(VectorForm::Plain);
            if (vector.UseForm(GetParam()) != GetParam())
                GTEST_SKIP() << "this processor lacks the form";
            CPictureBuffer src(c.w, sign * c.h, nullptr, 0, c.type);
            const int32_t w = plain.OutputWidth(), h = plain.OutputHeight();
            // Twice, the second time into the other row order with the buffers already built.
            for (int dstSign : {-1, 1}) {
                for (size_t i = 0; i < src.ByteSize(); ++i)
                    src.Pixels()[i] = static_cast<uint8_t>(random());
                CPictureBuffer a(w, dstSign * h, nullptr, 0, c.type);
                CPictureBuffer b(w, dstSign * h, nullptr, 0, c.type);
                ASSERT_EQ(plain.Scale(src, a), 0);
                ASSERT_EQ(vector.Scale(src, b), 0);
                ASSERT_EQ(std::memcmp(a.Pixels(), b.Pixels(), a.ByteSize()), 0)
                    << "into " << w << "x" << h << " destination sign " << dstSign;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, VideoScalerForms,
                         testing::Values(VectorForm::Sse2, VectorForm::Avx2, VectorForm::Avx512),
                         testing::PrintToStringParamName());

} // namespace

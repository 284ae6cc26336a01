#include "codec/decoder/decoder_test_hooks.h"
#include "codec/decoder/output/colour_converter.h"
#include "engine/codecs/h263_codec.h"
#include "tests/support/coded_streams.h"
#include "tests/support/ffmpeg_oracle.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace
{

constexpr uint32_t kQvg1 = 'Q' | 'V' << 8 | 'G' << 16 | '1' << 24;

BITMAPINFOHEADER qvg1(int32_t w, int32_t h, uint16_t bitCount = 24)
{
    BITMAPINFOHEADER b{};
    b.biSize = 40;
    b.biWidth = w;
    b.biHeight = h;
    b.biPlanes = 1;
    b.biBitCount = bitCount;
    b.biCompression = kQvg1;
    return b;
}

// The same converter over ffmpeg's own decode of the stream.
std::vector<uint8_t> toRgb(const mwktest::YuvFrame& f)
{
    std::vector<uint8_t> rgb(size_t(f.width) * f.height * 3);
    ColourConverter* c = ccvtCreate(nullptr);
    uint16_t status = 0;
    ccvtConvertFull(24, f.y.data(), f.u.data(), f.v.data(), f.width, f.height, 0, rgb.data(), c,
                    nullptr, &status);
    ccvtDestroy(c, nullptr);
    return rgb;
}

class H263DecodeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        stream = mwktest::makeCodedStream(dir.path() + "/s.263", "176x144", 20,
                                          "-c:v h263 -q:v 3 -g 10 -f h263");
        ASSERT_FALSE(stream.empty());
        pictures = mwktest::splitH263Pictures(stream);
        ASSERT_EQ(pictures.size(), 20u);
    }
    mwktest::TempDir dir;
    std::vector<uint8_t> stream;
    std::vector<std::vector<uint8_t>> pictures;
};

TEST_F(H263DecodeTest, PicturesMatchFfmpegTopRowFirst)
{
    CH263Codec codec(nullptr);
    // ffmpeg's QVG1 AVIs carry a positive, bottom-up height.
    const BITMAPINFOHEADER source = qvg1(176, 144, 0);
    ASSERT_TRUE(codec.DecodeOpen(&source));
    const BITMAPINFOHEADER* out = codec.GetDecodeFormat();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->biSize, 40u);
    EXPECT_EQ(out->biCompression, BI_RGB);
    EXPECT_EQ(out->biBitCount, 24);
    EXPECT_EQ(out->biHeight, -144);
    EXPECT_EQ(out->biSizeImage, 176u * 144 * 3);
    EXPECT_EQ(codec.GetDecodeFrameSize(nullptr), 176u * 144 * 3);

    const mwktest::DecodedStream ref = mwktest::ffmpegDecodeCli(stream, 176, 144);
    ASSERT_EQ(ref.frames.size(), pictures.size());
    std::vector<uint8_t> rgb(176 * 144 * 3);
    for (size_t i = 0; i < pictures.size(); ++i) {
        ASSERT_TRUE(
            codec.DecodeFrame(pictures[i].data(), rgb.data(), 0, 0, uint32_t(pictures[i].size())));
        const std::vector<uint8_t> expected = toRgb(ref.frames[i]);
        // The transforms may differ by one here and there; the picture, its rows and their
        // order may not.
        double sq = 0;
        int worst = 0;
        for (size_t k = 0; k < rgb.size(); ++k) {
            const int d = std::abs(int(rgb[k]) - int(expected[k]));
            sq += double(d) * d;
            worst = std::max(worst, d);
        }
        const double psnr = sq == 0 ? 99 : 10 * std::log10(255.0 * 255 * rgb.size() / sq);
        EXPECT_GT(psnr, 40) << "picture " << i;
        EXPECT_LT(worst, 40) << "picture " << i;
    }
    // A frame of 0 bytes (a skipped picture) keeps the output.
    const std::vector<uint8_t> before = rgb;
    EXPECT_TRUE(codec.DecodeFrame(pictures[0].data(), rgb.data(), 0, 0, 0));
    EXPECT_TRUE(rgb == before);
    EXPECT_TRUE(codec.DecodeClose());
}

TEST_F(H263DecodeTest, StreamLargerThanItsHeaderFails)
{
    CH263Codec codec(nullptr);
    const BITMAPINFOHEADER source = qvg1(128, 96);
    ASSERT_TRUE(codec.DecodeOpen(&source));
    std::vector<uint8_t> rgb(128 * 96 * 3, 0xEE); // exactly the header's size
    EXPECT_FALSE(
        codec.DecodeFrame(pictures[0].data(), rgb.data(), 0, 0, uint32_t(pictures[0].size())));
    EXPECT_FALSE(
        codec.DecodeFrame(pictures[1].data(), rgb.data(), 0, 0, uint32_t(pictures[1].size())));
    EXPECT_TRUE(codec.DecodeClose());
}

TEST_F(H263DecodeTest, CloseAfterAFailedOpenLeavesAnotherDecoderWorking)
{
    const int initsBefore = dectest::ccvtInitCount();
    CH263Codec working(nullptr);
    const BITMAPINFOHEADER good = qvg1(176, 144);
    ASSERT_TRUE(working.DecodeOpen(&good));
    {
        CH263Codec failing(nullptr);
        const BITMAPINFOHEADER bad = qvg1(0, 144);
        EXPECT_FALSE(failing.DecodeOpen(&bad));
        EXPECT_TRUE(failing.DecodeClose());
        const BITMAPINFOHEADER huge = qvg1(100000, 144);
        EXPECT_FALSE(failing.DecodeOpen(&huge));
        EXPECT_TRUE(failing.DecodeClose());
    }
    EXPECT_EQ(dectest::ccvtInitCount(), initsBefore + 1);
    std::vector<uint8_t> rgb(176 * 144 * 3);
    for (const auto& p : pictures)
        EXPECT_TRUE(working.DecodeFrame(p.data(), rgb.data(), 0, 0, uint32_t(p.size())));
    EXPECT_TRUE(working.DecodeClose());
    EXPECT_EQ(dectest::ccvtInitCount(), initsBefore);
}

} // namespace

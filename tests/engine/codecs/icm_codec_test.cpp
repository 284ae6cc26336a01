// The ICM adapter over the libavcodec stand-in: pictures as ffmpeg decodes them, in DIB order.
#include "engine/codecs/video_codec.h"
#include "engine/codecs/video_codec_base.h"
#include "engine/media/mwk_avi_rd_wr.h"
#include "engine/util/temp_file_manager.h"
#include "platform/avguard/guard_test_hooks.h"
#include "platform/icm/icm_test_hooks.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

// Opens the AVI and begins decoding its video, with input and picture buffers that fit it.
testing::AssertionResult OpenDecoding(const std::string& avi, mwkAviRdWr& reader,
                                      CVideoCodec& decoder, std::vector<uint8_t>& in,
                                      std::vector<uint8_t>& picture)
{
    if (reader.mwkOpenFile(avi.c_str(), MEDIAFILE_MODE_READ) != MEDIAFILE_OK)
        return testing::AssertionFailure() << "the reader does not open " << avi;
    if (!decoder.DecodeOpen(reader.GetVideoFormat()) || !decoder.DecodeBegin())
        return testing::AssertionFailure() << "no decoder for " << avi;
    in.assign(reader.mwkGetFrameSize(nullptr), 0);
    picture.assign(decoder.GetDecodeFrameSize(nullptr), 0);
    return testing::AssertionSuccess();
}

TEST(IcmCodec, DecodesAviVideoAsFfmpegDoesBottomUp)
{
    ASSERT_TRUE(mwktest::requireTool("ffmpeg"));
    mwktest::TempDir dir;
    struct Case {
        std::string codec;
        int width, height;
    };
    // JPEG's full-range 4:4:4, MPEG-4's 4:2:0, limited-range 4:4:4, RGB555 and Cinepak's RGB;
    // then tiny and odd sizes, whose DIB rows are shorter than the vectors libswscale writes.
    const Case cases[] = {{"mjpeg", 96, 64},    {"mpeg4", 96, 64},   {"ffvhuff", 96, 64},
                          {"msvideo1", 96, 64}, {"cinepak", 96, 64}, {"mjpeg", 8, 8},
                          {"mpeg4", 30, 22},    {"mjpeg", 33, 17},   {"mpeg4", 2, 2},
                          {"ffvhuff", 7, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codec + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
        const std::string name = c.codec + std::to_string(c.width) + "x" + std::to_string(c.height);
        const std::string avi = dir.file(name + ".avi");
        const std::string raw = dir.file(name + ".bgr");
        const std::string args = "-f lavfi -i testsrc=size=" + std::to_string(c.width) + "x" +
                                 std::to_string(c.height) + ":rate=10 -t 1 -c:v " + c.codec +
                                 (c.codec == "ffvhuff" ? " -pix_fmt yuv444p" : "");
        ASSERT_EQ(mwktest::runCommand("ffmpeg -v error -y " + args + " -f avi " +
                                      mwktest::shellQuote(avi))
                      .exitCode,
                  0);
        ASSERT_EQ(mwktest::runCommand("ffmpeg -v error -y -i " + mwktest::shellQuote(avi) +
                                      " -f rawvideo -pix_fmt bgr24 " + mwktest::shellQuote(raw))
                      .exitCode,
                  0);
        const auto expected = mwktest::readFile(raw);
        mwkAviRdWr reader;
        ASSERT_EQ(reader.mwkOpenFile(avi.c_str(), MEDIAFILE_MODE_READ), MEDIAFILE_OK);
        CTempFileManager temp;
        CVideoCodec decoder(&temp);
        ASSERT_TRUE(decoder.DecodeOpen(reader.GetVideoFormat()));
        ASSERT_TRUE(decoder.DecodeBegin());
        const BITMAPINFOHEADER* out = decoder.GetDecodeFormat();
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->biBitCount, 24);
        EXPECT_EQ(out->biHeight, c.height);
        const size_t row = size_t(c.width) * 3, stride = (row + 3) / 4 * 4;
        uint8_t gap = 0;
        const uint32_t frameSize = decoder.GetDecodeFrameSize(&gap);
        EXPECT_EQ(frameSize, stride * c.height);
        // The decoder may fill the picture and nothing behind it.
        constexpr size_t kGuard = 64;
        std::vector<uint8_t> in(reader.mwkGetFrameSize(nullptr)), picture(frameSize + kGuard, 0xCD);
        const size_t plane = row * c.height;
        for (uint32_t f = 0;; ++f) {
            uint32_t bytes = uint32_t(in.size()), index = 0;
            ASSERT_EQ(reader.mwkReadVideoFrame(in.data(), &bytes, &index), MEDIAFILE_OK);
            if (index == 0xFFFFFFFFu) {
                EXPECT_EQ(f, 10u);
                break;
            }
            ASSERT_TRUE(decoder.DecodeFrame(in.data(), picture.data(), 0, 0, bytes));
            ASSERT_EQ(std::count(picture.begin() + frameSize, picture.end(), 0xCD), kGuard)
                << "frame " << f << " wrote past the picture";
            ASSERT_GE(expected.size(), (f + 1) * plane);
            // Stored bottom-up: stored row y is picture row height - 1 - y.
            int worst = 0;
            for (int y = 0; y < c.height; ++y)
                for (size_t x = 0; x < row; ++x)
                    worst = std::max(
                        worst, std::abs(int(picture[y * stride + x]) -
                                        int(expected[f * plane + (c.height - 1 - y) * row + x])));
            EXPECT_LE(worst, 2) << "frame " << f;
        }
        EXPECT_TRUE(decoder.DecodeEnd());
        EXPECT_TRUE(decoder.DecodeClose());
        reader.mwkCloseFile();
    }
    EXPECT_EQ(avguard::CanaryFaults(), 0u);
}

TEST(IcmCodec, FramesDecodedWithoutDrawingAreDeliveredWhenWanted)
{
    ASSERT_TRUE(mwktest::requireTool("ffmpeg"));
    mwktest::TempDir dir;
    for (const char* codec : {"mjpeg", "mpeg4"}) {
        SCOPED_TRACE(codec);
        const std::string avi = dir.file("c.avi"), raw = dir.file("c.bgr");
        ASSERT_EQ(mwktest::runCommand(
                      std::string(
                          "ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=10 -t 1 -c:v ") +
                      codec + " -f avi " + mwktest::shellQuote(avi))
                      .exitCode,
                  0);
        ASSERT_EQ(mwktest::runCommand("ffmpeg -v error -y -i " + mwktest::shellQuote(avi) +
                                      " -f rawvideo -pix_fmt bgr24 " + mwktest::shellQuote(raw))
                      .exitCode,
                  0);
        const auto expected = mwktest::readFile(raw);
        mwkAviRdWr reader;
        CTempFileManager temp;
        CVideoCodec decoder(&temp);
        std::vector<uint8_t> in, picture;
        ASSERT_TRUE(OpenDecoding(avi, reader, decoder, in, picture));
        const size_t row = 64 * 3;
        auto matches = [&](uint32_t f) {
            int worst = 0;
            for (int y = 0; y < 48; ++y)
                for (size_t x = 0; x < row; ++x)
                    worst =
                        std::max(worst, std::abs(int(picture[y * row + x]) -
                                                 int(expected[f * row * 48 + (47 - y) * row + x])));
            return worst <= 2;
        };
        for (uint32_t f = 0; f < 10; ++f) {
            uint32_t bytes = uint32_t(in.size()), index = 0;
            ASSERT_EQ(reader.mwkReadVideoFrame(in.data(), &bytes, &index), MEDIAFILE_OK);
            // Every third frame is wanted; the others are only decoded.
            const bool draw = f % 3 == 2;
            ASSERT_TRUE(decoder.DecodeFrame(in.data(), picture.data(), 0, 0, bytes, draw));
            if (draw) {
                EXPECT_TRUE(matches(f)) << f;
            }
            if (f == 7) {
                // A null frame after a frame that was not drawn shows that frame.
                ASSERT_TRUE(decoder.DecodeFrame(nullptr, picture.data(), 0, 0, 0, true));
                EXPECT_TRUE(matches(f));
            }
        }
        decoder.DecodeEnd();
        decoder.DecodeClose();
        reader.mwkCloseFile();
    }
}

// MPEG-4 with B-frames: the decoder gives each picture a frame late. Counted by the pictures
// that come out and flushed at the end, every picture arrives once, in order.
TEST(IcmCodec, DelayedDecoderGivesEveryPictureInOrderAndTheRestAtTheFlush)
{
    ASSERT_TRUE(mwktest::requireTool("ffmpeg"));
    mwktest::TempDir dir;
    const std::string avi = dir.file("b.avi"), raw = dir.file("b.bgr");
    ASSERT_EQ(mwktest::runCommand("ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=10 -t 2 "
                                  "-c:v mpeg4 -bf 2 -g 12 -vtag XVID -f avi " +
                                  mwktest::shellQuote(avi))
                  .exitCode,
              0);
    ASSERT_EQ(mwktest::runCommand("ffmpeg -v error -y -i " + mwktest::shellQuote(avi) +
                                  " -f rawvideo -pix_fmt bgr24 " + mwktest::shellQuote(raw))
                  .exitCode,
              0);
    const auto expected = mwktest::readFile(raw);
    const size_t row = 64 * 3, frameBytes = row * 48;
    ASSERT_EQ(expected.size(), 20 * frameBytes);
    mwkAviRdWr reader;
    CTempFileManager temp;
    CVideoCodec decoder(&temp);
    std::vector<uint8_t> in, picture;
    ASSERT_TRUE(OpenDecoding(avi, reader, decoder, in, picture));
    std::vector<std::vector<uint8_t>> out;
    int late = 0;
    for (;;) {
        uint32_t bytes = uint32_t(in.size()), index = 0;
        ASSERT_EQ(reader.mwkReadVideoFrame(in.data(), &bytes, &index), MEDIAFILE_OK);
        if (index == 0xFFFFFFFFu) break;
        ASSERT_TRUE(decoder.DecodeFrame(in.data(), picture.data(), 0, 0, bytes, true));
        if (bytes > 0 && decoder.DecodeGavePicture())
            out.push_back(picture);
        else
            ++late;
    }
    EXPECT_GE(late, 1); // the decoder does have delay
    while (decoder.DecodeFlush(picture.data())) out.push_back(picture);
    EXPECT_FALSE(decoder.DecodeFlush(picture.data()));
    ASSERT_EQ(out.size(), 20u);
    for (size_t f = 0; f < out.size(); ++f) {
        int worst = 0;
        for (int y = 0; y < 48; ++y)
            for (size_t x = 0; x < row; ++x)
                worst =
                    std::max(worst, std::abs(int(out[f][y * row + x]) -
                                             int(expected[f * frameBytes + (47 - y) * row + x])));
        EXPECT_LE(worst, 2) << "picture " << f;
    }
    decoder.DecodeEnd();
    decoder.DecodeClose();
    reader.mwkCloseFile();
}

// The decoded frame size from an output format, whatever its biSizeImage says (QVM and many
// decompressors leave it 0).
TEST(VideoCodecBase, DecodeFrameSizeAndRowGap)
{
    struct Adapter : CVideoCodecBase {
        using CVideoCodecBase::CVideoCodecBase;
        void Format(int32_t w, int32_t h, uint16_t bits, uint32_t image)
        {
            BITMAPINFOHEADER* f = AllocOutFormat(sizeof(BITMAPINFOHEADER));
            f->biSize = sizeof(BITMAPINFOHEADER);
            f->biWidth = w;
            f->biHeight = h;
            f->biBitCount = bits;
            f->biSizeImage = image;
        }
    };
    struct Case {
        int32_t w, h;
        uint32_t image, size;
        uint8_t gap;
    } cases[] = {
        {176, 144, 0, 176 * 3 * 144, 0},                         // no size given: the rows
        {175, -100, 0, 528 * 100, 3},                            // DIB padding, either row order
        {64, 48, 64 * 3 * 48 + 48 * 8, 64 * 3 * 48 + 48 * 8, 8}, // room behind each row
        {64, 48, 100, 64 * 3 * 48, 0},                           // too small a size is not believed
        {0, 48, 0, 0, 0},
        {64, 0, 0, 0, 0},
    };
    CTempFileManager temp;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " " << c.image);
        Adapter a(&temp);
        a.Format(c.w, c.h, 24, c.image);
        uint8_t gap = 99;
        EXPECT_EQ(a.GetDecodeFrameSize(&gap), c.size);
        EXPECT_EQ(gap, c.gap);
    }
    Adapter none(&temp);
    uint8_t gap = 99;
    EXPECT_EQ(none.GetDecodeFrameSize(&gap), 0u);
    EXPECT_EQ(gap, 0);
}

// An output format larger than any decompressor needs is not believed.
TEST(IcmCodec, OutputFormatOver100000BytesIsRefused)
{
    BITMAPINFOHEADER f{};
    f.biSize = sizeof(f);
    f.biWidth = 16;
    f.biHeight = 16;
    f.biBitCount = 24;
    f.biCompression = 0x47504A4D; // "MJPG"
    CTempFileManager temp;
    for (const long size : {100000L, 100001L, 1L << 30}) {
        SCOPED_TRACE(size);
        mwkicm::InjectDecompressFormatSize(size);
        CVideoCodec decoder(&temp);
        EXPECT_EQ(decoder.DecodeOpen(&f), size <= 100000);
        EXPECT_EQ(decoder.GetDecodeFormat() != nullptr, size <= 100000);
        decoder.DecodeClose();
    }
    mwkicm::InjectDecompressFormatSize(0);
}

TEST(IcmCodec, UnknownFourccOpensNothing)
{
    CTempFileManager temp;
    CVideoCodec decoder(&temp);
    BITMAPINFOHEADER f{};
    f.biSize = sizeof(f);
    f.biWidth = 16;
    f.biHeight = 16;
    f.biCompression = 0x5A5A5A5A; // "ZZZZ"
    EXPECT_FALSE(decoder.DecodeOpen(&f));
    EXPECT_FALSE(decoder.DecodeBegin());
    decoder.DecodeClose(); // forwarded to the adapter that was made; it goes either way
    EXPECT_EQ(decoder.GetDecodeFormat(), nullptr);
}

} // namespace

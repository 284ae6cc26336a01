// AVI clips into QVM files through the conversion API, checked by our QVM reader, by sox and by
// FFmpeg's decoders.
#include "engine/api/cnv_api.h"
#include "engine/codecs/audio_decoder.h"
#include "engine/media/mwk_avi_rd_wr.h"
#include "engine/media/mwk_qvm_rd_wr.h"
#include "engine/proc/picture_buffer.h"
#include "engine/proc/video_preprocessor.h"
#include "tests/support/audio_tools.h"
#include "tests/support/conversion_fixture.h"
#include "tests/support/ffmpeg_oracle.h"
#include "tests/support/qvm_extract.h"
#include "tests/support/qvm_readback.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

using mwktest::kNormal;
using mwktest::kSmooth;
using mwktest::Preset;

class QvmConversion : public mwktest::ConversionTest
{
protected:
    void SetUp() override
    {
        ConversionTest::SetUp();
        ASSERT_TRUE(mwktest::requireTool("sox"));
    }

    // Converts with a preset and saves as QVM; the file's path, empty on failure.
    std::string ConvertToQvm(const std::string& src, const Preset& preset, uint32_t audioCodec,
                             const std::string& outName)
    {
        const Converted c =
            ConvertFile(src, mwktest::WithPreset(PresetParams(audioCodec), preset), outName);
        EXPECT_EQ(c.result, 0);
        return c.path;
    }
};

using mwktest::ReadBack;
using mwktest::ReadQvm;
using mwktest::ToneCorrelation;

// The AMR audio of a QVM decoded by FFmpeg's own decoder (ffmpeg) and by opencore through our
// adapter (opencore).
bool DecodeAmrBothWays(const ReadBack& r, const std::string& amrPath, std::vector<int16_t>& ffmpeg,
                       std::vector<int16_t>& opencore)
{
    if (!mwktest::writeFile(amrPath, mwktest::amrIf2ToStorageFile(r.audio)) ||
        !mwktest::ffmpegDecode(amrPath, ffmpeg, 1, "-c:a amrnb"))
        return false;
    CAudioDecoder decoder;
    if (!decoder.AudioDecodeOpen(0x4201, true) || !decoder.AudioDecodeBegin(r.audioFormat.get()))
        return false;
    std::vector<uint8_t> out(r.audio.size() / 13 * 320 + 640);
    uint32_t outBytes = uint32_t(out.size());
    const bool ok =
        decoder.AudioDecode(r.audio.data(), uint32_t(r.audio.size()), out.data(), outBytes);
    out.resize(outBytes);
    opencore = mwktest::toSamples(out);
    decoder.AudioDecodeEnd();
    decoder.AudioDecodeClose();
    return ok;
}

TEST_P(QvmConversion, TenSecondClipWithBothPresetsAndBothAudioCodecs)
{
    const std::string src = MakeClip(
        "clip.avi", "-f lavfi -i testsrc=size=640x480:rate=25 -f lavfi -i "
                    "sine=f=440:r=44100 -t 10 -ac 2 -c:v mjpeg -q:v 6 -c:a pcm_s16le -f avi");
    for (const Preset& preset : {kSmooth, kNormal}) {
        for (const uint32_t audio : {0u, 2u}) {
            SCOPED_TRACE(testing::Message()
                         << preset.width << "x" << preset.height << " audio " << audio);
            const std::string out = ConvertToQvm(src, preset, audio, "out.qvm");
            ASSERT_FALSE(out.empty());
            const ReadBack r = ReadQvm(out);
            EXPECT_LE(r.width * r.height, int(preset.width * preset.height));
            // 25 fps at either preset: three temporal layers, fastest first.
            ASSERT_EQ(r.layerRates.size(), 3u);
            EXPECT_NEAR(r.layerRates[0] / 256.0, preset.fps, 0.01);
            EXPECT_NEAR(r.layerRates[2] / 256.0, preset.fps / 4, 0.01);
            mwktest::ExpectPresetTicks(r, preset, 10.0);
            for (size_t i = 0; i + 1 < r.sizes.size(); ++i) EXPECT_GT(r.sizes[i], 0u) << i;
            ASSERT_FALSE(r.audioFormat.empty());
            std::vector<int16_t> pcm;
            if (audio == 2) {
                // IMA ADPCM: sox decodes the blocks; the tone is there.
                const uint16_t align = r.audioFormat->nBlockAlign;
                EXPECT_EQ(align, 256);
                const std::string wav = dir.file("ima.wav");
                ASSERT_TRUE(mwktest::writeFile(wav, mwktest::imaAdpcmWav(r.audio, align)));
                ASSERT_TRUE(mwktest::soxDecode(wav, pcm));
            } else {
                // AMR: FFmpeg's own AMR-NB decoder and opencore (through our adapter) read the
                // same length; how alike they sound is measured on speech (below), as a pure
                // tone sets the two decoders' post-filters apart.
                std::vector<int16_t> opencore;
                ASSERT_TRUE(DecodeAmrBothWays(r, dir.file("a.amr"), pcm, opencore));
                EXPECT_NEAR(double(opencore.size()), double(pcm.size()), 160);
            }
            EXPECT_NEAR(double(pcm.size()) / 8000.0, 10.0, 0.1);
            const std::vector<int16_t> middle(pcm.begin() + 4000, pcm.end() - 4000);
            EXPECT_GT(ToneCorrelation(middle, 440, 8000), 0.9);
            std::remove(out.c_str());
        }
    }
}

// Speech converted to AMR: FFmpeg's decoder and opencore agree as closely as they do on the AMR
// codec's own output.
TEST_P(QvmConversion, AmrSpeechDecodesAlikeInFfmpegAndOpencore)
{
    std::vector<int16_t> speech;
    ASSERT_TRUE(
        mwktest::makeSpeech("The quick brown fox jumps over the lazy dog.", dir.path(), speech));
    const std::string wav = dir.file("speech.wav"); // espeak-ng's own recording
    const std::string src = MakeClip(
        "speech.avi", "-f lavfi -i testsrc=size=64x48:rate=10 -i " + mwktest::shellQuote(wav) +
                          " -shortest -c:v mjpeg -c:a pcm_s16le -f avi");
    const std::string out = ConvertToQvm(src, kSmooth, 0, "speech.qvm");
    ASSERT_FALSE(out.empty());
    const ReadBack r = ReadQvm(out);
    ASSERT_FALSE(r.audioFormat.empty());
    std::vector<int16_t> ffmpeg, opencore;
    ASSERT_TRUE(DecodeAmrBothWays(r, dir.file("speech.amr"), ffmpeg, opencore));
    EXPECT_NEAR(double(opencore.size()), double(ffmpeg.size()), 160);
    EXPECT_GE(mwktest::snrDb(opencore, ffmpeg), 20.0);
}

TEST_P(QvmConversion, FourFpsSourceCodesOneLayerThatFfmpegDecodes)
{
    const std::string src = MakeClip(
        "slow.avi",
        "-f lavfi -i testsrc=size=160x120:rate=4 -t 3 -c:v rawvideo -pix_fmt bgr24 -f avi");
    const std::string out = ConvertToQvm(src, kSmooth, 2, "slow.qvm");
    ASSERT_FALSE(out.empty());
    const ReadBack r = ReadQvm(out);
    ASSERT_EQ(r.layerRates.size(), 1u);
    ASSERT_EQ(r.ticks.size(), 12u); // every source frame
    // Our own pictures: the source frames through the preprocessor.
    mwkAviRdWr avi;
    ASSERT_EQ(avi.mwkOpenFile(src.c_str(), MEDIAFILE_MODE_READ), MEDIAFILE_OK);
    const BITMAPINFOHEADER* f = avi.GetVideoFormat();
    CVideoPreprocessor prep;
    ASSERT_EQ(prep.Init(f->biWidth, f->biHeight, 112, 80, 0), 0);
    int32_t w = 0, hgt = 0;
    prep.GetOutputSize(&w, &hgt);
    EXPECT_EQ(w, r.width);
    EXPECT_EQ(std::abs(hgt), r.height);
    const auto demux = mwktest::demuxQvm(mwktest::readFile(out));
    ASSERT_TRUE(demux.ok);
    const auto decoded = mwktest::ffmpegDecodeCli(demux.video, w, std::abs(hgt));
    EXPECT_FALSE(decoded.errors) << decoded.log;
    ASSERT_EQ(decoded.frames.size(), 12u);
    std::vector<uint8_t> frame(avi.mwkGetFrameSize(nullptr));
    CPictureBuffer yuv(w, hgt, nullptr, 0, CPictureBuffer::YUV420);
    for (size_t i = 0; i < 12; ++i) {
        uint32_t bytes = uint32_t(frame.size()), index = 0;
        ASSERT_EQ(avi.mwkReadVideoFrame(frame.data(), &bytes, &index), MEDIAFILE_OK);
        const uint8_t pad = uint8_t(((f->biWidth * 3 + 3) & ~3) - f->biWidth * 3);
        CPictureBuffer rgb(f->biWidth, f->biHeight, frame.data(), pad, CPictureBuffer::RGB24);
        ASSERT_EQ(prep.Process(rgb, yuv), 0);
        const auto ours =
            mwktest::cropFrame(yuv.PlaneBase(0), yuv.PlaneStride(0), yuv.PlaneBase(1),
                               yuv.PlaneBase(2), yuv.PlaneStride(1), w, std::abs(hgt));
        const auto diff = mwktest::compareFrames(ours, decoded.frames[i]);
        // Quantiser 10 on a synthetic picture.
        EXPECT_GT(diff.minPsnr(), 26.0) << "frame " << i;
    }
    avi.mwkCloseFile();
}

TEST_P(QvmConversion, NullFramesShortFilesAndCompressedAudio)
{
    struct Case {
        const char* name;
        const char* args;
        uint32_t audioCodec;
        double truncate; // keep this share of the file, 1 for all of it
        double minSeconds, maxSeconds;
    } cases[] = {
        // Most chunks of this clip are 0-byte frames; the video goes on past them.
        {"gaps.avi",
         "-f lavfi -i testsrc=size=64x48:rate=10 -t 3 -vf select='not(mod(n\\,3))' "
         "-fps_mode passthrough -c:v mjpeg",
         2, 1.0, 2.6, 3.1},
        {"msadpcm.avi",
         "-f lavfi -i testsrc=size=160x120:rate=15 -f lavfi -i sine=f=440:r=22050 -t 3 "
         "-ac 2 -c:v mjpeg -c:a adpcm_ms",
         2, 1.0, 2.6, 3.1},
        {"ext.avi",
         "-f lavfi -i testsrc=size=160x120:rate=15 -f lavfi -i sine=f=440:r=48000 -t 3 "
         "-ac 6 -c:v mjpeg -c:a pcm_s24le",
         0, 1.0, 2.6, 3.1},
        // Cut short: what is there converts.
        {"cut.avi",
         "-f lavfi -i testsrc=size=160x120:rate=15 -f lavfi -i sine=f=440:r=44100 -t 4 "
         "-c:v mjpeg -c:a pcm_s16le",
         2, 0.5, 0.8, 3.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string src = MakeClip(c.name, std::string(c.args) + " -f avi");
        if (c.truncate < 1.0) {
            auto bytes = mwktest::readFile(src);
            bytes.resize(size_t(double(bytes.size()) * c.truncate));
            src = dir.file(std::string("short_") + c.name);
            ASSERT_TRUE(mwktest::writeFile(src, bytes));
        }
        const std::string out = ConvertToQvm(src, kSmooth, c.audioCodec, "out.qvm");
        ASSERT_FALSE(out.empty());
        const ReadBack r = ReadQvm(out);
        ASSERT_FALSE(r.ticks.empty());
        const double videoSeconds = r.ticks.back() / 30.0;
        EXPECT_GE(videoSeconds, c.minSeconds - 0.2);
        EXPECT_LE(videoSeconds, c.maxSeconds);
        if (std::string(c.name) != "gaps.avi") {
            ASSERT_FALSE(r.audioFormat.empty());
            EXPECT_FALSE(r.audio.empty());
        }
        std::remove(out.c_str());
    }
}

// The same AVI with its rows stored the other way: the format's height changes sign and every
// frame's rows are reversed (the picture stays the same).
std::vector<uint8_t> FlipRowOrder(std::vector<uint8_t> avi, uint32_t stride, uint32_t rows)
{
    const size_t strf = std::string(avi.begin(), avi.end()).find("strf");
    if (strf == std::string::npos || strf + 20 > avi.size()) return {};
    int32_t height = 0;
    std::memcpy(&height, &avi[strf + 16], 4);
    height = -height;
    std::memcpy(&avi[strf + 16], &height, 4);
    const uint32_t frameBytes = stride * rows;
    std::vector<uint8_t> row(stride);
    for (size_t i = 0; i + 8 + frameBytes <= avi.size(); ++i) {
        uint32_t size = 0;
        std::memcpy(&size, &avi[i + 4], 4);
        if (std::memcmp(&avi[i], "00dc", 4) != 0 || size != frameBytes) continue;
        uint8_t* f = &avi[i + 8];
        for (uint32_t y = 0; y < rows / 2; ++y) {
            std::memcpy(row.data(), f + size_t(y) * stride, stride);
            std::memcpy(f + size_t(y) * stride, f + size_t(rows - 1 - y) * stride, stride);
            std::memcpy(f + size_t(rows - 1 - y) * stride, row.data(), stride);
        }
        i += 7 + frameBytes;
    }
    return avi;
}

// Uncompressed sources: 24-bit rows with their DIB padding in either row order and 32-bit rows
// convert the right way up; 16- and 8-bit rows, which no decompressor here takes, are refused as
// unusable video.
TEST_P(QvmConversion, UncompressedSourcesByDepthAndRowOrder)
{
    // White above, black below; 170 pixels leave two bytes of padding in each 24-bit row.
    const std::string picture = "-f lavfi -i color=white:size=170x100:rate=4:duration=2 -vf "
                                "drawbox=x=0:y=50:w=170:h=50:color=black:t=fill -c:v rawvideo ";
    const std::string topDown = MakeClip("bgr24.avi", picture + "-pix_fmt bgr24 -f avi");
    const std::string bottomUp = dir.file("bgr24_up.avi");
    const auto flipped = FlipRowOrder(mwktest::readFile(topDown), 512, 100);
    ASSERT_FALSE(flipped.empty());
    ASSERT_TRUE(mwktest::writeFile(bottomUp, flipped));
    for (const std::string& src :
         {topDown, bottomUp, MakeClip("bgra.avi", picture + "-pix_fmt bgra -f avi")}) {
        SCOPED_TRACE(src);
        const std::string out = ConvertToQvm(src, kSmooth, 2, "rgb.qvm");
        ASSERT_FALSE(out.empty());
        const ReadBack r = ReadQvm(out);
        ASSERT_EQ(r.ticks.size(), 8u);
        const auto demux = mwktest::demuxQvm(mwktest::readFile(out));
        ASSERT_TRUE(demux.ok);
        const auto decoded = mwktest::ffmpegDecodeCli(demux.video, r.width, r.height);
        ASSERT_EQ(decoded.frames.size(), 8u) << decoded.log;
        for (const auto& f : decoded.frames) {
            double top = 0, bottom = 0;
            for (int x = 0; x < r.width; ++x) {
                top += f.y[size_t(2) * r.width + x];
                bottom += f.y[size_t(r.height - 3) * r.width + x];
            }
            EXPECT_GT(top / r.width, 200);
            EXPECT_LT(bottom / r.width, 50);
        }
        std::remove(out.c_str());
    }
    for (const char* format : {"rgb555le", "pal8"}) {
        SCOPED_TRACE(format);
        const std::string src =
            MakeClip(std::string(format) + ".avi",
                     "-f lavfi -i color=white:size=170x100:rate=4:duration=2 -f lavfi -i "
                     "sine=r=8000:duration=2 -c:v rawvideo -c:a pcm_s16le -f avi -pix_fmt " +
                         std::string(format));
        unsigned char type = 0;
        EXPECT_EQ(cnvOpenInputFile(h, src.c_str(), type), CNV_ERR_VIDEO_NOT_SUPPORTED);
        ASSERT_NE(cnvGetInputFileInfo(h), nullptr);
        EXPECT_EQ(cnvGetInputFileInfo(h)->videoFormat, 8u);
        EXPECT_EQ(cnvGetConversionSteps(h), 0x28); // the audio alone
    }
}

// MPEG-4 with B-frames decodes a frame late: the conversion codes each frame from its own
// picture and loses none at the end, as it does from the same pictures stored uncompressed.
TEST_P(QvmConversion, DecoderWithDelayShiftsAndLosesNoFrame)
{
    const std::string src = MakeClip("bframes.avi", "-f lavfi -i testsrc=size=160x120:rate=4 -t 3 "
                                                    "-c:v mpeg4 -bf 2 -q:v 2 -vtag XVID -f avi");
    // FFmpeg's pictures in their order, one per source frame, stored uncompressed (its own
    // timeline would start them a frame late).
    const std::string raw = dir.file("decoded.bgr");
    ASSERT_EQ(mwktest::runCommand("ffmpeg -v error -y -i " + mwktest::shellQuote(src) +
                                  " -f rawvideo -pix_fmt bgr24 " + mwktest::shellQuote(raw))
                  .exitCode,
              0);
    const std::string ref =
        MakeClip("decoded.avi", "-f rawvideo -pix_fmt bgr24 -s 160x120 -r 4 -i " +
                                    mwktest::shellQuote(raw) + " -c:v rawvideo -f avi");
    std::vector<std::vector<mwktest::YuvFrame>> decoded;
    for (const std::string& clip : {src, ref}) {
        const std::string out = ConvertToQvm(clip, kSmooth, 2, "b.qvm");
        ASSERT_FALSE(out.empty());
        const ReadBack r = ReadQvm(out);
        ASSERT_EQ(r.ticks.size(), 12u);
        const auto demux = mwktest::demuxQvm(mwktest::readFile(out));
        ASSERT_TRUE(demux.ok);
        decoded.push_back(mwktest::ffmpegDecodeCli(demux.video, r.width, r.height).frames);
        ASSERT_EQ(decoded.back().size(), 12u);
        std::remove(out.c_str());
    }
    // Each picture is far nearer its own frame than its neighbours: nothing is shifted.
    for (size_t i = 0; i < 12; ++i) {
        const double own = mwktest::compareFrames(decoded[0][i], decoded[1][i]).plane[0].psnr;
        EXPECT_GT(own, 35) << "picture " << i;
        for (const size_t n : {i - 1, i + 1})
            if (n < 12) {
                EXPECT_GT(own,
                          mwktest::compareFrames(decoded[0][i], decoded[1][n]).plane[0].psnr + 5)
                    << "picture " << i << " against " << n;
            }
    }
}

INSTANTIATE_TEST_SUITE_P(, QvmConversion, mwktest::Roads({mwktest::ConversionRoad::Standard}),
                         mwktest::roadName);

} // namespace

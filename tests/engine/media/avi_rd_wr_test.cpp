// The AVI file behind the media-file interface: ffmpeg's AVIs read back frame by frame and
// sample by sample, the refusals, and the QVG1 AVI we write as ffprobe and ffmpeg see it.

#include "engine/media/mwk_avi_rd_wr.h"

#include "platform/avifile/avifile.h"
#include "tests/engine/media/media_file_test_util.h"
#include "tests/support/ffmpeg_fixture.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <sstream>

namespace
{

using Bytes = std::vector<uint8_t>;
using mwktest::runCommand;
using mwktest::runFfmpeg;
using mwktest::shellQuote;

std::vector<mediatest::VideoFrame> readFrames(mwkAviRdWr& avi)
{
    return mediatest::readVideoFrames(avi, avi.mwkGetFrameSize(nullptr));
}

Bytes readAudio(mwkAviRdWr& avi, uint32_t piece)
{
    Bytes out;
    for (;;) {
        Bytes buf(piece);
        uint32_t got = 0;
        EXPECT_EQ(avi.mwkReadAudio(buf.data(), piece, &got), MEDIAFILE_OK);
        if (got == 0) return out;
        out.insert(out.end(), buf.begin(), buf.begin() + got);
    }
}

size_t find(const Bytes& b, const char* id, size_t from = 0)
{
    auto at = std::search(b.begin() + long(from), b.end(), id, id + 4);
    return size_t(at - b.begin());
}

using AviRdWrTest = mwktest::FfmpegFixture;

TEST_F(AviRdWrTest, RawVideoFrameSizeKeepsTheRowPadding)
{
    struct Case {
        const char* pixfmt;
        uint32_t frameSize;
        uint8_t rowGap;
    } cases[] = {{"bgr24", 100 * 17, 1}, {"bgra", 132 * 17, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pixfmt);
        const std::string path = dir.file("raw.avi");
        runFfmpeg("-f lavfi -i testsrc=size=33x17:rate=10:duration=0.7 -c:v rawvideo -pix_fmt " +
                  std::string(c.pixfmt) + " " + shellQuote(path));
        mwkAviRdWr avi;
        ASSERT_EQ(avi.mwkOpenFile(path.c_str(), MEDIAFILE_MODE_READ), MEDIAFILE_OK);
        EXPECT_TRUE(mwkAviRdWr::IsAviFile(path.c_str()));
        ASSERT_NE(avi.GetVideoFormat(), nullptr);
        EXPECT_EQ(avi.GetAudioFormat(), nullptr);
        EXPECT_EQ(avi.GetVideoFormat()->biHeight, -17);
        uint8_t gap = 99;
        EXPECT_EQ(avi.mwkGetFrameSize(&gap), c.frameSize);
        EXPECT_EQ(gap, c.rowGap);
        EXPECT_EQ(avi.mwkGetVideoLength(), 7u);
        EXPECT_DOUBLE_EQ(avi.mwkGetFrameRate(), 10.0);
        EXPECT_EQ(avi.mwkGetDuration(), 700u);
        EXPECT_EQ(avi.mwkGetFileSize(), std::filesystem::file_size(path));
        const auto frames = readFrames(avi);
        ASSERT_EQ(frames.size(), 7u);
        for (uint32_t i = 0; i < 7; ++i) {
            EXPECT_EQ(frames[i].index, i);
            EXPECT_EQ(frames[i].data.size(), c.frameSize);
        }
        // A second pass after the rewind gives the same pictures.
        avi.mwkRewind();
        EXPECT_EQ(readFrames(avi)[3].data, frames[3].data);
        // A frame the buffer cannot hold is an error, and the next read goes on after it.
        avi.mwkSetVideoPosition(5);
        Bytes small(10);
        uint32_t bytes = 10, index = 0;
        EXPECT_EQ(avi.mwkReadVideoFrame(small.data(), &bytes, &index), MEDIAFILE_ERR_READ);
        EXPECT_EQ(bytes, 0u);
        EXPECT_EQ(index, 5u);
        EXPECT_EQ(readFrames(avi).size(), 1u);
        EXPECT_EQ(avi.mwkCloseFile(), MEDIAFILE_OK);
        EXPECT_EQ(avi.GetVideoFormat(), nullptr);
        EXPECT_EQ(avi.mwkCloseFile(), MEDIAFILE_ERR_NOT_OPEN);
    }

    // A biSizeImage of 0 is taken as 4 bytes a pixel.
    const std::string path = dir.file("raw.avi");
    Bytes b = mwktest::readFile(path);
    const size_t strf = find(b, "strf");
    std::memset(&b[strf + 8 + 20], 0, 4);
    mwktest::writeFile(path, b);
    mwkAviRdWr avi;
    ASSERT_EQ(avi.mwkOpenFile(path.c_str(), MEDIAFILE_MODE_READ), MEDIAFILE_OK);
    EXPECT_EQ(avi.GetVideoFormat()->biSizeImage, 33u * 17 * 4);
    avi.mwkCloseFile();
}

TEST_F(AviRdWrTest, AudioReadsInWholeUnits)
{
    struct Case {
        const char* codec;
        int channels;
    } cases[] = {{"pcm_u8", 1}, {"pcm_u8", 2}, {"pcm_s16le", 1}, {"pcm_s16le", 2}, {"adpcm_ms", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.codec) + " x" + std::to_string(c.channels));
        const std::string path = dir.file("a.avi"), bin = dir.file("a.bin");
        runFfmpeg("-f lavfi -i testsrc=size=32x16:rate=5:duration=1 -f lavfi -i "
                  "sine=frequency=300:sample_rate=11025:duration=1 -ac " +
                  std::to_string(c.channels) + " -c:v mjpeg -c:a " + c.codec + " " +
                  shellQuote(path));
        runFfmpeg("-i " + shellQuote(path) + " -map 0:a -c copy -f data " + shellQuote(bin));
        const Bytes ref = mwktest::readFile(bin);
        mwkAviRdWr avi;
        ASSERT_EQ(avi.mwkOpenFile(path.c_str(), MEDIAFILE_MODE_READ), MEDIAFILE_OK);
        const WAVEFORMATEX* wf = avi.GetAudioFormat();
        ASSERT_NE(wf, nullptr);
        EXPECT_EQ(wf->nSamplesPerSec, 11025u);
        EXPECT_EQ(wf->nChannels, c.channels);
        EXPECT_EQ(avi.mwkGetAudioLength(), ref.size() / wf->nBlockAlign);
        // MS ADPCM's last block is padded out with silence.
        uint16_t blockSamples = 1;
        if (wf->wFormatTag == 2) std::memcpy(&blockSamples, waveFormatExtra(wf), 2);
        EXPECT_GE(avi.mwkGetDuration(), 998u);
        EXPECT_LE(avi.mwkGetDuration(), 1002u + 1000u * blockSamples / 11025);
        for (uint32_t piece : {uint32_t(wf->nBlockAlign), 3u * wf->nBlockAlign + 1, 65536u}) {
            EXPECT_EQ(readAudio(avi, piece), ref) << "piece " << piece;
            avi.mwkRewind();
        }
        // Less than one unit is a wrong call, not the end.
        uint32_t got = 1;
        Bytes tiny(1);
        if (wf->nBlockAlign > 1) {
            EXPECT_EQ(avi.mwkReadAudio(tiny.data(), 1, &got), MEDIAFILE_ERR_PARAM);
        }
        avi.mwkCloseFile();
    }
}

// Null frames read as 0 bytes with their own index; only the end says -1.
TEST_F(AviRdWrTest, NullFramesKeepTheirIndex)
{
    const std::string path = dir.file("vfr.avi");
    runFfmpeg("-f lavfi -i testsrc=size=48x32:rate=10:duration=1 -r 30 -fps_mode vfr -c:v mjpeg " +
              shellQuote(path));
    mwkAviRdWr avi;
    ASSERT_EQ(avi.mwkOpenFile(path.c_str(), MEDIAFILE_MODE_READ), MEDIAFILE_OK);
    const auto frames = readFrames(avi);
    ASSERT_EQ(frames.size(), avi.mwkGetVideoLength());
    ASSERT_GE(frames.size(), 28u);
    size_t empty = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].index, i);
        EXPECT_EQ(frames[i].data.empty(), i % 3 != 0) << i;
        empty += frames[i].data.empty();
    }
    EXPECT_GT(empty, 0u);

    // The frame times of a 30 frames/s stream, with a seek to the key frame before 450 ms.
    FILE* f = std::tmpfile();
    ASSERT_EQ(avi.WriteFrameTimes(f), MEDIAFILE_OK);
    std::rewind(f);
    uint8_t t[16];
    ASSERT_EQ(std::fread(t, 1, 16, f), 16u);
    std::fclose(f);
    EXPECT_EQ((Bytes(t, t + 16)), (Bytes{0, 0, 0, 0, 33, 0, 0, 0, 67, 0, 0, 0, 100, 0, 0, 0}));
    avi.mwkSeek(450);
    EXPECT_EQ(avi.mwkVideoSampleToTime(12), 400u);
    Bytes buf(avi.mwkGetFrameSize(nullptr));
    uint32_t bytes = uint32_t(buf.size()), index = 0;
    EXPECT_EQ(avi.mwkReadVideoFrame(buf.data(), &bytes, &index), MEDIAFILE_OK);
    EXPECT_EQ(index, 12u);
    EXPECT_GT(bytes, 0u);
    avi.mwkSeek(0);
    EXPECT_EQ(avi.mwkReadVideoFrame(buf.data(), &bytes, &index), MEDIAFILE_OK);
    EXPECT_EQ(index, 0u);
    avi.mwkCloseFile();
}

TEST_F(AviRdWrTest, FrameTimesAt15FramesASecond)
{
    const std::string path = dir.file("15.avi");
    runFfmpeg("-f lavfi -i testsrc=size=32x16:rate=15:duration=1 -c:v mjpeg " + shellQuote(path));
    mwkAviRdWr avi;
    ASSERT_EQ(avi.mwkOpenFile(path.c_str(), MEDIAFILE_MODE_READ), MEDIAFILE_OK);
    FILE* f = std::tmpfile();
    ASSERT_EQ(avi.WriteFrameTimes(f), MEDIAFILE_OK);
    EXPECT_EQ(std::ftell(f), 15 * 4);
    std::rewind(f);
    uint8_t t[16];
    ASSERT_EQ(std::fread(t, 1, 16, f), 16u);
    std::fclose(f);
    EXPECT_EQ((Bytes(t, t + 16)), (Bytes{0, 0, 0, 0, 67, 0, 0, 0, 133, 0, 0, 0, 200, 0, 0, 0}));
    avi.mwkCloseFile();
}

TEST_F(AviRdWrTest, CutShortFilesReadWhatIsThere)
{
    const std::string path = dir.file("full.avi");
    runFfmpeg("-f lavfi -i testsrc=size=48x32:rate=10:duration=2 -f lavfi -i "
              "sine=sample_rate=8000:duration=2 -c:v mpeg4 -c:a pcm_s16le " +
              shellQuote(path));
    Bytes b = mwktest::readFile(path);
    b.resize(b.size() / 2);
    const std::string cut = dir.file("cut.avi");
    mwktest::writeFile(cut, b);
    mwkAviRdWr avi;
    ASSERT_EQ(avi.mwkOpenFile(cut.c_str(), MEDIAFILE_MODE_READ), MEDIAFILE_OK);
    EXPECT_LT(avi.mwkGetVideoLength(), 20u);
    EXPECT_GT(avi.mwkGetVideoLength(), 2u);
    EXPECT_EQ(readFrames(avi).size(), avi.mwkGetVideoLength());
    EXPECT_EQ(readAudio(avi, 4096).size(), avi.mwkGetAudioLength() * 2);
    avi.mwkCloseFile();
}

TEST_F(AviRdWrTest, StreamCountsAndRefusals)
{
    const std::string two = dir.file("two.avi");
    runFfmpeg("-f lavfi -i testsrc=size=32x16:rate=5:duration=1 -f lavfi -i "
              "sine=sample_rate=8000:duration=1 -f lavfi -i sine=sample_rate=16000:duration=1 "
              "-map 0 -map 1 -map 2 -c:v mjpeg -c:a pcm_s16le " +
              shellQuote(two));
    {
        mwkAviRdWr avi;
        ASSERT_EQ(avi.mwkOpenFile(two.c_str(), MEDIAFILE_MODE_READ), MEDIAFILE_WARN_AUDIO);
        ASSERT_NE(avi.GetAudioFormat(), nullptr);
        EXPECT_EQ(avi.GetAudioFormat()->nSamplesPerSec, 8000u); // the first one
        avi.mwkCloseFile();
    }
    const std::string twoVideo = dir.file("twov.avi");
    runFfmpeg("-f lavfi -i testsrc=size=32x16:rate=5:duration=1 -map 0 -map 0 -c:v mjpeg " +
              shellQuote(twoVideo));
    {
        mwkAviRdWr avi;
        EXPECT_EQ(avi.mwkOpenFile(twoVideo.c_str(), MEDIAFILE_MODE_READ), MEDIAFILE_WARN_VIDEO);
        avi.mwkCloseFile();
    }

    // A zero rate in the video or the audio stream header.
    const Bytes good = mwktest::readFile(two);
    for (size_t which : {0, 1}) {
        Bytes b = good;
        size_t strh = find(b, "strh");
        if (which) strh = find(b, "strh", strh + 4);
        std::memset(&b[strh + 8 + 24], 0, 4);
        const std::string path = dir.file("rate0.avi");
        mwktest::writeFile(path, b);
        mwkAviRdWr avi;
        EXPECT_EQ(avi.mwkOpenFile(path.c_str(), MEDIAFILE_MODE_READ), MEDIAFILE_ERR_FORMAT);
        EXPECT_EQ(avi.GetVideoFormat(), nullptr);
        EXPECT_EQ(avi.mwkCloseFile(), MEDIAFILE_ERR_NOT_OPEN);
    }

    // Files of our own making: short formats, and 30 or 31 streams.
    auto make = [&](const std::string& path, int streams, int32_t videoFormatSize,
                    int32_t audioFormatSize) {
        PAVIFILE f = nullptr;
        ASSERT_EQ(AVIFileOpen(&f, path.c_str(), OF_CREATE | OF_WRITE), AVIERR_OK);
        std::vector<uint8_t> format(64, 0);
        format[0] = 40;
        format[4] = 16;
        format[8] = 16;
        for (int i = 0; i < streams; ++i) {
            AVISTREAMINFO info;
            const bool video = i == 0;
            info.fccType = video ? streamtypeVIDEO : streamtypeAUDIO;
            info.dwScale = 1;
            info.dwRate = 10;
            info.dwSampleSize = video ? 0 : 2;
            PAVISTREAM s = nullptr;
            ASSERT_EQ(AVIFileCreateStream(f, &s, &info), AVIERR_OK);
            Bytes wfx = {1, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x80, 0x3E, 0, 0, 2, 0, 16, 0, 0, 0};
            const int32_t n = video ? videoFormatSize : audioFormatSize;
            AVIStreamSetFormat(s, 0, video ? format.data() : wfx.data(), n);
            AVIStreamRelease(s);
        }
        ASSERT_EQ(AVIFileRelease(f), AVIERR_OK);
    };
    struct Case {
        const char* what;
        int streams;
        int32_t videoFormat, audioFormat;
        uint32_t status;
    } cases[] = {
        {"30 streams", 30, 40, 18, MEDIAFILE_WARN_AUDIO},
        {"31 streams", 31, 40, 18, MEDIAFILE_ERR_STREAMS},
        {"short video format", 2, 39, 18, MEDIAFILE_ERR_FORMAT},
        {"short audio format", 2, 40, 14, MEDIAFILE_ERR_FORMAT},
        {"16-byte PCM format", 2, 40, 16, MEDIAFILE_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file("made.avi");
        make(path, c.streams, c.videoFormat, c.audioFormat);
        mwkAviRdWr avi;
        EXPECT_EQ(avi.mwkOpenFile(path.c_str(), MEDIAFILE_MODE_READ), c.status);
        if (c.status == MEDIAFILE_OK) {
            ASSERT_NE(avi.GetAudioFormat(), nullptr);
            EXPECT_EQ(avi.GetAudioFormat()->cbSize, 0);
        }
        avi.mwkCloseFile();
    }
    mwkAviRdWr avi;
    EXPECT_EQ(avi.mwkOpenFile(dir.file("none.avi").c_str(), MEDIAFILE_MODE_READ),
              MEDIAFILE_ERR_OPEN);
    EXPECT_FALSE(mwkAviRdWr::IsAviFile(dir.file("none.avi").c_str()));
}

// A video format whose biSize claims more than its chunk holds (decompressors copy biSize
// bytes) is refused; one that claims less than a header too.
TEST_F(AviRdWrTest, HeaderSizeOutsideItsChunkIsRefused)
{
    const std::string good = dir.file("good.avi");
    runFfmpeg("-f lavfi -i testsrc=size=32x16:rate=5:duration=1 -c:v mjpeg " + shellQuote(good));
    const Bytes bytes = mwktest::readFile(good);
    const size_t strf = find(bytes, "strf");
    ASSERT_LT(strf, bytes.size());
    for (const uint32_t claimed : {4096u, 1u << 20, 0xFFFFFFFFu, 39u}) {
        SCOPED_TRACE(claimed);
        Bytes b = bytes;
        std::memcpy(&b[strf + 8], &claimed, 4);
        const std::string path = dir.file("bisize.avi");
        mwktest::writeFile(path, b);
        mwkAviRdWr avi;
        EXPECT_EQ(avi.mwkOpenFile(path.c_str(), MEDIAFILE_MODE_READ), MEDIAFILE_ERR_FORMAT);
        EXPECT_EQ(avi.GetVideoFormat(), nullptr);
    }
}

// Our AVI: QVG1 video on the 30.0 clock with skipped ticks, and audio.
TEST_F(AviRdWrTest, WrittenAviPassesFfprobeAndFfmpegDecodesItsVideo)
{
    // A single-layer H.263 stream, cut into pictures at its start codes.
    const std::string es = dir.file("v.263");
    runFfmpeg("-f lavfi -i testsrc=size=176x144:rate=10:duration=1 -c:v h263 -f h263 " +
              shellQuote(es));
    const Bytes stream = mwktest::readFile(es);
    std::vector<Bytes> pictures;
    for (size_t i = 0; i + 2 < stream.size(); ++i) {
        if (stream[i] == 0 && stream[i + 1] == 0 && (stream[i + 2] & 0xFC) == 0x80) {
            pictures.emplace_back();
        }
        if (!pictures.empty()) pictures.back().push_back(stream[i]);
    }
    pictures.back().insert(pictures.back().end(), stream.end() - 2, stream.end());
    ASSERT_EQ(pictures.size(), 10u);

    for (const bool ima : {true, false}) {
        SCOPED_TRACE(ima ? "IMA ADPCM" : "PCM");
        const std::string path = dir.file("ours.avi");
        BITMAPINFOHEADER bih{40, 176, -144, 1, 24, mmioFOURCC('Q', 'V', 'G', '1'), 176 * 144 * 3,
                             0,  0,   0,    0};
        WaveFormatBuffer wfx(ima ? 20 : 18);
        *wfx.get() = ima ? WAVEFORMATEX{0x11, 1, 8000, 4055, 256, 4, 2}
                         : WAVEFORMATEX{1, 1, 8000, 16000, 2, 16, 0};
        if (ima) {
            const uint16_t samples = 505;
            std::memcpy(waveFormatExtra(wfx.get()), &samples, 2);
        }
        Bytes audio(ima ? 256 * 3 + 100 : 16000);
        for (size_t i = 0; i < audio.size(); ++i) audio[i] = uint8_t(i * 37 >> 3);
        {
            mwkAviRdWr out;
            out.mwkSetVideoFormat(&bih);
            out.mwkSetFrameRate(30.0);
            out.mwkSetVideoLength(28);
            out.mwkSetAudioFormat(wfx.get());
            out.mwkSetAudioLength(ima ? 3 * 505 + 193 : 8000);
            ASSERT_EQ(out.mwkOpenFile(path.c_str(), MEDIAFILE_MODE_WRITE), MEDIAFILE_OK);
            EXPECT_EQ(out.mwkGetDuration(), ima ? 933u : 1000u); // the longer stream
            for (uint32_t i = 0; i < pictures.size(); ++i) {
                ASSERT_EQ(out.mwkWriteVideoFrame(pictures[i].data(), uint32_t(pictures[i].size()),
                                                 3 * i, false),
                          MEDIAFILE_OK);
            }
            const uint32_t piece = ima ? 256 : 4000;
            for (size_t at = 0; at < audio.size(); at += piece) {
                const uint32_t n = uint32_t(std::min<size_t>(piece, audio.size() - at));
                ASSERT_EQ(out.mwkWriteAudio(&audio[at], n), MEDIAFILE_OK);
            }
            ASSERT_EQ(out.mwkCloseFile(), MEDIAFILE_OK);
        }
        const auto probe = runCommand(
            "ffprobe -v error -show_entries stream=codec_name,codec_tag_string,width,height,"
            "r_frame_rate,time_base,nb_frames,sample_rate,channels,bits_per_sample,"
            "extradata_size:stream_tags=title -of compact " +
            shellQuote(path));
        const std::string expectVideo = "codec_tag_string=QVG1|width=176|height=144|"
                                        "r_frame_rate=30/1|time_base=1/30|nb_frames=28|"
                                        "tag:title=Quorvel H.263/MPEG4 Video Codec";
        // The audio's time base is a block: nBlockAlign / nAvgBytesPerSec.
        const std::string expectAudio =
            ima ? "codec_name=adpcm_ima_wav|codec_tag_string=[17][0][0][0]|sample_rate=8000|"
                  "channels=1|bits_per_sample=4|r_frame_rate=0/0|time_base=256/4055|"
                  "nb_frames=4|extradata_size=2"
                : "codec_name=pcm_s16le|codec_tag_string=[1][0][0][0]|sample_rate=8000|"
                  "channels=1|bits_per_sample=16|r_frame_rate=0/0|time_base=1/8000|"
                  "nb_frames=8000";
        EXPECT_NE(probe.output.find(expectVideo), std::string::npos) << probe.output;
        EXPECT_NE(probe.output.find(expectAudio), std::string::npos) << probe.output;

        // ffmpeg decodes the QVG1 video as H.263 to the pictures of the original stream.
        const auto ours = runCommand("ffmpeg -nostdin -v error -c:v h263 -i " + shellQuote(path) +
                                     " -map 0:v -f framemd5 -");
        const auto ref =
            runCommand("ffmpeg -nostdin -v error -i " + shellQuote(es) + " -f framemd5 -");
        auto hashes = [](const std::string& text) {
            std::vector<std::string> out;
            std::istringstream in(text);
            for (std::string line; std::getline(in, line);) {
                if (!line.empty() && line[0] != '#')
                    out.push_back(line.substr(line.rfind(',') + 1));
            }
            return out;
        };
        EXPECT_EQ(hashes(ours.output).size(), 10u) << ours.output;
        EXPECT_EQ(hashes(ours.output), hashes(ref.output));

        if (!ima) {
            const std::string pcm = dir.file("a.raw");
            runFfmpeg("-i " + shellQuote(path) + " -map 0:a -f s16le " + shellQuote(pcm));
            EXPECT_EQ(mwktest::readFile(pcm), audio);
        }

        // And our own reader sees the gaps as null frames.
        mwkAviRdWr in;
        ASSERT_EQ(in.mwkOpenFile(path.c_str(), MEDIAFILE_MODE_READ), MEDIAFILE_OK);
        const auto frames = readFrames(in);
        ASSERT_EQ(frames.size(), 28u);
        for (uint32_t i = 0; i < 28; ++i) {
            EXPECT_EQ(frames[i].data, i % 3 ? Bytes{} : pictures[i / 3]) << i;
        }
        EXPECT_EQ(in.mwkGetAudioLength(), ima ? 3u : 8000u);
        in.mwkCloseFile();
    }
}

} // namespace

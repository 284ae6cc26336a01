#include "engine/codecs/alaw_codec.h"
#include "engine/codecs/ima_adpcm_codec.h"
#include "engine/media/mwk_wav_rd_wr.h"
#include "tests/support/audio_tools.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/riff_bytes.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

namespace
{

using mwktest::Chunk;
using mwktest::fmt;
using mwktest::put16;
using mwktest::put32;
using mwktest::putId;
using mwktest::riff;

struct Read {
    uint32_t open = 0;
    WAVEFORMATEX wf{};
    std::vector<uint8_t> extra;
    uint32_t length = 0, duration = 0, fileSize = 0;
    std::vector<uint8_t> data;
};

Read readWav(const std::string& path)
{
    Read r;
    mwkWavRdWr wav;
    r.open = wav.mwkOpenFile(path.c_str(), MEDIAFILE_MODE_READ);
    if (r.open == MEDIAFILE_OK) {
        const WAVEFORMATEX* wf = wav.GetAudioFormat();
        std::memcpy(&r.wf, wf, sizeof r.wf);
        r.extra.assign(waveFormatExtra(wf), waveFormatExtra(wf) + wf->cbSize);
        r.length = wav.mwkGetAudioLength();
        r.duration = wav.mwkGetDuration();
        r.fileSize = wav.mwkGetFileSize();
        std::vector<uint8_t> buf(1000);
        uint32_t got = 0;
        do {
            EXPECT_EQ(wav.mwkReadAudio(buf.data(), uint32_t(buf.size()), &got), MEDIAFILE_OK);
            r.data.insert(r.data.end(), buf.begin(), buf.begin() + got);
        } while (got > 0);
    }
    wav.mwkCloseFile();
    return r;
}

std::string writeBytes(const mwktest::TempDir& dir, const std::string& name,
                       const std::vector<uint8_t>& bytes)
{
    const std::string path = dir.file(name);
    EXPECT_TRUE(mwktest::writeFile(path, bytes));
    mwktest::writeFuzzSeed("wav_reader_fuzz", name, bytes);
    return path;
}

TEST(WavRdWr, WritesEveryHeaderFieldAsOutsideToolsReadThem)
{
    mwktest::TempDir dir;
    // A-law: 8000 samples.
    {
        WAVEFORMATEX wf{6, 1, 8000, 8000, 1, 8, 0};
        mwkWavRdWr wav;
        wav.mwkSetAudioFormat(&wf);
        wav.mwkSetAudioLength(8000);
        const std::string path = dir.file("alaw.wav");
        ASSERT_EQ(wav.mwkOpenFile(path.c_str(), MEDIAFILE_MODE_WRITE), MEDIAFILE_OK);
        EXPECT_EQ(wav.mwkGetFileSize(), 8058u);
        EXPECT_EQ(wav.mwkGetDuration(), 1000u);
        std::vector<uint8_t> data(8000, 0xD5);
        ASSERT_EQ(wav.mwkWriteAudio(data.data(), 3000), MEDIAFILE_OK);
        ASSERT_EQ(wav.mwkWriteAudio(data.data() + 3000, 5000), MEDIAFILE_OK);
        ASSERT_EQ(wav.mwkCloseFile(), MEDIAFILE_OK);
        EXPECT_EQ(wav.GetAudioFormat(), &wf) << "the caller's format stays";
        const std::vector<uint8_t> f = mwktest::readFile(path);
        ASSERT_EQ(f.size(), 8058u);
        std::vector<uint8_t> head;
        putId(head, "RIFF");
        put32(head, 8050);
        putId(head, "WAVE");
        putId(head, "fmt ");
        put32(head, 18);
        const std::vector<uint8_t> fm = fmt(6, 1, 8000, 8000, 1, 8, 0);
        head.insert(head.end(), fm.begin(), fm.end());
        putId(head, "fact");
        put32(head, 4);
        put32(head, 8000);
        putId(head, "data");
        put32(head, 8000);
        EXPECT_TRUE(std::equal(head.begin(), head.end(), f.begin()));
        auto p = mwktest::ffprobeAudio(path);
        EXPECT_EQ(p["codec_name"], "pcm_alaw");
        EXPECT_EQ(p["sample_rate"], "8000");
        EXPECT_EQ(p["channels"], "1");
        EXPECT_EQ(p["bits_per_sample"], "8");
        EXPECT_EQ(p["format.size"], "8058");
        EXPECT_EQ(p["format.duration"], "1.000000");
        EXPECT_EQ(p["bit_rate"], "64000");
        EXPECT_EQ(mwktest::soxi(path, 's'), "8000");
        EXPECT_EQ(mwktest::soxi(path, 'r'), "8000");
        EXPECT_EQ(mwktest::soxi(path, 'c'), "1");
        EXPECT_EQ(mwktest::soxi(path, 'e'), "A-law");
        const Read r = readWav(path);
        EXPECT_EQ(r.length, 8000u);
        EXPECT_EQ(r.duration, 1000u);
        EXPECT_EQ(r.data, data);
    }
    // IMA ADPCM: 1001 samples in 256-byte blocks, D = 507 (odd, unpadded).
    {
        const uint32_t block = 256;
        CImaAdpcmCodec enc;
        ASSERT_TRUE(enc.EncodeOpen(0x11, &block));
        ASSERT_TRUE(enc.EncodeBegin());
        std::vector<uint8_t> format(20);
        std::memcpy(format.data(), enc.GetEncodeFormat(), 20);
        EXPECT_EQ(mwkWavRdWr::DataSizeFor(reinterpret_cast<WAVEFORMATEX*>(format.data()), 1001),
                  507u);
        const std::vector<int16_t> pcm = mwktest::makeTestSignal(1001, 8000);
        mwkWavRdWr wav;
        wav.mwkSetAudioFormat(reinterpret_cast<WAVEFORMATEX*>(format.data()));
        wav.mwkSetAudioLength(1001);
        const std::string path = dir.file("ima.wav");
        ASSERT_EQ(wav.mwkOpenFile(path.c_str(), MEDIAFILE_MODE_WRITE), MEDIAFILE_OK);
        EXPECT_EQ(wav.mwkGetDuration(), 507u * 1000 / 4055);
        for (size_t at = 0; at < pcm.size(); at += 505) {
            uint8_t out[256];
            uint32_t bytes = 0, units = 0;
            const size_t n = std::min<size_t>(505, pcm.size() - at);
            ASSERT_TRUE(enc.Encode(pcm.data() + at, out, uint32_t(2 * n), bytes, units));
            ASSERT_EQ(wav.mwkWriteAudio(out, bytes), MEDIAFILE_OK);
        }
        ASSERT_EQ(wav.mwkCloseFile(), MEDIAFILE_OK);
        EXPECT_EQ(mwktest::readFile(path).size(), 20u + 40 + 507);
        auto p = mwktest::ffprobeAudio(path);
        EXPECT_EQ(p["codec_name"], "adpcm_ima_wav");
        EXPECT_EQ(p["sample_rate"], "8000");
        EXPECT_EQ(p["channels"], "1");
        EXPECT_EQ(p["bits_per_sample"], "4");
        EXPECT_EQ(p["duration_ts"], "1001");
        EXPECT_EQ(p["format.size"], "567");
        EXPECT_EQ(p["bit_rate"], "32440"); // nAvgBytesPerSec 4055
        EXPECT_EQ(mwktest::soxi(path, 'e'), "IMA ADPCM");
        EXPECT_EQ(mwktest::soxi(path, 'r'), "8000");
        const Read r = readWav(path);
        ASSERT_EQ(r.open, MEDIAFILE_OK);
        EXPECT_EQ(r.length, 1u) << "the read side counts blocks";
        EXPECT_EQ(r.data.size(), 507u);
        EXPECT_EQ(r.wf.cbSize, 2);
        EXPECT_EQ(r.extra, (std::vector<uint8_t>{0xF9, 0x01}));
    }
}

TEST(WavRdWr, WriteModeNeedsFormatAndLengthAndNeverLeavesAHalfFile)
{
    mwktest::TempDir dir;
    const std::string path = dir.file("out.wav");
    WAVEFORMATEX wf{6, 1, 8000, 8000, 1, 8, 0};
    {
        mwkWavRdWr wav;
        wav.mwkSetAudioFormat(&wf);
        EXPECT_EQ(wav.mwkOpenFile(path.c_str(), MEDIAFILE_MODE_WRITE), MEDIAFILE_ERR_PARAM);
        mwkWavRdWr noFormat;
        noFormat.mwkSetAudioLength(10);
        EXPECT_EQ(noFormat.mwkOpenFile(path.c_str(), MEDIAFILE_MODE_WRITE), MEDIAFILE_ERR_PARAM);
        WAVEFORMATEX noRate = wf;
        noRate.nAvgBytesPerSec = 0;
        wav.mwkSetAudioFormat(&noRate);
        wav.mwkSetAudioLength(10);
        EXPECT_EQ(wav.mwkOpenFile(path.c_str(), MEDIAFILE_MODE_WRITE), MEDIAFILE_ERR_PARAM);
        EXPECT_EQ(wav.mwkCloseFile(), MEDIAFILE_ERR_NOT_OPEN);
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    {
        // Fewer bytes than the header promised: reported, and no file.
        mwkWavRdWr wav;
        wav.mwkSetAudioFormat(&wf);
        wav.mwkSetAudioLength(100);
        ASSERT_EQ(wav.mwkOpenFile(path.c_str(), MEDIAFILE_MODE_WRITE), MEDIAFILE_OK);
        uint8_t data[50] = {};
        ASSERT_EQ(wav.mwkWriteAudio(data, 50), MEDIAFILE_OK);
        EXPECT_EQ(wav.mwkCloseFile(), MEDIAFILE_ERR_WRITE);
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    {
        // A full disk: the failing write or flush is reported, and no file appears.
        mwkWavRdWr wav;
        wav.mwkSetAudioFormat(&wf);
        wav.mwkSetAudioLength(400000);
        ASSERT_EQ(wav.mwkOpenFile(path.c_str(), MEDIAFILE_MODE_WRITE), MEDIAFILE_OK);
        std::vector<uint8_t> data(400000, 0x55);
        uint32_t written = MEDIAFILE_OK;
        {
            mwktest::FileSizeLimit limit(100000);
            ASSERT_TRUE(limit.active());
            written = wav.mwkWriteAudio(data.data(), uint32_t(data.size()));
        }
        const uint32_t closed = wav.mwkCloseFile();
        EXPECT_TRUE(written == MEDIAFILE_ERR_WRITE || closed == MEDIAFILE_ERR_WRITE);
        EXPECT_EQ(closed, MEDIAFILE_ERR_WRITE);
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    {
        // The destructor without a close leaves no file either.
        mwkWavRdWr wav;
        wav.mwkSetAudioFormat(&wf);
        wav.mwkSetAudioLength(1);
        ASSERT_EQ(wav.mwkOpenFile(path.c_str(), MEDIAFILE_MODE_WRITE), MEDIAFILE_OK);
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "no temporary file is left";
}

TEST(WavRdWr, ReadsOutsideWavsByTheRules)
{
    mwktest::TempDir dir;
    struct Case {
        const char* name;
        uint32_t rate;
        int channels;
        const char* args;
        uint32_t blockAlign;
    } cases[] = {
        {"u8_mono_11025.wav", 11025, 1, "-c:a pcm_u8", 1},
        {"s16_stereo_48000.wav", 48000, 2, "-c:a pcm_s16le", 4},
        {"s16_mono_8000.wav", 8000, 1, "-c:a pcm_s16le", 2},
        {"u8_stereo_22050.wav", 22050, 2, "-c:a pcm_u8", 2},
        {"alaw_16000.wav", 16000, 1, "-c:a pcm_alaw", 1},
        {"list_chunk.wav", 8000, 1, "-c:a pcm_s16le -metadata title=odd -metadata artist=abc", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string raw = dir.file("in.raw");
        const size_t frames = c.rate; // one second
        const std::vector<int16_t> pcm = mwktest::makeTestSignal(frames, c.rate, c.channels);
        ASSERT_TRUE(mwktest::writeRawS16(raw, pcm));
        const std::string path = dir.file(c.name);
        ASSERT_TRUE(mwktest::ffmpegFromRaw(raw, c.rate, c.channels,
                                           std::string(c.args) + " -bitexact", path));
        const Read r = readWav(path);
        ASSERT_EQ(r.open, MEDIAFILE_OK);
        EXPECT_EQ(r.wf.nSamplesPerSec, c.rate);
        EXPECT_EQ(r.wf.nChannels, c.channels);
        EXPECT_EQ(r.wf.nBlockAlign, c.blockAlign);
        EXPECT_EQ(r.length, frames);
        EXPECT_EQ(r.duration, 1000u);
        EXPECT_EQ(r.data.size(), frames * c.blockAlign);
        EXPECT_EQ(r.fileSize, mwktest::readFile(path).size());
        mwktest::writeFuzzSeed("wav_reader_fuzz", c.name, mwktest::readFile(path));
    }
    // IMA from ffmpeg: the length is in blocks; its byte rate gives the duration.
    const std::string raw = dir.file("in.raw");
    ASSERT_TRUE(mwktest::writeRawS16(raw, mwktest::makeTestSignal(8000, 8000)));
    const std::string ima = dir.file("ima_ff.wav");
    ASSERT_TRUE(mwktest::ffmpegFromRaw(raw, 8000, 1, "-c:a adpcm_ima_wav", ima));
    const Read r = readWav(ima);
    ASSERT_EQ(r.open, MEDIAFILE_OK);
    ASSERT_GT(r.wf.nBlockAlign, 0);
    EXPECT_EQ(r.length, r.data.size() / r.wf.nBlockAlign);
    EXPECT_EQ(r.duration, uint32_t((uint64_t(r.data.size()) * 1000 + r.wf.nAvgBytesPerSec / 2) /
                                   r.wf.nAvgBytesPerSec));
}

TEST(WavRdWr, HandBuiltFilesAndTheirEdgeCases)
{
    mwktest::TempDir dir;
    std::vector<uint8_t> pcm8(11025, 0x80);
    for (size_t i = 0; i < pcm8.size(); ++i) pcm8[i] = uint8_t(i * 7);
    const std::vector<uint8_t> fmt8 = fmt(1, 1, 11025, 11025, 1, 8); // 16-byte fmt
    // 8-bit PCM; a 16-byte fmt is completed with cbSize 0.
    {
        const Read r = readWav(writeBytes(dir, "pcm8.wav", riff({{"fmt ", fmt8}, {"data", pcm8}})));
        ASSERT_EQ(r.open, MEDIAFILE_OK);
        EXPECT_EQ(r.wf.cbSize, 0);
        EXPECT_EQ(r.length, 11025u);
        EXPECT_EQ(r.duration, 1000u);
        EXPECT_EQ(r.data, pcm8);
    }
    // Piped: RIFF and data sizes 0xFFFFFFFF are clamped to the file.
    {
        const Read r = readWav(
            writeBytes(dir, "piped.wav",
                       riff({{"fmt ", fmt8}, {"data", pcm8, 0xFFFFFFFF}}, 0xFFFFFFFF, false)));
        ASSERT_EQ(r.open, MEDIAFILE_OK);
        EXPECT_EQ(r.length, 11025u);
        EXPECT_EQ(r.data, pcm8);
        EXPECT_EQ(r.fileSize, 44u + 11025);
    }
    // Chunks before data, an odd one with its pad byte; a second fmt and data are ignored.
    {
        const std::vector<uint8_t> other = fmt(6, 2, 8000, 16000, 2, 8, 0);
        const Read r = readWav(writeBytes(dir, "chunks.wav",
                                          riff({{"LIST", std::vector<uint8_t>(11, 'x')},
                                                {"fmt ", fmt8},
                                                {"junk", std::vector<uint8_t>(3, 1)},
                                                {"data", pcm8},
                                                {"fmt ", other},
                                                {"data", std::vector<uint8_t>(10, 9)}})));
        ASSERT_EQ(r.open, MEDIAFILE_OK);
        EXPECT_EQ(r.wf.wFormatTag, 1);
        EXPECT_EQ(r.data, pcm8);
    }
    // cbSize beyond the fmt chunk is clamped; a huge fmt is bounded.
    {
        const Read r = readWav(writeBytes(
            dir, "cbsize.wav",
            riff({{"fmt ", fmt(0x11, 1, 8000, 4055, 256, 4, 40, {0xF9, 0x01})}, {"data", pcm8}})));
        ASSERT_EQ(r.open, MEDIAFILE_OK);
        EXPECT_EQ(r.wf.cbSize, 2);
        EXPECT_EQ(r.extra, (std::vector<uint8_t>{0xF9, 0x01}));
        std::vector<uint8_t> huge = fmt(1, 1, 8000, 8000, 1, 8, 0xFFFF);
        huge.resize(200000, 0);
        const Read h =
            readWav(writeBytes(dir, "hugefmt.wav", riff({{"fmt ", huge}, {"data", pcm8}})));
        ASSERT_EQ(h.open, MEDIAFILE_OK);
        EXPECT_EQ(h.wf.cbSize, 0xFFFF);
        EXPECT_EQ(h.data, pcm8);
    }
    // No data chunk: length and duration 0; reads deliver nothing.
    {
        const Read r = readWav(writeBytes(dir, "nodata.wav", riff({{"fmt ", fmt8}})));
        ASSERT_EQ(r.open, MEDIAFILE_OK);
        EXPECT_EQ(r.length, 0u);
        EXPECT_EQ(r.duration, 0u);
        EXPECT_TRUE(r.data.empty());
    }
    // Truncated and corrupt files get the media-file codes.
    const std::vector<uint8_t> good = riff({{"fmt ", fmt8}, {"data", pcm8}});
    struct Bad {
        const char* name;
        std::vector<uint8_t> bytes;
        uint32_t code;
        bool isWav; // what the quick RIFF WAVE test says
    } bad[] = {
        {"empty.wav", {}, MEDIAFILE_ERR_OPEN, false},
        {"short.wav", std::vector<uint8_t>(good.begin(), good.begin() + 10), MEDIAFILE_ERR_OPEN,
         false},
        {"nofmt.wav", riff({{"data", pcm8}}), MEDIAFILE_ERR_FORMAT, true},
        {"avi.wav",
         [&] {
             auto v = good;
             std::memcpy(v.data() + 8, "AVI ", 4);
             return v;
         }(),
         MEDIAFILE_ERR_OPEN, false},
        // The fmt record cannot be read whole: an open failure, not a format one.
        {"fmtcut.wav", std::vector<uint8_t>(good.begin(), good.begin() + 30), MEDIAFILE_ERR_OPEN,
         true},
        {"align0.wav", riff({{"fmt ", fmt(1, 1, 8000, 8000, 0, 8)}, {"data", pcm8}}),
         MEDIAFILE_ERR_FORMAT, true},
        {"rate0.wav", riff({{"fmt ", fmt(1, 1, 8000, 0, 1, 8)}, {"data", pcm8}}),
         MEDIAFILE_ERR_FORMAT, true},
    };
    for (const Bad& b : bad) {
        const Read r = readWav(writeBytes(dir, b.name, b.bytes));
        EXPECT_EQ(r.open, b.code) << b.name;
        EXPECT_EQ(mwkWavRdWr::IsWavFile(dir.file(b.name).c_str()), b.isWav) << b.name;
    }
    // Data cut short: the length is what is there.
    const std::vector<uint8_t> cut(good.begin(), good.end() - 25);
    const Read r = readWav(writeBytes(dir, "cut.wav", cut));
    ASSERT_EQ(r.open, MEDIAFILE_OK);
    EXPECT_EQ(r.data.size(), cut.size() - 44);
    EXPECT_EQ(r.length, cut.size() - 44);
    EXPECT_FALSE(mwkWavRdWr::IsWavFile(dir.file("missing.wav").c_str()));
    EXPECT_TRUE(mwkWavRdWr::IsWavFile(dir.file("pcm8.wav").c_str()));
}

TEST(WavRdWr, RewindAndStartOffset)
{
    mwktest::TempDir dir;
    std::vector<uint8_t> pcm(16000);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = uint8_t(i);
    const std::string path =
        writeBytes(dir, "rewind.wav", riff({{"fmt ", fmt(1, 1, 8000, 8000, 1, 8)}, {"data", pcm}}));
    mwkWavRdWr wav;
    ASSERT_EQ(wav.mwkOpenFile(path.c_str(), MEDIAFILE_MODE_READ), MEDIAFILE_OK);
    EXPECT_EQ(wav.mwkOpenFile(path.c_str(), MEDIAFILE_MODE_READ), MEDIAFILE_OK) << "reopen";
    wav.mwkSeek(500);
    EXPECT_EQ(wav.mwkGetAudioLength(), 12000u);
    uint8_t buf[100];
    uint32_t got = 0;
    ASSERT_EQ(wav.mwkReadAudio(buf, 100, &got), MEDIAFILE_OK);
    ASSERT_EQ(got, 100u);
    EXPECT_EQ(buf[0], uint8_t(4000)) << "500 ms skipped";
    wav.mwkRewind();
    ASSERT_EQ(wav.mwkReadAudio(buf, 100, &got), MEDIAFILE_OK);
    EXPECT_EQ(buf[0], 0) << "rewind starts at the first data byte";
    EXPECT_EQ(wav.mwkCloseFile(), MEDIAFILE_OK);
    EXPECT_EQ(wav.GetAudioFormat(), nullptr);
    EXPECT_EQ(wav.mwkCloseFile(), MEDIAFILE_ERR_NOT_OPEN);
    EXPECT_EQ(wav.mwkReadAudio(buf, 100, &got), MEDIAFILE_ERR_READ);
}

TEST(MediaFileBase, DefaultsFrameRateAndFrameTimes)
{
    mwkWavRdWr file; // the base defaults through a concrete file type
    mwkFileRdWr& base = file;
    uint32_t bytes = 0, index = 0;
    EXPECT_EQ(base.mwkWriteVideoFrame(nullptr, 0, 0, false), MEDIAFILE_ERR_UNSUPPORTED);
    EXPECT_EQ(base.mwkReadVideoFrame(nullptr, &bytes, &index), MEDIAFILE_ERR_UNSUPPORTED);
    EXPECT_EQ(base.mwkSetVideoPosition(3), MEDIAFILE_ERR_NO_POSITION);
    EXPECT_EQ(base.mwkAudioTimeToSample(1000), 0u);
    base.mwkSetFrameRate(29.97);
    EXPECT_DOUBLE_EQ(base.mwkGetFrameRate(), 29.97);
    EXPECT_EQ(base.FrameToTime(1), 33u);
    // 64-bit: 10 minutes of 30 fps frames at scale 10000.
    base.mwkSetFrameRate(30.0);
    EXPECT_EQ(base.FrameToTime(18000), 600000u);
    base.mwkSetFrameRate(0.0);
    EXPECT_EQ(base.FrameToTime(5), 0u);
    BITMAPINFOHEADER bih{40, 176, -144, 1, 24, 0, 0, 0, 0, 0, 0};
    base.mwkSetVideoFormat(&bih);
    uint8_t gap = 9;
    EXPECT_EQ(base.mwkGetFrameSize(&gap), 176u * 144 * 3);
    EXPECT_EQ(gap, 0);
    base.mwkSetDuration(1234);
    EXPECT_EQ(base.mwkGetDuration(), 1234u);
    base.mwkSetVideoLength(77);
    EXPECT_EQ(base.mwkGetVideoLength(), 77u);
}

} // namespace

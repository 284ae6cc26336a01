// The save of queued coded data into a QVM: the declared duration and the order of the packets
// (audio up to one second ahead of the video), read back by the test-side demultiplexer.
#include "engine/convert/converter_base.h"
#include "engine/media/mwk_qvm_rd_wr.h"
#include "engine/util/temp_file_manager.h"
#include "tests/support/qvm_extract.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace
{

constexpr size_t kAmrFrame = 13; // IF2, mode 0

// A converter whose queues the test fills.
class CQueuedConverter : public CConverterBase
{
public:
    explicit CQueuedConverter(CTempFileManager* temp) : CConverterBase(temp, 0) {}
    int OpenInputFile(const char*, uint8_t*) override { return 0; }
    int CloseInputFile() override { return 0; }
    int GetFileInfo(FileInfoRecord*, int) override { return 0; }
    int AudioDecodeAndConvertToMono(AudioRun&) override { return 0; }
    int VideoInitProcess(int) override { return 0; }
    int VideoDecodeAndEncode(int) override { return 0; }
    int VideoDeinitProcess(int) override { return 0; }

    // Frames at ticks 0, step, 2 step, …; each payload names its frame.
    void Video(uint32_t frames, uint32_t step)
    {
        m_outputVideoFormat = BITMAPINFOHEADER{};
        m_outputVideoFormat.biSize = sizeof(BITMAPINFOHEADER);
        m_outputVideoFormat.biWidth = 112;
        m_outputVideoFormat.biHeight = 80;
        m_outputVideoFormat.biPlanes = 1;
        m_outputVideoFormat.biBitCount = 24;
        m_outputVideoFormat.biCompression = 'Q' | 'V' << 8 | 'G' << 16 | uint32_t('1') << 24;
        m_outputVideoFormat.biSizeImage = 112 * 80 * 3;
        m_layerRates = {10.0 * 256};
        m_qvmOptions.layerRates = m_layerRates.data();
        m_qvmOptions.layerCount = 1;
        for (uint32_t i = 0; i < frames; ++i) {
            const uint8_t payload[3] = {0x55, uint8_t(i), uint8_t(i >> 8)};
            ASSERT_EQ(AddVideoFrame(payload, 3, i * step, i == 0), 0);
        }
    }
    // AMR mode 0 frames, in blocks of 50 (one second each).
    void Amr(uint32_t frames)
    {
        m_outputAudioFormat = WaveFormatBuffer(sizeof(WAVEFORMATEX) + 16);
        WAVEFORMATEX* f = m_outputAudioFormat.get();
        f->wFormatTag = WAVE_FORMAT_AMR_NB;
        f->nChannels = 1;
        f->nSamplesPerSec = 8000;
        f->nAvgBytesPerSec = 50 * kAmrFrame;
        f->nBlockAlign = kAmrFrame;
        f->cbSize = 16;
        std::vector<uint8_t> block;
        for (uint32_t i = 0; i < frames; i += 50) {
            const uint32_t n = std::min(50u, frames - i);
            block.assign(n * kAmrFrame, 0x21);
            for (uint32_t k = 0; k < n; ++k) block[k * kAmrFrame] = 0x00; // frame type 0
            ASSERT_EQ(AddAudioBlock(block.data(), uint32_t(block.size()), n), 0);
        }
    }
};

struct Saved {
    uint32_t duration = 0;
    mwktest::QvmDemux demux;
};

Saved SaveQvm(CQueuedConverter& c, mwktest::TempDir& dir)
{
    Saved s;
    const std::string path = dir.file("out.qvm");
    EXPECT_EQ(c.SaveOutputFile(path.c_str(), 4), 0);
    CTempFileManager temp;
    mwkQvmRdWr qvm(&temp);
    EXPECT_EQ(qvm.mwkOpenFile(path.c_str(), MEDIAFILE_MODE_READ), MEDIAFILE_OK);
    s.duration = qvm.mwkGetDuration();
    qvm.mwkCloseFile();
    s.demux = mwktest::demuxQvm(mwktest::readFile(path));
    EXPECT_TRUE(s.demux.ok);
    return s;
}

// 300 frames at ticks 0, 3, …, 897: the video lasts 898 ticks, 29933 ms; the longer stream
// gives the declared duration.
TEST(OutputWriter, QvmDeclaresTheLongerStreamsDuration)
{
    struct Case {
        uint32_t frames, amrFrames, duration;
    } cases[] = {{300, 2000, 40000}, {300, 100, 29933}, {300, 0, 29933}, {0, 2000, 40000}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.frames << " frames, " << k.amrFrames << " AMR");
        mwktest::TempDir dir;
        CTempFileManager temp;
        CQueuedConverter c(&temp);
        if (k.frames) c.Video(k.frames, 3);
        if (k.amrFrames) c.Amr(k.amrFrames);
        EXPECT_EQ(SaveQvm(c, dir).duration, k.duration);
    }
}

// Audio runs up to one second ahead of the video: the first frame follows 1000 ms of AMR (five
// chunks of 10 frames); before each later frame, while audio lasts, 1000 to 1200 ms more audio
// than the frame before it shows has been written. The frames come in order, and what outlasts
// the other stream comes at the end.
TEST(OutputWriter, QvmAudioRunsUpToOneSecondAheadOfTheVideo)
{
    for (const uint32_t amrFrames : {300u, 2000u}) {
        SCOPED_TRACE(amrFrames);
        mwktest::TempDir dir;
        CTempFileManager temp;
        CQueuedConverter c(&temp);
        c.Video(100, 3); // 10 fps, 10 s
        c.Amr(amrFrames);
        const Saved s = SaveQvm(c, dir);
        size_t audioBytes = 0;
        uint32_t frame = 0;
        for (const mwktest::QvmPacket& p : s.demux.packets) {
            if (p.streamId == 2) {
                audioBytes += p.payload.size();
                continue;
            }
            ASSERT_EQ(p.streamId, 3);
            ASSERT_EQ(p.payload.size(), 3u);
            EXPECT_EQ(p.payload[1] | p.payload[2] << 8, int(frame)) << "frames in order";
            const double audioMs = double(audioBytes / kAmrFrame) * 20;
            const bool audioLeft = audioBytes < amrFrames * kAmrFrame;
            if (frame == 0) {
                EXPECT_EQ(audioMs, 1000);
            } else if (audioLeft) {
                const double before = (frame - 1) * 100.0; // the previous frame's time
                EXPECT_GE(audioMs, before + 1000) << frame;
                EXPECT_LE(audioMs, before + 1200) << frame;
            }
            ++frame;
        }
        EXPECT_EQ(frame, 100u);
        EXPECT_EQ(audioBytes, amrFrames * kAmrFrame);
    }
}

} // namespace

// The video player timed by the audio player on the paced null device: frame i is due when the
// device reached the frame's time, and, once the audio has ended, when the system clock reached
// it counting on from the audio's end.
#include "engine/play/audio_player.h"
#include "engine/play/video_player_ex.h"

#include "engine/media/mwk_avi_rd_wr.h"
#include "platform/wave/wave_test_hooks.h"
#include "platform/win/mm_timer.h"
#include "tests/engine/play/video_player_test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace playtest;

namespace
{

class VideoPlayerAudioClockTest : public PlayerFixture
{
protected:
    void SetUp() override
    {
        setenv("MWK_AUDIO_DEVICE", "null", 1);
        mwkwave::ResetNullDevice();
        PlayerFixture::SetUp();
        audioEnd = CreateEvent(nullptr, FALSE, FALSE, nullptr);
        window.SetWindowRect({0, 0, 64, 48});
    }

    // The audio player goes after the video player, which reads its clock.
    void CloseReaders() override
    {
        audio.reset();
        videoReader.mwkCloseFile();
        audioReader.mwkCloseFile();
        mwkwave::ResetNullDevice();
        CloseHandle(audioEnd);
    }

    // 20 level frames at 10 fps with 8 kHz 16-bit mono audio of the given length, played as the
    // own player plays a clip with audio: device, audio start, then the video.
    void PlayClip(const std::string& audioSeconds)
    {
        const std::string path = dir.file("av.avi");
        mwktest::runFfmpeg(
            "-f lavfi -i color=black:size=64x48:rate=10 -f lavfi -i sine=r=8000:d=" + audioSeconds +
            " -vf format=gbrp,geq=r='16+8*N':g='16+8*N':b='16+8*N' -frames:v 20 "
            "-c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le " +
            mwktest::shellQuote(path));
        ASSERT_EQ(videoReader.mwkOpenFile(path.c_str(), MEDIAFILE_MODE_READ), MEDIAFILE_OK);
        ASSERT_EQ(audioReader.mwkOpenFile(path.c_str(), MEDIAFILE_MODE_READ), MEDIAFILE_OK);
        audio = std::make_unique<CAudioPlayer>(&audioReader);
        ASSERT_EQ(audio->Open(window.hwnd(), audioEnd), 0);
        player = std::make_unique<CVideoPlayerEx>(&videoReader, audio.get());
        ASSERT_TRUE(player->Open(window.hwnd(), 0, 0, 64, 48, FALSE, nullptr, done));
        mwkgdi::StartBlitLog(window.hwnd(), true);
        mwkwave::ClearNullDeviceLog();
        ASSERT_EQ(audio->OpenDevice(), 0);
        ASSERT_EQ(audio->Start(), 0);
        player->Play(TRUE);
        ASSERT_EQ(WaitForSingleObject(done, kWatchdogMs), WAIT_OBJECT_0);
        ASSERT_EQ(WaitForSingleObject(audioEnd, kWatchdogMs), WAIT_OBJECT_0);
    }

    // The wall time at which the device's position reached ms: from the null device's log while
    // the audio played, then counting on from its end. The position reaches a header's end when
    // its last byte has played; the next header can start later than that (when the device was
    // held up between them), so a time on the boundary belongs to the header that ends there.
    DWORD WallTimeAt(uint32_t ms, const mwkwave::NullDeviceSession& s) const
    {
        const uint64_t bytesPerMs = s.format.nAvgBytesPerSec / 1000;
        const uint64_t at = ms * bytesPerMs;
        for (const mwkwave::NullHeaderRecord& h : s.headers)
            if ((at > h.offset || at == 0) && at <= h.offset + h.length)
                return h.firstByteTime + DWORD((at - h.offset) / bytesPerMs);
        const mwkwave::NullHeaderRecord& last = s.headers.back();
        const uint64_t endBytes = last.offset + last.length;
        const DWORD endWall = last.firstByteTime + DWORD(last.length / bytesPerMs);
        return endWall + DWORD(ms - endBytes / bytesPerMs);
    }

    void ExpectFramesByAudio()
    {
        const std::vector<mwkwave::NullDeviceSession> sessions = mwkwave::NullDeviceSessions();
        ASSERT_EQ(sessions.size(), 1u);
        ASSERT_FALSE(sessions[0].headers.empty());
        const std::vector<Shown> shown = ShownFrames(window.hwnd());
        std::vector<int> frames, errors;
        for (const Shown& s : shown) {
            frames.push_back(s.frame);
            if (s.frame > 0)
                errors.push_back(int(
                    s.time - WallTimeAt(videoReader.FrameToTime(uint32_t(s.frame)), sessions[0])));
        }
        std::vector<int> want;
        for (int i = 1; i < 20; ++i) want.push_back(i);
        want.push_back(0);
        EXPECT_EQ(frames, want);
        ExpectInTime(Measure(errors));
    }

    mwkAviRdWr videoReader, audioReader;
    std::unique_ptr<CAudioPlayer> audio;
    HANDLE audioEnd = nullptr;
};

TEST_F(VideoPlayerAudioClockTest, FramesFollowTheAudioPosition)
{
    PlayClip("2");
    ExpectFramesByAudio();
}

// The device holds each header up by 40 ms and its position stands still meanwhile: the frames
// wait for it rather than run on by the system clock, and go on at once when it moves again.
TEST_F(VideoPlayerAudioClockTest, FramesWaitForADeviceThatIsHeldUp)
{
    mwkwave::SetNullHoldUp(40);
    PlayClip("2");
    ExpectFramesByAudio();
}

TEST_F(VideoPlayerAudioClockTest, FramesGoOnWithoutAJumpWhenTheAudioEndsFirst)
{
    PlayClip("1.2");
    ExpectFramesByAudio();
}

} // namespace

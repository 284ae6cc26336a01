// The source pane's player of QuickTime movies, driven through the ply API as the pane drives
// it: movies ffmpeg makes, a test window that takes the posted messages, the paced null audio
// device and the blit log; fake movies for the track tables no file gives.
#include "engine/api/cnv_api.h"
#include "engine/api/ply_api.h"
#include "engine/probe/file_type.h"
#include "platform/gdi/gdi_test_hooks.h"
#include "platform/quicktime/quicktime_test_hooks.h"
#include "platform/wave/wave_test_hooks.h"
#include "platform/win/mm_timer.h"
#include "platform/win/test_window.h"
#include "platform/win/win_test_hooks.h"
#include "tests/engine/play/video_player_test_util.h"
#include "tests/support/ffmpeg_fixture.h"
#include "tests/support/test_util.h"
#include "tests/support/watchdog.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{

using mwktest::kWaitMs;
using mwktest::Watchdog;
using playtest::Level;
using playtest::LevelAt;
using playtest::LevelsSource;
using playtest::Shown;

// Fixture that drives one source-pane handle against a test window. SetUp resets the hooks and
// notes the live threads and events, a test opens and plays movies through `h`, and TearDown
// closes the handle and requires the counts to be back where they were. A leak in the player
// therefore shows up as a failure in TearDown, after the test body itself has passed.
class QtPlayer : public mwktest::FfmpegFixture
{
protected:
    void SetUp() override
    {
        // An inherited MWK_NO_QUICKTIME would make plyOpenFile refuse the movies with
        // CNV_ERR_UNSUPPORTED_FORMAT, as the routing test at the end shows.
        unsetenv("MWK_NO_QUICKTIME");
        setenv("MWK_NO_DIRECTSHOW", "1", 1);
        setenv("MWK_AUDIO_DEVICE", "null", 1);
        FfmpegFixture::SetUp();
        mwkwave::ResetNullDevice();
        qttest::Reset();
        // Both counts are taken before plyOpen, so whatever the handle creates has to be gone
        // again in TearDown.
        m_threads = mwkwin::LiveHandleCount(mwkwin::HandleKind::Thread);
        m_events = mwkwin::LiveHandleCount(mwkwin::HandleKind::Event);
        h = plyOpen(0);
        ASSERT_NE(h, 0ul);
        plySetVideoWindowProp(h, window.hwnd(), window.hwnd(), 0, 0, 176, 145);
    }
    void TearDown() override
    {
        {
            // The watchdog's scope covers just the close, so a close that hangs is reported under
            // its own name. The checks below need the handle closed first, since it may still own
            // a movie, a controller and threads.
            Watchdog dog("plyClose");
            plyClose(h);
        }
        mwkgdi::StopBlitLog(window.hwnd());
        EXPECT_EQ(qttest::LiveMovies(), 0);
        EXPECT_EQ(qttest::LiveControllers(), 0);
        EXPECT_EQ(qttest::MoviesUsers(), 0);
        EXPECT_EQ(mwkwin::LiveHandleCount(mwkwin::HandleKind::Thread), m_threads);
        EXPECT_EQ(mwkwin::LiveHandleCount(mwkwin::HandleKind::Event), m_events);
        mwkwave::ResetNullDevice();
        qttest::Reset();
        // Repeated here because a failed ASSERT can leave a test before it puts the device back
        // from "none".
        setenv("MWK_AUDIO_DEVICE", "null", 1);
    }

    // `args` reaches the shell as written, so callers supply it in shell syntax; the output path
    // alone is quoted here. Returns the full path inside the fixture's directory.
    std::string Make(const std::string& name, const std::string& args)
    {
        const std::string path = dir.file(name);
        mwktest::runFfmpeg(args + " " + mwktest::shellQuote(path));
        return path;
    }
    // Level frames at 10 fps in MJPEG, with 16-bit big-endian sound ('twos') beside them.
    std::string Movie(int frames = 10, const std::string& name = "levels.mov")
    {
        // The sine is input 0 and the levels are input 1, so the two -map options put the video
        // track first in the file. The length follows from 10 fps: 5 frames give -t 0.5.
        return Make(name, "-f lavfi -i sine=r=22050 " + LevelsSource(64, 48, 10) + " -t " +
                              std::to_string(frames * 0.1) +
                              " -map 1:v -map 0:a -c:v mjpeg -q:v 2 -c:a pcm_s16be");
    }

    int OpenFile(const std::string& path)
    {
        Watchdog dog("plyOpenFile");
        return plyOpenFile(h, path.c_str(), FILE_TYPE_QUICKTIME);
    }

    // `count` is the total in the window's message log, not the number of new messages. A test
    // that has already seen one FINISHED passes 2 or calls window.Clear() first.
    bool WaitFinished(int count = 1, DWORD timeoutMs = kWaitMs)
    {
        return window.WaitFor(WM_PLAYER_FINISHED, timeoutMs, count);
    }

    std::vector<Shown> Frames() { return playtest::ShownFrames(window.hwnd()); }

    // ffprobe's packet times of the first video stream, rescaled to the movie's 600 and back to
    // ms, in presentation order.
    std::vector<int> FrameTimes(const std::string& path)
    {
        const auto r = mwktest::runCommand("ffprobe -v error -select_streams v:0 -show_entries "
                                           "packet=pts_time -of csv=p=0 " +
                                           mwktest::shellQuote(path));
        EXPECT_EQ(r.exitCode, 0) << r.output;
        std::vector<int> times;
        std::istringstream lines(r.output);
        // Rounds to whole 1/600 s units, then truncates to ms: 0.1 s is 60 units and 100 ms, while
        // 0.066667 s is 40 units and 66 ms.
        for (std::string line; std::getline(lines, line);)
            if (!line.empty())
                times.push_back(int(std::llround(std::atof(line.c_str()) * 600) * 1000 / 600));
        // Packets are listed in decode order, which can differ from the order of presentation.
        std::sort(times.begin(), times.end());
        return times;
    }

    // The longest stream of the file, in ms.
    double LongestStreamMs(const std::string& path)
    {
        const auto r =
            mwktest::runCommand("ffprobe -v error -show_entries stream=duration -of csv=p=0 " +
                                mwktest::shellQuote(path));
        EXPECT_EQ(r.exitCode, 0) << r.output;
        double longest = 0;
        std::istringstream lines(r.output);
        // A stream without a known duration prints text that atof reads as 0, so it cannot become
        // the longest.
        for (std::string line; std::getline(lines, line);)
            longest = std::max(longest, std::atof(line.c_str()) * 1000);
        return longest;
    }

    mwkwin::TestWindow window;
    // The handle TearDown closes; a test that closes it early has to open another.
    unsigned long h = 0;
    int m_threads = 0, m_events = 0;
};

TEST_F(QtPlayer, AMoviePlaysEveryFrameInOrderWithItsSoundAndEndsAtFrameZero)
{
    const std::string path = Movie();
    mwkgdi::StartBlitLog(window.hwnd(), true);
    ASSERT_EQ(OpenFile(path), 0);
    ASSERT_TRUE(window.WaitFor(WM_PLAYER_DURATION, kWaitMs));
    const _FileInfoStruct* info = plyGetFileInfo(h);
    // One unit of the 600 time scale is 1.67 ms, so a tolerance of 2 ms covers a rounding of one
    // unit.
    EXPECT_NEAR(double(info->duration), LongestStreamMs(path), 2.0);
    EXPECT_EQ(window.Messages(WM_PLAYER_DURATION).back().wParam, info->duration);
    EXPECT_EQ(info->videoWidth, 64u);
    EXPECT_EQ(info->videoHeight, 48u);
    EXPECT_NEAR(info->frameRate, 10.0, 0.01);
    EXPECT_EQ(info->audioSampleRate, 22050u);
    EXPECT_EQ(info->audioChannels, 1u);
    EXPECT_EQ(info->videoFormat, 1u);
    EXPECT_EQ(info->audioFormat, 1u);
    EXPECT_GT(std::strlen(info->videoCodecName), 0u);
    EXPECT_GT(std::strlen(info->audioCodecName), 0u);
    EXPECT_EQ(plyIsVideoExist(h), 1);
    EXPECT_EQ(plyIsAudioExist(h), 1);

    // The open shows frame 0 at the display rectangle.
    int x = 0, y = 0, w = 0, hgt = 0;
    plyGetVideoSizes(h, x, y, w, hgt);
    ASSERT_GT(w, 0);
    // The picture may arrive after plyOpenFile has returned, hence the polling. The unsigned
    // subtraction stays right even if timeGetTime wraps around meanwhile.
    const DWORD opened = timeGetTime();
    while (Frames().empty() && timeGetTime() - opened < kWaitMs) Sleep(5);
    ASSERT_FALSE(Frames().empty());
    EXPECT_EQ(Frames().back().frame, 0);

    mwkgdi::StartBlitLog(window.hwnd(), true);
    // Taken before plyPlay, so the time the player needs to start counts into each frame's error
    // below.
    const DWORD t0 = timeGetTime();
    ASSERT_EQ(plyPlay(h, 1), 0);
    ASSERT_TRUE(WaitFinished());

    const std::vector<int> due = FrameTimes(path);
    ASSERT_EQ(due.size(), 10u);
    std::vector<Shown> shown = Frames();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back().frame, 0); // back at the start
    while (!shown.empty() && shown.back().frame == 0) shown.pop_back();
    while (!shown.empty() && shown.front().frame == 0) shown.erase(shown.begin());
    // Frame 0 has been stripped from both ends: the start picture and the return to the start. Of
    // the 10 due times, frames 1 to 9 must remain, each shown exactly once.
    ASSERT_EQ(shown.size() + 1, due.size());
    std::vector<int> errors;
    for (size_t i = 0; i < shown.size(); ++i) {
        EXPECT_NEAR(shown[i].level, Level(int(i) + 1), 3) << "frame " << i + 1;
        // Index i holds frame i + 1. If frame 1 is due 100 ms after frame 0 and appears 104 ms
        // after t0, its error is 4.
        errors.push_back(int(shown[i].time - t0) - (due[i + 1] - due[0]));
    }
    playtest::ExpectInTime(playtest::Measure(errors));

    // Positions every 500 ms, then POSITION 0 and FINISHED 1.
    const std::vector<MSG> positions = window.Messages(WM_PLAYER_POSITION);
    ASSERT_GE(positions.size(), 2u);
    EXPECT_EQ(positions.back().wParam, 0u);
    // The last position is the 0 posted at the end, so it is left out of the rising order.
    for (size_t i = 1; i + 1 < positions.size(); ++i)
        EXPECT_LE(positions[i - 1].wParam, positions[i].wParam);
    const std::vector<MSG> finished = window.Messages(WM_PLAYER_FINISHED);
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].wParam, 1u);
    // Equal times are allowed, because both messages can be posted within the same millisecond.
    EXPECT_LE(positions.back().time, finished[0].time);
    EXPECT_GT(playtest::NullDevicePlayedBytes(), 0u);
    // The blit log tells what was drawn; the surface tells what is left on the window. Its pixel
    // at the centre of the display rectangle must have the level of frame 0.
    const mwkwin::SurfaceImage after = window.Surface();
    EXPECT_NEAR(LevelAt(after, x + w / 2, y + hgt / 2), Level(0), 3);

    // It plays again from the start.
    window.Clear();
    ASSERT_EQ(plyPlay(h, 1), 0);
    ASSERT_TRUE(WaitFinished());
}

TEST_F(QtPlayer, PlayWithoutSoundOpensNoDevicePausePostsZeroAndStopPostsOneWithinASecond)
{
    const int opens = mwkwave::WaveOutOpenCount(); // counted over the process
    // Two seconds of movie, long enough that the pause after the first position message and the
    // 150 ms of resumed play stay short of the natural end.
    ASSERT_EQ(OpenFile(Movie(20)), 0);
    ASSERT_EQ(plyPlay(h, 0), 0);
    ASSERT_TRUE(window.WaitFor(WM_PLAYER_POSITION, kWaitMs));
    plyPause(h);
    ASSERT_TRUE(WaitFinished());
    // The wParam tells the two endings apart: 0 for a pause that can be resumed, 1 for a stop or
    // the end of the movie. plyGetPlayerEvent reports the same value afterwards.
    EXPECT_EQ(window.Messages(WM_PLAYER_FINISHED)[0].wParam, 0u);
    EXPECT_EQ(plyGetPlayerEvent(h), 0);
    plyStart(h);
    Sleep(150);
    const DWORD stopAt = timeGetTime();
    {
        Watchdog dog("plyStop");
        plyStop(h);
    }
    // The total of 2 includes the message from the pause, so this waits for the one from the stop.
    ASSERT_TRUE(WaitFinished(2, 1000));
    EXPECT_LE(timeGetTime() - stopAt, 1000u);
    EXPECT_EQ(window.Messages(WM_PLAYER_FINISHED)[1].wParam, 1u);
    EXPECT_EQ(window.Messages(WM_PLAYER_POSITION).back().wParam, 0u);
    EXPECT_EQ(plyGetPlayerEvent(h), 1);
    EXPECT_EQ(mwkwave::WaveOutOpenCount(), opens);
    // A stopped movie neither pauses nor resumes.
    plyPause(h);
    plyStart(h);
    // Leaves time for a wrongly posted message to arrive before the count is checked.
    Sleep(200);
    EXPECT_EQ(window.Count(WM_PLAYER_FINISHED), 2);
    EXPECT_EQ(plyGetPlayerEvent(h), 1);
}

TEST_F(QtPlayer, ABusyOrAbsentDeviceLeavesTheMoviePlayingSilent)
{
    const std::string path = Movie(5);
    for (const char* device : {"busy", "none"}) {
        SCOPED_TRACE(device);
        window.Clear();
        // The played bytes are checked for zero in each round, so the log must not carry anything
        // over from the round before.
        mwkwave::ClearNullDeviceLog();
        if (std::string(device) == "busy")
            mwkwave::SetNullDeviceBusy(true);
        else
            setenv("MWK_AUDIO_DEVICE", "none", 1);
        mwkgdi::StartBlitLog(window.hwnd(), true);
        ASSERT_EQ(OpenFile(path), 0);
        ASSERT_EQ(plyPlay(h, 1), 0);
        ASSERT_TRUE(WaitFinished());
        EXPECT_EQ(window.Messages(WM_PLAYER_FINISHED).back().wParam, 1u);
        // A lower bound: the movie has 5 frames, and the return to frame 0 can add another
        // picture.
        EXPECT_GE(Frames().size(), 5u);
        EXPECT_EQ(playtest::NullDevicePlayedBytes(), 0u);
        EXPECT_EQ(plyCloseFile(h), 0);
        // Both settings are undone whichever was made, so "none" is not tested with the busy flag
        // still set.
        mwkwave::SetNullDeviceBusy(false);
        setenv("MWK_AUDIO_DEVICE", "null", 1);
    }
}

TEST_F(QtPlayer, OnlyTheFirstVideoTrackIsDrawn)
{
    // The first track is dark grey, the second white: no picture of it may reach the window.
    const std::string path = Make("two.mov", "-f lavfi -i color=0x404040:size=64x48:rate=10 "
                                             "-f lavfi -i color=white:size=64x48:rate=15 -t 0.6 "
                                             "-map 0:v -map 1:v -c:v mjpeg -q:v 2");
    mwkgdi::StartBlitLog(window.hwnd(), true);
    ASSERT_EQ(OpenFile(path), 0);
    ASSERT_EQ(plyPlay(h, 0), 0);
    ASSERT_TRUE(WaitFinished());
    const std::vector<Shown> shown = Frames();
    ASSERT_GE(shown.size(), 6u);
    // Grey 0x40 is 64 of 255. The limit of 100 leaves room for JPEG error and still catches any
    // white picture.
    for (const Shown& s : shown) EXPECT_LT(s.level, 100);
    EXPECT_EQ(plyIsAudioExist(h), 0);
}

TEST_F(QtPlayer, CloseWhilePlayingAndUsageQueriesDuringPlaybackAreClean)
{
    ASSERT_EQ(OpenFile(Movie(10)), 0);
    const unsigned long cnv = cnvOpen();
    ASSERT_NE(cnv, 0ul);
    std::atomic<bool> stop{false};
    std::atomic<int> answers{0};
    // Asks from a second thread every 2 ms while the main thread plays, so usage queries and
    // playback overlap.
    std::thread asker([&] {
        while (!stop) {
            if (cnvGetQuickTimeUsage(cnv) == 1) ++answers;
            Sleep(2);
        }
    });
    ASSERT_EQ(plyPlay(h, 1), 0);
    ASSERT_TRUE(WaitFinished());
    // The flag must be set before the join, or the loop would run on and the join would not
    // return. The converter handle is closed after it because the thread still uses it until then.
    stop = true;
    asker.join();
    cnvClose(cnv);
    EXPECT_GT(answers.load(), 0);
    const std::vector<MSG> finished = window.Messages(WM_PLAYER_FINISHED);
    ASSERT_EQ(finished.size(), 1u); // the queries neither paused nor ended it early
    EXPECT_EQ(finished[0].wParam, 1u);
    EXPECT_GT(playtest::NullDevicePlayedBytes(), 0u);

    // Play while playing ends the running monitor first (FINISHED 1), then plays anew; a handle
    // closed while its movie plays takes everything with it.
    window.Clear();
    ASSERT_EQ(plyPlay(h, 1), 0);
    Sleep(200);
    {
        Watchdog dog("plyPlay while playing");
        ASSERT_EQ(plyPlay(h, 1), 0);
    }
    ASSERT_TRUE(WaitFinished());
    EXPECT_EQ(window.Messages(WM_PLAYER_FINISHED)[0].wParam, 1u);
    Sleep(200);
    // About 200 ms into a movie of one second, so 0 means still playing. The FINISHED checked
    // above belongs to the first play.
    EXPECT_EQ(plyGetPlayerEvent(h), 0); // the second play goes on
    {
        Watchdog dog("plyClose while playing");
        plyClose(h);
    }
    // Gives TearDown a live handle to close in place of the one closed here.
    h = plyOpen(0);
    ASSERT_NE(h, 0ul);
}

TEST_F(QtPlayer, TheControllerIsHiddenWithoutKeysAtHalfOrPreferredVolumeAndGrowsToTheDesktop)
{
    const std::string path = Movie(3);
    // Set before the open, since the controller takes its grow bounds while the movie is being
    // opened.
    mwkwin::SetDesktopRect(RECT{0, 0, 1280, 800});
    ASSERT_EQ(OpenFile(path), 0);
    qttest::ControllerSettings s;
    ASSERT_TRUE(qttest::NewestController(&s));
    EXPECT_EQ(s.creationFlags, 11);
    EXPECT_EQ(s.flags & 15, 15);
    EXPECT_FALSE(s.editing);
    EXPECT_FALSE(s.keysEnabled);
    // QuickTime volumes are 8.8 fixed point, so 0x100 is full volume.
    EXPECT_EQ(s.volume, 0x100);
    EXPECT_EQ(s.growBounds.right, 1280);
    EXPECT_EQ(s.growBounds.bottom, 800);
    int x = 0, y = 0, w = 0, hgt = 0;
    plyGetVideoSizes(h, x, y, w, hgt);
    EXPECT_EQ(s.rect.left, x);
    EXPECT_EQ(s.rect.top, y);
    EXPECT_EQ(s.rect.right, x + w);
    EXPECT_EQ(s.rect.bottom, y + hgt);

    // With no desktop rectangle to be had, the grow bounds fall back to 640 x 480. The second open
    // goes over a file that is still open, and NewestController then gives the new movie's
    // controller.
    mwkwin::FailDesktopRect(true);
    ASSERT_EQ(OpenFile(path), 0);
    ASSERT_TRUE(qttest::NewestController(&s));
    EXPECT_EQ(s.growBounds.left, 0);
    EXPECT_EQ(s.growBounds.top, 0);
    EXPECT_EQ(s.growBounds.right, 640);
    EXPECT_EQ(s.growBounds.bottom, 480);
    mwkwin::FailDesktopRect(false);
}

TEST_F(QtPlayer, TrackTablesChooseTheFirstVideoAndSoundTracksWithADuration)
{
    const std::string path = dir.file("fake.mov");
    ASSERT_TRUE(mwktest::writeFile(path, "fake", 4));
    qttest::FakeMovie movie;
    qttest::FakeTrack empty;
    empty.width = 32;
    empty.height = 24;
    qttest::FakeTrack video = empty;
    video.duration = 300;
    // Five samples of 60 units fill the 300 units of the track. At 600 units a second that is 10
    // frames per second, the rate expected below.
    video.samples = qttest::EvenSamples(5, 60);
    video.width = 64;
    video.height = 48;
    qttest::FakeTrack sound;
    sound.mediaType = SoundMediaType;
    sound.format = QtFourCC('t', 'w', 'o', 's');
    sound.duration = 480;
    sound.samples = qttest::EvenSamples(1, 480);
    sound.channels = 2;
    sound.sampleSize = 16;
    sound.sampleRate = 11025;
    // The leading track has a picture size but is given no duration or samples, so it must be
    // passed over for `video`.
    movie.tracks = {empty, video, sound, sound};
    qttest::SetFakeMovie(path, movie);
    ASSERT_EQ(OpenFile(path), 0);
    const _FileInfoStruct* info = plyGetFileInfo(h);
    // 480 x 1000 / 600 = 800 ms; the video track alone would give 500.
    EXPECT_EQ(info->duration, 800u); // the sound track, 480 of 600
    EXPECT_NEAR(info->frameRate, 10.0, 0.01);
    EXPECT_EQ(info->audioChannels, 2u);
    EXPECT_EQ(info->audioSampleRate, 11025u);
    EXPECT_EQ(plyIsVideoExist(h), 1);
    EXPECT_EQ(plyIsAudioExist(h), 1);
    // Without a sound stream it runs on the system clock to its end.
    ASSERT_EQ(plyPlay(h, 1), 0);
    ASSERT_TRUE(WaitFinished());
    EXPECT_EQ(window.Messages(WM_PLAYER_FINISHED).back().wParam, 1u);

    qttest::ControllerSettings controller;
    ASSERT_TRUE(qttest::NewestController(&controller));
    EXPECT_EQ(controller.volume, 0x100);

    // A movie without a time scale has no duration; a negative preferred volume plays at half.
    movie.timeScale = 0;
    movie.preferredVolume = -0x100;
    qttest::SetFakeMovie(path, movie);
    window.Clear();
    ASSERT_EQ(OpenFile(path), 0);
    EXPECT_EQ(plyGetFileInfo(h)->duration, 0u);
    ASSERT_TRUE(qttest::NewestController(&controller));
    // Half of the full 0x100.
    EXPECT_EQ(controller.volume, 0x80);
}

TEST_F(QtPlayer, BadMoviesGetOneAndATruncatedMoviePlaysWhatItHolds)
{
    const std::string garbage = dir.file("garbage.mov");
    ASSERT_TRUE(mwktest::writeFile(garbage, std::vector<uint8_t>(4000, 0x5A)));
    const std::string unreadable = dir.file("unreadable.mov");
    ASSERT_TRUE(mwktest::writeFile(unreadable, std::vector<uint8_t>(10, 1)));
    // Mode 0 makes the open fail for an ordinary user. Root can still read the file, but ten bytes
    // of 1 are no movie either.
    chmod(unreadable.c_str(), 0);
    const auto before = std::filesystem::directory_iterator(dir.path());
    size_t entries = 0;
    // Counted after the two bad files are written, so they belong to the baseline the last check
    // starts from.
    for (const auto& e : before) (void)e, ++entries;
    for (const std::string& path : {dir.file("missing.mov"), garbage, unreadable}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(OpenFile(path), CNV_ERR_CORRUPTED_FILE);
        // A failed open is remembered: play returns the same error, while pause, start and stop
        // must be harmless and the close still succeeds.
        EXPECT_EQ(plyPlay(h, 1), CNV_ERR_CORRUPTED_FILE);
        plyPause(h);
        plyStart(h);
        plyStop(h);
        EXPECT_EQ(plyCloseFile(h), 0);
    }

    const std::string whole = Movie(10, "whole.mov");
    std::vector<uint8_t> bytes = mwktest::readFile(whole);
    ASSERT_GT(bytes.size(), 1000u);
    // The sample table is kept (moov at the front), the media cut in half.
    const std::string cut = dir.file("cut.mov");
    mwktest::runFfmpeg("-i " + mwktest::shellQuote(whole) + " -c copy -movflags +faststart " +
                       mwktest::shellQuote(dir.file("front.mov")));
    bytes = mwktest::readFile(dir.file("front.mov"));
    // With the sample table whole, the open succeeds and lists samples whose data lies beyond the
    // end of the file. Playback must still reach a normal FINISHED 1.
    bytes.resize(bytes.size() / 2);
    ASSERT_TRUE(mwktest::writeFile(cut, bytes));
    ASSERT_EQ(OpenFile(cut), 0);
    mwkgdi::StartBlitLog(window.hwnd(), true);
    ASSERT_EQ(plyPlay(h, 1), 0);
    ASSERT_TRUE(WaitFinished());
    EXPECT_EQ(window.Messages(WM_PLAYER_FINISHED).back().wParam, 1u);
    EXPECT_GE(Frames().size(), 2u);
    size_t after = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) (void)e, ++after;
    EXPECT_EQ(after, entries + 3); // the movies this test made, and nothing else
}

TEST(QtPlayerRouting, TheSourcePanePlaysMoviesAndTheConvertedPaneRefusesThem)
{
    unsetenv("MWK_NO_QUICKTIME");
    setenv("MWK_AUDIO_DEVICE", "null", 1);
    mwktest::TempDir dir;
    const std::string path = dir.file("m.mov");
    mwktest::runFfmpeg(LevelsSource(32, 24, 10) + " -frames:v 3 -c:v mjpeg " +
                       mwktest::shellQuote(path));
    mwkwin::TestWindow window;
    // The argument of plyOpen picks the pane: 0 is the source pane, 1 the converted one.
    for (int converted : {0, 1}) {
        const unsigned long h = plyOpen(converted);
        ASSERT_NE(h, 0ul);
        plySetVideoWindowProp(h, window.hwnd(), window.hwnd(), 0, 0, 176, 145);
        EXPECT_EQ(plyOpenFile(h, path.c_str(), FILE_TYPE_QUICKTIME),
                  converted ? CNV_ERR_UNSUPPORTED_FORMAT : 0);
        plyClose(h);
    }
    // Without QuickTime the source pane refuses them too.
    setenv("MWK_NO_QUICKTIME", "1", 1);
    const unsigned long h = plyOpen(0);
    EXPECT_EQ(plyOpenFile(h, path.c_str(), FILE_TYPE_QUICKTIME), CNV_ERR_UNSUPPORTED_FORMAT);
    plyClose(h);
    // The environment belongs to the process, so a value left behind would reach tests that run
    // later.
    unsetenv("MWK_NO_QUICKTIME");
}

} // namespace

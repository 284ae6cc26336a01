// The source pane's player with DirectShow present, driven through the ply API as the pane
// drives it: clips ffmpeg makes, a test window that takes the posted messages and hands the
// graph events back with plyGetPlayerEvent, the paced null audio device and the blit log.
#include "engine/api/ply_api.h"
#include "engine/probe/file_type.h"
#include "platform/dshow/dshow_test_hooks.h"
#include "platform/gdi/gdi_test_hooks.h"
#include "platform/wave/wave_test_hooks.h"
#include "platform/win/mm_timer.h"
#include "platform/win/test_window.h"
#include "platform/win/win_test_hooks.h"
#include "tests/engine/play/video_player_test_util.h"
#include "tests/support/ffmpeg_fixture.h"
#include "tests/support/test_util.h"
#include "tests/support/watchdog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using mwktest::kWaitMs;
using mwktest::Watchdog;
using playtest::Level;
using playtest::LevelAt;
using playtest::LevelsSource;
using playtest::Shown;

class DsPlayer : public mwktest::FfmpegFixture
{
protected:
    void SetUp() override
    {
        unsetenv("MWK_NO_DIRECTSHOW");
        setenv("MWK_NO_QUICKTIME", "1", 1);
        setenv("MWK_AUDIO_DEVICE", "null", 1);
        FfmpegFixture::SetUp();
        mwkwave::ResetNullDevice();
        m_objects = dshowtest::LiveObjects();
        m_threads = mwkwin::LiveHandleCount(mwkwin::HandleKind::Thread);
        h = plyOpen(0);
        ASSERT_NE(h, 0ul);
        plySetVideoWindowProp(h, window.hwnd(), window.hwnd(), 0, 0, 176, 145);
        mwkgdi::StartBlitLog(window.hwnd(), true);
    }
    void TearDown() override
    {
        {
            Watchdog dog("plyClose");
            plyClose(h);
        }
        mwkgdi::StopBlitLog(window.hwnd());
        EXPECT_EQ(dshowtest::LiveObjects(), m_objects) << "graph objects left behind";
        EXPECT_EQ(mwkwin::LiveHandleCount(mwkwin::HandleKind::Thread), m_threads);
        mwkwave::ResetNullDevice();
    }

    std::string Make(const std::string& name, const std::string& args)
    {
        const std::string path = dir.file(name);
        mwktest::runFfmpeg(args + " " + mwktest::shellQuote(path));
        return path;
    }
    // Level frames at 25 fps in MPEG-1 with B-frames, and MPEG audio beside them.
    std::string Mpeg(int frames = 30)
    {
        return Make("levels.mpg", "-f lavfi -i sine=r=44100 " + LevelsSource(64, 48, 25) + " -t " +
                                      std::to_string(frames * 0.04) +
                                      " -c:v mpeg1video -bf 2 -q:v 2 -c:a mp2 -f mpeg");
    }

    int OpenFile(const std::string& path, int type)
    {
        Watchdog dog("plyOpenFile");
        return plyOpenFile(h, path.c_str(), type);
    }

    // Hands every graph event back to the player, as the pane does, until it posts FINISHED.
    bool PumpUntilFinished(DWORD timeoutMs = kWaitMs)
    {
        const DWORD start = timeGetTime();
        int handled = 0;
        while (window.Count(WM_PLAYER_FINISHED) == 0) {
            const DWORD spent = timeGetTime() - start;
            if (spent >= timeoutMs) return false;
            if (!window.WaitFor(WM_PLAYER_GRAPH_EVENT, timeoutMs - spent, handled + 1))
                return false;
            ++handled;
            EXPECT_EQ(plyGetPlayerEvent(h), 1);
        }
        return true;
    }

    // The pictures shown inside the display rectangle, in order.
    std::vector<Shown> Frames() { return playtest::ShownFrames(window.hwnd()); }

    // ffprobe's presentation times of the video frames, in ms from the clip's start.
    std::vector<int> FrameTimes(const std::string& path)
    {
        const auto start =
            mwktest::runCommand("ffprobe -v error -show_entries format=start_time -of csv=p=0 " +
                                mwktest::shellQuote(path));
        const double origin = std::atof(start.output.c_str());
        const auto r = mwktest::runCommand("ffprobe -v error -select_streams v -show_entries "
                                           "frame=best_effort_timestamp_time -of csv=p=0 " +
                                           mwktest::shellQuote(path));
        EXPECT_EQ(r.exitCode, 0) << r.output;
        std::vector<int> times;
        std::istringstream lines(r.output);
        for (std::string line; std::getline(lines, line);) {
            if (line.empty()) continue;
            // A frame without a time (the last one may lack it) follows its forerunner.
            if (line.find("N/A") != std::string::npos) {
                const size_t n = times.size();
                times.push_back(n >= 2 ? 2 * times[n - 1] - times[n - 2] : 0);
                continue;
            }
            times.push_back(int((std::atof(line.c_str()) - origin) * 1000 + 0.5));
        }
        return times;
    }

    mwkwin::TestWindow window;
    unsigned long h = 0;
    int m_objects = 0, m_threads = 0;
};

std::vector<std::string> Entries(const std::string& path)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

uint32_t Grey(int level)
{
    return uint32_t(level) * 0x010101u;
}

TEST_F(DsPlayer, AnMpegClipShowsFrameZeroAtOpenThenEveryFrameInOrderAndInTime)
{
    const std::string path = Mpeg();
    ASSERT_EQ(OpenFile(path, FILE_TYPE_MPEG), 0);
    ASSERT_TRUE(window.WaitFor(WM_PLAYER_DURATION, kWaitMs));
    EXPECT_EQ(plyIsVideoExist(h), 1);
    EXPECT_EQ(plyIsAudioExist(h), 1);
    // The record as ffprobe sees the clip.
    const _FileInfoStruct* info = plyGetFileInfo(h);
    const auto probed = mwktest::runCommand(
        "ffprobe -v error -show_entries format=duration -of csv=p=0 " + mwktest::shellQuote(path));
    EXPECT_NEAR(double(info->duration), std::atof(probed.output.c_str()) * 1000, 1.0);
    EXPECT_EQ(window.Messages(WM_PLAYER_DURATION).back().wParam, info->duration);
    EXPECT_EQ(info->videoWidth, 64u);
    EXPECT_EQ(info->videoHeight, 48u);
    EXPECT_NEAR(info->frameRate, 25.0, 0.01);
    EXPECT_EQ(info->audioSampleRate, 44100u);
    EXPECT_EQ(info->audioChannels, 1u);
    EXPECT_NE(info->videoFormat, 0u);
    EXPECT_NE(info->audioFormat, 0u);

    // Before any play the pane holds frame 0 in the display rectangle, and black around it.
    int x = 0, y = 0, w = 0, hgt = 0;
    plyGetVideoSizes(h, x, y, w, hgt);
    ASSERT_GT(w, 0);
    const DWORD opened = timeGetTime();
    while (window.Surface().pixels.empty() && timeGetTime() - opened < kWaitMs) Sleep(5);
    const mwkwin::SurfaceImage before = window.Surface();
    ASSERT_FALSE(before.pixels.empty());
    EXPECT_NEAR(LevelAt(before, x + w / 2, y + hgt / 2), Level(0), 3);
    if (x > 0) {
        EXPECT_EQ(before.At(x - 1, y + hgt / 2), Grey(0));
    }

    mwkgdi::StartBlitLog(window.hwnd(), true);
    const DWORD t0 = timeGetTime();
    ASSERT_EQ(plyPlay(h, 1), 0);
    ASSERT_TRUE(PumpUntilFinished());

    // Every frame after the first (on show since the open) once, in presentation order (the
    // B-frames reordered), each about when due; then Stop's rewinds show frame 0 again.
    const std::vector<int> due = FrameTimes(path);
    std::vector<Shown> shown = Frames();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back().frame, 0);
    while (!shown.empty() && shown.back().frame == 0) shown.pop_back();
    ASSERT_EQ(shown.size() + 1, due.size());
    std::vector<int> errors;
    for (size_t i = 0; i < shown.size(); ++i) {
        EXPECT_NEAR(shown[i].level, Level(int(i) + 1), 3) << "frame " << i + 1;
        errors.push_back(int(shown[i].time - t0) - (due[i + 1] - due[0]));
    }
    playtest::ExpectInTime(playtest::Measure(errors));

    // Positions about every 500 ms, then at the end POSITION 0 before FINISHED 1.
    const std::vector<MSG> positions = window.Messages(WM_PLAYER_POSITION);
    ASSERT_GE(positions.size(), 3u);
    for (size_t i = 1; i + 1 < positions.size(); ++i) {
        EXPECT_NEAR(double(positions[i].time - positions[i - 1].time), 500, 60);
        EXPECT_LE(positions[i - 1].wParam, positions[i].wParam);
    }
    EXPECT_EQ(positions.back().wParam, 0u);
    const std::vector<MSG> finished = window.Messages(WM_PLAYER_FINISHED);
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].wParam, 1u);
    EXPECT_LE(positions.back().time, finished[0].time);
    EXPECT_GT(playtest::NullDevicePlayedBytes(), 0u);
    const mwkwin::SurfaceImage after = window.Surface();
    EXPECT_NEAR(LevelAt(after, x + w / 2, y + hgt / 2), Level(0), 3);
}

TEST_F(DsPlayer, ABusyDeviceOpensWithTwentyPlaysTheVideoAndTheNextPlayWithSoundRerenders)
{
    const std::string path = Mpeg(10);
    mwkwave::SetNullDeviceBusy(true);
    ASSERT_EQ(OpenFile(path, FILE_TYPE_MPEG), CNV_ERR_AUDIO_DEVICE);
    // Open without its sound, the clip is described as any open clip is.
    const _FileInfoStruct* info = plyGetFileInfo(h);
    ASSERT_NE(info, nullptr);
    EXPECT_GT(info->videoWidth, 0u);
    EXPECT_NE(info->videoFormat, 0u);
    EXPECT_NE(info->audioFormat, 0u);
    EXPECT_GT(info->fileSize, 0u);
    ASSERT_EQ(plyPlay(h, 0), 0);
    ASSERT_TRUE(PumpUntilFinished());
    EXPECT_GE(Frames().size(), 10u);
    EXPECT_EQ(playtest::NullDevicePlayedBytes(), 0u);

    mwkwave::SetNullDeviceBusy(false);
    window.Clear();
    ASSERT_EQ(plyPlay(h, 1), 0);
    EXPECT_EQ(window.Count(WM_PLAYER_DURATION), 1); // the graph was made again
    ASSERT_TRUE(PumpUntilFinished());
    EXPECT_GT(playtest::NullDevicePlayedBytes(), 0u);
}

TEST_F(DsPlayer, GraphEventsReachTheWindowAndComeBackAsPlayerMessages)
{
    ASSERT_EQ(OpenFile(Mpeg(30), FILE_TYPE_MPEG), 0);
    // Opening and buffering come back as BUFFERING with the event's first parameter.
    dshowtest::QueueGraphEvent(EC_OPENING_FILE, 1, 0);
    dshowtest::QueueGraphEvent(EC_BUFFERING_DATA, 0, 0);
    ASSERT_TRUE(window.WaitFor(WM_PLAYER_GRAPH_EVENT, kWaitMs, 2));
    EXPECT_EQ(plyGetPlayerEvent(h), 1);
    EXPECT_EQ(plyGetPlayerEvent(h), 1); // nothing left: still 1
    const std::vector<MSG> buffering = window.Messages(WM_PLAYER_BUFFERING);
    ASSERT_EQ(buffering.size(), 2u);
    EXPECT_EQ(buffering[0].wParam, 1u);
    EXPECT_EQ(buffering[1].wParam, 0u);

    // The end met while paused rewinds to the start and says FINISHED 0.
    ASSERT_EQ(plyPlay(h, 1), 0);
    ASSERT_TRUE(window.WaitFor(WM_PLAYER_POSITION, kWaitMs));
    plyPause(h);
    mwkgdi::StartBlitLog(window.hwnd(), true);
    dshowtest::QueueGraphEvent(EC_COMPLETE, 0, 0);
    ASSERT_TRUE(window.WaitFor(WM_PLAYER_GRAPH_EVENT, kWaitMs, 3));
    EXPECT_EQ(plyGetPlayerEvent(h), 1);
    const std::vector<MSG> finished = window.Messages(WM_PLAYER_FINISHED);
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].wParam, 0u);
    ASSERT_FALSE(Frames().empty());
    EXPECT_EQ(Frames().back().frame, 0);
}

TEST_F(DsPlayer, TwoRedrawsInARowRedrawOnce)
{
    ASSERT_EQ(OpenFile(Mpeg(3), FILE_TYPE_MPEG), 0);
    const int before = window.RedrawCount();
    plyReDraw(h);
    plyReDraw(h);
    EXPECT_EQ(window.RedrawCount(), before + 1);
    // The paint a redraw causes calls back in and only arms the next one: no loop.
    window.SetPaintCallback([&] { plyReDraw(h); });
    plyReDraw(h);
    EXPECT_EQ(window.RedrawCount(), before + 2);
}

TEST_F(DsPlayer, SoundOnlyClipsPlayToTheirEnd)
{
    for (const char* args : {"-f lavfi -i sine=r=22050 -t 0.8 -c:a pcm_s16le -f wav",
                             "-f lavfi -i sine=r=44100 -t 0.8 -c:a libmp3lame -f mp3"}) {
        SCOPED_TRACE(args);
        mwkwave::ClearNullDeviceLog();
        window.Clear();
        const std::string path = Make(
            std::string(args).find("mp3") != std::string::npos ? "tone.mp3" : "tone.wav", args);
        ASSERT_EQ(OpenFile(path, std::string(args).find("mp3") != std::string::npos
                                     ? FILE_TYPE_MP3
                                     : FILE_TYPE_WAV),
                  0);
        EXPECT_EQ(plyIsVideoExist(h), 0);
        EXPECT_EQ(plyIsAudioExist(h), 1);
        ASSERT_EQ(plyPlay(h, 1), 0);
        ASSERT_TRUE(PumpUntilFinished());
        EXPECT_GT(playtest::NullDevicePlayedBytes(), 0u);
        EXPECT_EQ(plyCloseFile(h), 0);
    }
}

TEST_F(DsPlayer, BadInputGetsTenAndLeavesNoGraph)
{
    const std::string garbage = dir.file("garbage.mpg");
    ASSERT_TRUE(mwktest::writeFile(garbage, std::vector<uint8_t>(4000, 0x5A)));
    const std::string unreadable = dir.file("unreadable.mpg");
    ASSERT_TRUE(mwktest::writeFile(unreadable, std::vector<uint8_t>(10, 1)));
    chmod(unreadable.c_str(), 0);
    const std::string longPath = "/tmp/" + std::string(256, 'a');
    ASSERT_EQ(longPath.size(), 261u);
    const std::vector<std::string> before = Entries(dir.path());
    for (const std::string& path : {dir.file("missing.mpg"), garbage, unreadable, longPath}) {
        SCOPED_TRACE(path.substr(0, 40));
        EXPECT_EQ(OpenFile(path, FILE_TYPE_MPEG), CNV_ERR_FILE_OPERATION);
        // Transport calls on a player without a graph do nothing.
        EXPECT_EQ(plyPlay(h, 1), CNV_ERR_FILE_OPERATION);
        plyPause(h);
        plyStart(h);
        plyStop(h);
        plyPlayEnd(h);
        EXPECT_EQ(plyGetPlayerEvent(h), 0);
    }
    EXPECT_EQ(Entries(dir.path()), before) << "a file left behind";
}

TEST_F(DsPlayer, ATruncatedClipPlaysWhatItHoldsThenFinishes)
{
    const std::string path = Mpeg(20);
    FILE* f = std::fopen(path.c_str(), "r+");
    ASSERT_NE(f, nullptr);
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fclose(f);
    ASSERT_EQ(truncate(path.c_str(), size / 2), 0);
    ASSERT_EQ(OpenFile(path, FILE_TYPE_MPEG), 0);
    ASSERT_EQ(plyPlay(h, 1), 0);
    ASSERT_TRUE(PumpUntilFinished());
    EXPECT_EQ(window.Messages(WM_PLAYER_FINISHED).back().wParam, 1u);
    EXPECT_GT(Frames().size(), 2u);
}

TEST_F(DsPlayer, ABusyOrAbsentDeviceForASoundOnlyClipIsTwentyAndLeavesNoGraph)
{
    const std::string path = Make("tone.wav", "-f lavfi -i sine=r=8000 -t 0.5 -f wav");
    for (const bool absent : {false, true}) {
        SCOPED_TRACE(absent ? "absent" : "busy");
        if (absent)
            setenv("MWK_AUDIO_DEVICE", "alsa:mwk_no_such_device", 1);
        else
            mwkwave::SetNullDeviceBusy(true);
        EXPECT_EQ(OpenFile(path, FILE_TYPE_WAV), CNV_ERR_AUDIO_DEVICE);
        // Play builds the graph again, and lets the one it held go; the device is still out.
        EXPECT_EQ(plyPlay(h, 1), CNV_ERR_AUDIO_DEVICE);
        EXPECT_EQ(plyCloseFile(h), 0);
        EXPECT_EQ(dshowtest::LiveObjects(), m_objects);
        mwkwave::ResetNullDevice();
        setenv("MWK_AUDIO_DEVICE", "null", 1);
    }
}

TEST_F(DsPlayer, CloseWhilePlayingAndStopAfterAFailedOpenAreClean)
{
    ASSERT_EQ(OpenFile(Mpeg(30), FILE_TYPE_MPEG), 0);
    ASSERT_EQ(plyPlay(h, 1), 0);
    ASSERT_TRUE(window.WaitFor(WM_PLAYER_POSITION, kWaitMs));
    {
        Watchdog dog("plyCloseFile");
        EXPECT_EQ(plyCloseFile(h), 0);
    }
    EXPECT_EQ(OpenFile(dir.file("missing.mpg"), FILE_TYPE_MPEG), CNV_ERR_FILE_OPERATION);
    plyStop(h);
    ASSERT_EQ(OpenFile(Mpeg(30), FILE_TYPE_MPEG), 0);
    ASSERT_EQ(plyPlay(h, 1), 0);
    ASSERT_TRUE(window.WaitFor(WM_PLAYER_POSITION, kWaitMs, 2));
    // TearDown closes the handle while it plays.
}

TEST_F(DsPlayer, EveryTypeButQuickTimeWmvAndRealMediaOpensThroughTheGraph)
{
    // An MP4 and a Matroska clip: the own player reads neither.
    EXPECT_EQ(OpenFile(Make("c.mp4", LevelsSource(64, 48, 10) + " -frames:v 3 -c:v mpeg4"),
                       FILE_TYPE_MP4),
              0);
    EXPECT_EQ(OpenFile(Make("c.mkv", LevelsSource(64, 48, 10) + " -frames:v 3 -c:v mpeg4"),
                       FILE_TYPE_UNKNOWN),
              0);
    // WMV and RealMedia are refused, and QuickTime without its player, whatever the file holds.
    const std::string avi = Make("c.avi", LevelsSource(64, 48, 10) + " -frames:v 3 -c:v mpeg4");
    for (const int type : {FILE_TYPE_WMV, FILE_TYPE_REALMEDIA, FILE_TYPE_QUICKTIME})
        EXPECT_EQ(OpenFile(avi, type), CNV_ERR_UNSUPPORTED_FORMAT) << type;
    EXPECT_EQ(OpenFile(avi, FILE_TYPE_AVI), 0);
}

TEST_F(DsPlayer, AQvg1AviPreviewsThroughOurOwnDecoder)
{
    // H.263 under the QVG1 tag, which libavcodec does not know: the engine's codec decodes it.
    const std::string path =
        Make("qvg1.avi", LevelsSource(176, 144, 10) +
                             " -frames:v 6 -c:v h263 -vtag QVG1 -strict unofficial -q:v 2");
    ASSERT_EQ(OpenFile(path, FILE_TYPE_AVI), 0);
    ASSERT_EQ(plyPlay(h, 1), 0);
    ASSERT_TRUE(PumpUntilFinished());
    const std::vector<Shown> shown = Frames();
    ASSERT_GE(shown.size(), 6u);
    for (size_t i = 0; i < 6; ++i) EXPECT_NEAR(shown[i].level, Level(int(i)), 3);
}

} // namespace

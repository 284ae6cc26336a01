// Window ports and movie controllers: a movie plays in its window from a controller whose calls
// may come from three threads at once, a task step that never waits for the movie, and a movie
// that goes before its controller.
#include "platform/quicktime/quicktime_test_hooks.h"
#include "platform/wave/wave_test_hooks.h"
#include "platform/win/kernel.h"
#include "platform/win/mm_timer.h"
#include "platform/win/test_window.h"
#include "tests/platform/quicktime/movie_calls.h"
#include "tests/support/ffmpeg_fixture.h"
#include "tests/support/test_util.h"
#include "tests/support/watchdog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace
{

class QuickTimeController : public mwktest::FfmpegFixture
{
protected:
    void SetUp() override
    {
        unsetenv("MWK_NO_QUICKTIME");
        setenv("MWK_AUDIO_DEVICE", "null", 1);
        FfmpegFixture::SetUp();
        qttest::Reset();
        ASSERT_EQ(InitializeQTML(0), noErr);
        ASSERT_EQ(EnterMovies(), noErr);
        path = dir.file("m.mov");
        mwktest::runFfmpeg("-f lavfi -i testsrc=size=64x48:rate=10 -f lavfi -i sine=r=8000 -t 1 "
                           "-map 0:v -map 1:a -c:v mjpeg -c:a pcm_s16be " +
                           mwktest::shellQuote(path));
        movie = qtcalls::OpenMovie(path.c_str());
        ASSERT_NE(movie, nullptr);
        ASSERT_EQ(CreatePortAssociation(window.hwnd(), nullptr, 0), noErr);
        port = GetNativeWindowPort(window.hwnd());
        ASSERT_NE(port, nullptr);
        SetMovieGWorld(movie, port, nullptr);
        const Rect rect{0, 0, 48, 64};
        mc = NewMovieController(movie, &rect, mcNotVisible | mcScaleMovieToFit | mcTopLeftMovie);
        ASSERT_NE(mc, nullptr);
    }
    void TearDown() override
    {
        DisposeMovieController(mc);
        DisposeMovie(movie);
        EXPECT_EQ(DestroyPortAssociation(port), noErr);
        EXPECT_EQ(DestroyPortAssociation(port), paramErr) << "a port goes once";
        EXPECT_EQ(GetNativeWindowPort(window.hwnd()), nullptr);
        ExitMovies();
        TerminateQTML();
        EXPECT_EQ(qttest::LiveMovies(), 0);
        EXPECT_EQ(qttest::LiveControllers(), 0);
    }

    mwkwin::TestWindow window;
    std::string path;
    Movie movie = nullptr;
    CGrafPtr port = nullptr;
    MovieController mc = nullptr;
};

TEST_F(QuickTimeController, CallsFromThreeThreadsAreSerialisedAndATaskStepNeverWaits)
{
    mwktest::Watchdog dog("three threads");
    std::atomic<bool> stop{false};
    std::atomic<DWORD> longestTask{0};
    std::thread monitor([&] {
        while (!stop) {
            const DWORD t = timeGetTime();
            MoviesTask(movie, 1000);
            IsMovieDone(movie);
            longestTask = std::max<DWORD>(longestTask, timeGetTime() - t);
            Sleep(1);
        }
    });
    std::thread timer([&] {
        while (!stop) {
            TimeScale scale = 0;
            const TimeValue t = MCGetCurrentTime(mc, &scale);
            EXPECT_EQ(scale, 600);
            EXPECT_GE(t, 0);
            EXPECT_LE(t, GetMovieDuration(movie));
            Sleep(1);
        }
    });
    // The window thread plays, pauses, seeks and plays again.
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(MCDoAction(mc, mcActionPlay, fixed1), noErr);
        Sleep(60);
        EXPECT_EQ(MCDoAction(mc, mcActionPlay, 0), noErr);
        SetMovieTimeValue(movie, 0);
        EXPECT_EQ(MCMovieChanged(mc, movie), noErr);
    }
    // Played through, the movie is done, and its time stays at the end.
    EXPECT_EQ(MCDoAction(mc, mcActionPlay, fixed1), noErr);
    const DWORD start = timeGetTime();
    while (!IsMovieDone(movie) && timeGetTime() - start < mwktest::kWaitMs) Sleep(10);
    EXPECT_TRUE(IsMovieDone(movie));
    stop = true;
    monitor.join();
    timer.join();
    // Loosely: a step is far shorter than the 100 ms in which a pause must be seen.
    EXPECT_LT(longestTask.load(), 100u);
    TimeScale scale = 0;
    EXPECT_GE(MCGetCurrentTime(mc, &scale), GetMovieDuration(movie) - 60);
}

// The sound plays at the controller's volume: ffmpeg's sine peaks at 1/8 of full scale (4096),
// 0x40 is a quarter of it, and a negative volume is muted.
TEST_F(QuickTimeController, TheSoundPlaysAtTheControllersVolume)
{
    mwktest::Watchdog dog("volume");
    const struct {
        int16_t volume;
        int peak;
    } cases[] = {{0x100, 4096}, {0x40, 1024}, {-0x100, 0}};
    for (const auto& c : cases) {
        // A controller of its own for each case, so that its playback opens a device session of
        // its own and nothing the last case queued is counted.
        DisposeMovieController(mc);
        const Rect rect{0, 0, 48, 64};
        mc = NewMovieController(movie, &rect, mcNotVisible | mcScaleMovieToFit | mcTopLeftMovie);
        ASSERT_NE(mc, nullptr);
        SetMovieTimeValue(movie, 0);
        const size_t sessions = mwkwave::NullDeviceSessions().size();
        EXPECT_EQ(MCDoAction(mc, mcActionSetVolume, c.volume), noErr);
        EXPECT_EQ(MCDoAction(mc, mcActionPlay, fixed1), noErr);
        const DWORD start = timeGetTime();
        while (!IsMovieDone(movie) && timeGetTime() - start < mwktest::kWaitMs) {
            MoviesTask(movie, 0);
            Sleep(10);
        }
        EXPECT_EQ(MCDoAction(mc, mcActionPlay, 0), noErr);
        const std::vector<mwkwave::NullDeviceSession> all = mwkwave::NullDeviceSessions();
        ASSERT_EQ(all.size(), sessions + 1) << c.volume;
        const std::vector<uint8_t>& played = all.back().played;
        int peak = 0;
        for (size_t i = 0; i + 1 < played.size(); i += 2) {
            int16_t v;
            std::memcpy(&v, &played[i], 2);
            peak = std::max(peak, std::abs(int(v)));
        }
        EXPECT_GT(played.size(), 8000u) << c.volume;
        EXPECT_NEAR(peak, c.peak, c.peak / 20 + 1) << c.volume;
    }
}

TEST_F(QuickTimeController, TheActionsTheControllerKnowsAndAMovieGoingFirst)
{
    int32_t flags = -1;
    EXPECT_EQ(MCDoAction(mc, mcActionGetFlags, reinterpret_cast<intptr_t>(&flags)), noErr);
    EXPECT_EQ(flags, 0);
    EXPECT_EQ(MCDoAction(mc, mcActionSetFlags, 15), noErr);
    EXPECT_EQ(MCDoAction(mc, mcActionGetFlags, reinterpret_cast<intptr_t>(&flags)), noErr);
    EXPECT_EQ(flags, 15);
    EXPECT_EQ(MCDoAction(mc, mcActionGetFlags, 0), paramErr);
    EXPECT_EQ(MCDoAction(mc, 999, 0), paramErr);
    EXPECT_EQ(MCDoAction(nullptr, mcActionPlay, fixed1), badControllerErr);
    EXPECT_EQ(NewMovieController(movie, nullptr, 0), nullptr);
    const Rect rect{0, 0, 1, 1};
    EXPECT_EQ(NewMovieController(movie, &rect, 0), nullptr) << "one controller a movie";
    EXPECT_EQ(GetNativeWindowPort(0), nullptr);
    EXPECT_EQ(MCDraw(mc, 0), paramErr) << "another window";
    EXPECT_EQ(MCDraw(mc, window.hwnd()), noErr);

    // A movie disposed of while it plays leaves a controller that answers, but plays nothing.
    EXPECT_EQ(MCDoAction(mc, mcActionPlay, fixed1), noErr);
    Sleep(50);
    DisposeMovie(movie);
    movie = nullptr;
    EXPECT_EQ(MCDoAction(mc, mcActionPlay, 0), badControllerErr);
    EXPECT_EQ(MCGetCurrentTime(mc, nullptr), 0);
}

} // namespace

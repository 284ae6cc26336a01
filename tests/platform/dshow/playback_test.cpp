// The playback half of the DirectShow stand-in: what RenderFile does with the audio device,
// the interfaces every graph gives (also without video), the video window as a child layer of
// its owner's surface, seeking, the stop time, the clock and the end-of-stream event.
#include "platform/dshow/dshow.h"
#include "platform/dshow/dshow_test_hooks.h"
#include "platform/wave/wave_test_hooks.h"
#include "platform/win/kernel.h"
#include "platform/win/mm_timer.h"
#include "platform/win/test_window.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace
{

// Each test builds small ffmpeg clips whose pixels encode their frame number, renders one through
// a Player, and then reads the result back from the test window's surface, the event queue or the
// record of the null audio device. Graph events reach a test as window messages, so
// SetNotifyWindow has to come before Run wherever AwaitComplete is used. The environment variable
// that picks the audio device is shared by the whole process, so the fixture sets it before and
// after each test. Timing checks run against the real clock and carry tolerances.
constexpr DWORD kWaitMs = 10000;
constexpr UINT kGraphEvent = WM_USER + 77;

// Grey level that Levels draws for a frame: frame 0 gives 16, frame 5 gives 56. It is never 0, so
// a picture can't be mistaken for the black of an empty surface, and it fits a byte only up to
// frame 29 (248). The same formula stands in the ffmpeg filter in Levels, and the two must change
// together.
int Level(int frame)
{
    return 16 + 8 * frame;
}

// T must be the interface that iid names, because the cast from void* checks nothing. A failed
// query is reported without stopping the test.
template <class T> T* Query(IGraphBuilder* graph, REFIID iid)
{
    void* p = nullptr;
    EXPECT_EQ(graph->QueryInterface(iid, &p), S_OK);
    return static_cast<T*>(p);
}

// A graph with its five playback interfaces, all released (and checked) at the end.
struct Player {
    // The baseline is read before the graph exists, which relies on it being declared ahead of
    // graph: members are initialised in declaration order.
    Player() : baseline(dshowtest::LiveObjects()), graph(dshowtest::MakeGraph())
    {
        control = Query<IMediaControl>(graph, IID_IMediaControl);
        events = Query<IMediaEventEx>(graph, IID_IMediaEventEx);
        window = Query<IVideoWindow>(graph, IID_IVideoWindow);
        video = Query<IBasicVideo>(graph, IID_IBasicVideo);
        position = Query<IMediaPosition>(graph, IID_IMediaPosition);
    }
    ~Player()
    {
        // Every successful Query added a reference, so each pointer is released once, and the
        // graph's own reference goes last. Pointers left null by a failed query are skipped.
        for (IUnknown* p : {static_cast<IUnknown*>(control), static_cast<IUnknown*>(events),
                            static_cast<IUnknown*>(window), static_cast<IUnknown*>(video),
                            static_cast<IUnknown*>(position), static_cast<IUnknown*>(graph)})
            if (p) p->Release();
        EXPECT_EQ(dshowtest::LiveObjects(), baseline) << "objects left behind";
    }
    int baseline;
    IGraphBuilder* graph;
    IMediaControl* control = nullptr;
    IMediaEventEx* events = nullptr;
    IVideoWindow* window = nullptr;
    IBasicVideo* video = nullptr;
    IMediaPosition* position = nullptr;
};

class DirectShowPlayback : public ::testing::Test
{
protected:
    // A fatal failure here keeps the test body from running, so without ffmpeg no test goes on to
    // use clips that were never made.
    void SetUp() override
    {
        setenv("MWK_AUDIO_DEVICE", "null", 1);
        mwkwave::ResetNullDevice();
        ASSERT_TRUE(mwktest::requireTool("ffmpeg"));
    }
    void TearDown() override
    {
        mwkwave::ResetNullDevice();
        setenv("MWK_AUDIO_DEVICE", "null", 1);
    }
    // The output path is quoted and put last, where ffmpeg expects it, so args must end with
    // options that apply to the output.
    std::string Make(const std::string& name, const std::string& args)
    {
        const std::string path = dir.file(name);
        mwktest::runFfmpeg(args + " " + mwktest::shellQuote(path));
        return path;
    }
    // Frames whose every pixel is the level of their number, 10 fps, with or without a tone.
    std::string Levels(int frames, bool sound)
    {
        // The name depends only on sound, so a second call of the same kind within a test writes
        // to the same path. Working in RGB and storing raw bgr24 keeps the levels exact, which
        // lets the tests compare with equality. Length follows from the frame count: 8 frames give
        // 0.8 s.
        return Make(sound ? "levels.avi" : "silent.avi",
                    std::string(sound ? "-f lavfi -i sine=r=8000 " : "") +
                        "-f lavfi -i color=black:size=64x48:rate=10 -vf "
                        "format=gbrp,geq=r='16+8*N':g='16+8*N':b='16+8*N' -t " +
                        std::to_string(frames / 10.0) +
                        " -c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le -f avi");
    }
    std::string Tone(double seconds)
    {
        return Make("tone.wav", "-f lavfi -i sine=r=8000 -t " + std::to_string(seconds));
    }
    // The level in the middle of the window's surface; -1 while nothing is shown.
    int Middle()
    {
        const mwkwin::SurfaceImage s = window.Surface();
        if (s.pixels.empty()) return -1;
        // Takes the green byte; in these clips all three channels are equal, so one is enough.
        return int((s.At(s.width / 2, s.height / 2) >> 8) & 0xFF);
    }
    // Gives the video window to the test window, filling it.
    void Place(Player& p)
    {
        EXPECT_EQ(p.window->put_Owner(window.hwnd()), S_OK);
        EXPECT_EQ(p.window->SetWindowPosition(0, 0, 320, 240), S_OK);
        EXPECT_EQ(p.window->put_Visible(TRUE), S_OK);
    }
    // Waits for EC_COMPLETE, taking every event on the way; false after the timeout.
    bool AwaitComplete(Player& p)
    {
        // Each round asks for one more post than the last and then empties the event queue, since
        // one message may stand for several events or for none that are left. The timeout applies
        // to each wait, not to the whole loop. Returning at EC_COMPLETE leaves later events
        // queued, so a caller can still check for them.
        for (int posts = 1; window.WaitFor(kGraphEvent, kWaitMs, posts); ++posts) {
            int32_t code = 0;
            LONG_PTR p1 = 0, p2 = 0;
            while (p.events->GetEvent(&code, &p1, &p2, 0) == S_OK)
                if (code == EC_COMPLETE) return true;
        }
        return false;
    }

    mwktest::TempDir dir;
    mwkwin::TestWindow window;
};

TEST_F(DirectShowPlayback, ASoundOnlyGraphGivesEveryInterfaceButNoVideo)
{
    Player p;
    ASSERT_EQ(p.graph->RenderFile(Tone(0.3).c_str(), nullptr), S_OK);
    ASSERT_NE(p.video, nullptr);
    ASSERT_NE(p.window, nullptr);
    // Non-zero start values show that the failing call itself writes the zeros.
    int32_t w = 7, h = 7;
    EXPECT_EQ(p.video->GetVideoSize(&w, &h), VFW_E_NO_VIDEO);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(p.window->put_Owner(window.hwnd()), VFW_E_NO_VIDEO);
    EXPECT_EQ(p.window->SetWindowPosition(0, 0, 10, 10), VFW_E_NO_VIDEO);
    int32_t got = 5;
    EXPECT_TRUE(FAILED(p.video->GetVideoPaletteEntries(0, 256, &got, nullptr)));
    EXPECT_EQ(got, 0);
    double duration = 0;
    EXPECT_EQ(p.position->get_Duration(&duration), S_OK);
    EXPECT_NEAR(duration, 0.3, 0.01);
}

TEST_F(DirectShowPlayback, ABusyOrAbsentDeviceLeavesTheVideoToPlayAlone)
{
    const std::string both = Levels(5, true);
    const std::string tone = Tone(0.3);
    for (const bool absent : {false, true}) {
        SCOPED_TRACE(absent ? "absent" : "busy");
        // Clears the busy state of the first pass, so the second one tests the absent device
        // alone.
        mwkwave::ResetNullDevice();
        if (absent)
            setenv("MWK_AUDIO_DEVICE", "alsa:mwk_no_such_device", 1);
        else
            mwkwave::SetNullDeviceBusy(true);
        {
            // The inner scopes destroy each Player, with its object count check, before the next
            // graph takes its baseline.
            Player p;
            // This is a success code: the graph is built and its video is usable. With sound alone
            // nothing is left to play, so the tone below gets an error instead.
            EXPECT_EQ(p.graph->RenderFile(both.c_str(), nullptr), VFW_S_AUDIO_NOT_RENDERED);
            int32_t w = 0, h = 0;
            EXPECT_EQ(p.video->GetVideoSize(&w, &h), S_OK);
            EXPECT_EQ(w, 64);
            EXPECT_EQ(h, 48);
        }
        {
            Player p;
            EXPECT_EQ(p.graph->RenderFile(tone.c_str(), nullptr), VFW_E_NO_AUDIO_HARDWARE);
        }
        setenv("MWK_AUDIO_DEVICE", "null", 1);
    }
}

TEST_F(DirectShowPlayback, TheVideoWindowIsALayerThatKeepsItsPictureWhileHidden)
{
    Player p;
    ASSERT_EQ(p.graph->RenderFile(Levels(10, false).c_str(), nullptr), S_OK);
    EXPECT_EQ(Middle(), -1);
    Place(p);
    // The first picture is there before any Run.
    EXPECT_EQ(Middle(), Level(0));
    EXPECT_EQ(p.window->put_Visible(FALSE), S_OK);
    // 0 rather than -1: the surface still exists, but without the layer its middle is black.
    EXPECT_EQ(Middle(), 0);
    EXPECT_EQ(p.window->put_Visible(TRUE), S_OK);
    EXPECT_EQ(Middle(), Level(0));
    // Placed elsewhere, the picture is stretched into the new rectangle; the rest is black.
    EXPECT_EQ(p.window->SetWindowPosition(0, 0, 100, 50), S_OK);
    // (50, 25) is the centre of the new 100x50 rectangle, and (200, 120) lies outside it.
    const mwkwin::SurfaceImage s = window.Surface();
    EXPECT_EQ((s.At(50, 25) >> 8) & 0xFF, uint32_t(Level(0)));
    EXPECT_EQ(s.At(200, 120), 0u);
    EXPECT_EQ(p.window->SetWindowPosition(0, 0, -1, 5), E_INVALIDARG);
    // Taken from its owner, the layer goes.
    EXPECT_EQ(p.window->put_Owner(0), S_OK);
    EXPECT_EQ(window.Surface().At(50, 25), 0u);
}

TEST_F(DirectShowPlayback, ASeekWhilePausedShowsThePictureOfThePosition)
{
    Player p;
    ASSERT_EQ(p.graph->RenderFile(Levels(10, true).c_str(), nullptr), S_OK);
    Place(p);
    EXPECT_EQ(p.control->Pause(), S_OK);
    EXPECT_EQ(p.position->put_CurrentPosition(0.55), S_OK);
    OAFilterState state = State_Running;
    // An infinite timeout waits for the pause to settle, so the surface is read only once the new
    // picture is due. At 10 fps, 0.55 s falls in frame 5, which covers 0.5 to 0.6 s.
    EXPECT_EQ(p.control->GetState(-1, &state), S_OK);
    EXPECT_EQ(state, State_Paused);
    EXPECT_EQ(Middle(), Level(5));
    double at = 0;
    EXPECT_EQ(p.position->get_CurrentPosition(&at), S_OK);
    EXPECT_NEAR(at, 0.55, 1e-6);
    EXPECT_EQ(p.position->put_CurrentPosition(0), S_OK);
    EXPECT_EQ(p.control->GetState(-1, &state), S_OK);
    EXPECT_EQ(Middle(), Level(0));
}

TEST_F(DirectShowPlayback, RunningToTheEndQueuesOneCompleteAndTheClockFollowsTheSound)
{
    for (const bool sound : {true, false}) {
        SCOPED_TRACE(sound ? "with sound" : "video alone");
        // Both passes share one window and one device log, so what the first left there must not
        // count in the second.
        window.Clear();
        mwkwave::ClearNullDeviceLog();
        Player p;
        ASSERT_EQ(p.graph->RenderFile(Levels(8, sound).c_str(), nullptr), S_OK);
        EXPECT_EQ(p.events->SetNotifyWindow(window.hwnd(), kGraphEvent, 0), S_OK);
        Place(p);
        const DWORD start = timeGetTime();
        ASSERT_EQ(p.control->Run(), S_OK);
        Sleep(300);
        double at = 0;
        EXPECT_EQ(p.position->get_CurrentPosition(&at), S_OK);
        EXPECT_NEAR(at, 0.3, 0.08);
        // The 8 frames last 800 ms, with or without sound to drive the clock.
        ASSERT_TRUE(AwaitComplete(p));
        EXPECT_NEAR(double(timeGetTime() - start), 800, 120);
        // The graph runs on, holding its last picture; nothing else waits.
        OAFilterState state = State_Stopped;
        p.control->GetState(-1, &state);
        EXPECT_EQ(state, State_Running);
        EXPECT_EQ(Middle(), Level(7));
        int32_t code = 0;
        LONG_PTR p1 = 0, p2 = 0;
        // AwaitComplete stopped at the first EC_COMPLETE, so an empty queue here shows that no
        // second one followed.
        EXPECT_EQ(p.events->GetEvent(&code, &p1, &p2, 0), E_ABORT);
        if (sound) {
            const auto sessions = mwkwave::NullDeviceSessions();
            ASSERT_EQ(sessions.size(), 1u);
            // 8000 samples of 2 bytes for 0.8 s: 12800 bytes, so the sound is played whole, with
            // nothing added.
            EXPECT_EQ(sessions[0].played.size(), 8000u * 2 * 8 / 10);
        }
    }
}

TEST_F(DirectShowPlayback, SoundThatStartsLaterKeepsItsPlaceOnTheClock)
{
    // The offset applies to the input after it, so only the tone starts 0.3 s late.
    const std::string path = Make("late.mkv", "-f lavfi -i color=black:size=64x48:rate=10 "
                                              "-itsoffset 0.3 -f lavfi -i sine=r=8000:f=440 -t 1 "
                                              "-c:v mpeg4 -c:a pcm_s16le -f matroska");
    Player p;
    ASSERT_EQ(p.graph->RenderFile(path.c_str(), nullptr), S_OK);
    EXPECT_EQ(p.events->SetNotifyWindow(window.hwnd(), kGraphEvent, 0), S_OK);
    ASSERT_EQ(p.control->Run(), S_OK);
    ASSERT_TRUE(AwaitComplete(p));
    const auto sessions = mwkwave::NullDeviceSessions();
    ASSERT_EQ(sessions.size(), 1u);
    const std::vector<uint8_t>& played = sessions[0].played;
    const size_t lead = 8000 * 2 * 3 / 10; // 0.3 s of 16-bit mono
    // Guards the iterator ranges below, which reach 200 bytes past the lead.
    ASSERT_GT(played.size(), lead + 200);
    EXPECT_TRUE(
        std::all_of(played.begin(), played.begin() + lead, [](uint8_t b) { return b == 0; }));
    // 200 bytes are 100 samples, or 12.5 ms: over five periods of the 440 Hz tone, so they can't
    // all be zero.
    EXPECT_FALSE(std::all_of(played.begin() + lead, played.begin() + lead + 200,
                             [](uint8_t b) { return b == 0; }));
}

TEST_F(DirectShowPlayback, TheStopTimeEndsTheRenderers)
{
    Player p;
    ASSERT_EQ(p.graph->RenderFile(Levels(20, true).c_str(), nullptr), S_OK);
    EXPECT_EQ(p.events->SetNotifyWindow(window.hwnd(), kGraphEvent, 0), S_OK);
    Place(p);
    EXPECT_EQ(p.position->put_StopTime(0.5), S_OK);
    const DWORD start = timeGetTime();
    ASSERT_EQ(p.control->Run(), S_OK);
    ASSERT_TRUE(AwaitComplete(p));
    EXPECT_NEAR(double(timeGetTime() - start), 500, 100);
    double at = 0;
    EXPECT_EQ(p.position->get_CurrentPosition(&at), S_OK);
    EXPECT_LE(at, 0.5);
    // Frame 4 covers 0.4 to 0.5 s. Frame 5 would begin exactly at the stop time and is not shown,
    // though the clip has 20 frames.
    EXPECT_EQ(Middle(), Level(4));
}

TEST_F(DirectShowPlayback, AGraphThatRenderedNothingRefusesThePlaybackCalls)
{
    // The constructor's queries succeed even here: the interfaces exist before any RenderFile, and
    // only the calls on them are refused.
    Player p;
    EXPECT_EQ(p.control->Run(), E_UNEXPECTED);
    double at = 0;
    EXPECT_EQ(p.position->get_CurrentPosition(&at), E_UNEXPECTED);
    EXPECT_EQ(p.position->put_CurrentPosition(0), E_UNEXPECTED);
    int32_t code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    EXPECT_EQ(p.events->GetEvent(&code, &p1, &p2, 0), E_ABORT);
    EXPECT_EQ(p.window->put_Visible(TRUE), VFW_E_NO_VIDEO);
}

} // namespace

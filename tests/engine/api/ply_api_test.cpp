// The player API driven as a preview pane drives it, headless: clips that ffmpeg, sox and our
// converter make, a test window for the posted messages, the paced null audio device.
#include "engine/api/cnv_api.h"
#include "engine/api/ply_api.h"
#include "engine/media/mwk_qvm_rd_wr.h"
#include "platform/wave/wave_test_hooks.h"
#include "platform/win/test_window.h"
#include "platform/win/win32.h"
#include "platform/win/win_test_hooks.h"
#include "tests/support/audio_tools.h"
#include "tests/support/conversion_fixture.h"
#include "tests/support/ffmpeg_fixture.h"
#include "tests/support/test_util.h"
#include "tests/support/watchdog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace
{

using mwktest::kWaitMs;
using mwktest::Watchdog;

// The desktop program's conversion settings, as the conversion tests use them.
struct Presets : mwktest::ConversionTest {
    using mwktest::ConversionTest::PresetParams;
};

// What ffprobe tells about a clip. A value it does not report stays 0, so a clip without video has
// width 0 and one without audio has sampleRate 0, which Probe uses to decide whether there is
// audio to decode.
struct ProbedClip {
    uint32_t durationMs = 0;
    uint32_t containerMs = 0; // the container's own duration, which the graph reports
    uint32_t width = 0, height = 0;
    uint32_t sampleRate = 0, channels = 0;
};

// Keeps track of the handles a test opens and of the threads and events alive around it, so that
// each test also checks that closing its handles gives everything back.
class PlyApi : public mwktest::FfmpegFixture
{
protected:
    // Whether the source pane plays through DirectShow (else through the own player).
    virtual bool DirectShow() const { return false; }

    void SetUp() override
    {
        // The environment is set before the test opens a handle, and both branches write it, so a
        // setting left by the test before cannot decide which player this one gets.
        if (DirectShow())
            unsetenv("MWK_NO_DIRECTSHOW");
        else
            setenv("MWK_NO_DIRECTSHOW", "1", 1);
        // With QuickTime off, a movie is a refused type for the source pane, which
        // RefusedTypesLeaveTheRecordAsItWas builds on.
        setenv("MWK_NO_QUICKTIME", "1", 1);
        setenv("MWK_AUDIO_DEVICE", "null", 1);
        FfmpegFixture::SetUp();
        ASSERT_TRUE(mwktest::requireTool("sox"));
        mwkwave::ResetNullDevice();
        // The baseline is a count, not zero, because other code in the process may hold threads or
        // events of its own. TearDown compares with it.
        m_threads = mwkwin::LiveHandleCount(mwkwin::HandleKind::Thread);
        m_events = mwkwin::LiveHandleCount(mwkwin::HandleKind::Event);
    }
    void TearDown() override
    {
        // Handles the test left open, also after a failed ASSERT, are closed here first; otherwise
        // the two counts below would include their threads and events.
        for (unsigned long h : m_handles) {
            Watchdog dog("plyClose");
            plyClose(h);
        }
        EXPECT_EQ(mwkwin::LiveHandleCount(mwkwin::HandleKind::Thread), m_threads);
        EXPECT_EQ(mwkwin::LiveHandleCount(mwkwin::HandleKind::Event), m_events);
        mwkwave::ResetNullDevice();
        // A test that changed the device may have stopped before restoring it, so the null device
        // is chosen again.
        setenv("MWK_AUDIO_DEVICE", "null", 1);
    }

    // A pane's handle, its window set as a pane sets it.
    unsigned long Open(int converted, mwkwin::TestWindow& window)
    {
        const unsigned long h = plyOpen(converted);
        EXPECT_NE(h, 0ul);
        if (h) {
            // The window has to be set before a file is opened, since the messages the tests wait
            // for, beginning with WM_PLAYER_DURATION, go to it.
            plySetVideoWindowProp(h, window.hwnd(), window.hwnd(), 0, 0, 176, 145);
            m_handles.push_back(h);
        }
        return h;
    }
    // For a handle closed in the middle of a test. It must come from Open and be closed once:
    // erase needs an element that is really in the list. Taking it out keeps TearDown from closing
    // it a second time.
    void Close(unsigned long h)
    {
        {
            Watchdog dog("plyClose");
            plyClose(h);
        }
        m_handles.erase(std::find(m_handles.begin(), m_handles.end(), h));
    }

    // The arguments end with the output format where it matters; the path is quoted and appended
    // last, as ffmpeg expects its output there. A second call with the same name writes to the
    // same path.
    std::string Make(const std::string& name, const std::string& args)
    {
        const std::string path = dir.file(name);
        mwktest::runFfmpeg(args + " " + mwktest::shellQuote(path));
        return path;
    }
    // Mono, 16 bits, 8000 Hz, so the size follows from the length: 1.2 seconds are 9600 samples or
    // 19200 bytes of data. The name is fixed, so a second call replaces the first tone.
    std::string Wav(double seconds = 1.2)
    {
        const std::string path = dir.file("tone.wav");
        const auto r =
            mwktest::runCommand("sox -n -r 8000 -b 16 -c 1 -e signed " + mwktest::shellQuote(path) +
                                " synth " + std::to_string(seconds) + " sine 440");
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return path;
    }
    // Uncompressed 112 x 80 video at 10 frames a second with PCM sound. One frame lasts 100 ms,
    // the number that returns in the time limits of the playback tests.
    std::string RawAvi(const std::string& name = "raw.avi", double seconds = 1.5)
    {
        return Make(name, "-f lavfi -i testsrc=size=112x80:rate=10 -f lavfi -i sine=r=8000 -t " +
                              std::to_string(seconds) +
                              " -c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le -f avi");
    }
    // The coded counterpart of RawAvi: both streams have to be decoded, and the block-coded sound
    // is where container and decoded lengths can differ.
    std::string MjpegAvi()
    {
        return Make("mjpeg.avi", "-f lavfi -i testsrc=size=160x120:rate=15 -f lavfi -i "
                                 "sine=r=11025 -t 1.4 -c:v mjpeg -c:a adpcm_ms -f avi");
    }
    // A QVM file from our own converter, as the converted pane gets it.
    std::string Qvm(const std::string& source)
    {
        // The output name is fixed too, so a test holds one QVM file at a time. Steps that fail
        // are reported but do not stop the helper; the returned path may then name no file.
        const std::string out = dir.file("converted.qvm");
        const unsigned long c = cnvOpen();
        EXPECT_NE(c, 0ul);
        unsigned char type = 0;
        EXPECT_EQ(cnvOpenInputFile(c, source.c_str(), type), 0);
        _ConvertParametersStruct p = Presets::PresetParams(0); // AMR
        EXPECT_EQ(cnvSetConversionParameters(c, &p), 0);
        mwkwin::TestWindow progress;
        EXPECT_EQ(cnvSetProgressParameters(c, progress.hwnd(), UISIGNAL_WINDOW, 15, nullptr), 0);
        // The conversion runs on after cnvStartConversion returns. This message marks its end, and
        // the save below must wait for it.
        EXPECT_EQ(cnvSetEndOfConversionSignal(c, progress.hwnd(), UISIGNAL_WINDOW, 2555), 0);
        EXPECT_EQ(cnvStartConversion(c), 0);
        EXPECT_TRUE(progress.WaitFor(2555, 60000));
        EXPECT_EQ(cnvSaveOutputFile(c, out.c_str(), 0), 0);
        cnvClose(c);
        return out;
    }

    // Runs ffprobe for the container's view, then decodes the sound to find out how long it really
    // lasts. The output has one key=value pair a line and covers all streams, so width and
    // sampleRate come from different streams of the same clip.
    static ProbedClip Probe(const std::string& path)
    {
        ProbedClip c;
        const auto r = mwktest::runCommand(
            "ffprobe -v error -show_entries format=duration:stream=width,height,sample_rate,"
            "channels -of default=nw=1 " +
            mwktest::shellQuote(path));
        EXPECT_EQ(r.exitCode, 0) << r.output;
        std::istringstream lines(r.output);
        for (std::string line; std::getline(lines, line);) {
            const size_t eq = line.find('=');
            if (eq == std::string::npos) continue;
            const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
            // ffprobe writes N/A for what a stream lacks; std::stoul would throw on it.
            if (value == "N/A") continue;
            if (key == "duration")
                c.durationMs = c.containerMs = uint32_t(std::atof(value.c_str()) * 1000);
            if (key == "width") c.width = std::stoul(value);
            if (key == "height") c.height = std::stoul(value);
            if (key == "sample_rate") c.sampleRate = std::stoul(value);
            if (key == "channels") c.channels = std::stoul(value);
        }
        // A clip lasts as long as its longer stream, and coded audio as long as its decoded
        // samples: a last block is filled up, which the container's duration leaves out.
        if (c.sampleRate && c.channels) {
            std::vector<int16_t> samples;
            EXPECT_TRUE(mwktest::ffmpegDecode(path, samples, int(c.channels)));
            // Samples are interleaved, so dividing by the channels gives the frames: 9600 mono
            // samples at 8000 Hz are 1200 ms. The product is taken in 64 bits before the division,
            // so long clips do not overflow.
            const uint64_t ms = uint64_t(samples.size() / c.channels) * 1000 / c.sampleRate;
            c.durationMs = std::max(c.durationMs, uint32_t(ms));
        }
        return c;
    }

    // A file that cannot be examined counts as 0 bytes.
    static uint32_t FileSize(const std::string& path)
    {
        struct stat st {
        };
        return stat(path.c_str(), &st) == 0 ? uint32_t(st.st_size) : 0;
    }

    std::vector<unsigned long> m_handles;
    int m_threads = 0, m_events = 0;
};

// The durations a window was told, in order.
std::vector<uintptr_t> Durations(const mwkwin::TestWindow& w)
{
    std::vector<uintptr_t> d;
    for (const MSG& m : w.Messages(WM_PLAYER_DURATION)) d.push_back(m.wParam);
    return d;
}

// Declared ahead because the SourcePane method below calls it. The defaults stand here and must
// not be repeated at the definition.
long PlayThrough(unsigned long h, mwkwin::TestWindow& window, int withAudio = 1,
                 bool graph = false);

// The source pane's tests, run through the own player and through DirectShow.
class SourcePane : public PlyApi, public ::testing::WithParamInterface<bool>
{
protected:
    bool DirectShow() const override { return GetParam(); }
    // Hides the free function of the same name, so a SourcePane test cannot forget to say which
    // end message to expect. The leading :: is needed, or the method would look up itself.
    long PlayThrough(unsigned long h, mwkwin::TestWindow& window, int withAudio = 1)
    {
        return ::PlayThrough(h, window, withAudio, DirectShow());
    }
};

INSTANTIATE_TEST_SUITE_P(, SourcePane, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             // Gives the two runs readable names; without it they would be
                             // numbered.
                             return p.param ? "DirectShow" : "OwnPlayer";
                         });

// Four clips cover sound alone, both streams and video alone. For a stream that is absent the
// format code has to be 0, as the two comparisons with c.video and c.audio demand.
TEST_P(SourcePane, OpenedClipsAreDescribedAsFfprobeSeesThem)
{
    struct Case {
        const char* name;
        std::string path;
        int type;
        bool video, audio;
    };
    const std::vector<Case> cases = {
        {"wav", Wav(), FILE_TYPE_WAV, false, true},
        {"raw avi", RawAvi(), FILE_TYPE_AVI, true, true},
        {"mjpeg avi", MjpegAvi(), FILE_TYPE_AVI, true, true},
        {"video-only avi",
         Make("silent.avi", "-f lavfi -i testsrc=size=96x64:rate=8 -t 1 -c:v rawvideo -pix_fmt "
                            "bgr24 -f avi"),
         FILE_TYPE_AVI, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mwkwin::TestWindow window;
        const unsigned long h = Open(0, window);
        ASSERT_EQ(plyOpenFile(h, c.path.c_str(), c.type), 0);
        const ProbedClip probed = Probe(c.path);
        // The graph tells the container's duration, the own player its longer stream's.
        const double duration = DirectShow() ? probed.containerMs : probed.durationMs;
        const _FileInfoStruct* info = plyGetFileInfo(h);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(plyIsVideoExist(h), c.video ? 1 : 0);
        EXPECT_EQ(plyIsAudioExist(h), c.audio ? 1 : 0);
        // One millisecond of play is allowed, since seconds from ffprobe and counted samples are
        // each cut to whole milliseconds.
        EXPECT_NEAR(double(info->duration), duration, 1.0);
        EXPECT_EQ(info->fileSize, FileSize(c.path));
        EXPECT_EQ(info->videoWidth, probed.width);
        EXPECT_EQ(info->videoHeight, probed.height);
        EXPECT_EQ(info->videoFormat != 0, c.video);
        EXPECT_EQ(info->audioFormat != 0, c.audio);
        if (c.audio) {
            EXPECT_EQ(info->audioSampleRate, probed.sampleRate);
            EXPECT_EQ(info->audioChannels, probed.channels);
        }
        // The duration also goes to the window, as a message of its own that may arrive after
        // plyOpenFile has returned, so it is waited for.
        ASSERT_TRUE(window.WaitFor(WM_PLAYER_DURATION, kWaitMs));
        EXPECT_NEAR(double(Durations(window).back()), duration, 1.0);
        Close(h);
    }
}

// Converts a clip, then compares what the player says about it with a reader opened on the same
// file. Both hold the file at the same time, so the player must get along with another reader.
TEST_F(PlyApi, ConvertedQvmIsDescribedAsOurReaderSeesIt)
{
    // ffprobe takes a QVM file for raw H.263, so our own reader is the reference here.
    const std::string qvm = Qvm(RawAvi("source.avi", 2.0));
    mwkQvmRdWr reader;
    ASSERT_EQ(reader.mwkOpenFile(qvm.c_str(), MEDIAFILE_MODE_READ), 0u);
    ASSERT_NE(reader.GetVideoFormat(), nullptr);
    ASSERT_NE(reader.GetAudioFormat(), nullptr);
    mwkwin::TestWindow window;
    const unsigned long h = Open(1, window);
    ASSERT_EQ(plyOpenFile(h, qvm.c_str(), FILE_TYPE_QVM), 0);
    const _FileInfoStruct* info = plyGetFileInfo(h);
    EXPECT_EQ(info->duration, reader.mwkGetDuration());
    EXPECT_EQ(info->videoWidth, uint32_t(reader.GetVideoFormat()->biWidth));
    // A bitmap header may give a negative height for rows stored from the top down, while the
    // record holds a plain size.
    EXPECT_EQ(info->videoHeight, uint32_t(std::abs(reader.GetVideoFormat()->biHeight)));
    EXPECT_EQ(info->audioSampleRate, reader.GetAudioFormat()->nSamplesPerSec);
    EXPECT_EQ(info->audioChannels, reader.GetAudioFormat()->nChannels);
    EXPECT_EQ(info->videoFormat, 9u);  // FORMAT_H263
    EXPECT_EQ(info->audioFormat, 10u); // FORMAT_AMR
    EXPECT_EQ(info->fileSize, FileSize(qvm));
    EXPECT_NEAR(info->frameRate, reader.mwkGetFrameRate(), 1e-9);
    // The duration posted is the audio reader's.
    ASSERT_TRUE(window.WaitFor(WM_PLAYER_DURATION, kWaitMs));
    // Exactly one message: the file has two streams, and a duration from each would make it two.
    EXPECT_EQ(Durations(window).size(), 1u);
    reader.mwkCloseFile();
}

// Plays h through and returns when the end arrived, with the time from plyPlay to it; -1 when
// no end came. The own player posts WM_PLAYER_ENDED; a graph's end comes as a graph event that
// plyGetPlayerEvent turns into WM_PLAYER_FINISHED 1, as the pane hands it back.
long PlayThrough(unsigned long h, mwkwin::TestWindow& window, int withAudio, bool graph)
{
    const UINT end = graph ? WM_PLAYER_FINISHED : WM_PLAYER_ENDED;
    // Messages pile up in the window, so the ends of earlier playbacks are counted first and only
    // one beyond them is accepted. Both counts are taken before plyPlay, because an early event
    // would otherwise be counted as old.
    const int ends = window.Count(end);
    int events = window.Count(WM_PLAYER_GRAPH_EVENT);
    const DWORD start = timeGetTime();
    EXPECT_EQ(plyPlay(h, withAudio), 0);
    // The own player needs one wait and leaves. A graph may send several events before its end, so
    // each pass waits for one more, has plyGetPlayerEvent handle it and looks again whether
    // WM_PLAYER_FINISHED has come.
    while (window.Count(end) == ends) {
        if (!graph) {
            if (!window.WaitFor(end, kWaitMs, ends + 1)) return -1;
            break;
        }
        if (!window.WaitFor(WM_PLAYER_GRAPH_EVENT, kWaitMs, ++events)) return -1;
        plyGetPlayerEvent(h);
    }
    // WM_PLAYER_FINISHED with another value than 1 is not the end of the clip, and counts as none.
    if (graph && window.Messages(end).back().wParam != 1) return -1;
    // Takes the time stamped on the message and not the moment the wait returned, so a slow test
    // thread does not lengthen the result.
    return long(window.Messages(end).back().time - start);
}

// Plays each clip twice without reopening it, then stops one halfway and plays again. The limits
// for a 600 ms WAV are 600 + 500 - 30 = 1070 ms and 600 + 500 + 250 = 1350 ms; for an AVI at 10
// frames a second the lower one drops by a frame to 970 ms.
TEST_F(PlyApi, EachPlayedThroughPlaybackEndsOnceHalfASecondAfterItsDuration)
{
    struct Case {
        const char* name;
        std::string path;
        int type;
    };
    const std::vector<Case> cases = {
        {"wav", Wav(0.6), FILE_TYPE_WAV},
        {"raw avi", RawAvi("ended.avi", 0.6), FILE_TYPE_AVI},
        {"video-only avi",
         Make("silent.avi", "-f lavfi -i testsrc=size=96x64:rate=10 -t 0.6 -c:v rawvideo "
                            "-pix_fmt bgr24 -f avi"),
         FILE_TYPE_AVI},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mwkwin::TestWindow window;
        const unsigned long h = Open(0, window);
        ASSERT_EQ(plyOpenFile(h, c.path.c_str(), c.type), 0);
        const _FileInfoStruct* info = plyGetFileInfo(h);
        const long duration = long(info->duration);
        // A video pass ends as its last frame is shown, one frame before the duration.
        const long earliest =
            duration + 500 - 30 - (c.type == FILE_TYPE_AVI ? long(1000 / info->frameRate) : 0);
        for (int playback = 0; playback < 2; ++playback) {
            SCOPED_TRACE(playback);
            const long took = PlayThrough(h, window);
            ASSERT_GE(took, 0) << "no WM_PLAYER_ENDED";
            EXPECT_GE(took, earliest);
            EXPECT_LE(took, duration + 500 + 250);
        }
        // A stopped playback reports no end, and leaves nothing that ends the next one early.
        EXPECT_EQ(plyPlay(h, 1), 0);
        Sleep(200);
        {
            Watchdog dog("plyStop");
            plyStop(h);
        }
        // Outlasts the end the stopped playback would have had. With a 600 ms clip it was due 1100
        // ms after the start, 900 ms after the stop, and this waits 1300 ms.
        Sleep(DWORD(duration) + 700);
        // The two are the full playbacks from the loop; a third would belong to the stopped one.
        EXPECT_EQ(window.Count(WM_PLAYER_ENDED), 2);
        // An end left over from the stopped playback would arrive too soon here and break the
        // lower limit.
        EXPECT_GE(PlayThrough(h, window), earliest);
        Close(h);
    }
}

// The null device keeps the bytes it was given, so they can be compared with what sox decodes from
// the same file. The tone's format needs no conversion, hence byte for byte.
TEST_P(SourcePane, AWavPlaysItsSamplesAsSoxDecodesThem)
{
    const std::string wav = Wav(1.0);
    const auto raw = mwktest::runCommand("sox " + mwktest::shellQuote(wav) + " -t raw " +
                                         mwktest::shellQuote(dir.file("tone.raw")));
    ASSERT_EQ(raw.exitCode, 0) << raw.output;
    mwkwin::TestWindow window;
    const unsigned long h = Open(0, window);
    ASSERT_EQ(plyOpenFile(h, wav.c_str(), FILE_TYPE_WAV), 0);
    ASSERT_GE(PlayThrough(h, window), 0) << "no WM_PLAYER_ENDED";
    const auto sessions = mwkwave::NullDeviceSessions();
    // One session for one playback: the device is opened once and not again for the end marker.
    ASSERT_EQ(sessions.size(), 1u);
    const std::vector<uint8_t> expected = mwktest::readFile(dir.file("tone.raw"));
    // Must be an ASSERT, because the std::equal below reads as many played bytes as are expected.
    ASSERT_GE(sessions[0].played.size(), expected.size());
    // The end is marked by one tiny buffer after the data.
    EXPECT_LE(sessions[0].played.size(), expected.size() + 2);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), sessions[0].played.begin()));
}

// Plays with withAudio 0. The end then depends on the video alone: for 1000 ms the lower limit is
// 1000 + 500 - 100 - 30 = 1370 ms, where 100 is one frame and 30 the timer's tolerance.
TEST_F(PlyApi, VideoAloneFromAClipWithBothStreamsEndsWithoutTheDevice)
{
    mwkwin::TestWindow window;
    const unsigned long h = Open(0, window);
    ASSERT_EQ(plyOpenFile(h, RawAvi("both.avi", 1.0).c_str(), FILE_TYPE_AVI), 0);
    const int opens = mwkwave::WaveOutOpenCount();
    const long took = PlayThrough(h, window, 0);
    ASSERT_GE(took, 0) << "no WM_PLAYER_ENDED";
    EXPECT_GE(took, long(plyGetFileInfo(h)->duration) + 500 - 100 - 30);
    // Compared with the count from before the playback, since the opens are counted across the
    // whole process.
    EXPECT_EQ(mwkwave::WaveOutOpenCount(), opens);
}

// Runs a WAV and an AVI against a device in use and a device that does not exist. Both have to
// give the same error from plyPlay, while plyOpenFile still succeeds, as the device is not needed
// until playing.
TEST_F(PlyApi, ABusyOrMissingDeviceIsAnAudioDeviceErrorAndNothingPlays)
{
    const std::string wav = Wav(1.0);
    const std::string avi = RawAvi("busy.avi", 1.0);
    for (const bool missing : {false, true})
        for (const bool video : {false, true}) {
            SCOPED_TRACE(std::string(missing ? "missing " : "busy ") + (video ? "avi" : "wav"));
            // Clears the busy state and the sessions of the pass before, so the check for no
            // sessions speaks of this pass only.
            mwkwave::ResetNullDevice();
            if (missing)
                setenv("MWK_AUDIO_DEVICE", "alsa:mwk_no_such_device", 1);
            else
                mwkwave::SetNullDeviceBusy(true);
            mwkwin::TestWindow window;
            const unsigned long h = Open(0, window);
            ASSERT_EQ(
                plyOpenFile(h, (video ? avi : wav).c_str(), video ? FILE_TYPE_AVI : FILE_TYPE_WAV),
                0);
            EXPECT_EQ(plyPlay(h, 1), CNV_ERR_AUDIO_DEVICE);
            // Never a silent fall-back to another device.
            EXPECT_TRUE(mwkwave::NullDeviceSessions().empty());
            // Position messages would come while something plays; these 300 ms give them time to
            // show up.
            Sleep(300);
            EXPECT_EQ(window.Count(WM_PLAYER_POSITION), 0);
            if (video) {
                // The pane's way out: the video alone.
                EXPECT_GE(PlayThrough(h, window, 0), 0);
            }
            Close(h);
            // The next pass starts by resetting the null device, which helps only if that device
            // is the chosen one again.
            setenv("MWK_AUDIO_DEVICE", "null", 1);
        }
}

// Pauses after 200 ms for 400 ms. For a 600 ms clip the end is then due between 600 + 400 + 500 -
// 100 - 30 = 1370 ms and 600 + 400 + 500 + 250 = 1750 ms, measured from before plyPlay.
TEST_F(PlyApi, APauseHoldsTheEndBackByItsLength)
{
    for (const bool video : {false, true}) {
        SCOPED_TRACE(video ? "avi" : "wav");
        const std::string path = video ? RawAvi("pause.avi", 0.6) : Wav(0.6);
        mwkwin::TestWindow window;
        const unsigned long h = Open(0, window);
        ASSERT_EQ(plyOpenFile(h, path.c_str(), video ? FILE_TYPE_AVI : FILE_TYPE_WAV), 0);
        const long duration = long(plyGetFileInfo(h)->duration);
        const DWORD start = timeGetTime();
        ASSERT_EQ(plyPlay(h, 1), 0);
        Sleep(200);
        plyPause(h);
        Sleep(400);
        EXPECT_EQ(window.Count(WM_PLAYER_ENDED), 0);
        plyStart(h);
        ASSERT_TRUE(window.WaitFor(WM_PLAYER_ENDED, kWaitMs));
        const long took = long(window.Messages(WM_PLAYER_ENDED).back().time - start);
        // One lower limit serves both clips; the 100 is the AVI's last frame, which a WAV does not
        // have.
        EXPECT_GE(took, duration + 400 + 500 - 100 - 30);
        EXPECT_LE(took, duration + 400 + 500 + 250);
        Close(h);
    }
}

// The 2 second clips are far from their end when the handle is closed at about 250 ms. Close has
// its Watchdog for a call that hangs, and TearDown finds threads or events that stay behind, so
// the body needs no checks of its own.
TEST_P(SourcePane, CloseReturnsWhilePlayingAndWhilePausedAndLeavesNothingRunning)
{
    const std::string avi = RawAvi("close.avi", 2.0);
    const std::string wav = Wav(2.0);
    for (const bool paused : {false, true})
        for (const bool video : {true, false}) {
            SCOPED_TRACE(std::string(paused ? "paused " : "playing ") + (video ? "avi" : "wav"));
            mwkwin::TestWindow window;
            const unsigned long h = Open(0, window);
            ASSERT_EQ(
                plyOpenFile(h, (video ? avi : wav).c_str(), video ? FILE_TYPE_AVI : FILE_TYPE_WAV),
                0);
            ASSERT_EQ(plyPlay(h, 1), 0);
            Sleep(250);
            if (paused) plyPause(h);
            Close(h);
        }
}

// Opening a file has to end the playback of the one before and release its threads, whether or not
// the same kind of file follows.
TEST_P(SourcePane, ReopeningAndMixingFileTypesLeavesNoThreadOrEventBehind)
{
    const std::string avi = RawAvi("a.avi", 1.0);
    const std::string wav = Wav(1.0);
    mwkwin::TestWindow window;
    const unsigned long h = Open(0, window);
    // A file opened over another, of the same type and of the other, without plyCloseFile.
    for (const auto& [path, type] :
         std::vector<std::pair<std::string, int>>{{avi, FILE_TYPE_AVI},
                                                  {avi, FILE_TYPE_AVI},
                                                  {wav, FILE_TYPE_WAV},
                                                  {avi, FILE_TYPE_AVI},
                                                  {wav, FILE_TYPE_WAV}}) {
        ASSERT_EQ(plyOpenFile(h, path.c_str(), type), 0) << path;
        // The next open comes while this file plays.
        EXPECT_EQ(plyPlay(h, 1), 0);
        Sleep(100);
    }
    EXPECT_EQ(plyCloseFile(h), 0);
    // Checked while the handle is still open: after plyCloseFile no playing thread may remain,
    // even though the players themselves live on.
    EXPECT_EQ(mwkwin::LiveHandleCount(mwkwin::HandleKind::Thread), m_threads);
    Close(h); // TearDown checks the events
}

// The file behind each refused type is a good WAV that was just opened, so the type alone can be
// the reason for the refusal.
TEST_P(SourcePane, RefusedTypesLeaveTheRecordAsItWas)
{
    mwkwin::TestWindow window;
    const unsigned long h = Open(0, window);
    const std::string wav = Wav();
    ASSERT_EQ(plyOpenFile(h, wav.c_str(), FILE_TYPE_WAV), 0);
    _FileInfoStruct before;
    // Copied and compared as raw bytes, so padding counts as well. An assignment need not carry
    // padding over, and memcmp could then report a difference that means nothing.
    std::memcpy(&before, plyGetFileInfo(h), sizeof(before));
    for (const int type :
         {int(FILE_TYPE_WMV), int(FILE_TYPE_REALMEDIA), int(FILE_TYPE_QUICKTIME)}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(plyOpenFile(h, wav.c_str(), type), CNV_ERR_UNSUPPORTED_FORMAT);
        EXPECT_EQ(std::memcmp(&before, plyGetFileInfo(h), sizeof(before)), 0);
        // The file opened before is still the current player's.
        EXPECT_EQ(plyIsAudioExist(h), 1);
    }
}

// Every call is made on the null handle and on a new handle that has opened nothing. They behave
// alike except for plyCloseFile, which refuses the null handle but has nothing to complain about
// on the new one.
TEST_F(PlyApi, NullHandleAndNoCurrentPlayerCallsDoNothing)
{
    EXPECT_EQ(plyGetFileInfo(0), nullptr);
    plyClose(0);
    plySetStretch(0, 1);
    plySetProfessionalPlayer(0, 1);
    mwkwin::TestWindow window;
    const unsigned long fresh = Open(1, window);
    for (const unsigned long h : {0ul, fresh}) {
        SCOPED_TRACE(h);
        EXPECT_EQ(plyPlay(h, 1), CNV_ERR_INVALID_CALL);
        plyPause(h);
        plyStart(h);
        plyStop(h);
        plyReDraw(h);
        plyPlayEnd(h);
        plyPaletteChange(h);
        plyNotifyOwnerMessage(h, 0, 0, 0, 0);
        plyWindowPosChanged(h);
        plySetOtherPlayer(h, fresh);
        // Starts from 7 so that zeros can only have been written by the call. The OR below is 0
        // only if all four are.
        int x = 7, y = 7, w = 7, hh = 7;
        plyGetVideoSizes(h, x, y, w, hh);
        EXPECT_EQ(x | y | w | hh, 0);
        EXPECT_EQ(plyGetPlayerEvent(h), 0);
        EXPECT_EQ(plyIsVideoExist(h), 0);
        EXPECT_EQ(plyIsAudioExist(h), 0);
    }
    EXPECT_EQ(plyCloseFile(0), CNV_ERR_INVALID_CALL);
    EXPECT_EQ(plyCloseFile(fresh), 0);
    EXPECT_EQ(plyOpenFile(0, "x.wav", FILE_TYPE_WAV), CNV_ERR_INVALID_CALL);
    EXPECT_EQ(plyOpenFile(fresh, nullptr, FILE_TYPE_WAV), CNV_ERR_INVALID_CALL);
    // The new handle has this window, so a stray message from any of the calls above would show
    // here.
    EXPECT_EQ(window.Messages().size(), 0u);
}

// Lists a folder's entries.
std::vector<std::string> Entries(const std::string& path)
{
    // Sorted, because readdir promises no order and two lists are compared as a whole. A folder
    // that cannot be opened gives an empty list.
    std::vector<std::string> names;
    if (DIR* d = opendir(path.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Goes through files that must be refused, then through halved files that may open or not. What
// matters in both parts is that every call returns and the handle stays usable: one handle serves
// all the cases in turn.
TEST_F(PlyApi, BadFilesGiveAnErrorAndNeverHang)
{
    const std::string wav = Wav(1.0);
    const std::string avi = RawAvi("good.avi", 1.0);
    const std::string qvm = Qvm(avi);
    // Keeps at most the first `keep` bytes. The std::min stops resize from padding a shorter file
    // with zeros, which would make a different kind of bad file.
    const auto cut = [&](const std::string& from, const std::string& name, size_t keep) {
        std::vector<uint8_t> bytes = mwktest::readFile(from);
        bytes.resize(std::min(keep, bytes.size()));
        const std::string path = dir.file(name);
        mwktest::writeFile(path, bytes);
        return path;
    };
    // Replaces everything after the first 12 bytes, so the file still begins like its kind and
    // gets past a look at the start. The seed is fixed, so each run meets the same bytes.
    const auto garbage = [&](const std::string& from, const std::string& name) {
        std::vector<uint8_t> bytes = mwktest::readFile(from);
        uint32_t x = 12345;
        for (size_t i = 12; i < bytes.size(); ++i) {
            x = x * 1103515245 + 12345;
            bytes[i] = uint8_t(x >> 16);
        }
        const std::string path = dir.file(name);
        mwktest::writeFile(path, bytes);
        return path;
    };
    const std::string text = dir.file("notes.avi");
    {
        const char words[] = "not a clip at all, only some words in a file named .avi\n";
        mwktest::writeFile(text, words, sizeof(words) - 1);
    }
    // A folder cannot be read as a file, whoever runs the test.
    const std::string unreadable = dir.file("folder.wav");
    mkdir(unreadable.c_str(), 0700);

    struct Case {
        std::string name, path;
        int type;
    };
    std::vector<Case> cases = {
        {"missing wav", dir.file("missing.wav"), FILE_TYPE_WAV},
        {"missing avi", dir.file("missing.avi"), FILE_TYPE_AVI},
        {"missing qvm", dir.file("missing.qvm"), FILE_TYPE_QVM},
        {"text named avi", text, FILE_TYPE_AVI},
        {"wav header only", cut(wav, "head.wav", 30), FILE_TYPE_WAV},
        {"garbage wav", garbage(wav, "garbage.wav"), FILE_TYPE_WAV},
        {"avi header only", cut(avi, "head.avi", 100), FILE_TYPE_AVI},
        {"garbage avi", garbage(avi, "garbage.avi"), FILE_TYPE_AVI},
        {"qvm magic only", cut(qvm, "head.qvm", 12), FILE_TYPE_QVM},
        {"qvm cut in its header", cut(qvm, "header.qvm", 40), FILE_TYPE_QVM},
        {"garbage qvm", garbage(qvm, "garbage.qvm"), FILE_TYPE_QVM},
        {"wav as qvm", wav, FILE_TYPE_QVM},
        {"wav as avi", wav, FILE_TYPE_AVI},
        {"unknown type", wav, 3},
        {"unreadable wav", unreadable, FILE_TYPE_WAV},
    };
    // Taken after the bad files are written, so the later comparison shows only what the player
    // itself created or removed, such as an empty file under a missing name.
    const std::vector<std::string> before = Entries(dir.path());
    mwkwin::TestWindow window;
    const unsigned long h = Open(1, window);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Lives until the end of the pass, so it covers play, stop and close as well as the open.
        Watchdog dog("plyOpenFile");
        EXPECT_NE(plyOpenFile(h, c.path.c_str(), c.type), 0);
        // Whatever the transport calls meet now, they return.
        plyPlay(h, 1);
        plyStop(h);
        // Closing succeeds even though nothing was opened, which leaves the handle ready for the
        // next case.
        EXPECT_EQ(plyCloseFile(h), 0);
    }
    EXPECT_EQ(Entries(dir.path()), before);
    // Truncated files that still open play to an end.
    for (const auto& [path, type] : std::vector<std::pair<std::string, int>>{
             {cut(wav, "half.wav", 8000), FILE_TYPE_WAV},
             {cut(avi, "half.avi", mwktest::readFile(avi).size() / 2), FILE_TYPE_AVI},
             {cut(qvm, "half.qvm", mwktest::readFile(qvm).size() / 2), FILE_TYPE_QVM}}) {
        SCOPED_TRACE(path);
        // Declared outside the block so that the Watchdog guards the open alone; the playback that
        // follows takes its normal time and has its own limit in the wait.
        int opened;
        {
            Watchdog dog("plyOpenFile");
            opened = plyOpenFile(h, path.c_str(), type);
        }
        // Refusing a halved file is fine. One that was accepted must reach its end instead of
        // waiting for data that never comes.
        if (opened == 0) {
            EXPECT_GE(PlayThrough(h, window), 0) << "no WM_PLAYER_ENDED";
        }
        Watchdog dog("plyCloseFile");
        EXPECT_EQ(plyCloseFile(h), 0);
    }
}

// Damages the sound format of a good AVI, so the clip opens as if it had video only: no audio is
// reported, the audio format is 0 and playing with sound asked for never opens the device.
TEST_F(PlyApi, AClipWhoseAudioCannotPlayShowsItsVideoAlone)
{
    std::vector<uint8_t> bytes = mwktest::readFile(RawAvi("both.avi", 0.6));
    // The audio format's byte rate, 8 bytes into the stream format after "auds", becomes 0.
    const std::string text(bytes.begin(), bytes.end());
    // The search begins at the audio stream's type because every stream has a "strf", and the
    // first in the file would be the video's. The format's data follows the chunk's name and size,
    // 4 bytes each.
    const size_t auds = text.find("auds");
    ASSERT_NE(auds, std::string::npos);
    const size_t strf = text.find("strf", auds);
    ASSERT_NE(strf, std::string::npos);
    std::memset(&bytes[strf + 8 + 8], 0, 4);
    const std::string path = dir.file("mute.avi");
    mwktest::writeFile(path, bytes);
    mwkwin::TestWindow window;
    const unsigned long h = Open(0, window);
    ASSERT_EQ(plyOpenFile(h, path.c_str(), FILE_TYPE_AVI), 0);
    EXPECT_EQ(plyIsVideoExist(h), 1);
    EXPECT_EQ(plyIsAudioExist(h), 0);
    EXPECT_EQ(plyGetFileInfo(h)->audioFormat, 0u);
    const int opens = mwkwave::WaveOutOpenCount();
    EXPECT_GE(PlayThrough(h, window), 0) << "no WM_PLAYER_ENDED";
    EXPECT_EQ(mwkwave::WaveOutOpenCount(), opens);
}

// The clip has the shape 1.4 to 1. Fitted to the pane's width of 176 it is 126 high and leaves
// (145 - 126) / 2 = 9 above. The box of 154 x 110 has the same shape, centred at (176 - 154) / 2 =
// 11 and (145 - 110) / 2 = 17.
TEST_P(SourcePane, TheVideoIsPlacedByItsPanesRule)
{
    const std::string avi = RawAvi("place.avi", 0.6); // 112 x 80, in a 176 x 145 pane
    struct Case {
        int converted;
        int x, y, width, height;
    };
    // The converted pane boxes a small video in 154 x 110; the source pane fits it to the pane.
    for (const Case& c : {Case{1, 11, 17, 154, 110}, Case{0, 0, 9, 176, 126}}) {
        SCOPED_TRACE(c.converted);
        mwkwin::TestWindow window;
        const unsigned long h = Open(c.converted, window);
        ASSERT_EQ(plyOpenFile(h, avi.c_str(), FILE_TYPE_AVI), 0);
        // No expected value is -1, so a size the call did not write would be noticed.
        int x = -1, y = -1, width = -1, height = -1;
        plyGetVideoSizes(h, x, y, width, height);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        Close(h);
    }
}

// Makes thread and event creation fail on demand and checks which error each loss gives. The AVI
// has no sound, so losing the video player's thread leaves nothing to play.
TEST_F(PlyApi, APlayerWithoutItsThreadsOrEventsOpensNothing)
{
    const std::string wav = Wav(0.6);
    const std::string avi = Make("video.avi", "-f lavfi -i testsrc=size=96x64:rate=10 -t 0.6 "
                                              "-c:v rawvideo -pix_fmt bgr24 -f avi");
    mwkwin::TestWindow window;
    const unsigned long h = Open(0, window);
    // The audio player's thread (a WAV is then unplayable), the video player's (no video).
    mwkwin::FailNextThreadCreations(1);
    EXPECT_EQ(plyOpenFile(h, wav.c_str(), FILE_TYPE_WAV), CNV_ERR_CORRUPTED_FILE);
    mwkwin::FailNextThreadCreations(1);
    EXPECT_EQ(plyOpenFile(h, avi.c_str(), FILE_TYPE_AVI), CNV_ERR_UNSUPPORTED_FORMAT);
    // Takes back a failure that was not used up, which would otherwise strike the next thread made
    // anywhere.
    mwkwin::FailNextThreadCreations(0);
    EXPECT_EQ(mwkwin::LiveHandleCount(mwkwin::HandleKind::Thread), m_threads);
    // The own player's first event: it cannot wait for the end.
    mwkwin::FailNextEventCreations(1);
    // The failure is armed around plyOpen because the event is made with the player, not with the
    // file. The handle still comes back, and the loss shows at the first open.
    const unsigned long noEvents = Open(0, window);
    mwkwin::FailNextEventCreations(0);
    EXPECT_EQ(plyOpenFile(noEvents, wav.c_str(), FILE_TYPE_WAV), CNV_ERR_INTERNAL);
    EXPECT_EQ(plyPlay(noEvents, 1), 0); // nothing is open: nothing plays
    EXPECT_EQ(mwkwin::LiveHandleCount(mwkwin::HandleKind::Thread), m_threads);
    // Once they can be had, the same files play.
    EXPECT_EQ(plyOpenFile(h, wav.c_str(), FILE_TYPE_WAV), 0);
    // Uses the handle whose opens failed above, so a failed open must not have spoiled it.
    EXPECT_EQ(plyOpenFile(h, avi.c_str(), FILE_TYPE_AVI), 0);
}

TEST_F(PlyApi, QvmWhoseHeaderDoesNotParseIsACorruptedFile)
{
    const std::string qvm = Qvm(RawAvi("src.avi", 1.0));
    std::vector<uint8_t> bytes = mwktest::readFile(qvm);
    // The loop below writes up to byte 63 and needs a file that long.
    ASSERT_GT(bytes.size(), 64u);
    // Keep the magic and the header length; spoil what follows.
    for (size_t i = 12; i < 64; ++i) bytes[i] = 0xFF;
    const std::string bad = dir.file("bad.qvm");
    mwktest::writeFile(bad, bytes);
    // The file must still pass for QVM. Otherwise the error could come from the check of its kind
    // and say nothing about the header.
    ASSERT_TRUE(mwkQvmRdWr::IsQvmFile(bad.c_str()));
    mwkwin::TestWindow window;
    const unsigned long h = Open(1, window);
    EXPECT_EQ(plyOpenFile(h, bad.c_str(), FILE_TYPE_QVM), CNV_ERR_CORRUPTED_FILE);
    // A refused file leaves no half-read video behind in the handle.
    EXPECT_EQ(plyIsVideoExist(h), 0);
}

} // namespace

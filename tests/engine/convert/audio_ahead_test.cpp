// The audio road run beside the video step, on the standard and the DirectShow road: the file and
// the caller's messages are those of the road run after the video step, however many messages
// wait; a cancel in any step ends the conversion soon and leaves no thread and nothing to save;
// an audio block that does not decode fails as it fails after the video step; and a video step
// cut at the output limit, or started later in the clip, cuts the audio as before.
#include "engine/api/cnv_api.h"
#include "engine/convert/audio_ahead.h"
#include "engine/convert/convert_test_hooks.h"
#include "engine/convert/ds_convert.h"
#include "engine/convert/qt_convert.h"
#include "engine/convert/std_convert.h"
#include "engine/probe/file_type.h"
#include "engine/util/temp_file_manager.h"
#include "platform/dshow/dshow_test_hooks.h"
#include "platform/win/win32.h"
#include "platform/win/win_test_hooks.h"
#include "tests/support/conversion_fixture.h"
#include "tests/support/riff_bytes.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace
{

using mwktest::ConversionRoad;

// A message as its receiver sees it.
struct Posted {
    UINT id = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    bool operator==(const Posted&) const = default;
};

// Where two message lists part, for the failure report.
std::string FirstDifference(const std::vector<Posted>& a, const std::vector<Posted>& b)
{
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    auto show = [i](const std::vector<Posted>& v) {
        if (i >= v.size()) return std::string("(none)");
        return std::to_string(v[i].id) + " " + std::to_string(v[i].wParam) + " " +
               std::to_string(v[i].lParam);
    };
    return "message " + std::to_string(i) + " of " + std::to_string(a.size()) + "/" +
           std::to_string(b.size()) + ": " + show(a) + " against " + show(b);
}

// The step bits in the order the steps begin.
std::vector<LPARAM> Steps(const std::vector<Posted>& messages)
{
    std::vector<LPARAM> steps;
    for (const Posted& m : messages)
        if (m.id == WM_CONVERSION_STEP_BEGIN) steps.push_back(m.lParam);
    return steps;
}

struct Outcome {
    int result = -1;
    std::vector<Posted> messages;
    std::vector<uint8_t> file; // the saved QVM; empty unless the conversion succeeded
};

class AudioBesideVideo : public mwktest::ConversionTest
{
protected:
    void TearDown() override
    {
        converttest::RunAudioBesideVideo(true);
        ConversionTest::TearDown();
    }

    // One conversion of the clip with the audio road beside the video step or after it.
    Outcome Convert(const std::string& clip, uint32_t audioCodec, bool beside, int granularity = 15)
    {
        converttest::RunAudioBesideVideo(beside);
        Outcome o;
        unsigned char type = 0;
        EXPECT_EQ(cnvOpenInputFile(h, clip.c_str(), type), 0);
        mwkwin::TestWindow window;
        _ConvertParametersStruct p = PresetParams(audioCodec);
        EXPECT_EQ(cnvSetConversionParameters(h, &p), 0);
        EXPECT_EQ(cnvSetProgressParameters(h, window.hwnd(), UISIGNAL_WINDOW, granularity, nullptr),
                  0);
        EXPECT_EQ(cnvSetEndOfConversionSignal(h, window.hwnd(), UISIGNAL_WINDOW, kEndMessage), 0);
        EXPECT_EQ(cnvStartConversion(h), 0);
        o.result = WaitForEnd(window);
        for (const MSG& m : window.Messages())
            o.messages.push_back({m.message, m.wParam, m.lParam});
        const std::string out = dir.file("out.qvm");
        std::remove(out.c_str());
        if (o.result == 0 && cnvSaveOutputFile(h, out.c_str(), FILE_TYPE_QVM) == 0)
            o.file = mwktest::readFile(out);
        EXPECT_EQ(cnvCloseInputFile(h), 0);
        return o;
    }

    // Both ways, for both sound codecs of the QVM: the same result, messages and file.
    void ExpectAlike(const std::string& clip, int expected, int granularity = 15)
    {
        for (const uint32_t codec : {0u, 2u}) {
            SCOPED_TRACE(codec == 0 ? "AMR" : "IMA ADPCM");
            const Outcome after = Convert(clip, codec, false, granularity);
            const Outcome beside = Convert(clip, codec, true, granularity);
            EXPECT_EQ(after.result, expected);
            EXPECT_EQ(beside.result, expected);
            EXPECT_EQ(after.file.empty(), expected != 0);
            EXPECT_TRUE(beside.file == after.file)
                << beside.file.size() << " bytes against " << after.file.size();
            EXPECT_TRUE(beside.messages == after.messages)
                << FirstDifference(beside.messages, after.messages);
        }
    }

    std::vector<LPARAM> VideoSteps() const
    {
        if (road() == ConversionRoad::Standard) return {CONVERSION_STEP_ENCODE_VIDEO};
        return {CONVERSION_STEP_PREPROCESS_VIDEO, CONVERSION_STEP_ENCODE_VIDEO};
    }

    // An MJPEG clip with the sound ffmpeg makes from `args`: an AVI, or for QuickTime a movie
    // whose sound is big-endian PCM.
    std::string Clip(const std::string& name, const std::string& args,
                     const std::string& sound = "pcm_s16le")
    {
        if (road() == ConversionRoad::QuickTime)
            return MakeClip(name + ".mov", args + " -c:v mjpeg -q:v 6 -c:a pcm_s16be -f mov");
        return MakeClip(name + ".avi", args + " -c:v mjpeg -q:v 6 -c:a " + sound + " -f avi");
    }
};

TEST_P(AudioBesideVideo, TheFileAndTheMessagesAreThoseOfTheRoadAfterTheVideoStep)
{
    const std::string video = "-f lavfi -i testsrc=size=160x120:rate=25 ";
    struct Case {
        const char* what;
        std::string args;
        const char* sound;
        bool filtered; // the source rate is not 8000 Hz; QuickTime exports at 8000 Hz
    } cases[] = {
        {"44.1 kHz stereo", video + "-f lavfi -i sine=f=440:r=44100 -t 4 -ac 2", "pcm_s16le", true},
        {"audio longer than the video",
         "-f lavfi -t 2 -i testsrc=size=160x120:rate=25 -f lavfi -t 5 -i sine=f=300:r=44100",
         "pcm_s16le", true},
        {"audio shorter than the video",
         "-f lavfi -t 4 -i testsrc=size=160x120:rate=25 -f lavfi -t 1 -i sine=f=300:r=44100",
         "pcm_s16le", true},
        {"8 kHz mono, without a filter step", video + "-f lavfi -i sine=f=500:r=8000 -t 3",
         "pcm_s16le", false},
        {"8-bit 11025 Hz", video + "-f lavfi -i sine=f=500:r=11025 -t 3", "pcm_u8", true},
        {"IMA ADPCM 22050 Hz stereo", video + "-f lavfi -i sine=f=500:r=22050 -t 3 -ac 2",
         "adpcm_ima_wav", true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string clip = Clip("c" + std::to_string(n++), c.args, c.sound);
        ExpectAlike(clip, 0);
        // The video steps, then the audio steps in their order.
        std::vector<LPARAM> steps = VideoSteps();
        steps.push_back(CONVERSION_STEP_PREPROCESS_AUDIO);
        if (c.filtered && road() != ConversionRoad::QuickTime)
            steps.push_back(CONVERSION_STEP_FILTER_AUDIO);
        steps.push_back(CONVERSION_STEP_ENCODE_AUDIO);
        EXPECT_EQ(Steps(Convert(clip, 0, true).messages), steps);
    }
}

// A message at every position: far more than wait beside the video step, so the road waits
// for the audio steps to take them, and goes on.
TEST_P(AudioBesideVideo, MessagesBeyondTheBoundWaitForTheAudioSteps)
{
    // QuickTime's sound has no filter step, whose positions are the most: a longer clip.
    const std::string seconds = road() == ConversionRoad::QuickTime ? "30" : "2";
    const std::string clip = Clip("many", "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i "
                                          "sine=f=440:r=22050 -t " +
                                              seconds);
    EXPECT_GT(Convert(clip, 0, true, -1).messages.size(), CAudioAhead::kMessagesAhead);
    ExpectAlike(clip, 0, -1);
}

// The step bit of a cancel's step, the messages up to the end, and when the cancel came.
struct CancelWatch {
    unsigned long h = 0;
    LPARAM step = 0;
    LPARAM current = 0;
    DWORD cancelledAt = 0;
    bool cancelled = false;
    std::vector<Posted> messages;
};

// Cancels at the first progress message of the watched step, on the conversion thread.
void CancelInStep(uint32_t message, uintptr_t wParam, intptr_t lParam, uintptr_t user)
{
    auto* w = reinterpret_cast<CancelWatch*>(user);
    w->messages.push_back({message, wParam, lParam});
    if (message == WM_CONVERSION_STEP_BEGIN) w->current = lParam;
    if (message == WM_CONVERSION_PROGRESS && w->current == w->step && !w->cancelled) {
        w->cancelled = true;
        w->cancelledAt = timeGetTime();
        cnvCancelConversion(w->h);
    }
}

TEST_P(AudioBesideVideo, ACancelInAnyStepEndsTheConversionSoon)
{
    const int threadsBefore = mwkwin::LiveHandleCount(mwkwin::HandleKind::Thread);
    // Large pictures and a long sound: every step runs well past its first progress message.
    const std::string clip = Clip("long", "-f lavfi -i testsrc=size=640x480:rate=25 -f lavfi -i "
                                          "sine=f=440:r=44100 -t 20 -ac 2");
    unsigned char type = 0;
    ASSERT_EQ(cnvOpenInputFile(h, clip.c_str(), type), 0);
    for (const LPARAM step : {CONVERSION_STEP_ENCODE_VIDEO, CONVERSION_STEP_PREPROCESS_AUDIO,
                              CONVERSION_STEP_FILTER_AUDIO, CONVERSION_STEP_ENCODE_AUDIO}) {
        // QuickTime exports the sound at 8000 Hz: there is nothing to filter.
        if (step == CONVERSION_STEP_FILTER_AUDIO && road() == ConversionRoad::QuickTime) continue;
        for (const uint32_t codec : {0u, 2u}) {
            SCOPED_TRACE(testing::Message() << "step " << step << ", codec " << codec);
            CancelWatch watch;
            watch.h = h;
            watch.step = step;
            _ConvertParametersStruct p = PresetParams(codec);
            ASSERT_EQ(cnvSetConversionParameters(h, &p), 0);
            ASSERT_EQ(cnvSetProgressParameters(h, reinterpret_cast<unsigned long>(&CancelInStep),
                                               UISIGNAL_CALLBACK, 100, &watch),
                      0);
            mwkwin::TestWindow window;
            ASSERT_EQ(cnvSetEndOfConversionSignal(h, window.hwnd(), UISIGNAL_WINDOW, kEndMessage),
                      0);
            ASSERT_EQ(cnvStartConversion(h), 0);
            ASSERT_EQ(WaitForEnd(window), 0);
            ASSERT_TRUE(watch.cancelled);
            // The bound leaves room for a loaded machine and the sanitizers; it takes a few ms.
            const DWORD endedAt = window.Messages(kEndMessage)[0].time;
            EXPECT_LT(endedAt - watch.cancelledAt, 500u);
            // The step ends, and no later step makes progress.
            size_t at = 0;
            while (at < watch.messages.size() &&
                   !(watch.messages[at].id == WM_CONVERSION_STEP_BEGIN &&
                     watch.messages[at].lParam == step))
                ++at;
            size_t end = at;
            while (end < watch.messages.size() && watch.messages[end].id != WM_CONVERSION_STEP_END)
                ++end;
            ASSERT_LT(end, watch.messages.size());
            for (size_t i = end; i < watch.messages.size(); ++i)
                EXPECT_NE(watch.messages[i].id, WM_CONVERSION_PROGRESS) << i;
            EXPECT_EQ(cnvSaveOutputFile(h, dir.file("c.qvm").c_str(), FILE_TYPE_QVM),
                      CNV_ERR_INVALID_CALL);
        }
    }
    cnvClose(h);
    h = 0;
    EXPECT_EQ(mwkwin::LiveHandleCount(mwkwin::HandleKind::Thread), threadsBefore);
}

// The clip's audio block `index` with a step index no IMA ADPCM block can hold.
std::vector<uint8_t> SpoilImaBlock(std::vector<uint8_t> avi, size_t index)
{
    const std::vector<mwktest::MoviChunk> blocks = mwktest::moviChunks(avi, "01wb");
    if (index >= blocks.size() || blocks[index].size <= 4) return {};
    avi[blocks[index].data + 2] = 0xFF;
    return avi;
}

// AVI sound the road decodes itself.
class AviAudioBesideVideo : public AudioBesideVideo
{
};

// The standard road's own IMA ADPCM decoder refuses the block and the conversion fails with 7,
// after the video step as before; FFmpeg, on the DirectShow road, passes over it.
TEST_P(AviAudioBesideVideo, AnAudioBlockThatDoesNotDecodeFailsAsAfterTheVideoStep)
{
    const std::string good = MakeClip(
        "ima.avi", "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=f=440:r=22050 "
                   "-t 3 -ac 2 -c:v mjpeg -c:a adpcm_ima_wav -f avi");
    const std::vector<uint8_t> bad = SpoilImaBlock(mwktest::readFile(good), 3);
    ASSERT_FALSE(bad.empty());
    const std::string clip = dir.file("bad.avi");
    ASSERT_TRUE(mwktest::writeFile(clip, bad));
    const int expected = road() == ConversionRoad::Standard ? CNV_ERR_INTERNAL : 0;
    ExpectAlike(clip, expected);
    const Outcome beside = Convert(clip, 2, true);
    if (expected != 0) {
        // The failure comes in the audio's first step, after the whole video step.
        std::vector<LPARAM> steps = VideoSteps();
        steps.push_back(CONVERSION_STEP_PREPROCESS_AUDIO);
        EXPECT_EQ(Steps(beside.messages), steps);
    }
}

INSTANTIATE_TEST_SUITE_P(, AudioBesideVideo,
                         mwktest::Roads({ConversionRoad::Standard, ConversionRoad::DirectShow,
                                         ConversionRoad::QuickTime}),
                         mwktest::roadName);
INSTANTIATE_TEST_SUITE_P(, AviAudioBesideVideo,
                         mwktest::Roads({ConversionRoad::Standard, ConversionRoad::DirectShow}),
                         mwktest::roadName);

// The converters driven as the handle drives them, with what only they take: an output limit
// that stops the video step, after which the audio is cut where the video stopped, and a start
// time later in the clip.
template <class Converter> struct Direct {
    CTempFileManager temps;
    Converter convert{&temps, 0};
    _ConverterSetupStruct setup;
    _AmrSettingsStruct amr{6, 0};
    _VideoEncSettingsStruct video{10, 10.0, 0, 10};

    struct Result {
        int code = -1;
        size_t frames = 0, blocks = 0;
        std::vector<uint8_t> file;
        std::vector<Posted> messages;
    };
    static void Keep(uint32_t message, uintptr_t wParam, intptr_t lParam, uintptr_t user)
    {
        reinterpret_cast<std::vector<Posted>*>(user)->push_back({message, wParam, lParam});
    }
    Result Run(const std::string& clip, const std::string& out, uint32_t limit, uint32_t start,
               bool beside)
    {
        converttest::RunAudioBesideVideo(beside);
        Result r;
        uint8_t type = FT_AVI;
        EXPECT_EQ(convert.OpenInputFile(clip.c_str(), &type), 0);
        setup.audioCodec = AUDIO_CODEC_IMA_ADPCM;
        setup.targetWidth = 112;
        setup.targetHeight = 80;
        setup.amr = &amr;
        setup.video = &video;
        setup.outputByteLimit = limit;
        setup.startTime = start;
        convert.SetConversionParameters(&setup);
        convert.SetProgressParameters(uintptr_t(&Keep), UISIGNAL_CALLBACK, 15,
                                      uintptr_t(&r.messages));
        r.code = convert.Convert(0);
        r.frames = convert.CodedVideoFrames();
        r.blocks = convert.CodedAudioBlocks();
        std::remove(out.c_str());
        if (r.code == 0 && convert.SaveOutputFile(out.c_str(), 4) == 0)
            r.file = mwktest::readFile(out);
        convert.CloseInputFile();
        converttest::RunAudioBesideVideo(true);
        return r;
    }
    // Both ways, beside first, so that nothing the road after the video step found is left for
    // it to read: the same success, file and messages. Gives the run beside the video step.
    Result ExpectAlike(const std::string& clip, const std::string& out, uint32_t limit,
                       uint32_t start)
    {
        const Result beside = Run(clip, out, limit, start, true);
        const Result after = Run(clip, out, limit, start, false);
        EXPECT_EQ(after.code, 0);
        EXPECT_EQ(beside.code, 0);
        EXPECT_FALSE(after.file.empty());
        EXPECT_TRUE(beside.file == after.file);
        EXPECT_TRUE(beside.messages == after.messages)
            << FirstDifference(beside.messages, after.messages);
        return beside;
    }
};

template <class Converter> void ExpectCutsAsBefore(const char* road, bool movie = false)
{
    SCOPED_TRACE(road);
    mwktest::TempDir dir;
    const std::string clip = dir.file(movie ? "clip.mov" : "clip.avi");
    ASSERT_EQ(mwktest::runCommand(std::string("ffmpeg -nostdin -v error -y -f lavfi -i "
                                              "testsrc=size=160x120:rate=25 -f lavfi -i "
                                              "sine=f=440:r=44100 -t 6 -ac 2 -c:v mjpeg ") +
                                  (movie ? "-c:a pcm_s16be -f mov " : "-c:a pcm_s16le -f avi ") +
                                  mwktest::shellQuote(clip))
                  .exitCode,
              0);
    const int threadsBefore = mwkwin::LiveHandleCount(mwkwin::HandleKind::Thread);
    Direct<Converter> d;
    const std::string out = dir.file("out.qvm"); // the name is inside the file
    const auto whole = d.Run(clip, out, 0, 0, true);
    ASSERT_EQ(whole.code, 0);
    struct Case {
        uint32_t limit, start;
    } cases[] = {{6000, 0}, {0, 2000}, {6000, 2000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "limit " << c.limit << ", start " << c.start);
        const auto beside = d.ExpectAlike(clip, out, c.limit, c.start);
        // Less video and so less audio than the whole clip's.
        EXPECT_LT(beside.frames, whole.frames);
        EXPECT_LT(beside.blocks, whole.blocks);
    }
    EXPECT_EQ(mwkwin::LiveHandleCount(mwkwin::HandleKind::Thread), threadsBefore);
}

TEST(AudioBesideVideoDirect, ACutVideoStepOrALaterStartCutsTheAudioAsBefore)
{
    ExpectCutsAsBefore<CStdConvert>("standard");
    ExpectCutsAsBefore<CDSConvert>("DirectShow");
    ExpectCutsAsBefore<CQTConvert>("QuickTime", true);
}

// Scripted DirectShow streams whose sound starts half a second late and has a hole: the audio
// step keeps both on the clip's clock, with the clip's length known at the open, or only once
// the frame-times pass has found it (the road then starts the audio after that pass).
TEST(AudioBesideVideoDirect, ScriptedStreamsOfKnownAndUnknownLength)
{
    for (const double duration : {4.0, -1.0}) {
        SCOPED_TRACE(duration);
        dshowtest::ScriptedStreams script;
        script.graph.filters = {
            {"Video Renderer", {dshowtest::InputPin()}},
            {"Video Decoder",
             {dshowtest::VideoPin(FORMAT_VideoInfo,
                                  dshowtest::VideoInfoBlock(0, 112, 80, 24, 1000000))}},
            {"Audio Renderer", {dshowtest::InputPin()}},
            {"Wave Parser",
             {dshowtest::AudioPin(dshowtest::WaveFormatBlock(WAVE_FORMAT_PCM, 1, 8000, 16))}}};
        script.graph.duration = duration;
        script.hasVideo = script.hasAudio = true;
        script.width = 112;
        script.height = 80;
        for (int i = 0; i < 39; ++i)
            script.video.push_back({i * 1000000LL, (i + 1) * 1000000LL, uint8_t(10 + 5 * i)});
        script.audio = {{5000000, 8000}, {25000000, 8000}};
        dshowtest::UseScriptedStreams(&script);
        mwktest::TempDir dir;
        const std::string out = dir.file("out.qvm");
        Direct<CDSConvert> d;
        d.ExpectAlike(dir.file("scripted.avi"), out, 0, 0);
        dshowtest::UseScriptedStreams(nullptr);
        EXPECT_EQ(dshowtest::LiveObjects(), 0);
    }
}

} // namespace

// The DirectShow probe: source kinds by filter name, the pin walk, the formats it takes from
// the pins, and the result it composes, on scripted graphs and on graphs of ffmpeg clips.
#include "engine/probe/ds_probe.h"
#include "platform/dshow/dshow_test_hooks.h"
#include "platform/dshow/video_decoders.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

using dshowtest::AudioPin;
using dshowtest::InputPin;
using dshowtest::ScriptedFilter;
using dshowtest::ScriptedGraph;
using dshowtest::ScriptedPin;
using dshowtest::UnconnectedPin;
using dshowtest::VideoPin;

// Runs the DirectShow probe over filter graphs and compares the source kind, formats, codes and
// result with expected values. Scripted graphs are put together from named filters and pins; Graph
// turns the script into a live graph and checks at its end that no reference is left. Probe then
// sets the graph and runs identification, the video walk, the audio walk and the result in that
// order, gathering the outcome in a Probed. The clip tests take the same path, but start from an
// empty graph that renders a file made by ffmpeg.
constexpr uint32_t FourCC(const char (&s)[5])
{
    // The first character lands in the lowest byte, as in a file: "MJPG" gives 0x47504A4D. The
    // casts to uint8_t keep a character above 127 from being sign-extended over the bytes beside
    // it.
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}

// The name must match to the last character: a row of the table below has another sign in both
// places and expects no source at all.
const char kRealVideo[] = "Microsoft\u00ae Netshow(TM) with RealVideo\u00ae 4.0 filter";

// Owns one live graph for the length of a scope. Declare the probe after it where both are local,
// so that the probe is destroyed first and whatever it still holds is gone when the objects are
// counted.
class Graph
{
public:
    // The baseline is taken before the graph exists because members are initialised in the order
    // of their declaration. With m_graph declared first, the graph's own objects would be part of
    // the baseline and the check at the end would fail.
    explicit Graph(const ScriptedGraph& script = {})
        : m_baseline(dshowtest::LiveObjects()), m_graph(dshowtest::MakeGraph(script))
    {
    }
    ~Graph()
    {
        // Released before the count, since the graph and its filters are live objects themselves.
        m_graph->Release();
        EXPECT_EQ(dshowtest::LiveObjects(), m_baseline) << "the probe left references behind";
    }
    IGraphBuilder* get() const { return m_graph; }

private:
    int m_baseline;
    IGraphBuilder* m_graph;
};

// Without pins the filter serves the tests that look at names alone.
ScriptedFilter Named(const std::string& name, std::vector<ScriptedPin> pins = {})
{
    ScriptedFilter f;
    f.name = name;
    f.pins = std::move(pins);
    return f;
}

// The time per frame is in units of 100 ns: the default 400000 is 40 ms, or 25 frames a second.
// The block is uncompressed 24-bit video, so the pin looks like a decoder's output.
ScriptedPin Rgb(int32_t w, int32_t h, REFERENCE_TIME perFrame = 400000)
{
    return VideoPin(FORMAT_VideoInfo, dshowtest::VideoInfoBlock(BI_RGB, w, h, 24, perFrame));
}

ScriptedPin Pcm(uint16_t channels = 2, uint32_t rate = 44100)
{
    return AudioPin(dshowtest::WaveFormatBlock(WAVE_FORMAT_PCM, channels, rate, 16));
}

TEST(DSProbe, SourceKindIsTheLastKnownFilterNameAndAsfVideoEndsTheSearch)
{
    // Names stand in the order the graph lists them. "Wave Parser" before "AVI Splitter" gives AVI
    // and the reverse gives WAV, so a later known name replaces an earlier one. The ICM handler is
    // the exception: in the row of six names it is the fourth, and the two known names behind it
    // change nothing. RealVideo is the one kind here that comes with result 2 instead of 0.
    struct Case {
        std::vector<std::string> names;
        uint32_t kind;
        int result;
    } cases[] = {
        {{}, DS_SOURCE_NONE, 0},
        {{"Video Renderer", "Splitter (matroska,webm)"}, DS_SOURCE_NONE, 0},
        {{"Audio Renderer", "AVI Splitter", "File Source (Async.)"}, DS_SOURCE_AVI, 0},
        {{"Wave Parser", "AVI Splitter"}, DS_SOURCE_AVI, 0},
        {{"AVI Splitter", "Wave Parser"}, DS_SOURCE_WAV, 0},
        {{"MPEG-I Stream Splitter"}, DS_SOURCE_MPEG1, 0},
        {{"QuickTime Movie Parser"}, DS_SOURCE_QUICKTIME, 0},
        {{"ASF ACM Handler", "WM ASF Reader"}, DS_SOURCE_ASF_AUDIO, 0},
        {{"AVI Splitter", "Wave Parser", "MPEG-I Stream Splitter", "ASF ICM Handler",
          "QuickTime Movie Parser", "ASF ACM Handler"},
         DS_SOURCE_ASF_VIDEO,
         0},
        {{"ASF ACM Handler", "ASF ICM Handler", "AVI Splitter"}, DS_SOURCE_ASF_VIDEO, 0},
        {{"Video Renderer", kRealVideo}, DS_SOURCE_REALVIDEO, 2},
        // The 8-bit sign not replaced, and names that only begin alike, are other filters.
        {{"Microsoft\u00ab Netshow(TM) with RealVideo\u00ab 4.0 filter"}, DS_SOURCE_NONE, 0},
        {{"AVI Splitter 2", "avi splitter"}, DS_SOURCE_NONE, 0},
    };
    for (const Case& c : cases) {
        // The empty row needs its own text, because front() on an empty vector is undefined.
        SCOPED_TRACE(c.names.empty() ? "no filters" : c.names.front());
        ScriptedGraph script;
        for (const std::string& n : c.names) script.filters.push_back(Named(n));
        Graph graph(script);
        CDSProbe probe;
        probe.SetGraph(graph.get());
        // Starts at a value that the table does not expect, so a row that expects DS_SOURCE_NONE
        // also proves that the kind was written.
        uint32_t kind = 99;
        EXPECT_EQ(probe.IdentifySource(&kind), c.result);
        EXPECT_EQ(kind, c.kind);
    }
    // Without a graph the call fails with 11 and leaves the caller's kind as it was. A graph whose
    // filters cannot be enumerated gives 10 instead, so the two failures can be told apart.
    CDSProbe probe;
    uint32_t kind = 99;
    EXPECT_EQ(probe.IdentifySource(&kind), 11); // no graph
    EXPECT_EQ(kind, 99u);
    ScriptedGraph failing;
    failing.failEnumFilters = true;
    Graph graph(failing);
    probe.SetGraph(graph.get());
    EXPECT_EQ(probe.IdentifySource(&kind), 10);
}

// One FindPin call consumes one filter of the script, so the calls below must stay in step with
// the list of filters. The results are 0 for a match, 3 for a filter without one, 2 for a failure
// and 1 at the end of the graph.
TEST(DSProbe, FindPinWalksOneFilterAndCountsUnconnectedPinsBeforeTheMatch)
{
    // The failing pins are video outputs that would match if their calls worked. The 2 expected
    // for them therefore shows that an error is reported and not passed over as a pin of another
    // kind.
    ScriptedPin failingDirection = Rgb(8, 8);
    failingDirection.failDirection = true;
    ScriptedPin failingType = Rgb(8, 8);
    failingType.failConnectionType = true;
    ScriptedFilter noPins = Named("no pins", {Rgb(8, 8)});
    noPins.failEnumPins = true;
    ScriptedGraph script;
    script.filters = {
        Named("renderer", {InputPin(), InputPin()}),
        Named("splitter", {InputPin(), UnconnectedPin(), Pcm(), UnconnectedPin(), Rgb(16, 8),
                           UnconnectedPin()}),
        Named("only audio", {UnconnectedPin(), Pcm()}),
        noPins,
        Named("gone"),
        Named("bad direction", {failingDirection}),
        Named("bad type", {failingType}),
    };
    // Index 4 is the filter named "gone": the enumeration hands out a null filter there, which
    // costs one call with result 2 and does not stop the walk.
    script.nullFilterAt = 4;
    Graph graph(script);
    CFilterEnum filters;
    ASSERT_EQ(filters.Begin(graph.get()), 0);
    uint32_t unrendered = 0;
    AM_MEDIA_TYPE mt{};
    // Input pins are neither matched nor counted.
    EXPECT_EQ(filters.FindPin(PINDIR_OUTPUT, MEDIATYPE_Video, &mt, &unrendered), 3);
    // Both pins of the renderer are inputs, so the counter is still at its start value.
    EXPECT_EQ(unrendered, 0u);
    // The match ends the walk: the unconnected pin behind it is not counted.
    ASSERT_EQ(filters.FindPin(PINDIR_OUTPUT, MEDIATYPE_Video, &mt, &unrendered), 0);
    // The splitter's pins are passed in order: the input is ignored, one unconnected pin counts,
    // the audio pin does not match, another unconnected pin counts, and the video pin ends the
    // walk at 2.
    EXPECT_EQ(unrendered, 2u);
    EXPECT_EQ(mt.formattype, FORMAT_VideoInfo);
    // The size is asserted before the block is read as a VIDEOINFOHEADER; a shorter block would be
    // read past its end.
    ASSERT_EQ(mt.cbFormat, sizeof(VIDEOINFOHEADER));
    EXPECT_EQ(reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader.biWidth, 16);
    // The format block of a match belongs to the caller. It is freed before mt is passed to the
    // next call, which could otherwise overwrite the only pointer to it.
    FreeMediaType(mt);
    EXPECT_EQ(filters.FindPin(PINDIR_OUTPUT, MEDIATYPE_Video, &mt, &unrendered), 3);
    // FindPin adds to the counter and never clears it here: the audio-only filter brings its one
    // unconnected pin to the 2 from before.
    EXPECT_EQ(unrendered, 3u);
    EXPECT_EQ(filters.FindPin(PINDIR_OUTPUT, MEDIATYPE_Video, &mt, &unrendered), 2); // EnumPins
    EXPECT_EQ(filters.FindPin(PINDIR_OUTPUT, MEDIATYPE_Video, &mt, &unrendered), 2); // no filter
    EXPECT_EQ(filters.FindPin(PINDIR_OUTPUT, MEDIATYPE_Video, &mt, &unrendered), 2); // direction
    EXPECT_EQ(filters.FindPin(PINDIR_OUTPUT, MEDIATYPE_Video, &mt, &unrendered), 2); // type
    EXPECT_EQ(filters.FindPin(PINDIR_OUTPUT, MEDIATYPE_Video, &mt, &unrendered), 1);
    EXPECT_EQ(unrendered, 3u);
    // After End the walker answers 2, not the 1 that stands for a graph walked to its end.
    filters.End();
    EXPECT_EQ(filters.FindPin(PINDIR_OUTPUT, MEDIATYPE_Video, &mt, &unrendered), 2);
}

// What one run of the probe returned. The numbers start at values such as -1 and 99, so an output
// that a call left alone shows up in the comparison. The two formats are pointers handed out by
// the probe, not copies of the headers.
struct Probed {
    uint32_t kind = 0;
    int identify = -1, video = -1, audio = -1, result = -1;
    uint32_t videoCode = 99, audioCode = 99, unusable = 99;
    const BITMAPINFOHEADER* videoFormat = nullptr;
    const WAVEFORMATEX* audioFormat = nullptr;
    int64_t timePerFrame = -1;
    char videoName[128] = {}, audioName[34] = {};
};

// The converter's order of calls.
Probed Probe(CDSProbe& probe, IFilterGraph* graph)
{
    Probed p;
    probe.SetGraph(graph);
    p.identify = probe.IdentifySource(&p.kind);
    p.video = probe.GetVideoInfo(p.videoName, &p.videoCode);
    p.audio = probe.GetAudioInfo(p.audioName, &p.audioCode);
    p.result = probe.GetResult(&p.videoFormat, &p.audioFormat, &p.unusable, &p.timePerFrame);
    // Read again after both walks, replacing what IdentifySource wrote, so that the tests compare
    // the kind the probe has settled on at the end.
    p.kind = probe.SourceKind();
    return p;
}

// Shows that code and header can come from different pins. The native MPEG pins carry blocks of
// zeros, so the width and time per frame expected here can only stem from a decoder's VideoInfo
// pin.
TEST(DSProbe, FormatsComeFromTheLastMatchingPinOfTheWalk)
{
    // As a graph lists them: the decoder's RGB pin first, the splitter's native pin last.
    ScriptedGraph mpeg1;
    mpeg1.filters = {
        Named("Video Renderer", {InputPin()}),
        Named("Video Decoder", {InputPin(), Rgb(352, 288, 333667)}),
        Named("MPEG-I Stream Splitter",
              {InputPin(), VideoPin(FORMAT_MPEGVideo, std::vector<uint8_t>(100, 0)),
               AudioPin(dshowtest::WaveFormatBlock(0x1234, 2, 44100, 0))}),
    };
    {
        Graph graph(mpeg1);
        CDSProbe probe;
        const Probed p = Probe(probe, graph.get());
        EXPECT_EQ(p.kind, DS_SOURCE_MPEG1);
        EXPECT_EQ(p.videoCode, FORMAT_MPEG1_VIDEO);
        ASSERT_NE(p.videoFormat, nullptr);
        EXPECT_EQ(p.videoFormat->biWidth, 352); // the decoder's header stays
        EXPECT_EQ(p.timePerFrame, 333667);
        // MPEG audio that no codec names.
        EXPECT_EQ(p.audioCode, FORMAT_MPEG1_AUDIO);
        ASSERT_NE(p.audioFormat, nullptr);
        EXPECT_EQ(p.audioFormat->wFormatTag, 0x1234);
    }
    // Same graph with another splitter name and native video pin. The audio pin stays as it was,
    // with the tag 0x1234, yet is now reported as unsupported: the MPEG-1 audio code given to an
    // unnamed tag depends on the source.
    ScriptedGraph mpeg2 = mpeg1;
    mpeg2.filters[2].name = "MPEG-2 Splitter";
    mpeg2.filters[2].pins[1] = VideoPin(FORMAT_MPEG2Video, std::vector<uint8_t>(140, 0));
    // Placed behind the splitter so that its pin is the last match: its width 100 replaces the
    // first decoder's 352, while the code remains the one of the MPEG-2 pin.
    mpeg2.filters.push_back(Named("second decoder", {Rgb(100, 50, 400000)}));
    {
        Graph graph(mpeg2);
        CDSProbe probe;
        const Probed p = Probe(probe, graph.get());
        EXPECT_EQ(p.kind, DS_SOURCE_MPEG2_VIDEO);
        // After the MPEG-2 pin a VideoInfo header is taken but not looked up.
        EXPECT_EQ(p.videoCode, FORMAT_MPEG2_VIDEO);
        EXPECT_EQ(p.videoFormat->biWidth, 100);
        EXPECT_EQ(p.audioCode, FORMAT_UNSUPPORTED);
    }

    // The short blocks are one byte below the header they claim to be: 87 against the 88 of
    // VIDEOINFOHEADER, 111 against the 112 of VIDEOINFOHEADER2. The last row has the full 88
    // bytes, so only its format type can be the reason for refusing it. The times per frame differ
    // from row to row to show that they are read from the block.
    struct Case {
        const char* what;
        ScriptedPin pin;
        uint32_t code;
        int32_t width; // 0: no header taken
        int64_t timePerFrame;
    } cases[] = {
        {"codec",
         VideoPin(FORMAT_VideoInfo, dshowtest::VideoInfoBlock(FourCC("MJPG"), 64, 48, 24, 1000)),
         FORMAT_CODEC, 64, 1000},
        {"VideoInfo2",
         VideoPin(FORMAT_VideoInfo2, dshowtest::VideoInfo2Block(FourCC("MJPG"), 72, 40, 24, 2000)),
         FORMAT_CODEC, 72, 2000},
        {"own codec",
         VideoPin(FORMAT_VideoInfo, dshowtest::VideoInfoBlock(FourCC("QVG1"), 176, 144, 24, 3000)),
         FORMAT_H263, 176, 3000},
        {"no codec",
         VideoPin(FORMAT_VideoInfo, dshowtest::VideoInfoBlock(FourCC("ZZZZ"), 16, 16, 24, 4000)),
         FORMAT_UNKNOWN, 16, 4000},
        {"short VideoInfo", VideoPin(FORMAT_VideoInfo, std::vector<uint8_t>(87, 0)), FORMAT_NONE, 0,
         0},
        {"short VideoInfo2", VideoPin(FORMAT_VideoInfo2, std::vector<uint8_t>(111, 0)), FORMAT_NONE,
         0, 0},
        {"other format", VideoPin(FORMAT_WaveFormatEx, std::vector<uint8_t>(88, 0)), FORMAT_NONE, 0,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedGraph script;
        script.filters = {Named("AVI Splitter", {InputPin(), c.pin})};
        Graph graph(script);
        CDSProbe probe;
        const Probed p = Probe(probe, graph.get());
        // A pin whose block is refused is no error: the call still returns 0, with FORMAT_NONE, no
        // header and a time of 0.
        EXPECT_EQ(p.video, 0);
        EXPECT_EQ(p.videoCode, c.code);
        EXPECT_EQ(p.timePerFrame, c.timePerFrame);
        if (c.width) {
            ASSERT_NE(p.videoFormat, nullptr);
            EXPECT_EQ(p.videoFormat->biWidth, c.width);
        } else {
            EXPECT_EQ(p.videoFormat, nullptr);
        }
        // A name is demanded only where an installed codec was found; for the other codes the test
        // leaves the name open.
        if (c.code == FORMAT_CODEC) {
            EXPECT_STRNE(p.videoName, "");
        }
    }
}

TEST(DSProbe, AudioFormatsAreCheckedForSize)
{
    std::vector<uint8_t> overlong = dshowtest::WaveFormatBlock(WAVE_FORMAT_PCM, 1, 8000, 16);
    // Byte 16 is the low byte of cbSize, behind 16 bytes of fixed fields. With 4 in it the format
    // claims 18 + 4 = 22 bytes, more than the block has, and must be refused.
    overlong[16] = 4; // cbSize 4, bytes missing
    struct Case {
        const char* what;
        std::vector<uint8_t> block;
        uint32_t code;
        bool taken;
    } cases[] = {
        {"PCM", dshowtest::WaveFormatBlock(WAVE_FORMAT_PCM, 2, 44100, 16), FORMAT_UNCOMPRESSED,
         true},
        {"MP3", dshowtest::WaveFormatBlock(WAVE_FORMAT_MPEGLAYER3, 2, 44100, 0), FORMAT_CODEC,
         true},
        {"AMR", dshowtest::WaveFormatBlock(WAVE_FORMAT_AMR_NB, 1, 8000, 0), FORMAT_AMR, true},
        {"unknown tag", dshowtest::WaveFormatBlock(0x1234, 1, 8000, 0), FORMAT_UNSUPPORTED, true},
        {"short", std::vector<uint8_t>(17, 0), FORMAT_NONE, false},
        {"codec bytes missing", overlong, FORMAT_NONE, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedGraph script;
        script.filters = {Named("Wave Parser", {InputPin(), AudioPin(c.block)})};
        Graph graph(script);
        CDSProbe probe;
        const Probed p = Probe(probe, graph.get());
        EXPECT_EQ(p.audio, 0);
        EXPECT_EQ(p.audioCode, c.code);
        // An unknown tag and a bad size end differently: the tag 0x1234 is reported as unsupported
        // but its format is handed out, while a block that is too short gives FORMAT_NONE and a
        // null pointer.
        EXPECT_EQ(p.audioFormat != nullptr, c.taken);
        if (c.code == FORMAT_CODEC) {
            EXPECT_STRNE(p.audioName, "");
        }
    }
    // A failing pin call ends the walk with 10.
    ScriptedPin failing = Pcm();
    // The pin is an audio pin, but its type has to be asked for before it can be ruled out as
    // video. So the video walk fails on it as well as the audio walk.
    failing.failConnectionType = true;
    ScriptedGraph script;
    script.filters = {Named("Wave Parser", {failing})};
    Graph graph(script);
    CDSProbe probe;
    const Probed p = Probe(probe, graph.get());
    EXPECT_EQ(p.video, 10);
    EXPECT_EQ(p.audio, 10);
}

TEST(DSProbe, ResultWithholdsWhatCannotBeUsedWhenAPinWasLeftUnrendered)
{
    // With an unconnected pin in an AVI graph, finding both streams gives 8, and a missing stream
    // gives 0 plus the flag of its kind. The Wave Parser row withholds the audio instead and sets
    // no flag. For the ACM handler and the unknown splitter the unconnected pin has no effect on
    // the outcome.
    struct Case {
        const char* splitter;
        bool video, audio, unrendered;
        int result;
        bool videoOut, audioOut;
        uint32_t unusable;
    } cases[] = {
        {"AVI Splitter", true, true, false, 0, true, true, 0},
        {"AVI Splitter", true, true, true, 8, true, true, 0},
        {"AVI Splitter", true, false, true, 0, true, false, kUnusableAudio},
        {"AVI Splitter", false, true, true, 0, false, true, kUnusableVideo},
        {"AVI Splitter", false, false, true, 0, false, false, kUnusableAudio | kUnusableVideo},
        {"MPEG-I Stream Splitter", true, true, true, 8, true, true, 0},
        {"QuickTime Movie Parser", false, true, true, 0, false, true, kUnusableVideo},
        {"Wave Parser", false, true, true, 0, false, false, 0},
        {"Wave Parser", false, true, false, 0, false, true, 0},
        {"ASF ACM Handler", true, true, true, 0, true, true, 0},
        {"Splitter (matroska,webm)", true, false, true, 0, true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.splitter) + (c.video ? " video" : "") +
                     (c.audio ? " audio" : "") + (c.unrendered ? " unrendered" : ""));
        std::vector<ScriptedPin> pins = {InputPin()};
        // Must come before the video and audio pins, because a match ends the walk and an
        // unconnected pin behind it would not be counted.
        if (c.unrendered) pins.push_back(UnconnectedPin());
        if (c.video) pins.push_back(Rgb(32, 32));
        if (c.audio) pins.push_back(Pcm());
        ScriptedGraph script;
        script.filters = {Named(c.splitter, pins)};
        Graph graph(script);
        CDSProbe probe;
        const Probed p = Probe(probe, graph.get());
        EXPECT_EQ(p.result, c.result);
        EXPECT_EQ(p.videoFormat != nullptr, c.videoOut);
        EXPECT_EQ(p.audioFormat != nullptr, c.audioOut);
        EXPECT_EQ(p.unusable, c.unusable);
        // Reset lets go of the formats; SetGraph starts the count afresh.
        probe.Reset();
        // Both calls of GetResult in this loop body matter: the first reports the row, this one
        // shows that nothing of it survives Reset. The last two outputs are optional and may be
        // null.
        const BITMAPINFOHEADER* video = nullptr;
        const WAVEFORMATEX* audio = nullptr;
        EXPECT_EQ(probe.GetResult(&video, &audio, nullptr, nullptr), 0);
        EXPECT_EQ(video, nullptr);
        EXPECT_EQ(audio, nullptr);
    }
}

// Graphs of ffmpeg clips, as the converter builds them: one stream of each kind is connected.
class DSProbeClips : public ::testing::Test
{
protected:
    // A failed assertion in SetUp keeps the test body from running, so no clip is asked for
    // without ffmpeg.
    void SetUp() override { ASSERT_TRUE(mwktest::requireTool("ffmpeg")); }
    // The output path goes last because ffmpeg applies options to the file that follows them; it
    // is quoted since the command passes through a shell.
    std::string Make(const std::string& name, const std::string& args)
    {
        const std::string path = dir.file(name);
        mwktest::runFfmpeg(args + " " + mwktest::shellQuote(path));
        return path;
    }
    // Probes the file in a graph that lives only for this call, using the probe that the fixture
    // keeps for the whole test. The render result is checked with EXPECT because ASSERT cannot be
    // used in a function that returns a value.
    Probed ProbeFile(const std::string& path)
    {
        Graph graph;
        EXPECT_EQ(graph.get()->RenderPrimaryStreams(path.c_str()), S_OK);
        const Probed p = Probe(m_probe, graph.get());
        // The probe outlives the local graph, so it lets go of its formats here, before the
        // graph's destructor compares the live objects with the baseline.
        m_probe.Reset();
        return p;
    }
    mwktest::TempDir dir;
    CDSProbe m_probe;
};

TEST_F(DSProbeClips, AFurtherAudioStreamCountsOnlyBeforeTheVideoPin)
{
    // The two tests' clips share these inputs and differ only in the order of -map, which sets the
    // order of the streams and so of the splitter's pins.
    const std::string two = "-f lavfi -i testsrc=size=32x32:rate=10 -f lavfi -i sine=r=8000 -t 1 ";
    const Probed first =
        ProbeFile(Make("aav.avi", two + "-map 1:a -map 1:a -map 0:v -c:v mjpeg -c:a pcm_s16le"));
    EXPECT_EQ(first.kind, DS_SOURCE_AVI);
    // The second audio stream stays unconnected and is passed on the way to the video pin, so it
    // counts and both formats together give 8.
    EXPECT_EQ(first.result, 8);
    EXPECT_EQ(first.videoCode, FORMAT_CODEC);
    EXPECT_EQ(first.audioCode, FORMAT_UNCOMPRESSED);
    // Ten frames a second are 100 ms each, or 1000000 units of 100 ns.
    EXPECT_EQ(first.timePerFrame, 1000000);
    const Probed last =
        ProbeFile(Make("vaa.avi", two + "-map 0:v -map 1:a -map 1:a -c:v mjpeg -c:a pcm_s16le"));
    // Here the video pin comes first and the connected audio pin second, so both walks have ended
    // before they reach the unconnected one.
    EXPECT_EQ(last.result, 0);
    EXPECT_EQ(last.unusable, 0u);
    ASSERT_NE(last.videoFormat, nullptr);
    EXPECT_EQ(last.videoFormat->biCompression, FourCC("MJPG"));
    EXPECT_EQ(last.videoFormat->biWidth, 32);
}

TEST_F(DSProbeClips, KindsAndCodesOfMpegAsfRealMediaAndMp4)
{
    const std::string av = "-f lavfi -i testsrc=size=64x48:rate=25 -f lavfi -i sine=r=44100 -t 1 ";
    const Probed mpeg1 = ProbeFile(Make("a.mpg", av + "-c:v mpeg1video -c:a mp2 -f mpeg"));
    EXPECT_EQ(mpeg1.kind, DS_SOURCE_MPEG1);
    EXPECT_EQ(mpeg1.videoCode, FORMAT_MPEG1_VIDEO);
    EXPECT_EQ(mpeg1.videoFormat->biWidth, 64);
    // 25 frames a second: 10000000 / 25 units of 100 ns.
    EXPECT_EQ(mpeg1.timePerFrame, 400000);
    const Probed mpeg2 = ProbeFile(Make("b.vob", av + "-c:v mpeg2video -c:a ac3 -f vob"));
    EXPECT_EQ(mpeg2.kind, DS_SOURCE_MPEG2_VIDEO);
    EXPECT_EQ(mpeg2.videoCode, FORMAT_MPEG2_VIDEO);
    // ASF: with video the ICM handler decides, audio alone is the ACM handler's.
    const Probed wmv = ProbeFile(Make("e.wmv", av + "-c:v wmv2 -c:a wmav2 -f asf"));
    EXPECT_EQ(wmv.kind, DS_SOURCE_ASF_VIDEO);
    const Probed wma = ProbeFile(Make("f.wma", av + "-vn -c:a wmav2 -f asf"));
    EXPECT_EQ(wma.kind, DS_SOURCE_ASF_AUDIO);
    EXPECT_EQ(wma.audioCode, FORMAT_CODEC);
    // RealMedia is read, but refused.
    const Probed rm = ProbeFile(Make("d.rm", av + "-c:v rv10 -c:a ac3 -f rm"));
    EXPECT_EQ(rm.identify, 2);
    EXPECT_EQ(rm.kind, DS_SOURCE_REALVIDEO);
    const Probed mp4 = ProbeFile(Make("c.mp4", av + "-c:v mpeg4 -c:a aac"));
    EXPECT_EQ(mp4.kind, DS_SOURCE_QUICKTIME);
    EXPECT_EQ(mp4.videoCode, FORMAT_CODEC);
    EXPECT_EQ(mp4.audioCode, FORMAT_CODEC);
}

// A decoder that gives grey pictures, for a FOURCC nobody else knows.
class GreyDecoder : public dshow::ExternalVideoDecoder
{
public:
    bool Open(const BITMAPINFOHEADER* f) override
    {
        m_width = f->biWidth;
        // A negative height marks a top-down bitmap; the number of rows is its absolute value.
        m_rows = f->biHeight < 0 ? -f->biHeight : f->biHeight;
        return true;
    }
    int Decode(const uint8_t*, uint32_t, bool, uint8_t* picture, int32_t pitch) override
    {
        // Rows are addressed through the pitch and filled for width * 3 bytes, so any padding
        // between them is left alone. The compressed data is ignored, which lets the decoder
        // accept any frame.
        for (int32_t r = 0; r < m_rows; ++r)
            std::memset(picture + r * pitch, 128, size_t(m_width) * 3);
        return 1;
    }

private:
    int32_t m_width = 0, m_rows = 0;
};

TEST_F(DSProbeClips, AFourccNoCodecKnows)
{
    std::vector<uint8_t> avi = mwktest::readFile(
        Make("v.avi", "-f lavfi -i testsrc=size=32x32:rate=10 -f lavfi -i sine=r=8000 -t 1 "
                      "-c:v mjpeg -c:a pcm_s16le"));
    // Replaces the FOURCC wherever it occurs, since an AVI names its codec both in the stream
    // header and in the format. The new code has the same length, so chunk sizes and index offsets
    // still hold.
    for (size_t i = 0; i + 4 <= avi.size(); ++i)
        if (std::memcmp(&avi[i], "MJPG", 4) == 0) std::memcpy(&avi[i], "ZZZZ", 4);
    const std::string path = dir.file("zzzz.avi");
    ASSERT_TRUE(mwktest::writeFile(path, avi));

    // Nothing decodes it: the pin stays unconnected and the video is reported unusable.
    const Probed alone = ProbeFile(path);
    // With no connected video pin there is no format to look up, hence FORMAT_NONE and not
    // FORMAT_UNKNOWN; the audio is unaffected.
    EXPECT_EQ(alone.videoCode, FORMAT_NONE);
    EXPECT_EQ(alone.unusable, kUnusableVideo);
    EXPECT_EQ(alone.audioCode, FORMAT_UNCOMPRESSED);

    // A decoder the graph has but no installed video codec knows: unknown, not unsupported.
    dshow::RegisterVideoDecoder(FourCC("ZZZZ"), [] {
        return std::unique_ptr<dshow::ExternalVideoDecoder>(new GreyDecoder);
    });
    const Probed decoded = ProbeFile(path);
    // The registration is global, so it is taken back before the checks: a failing ASSERT would
    // leave the function early and let the decoder reach later tests.
    dshow::RegisterVideoDecoder(FourCC("ZZZZ"), nullptr);
    EXPECT_EQ(decoded.videoCode, FORMAT_UNKNOWN);
    EXPECT_EQ(decoded.unusable, 0u);
    ASSERT_NE(decoded.videoFormat, nullptr);
    EXPECT_EQ(decoded.videoFormat->biCompression, FourCC("ZZZZ"));
}

} // namespace

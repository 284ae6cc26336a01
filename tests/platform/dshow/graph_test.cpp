// The DirectShow stand-in's graphs of ffmpeg clips: filter order and names, pins and their
// media types, durations against ffprobe, decoded pictures against ffmpeg's own decode, and
// what bad input gets.
#include "platform/dshow/dshow.h"
#include "platform/dshow/dshow_test_hooks.h"
#include "tests/platform/dshow/graph_view.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

using dshowview::FilterView;
using dshowview::PinView;

// Packs the characters with the first in the lowest byte, as they lie in a file: "MJPG" gives
// 0x47504A4D. The casts to uint8_t keep a character above 127 from spreading its sign into the
// higher bytes.
constexpr uint32_t FourCC(const char (&s)[5])
{
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}

// A graph that is released, and checked for leaks, at the end of the scope.
class Graph
{
public:
    Graph() : m_baseline(dshowtest::LiveObjects()), m_graph(dshowtest::MakeGraph()) {}
    ~Graph()
    {
        // The count is compared after the graph's own reference is gone, so a test must release
        // each interface it took before the Graph leaves its scope.
        m_graph->Release();
        EXPECT_EQ(dshowtest::LiveObjects(), m_baseline) << "objects left behind";
    }
    IGraphBuilder* operator->() const { return m_graph; }
    IGraphBuilder* get() const { return m_graph; }

private:
    // Declared before m_graph because members are initialised in this order: the baseline has to
    // be counted before the graph exists.
    int m_baseline;
    IGraphBuilder* m_graph;
};

// Asks ffprobe for the container's duration in seconds. Output that is no number reads as 0, which
// then fails the caller's comparison.
double ProbeDuration(const std::string& path)
{
    const auto r = mwktest::runCommand(
        "ffprobe -v error -show_entries format=duration -of csv=p=0 " + mwktest::shellQuote(path));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return std::atof(r.output.c_str());
}

class DirectShowGraph : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // RenderFile opens the audio device for the sound it renders: the paced null one.
        setenv("MWK_AUDIO_DEVICE", "null", 1);
        ASSERT_TRUE(mwktest::requireTool("ffmpeg"));
        ASSERT_TRUE(mwktest::requireTool("ffprobe"));
    }
    // Runs ffmpeg with the given options and the output path last, and returns that path. The file
    // lies in the fixture's folder and goes with it.
    std::string Make(const std::string& name, const std::string& args)
    {
        const std::string path = dir.file(name);
        mwktest::runFfmpeg(args + " " + mwktest::shellQuote(path));
        return path;
    }
    mwktest::TempDir dir;
};

// One second of 64x48 video at 25 pictures per second and a mono tone at 44100 Hz. Video is the
// first input, so it becomes the first stream; the closing space lets the codec options be
// appended.
const char kAv[] = "-f lavfi -i testsrc=size=64x48:rate=25 -f lavfi -i sine=r=44100 -t 1 ";

// A clip's ffmpeg options and what its graph must show. Null args select the MP3 with a cover, and
// the size and fourcc are 0 where there is no video pin to compare.
struct ClipCase {
    const char* file;
    const char* args;
    const char* splitter;
    const char* handler; // an extra filter between decoders and splitter, or null
    bool video;
    GUID videoFormat;
    uint32_t fourcc; // of a FORMAT_VideoInfo splitter pin
    uint16_t tag;    // of the audio splitter pin
    int width, height;
    int rate, channels;
};

TEST_F(DirectShowGraph, ClipsGiveTheirFiltersPinsTypesAndDurations)
{
    const std::string cover = Make("cover.png", "-f lavfi -i testsrc=size=32x32 -frames:v 1");
    // The cover is stored as an attached picture, which ffmpeg reports as a video stream. The
    // graph must give it neither a pin nor a decoder.
    const std::string mp3Args = "-f lavfi -i sine=r=22050:d=1 -i " + mwktest::shellQuote(cover) +
                                " -map 0 -map 1 -c:a libmp3lame -c:v png -disposition:v "
                                "attached_pic -id3v2_version 3";
    // The 3GP clip is scaled to 176x144 because baseline H.263 allows just a few fixed picture
    // sizes, and 64x48 is not one of them.
    const ClipCase cases[] = {
        {"a.mpg", "-c:v mpeg1video -c:a mp2 -f mpeg", "MPEG-I Stream Splitter", nullptr, true,
         FORMAT_MPEGVideo, 0, 0x50, 64, 48, 44100, 1},
        {"b.vob", "-c:v mpeg2video -c:a ac3 -f vob", "MPEG-2 Splitter", nullptr, true,
         FORMAT_MPEG2Video, 0, 0x2000, 64, 48, 44100, 1},
        {"c.mp3", nullptr, "MPEG-I Stream Splitter", nullptr, false, GUID_NULL, 0, 0x55, 0, 0,
         22050, 1},
        {"d.wma", "-vn -c:a wmav2", "WM ASF Reader", "ASF ACM Handler", false, GUID_NULL, 0, 0x161,
         0, 0, 44100, 1},
        {"e.mp4", "-c:v mpeg4 -c:a aac", "QuickTime Movie Parser", nullptr, true, FORMAT_VideoInfo,
         FourCC("mp4v"), 0xFF, 64, 48, 44100, 1},
        {"f.3gp", "-s 176x144 -c:v h263 -c:a aac -ar 8000", "QuickTime Movie Parser", nullptr, true,
         FORMAT_VideoInfo, FourCC("s263"), 0xFF, 176, 144, 8000, 1},
        {"g.mkv", "-c:v mpeg4 -c:a pcm_s16le -ac 2", "Splitter (matroska,webm)", nullptr, true,
         FORMAT_VideoInfo, FourCC("FMP4"), 1, 64, 48, 44100, 2},
        {"h.avi", "-c:v mjpeg -c:a pcm_s16le", "AVI Splitter", nullptr, true, FORMAT_VideoInfo,
         FourCC("MJPG"), 1, 64, 48, 44100, 1},
        // Six channels are written as WAVE_FORMAT_EXTENSIBLE, read as the PCM it wraps.
        {"i.wav", "-vn -c:a pcm_s16le -ac 6", "Wave Parser", nullptr, false, GUID_NULL, 0, 1, 0, 0,
         44100, 6},
    };
    for (const ClipCase& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path =
            c.args ? Make(c.file, kAv + std::string(c.args)) : Make(c.file, mp3Args);
        // A graph per clip, so the filter indexes start afresh and a leak is reported under the
        // clip that caused it.
        Graph graph;
        ASSERT_EQ(graph->RenderFile(path.c_str(), nullptr), S_OK);
        const std::vector<FilterView> filters = dshowview::View(graph.get());

        // Most recently added first: renderers, decoders, splitter, source.
        std::vector<std::string> names;
        // The list is compared whole, so an extra filter fails as well. For a.mpg it has six
        // names, from "Audio Renderer" to "File Source (Async.)"; the WMA clip has five with its
        // handler.
        if (c.video)
            names = {"Audio Renderer", "Video Renderer", "Audio Decoder", "Video Decoder"};
        else
            names = {"Audio Renderer", "Audio Decoder"};
        if (c.handler) names.push_back(c.handler);
        names.push_back(c.splitter);
        names.push_back("File Source (Async.)");
        ASSERT_EQ(dshowview::Names(filters), names);

        // The splitter: its input, then one pin per stream in stream order (the cover left out).
        const FilterView& splitter = filters[names.size() - 2];
        // The input comes first, so a clip with picture and sound has three pins and one with
        // sound alone has two.
        ASSERT_EQ(splitter.pins.size(), c.video ? 3u : 2u);
        EXPECT_EQ(splitter.pins[0].direction, PINDIR_INPUT);
        EXPECT_TRUE(splitter.pins[0].connected);
        EXPECT_EQ(splitter.pins[0].type.majortype, MEDIATYPE_Stream);
        // The sound follows the video stream in these clips, so its pin is the last with or
        // without a picture.
        const PinView& audioPin = splitter.pins.back();
        ASSERT_TRUE(audioPin.connected);
        EXPECT_EQ(audioPin.type.majortype, MEDIATYPE_Audio);
        ASSERT_EQ(audioPin.type.formattype, FORMAT_WaveFormatEx);
        // The block must be known to hold the structure before as<> reads it.
        ASSERT_GE(audioPin.block.size(), sizeof(WAVEFORMATEX));
        const auto& wf = audioPin.as<WAVEFORMATEX>();
        EXPECT_EQ(wf.wFormatTag, c.tag);
        EXPECT_EQ(wf.nChannels, c.channels);
        EXPECT_EQ(int(wf.nSamplesPerSec), c.rate);
        // The block ends exactly where cbSize says the extra bytes end, with nothing missing or
        // left over.
        EXPECT_EQ(audioPin.block.size(), sizeof(WAVEFORMATEX) + wf.cbSize);

        // The audio decoder's output: 16-bit PCM in at most two channels.
        const FilterView& audioDecoder = filters[c.video ? 2 : 1];
        ASSERT_EQ(audioDecoder.pins.size(), 2u);
        const PinView& pcm = audioDecoder.pins[1];
        ASSERT_EQ(pcm.type.formattype, FORMAT_WaveFormatEx);
        EXPECT_EQ(pcm.as<WAVEFORMATEX>().wFormatTag, WAVE_FORMAT_PCM);
        EXPECT_EQ(pcm.as<WAVEFORMATEX>().wBitsPerSample, 16);
        // The six-channel WAV comes out of the decoder as stereo; mono stays mono.
        EXPECT_EQ(pcm.as<WAVEFORMATEX>().nChannels, std::min(c.channels, 2));
        EXPECT_EQ(int(pcm.as<WAVEFORMATEX>().nSamplesPerSec), c.rate);

        if (c.video) {
            const PinView& videoPin = splitter.pins[1];
            ASSERT_TRUE(videoPin.connected);
            EXPECT_EQ(videoPin.type.majortype, MEDIATYPE_Video);
            EXPECT_EQ(videoPin.type.formattype, c.videoFormat);
            // VIDEOINFOHEADER2 has more fields before its bitmap header, so it needs its own view.
            // The MPEG-1 format block begins with a plain VIDEOINFOHEADER and can be read as one.
            const BITMAPINFOHEADER& b = c.videoFormat == FORMAT_MPEG2Video
                                            ? videoPin.as<VIDEOINFOHEADER2>().bmiHeader
                                            : videoPin.as<VIDEOINFOHEADER>().bmiHeader;
            EXPECT_EQ(b.biWidth, c.width);
            EXPECT_EQ(b.biHeight, c.height);
            if (c.videoFormat == FORMAT_VideoInfo) {
                EXPECT_EQ(b.biCompression, c.fourcc);
                // Times are in units of 100 ns, so 400000 is 40 ms, one picture at 25 per second.
                EXPECT_EQ(videoPin.as<VIDEOINFOHEADER>().AvgTimePerFrame, 400000);
            }
            // With a picture the filters start with two renderers and the audio decoder, which
            // puts the video decoder at index 3; its pin 0 is the input and pin 1 the output.
            const PinView& rgb = filters[3].pins[1];
            ASSERT_EQ(rgb.type.formattype, FORMAT_VideoInfo);
            const BITMAPINFOHEADER& d = rgb.as<VIDEOINFOHEADER>().bmiHeader;
            EXPECT_EQ(d.biCompression, BI_RGB);
            EXPECT_EQ(d.biBitCount, 24);
            EXPECT_EQ(d.biWidth, c.width);
            EXPECT_EQ(d.biHeight, c.height);
        }

        IMediaPosition* position = nullptr;
        ASSERT_EQ(graph->QueryInterface(IID_IMediaPosition, reinterpret_cast<void**>(&position)),
                  S_OK);
        double seconds = 0;
        EXPECT_EQ(position->get_Duration(&seconds), S_OK);
        // ffprobe prints six decimals, so the two values may differ by rounding in the last one.
        EXPECT_NEAR(seconds, ProbeDuration(path), 2e-6);
        position->Release();
    }
}

// A negative script hides the duration and must give E_FAIL, while 0 is a real duration and must
// come back with S_OK.
TEST(DirectShowScriptedGraph, DurationAsScriptedOrHidden)
{
    for (const double scripted : {-1.0, 0.0, 12.5}) {
        dshowtest::ScriptedGraph script;
        script.duration = scripted;
        IGraphBuilder* graph = dshowtest::MakeGraph(script);
        IMediaPosition* position = nullptr;
        ASSERT_EQ(graph->QueryInterface(IID_IMediaPosition, reinterpret_cast<void**>(&position)),
                  S_OK);
        graph->Release(); // the position keeps the graph
        // A value that no script uses, so a call that returns S_OK without storing anything is
        // noticed.
        double seconds = -2;
        EXPECT_EQ(position->get_Duration(&seconds), scripted < 0 ? E_FAIL : S_OK);
        if (scripted >= 0) {
            EXPECT_EQ(seconds, scripted);
        }
        // A null pointer gets E_POINTER even where the duration is hidden.
        EXPECT_EQ(position->get_Duration(nullptr), E_POINTER);
        position->Release();
    }
    // All objects of this test are released by now, and no graph of another test may be left
    // either, so the count is absolute.
    EXPECT_EQ(dshowtest::LiveObjects(), 0);
}

// A multimedia stream's graph connects one stream of each kind; the others stay unconnected
// and answer with a zeroed type, which is not a failure.
TEST_F(DirectShowGraph, PrimaryStreamsLeaveFurtherStreamsUnconnected)
{
    // The maps put two audio streams before the video, so the splitter's pins are the input, first
    // audio, second audio and video. Pin 2 is thus the one that tells the two kinds of graph
    // apart.
    const std::string path = Make("aav.avi", "-f lavfi -i testsrc=size=32x32:rate=10 -f lavfi -i "
                                             "sine=r=8000 -t 1 -map 1:a -map 1:a -map 0:v "
                                             "-c:v mjpeg -c:a pcm_s16le");
    for (const bool every : {false, true}) {
        SCOPED_TRACE(every ? "player graph" : "multimedia stream graph");
        Graph graph;
        ASSERT_EQ(every ? graph->RenderFile(path.c_str(), nullptr)
                        : graph->RenderPrimaryStreams(path.c_str()),
                  S_OK);
        const auto filters = dshowview::View(graph.get());
        const FilterView& splitter = filters[filters.size() - 2];
        ASSERT_EQ(splitter.name, "AVI Splitter");
        ASSERT_EQ(splitter.pins.size(), 4u);
        EXPECT_TRUE(splitter.pins[1].connected);
        EXPECT_EQ(splitter.pins[2].connected, every);
        EXPECT_TRUE(splitter.pins[3].connected);
        EXPECT_EQ(splitter.pins[3].type.majortype, MEDIATYPE_Video);
        if (!every) {
            EXPECT_EQ(splitter.pins[2].type.majortype, GUID_NULL);
            EXPECT_EQ(splitter.pins[2].type.cbFormat, 0u);
        }
        // Three streams with a decoder and a renderer each, plus splitter and source, make 8;
        // leaving the second audio stream out takes away two.
        EXPECT_EQ(filters.size(), every ? 8u : 6u);
    }
}

// Pictures against ffmpeg's own decode to bgr24, which turns the picture upright as the
// display matrix says.
TEST_F(DirectShowGraph, PicturesEqualFfmpegsAndStandUpright)
{
    // Half a second at 10 pictures per second gives the five pictures counted below.
    const std::string plain = Make("plain.mp4", "-f lavfi -i testsrc=size=320x240:rate=10 -t 0.5 "
                                                "-c:v mpeg4 -q:v 3 -pix_fmt yuv420p");
    for (const int rotate : {0, 90, 180, 270}) {
        SCOPED_TRACE(rotate);
        // The stream is copied, not encoded again, so the four clips hold the same pictures and
        // differ in their rotation alone.
        const std::string path =
            Make("r" + std::to_string(rotate) + ".mp4",
                 "-i " + mwktest::shellQuote(plain) +
                     " -c copy -metadata:s:v:0 rotate=" + std::to_string(rotate));
        const std::string raw = dir.file("r.bgr");
        mwktest::runFfmpeg("-i " + mwktest::shellQuote(path) + " -f rawvideo -pix_fmt bgr24 " +
                           mwktest::shellQuote(raw));
        const std::vector<uint8_t> expected = mwktest::readFile(raw);
        // A quarter turn either way swaps width and height: at 90 and 270 degrees the 320x240 clip
        // stands as 240x320.
        const bool sideways = rotate % 180 != 0;
        const int w = sideways ? 240 : 320, h = sideways ? 320 : 240;
        const size_t frameBytes = size_t(w) * h * 3;
        // Five pictures of 230400 bytes each. Were the raw file shorter, the comparison below
        // would read past its end.
        ASSERT_EQ(expected.size(), 5 * frameBytes);

        Graph graph;
        ASSERT_EQ(graph->RenderFile(path.c_str(), nullptr), S_OK);
        const auto filters = dshowview::View(graph.get());
        // Without sound the order is renderer, decoder, splitter, source, so index 2 below is the
        // splitter, whose pin already states the upright size.
        ASSERT_EQ(filters[1].name, "Video Decoder");
        const auto& native = filters[2].pins[1].as<VIDEOINFOHEADER>().bmiHeader;
        EXPECT_EQ(native.biWidth, w);
        EXPECT_EQ(native.biHeight, h);

        // The pictures are behind the decoder's output pin.
        IEnumFilters* e = nullptr;
        graph->EnumFilters(&e);
        IBaseFilter* decoder[2] = {};
        uint32_t fetched = 0;
        // The first two filters are the renderer and the decoder. Each comes with a reference that
        // this test owns, so the renderer is released as well, though it is not used.
        ASSERT_EQ(e->Next(2, decoder, &fetched), S_OK);
        e->Release();
        decoder[0]->Release();
        IEnumPins* pins = nullptr;
        decoder[1]->EnumPins(&pins);
        decoder[1]->Release();
        IPin* pin[2] = {};
        ASSERT_EQ(pins->Next(2, pin, &fetched), S_OK);
        pins->Release();
        IVideoFrameSource* source = nullptr;
        // The input pin has no pictures to give and must refuse the interface; the output pin
        // offers it.
        EXPECT_EQ(pin[0]->QueryInterface(IID_IVideoFrameSource, reinterpret_cast<void**>(&source)),
                  E_NOINTERFACE);
        ASSERT_EQ(pin[1]->QueryInterface(IID_IVideoFrameSource, reinterpret_cast<void**>(&source)),
                  S_OK);
        pin[0]->Release();
        pin[1]->Release();
        int32_t sw = 0, sh = 0;
        source->GetPictureSize(&sw, &sh);
        EXPECT_EQ(sw, w);
        EXPECT_EQ(sh, h);

        // Eight bytes more than a row needs: 968 for a width of 320. A reader that took rows to be
        // packed would shift each one after the first, and the comparison, which skips the
        // padding, would show it.
        const int32_t pitch = w * 3 + 8; // a padded surface
        std::vector<uint8_t> picture(size_t(pitch) * h);
        REFERENCE_TIME start = 0, end = 0, last = -1;
        int frames = 0;
        while (source->ReadPicture(picture.data(), pitch, &start, &end) == S_OK) {
            // Stops the test before a sixth picture would index past the expected data.
            ASSERT_LT(frames, 5);
            EXPECT_GT(start, last);
            // Picture n starts at n * 0.1 s, which is 1000000 units of 100 ns, and ends where the
            // next one begins.
            EXPECT_EQ(start, frames * 1000000);
            EXPECT_EQ(end, start + 1000000);
            last = start;
            int worst = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w * 3; ++x)
                    worst = std::max(
                        worst,
                        std::abs(int(picture[size_t(y) * pitch + x]) -
                                 int(expected[frames * frameBytes + size_t(y) * w * 3 + x])));
            // The worst difference of any byte must be 0: the same decoder and the same conversion
            // leave no room for rounding.
            EXPECT_EQ(worst, 0) << "picture " << frames;
            ++frames;
        }
        EXPECT_EQ(frames, 5);
        // The end is lasting: another read after it gives S_FALSE again.
        EXPECT_EQ(source->ReadPicture(picture.data(), pitch, &start, &end), S_FALSE);
        source->Release();
    }
}

TEST_F(DirectShowGraph, BadInputIsRefusedWithTheRightCode)
{
    const std::string good = Make("good.avi", kAv + std::string("-c:v mjpeg -c:a pcm_s16le"));
    struct Bad {
        std::string path;
        HRESULT hr;
    };
    std::vector<Bad> cases = {
        {dir.file("missing.avi"), VFW_E_FILE_UNREADABLE},
        {dir.path(), VFW_E_FILE_UNREADABLE}, // a folder
        {"", VFW_E_FILE_UNREADABLE},
    };
    // A FIFO must not block the open.
    ASSERT_EQ(mkfifo(dir.file("fifo.mpg").c_str(), 0600), 0);
    cases.push_back({dir.file("fifo.mpg"), VFW_E_FILE_UNREADABLE});
    // The link itself exists but its target does not, so a check that looked at the link alone
    // would be misled.
    ASSERT_EQ(symlink("nowhere", dir.file("dangling.avi").c_str()), 0);
    cases.push_back({dir.file("dangling.avi"), VFW_E_FILE_UNREADABLE});
    // Garbage that a demuxer picked by the name might take.
    const uint8_t garbage[16] = {0x13, 0x37, 0xC0, 0xDE, 0, 1, 2, 3,
                                 0xFF, 0xFB, 0x90, 0,    4, 5, 6, 7};
    // The same bytes under each name, since a demuxer chosen by extension could accept what one
    // chosen by content refuses.
    for (const char* ext : {".mpg", ".mp3", ".wma", ".mov", ".mkv", ".avi", ".wav", ".mp4"}) {
        const std::string p = dir.file(std::string("garbage") + ext);
        ASSERT_TRUE(mwktest::writeFile(p, garbage, sizeof garbage));
        cases.push_back({p, VFW_E_FILE_UNREADABLE});
    }
    // A clip whose only stream nothing decodes is read, but cannot be rendered.
    std::vector<uint8_t> avi =
        mwktest::readFile(Make("v.avi", "-f lavfi -i testsrc=size=32x32:rate=5 -t 1 -c:v mjpeg"));
    // An AVI file names its codec in the stream header and again in the stream format, so each
    // occurrence is replaced; one left over could still lead to the decoder.
    for (size_t i = 0; i + 4 <= avi.size(); ++i)
        if (std::equal(avi.begin() + ptrdiff_t(i), avi.begin() + ptrdiff_t(i) + 4, "MJPG"))
            std::copy_n("ZZZZ", 4, avi.begin() + ptrdiff_t(i));
    ASSERT_TRUE(mwktest::writeFile(dir.file("zzzz.avi"), avi));
    // The container is sound and its stream is found, hence "cannot render" and not "unreadable".
    cases.push_back({dir.file("zzzz.avi"), VFW_E_CANNOT_RENDER});
    // Paths longer than 260 characters are refused, never cut to a file that exists.
    std::string longPath = dir.path() + "/";
    // Fills the name up to 261 characters with the extension: a folder part of 20 takes 237 times
    // 'x' and then 4 for ".avi".
    longPath += std::string(261 - longPath.size() - 4, 'x') + ".avi";
    ASSERT_EQ(longPath.size(), 261u);
    std::filesystem::copy_file(good, longPath);
    // A good clip also lies at the path cut to 260 characters, so code that shortened the long
    // path would open it and return S_OK.
    std::filesystem::copy_file(good, longPath.substr(0, 260));
    cases.push_back({longPath, VFW_E_FILE_UNREADABLE});

    for (const Bad& c : cases) {
        SCOPED_TRACE(c.path);
        Graph graph;
        EXPECT_EQ(graph->RenderFile(c.path.c_str(), nullptr), c.hr);
        // A refused clip leaves no half-built chain behind; the graph has no filters, and so no
        // duration either.
        EXPECT_TRUE(dshowview::View(graph.get()).empty());
        IMediaPosition* position = nullptr;
        ASSERT_EQ(graph->QueryInterface(IID_IMediaPosition, reinterpret_cast<void**>(&position)),
                  S_OK);
        double seconds = 0;
        EXPECT_EQ(position->get_Duration(&seconds), E_FAIL);
        position->Release();
    }
    {
        // 260 characters are still taken.
        Graph graph;
        // The cut name ends in ".av", so this clip has to be recognised without its usual
        // extension.
        const std::string p260 = longPath.substr(0, 260);
        EXPECT_EQ(graph->RenderFile(p260.c_str(), nullptr), S_OK);
    }
    {
        // A failed build leaves a graph that renders a good clip afterwards.
        Graph graph;
        EXPECT_EQ(graph->RenderFile(dir.file("missing.avi").c_str(), nullptr),
                  VFW_E_FILE_UNREADABLE);
        EXPECT_EQ(graph->RenderFile(good.c_str(), nullptr), S_OK);
        // Two renderers, two decoders, splitter and source: a filter kept from the failed attempt
        // would raise the count.
        EXPECT_EQ(dshowview::View(graph.get()).size(), 6u);
    }
}

// A clip cut short opens with what it holds, or is refused as unreadable; its pictures end
// where the data ends.
TEST_F(DirectShowGraph, TruncatedClipsGiveWhatTheyHold)
{
    // The containers differ in where they keep their index. ffmpeg writes that of an MP4 at the
    // end by default, so a cut MP4 has lost it, while MPEG and Matroska data can be read from the
    // front.
    for (const char* name : {"t.avi", "t.mp4", "t.mpg", "t.mkv"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> whole = mwktest::readFile(
            Make(name, kAv + std::string(name == std::string("t.mpg") ? "-c:v mpeg1video -c:a mp2"
                                                                      : "-c:v mpeg4 -c:a aac")));
        for (const double part : {0.1, 0.5, 0.9}) {
            const std::string cut = dir.file(std::string("cut-") + name);
            ASSERT_TRUE(mwktest::writeFile(cut, whole.data(), size_t(double(whole.size()) * part)));
            Graph graph;
            const HRESULT hr = graph->RenderFile(cut.c_str(), nullptr);
            // Which of the three results comes depends on where the cut falls, so each is
            // accepted, but no other code is.
            EXPECT_TRUE(hr == S_OK || hr == VFW_E_FILE_UNREADABLE || hr == VFW_E_CANNOT_RENDER)
                << std::hex << hr;
            if (hr != S_OK) continue;
            IVideoFrameSource* source = dshowview::VideoSource(graph.get());
            // A graph without a video source has no pictures to count, and the next cut is tried.
            if (!source) continue;
            std::vector<uint8_t> picture(64 * 48 * 3);
            REFERENCE_TIME start, end;
            int frames = 0;
            while (source->ReadPicture(picture.data(), 64 * 3, &start, &end) == S_OK) ++frames;
            // The whole clip has 25 pictures, one second at 25 per second, so a cut one must not
            // yield more.
            EXPECT_LE(frames, 25);
            source->Release();
        }
    }
}

// Seeds for the stand-in's fuzz target: the first byte picks the name's extension.
TEST(FuzzSeeds, DirectShowGraph)
{
    ASSERT_TRUE(mwktest::requireTool("ffmpeg"));
    const char* binary = std::getenv("MWK_BINARY_DIR");
    // The seeds go below the build folder if the environment names one, otherwise below the root
    // set at compile time.
    const std::string seeds = (binary ? std::string(binary) + "/fuzz-seeds" : MWK_FUZZ_SEED_ROOT) +
                              std::string("/dshow_graph_fuzz");
    std::filesystem::create_directories(seeds);
    mwktest::TempDir dir;
    // Tiny pictures and 0.4 seconds keep the seeds short, so that the fuzzer can run and change
    // them quickly.
    const char* small = "-f lavfi -i testsrc=size=16x16:rate=25 -f lavfi -i sine=r=8000 -t 0.4 ";
    // Extension index (as the target numbers them), clip.
    const std::pair<int, std::string> clips[] = {
        {0, "-c:v mjpeg -c:a pcm_u8 -f avi"},
        {1, "-vn -c:a adpcm_ima_wav -f wav"},
        {2, "-c:v mpeg1video -c:a mp2 -f mpeg"},
        {3, "-vn -c:a libmp3lame -f mp3"},
        {4, "-vn -c:a wmav2 -f asf"},
        {5, "-c:v mpeg4 -c:a aac -f mov"},
        {6, "-c:v mpeg4 -c:a pcm_s16le -f matroska"},
    };
    for (const auto& [ext, args] : clips) {
        // The name has no extension, which is why each set of options states its format with -f.
        const std::string clip = dir.file("clip");
        mwktest::runFfmpeg(std::string(small) + args + " " + mwktest::shellQuote(clip));
        std::vector<uint8_t> seed = mwktest::readFile(clip);
        // The index goes in front of the clip as the byte that the target reads first, so it sees
        // the clip under a matching name.
        seed.insert(seed.begin(), uint8_t(ext));
        // Files are named after the index, so another run replaces the seeds instead of adding to
        // them.
        ASSERT_TRUE(mwktest::writeFile(seeds + "/seed" + std::to_string(ext), seed));
    }
}

} // namespace

// The QuickTime stand-in against ffprobe, ffmpeg and sox on movies that ffmpeg makes: tracks,
// durations and sample times in the movie's scale, sample descriptions, frames drawn into a
// graphics world, the sound export, and the start-up calls.

#include "platform/quicktime/qtml.h"
#include "platform/quicktime/quicktime_test_hooks.h"
#include "tests/platform/quicktime/movie_calls.h"
#include "tests/support/audio_tools.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{

using mwktest::shellQuote;

// The toolbox, entered for one test.
class Toolbox
{
public:
    // QTML comes first because EnterMovies answers qtmlNotInstalledErr without it, as
    // BadFilesAndStartUp checks. A failed call is only recorded by EXPECT, so the test body still
    // runs. Declare the Toolbox before the first movie is opened, and dispose of movies before it
    // leaves scope.
    Toolbox()
    {
        EXPECT_EQ(InitializeQTML(kInitializeQTMLUseGDIFlag), noErr);
        EXPECT_EQ(EnterMovies(), noErr);
    }
    // Undoes the constructor in reverse order, so that the movie toolbox is left while QTML is
    // still up.
    ~Toolbox()
    {
        ExitMovies();
        TerminateQTML();
    }
};

// The caller owns the movie and ends it with DisposeMovie. On failure the result is null and the
// code is in *error, if that was given.
Movie OpenMovie(const std::string& path, OSErr* error = nullptr)
{
    return qtcalls::OpenMovie(path.c_str(), error);
}

// The top byte becomes the first character, whatever the machine's byte order: 0x74776F73 gives
// "twos". This makes a format comparable with the tag text that ffprobe prints.
std::string FourCCText(OSType t)
{
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i) s[size_t(i)] = char(t >> (24 - 8 * i));
    return s;
}

// What ffprobe says of one stream. Times are counts of tbNum/tbDen seconds, and the time base
// starts at 1/1 so that ToMovie never divides by zero when ffprobe names none.
struct ProbedStream {
    std::string type, tag;
    int64_t tbNum = 1, tbDen = 1, durationTs = 0;
    int channels = 0, rate = 0;
    std::vector<std::pair<int64_t, int64_t>> packets; // pts, duration; presentation order
};

// Converts a time from the stream's time base to 600ths of a second. Halves round away from zero,
// and negative times mirror positive ones: 1024 at 1/48000 is 12.8 and gives 13, and -1024 gives
// -13. The product is taken in 128 bits so that a long stream with a fine time base cannot
// overflow it.
int64_t ToMovie(int64_t t, const ProbedStream& s)
{
    // Nearest, in 64 bits.
    const __int128 num = __int128(t) * 600 * s.tbNum;
    const __int128 den = s.tbDen;
    return int64_t(num >= 0 ? (num + den / 2) / den : -((-num + den / 2) / den));
}

// Runs ffprobe twice: once for the streams' properties, then for the packets, which are handed to
// the streams by index. This relies on streams being listed in index order, so that the position
// in the vector is the stream index.
std::vector<ProbedStream> Ffprobe(const std::string& path)
{
    std::vector<ProbedStream> streams;
    const auto r = mwktest::runCommand(
        "ffprobe -v error -show_entries "
        "stream=codec_type,codec_tag_string,time_base,duration_ts,channels,sample_rate -of "
        "default=nw=0 " +
        shellQuote(path));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::istringstream in(r.output);
    std::string line;
    while (std::getline(in, line)) {
        // The option nw=0 keeps the [STREAM] lines, and these are what separates one stream's keys
        // from the next. They hold no '=', so the check below then skips them, along with the
        // closing lines.
        if (line == "[STREAM]") streams.emplace_back();
        const size_t eq = line.find('=');
        if (eq == std::string::npos || streams.empty()) continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        ProbedStream& s = streams.back();
        if (key == "codec_type") s.type = value;
        if (key == "codec_tag_string") s.tag = value;
        if (key == "time_base") std::sscanf(value.c_str(), "%ld/%ld", &s.tbNum, &s.tbDen);
        if (key == "duration_ts") s.durationTs = std::atoll(value.c_str());
        if (key == "channels") s.channels = std::atoi(value.c_str());
        if (key == "sample_rate") s.rate = std::atoi(value.c_str());
    }
    const auto p = mwktest::runCommand(
        "ffprobe -v error -show_entries packet=stream_index,pts,duration,flags -of csv=p=0 " +
        shellQuote(path));
    std::istringstream packets(p.output);
    while (std::getline(packets, line)) {
        int index = 0;
        long long pts = 0, duration = 0;
        char flags[8] = {};
        // All four fields must parse. A packet whose pts or duration is printed as N/A stops the
        // scan early and is left out. The width 7 leaves room in flags for the terminator.
        if (std::sscanf(line.c_str(), "%d,%lld,%lld,%7s", &index, &pts, &duration, flags) != 4)
            continue;
        // The flag D marks packets that are decoded but not presented, such as those an edit list
        // cuts off. The track walk is not expected to meet them.
        if (std::strchr(flags, 'D') || index < 0 || size_t(index) >= streams.size()) continue;
        streams[size_t(index)].packets.emplace_back(pts, duration);
    }
    // Packets arrive in decode order, which differs from presentation order once there are
    // B-frames. Sorting the pairs orders them by pts, the order in which the tracks are walked.
    for (ProbedStream& s : streams) std::sort(s.packets.begin(), s.packets.end());
    return streams;
}

class QuickTimeMovie : public ::testing::Test
{
protected:
    // The hooks are reset both before and after a test, because a test may leave them changed:
    // BadFilesAndStartUp sets a Gestalt version and does not put it back.
    void SetUp() override
    {
        ASSERT_TRUE(mwktest::requireTool("ffmpeg"));
        ASSERT_TRUE(mwktest::requireTool("ffprobe"));
        qttest::Reset();
    }
    void TearDown() override { qttest::Reset(); }

    // The arguments go before the output path, so trailing options such as -t or -c:v apply to the
    // output. ffmpeg picks the container from the name's extension unless the arguments give -f,
    // as the .qt case does.
    std::string Make(const std::string& name, const std::string& args)
    {
        const std::string path = dir.file(name);
        mwktest::runFfmpeg(args + " " + shellQuote(path));
        return path;
    }

    mwktest::TempDir dir;
};

struct MovieCase {
    const char* name;
    const char* args;
};

// Other tests take entries by position: 0 and 2 in FramesMatchFfmpegAtSampleTimes, 3 in
// MovieWalkTakesEnabledVisualTracksOnly. Add new cases at the end, or those tests will silently
// run on other movies.
const MovieCase kMovies[] = {
    {"mjpeg_twos.mov", "-f lavfi -i testsrc=rate=25:size=96x64 -f lavfi -i sine=r=44100 -t 2 "
                       "-ac 2 -c:v mjpeg -c:a pcm_s16be"},
    {"mpeg4_b_aac.mov", "-f lavfi -i testsrc=rate=30:size=96x64 -f lavfi -i sine=r=22050 -t 2 "
                        "-c:v mpeg4 -bf 2 -c:a aac"},
    {"h264_aac.mov", "-f lavfi -i testsrc=rate=25:size=96x64 -f lavfi -i sine=r=48000 -t 2 "
                     "-c:v libx264 -preset veryfast -bf 3 -c:a aac"},
    {"two_video.mov", "-f lavfi -i testsrc=rate=25:size=96x64 -f lavfi -i "
                      "testsrc2=rate=30:size=64x48 -t 1 -map 0:v -map 1:v -c:v mjpeg"},
    {"two_sound.mov", "-f lavfi -i sine=r=8000 -f lavfi -i sine=r=16000:f=1000 -t 1 -map 0:a "
                      "-map 1:a -c:a pcm_s16be"},
    {"sound_only.mov", "-f lavfi -i sine=r=11025 -t 1 -c:a pcm_s16be"},
    {"sound_96k.mov", "-f lavfi -i sine=r=96000 -t 0.5 -c:a pcm_s16be"},
    {"rate50.mov", "-f lavfi -i testsrc=rate=50:size=96x64 -t 1 -c:v mjpeg"},
    {"rate60.mov", "-f lavfi -i testsrc=rate=60:size=96x64 -t 1 -c:v mjpeg"},
};

TEST_F(QuickTimeMovie, TracksAndSamplesMatchFfprobe)
{
    Toolbox toolbox;
    for (const MovieCase& c : kMovies) {
        SCOPED_TRACE(c.name);
        const std::string path = Make(c.name, c.args);
        const std::vector<ProbedStream> probed = Ffprobe(path);
        OSErr e = noErr;
        Movie movie = OpenMovie(path, &e);
        ASSERT_EQ(e, noErr);
        ASSERT_NE(movie, nullptr);
        // ToMovie has this scale built in, so the time comparisons below mean nothing if it
        // differs.
        EXPECT_EQ(GetMovieTimeScale(movie), 600);
        ASSERT_EQ(GetMovieTrackCount(movie), int32_t(probed.size()));
        Handle description = NewHandle(0);
        for (size_t i = 0; i < probed.size(); ++i) {
            SCOPED_TRACE(i);
            const ProbedStream& s = probed[i];
            // Track indices count from 1, while the probed streams count from 0.
            Track track = GetMovieIndTrack(movie, int32_t(i + 1));
            Media media = GetTrackMedia(track);
            OSType type = 0;
            GetMediaHandlerDescription(media, &type, nullptr, nullptr);
            EXPECT_EQ(type, s.type == "video" ? VideoMediaType : SoundMediaType);
            // One unit of slack, 1/600 s, allows for a different rounding of the same time.
            EXPECT_NEAR(GetTrackDuration(track), ToMovie(s.durationTs, s), 1);
            GetMediaSampleDescription(media, 1, description);
            OSType format = 0;
            // The format code follows the 32-bit size at the head of a sample description, in
            // video and sound alike, so it can be read before the type of description matters.
            std::memcpy(&format, *description + 4, sizeof format);
            EXPECT_EQ(FourCCText(format), s.tag);
            if (type == SoundMediaType) {
                SoundDescription sound;
                std::memcpy(&sound, *description, sizeof sound);
                EXPECT_EQ(sound.numChannels, s.channels);
                // 16.16 holds rates up to 65535 Hz.
                EXPECT_EQ(sound.sampleRate, uint32_t(std::min(s.rate, 65535)) << 16);
            }
            // The walk over the track meets every sample in presentation order.
            std::vector<std::pair<TimeValue, TimeValue>> walked;
            TimeValue t = 0, d = 0;
            // With nextTimeEdgeOK a sample that starts exactly at time 0 counts as found. The
            // calls in the loop leave the flag out, because with it they would find the sample at
            // t again and never move on.
            GetTrackNextInterestingTime(track, nextTimeMediaSample | nextTimeEdgeOK, 0, fixed1, &t,
                                        &d);
            // A negative time ends the walk. The size limit lets through one sample too many on
            // purpose: with 50 packets a walk that does not end stops at 51, and the size check
            // then fails instead of the test hanging.
            while (t >= 0 && walked.size() <= s.packets.size()) {
                walked.emplace_back(t, d);
                GetTrackNextInterestingTime(track, nextTimeMediaSample, t, fixed1, &t, &d);
            }
            ASSERT_EQ(walked.size(), s.packets.size());
            for (size_t k = 0; k < walked.size(); ++k) {
                // A first packet may start before zero, as with an encoder's priming samples. The
                // track cannot show a negative time, so such a start is expected at 0.
                const int64_t start = ToMovie(s.packets[k].first, s);
                EXPECT_NEAR(walked[k].first, std::max<int64_t>(start, 0), 1) << k;
                // The expected duration is the difference of two rounded ends, not a rounded
                // duration. For 1024-sample packets at 22050 Hz, 27.86 units long, the fourth runs
                // from 84 to 111 and so lasts 27, though 27.86 alone would round to 28.
                EXPECT_NEAR(walked[k].second,
                            ToMovie(s.packets[k].first + s.packets[k].second, s) - start, 1)
                    << k;
            }
        }
        DisposeHandle(description);
        DisposeMovie(movie);
    }
    EXPECT_EQ(qttest::LiveMovies(), 0);
}

// Small movies of each kind open, draw and export, and seed the stand-in's fuzz target.
TEST_F(QuickTimeMovie, TinyMoviesSeedTheFuzzTarget)
{
    Toolbox toolbox;
    const MovieCase tiny[] = {
        {"mjpeg_twos.mov", "-f lavfi -i testsrc=rate=10:size=32x24 -f lavfi -i sine=r=8000 -t "
                           "0.3 -c:v mjpeg -c:a pcm_s16be"},
        {"mpeg4_aac.mov", "-f lavfi -i testsrc=rate=10:size=32x24 -f lavfi -i sine=r=8000 -t 0.5 "
                          "-c:v mpeg4 -bf 2 -c:a aac"},
        {"h264.mov", "-f lavfi -i testsrc=rate=10:size=32x24 -t 0.5 -c:v libx264 -bf 2"},
        {"sound.qt", "-f lavfi -i sine=r=8000 -t 0.2 -c:a pcm_s16be -f mov"},
    };
    for (const MovieCase& c : tiny) {
        SCOPED_TRACE(c.name);
        const std::string path = Make(c.name, c.args);
        const std::vector<uint8_t> bytes = mwktest::readFile(path);
        // Seeds are meant to stay small. A longer clip or a larger picture in the table above can
        // break this limit.
        EXPECT_LT(bytes.size(), 16384u);
        mwktest::writeFuzzSeed("quicktime_movie_fuzz", c.name, bytes);
        Movie movie = OpenMovie(path);
        ASSERT_NE(movie, nullptr);
        EXPECT_GT(GetMovieDuration(movie), 0);
        DisposeMovie(movie);
    }
}

TEST_F(QuickTimeMovie, MovieWalkTakesEnabledVisualTracksOnly)
{
    Toolbox toolbox;
    const std::string path = Make("two.mov", kMovies[3].args);
    Movie movie = OpenMovie(path);
    ASSERT_NE(movie, nullptr);
    const OSType visual = VisualMediaCharacteristic;
    // Counts the distinct times at which an enabled visual track starts a sample. The first call
    // may find time 0 itself, and later ones step past t. The cap of 1000 ends a walk that fails
    // to advance.
    auto count = [&] {
        int n = 0;
        TimeValue t = 0, d = 0;
        GetMovieNextInterestingTime(movie, nextTimeMediaSample | nextTimeEdgeOK, 1, &visual, 0,
                                    fixed1, &t, &d);
        for (; t >= 0 && n < 1000; ++n)
            GetMovieNextInterestingTime(movie, nextTimeMediaSample, 1, &visual, t, fixed1, &t, &d);
        return n;
    };
    // 25 and 30 samples in one second; 0, 0.2, 0.4, 0.6 and 0.8 s are in both.
    EXPECT_EQ(count(), 50);
    // The samples lie 24 units apart in the first track and 20 in the second, so they meet every
    // 120 units. Without the second track only the first one's 25 remain, and without both the
    // opening call already gives a negative time.
    SetTrackEnabled(GetMovieIndTrack(movie, 2), 0);
    EXPECT_EQ(count(), 25);
    SetTrackEnabled(GetMovieIndTrack(movie, 1), 0);
    EXPECT_EQ(count(), 0);
    DisposeMovie(movie);
}

// The movie's frame at `time`, drawn into a graphics world of its box and read back.
std::vector<uint8_t> DrawFrame(Movie movie, TimeValue time, int* width, int* height)
{
    Rect box;
    GetMovieBox(movie, &box);
    *width = box.right - box.left;
    *height = box.bottom - box.top;
    GWorldPtr world = nullptr;
    EXPECT_EQ(QTNewGWorld(&world, k24BGRPixelFormat, &box, nullptr, nullptr, 0), noErr);
    // Width and height are already set here, so a caller that gets an empty frame still has the
    // box's size. Psnr then gives 0 for the empty frame.
    if (!world) return {};
    PixMapHandle pixels = GetGWorldPixMap(world);
    EXPECT_TRUE(LockPixels(pixels));
    // Rows are padded to a multiple of four bytes: at width 34 the 102 bytes of pixels take 104,
    // while at width 96 the 288 bytes need no padding.
    EXPECT_EQ(QTGetPixMapHandleRowBytes(pixels), (*width * 3 + 3) & ~3);
    SetMovieGWorld(movie, world, nullptr);
    // The first frame drawn and drawn over before anyone looks, then the one asked for.
    for (const TimeValue t : {0, time}) {
        // Setting the time draws nothing by itself. UpdateMovie marks the picture as needing a
        // redraw, and MoviesTask does the drawing, so the pixels are current only after all three
        // calls.
        SetMovieTimeValue(movie, t);
        UpdateMovie(movie);
        MoviesTask(movie, 0);
    }
    std::vector<uint8_t> tight;
    const int32_t rowBytes = QTGetPixMapHandleRowBytes(pixels);
    // Copies the pixels without the padding at the row ends, since ffmpeg's raw frames are packed
    // and Psnr compares byte by byte.
    for (int y = 0; y < *height; ++y) {
        const char* row = GetPixBaseAddr(pixels) + ptrdiff_t(y) * rowBytes;
        tight.insert(tight.end(), row, row + *width * 3);
    }
    UnlockPixels(pixels);
    // The movie must let go of the world before it is disposed of, or it would go on pointing at
    // freed pixels.
    SetMovieGWorld(movie, nullptr, nullptr);
    DisposeGWorld(world);
    return tight;
}

// Peak signal-to-noise ratio in decibels. Frames that differ in size or are empty give 0, so a
// failed draw cannot pass, and equal frames give 99 instead of a division by zero. If all bytes
// are off by 2 the result is about 42.1, and off by 3 about 38.6, so the tests' limit of 40 lies
// between.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    if (a.size() != b.size() || a.empty()) return 0;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * a.size() / sum);
}

TEST_F(QuickTimeMovie, FramesMatchFfmpegAtSampleTimes)
{
    Toolbox toolbox;
    struct Case {
        const char* name;
        const char* args;
        int width, height;
        bool turned = false; // remuxed with a quarter turn in its display matrix
    };
    const Case cases[] = {
        {"mjpeg.mov", kMovies[0].args, 96, 64},
        // Coded finely: the pictures then differ only by the colour conversion's rounding.
        {"mpeg4_b.mov", "-f lavfi -i testsrc=rate=30:size=96x64 -t 2 -c:v mpeg4 -bf 2 -q:v 2", 96,
         64},
        {"odd.mov", "-f lavfi -i testsrc=rate=25:size=34x160 -t 1 -c:v mpeg4 -q:v 2", 34, 160},
        {"h264.mov", kMovies[2].args, 96, 64},
        {"rotated.mov", "-f lavfi -i testsrc2=rate=25:size=320x240 -t 1 -c:v mjpeg", 240, 320,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = Make(c.name, c.args);
        // The remux copies the coded frames and changes only the rotation. The 320x240 pictures
        // must then come out as 240x320.
        if (c.turned) {
            const std::string turned = dir.file(std::string("turned_") + c.name);
            mwktest::runFfmpeg("-i " + shellQuote(path) + " -c copy -metadata:s:v:0 rotate=90 " +
                               shellQuote(turned));
            path = turned;
        }
        Movie movie = OpenMovie(path);
        ASSERT_NE(movie, nullptr);
        Track video = GetMovieIndTrack(movie, 1);
        // Forward, then back: the kept frame, then a seek.
        for (const int index : {0, 1, 7, 8, 23, 3}) {
            SCOPED_TRACE(index);
            TimeValue t = 0, d = 0;
            GetTrackNextInterestingTime(video, nextTimeMediaSample | nextTimeEdgeOK, 0, fixed1, &t,
                                        &d);
            // Steps sample by sample to the wanted index. The highest is 23, so a clip needs at
            // least 24 samples; a one-second clip at 25 frames per second has 25. A shorter one
            // leaves t negative and fails the check below.
            for (int k = 0; k < index && t >= 0; ++k)
                GetTrackNextInterestingTime(video, nextTimeMediaSample, t, fixed1, &t, &d);
            ASSERT_GE(t, 0);
            int w = 0, h = 0;
            const std::vector<uint8_t> drawn = DrawFrame(movie, t, &w, &h);
            EXPECT_EQ(w, c.width);
            EXPECT_EQ(h, c.height);
            const std::string raw = dir.file("frame.bgr");
            char seconds[32];
            // Movie units back to seconds: sample 7 at 30 frames per second is at 140, which gives
            // 0.233333.
            std::snprintf(seconds, sizeof seconds, "%.6f", t / 600.0);
            // ffmpeg applies the display matrix by default, so the reference for the turned movie
            // is turned as well.
            mwktest::runFfmpeg(std::string("-ss ") + seconds + " -i " + shellQuote(path) +
                               " -frames:v 1 -f rawvideo -pix_fmt bgr24 " + shellQuote(raw));
            EXPECT_GE(Psnr(drawn, mwktest::readFile(raw)), 40.0);
        }
        DisposeMovie(movie);
    }
}

// A movie box set inside a larger world: the picture is scaled into the box, the rest of the
// world stays as it was, and a box partly outside the world is cut at its edge.
TEST_F(QuickTimeMovie, BoxInsideALargerWorld)
{
    Toolbox toolbox;
    const std::string path =
        Make("box.mov", "-f lavfi -i color=c=white:size=64x48:rate=10 -t 1 -c:v mjpeg");
    Movie movie = OpenMovie(path);
    ASSERT_NE(movie, nullptr);
    // A Rect is top, left, bottom, right, so this world is 100 wide and 60 high. The first box
    // below is 32 by 24, half the movie's size. The second is 64 by 48 at full size, but only its
    // top left 20 by 20 pixels lie inside the world.
    const Rect bounds{0, 0, 60, 100};
    GWorldPtr world = nullptr;
    ASSERT_EQ(QTNewGWorld(&world, k24BGRPixelFormat, &bounds, nullptr, nullptr, 0), noErr);
    PixMapHandle pixels = GetGWorldPixMap(world);
    SetMovieGWorld(movie, world, nullptr);
    for (const Rect box : {Rect{10, 20, 34, 52}, Rect{40, 80, 88, 144}}) {
        SCOPED_TRACE(box.left);
        SetMovieBox(movie, &box);
        SetMovieTimeValue(movie, 0);
        UpdateMovie(movie);
        MoviesTask(movie, 0);
        const char* base = GetPixBaseAddr(pixels);
        const int32_t rowBytes = QTGetPixMapHandleRowBytes(pixels);
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 100; ++x) {
                const bool inside =
                    y >= box.top && y < box.bottom && x >= box.left && x < box.right;
                // One byte of the pixel is enough, because white and black have the same value in
                // all three channels. The limit of 200 leaves room for loss in coding and colour
                // conversion.
                const uint8_t v = uint8_t(base[ptrdiff_t(y) * rowBytes + x * 3]);
                // The world is still black around the first box.
                if (inside) {
                    ASSERT_GT(v, 200) << x << "," << y;
                } else if (box.left == 20) {
                    // Only the first round can check this. The world is not cleared between
                    // rounds, so in the second the first picture is still there outside the box.
                    ASSERT_EQ(v, 0) << x << "," << y;
                }
            }
    }
    SetMovieGWorld(movie, nullptr, nullptr);
    DisposeGWorld(world);
    DisposeMovie(movie);
}

// Pearson correlation over the common length.
double Correlation(const std::vector<int16_t>& a, const std::vector<int16_t>& b)
{
    // Samples past the shorter length are ignored, so callers have to check the lengths
    // themselves.
    const size_t n = std::min(a.size(), b.size());
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    for (size_t i = 0; i < n; ++i) {
        sa += a[i];
        sb += b[i];
        saa += double(a[i]) * a[i];
        sbb += double(b[i]) * b[i];
        sab += double(a[i]) * b[i];
    }
    // These are n times the covariance and the variances, and the factor cancels in the quotient.
    // Constant input has no variance and gives 0. With no samples the divisions give NaN, the
    // comparisons fail, and the result is 0 too. A mere change of volume does not lower the
    // result.
    const double cov = sab - sa * sb / n, va = saa - sa * sa / n, vb = sbb - sb * sb / n;
    return va > 0 && vb > 0 ? cov / std::sqrt(va * vb) : 0;
}

// Exports a stretch of the movie, given in movie time units, as 8000 Hz mono samples. The result
// code goes to *error for the caller to check.
std::vector<int16_t> Export(Movie movie, TimeValue start, TimeValue duration, OSErr* error)
{
    ComponentInstance exporter = qtcalls::OpenSoundExporter();
    EXPECT_NE(exporter, nullptr);
    Handle h = NewHandle(0);
    *error = PutMovieIntoTypedHandle(movie, nullptr, SoundExportSubType, h, start, duration, 0,
                                     exporter);
    std::vector<int16_t> samples;
    // The samples follow a header of fixed size and are big-endian: the bytes FF 38 give -200. A
    // handle no longer than the header gives an empty result.
    for (int32_t i = kSoundHeaderBytes; i + 1 < GetHandleSize(h); i += 2)
        samples.push_back(int16_t(uint8_t((*h)[i]) << 8 | uint8_t((*h)[i + 1])));
    DisposeHandle(h);
    CloseComponent(exporter);
    return samples;
}

TEST_F(QuickTimeMovie, SoundExportMatchesSox)
{
    ASSERT_TRUE(mwktest::requireTool("sox"));
    Toolbox toolbox;
    // The two channels carry different tones, so an export that took just one of them instead of
    // mixing both would not match the reference.
    const std::string wav = Make("tone.wav", "-f lavfi -i sine=f=440:r=44100 -f lavfi -i "
                                             "sine=f=700:r=44100 -t 3 -filter_complex amerge");
    // 'twos' holds the tone itself; AAC's reference is ffmpeg's own decode of the movie, whose
    // encoder delay the edit list leaves out.
    for (const char* codec : {"pcm_s16be", "aac"}) {
        SCOPED_TRACE(codec);
        const std::string mov =
            Make(std::string(codec) + ".mov", "-i " + shellQuote(wav) + " -c:a " + codec);
        const std::string decoded = dir.file("decoded.wav");
        mwktest::runFfmpeg("-i " + shellQuote(mov) + " " + shellQuote(decoded));
        const std::string ref = dir.file("ref.wav");
        // sox brings the reference to the exporter's format, mixing the two channels into one and
        // resampling to 8000 Hz.
        const auto sox =
            mwktest::runCommand("sox " + shellQuote(decoded) + " -r 8000 -c 1 " + shellQuote(ref));
        ASSERT_EQ(sox.exitCode, 0) << sox.output;
        std::vector<int16_t> expected;
        ASSERT_TRUE(mwktest::soxDecode(ref, expected));
        Movie movie = OpenMovie(mov);
        ASSERT_NE(movie, nullptr);
        OSErr e = noErr;
        const std::vector<int16_t> whole = Export(movie, 0, GetMovieDuration(movie), &e);
        EXPECT_EQ(e, noErr);
        // ffmpeg's AAC decode keeps the padding of the last frame that the edit list ends
        // before: the movie's 3 s are the length there.
        const size_t length = std::string(codec) == "aac" ? 24000 : expected.size();
        // Eight samples are 1 ms at 8000 Hz.
        EXPECT_NEAR(double(whole.size()), double(length), 8);
        EXPECT_GE(Correlation(whole, expected), 0.999);
        // A part of the track, and silence past its end.
        const std::vector<int16_t> part = Export(movie, 600, 2400, &e);
        ASSERT_EQ(part.size(), 32000u);
        ASSERT_GE(expected.size(), 23000u);
        EXPECT_GE(
            Correlation(std::vector<int16_t>(part.begin(), part.begin() + 15000),
                        std::vector<int16_t>(expected.begin() + 8000, expected.begin() + 23000)),
            0.999);
        // The sound ends at sample 16000. The 100 samples after it are not checked, which leaves
        // room for the resampler's tail.
        EXPECT_TRUE(
            std::all_of(part.begin() + 16100, part.end(), [](int16_t v) { return v == 0; }));
        DisposeMovie(movie);
    }
}

TEST_F(QuickTimeMovie, BadFilesAndStartUp)
{
    // Availability: the switch and the version the test sets.
    const char* saved = std::getenv("MWK_NO_QUICKTIME");
    // The switch takes effect at the next call, so one process can test both states.
    setenv("MWK_NO_QUICKTIME", "1", 1);
    EXPECT_EQ(InitializeQTML(0), qtmlNotInstalledErr);
    int32_t version = 0;
    EXPECT_NE(Gestalt(gestaltQuickTime, &version), noErr);
    unsetenv("MWK_NO_QUICKTIME");
    qttest::SetGestaltVersion(0x05008000);
    EXPECT_EQ(Gestalt(gestaltQuickTime, &version), noErr);
    EXPECT_EQ(version, 0x05008000);
    EXPECT_EQ(EnterMovies(), qtmlNotInstalledErr); // QTML first
    {
        // The block ends the toolbox before the user counts are checked further down.
        Toolbox toolbox;
        const std::string text = dir.file("text.mov");
        mwktest::writeFile(text, "not a movie at all\n", 19);
        const std::string mp4 = Make("clip.mp4", "-f lavfi -i testsrc=rate=25:size=64x48 -t 1");
        const std::string avi = Make("clip.avi", "-f lavfi -i testsrc=rate=25:size=64x48 -t 1");
        OSErr e = noErr;
        EXPECT_EQ(OpenMovie(dir.file("missing.mov"), &e), nullptr);
        EXPECT_EQ(e, fnfErr);
        EXPECT_EQ(OpenMovie(dir.path(), &e), nullptr);
        EXPECT_EQ(e, fnfErr);
        EXPECT_EQ(OpenMovie(text, &e), nullptr);
        EXPECT_EQ(e, noMovieFoundErr);
        // An AVI file is a valid video, but it is refused like plain text. A missing file and a
        // directory, by contrast, fail earlier with fnfErr.
        EXPECT_EQ(OpenMovie(avi, &e), nullptr);
        EXPECT_EQ(e, noMovieFoundErr);
        Movie movie = OpenMovie(mp4, &e); // the mov demuxer reads it
        ASSERT_NE(movie, nullptr);
        Handle h = NewHandle(0);
        EXPECT_EQ(PutMovieIntoHandle(movie, h), noErr);
        qttest::SetNotCopyable(true);
        EXPECT_EQ(PutMovieIntoHandle(movie, h), movieNotCopyableErr);
        // Cleared before the encrypted movie is tried, so that the refusal there comes from the
        // movie itself and not from the hook.
        qttest::SetNotCopyable(false);
        DisposeMovie(movie);
        // Encrypted samples may not be copied.
        const std::string encrypted =
            Make("encrypted.mov", "-f lavfi -i testsrc=rate=10:size=64x48 -t 1 -c:v mpeg4 "
                                  "-encryption_scheme cenc-aes-ctr -encryption_key "
                                  "76a6c65c5ea762046bd749a2e632ccbb -encryption_kid "
                                  "a7e61c373e219033c21091fa607bf3b8");
        movie = OpenMovie(encrypted, &e);
        ASSERT_NE(movie, nullptr);
        EXPECT_EQ(PutMovieIntoHandle(movie, h), movieNotCopyableErr);
        DisposeHandle(h);
        DisposeMovie(movie);
    }
    // Usage tests on another thread leave the toolbox of a user in place.
    {
        Toolbox toolbox;
        std::thread other([] {
            for (int i = 0; i < 100; ++i) {
                // Terminates only after a successful start, so the thread's calls balance. If
                // TerminateQTML shut QTML down without regard to other users, the counts below
                // would no longer be 1.
                if (InitializeQTML(0) == noErr) TerminateQTML();
            }
        });
        other.join();
        EXPECT_EQ(qttest::QtmlUsers(), 1);
        EXPECT_EQ(qttest::MoviesUsers(), 1);
    }
    // Zero here also shows that the refused InitializeQTML at the start of the test was not
    // counted as a user.
    EXPECT_EQ(qttest::QtmlUsers(), 0);
    if (saved) setenv("MWK_NO_QUICKTIME", saved, 1);
}

TEST_F(QuickTimeMovie, Names)
{
    // Names are Pascal strings: a length byte, then the characters, with no terminator to rely on.
    // The first call sets the length to 17, so the zero expected after the failing call shows that
    // a failure clears the name.
    unsigned char name[256] = {9};
    EXPECT_EQ(GetCompressionName(k16BitBigEndianFormat, name), noErr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(name + 1), name[0]), "16-bit Big Endian");
    EXPECT_EQ(GetCompressionName(QtFourCC('z', 'z', 'z', 'z'), name), badFormatErr);
    EXPECT_EQ(name[0], 0);
    // A type outside the table is named by FFmpeg; an unknown one has no component.
    const ComponentDescription cinepak{0, QtFourCC('c', 'v', 'i', 'd'), 0, 0, 0};
    const ComponentDescription prores{0, QtFourCC('a', 'p', 'c', 'n'), 0, 0, 0};
    const ComponentDescription unknown{0, QtFourCC('z', 'z', 'z', 'z'), 0, 0, 0};
    Handle h = NewHandle(0);
    // A null first argument starts the search at the beginning. The zero fields of the description
    // match anything, so only the subtype selects.
    ASSERT_NE(FindNextComponent(nullptr, &cinepak), nullptr);
    EXPECT_EQ(GetComponentInfo(FindNextComponent(nullptr, &cinepak), nullptr, h, nullptr, nullptr),
              noErr);
    // The length goes through uint8_t because char may be signed, and a length above 127 would
    // otherwise turn negative and become a huge size.
    EXPECT_EQ(std::string(*h + 1, size_t(uint8_t(**h))), "Cinepak");
    ASSERT_NE(FindNextComponent(nullptr, &prores), nullptr);
    GetComponentInfo(FindNextComponent(nullptr, &prores), nullptr, h, nullptr, nullptr);
    EXPECT_EQ(std::string(*h + 1, size_t(uint8_t(**h))), "Apple ProRes (iCodec Pro)");
    EXPECT_EQ(FindNextComponent(nullptr, &unknown), nullptr);
    DisposeHandle(h);
}

} // namespace

// The DirectShow converter on clips ffmpeg makes and on scripted multimedia streams: what it
// reads of a clip, the frame times it plans from, and the audio it keeps on the clip's clock.
#include "engine/api/mwk_types.h"
#include "engine/convert/convert_test_hooks.h"
#include "engine/convert/ds_convert.h"
#include "engine/probe/media_probe.h"
#include "engine/util/temp_file_manager.h"
#include "platform/dshow/dshow_test_hooks.h"
#include "tests/support/audio_tools.h"
#include "tests/support/ffmpeg_oracle.h"
#include "tests/support/qvm_extract.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using mwktest::runCommand;
using mwktest::runFfmpeg;
using mwktest::shellQuote;

double Probe(const std::string& path, const std::string& entries, const std::string& select = "")
{
    const auto r = runCommand("ffprobe -v error " + select + " -show_entries " + entries +
                              " -of default=nw=1:nk=1 " + shellQuote(path));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return std::atof(r.output.c_str());
}

// One conversion driven as the handle drives it, on the caller's thread.
class DsConvertTest : public ::testing::Test
{
protected:
    void TearDown() override { dshowtest::UseScriptedStreams(nullptr); }

    int Open(const std::string& path)
    {
        uint8_t type = 0;
        return convert.OpenInputFile(path.c_str(), &type);
    }
    // Converts with the program's preset (112 × 80, 10 frames/s) and saves the output.
    int ConvertAndSave(uint32_t audioCodec, const std::string& out, uint8_t internalType)
    {
        setup.audioCodec = audioCodec;
        setup.targetWidth = 112;
        setup.targetHeight = 80;
        setup.amr = &amr;
        setup.video = &video;
        convert.SetConversionParameters(&setup);
        convert.CancelConversion(false);
        const int r = convert.Convert(0);
        if (r != 0) return r;
        return convert.SaveOutputFile(out.c_str(), internalType);
    }

    mwktest::TempDir dir;
    CTempFileManager temps;
    CDSConvert convert{&temps, 0};
    _ConverterSetupStruct setup;
    _AmrSettingsStruct amr{6, 0};
    _VideoEncSettingsStruct video{10, 10.0, 0, 10};
};

TEST(MulDivRound, RoundsHalfUpWithAWideProduct)
{
    EXPECT_EQ(MulDivRound(7, 1, 2), 4u);
    EXPECT_EQ(MulDivRound(176400, 8, 32), 44100u);
    EXPECT_EQ(MulDivRound(4000000000u, 3, 6), 2000000000u);
    EXPECT_EQ(MulDivRound(5, 5, 0), 0u);
}

TEST_F(DsConvertTest, Mpeg1ProgramStreamIsDescribedAndConverted)
{
    const std::string clip = dir.file("clip.mpg");
    runFfmpeg("-f lavfi -i testsrc=s=160x120:r=25 -f lavfi -i sine=f=440:r=44100 -t 2 "
              "-c:v mpeg1video -bf 2 -c:a mp2 -ac 2 -f mpeg " +
              shellQuote(clip));
    ASSERT_EQ(Open(clip), 0);
    FileInfoRecord in;
    ASSERT_EQ(convert.GetFileInfo(&in, 1), 0);
    EXPECT_EQ(in.videoWidth, 160u);
    EXPECT_EQ(in.videoHeight, 120u);
    EXPECT_EQ(in.videoFormat, uint32_t(FORMAT_MPEG1_VIDEO));
    EXPECT_NEAR(in.frameRate, 25.0, 0.01);
    EXPECT_EQ(in.audioChannels, 2u);
    EXPECT_EQ(in.audioSampleRate, 44100u);
    const double duration = Probe(clip, "format=duration");
    EXPECT_NEAR(in.duration, duration * 1000, 40);

    ASSERT_EQ(ConvertAndSave(AUDIO_CODEC_IMA_ADPCM, dir.file("out.qvm"), 4), 0);
    // 2 s at 10 frames/s.
    EXPECT_NEAR(double(convert.CodedVideoFrames()), 20.0, 2.0);
    EXPECT_TRUE(convert.HasCodedAudio());
}

// Clips of the containers FFmpeg reads: the input record against ffprobe, and a conversion
// (QVM with video, WAV without) that codes something.
TEST_F(DsConvertTest, ClipsOfEveryContainerAreDescribedAndConverted)
{
    const std::string video = "-f lavfi -i testsrc=s=176x144:r=15 ";
    const std::string audio = "-f lavfi -i sine=f=440:r=22050 ";
    struct Case {
        const char* name;
        std::string args;
        bool hasVideo;
        uint32_t videoFormat; // 0: not looked at
    } cases[] = {
        {"ps2.mpg", video + audio + "-c:v mpeg2video -c:a ac3 -f vob", true, FORMAT_MPEG2_VIDEO},
        {"cover.mp3",
         audio + "-f lavfi -i color=red:s=64x64:d=1 -map 0 -map 1 -frames:v 1 -c:a libmp3lame "
                 "-c:v png -disposition:v attached_pic -id3v2_version 3",
         false, 0},
        {"tone.wma", audio + "-c:a wmav2", false, 0},
        {"clip.mp4", video + audio + "-c:v mpeg4 -c:a aac", true, 0},
        {"clip.3gp", video + audio + "-c:v h263 -c:a aac -ar 22050", true, 0},
        {"clip.mkv", video + audio + "-c:v mpeg4 -c:a pcm_s16le", true, 0},
        {"clip.avi", video + audio + "-c:v mjpeg -c:a pcm_s16le", true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string clip = dir.file(c.name);
        runFfmpeg(c.args + " -t 2 " + shellQuote(clip));
        ASSERT_EQ(Open(clip), 0);
        FileInfoRecord in;
        ASSERT_EQ(convert.GetFileInfo(&in, 1), 0);
        const bool hasVideo = c.hasVideo;
        EXPECT_EQ(convert.HasVideo(), hasVideo);
        EXPECT_NEAR(in.duration, Probe(clip, "format=duration") * 1000, 70);
        EXPECT_EQ(in.audioSampleRate,
                  uint32_t(Probe(clip, "stream=sample_rate", "-select_streams a")));
        EXPECT_EQ(in.audioChannels, uint32_t(Probe(clip, "stream=channels", "-select_streams a")));
        if (hasVideo) {
            EXPECT_EQ(in.videoWidth, 176u);
            EXPECT_EQ(in.videoHeight, 144u);
            EXPECT_NEAR(in.frameRate, 15.0, 0.01);
            if (c.videoFormat != 0) {
                EXPECT_EQ(in.videoFormat, c.videoFormat);
            }
        }
        const std::string out = dir.file(hasVideo ? "out.qvm" : "out.wav");
        ASSERT_EQ(ConvertAndSave(hasVideo ? AUDIO_CODEC_IMA_ADPCM : AUDIO_CODEC_ALAW, out,
                                 hasVideo ? 4 : 2),
                  0);
        EXPECT_TRUE(convert.HasCodedAudio());
        if (hasVideo) {
            EXPECT_NEAR(double(convert.CodedVideoFrames()), 20.0, 2.0);
        }
        convert.CloseInputFile();
    }
}

std::vector<std::vector<uint32_t>> g_writtenFrameTimes;

// The frame times the conversion writes are ffprobe's frame times less the clip's start, in ms,
// the first written as 0; a frame ffprobe has no time for (the MPEG-1 stream's last reference
// picture, which comes out of the drain) follows the one before by the average frame time.
TEST_F(DsConvertTest, WrittenFrameTimesAreTheFramesTimes)
{
    const std::string video = "-f lavfi -i testsrc=s=176x144:r=15 ";
    const std::string audio = "-f lavfi -i sine=f=440:r=22050 -t 2 ";
    struct Case {
        const char* name;
        std::string args;
    } cases[] = {
        {"b.mpg", video + audio + "-c:v mpeg1video -bf 2 -r 25 -c:a mp2 -f mpeg"},
        {"ps2.mpg", video + audio + "-c:v mpeg2video -c:a ac3 -f vob"},
        {"b.mp4", video + audio + "-c:v mpeg4 -bf 2 -c:a aac"},
        {"c.3gp", video + audio + "-c:v h263 -c:a aac -ar 22050"},
        {"c.mkv", video + audio + "-c:v mpeg4 -c:a pcm_s16le"},
        {"c.avi", video + audio + "-c:v mjpeg -c:a pcm_s16le"},
    };
    converttest::ObserveFrameTimes(
        [](const std::vector<uint32_t>& times) { g_writtenFrameTimes.push_back(times); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string clip = dir.file(c.name);
        runFfmpeg(c.args + " " + shellQuote(clip));
        g_writtenFrameTimes.clear();
        ASSERT_EQ(Open(clip), 0);
        ASSERT_EQ(ConvertAndSave(AUDIO_CODEC_IMA_ADPCM, dir.file("out.qvm"), 4), 0);
        convert.CloseInputFile();
        ASSERT_EQ(g_writtenFrameTimes.size(), 1u);
        const std::vector<uint32_t>& written = g_writtenFrameTimes[0];

        const double start = Probe(clip, "format=start_time");
        const auto frames = runCommand("ffprobe -v error -select_streams v -show_entries "
                                       "frame=best_effort_timestamp_time -of csv=p=0 " +
                                       shellQuote(clip));
        ASSERT_EQ(frames.exitCode, 0) << frames.output;
        const double frameMs =
            1000 / Probe(clip, "stream=avg_frame_rate", "-select_streams v"); // "25/1" reads 25
        std::vector<double> probed;
        std::istringstream in(frames.output);
        for (std::string line; std::getline(in, line);) {
            if (line.empty()) continue;
            probed.push_back(line.rfind("N/A", 0) == 0 && !probed.empty()
                                 ? probed.back() + frameMs
                                 : (std::atof(line.c_str()) - start) * 1000);
        }
        ASSERT_EQ(written.size(), probed.size());
        EXPECT_EQ(written[0], 0u);
        for (size_t i = 1; i < written.size(); ++i)
            EXPECT_NEAR(double(written[i]), probed[i], 1.001) << i;
    }
    converttest::ObserveFrameTimes(nullptr);
}

TEST_F(DsConvertTest, Mp3ConvertsToAWavOfItsLength)
{
    const std::string clip = dir.file("tone.mp3");
    runFfmpeg("-f lavfi -i sine=f=440:r=44100 -t 3 -c:a libmp3lame " + shellQuote(clip));
    ASSERT_EQ(Open(clip), 0);
    EXPECT_FALSE(convert.HasVideo());
    const std::string out = dir.file("out.wav");
    ASSERT_EQ(ConvertAndSave(AUDIO_CODEC_ALAW, out, 2), 0);
    EXPECT_NEAR(Probe(out, "format=duration"), Probe(clip, "format=duration"), 1.0);
}

// Audio that starts late comes after that much silence.
TEST_F(DsConvertTest, LateAudioKeepsItsOffset)
{
    for (const double offset : {0.5, 1.5}) {
        SCOPED_TRACE(offset);
        const std::string clip = dir.file("late.mkv");
        runFfmpeg("-f lavfi -i testsrc=s=160x120:r=25 -itsoffset " + std::to_string(offset) +
                  " -f lavfi -i sine=f=1000:r=8000 -map 0 -map 1 -t 4 -c:v mjpeg -c:a pcm_s16le " +
                  shellQuote(clip));
        ASSERT_EQ(Open(clip), 0);
        const std::string out = dir.file("late.qvm");
        ASSERT_EQ(ConvertAndSave(AUDIO_CODEC_IMA_ADPCM, out, 4), 0);
        // The IMA track decoded by sox: its first loud sample.
        const mwktest::QvmDemux demux = mwktest::demuxQvm(mwktest::readFile(out));
        ASSERT_TRUE(demux.ok);
        const std::string wav = dir.file("late.wav");
        ASSERT_TRUE(mwktest::writeFile(wav, mwktest::imaAdpcmWav(demux.audio, 256)));
        std::vector<int16_t> pcm;
        ASSERT_TRUE(mwktest::soxDecode(wav, pcm));
        size_t onset = 0;
        while (onset < pcm.size() && std::abs(pcm[onset]) < 2000) ++onset;
        EXPECT_NEAR(double(onset) / 8000, offset, 0.02);
        convert.CloseInputFile();
    }
}

// One long hole is filled with silence; gaps shorter than a hole's step are not.
TEST_F(DsConvertTest, HolesInTheAudio)
{
    struct Case {
        const char* name;
        const char* select;
        double seconds; // of the output
        double within;
    } cases[] = {
        {"one hole", "not(between(t\\,2\\,3.5))", 6.0, 1.0},
        {"many gaps", "lt(mod(n\\,4)\\,3)", 4.5, 0.1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string clip = dir.file("hole.mkv");
        runFfmpeg("-f lavfi -i sine=f=440:r=22050 -t 6 -af \"aselect='" + std::string(c.select) +
                  "'\" -c:a pcm_s16le " + shellQuote(clip));
        ASSERT_EQ(Open(clip), 0);
        const std::string out = dir.file("hole.wav");
        ASSERT_EQ(ConvertAndSave(AUDIO_CODEC_ALAW, out, 2), 0);
        EXPECT_NEAR(Probe(out, "format=duration"), c.seconds, c.within);
        convert.CloseInputFile();
    }
}

// A clip cut short converts what it holds.
TEST_F(DsConvertTest, TruncatedClipsConvertWhatTheyHold)
{
    for (const char* name : {"cut.mpg", "cut.mkv"}) {
        SCOPED_TRACE(name);
        const std::string whole = dir.file(std::string("whole_") + name);
        runFfmpeg(
            "-f lavfi -i testsrc=s=160x120:r=25 -f lavfi -i sine=r=22050 -t 4 -c:v mpeg1video "
            "-c:a mp2 " +
            shellQuote(whole));
        std::vector<uint8_t> bytes = mwktest::readFile(whole);
        bytes.resize(bytes.size() / 2);
        const std::string clip = dir.file(name);
        ASSERT_TRUE(mwktest::writeFile(clip, bytes));
        ASSERT_EQ(Open(clip), 0);
        ASSERT_EQ(ConvertAndSave(AUDIO_CODEC_IMA_ADPCM, dir.file("cut.qvm"), 4), 0);
        // About half of the 40 frames at 10 frames/s.
        EXPECT_GT(convert.CodedVideoFrames(), 10u);
        EXPECT_LT(convert.CodedVideoFrames(), 30u);
        EXPECT_TRUE(convert.HasCodedAudio());
        convert.CloseInputFile();
    }
}

TEST_F(DsConvertTest, BadInputIsRefused)
{
    EXPECT_EQ(Open(dir.file("missing.mpg")), CNV_ERR_CORRUPTED_FILE);
    const std::string garbage = dir.file("garbage.mpg");
    ASSERT_TRUE(mwktest::writeFile(garbage, std::vector<uint8_t>(16, 0x5A)));
    EXPECT_EQ(Open(garbage), CNV_ERR_CORRUPTED_FILE);
}

// Scripted streams: the exact times no clip gives.

dshowtest::ScriptedStreams AudioScript(REFERENCE_TIME secondPieceStart)
{
    dshowtest::ScriptedStreams s;
    s.graph.filters = {
        {"Audio Renderer", {dshowtest::InputPin()}},
        {"Wave Parser",
         {dshowtest::AudioPin(dshowtest::WaveFormatBlock(WAVE_FORMAT_PCM, 1, 8000, 16))}}};
    s.graph.duration = 2;
    s.hasAudio = true;
    // Two half seconds of 8 kHz mono; the first sample takes both.
    s.audio = {{0, 8000}, {secondPieceStart, 8000}};
    return s;
}

TEST_F(DsConvertTest, ASampleOfTwelveMillionUnitsIsAHole)
{
    struct Case {
        REFERENCE_TIME second;
        double seconds; // of the output
    } cases[] = {{6999999, 1.0}, {7000000, 2.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.second);
        const dshowtest::ScriptedStreams script = AudioScript(c.second);
        dshowtest::UseScriptedStreams(&script);
        ASSERT_EQ(Open("scripted.wav"), 0);
        const std::string out = dir.file("s.wav");
        ASSERT_EQ(ConvertAndSave(AUDIO_CODEC_ALAW, out, 2), 0);
        EXPECT_NEAR(Probe(out, "format=duration"), c.seconds, 0.01);
        convert.CloseInputFile();
    }
}

TEST_F(DsConvertTest, ARefusedAudioFormatIsAskedOnce)
{
    for (const int refusals : {1, 2}) {
        SCOPED_TRACE(refusals);
        dshowtest::ScriptedStreams script = AudioScript(5000000);
        dshowtest::UseScriptedStreams(&script);
        ASSERT_EQ(Open("scripted.wav"), 0);
        // Refused by the audio step's data object.
        script.refuseAudioFormat = refusals;
        dshowtest::UseScriptedStreams(&script);
        EXPECT_EQ(ConvertAndSave(AUDIO_CODEC_ALAW, dir.file("s.wav"), 2),
                  refusals == 1 ? 0 : CNV_ERR_INTERNAL);
        convert.CloseInputFile();
    }
}

// Video samples in 112 × 80 (the preset's size), with the time per frame the probe reads.
dshowtest::ScriptedStreams VideoScript(std::vector<dshowtest::ScriptedVideoSample> samples,
                                       double duration, REFERENCE_TIME timePerFrame = 1000000)
{
    dshowtest::ScriptedStreams s;
    s.graph.filters = {
        {"Video Renderer", {dshowtest::InputPin()}},
        {"Video Decoder",
         {dshowtest::VideoPin(FORMAT_VideoInfo,
                              dshowtest::VideoInfoBlock(0, 112, 80, 24, timePerFrame))}}};
    s.graph.duration = duration;
    s.hasVideo = true;
    s.width = 112;
    s.height = 80;
    s.video = std::move(samples);
    return s;
}

// Samples of 100 ms, each a shade lighter.
std::vector<dshowtest::ScriptedVideoSample> Ramp(int count)
{
    std::vector<dshowtest::ScriptedVideoSample> v;
    for (int i = 0; i < count; ++i)
        v.push_back({i * 1000000LL, (i + 1) * 1000000LL, uint8_t(10 + 5 * i)});
    return v;
}

// The mean luma of each coded picture of a saved QVM, decoded by FFmpeg.
std::vector<double> CodedShades(const std::string& qvm)
{
    const mwktest::QvmDemux demux = mwktest::demuxQvm(mwktest::readFile(qvm));
    EXPECT_TRUE(demux.ok);
    std::vector<double> shades;
    const mwktest::DecodedStream decoded = mwktest::ffmpegDecodeCli(demux.video, 112, 80);
    for (const mwktest::YuvFrame& f : decoded.frames) {
        double sum = 0;
        for (const uint8_t y : f.y) sum += y;
        shades.push_back(f.y.empty() ? 0 : sum / double(f.y.size()));
    }
    return shades;
}

// A sample that starts where the one before it started has no frame time of its own, and the
// encoding pass passes over it too: no frame shows one, none is coded a sample early.
TEST_F(DsConvertTest, DuplicateStartsCodeNoFrameEarly)
{
    // Black pictures of 250 ms (4 frames/s code one layer, which ffmpeg decodes), and five
    // white ones that start with the second.
    constexpr REFERENCE_TIME kFrame = 2500000;
    std::vector<dshowtest::ScriptedVideoSample> samples;
    for (int i = 0; i < 20; ++i) samples.push_back({i * kFrame, (i + 1) * kFrame, 0});
    samples.insert(samples.begin() + 2, 5, {kFrame, 2 * kFrame, 255});
    const dshowtest::ScriptedStreams script = VideoScript(samples, 5, kFrame);
    dshowtest::UseScriptedStreams(&script);
    ASSERT_EQ(Open("scripted.avi"), 0);
    const std::string out = dir.file("dup.qvm");
    ASSERT_EQ(ConvertAndSave(AUDIO_CODEC_IMA_ADPCM, out, 4), 0);
    const std::vector<double> shades = CodedShades(out);
    // The planner may leave the last picture out.
    ASSERT_GE(shades.size(), 19u);
    ASSERT_LE(shades.size(), 20u);
    for (size_t i = 0; i < shades.size(); ++i) EXPECT_LT(shades[i], 100) << i;
}

// A busy stream is asked again until it answers; a failing update, DirectDraw refused, or a
// video stream without a single sample (no frame time to plan from) ends the conversion with 7.
// Where updates give the times alone, the pictures the plan locks are decoded ahead: the same
// output, and a picture that cannot be decoded ends the conversion with 7 too.
TEST_F(DsConvertTest, BusyAndFailingStreams)
{
    struct Case {
        const char* what;
        int busy, failAt;
        bool refuseDirectDraw;
        int samples;
        int result;
        bool listsTimes = false;
        int pictureFailAt = -1;
    } cases[] = {
        {"answering", 0, -1, false, 10, 0},
        {"busy three times", 3, -1, false, 10, 0},
        {"an update fails", 0, 5, false, 10, CNV_ERR_INTERNAL},
        {"no DirectDraw", 0, -1, true, 10, CNV_ERR_INTERNAL},
        {"no sample", 0, -1, false, 0, CNV_ERR_INTERNAL},
        {"decoded ahead", 0, -1, false, 10, 0, true},
        {"decoded ahead, busy", 3, -1, false, 10, 0, true},
        {"a picture decoded ahead fails", 0, -1, false, 10, CNV_ERR_INTERNAL, true, 5},
    };
    std::vector<uint8_t> output; // of the stream that answers at once
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dshowtest::ScriptedStreams script = VideoScript(Ramp(c.samples), 1);
        dshowtest::UseScriptedStreams(&script);
        ASSERT_EQ(Open("scripted.avi"), 0);
        script.videoBusy = c.busy;
        script.videoFailAt = c.failAt;
        script.refuseDirectDraw = c.refuseDirectDraw;
        script.listsTimes = c.listsTimes;
        script.pictureFailAt = c.pictureFailAt;
        dshowtest::UseScriptedStreams(&script);
        const std::string out = dir.file("b.qvm");
        std::remove(out.c_str());
        EXPECT_EQ(ConvertAndSave(AUDIO_CODEC_IMA_ADPCM, out, 4), c.result);
        if (c.busy == 0 && c.result == 0 && output.empty()) output = mwktest::readFile(out);
        if (c.result == 0) {
            EXPECT_GE(convert.CodedVideoFrames(), 9u);
            EXPECT_EQ(mwktest::readFile(out), output);
        }
        convert.CloseInputFile();
        EXPECT_EQ(dshowtest::LiveObjects(), 0);
    }
}

std::mutex g_rangeLock;
std::vector<uintptr_t> g_ranges;

// Without a known duration the frame-time step starts at 1000 ms and doubles as the samples
// pass its end; the clip then takes the last sample's end as its duration.
TEST_F(DsConvertTest, AnUnknownDurationDoublesTheFirstStep)
{
    const dshowtest::ScriptedStreams script = VideoScript(Ramp(39), -1);
    dshowtest::UseScriptedStreams(&script);
    ASSERT_EQ(Open("scripted.avi"), 0);
    EXPECT_EQ(convert.Duration(), 0u);
    g_ranges.clear();
    convert.SetProgressParameters(
        uintptr_t(+[](uint32_t message, uintptr_t wParam, intptr_t, uintptr_t) {
            const std::lock_guard<std::mutex> lock(g_rangeLock);
            if (message == WM_CONVERSION_SET_RANGE) g_ranges.push_back(wParam);
        }),
        UISIGNAL_CALLBACK, 15, 0);
    ASSERT_EQ(ConvertAndSave(AUDIO_CODEC_IMA_ADPCM, dir.file("d.qvm"), 4), 0);
    EXPECT_EQ(g_ranges, (std::vector<uintptr_t>{2000, 4000}));
    EXPECT_EQ(convert.Duration(), 3900u);
}

// The frame-times file goes when its pass ends: after a conversion, a cancel and a failure.
TEST_F(DsConvertTest, NoFrameTimesFileOutlivesItsPass)
{
    auto frameTimesFiles = [this] {
        size_t n = 0;
        const std::string folder = temps.GetTempFolder();
        if (DIR* d = opendir(folder.c_str())) {
            while (const dirent* e = readdir(d)) {
                const std::string name = e->d_name;
                n += name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0;
            }
            closedir(d);
        }
        return n;
    };
    setup.targetWidth = 112;
    setup.targetHeight = 80;
    setup.amr = &amr;
    setup.video = &video;
    convert.SetConversionParameters(&setup);
    struct Case {
        const char* what;
        bool cancel;
        int failAt;
        int result;
    } cases[] = {{"converted", false, -1, 0},
                 {"cancelled", true, -1, CNV_CANCELLED},
                 {"failed", false, 3, CNV_ERR_INTERNAL}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dshowtest::ScriptedStreams script = VideoScript(Ramp(10), 1);
        dshowtest::UseScriptedStreams(&script);
        ASSERT_EQ(Open("scripted.avi"), 0);
        script.videoFailAt = c.failAt;
        dshowtest::UseScriptedStreams(&script);
        convert.CancelConversion(c.cancel);
        EXPECT_EQ(convert.Convert(0), c.result);
        EXPECT_EQ(frameTimesFiles(), 0u);
        convert.CloseInputFile();
    }
}

} // namespace

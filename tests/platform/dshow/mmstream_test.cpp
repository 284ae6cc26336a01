// Multimedia streams over clips ffmpeg makes: the video samples' times against ffprobe's frame
// times, the same samples on every opening, and the audio read through one cursor shared by
// every sample of the stream.
#include "platform/dshow/dshow_test_hooks.h"
#include "platform/dshow/mmstream.h"
#include "tests/platform/dshow/graph_view.h"
#include "tests/support/riff_bytes.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using mwktest::shellQuote;

// An opened stream with one primary stream.
IAMMultiMediaStream* Open(const std::string& path, const GUID& purpose)
{
    IAMMultiMediaStream* s = nullptr;
    EXPECT_EQ(CreateMultiMediaStream(&s), S_OK);
    EXPECT_EQ(s->Initialize(STREAMTYPE_READ, 0, nullptr), S_OK);
    EXPECT_EQ(s->AddMediaStream(nullptr, &purpose, 0, nullptr), S_OK);
    EXPECT_EQ(s->OpenFile(path.c_str(), AMMSF_NOCLOCK), S_OK);
    return s;
}

struct Times {
    REFERENCE_TIME start, end;
    friend bool operator==(const Times&, const Times&) = default;
};

std::vector<Times> VideoSamples(const std::string& path)
{
    IAMMultiMediaStream* s = Open(path, MSPID_PrimaryVideo);
    std::vector<Times> times;
    if (auto* video = GetStreamInterface<IDirectDrawMediaStream>(s, MSPID_PrimaryVideo,
                                                                 IID_IDirectDrawMediaStream)) {
        IDirectDraw* dd = nullptr;
        IDirectDrawSurface* surface = nullptr;
        IStreamSample* sample = nullptr;
        DDSURFACEDESC desc;
        EXPECT_EQ(video->GetFormat(&desc), S_OK);
        EXPECT_EQ(DirectDrawCreate(nullptr, &dd, nullptr), S_OK);
        EXPECT_EQ(dd->CreateSurface(&desc, &surface), S_OK);
        EXPECT_EQ(video->CreateSample(surface, nullptr, 0, &sample), S_OK);
        s->SetState(STREAMSTATE_RUN);
        HRESULT hr;
        while ((hr = sample->Update(0)) == S_OK) {
            Times t{};
            sample->GetSampleTimes(&t.start, &t.end, nullptr);
            times.push_back(t);
        }
        EXPECT_EQ(hr, MS_S_ENDOFSTREAM);
        SafeRelease(sample);
        SafeRelease(surface);
        SafeRelease(dd);
        video->Release();
    }
    s->Release();
    return times;
}

// ffprobe's frame times of the video, less the clip's start, in 100 ns.
std::vector<REFERENCE_TIME> ProbedFrames(const std::string& path)
{
    const auto start = mwktest::runCommand("ffprobe -v error -show_entries format=start_time -of "
                                           "default=nw=1:nk=1 " +
                                           shellQuote(path));
    const auto frames = mwktest::runCommand(
        "ffprobe -v error -select_streams v -show_entries frame=best_effort_timestamp_time -of "
        "csv=p=0 " +
        shellQuote(path));
    EXPECT_EQ(frames.exitCode, 0) << frames.output;
    const double t0 = std::atof(start.output.c_str());
    std::vector<REFERENCE_TIME> times;
    std::istringstream in(frames.output);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) times.push_back(std::llround((std::atof(line.c_str()) - t0) * 1e7));
    return times;
}

TEST(MultiMediaStream, VideoSamplesFollowTheFramesAndRepeatOnReopening)
{
    mwktest::TempDir dir;
    const std::string video = "-f lavfi -i testsrc=s=160x120:r=25 -f lavfi -i sine=r=44100 -t 2 ";
    struct Case {
        const char* name;
        std::string args;
    } cases[] = {
        {"b.mpg", video + "-c:v mpeg1video -bf 2 -c:a mp2 -f mpeg"},
        {"p.vob", video + "-c:v mpeg2video -c:a ac3 -f vob"},
        {"c.mp4", video + "-c:v mpeg4 -bf 2 -c:a aac"},
        {"c.mkv", video + "-c:v mpeg4 -c:a pcm_s16le"},
        {"c.avi", video + "-c:v mjpeg -c:a pcm_s16le"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string clip = dir.file(c.name);
        mwktest::runFfmpeg(c.args + " " + shellQuote(clip));
        const std::vector<Times> samples = VideoSamples(clip);
        const std::vector<REFERENCE_TIME> probed = ProbedFrames(clip);
        ASSERT_EQ(samples.size(), probed.size());
        for (size_t i = 0; i < samples.size(); ++i) {
            EXPECT_NEAR(double(samples[i].start), double(probed[i]), 10) << i;
            EXPECT_GT(samples[i].end, samples[i].start) << i;
        }
        EXPECT_EQ(VideoSamples(clip), samples);
    }
}

// One sample's times and, when it was locked, the lock's result and a digest of its pixels (0
// otherwise).
struct Picture {
    Times times;
    uint64_t digest;
    HRESULT lock = S_OK;
    friend bool operator==(const Picture&, const Picture&) = default;
};

uint64_t Digest(const uint8_t* p, int32_t width, int32_t height, int32_t pitch)
{
    uint64_t h = 1469598103934665603ull;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width * 3; ++x)
            h = (h ^ p[ptrdiff_t(y) * pitch + x]) * 1099511628211ull;
    return h;
}

// The video samples of one opening; the surface is locked for the samples lock(i) picks. With a
// plan, the stream is told of the samples to be locked first.
std::vector<Picture> VideoPictures(const std::string& path, const std::function<bool(size_t)>& lock,
                                   const std::vector<uint32_t>& plan = {})
{
    IAMMultiMediaStream* s = Open(path, MSPID_PrimaryVideo);
    std::vector<Picture> pictures;
    auto* video = GetStreamInterface<IDirectDrawMediaStream>(s, MSPID_PrimaryVideo,
                                                             IID_IDirectDrawMediaStream);
    EXPECT_NE(video, nullptr);
    if (video && !plan.empty()) {
        void* lockPlan = nullptr;
        EXPECT_EQ(video->QueryInterface(IID_IVideoLockPlan, &lockPlan), S_OK);
        auto* p = static_cast<IVideoLockPlan*>(lockPlan);
        EXPECT_EQ(p->SetLockedSamples(plan.data(), uint32_t(plan.size())), S_OK);
        p->Release();
    }
    IDirectDraw* dd = nullptr;
    IDirectDrawSurface* surface = nullptr;
    IStreamSample* sample = nullptr;
    DDSURFACEDESC desc;
    if (video && video->GetFormat(&desc) == S_OK &&
        DirectDrawCreate(nullptr, &dd, nullptr) == S_OK &&
        dd->CreateSurface(&desc, &surface) == S_OK &&
        video->CreateSample(surface, nullptr, 0, &sample) == S_OK) {
        s->SetState(STREAMSTATE_RUN);
        HRESULT hr;
        while ((hr = sample->Update(0)) == S_OK) {
            Picture p{};
            sample->GetSampleTimes(&p.times.start, &p.times.end, nullptr);
            DDSURFACEDESC locked;
            if (lock(pictures.size()) &&
                (p.lock = surface->Lock(nullptr, &locked, DDLOCK_WAIT)) == S_OK) {
                p.digest = Digest(static_cast<const uint8_t*>(locked.lpSurface),
                                  int32_t(locked.dwWidth), int32_t(locked.dwHeight), locked.lPitch);
                surface->Unlock(nullptr);
            }
            pictures.push_back(p);
        }
        EXPECT_EQ(hr, MS_S_ENDOFSTREAM);
    }
    SafeRelease(sample);
    SafeRelease(surface);
    SafeRelease(dd);
    SafeRelease(video);
    s->Release();
    return pictures;
}

// The clip cut to its first `size` bytes.
void CutTo(const std::string& path, size_t size)
{
    std::vector<uint8_t> bytes = mwktest::readFile(path);
    ASSERT_GT(bytes.size(), size);
    bytes.resize(size);
    ASSERT_TRUE(mwktest::writeFile(path, bytes));
}

// The decoder's own pass over the clip (every picture decoded), and the times-only pass of the
// same frame source, on the graph the multimedia stream rendered.
void DecoderPass(const std::string& path, bool timesListed, std::vector<Picture>* decoded,
                 std::vector<Times>* listed)
{
    IAMMultiMediaStream* s = Open(path, MSPID_PrimaryVideo);
    IGraphBuilder* graph = nullptr;
    ASSERT_EQ(s->GetFilterGraph(&graph), S_OK);
    IVideoFrameSource* source = dshowview::VideoSource(graph);
    ASSERT_NE(source, nullptr);
    int32_t w = 0, h = 0;
    source->GetPictureSize(&w, &h);
    std::vector<uint8_t> pixels(size_t(w) * 3 * size_t(h));
    Picture p{};
    HRESULT hr;
    while ((hr = source->ReadPicture(pixels.data(), w * 3, &p.times.start, &p.times.end)) == S_OK) {
        p.digest = Digest(pixels.data(), w, h, w * 3);
        decoded->push_back(p);
    }
    EXPECT_EQ(hr, S_FALSE);
    Times t{};
    while ((hr = source->ReadTimes(&t.start, &t.end)) == S_OK) listed->push_back(t);
    EXPECT_EQ(hr, timesListed ? S_FALSE : E_NOTIMPL);
    source->Release();
    graph->Release();
    s->Release();
}

// Where the container gives presentation times, a pass that reads only the samples' times
// decodes nothing; its times are exactly the decoder's, and a lock of the surface still gives
// the sample's own picture, however many samples went by unlocked. MPEG-1 program streams leave
// the time out of most reference pictures; their times follow the decoder's rule for them, on
// every shape of stream ffmpeg makes: with 0 to 3 B pictures, closed and open groups of 1, 12
// and 15 pictures, a clip cut off inside a group, and a clip of one picture; the rule holds for
// MPEG-1 video in the other containers and as a bare stream too. Raw pictures in an AVI are
// listed and passed over without reading their bytes, dropped frames included.
TEST(MultiMediaStream, TimesWithoutDecodingAreTheDecodersTimes)
{
    mwktest::TempDir dir;
    const std::string video = "-f lavfi -i testsrc=s=176x144:r=15 ";
    const std::string audio = "-f lavfi -i sine=f=440:r=22050 -t 2 ";
    const std::string mpeg = "-f lavfi -i testsrc=s=176x144:r=25 -f lavfi -i sine=r=44100 -t 2 "
                             "-c:a mp2 -f mpeg -c:v mpeg1video ";
    struct Case {
        const char* name;
        std::string args;
        bool timesListed;
        size_t cutTo = 0; // bytes the clip is cut to, 0 for the whole clip
    } cases[] = {
        {"b.mpg", video + audio + "-c:v mpeg1video -bf 2 -r 25 -c:a mp2 -f mpeg", true},
        {"bf0.mpg", mpeg + "-bf 0 -g 12", true},
        {"bf0c.mpg", mpeg + "-bf 0 -g 15 -flags +cgop -sc_threshold 1000000000", true},
        {"bf1.mpg", mpeg + "-bf 1 -g 12", true},
        {"bf1c.mpg", mpeg + "-bf 1 -g 15 -flags +cgop -sc_threshold 1000000000", true},
        {"bf2.mpg", mpeg + "-bf 2 -g 15", true},
        {"bf2c.mpg", mpeg + "-bf 2 -g 12 -flags +cgop -sc_threshold 1000000000", true},
        {"bf3.mpg", mpeg + "-bf 3 -g 12", true},
        {"bf3c.mpg", mpeg + "-bf 3 -g 15 -flags +cgop -sc_threshold 1000000000", true},
        {"intra.mpg", mpeg + "-g 1", true},
        {"cut.mpg", mpeg + "-bf 2 -g 15", true, 60000},
        {"one.mpg", mpeg + "-bf 2 -frames:v 1", true},
        {"mpeg1.avi", video + audio + "-c:v mpeg1video -bf 2 -r 25 -c:a pcm_s16le", true},
        {"mpeg1.mkv", video + audio + "-c:v mpeg1video -bf 3 -r 25 -c:a pcm_s16le", true},
        {"mpeg1.mp4", video + audio + "-c:v mpeg1video -bf 2 -r 25 -c:a aac", true},
        {"raw.m1v", video + "-t 2 -c:v mpeg1video -bf 2 -r 25 -f mpeg1video", true},
        {"ps2.mpg", video + audio + "-c:v mpeg2video -c:a ac3 -f vob", true},
        {"b.mp4", video + audio + "-c:v mpeg4 -bf 2 -c:a aac", true},
        {"c.3gp", video + audio + "-c:v h263 -c:a aac -ar 22050", true},
        {"c.mkv", video + audio + "-c:v mpeg4 -c:a pcm_s16le", true},
        {"c.avi", video + audio + "-c:v mjpeg -c:a pcm_s16le", true},
        {"raw.avi", video + audio + "-c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le", true},
        {"rawdropped.avi",
         video + audio +
             "-vf \"select='not(between(n\\,3\\,5))'\" -fps_mode passthrough "
             "-c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string clip = dir.file(c.name);
        mwktest::runFfmpeg(c.args + " " + shellQuote(clip));
        if (c.cutTo) {
            ASSERT_NO_FATAL_FAILURE(CutTo(clip, c.cutTo));
        }
        std::vector<Picture> decoded;
        std::vector<Times> listed;
        DecoderPass(clip, c.timesListed, &decoded, &listed);
        ASSERT_FALSE(decoded.empty());
        std::vector<Times> decodedTimes;
        for (const Picture& p : decoded) decodedTimes.push_back(p.times);
        if (c.timesListed) {
            EXPECT_EQ(listed, decodedTimes);
        }

        std::vector<Picture> timesOnly = VideoPictures(clip, [](size_t) { return false; });
        std::vector<Times> sampleTimes;
        for (const Picture& p : timesOnly) sampleTimes.push_back(p.times);
        EXPECT_EQ(sampleTimes, decodedTimes);

        // Every third sample locked, the first one included.
        const auto third = [](size_t i) { return i % 3 == 0; };
        std::vector<Picture> expected = decoded;
        for (size_t i = 0; i < expected.size(); ++i)
            if (!third(i)) expected[i].digest = 0;
        EXPECT_EQ(VideoPictures(clip, third), expected);
        EXPECT_EQ(VideoPictures(clip, [](size_t) { return true; }), decoded);

        // The same, with the locked samples decoded ahead: told of every third, and of every
        // sample.
        std::vector<uint32_t> thirds, all;
        for (uint32_t i = 0; i < decoded.size(); ++i) {
            if (third(i)) thirds.push_back(i);
            all.push_back(i);
        }
        EXPECT_EQ(VideoPictures(clip, third, thirds), expected);
        EXPECT_EQ(VideoPictures(
                      clip, [](size_t) { return true; }, all),
                  decoded);
        // A lock off the plan, where the decoding has not passed it yet, still gives its
        // picture: only the first sample planned, then every fifth locked.
        const auto fifth = [](size_t i) { return i % 5 == 0; };
        expected = decoded;
        for (size_t i = 0; i < expected.size(); ++i)
            if (!fifth(i)) expected[i].digest = 0;
        EXPECT_EQ(VideoPictures(clip, fifth, {0}), expected);
    }
}

// Raw B, G, R pictures of an AVI are read from the file straight into the caller's rows: bottom-up
// and top-down rows, padded rows, dropped frames, passed-over pictures between them; a last
// picture cut short is decoded as before (and fails). Every picture is ffmpeg's own, byte for
// byte.
TEST(MultiMediaStream, RawPicturesReadStraightAreFfmpegsPictures)
{
    mwktest::TempDir dir;
    const std::string sound = "-f lavfi -i sine=r=22050:d=1 -c:a pcm_s16le ";
    struct Case {
        const char* name;
        std::string args;
        int width, height;
        size_t cutTo = 0; // bytes the clip is cut to, 0 for the whole clip
    } cases[] = {
        {"bottomup.avi", "-f lavfi -i testsrc=s=176x144:r=15:d=1 " + sound, 176, 144},
        {"padded.avi", "-f lavfi -i testsrc=s=175x143:r=15:d=1 " + sound, 175, 143},
        // More padded rows than one read takes.
        {"tall.avi", "-f lavfi -i testsrc=s=33x701:r=15:d=1 ", 33, 701},
        {"topdown.avi", "-f lavfi -i testsrc=s=176x144:r=15:d=1 -flipped_raw_rgb 1 ", 176, 144},
        {"dropped.avi",
         "-f lavfi -i testsrc=s=176x144:r=15:d=1 " + sound +
             "-vf \"select='not(between(n\\,3\\,5))'\" -fps_mode passthrough ",
         176, 144},
        {"cut.avi", "-f lavfi -i testsrc=s=176x144:r=15:d=1 " + sound, 176, 144, 700000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string clip = dir.file(c.name), frames = dir.file("frames.bgr");
        mwktest::runFfmpeg(c.args + "-c:v rawvideo -pix_fmt bgr24 " + shellQuote(clip));
        if (c.cutTo) {
            ASSERT_NO_FATAL_FAILURE(CutTo(clip, c.cutTo));
        }
        mwktest::runFfmpeg("-i " + shellQuote(clip) +
                           " -map 0:v -fps_mode passthrough -f rawvideo -pix_fmt bgr24 " +
                           shellQuote(frames));
        const std::vector<uint8_t> expected = mwktest::readFile(frames);
        const size_t bytes = size_t(c.width) * 3 * size_t(c.height);
        ASSERT_EQ(expected.size() % bytes, 0u);
        const size_t count = expected.size() / bytes;
        ASSERT_GT(count, 4u);
        // Every picture, then every other one with the others passed over.
        for (const int every : {1, 2}) {
            SCOPED_TRACE(every);
            IAMMultiMediaStream* s = Open(clip, MSPID_PrimaryVideo);
            IGraphBuilder* graph = nullptr;
            ASSERT_EQ(s->GetFilterGraph(&graph), S_OK);
            IVideoFrameSource* source = dshowview::VideoSource(graph);
            ASSERT_NE(source, nullptr);
            std::vector<uint8_t> picture(bytes);
            HRESULT hr = S_OK;
            size_t i = 0;
            for (; hr == S_OK; ++i) {
                if (i % every != 0) {
                    hr = source->SkipPicture();
                    continue;
                }
                REFERENCE_TIME start = 0, end = 0;
                hr = source->ReadPicture(picture.data(), c.width * 3, &start, &end);
                if (hr != S_OK) break;
                ASSERT_LT(i, count);
                EXPECT_EQ(std::memcmp(picture.data(), &expected[i * bytes], bytes), 0) << i;
            }
            EXPECT_EQ(hr, c.cutTo ? E_FAIL : S_FALSE);
            EXPECT_GE(i, count);
            source->Release();
            graph->Release();
            s->Release();
        }
    }
    EXPECT_EQ(dshowtest::LiveObjects(), 0);
}

// The times listed for one opening serve the next opening of the same file, as long as the file
// is unchanged: a file written anew under the same name gives its own times.
TEST(MultiMediaStream, ListedTimesFollowTheFileAsItIsNow)
{
    mwktest::TempDir dir;
    const std::string clip = dir.file("c.avi"), other = dir.file("other.avi");
    mwktest::runFfmpeg("-f lavfi -i testsrc=s=64x48:r=10 -t 1 -c:v mjpeg " + shellQuote(clip));
    mwktest::runFfmpeg("-f lavfi -i testsrc=s=64x48:r=15 -t 2 -c:v mjpeg " + shellQuote(other));
    const std::vector<Times> first = VideoSamples(clip);
    EXPECT_EQ(first.size(), 10u);
    EXPECT_EQ(VideoSamples(clip), first);
    const std::vector<Times> others = VideoSamples(other);
    EXPECT_EQ(others.size(), 30u);
    EXPECT_EQ(VideoSamples(clip), first);
    ASSERT_TRUE(mwktest::writeFile(clip, mwktest::readFile(other)));
    EXPECT_EQ(VideoSamples(clip), others);
}

// A plan that does not climb is refused; one the samples end before is harmless.
TEST(MultiMediaStream, LockPlansThatCannotBeKept)
{
    mwktest::TempDir dir;
    const std::string clip = dir.file("c.avi");
    mwktest::runFfmpeg("-f lavfi -i testsrc=s=64x48:r=10 -t 1 -c:v mjpeg " + shellQuote(clip));
    IAMMultiMediaStream* s = Open(clip, MSPID_PrimaryVideo);
    auto* video = GetStreamInterface<IDirectDrawMediaStream>(s, MSPID_PrimaryVideo,
                                                             IID_IDirectDrawMediaStream);
    ASSERT_NE(video, nullptr);
    void* object = nullptr;
    ASSERT_EQ(video->QueryInterface(IID_IVideoLockPlan, &object), S_OK);
    auto* plan = static_cast<IVideoLockPlan*>(object);
    const uint32_t backwards[] = {0, 4, 4}, beyond[] = {2, 500};
    EXPECT_EQ(plan->SetLockedSamples(backwards, 3), E_INVALIDARG);
    EXPECT_EQ(plan->SetLockedSamples(nullptr, 1), E_POINTER);
    EXPECT_EQ(plan->SetLockedSamples(beyond, 2), S_OK);
    plan->Release();
    video->Release();
    s->Release();
    std::vector<Picture> decoded;
    std::vector<Times> listed;
    DecoderPass(clip, true, &decoded, &listed);
    ASSERT_EQ(decoded.size(), 10u);
    std::vector<Picture> expected = decoded;
    for (size_t i = 0; i < expected.size(); ++i)
        if (i != 2) expected[i].digest = 0;
    EXPECT_EQ(VideoPictures(clip, [](size_t i) { return i == 2; }, {2, 500}), expected);
    EXPECT_EQ(dshowtest::LiveObjects(), 0);
}

// Two samples on one audio stream read on from each other; the last buffer is partial and
// comes with S_OK, the end code alone after it.
TEST(MultiMediaStream, AudioSamplesShareTheStreamsCursor)
{
    mwktest::TempDir dir;
    const std::string clip = dir.file("a.wav");
    // 1.05 s of 8 kHz mono: 16800 bytes.
    mwktest::runFfmpeg("-f lavfi -i sine=r=8000 -t 1.05 -c:a pcm_s16le " + shellQuote(clip));
    IAMMultiMediaStream* s = Open(clip, MSPID_PrimaryAudio);
    auto* audio =
        GetStreamInterface<IAudioMediaStream>(s, MSPID_PrimaryAudio, IID_IAudioMediaStream);
    ASSERT_NE(audio, nullptr);
    WAVEFORMATEX f{};
    ASSERT_EQ(audio->GetFormat(&f), S_OK);
    EXPECT_EQ(f.nChannels, 1);
    EXPECT_EQ(f.wBitsPerSample, 16);
    EXPECT_EQ(f.nSamplesPerSec, 8000u);
    std::vector<uint8_t> big(16000), small(2);
    IAudioData *bigData = nullptr, *smallData = nullptr;
    IStreamSample *bigSample = nullptr, *smallSample = nullptr;
    ASSERT_EQ(CreateAudioData(&bigData), S_OK);
    ASSERT_EQ(CreateAudioData(&smallData), S_OK);
    ASSERT_EQ(bigData->SetFormat(&f), S_OK);
    ASSERT_EQ(smallData->SetFormat(&f), S_OK);
    ASSERT_EQ(bigData->SetBuffer(uint32_t(big.size()), big.data(), 0), S_OK);
    ASSERT_EQ(smallData->SetBuffer(uint32_t(small.size()), small.data(), 0), S_OK);
    ASSERT_EQ(audio->CreateSample(bigData, 0, &bigSample), S_OK);
    ASSERT_EQ(audio->CreateSample(smallData, 0, &smallSample), S_OK);
    s->SetState(STREAMSTATE_RUN);

    REFERENCE_TIME start = 0, end = 0;
    uint32_t actual = 0;
    ASSERT_EQ(smallSample->Update(0), S_OK);
    smallSample->GetSampleTimes(&start, &end, nullptr);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, 1250); // one sample frame at 8 kHz
    ASSERT_EQ(bigSample->Update(0), S_OK);
    bigSample->GetSampleTimes(&start, &end, nullptr);
    bigData->GetInfo(nullptr, nullptr, &actual);
    EXPECT_EQ(start, 1250);
    EXPECT_EQ(actual, 16000u);
    ASSERT_EQ(bigSample->Update(0), S_OK);
    bigData->GetInfo(nullptr, nullptr, &actual);
    EXPECT_EQ(actual, 16800u - 16002u);
    EXPECT_EQ(bigSample->Update(0), MS_S_ENDOFSTREAM);
    EXPECT_EQ(smallSample->Update(0), MS_S_ENDOFSTREAM);
    // A seek to 0 reads from the start again.
    ASSERT_EQ(s->Seek(0), S_OK);
    ASSERT_EQ(smallSample->Update(0), S_OK);
    smallSample->GetSampleTimes(&start, &end, nullptr);
    EXPECT_EQ(start, 0);

    SafeRelease(bigSample);
    SafeRelease(smallSample);
    SafeRelease(bigData);
    SafeRelease(smallData);
    audio->Release();
    s->Release();
    EXPECT_EQ(dshowtest::LiveObjects(), 0);
}

TEST(MultiMediaStream, FilesThatCannotBeReadOrRendered)
{
    mwktest::TempDir dir;
    const std::string garbage = dir.file("g.mpg");
    ASSERT_TRUE(mwktest::writeFile(garbage, std::vector<uint8_t>(64, 0x5A)));
    const std::string silentVideo = dir.file("v.avi");
    mwktest::runFfmpeg("-f lavfi -i testsrc=s=64x48:r=10 -t 1 -c:v mjpeg " +
                       shellQuote(silentVideo));
    struct Case {
        std::string path;
        GUID purpose;
        HRESULT result;
    } cases[] = {
        {dir.file("missing.avi"), MSPID_PrimaryVideo, VFW_E_FILE_UNREADABLE},
        {garbage, MSPID_PrimaryAudio, VFW_E_FILE_UNREADABLE},
        {silentVideo, MSPID_PrimaryAudio, VFW_E_CANNOT_RENDER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        IAMMultiMediaStream* s = nullptr;
        ASSERT_EQ(CreateMultiMediaStream(&s), S_OK);
        ASSERT_EQ(s->Initialize(STREAMTYPE_READ, 0, nullptr), S_OK);
        ASSERT_EQ(s->AddMediaStream(nullptr, &c.purpose, 0, nullptr), S_OK);
        EXPECT_EQ(s->OpenFile(c.path.c_str(), AMMSF_NOCLOCK), c.result);
        s->Release();
    }
    EXPECT_EQ(dshowtest::LiveObjects(), 0);
}

// Pictures that stand alone (JPEG of both chroma kinds, odd sizes, one picture, damaged packets
// that give no picture) are decoded by decoders of their own, one to three of them at once; raw
// pictures of every kind and row order, which the reading thread copies itself, whatever the
// count: the pictures are those one thread decodes in turn, byte for byte, with every other
// sample planned and locked and with all of them.
TEST(MultiMediaStream, PicturesThatStandAloneDecodeApartAsTheyDecodeInTurn)
{
    mwktest::TempDir dir;
    const std::string src = "-f lavfi -i testsrc=s=176x144:r=15 -t 1 ";
    const std::string odd = "-f lavfi -i testsrc=s=37x23:r=15 -t 1 ";
    struct Case {
        const char* name;
        std::string args;
        std::vector<int> zeroed; // frames whose packets are zeroed
    } cases[] = {
        {"jpeg444.avi", src + "-c:v mjpeg -pix_fmt yuvj444p", {}},
        {"jpeg420odd.avi", odd + "-c:v mjpeg -pix_fmt yuvj420p", {}},
        {"one.avi", src + "-frames:v 1 -c:v mjpeg", {}},
        {"damaged.avi", src + "-c:v mjpeg", {4, 9, 10}},
        {"bgr24.avi", src + "-c:v rawvideo -pix_fmt bgr24", {}}, // rows bottom-up
        {"bgr24odd.avi", odd + "-c:v rawvideo -pix_fmt bgr24", {}},
        {"bgr24.nut", odd + "-c:v rawvideo -pix_fmt bgr24", {}}, // rows top-down
        {"rgb24.nut", odd + "-c:v rawvideo -pix_fmt rgb24", {}},
        {"bgra.avi", src + "-c:v rawvideo -pix_fmt bgra", {}},
        {"yuv420p.nut", odd + "-c:v rawvideo -pix_fmt yuv420p", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string clip = dir.file(c.name);
        mwktest::runFfmpeg(c.args + " " + shellQuote(clip));
        std::vector<uint8_t> bytes = mwktest::readFile(clip);
        const std::vector<mwktest::MoviChunk> frames = mwktest::moviChunks(bytes, "00dc");
        for (const int frame : c.zeroed) {
            ASSERT_LT(size_t(frame), frames.size());
            std::memset(&bytes[frames[frame].data], 0, frames[frame].size);
        }
        ASSERT_TRUE(mwktest::writeFile(clip, bytes));
        std::vector<Picture> decoded;
        std::vector<Times> listed;
        DecoderPass(clip, true, &decoded, &listed);
        ASSERT_FALSE(decoded.empty());
        std::vector<uint32_t> evens, all;
        for (uint32_t i = 0; i < listed.size(); ++i) {
            if (i % 2 == 0) evens.push_back(i);
            all.push_back(i);
        }
        const auto even = [](size_t i) { return i % 2 == 0; };
        const auto every = [](size_t) { return true; };
        dshowtest::SetDecodeAheadDecoders(0);
        const std::vector<Picture> inTurnEvens = VideoPictures(clip, even, evens);
        const std::vector<Picture> inTurnAll = VideoPictures(clip, every, all);
        if (c.zeroed.empty()) {
            EXPECT_EQ(inTurnAll, decoded);
        }
        for (const int decoders : {1, 2, 3}) {
            SCOPED_TRACE(decoders);
            dshowtest::SetDecodeAheadDecoders(decoders);
            EXPECT_EQ(VideoPictures(clip, even, evens), inTurnEvens);
            EXPECT_EQ(VideoPictures(clip, every, all), inTurnAll);
        }
        dshowtest::SetDecodeAheadDecoders(-1);
    }
    EXPECT_EQ(dshowtest::LiveObjects(), 0);
}

// Scripted pictures that stand alone, each a shade of its own, decoded by three decoders that
// take as long as decodeMs says.
dshowtest::ScriptedStreams StandAloneScript(int count, std::vector<int> decodeMs)
{
    dshowtest::ScriptedStreams s;
    s.width = 8;
    s.height = 4;
    s.hasVideo = true;
    s.listsTimes = true;
    s.standAlone = true;
    s.decodeMs = std::move(decodeMs);
    for (int i = 0; i < count; ++i)
        s.video.push_back({i * 1000000LL, (i + 1) * 1000000LL, uint8_t(10 + 5 * i)});
    return s;
}

// The samples of a scripted stream told of `plan`, with the pictures lock(i) picks.
std::vector<Picture> ScriptedPictures(const dshowtest::ScriptedStreams& script,
                                      const std::vector<uint32_t>& plan,
                                      const std::function<bool(size_t)>& lock)
{
    dshowtest::UseScriptedStreams(&script);
    std::vector<Picture> pictures = VideoPictures("scripted.avi", lock, plan);
    dshowtest::UseScriptedStreams(nullptr);
    return pictures;
}

// The digest of a scripted picture of one shade.
uint64_t Shade(const dshowtest::ScriptedStreams& script, uint8_t shade)
{
    const std::vector<uint8_t> pixels(size_t(script.width) * 3 * size_t(script.height), shade);
    return Digest(pixels.data(), script.width, script.height, script.width * 3);
}

// Decoders that finish out of order still hand the pictures over in plan order; a picture that
// fails in one of them fails its lock and every later one, as in turn; a coded picture that
// gives no picture by itself (decoding passes over it) gives the pictures one thread gives. No
// object and no thread is left.
TEST(MultiMediaStream, DecodersOfTheirOwnHandPicturesOverInPlanOrder)
{
    const size_t threadsBefore = mwktest::threadCount();
    const auto every = [](size_t) { return true; };
    std::vector<uint32_t> all;
    for (uint32_t i = 0; i < 12; ++i) all.push_back(i);
    struct Case {
        const char* what;
        std::vector<int> decodeMs;
        int failAt, lostAt;
    } cases[] = {
        {"slow first pictures", {40, 30, 20, 10, 0, 0, 0, 25, 0, 15}, -1, -1},
        {"a failure behind slower pictures", {0, 0, 30, 30, 0, 0}, 4, -1},
        {"a failure first", {0, 40, 40}, 0, -1},
        {"a lost picture behind slower ones", {0, 30, 30, 0, 0, 20, 0}, -1, 3},
        {"a lost last picture", {20, 10, 0}, -1, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dshowtest::ScriptedStreams script = StandAloneScript(12, c.decodeMs);
        script.pictureFailAt = c.failAt;
        script.lostAt = c.lostAt;
        dshowtest::SetDecodeAheadDecoders(0);
        const std::vector<Picture> inTurn = ScriptedPictures(script, all, every);
        ASSERT_EQ(inTurn.size(), 12u);
        if (c.failAt < 0 && c.lostAt < 0) {
            for (int i = 0; i < 12; ++i) EXPECT_EQ(inTurn[i].digest, Shade(script, 10 + 5 * i));
        }
        if (c.failAt >= 0) {
            EXPECT_EQ(inTurn.back().lock, E_FAIL);
        }
        dshowtest::SetDecodeAheadDecoders(3);
        EXPECT_EQ(ScriptedPictures(script, all, every), inTurn);
        EXPECT_EQ(dshowtest::LiveObjects(), 0);
        EXPECT_EQ(mwktest::threadCountSettled(threadsBefore), threadsBefore);
    }
    dshowtest::SetDecodeAheadDecoders(-1);
}

// A lock off the plan while the decoders are busy gives its picture where the decoding has not
// passed it and E_UNEXPECTED where it has; either way later locks give their own pictures, one
// thread decoding them. Releasing the stream while decoders are busy waits for them and leaves
// nothing behind.
TEST(MultiMediaStream, LocksOffThePlanAndReleasesWhileDecodersAreBusy)
{
    const size_t threadsBefore = mwktest::threadCount();
    dshowtest::SetDecodeAheadDecoders(2);
    const dshowtest::ScriptedStreams script = StandAloneScript(12, {0, 0, 0, 0, 0, 30, 30, 30, 30});
    const std::vector<Picture> locks = ScriptedPictures(
        script, {0, 5, 6, 7, 8}, [](size_t i) { return i == 0 || i == 3 || i == 10; });
    ASSERT_EQ(locks.size(), 12u);
    EXPECT_EQ(locks[0].digest, Shade(script, 10));
    if (locks[3].lock == S_OK) {
        EXPECT_EQ(locks[3].digest, Shade(script, 25));
    } else {
        EXPECT_EQ(locks[3].lock, E_UNEXPECTED);
    }
    EXPECT_EQ(locks[10].lock, S_OK);
    EXPECT_EQ(locks[10].digest, Shade(script, 60));
    // Only the first picture locked, the stream released with the rest being decoded.
    const dshowtest::ScriptedStreams slow = StandAloneScript(12, std::vector<int>(12, 20));
    std::vector<uint32_t> all;
    for (uint32_t i = 0; i < 12; ++i) all.push_back(i);
    const std::vector<Picture> first = ScriptedPictures(slow, all, [](size_t i) { return i == 0; });
    ASSERT_EQ(first.size(), 12u);
    EXPECT_EQ(first[0].digest, Shade(slow, 10));
    dshowtest::SetDecodeAheadDecoders(-1);
    EXPECT_EQ(dshowtest::LiveObjects(), 0);
    EXPECT_EQ(mwktest::threadCountSettled(threadsBefore), threadsBefore);
}

} // namespace

// Multimedia streams over clips ffmpeg makes: the video samples' times against ffprobe's frame
// times, the same samples on every opening, and the audio read through one cursor shared by
// every sample of the stream.
#include "platform/dshow/dshow_test_hooks.h"
#include "platform/dshow/mmstream.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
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

} // namespace

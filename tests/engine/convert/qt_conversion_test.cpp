// QuickTime movies that ffmpeg makes, converted through the conversion API on the QuickTime
// road: QVM and WAV outputs read back and checked with sox, the track choices and their
// warnings, the movies that cannot convert, cancels, and fake movies for what no file gives.

#include "engine/api/cnv_api.h"
#include "platform/quicktime/quicktime_test_hooks.h"
#include "tests/support/audio_tools.h"
#include "tests/support/conversion_fixture.h"
#include "tests/support/qvm_extract.h"
#include "tests/support/qvm_readback.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{

using mwktest::ConversionRoad;

using mwktest::kNormal;
using mwktest::kSmooth;
using mwktest::Preset;

// Every test here drives the handle h of the base fixture. The qttest switches are set through
// free functions and are not members of the fixture, so SetUp and TearDown both reset them and a
// fake movie or forced failure cannot reach the next test.
class QtConversion : public mwktest::ConversionTest
{
protected:
    void SetUp() override
    {
        qttest::Reset();
        ConversionTest::SetUp();
        ASSERT_TRUE(mwktest::requireTool("sox"));
        // A fatal failure in SetUp skips the test body, so no test runs unless the handle reports
        // QuickTime in use. TearDown still runs.
        ASSERT_EQ(cnvGetQuickTimeUsage(h), 1);
    }
    void TearDown() override
    {
        // The reverse of SetUp: the base fixture finishes first, while the switches still stand as
        // the test left them.
        ConversionTest::TearDown();
        qttest::Reset();
    }

    // An MJPEG movie with a 440 Hz tone in 'twos'.
    std::string MakeMovie(const std::string& name, int fps, int seconds)
    {
        // Both lavfi sources are endless, so -t behind the inputs sets the length of the output.
        // The sine source is mono; -ac 2 gives the two channels the tests expect.
        return MakeClip(name, "-f lavfi -i testsrc=size=176x144:rate=" + std::to_string(fps) +
                                  " -f lavfi -i sine=f=440:r=44100 -t " + std::to_string(seconds) +
                                  " -ac 2 -c:v mjpeg -q:v 8 -c:a pcm_s16be");
    }

    // Files in the handle's temp folder now.
    std::vector<std::string> TempFilesLeft()
    {
        // The folder is learned by asking for a temp name and taking its parent. Without a name
        // the list is empty.
        char ext[] = "x";
        char* name = cnvGetTmpFileName(h, ext);
        std::vector<std::string> left;
        if (!name) return left;
        const std::filesystem::path folder = std::filesystem::path(name).parent_path();
        // Handed back before the folder is listed, so that this probe does not count as a file
        // left over.
        cnvReturnTmpFileName(h, name);
        // With an error code, a folder that cannot be opened gives an empty list instead of an
        // exception.
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(folder, ec))
            left.push_back(e.path().string());
        return left;
    }

    // The decoded 8000 Hz audio of an IMA ADPCM QVM.
    std::vector<int16_t> ImaAudio(const mwktest::ReadBack& r)
    {
        // The QVM holds bare ADPCM blocks, so they are wrapped in a WAV with the stream's own
        // block size for sox to decode. Without an audio format there is no block size and the
        // result is empty, which the callers' length checks then catch. Each call overwrites
        // ima.wav.
        std::vector<int16_t> pcm;
        if (r.audioFormat.empty()) return pcm;
        const std::string wav = dir.file("ima.wav");
        EXPECT_TRUE(
            mwktest::writeFile(wav, mwktest::imaAdpcmWav(r.audio, r.audioFormat->nBlockAlign)));
        EXPECT_TRUE(mwktest::soxDecode(wav, pcm));
        return pcm;
    }
};

// Two lengths, two source rates, two presets and two audio choices make 16 conversions. Each movie
// is made once and opened again for its four conversions, all on the same handle.
TEST_P(QtConversion, MoviesConvertWithBothPresetsAndBothAudioCodecs)
{
    for (const int seconds : {4, 10}) {
        for (const int fps : {25, 30}) {
            const std::string src = MakeMovie("m.mov", fps, seconds);
            for (const Preset& preset : {kSmooth, kNormal}) {
                for (const uint32_t audio : {0u, 2u}) {
                    SCOPED_TRACE(testing::Message() << seconds << " s at " << fps << " fps, "
                                                    << preset.fps << " fps, audio " << audio);
                    const Converted c = ConvertFile(
                        src, mwktest::WithPreset(PresetParams(audio), preset), "out.qvm");
                    ASSERT_EQ(c.result, 0);
                    ASSERT_FALSE(c.path.empty());
                    const _FileInfoStruct* in = cnvGetInputFileInfo(h);
                    ASSERT_NE(in, nullptr);
                    EXPECT_EQ(in->duration, uint32_t(seconds * 1000));
                    EXPECT_NEAR(in->frameRate, fps, 0.01);
                    EXPECT_STREQ(in->videoCodecName, "Photo - JPEG");
                    EXPECT_STREQ(in->audioCodecName, "16-bit Big Endian");
                    EXPECT_EQ(in->audioChannels, 2);
                    EXPECT_EQ(in->audioSampleRate, 44100u);
                    const mwktest::ReadBack r = mwktest::ReadQvm(c.path);
                    // The preset limits the area of the picture; its exact width and height are
                    // not fixed here.
                    EXPECT_LE(r.width * r.height, int(preset.width * preset.height));
                    mwktest::ExpectPresetTicks(r, preset, seconds);
                    ASSERT_FALSE(r.audioFormat.empty());
                    // Audio choice 0 must give tag 0x4201 and choice 2 tag 0x11, IMA ADPCM. Only
                    // the second is decoded below, since ImaAudio builds an IMA header; the first
                    // is checked by its tag alone.
                    EXPECT_EQ(r.audioFormat->wFormatTag, audio == 0 ? 0x4201 : 0x11);
                    if (audio == 2) {
                        const std::vector<int16_t> pcm = ImaAudio(r);
                        EXPECT_NEAR(double(pcm.size()) / 8000.0, seconds, 0.1);
                        // Guards the next line, which drops 4000 samples (half a second) at each
                        // end: with fewer than 8000 the two iterators would cross. A 4 s movie
                        // gives about 32000 samples and leaves about 24000.
                        ASSERT_GT(pcm.size(), 8000u);
                        const std::vector<int16_t> middle(pcm.begin() + 4000, pcm.end() - 4000);
                        EXPECT_GT(mwktest::ToneCorrelation(middle, 440, 8000), 0.9);
                    }
                }
            }
        }
    }
}

TEST_P(QtConversion, SoundOnlyMovieIntoWav)
{
    const std::string src = MakeClip("s.mov", "-f lavfi -i sine=f=440:r=22050 -t 3 -c:a pcm_s16be");
    for (const uint32_t audio : {1u, 2u}) {
        SCOPED_TRACE(audio);
        // A new window for each round, so the messages of one conversion do not mix with those of
        // the next.
        const mwkwin::TestWindow window;
        unsigned char type = 0;
        ASSERT_EQ(cnvOpenInputFile(h, src.c_str(), type), 0);
        EXPECT_EQ(type, FILE_TYPE_QUICKTIME);
        unsigned char steps = 0;
        ASSERT_EQ(RunConversion(window, PresetParams(audio), &steps), 0);
        EXPECT_EQ(steps, 0x28); // the export is already 8000 Hz: no filter step
        const std::string out = dir.file("out.wav");
        ASSERT_EQ(cnvSaveOutputFile(h, out.c_str(), FILE_TYPE_WAV), 0);
        EXPECT_EQ(mwktest::soxi(out, 'r'), "8000");
        EXPECT_EQ(mwktest::soxi(out, 'e'), audio == 1 ? "A-law" : "IMA ADPCM");
        std::vector<int16_t> pcm;
        ASSERT_TRUE(mwktest::soxDecode(out, pcm));
        // 3 s at 8000 Hz are 24000 samples; the slack of 300 is under 40 ms.
        EXPECT_NEAR(double(pcm.size()), 24000, 300);
        EXPECT_GT(mwktest::ToneCorrelation(pcm, 440, 8000), 0.95);
    }
}

TEST_P(QtConversion, TrackChoices)
{
    const mwkwin::TestWindow window;
    unsigned char type = 0;
    // Two video tracks: the first converts, at its own rate.
    const std::string twoVideo =
        MakeClip("v2.mov", "-f lavfi -i testsrc=size=176x144:rate=25 -f lavfi -i "
                           "testsrc2=size=96x64:rate=15 -t 2 -map 0:v -map 1:v -c:v mjpeg");
    // A warning is not a failure: the code is not 0, but the file is open and the conversion below
    // runs on it.
    EXPECT_EQ(cnvOpenInputFile(h, twoVideo.c_str(), type), CNV_WARN_MULTIPLE_VIDEO);
    // The second track is 96 wide at 15 frames/s, so 176 and 25 can only come from the first.
    EXPECT_EQ(cnvGetInputFileInfo(h)->videoWidth, 176u);
    EXPECT_NEAR(cnvGetInputFileInfo(h)->frameRate, 25, 0.01);
    unsigned char steps = 0;
    ASSERT_EQ(RunConversion(window, PresetParams(2), &steps), 0);
    EXPECT_EQ(steps, 0x05); // no sound track: no audio steps
    const std::string out = dir.file("v.qvm");
    ASSERT_EQ(cnvSaveOutputFile(h, out.c_str(), FILE_TYPE_QVM), 0);
    const mwktest::ReadBack r = mwktest::ReadQvm(out);
    // 2 s at the preset's 10 frames/s make 20 ticks, with up to two more allowed at the end.
    EXPECT_GE(r.ticks.size(), 20u);
    EXPECT_LE(r.ticks.size(), 22u);
    EXPECT_TRUE(r.audio.empty());
    for (const auto& m : window.Messages(WM_CONVERSION_STEP_BEGIN))
        EXPECT_TRUE(m.lParam == 0x01 || m.lParam == 0x04) << m.lParam;
    // Two sound tracks: 8, and the first converts.
    const std::string twoSound = MakeClip("a2.mov", "-f lavfi -i sine=f=440:r=8000 -f lavfi -i "
                                                    "sine=f=1000:r=16000 -t 2 -map 0:a -map 1:a "
                                                    "-c:a pcm_s16be");
    // Opened over the first movie without a close between them: a new open replaces the input.
    EXPECT_EQ(cnvOpenInputFile(h, twoSound.c_str(), type), CNV_WARN_MULTIPLE_AUDIO);
    EXPECT_EQ(cnvGetInputFileInfo(h)->audioSampleRate, 8000u);
    const mwkwin::TestWindow second;
    ASSERT_EQ(RunConversion(second, PresetParams(1)), 0);
    const std::string wav = dir.file("a.wav");
    ASSERT_EQ(cnvSaveOutputFile(h, wav.c_str(), FILE_TYPE_WAV), 0);
    std::vector<int16_t> pcm;
    ASSERT_TRUE(mwktest::soxDecode(wav, pcm));
    // The second track carries 1000 Hz, so a strong match with 440 Hz shows which track was
    // converted.
    EXPECT_GT(mwktest::ToneCorrelation(pcm, 440, 8000), 0.95);
}

TEST_P(QtConversion, FiftyAndSixtyFramesPerSecondEndWithInternal)
{
    for (const int fps : {50, 60}) {
        SCOPED_TRACE(fps);
        const std::string src = MakeMovie("fast.mov", fps, 2);
        const mwkwin::TestWindow window;
        unsigned char type = 0;
        // These movies open without error or warning; the failure shows only once the conversion
        // runs.
        ASSERT_EQ(cnvOpenInputFile(h, src.c_str(), type), 0);
        ASSERT_EQ(RunConversion(window, PresetParams(2)), CNV_ERR_INTERNAL);
        EXPECT_EQ(window.Messages(kEndMessage).size(), 1u);
        // Only the frame-time step ran; nothing is there to save.
        const auto begun = window.Messages(WM_CONVERSION_STEP_BEGIN);
        // Has to be fatal, because the next line reads the first element.
        ASSERT_EQ(begun.size(), 1u);
        EXPECT_EQ(begun[0].lParam, 0x01);
        // The step that was begun is also ended, although the conversion failed.
        EXPECT_EQ(window.Messages(WM_CONVERSION_STEP_END).size(), 1u);
        EXPECT_EQ(cnvSaveOutputFile(h, dir.file("no.qvm").c_str(), FILE_TYPE_QVM),
                  CNV_ERR_INVALID_CALL);
        EXPECT_FALSE(std::filesystem::exists(dir.file("no.qvm")));
        EXPECT_TRUE(TempFilesLeft().empty());
    }
}

TEST_P(QtConversion, MoviesThatCannotOpen)
{
    unsigned char type = 0;
    const std::string good = MakeMovie("good.mov", 25, 1);
    const std::vector<uint8_t> bytes = mwktest::readFile(good);
    ASSERT_GT(bytes.size(), 1000u);
    mwktest::writeFile(dir.file("text.mov"), "just some text\n", 15);
    std::vector<uint8_t> garbage(4096);
    // A fixed seed gives the same garbage in each run.
    std::mt19937 random(7);
    for (uint8_t& b : garbage) b = uint8_t(random());
    mwktest::writeFile(dir.file("garbage.qt"), garbage);
    // ffmpeg writes the movie atom last: cut short, the movie has none.
    mwktest::writeFile(dir.file("cut.mov"), bytes.data(), bytes.size() / 2);
    std::filesystem::create_directory(dir.file("folder.mov"));
    for (const char* name : {"missing.mov", "text.mov", "garbage.qt", "cut.mov", "folder.mov"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(cnvOpenInputFile(h, dir.file(name).c_str(), type), CNV_ERR_CORRUPTED_FILE);
        // A failed open leaves no file information behind.
        EXPECT_EQ(cnvGetInputFileInfo(h), nullptr);
    }
    // The same file is refused with the switch on and opens with it off, so the refusal comes from
    // the switch and not from the movie.
    qttest::SetNotCopyable(true);
    EXPECT_EQ(cnvOpenInputFile(h, good.c_str(), type), CNV_ERR_NOT_ALLOWED);
    qttest::SetNotCopyable(false);
    EXPECT_EQ(cnvOpenInputFile(h, good.c_str(), type), 0);
    // Six opens have failed by now. A count of exactly 1 shows that none of them left a movie
    // alive.
    EXPECT_EQ(qttest::LiveMovies(), 1);
    EXPECT_EQ(cnvCloseInputFile(h), 0);
    EXPECT_EQ(qttest::LiveMovies(), 0);
}

TEST_P(QtConversion, TruncatedFastStartMovieConvertsWhatItHolds)
{
    const std::string whole = MakeClip(
        "fs.mov", "-f lavfi -i testsrc=size=176x144:rate=25 -f lavfi -i sine=f=440:r=8000 -t 4 "
                  "-c:v mjpeg -c:a pcm_s16be -movflags +faststart");
    const std::vector<uint8_t> bytes = mwktest::readFile(whole);
    const std::string cut = dir.file("cut.mov");
    mwktest::writeFile(cut, bytes.data(), bytes.size() / 2);
    unsigned char type = 0;
    const int opened = cnvOpenInputFile(h, cut.c_str(), type);
    // The movie atom comes first: the samples up to the cut are there.
    ASSERT_EQ(opened, 0);
    const mwkwin::TestWindow window;
    EXPECT_EQ(RunConversion(window, PresetParams(2)), 0);
    const std::string out = dir.file("cut.qvm");
    ASSERT_EQ(cnvSaveOutputFile(h, out.c_str(), FILE_TYPE_QVM), 0);
    const size_t frames = mwktest::ReadQvm(out).ticks.size();
    EXPECT_GT(frames, 0u);
    // The whole movie would give 4 s at 10 frames/s, 40 ticks; 42 is that with the usual slack.
    EXPECT_LE(frames, 42u);
}

TEST_P(QtConversion, CancelsEndWithOneSignalCarryingZero)
{
    const std::string src = MakeMovie("c.mov", 25, 10);
    std::mt19937 random(27);
    for (int i = 0; i < 8; ++i) {
        // Delays of 0 to 119 ms, the same in each run because the seed is fixed, let the cancel
        // land at different points of the conversion.
        const unsigned delayMs = random() % 120;
        SCOPED_TRACE(delayMs);
        unsigned char type = 0;
        ASSERT_EQ(cnvOpenInputFile(h, src.c_str(), type), 0);
        const mwkwin::TestWindow window;
        StartConversion(window, PresetParams(i % 2 ? 0 : 2));
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        cnvCancelConversion(h);
        EXPECT_EQ(WaitForEnd(window), 0);
        // Leaves time for a second end message to arrive before they are counted; without the wait
        // a late one would be missed.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(window.Messages(kEndMessage).size(), 1u);
        EXPECT_TRUE(TempFilesLeft().empty());
        EXPECT_EQ(cnvCloseInputFile(h), 0);
    }
}

TEST_P(QtConversion, UsageQueriesDuringAConversionLeaveItAlone)
{
    const std::string src = MakeMovie("u.mov", 25, 4);
    unsigned char type = 0;
    ASSERT_EQ(cnvOpenInputFile(h, src.c_str(), type), 0);
    const mwkwin::TestWindow window;
    std::atomic<bool> done{false};
    std::atomic<int> answers{0};
    std::thread asker([&] {
        while (!done) answers += cnvGetQuickTimeUsage(h);
    });
    // The result is kept and checked only after the join: a fatal check before it could leave the
    // test with the thread still running, and destroying a joinable thread ends the program.
    const int r = RunConversion(window, PresetParams(2));
    done = true;
    asker.join();
    EXPECT_EQ(r, 0);
    EXPECT_GT(answers.load(), 0);
    const std::string out = dir.file("u.qvm");
    ASSERT_EQ(cnvSaveOutputFile(h, out.c_str(), FILE_TYPE_QVM), 0);
    const mwktest::ReadBack back = mwktest::ReadQvm(out);
    EXPECT_GE(back.ticks.size(), 40u);
    EXPECT_NEAR(double(ImaAudio(back).size()), 32000, 400);
}

TEST_P(QtConversion, FakeMovies)
{
    const std::string path = dir.file("fake.mov");
    // The file only has to exist; its four bytes are no movie. The tracks come from the fake
    // registered for this path.
    mwktest::writeFile(path, "fake", 4);
    qttest::FakeTrack video;
    video.width = 160;
    video.height = 120;
    // Copied before the duration and samples are set, so this track stays without either. Moving
    // the copy down would give it both.
    qttest::FakeTrack emptyVideo = video;
    emptyVideo.width = 320; // the box is the lasting track's
    emptyVideo.height = 240;
    video.duration = 1200;
    // 40 samples of 30 units fill the 1200 units of the track. At the movie's time scale of 600, a
    // sample lasts 1/20 s.
    video.samples = qttest::EvenSamples(40, 30); // 2 s at 20 frames/s
    qttest::FakeTrack emptySound;
    emptySound.mediaType = SoundMediaType;
    emptySound.format = QtFourCC('t', 'w', 'o', 's');
    emptySound.channels = 1;
    emptySound.sampleSize = 16;
    emptySound.sampleRate = 8000;
    qttest::FakeTrack sound = emptySound;
    sound.duration = 1200;
    unsigned char type = 0;
    // Tracks of no duration are passed over without a warning.
    qttest::SetFakeMovie(path, {600, {emptyVideo, video, emptySound, sound}});
    ASSERT_EQ(cnvOpenInputFile(h, path.c_str(), type), 0);
    EXPECT_EQ(cnvGetInputFileInfo(h)->duration, 2000u);
    EXPECT_EQ(cnvGetInputFileInfo(h)->videoWidth, 160u);
    EXPECT_NEAR(cnvGetInputFileInfo(h)->frameRate, 20, 1e-9);
    {
        const mwkwin::TestWindow window;
        ASSERT_EQ(RunConversion(window, PresetParams(2)), 0);
        const std::string out = dir.file("fake.qvm");
        ASSERT_EQ(cnvSaveOutputFile(h, out.c_str(), FILE_TYPE_QVM), 0);
        // 40 source frames at 20 frames/s become 20 at the preset's 10.
        EXPECT_EQ(mwktest::ReadQvm(out).ticks.size(), 20u);
    }
    // A movie time scale of 0: no duration, no frame rate, and nothing to convert.
    qttest::SetFakeMovie(path, {0, {video, sound}});
    // The open itself still succeeds with a time scale of 0; the conversion is what fails.
    ASSERT_EQ(cnvOpenInputFile(h, path.c_str(), type), 0);
    EXPECT_EQ(cnvGetInputFileInfo(h)->duration, 0u);
    EXPECT_EQ(cnvGetInputFileInfo(h)->frameRate, 0.0);
    {
        const mwkwin::TestWindow window;
        EXPECT_EQ(RunConversion(window, PresetParams(2)), CNV_ERR_INTERNAL);
        EXPECT_EQ(window.Messages(kEndMessage).size(), 1u);
    }
    // A graphics world or an export that fails ends with 7.
    qttest::SetFakeMovie(path, {600, {video, sound}});
    for (const bool gworld : {true, false}) {
        SCOPED_TRACE(gworld);
        ASSERT_EQ(cnvOpenInputFile(h, path.c_str(), type), 0);
        // Both switches are set in each round, so the second round turns the graphics world
        // failure off again and tests the export failure alone.
        qttest::SetGWorldFails(gworld);
        qttest::SetExportFails(!gworld);
        const mwkwin::TestWindow window;
        EXPECT_EQ(RunConversion(window, PresetParams(2)), CNV_ERR_INTERNAL);
        EXPECT_TRUE(TempFilesLeft().empty());
    }
}

// Runs the tests above on the QuickTime road alone. The empty first argument leaves the suite name
// without a prefix, and roadName supplies the ending of each test's name.
INSTANTIATE_TEST_SUITE_P(, QtConversion, mwktest::Roads({ConversionRoad::QuickTime}),
                         mwktest::roadName);

} // namespace

// The conversion API driven as the desktop program drives it, on clips that ffmpeg makes.
#include "engine/api/cnv_api.h"
#include "platform/quicktime/quicktime_test_hooks.h"
#include "platform/win/win32.h"
#include "platform/win/win_test_hooks.h"
#include "tests/support/audio_tools.h"
#include "tests/support/conversion_fixture.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/riff_bytes.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

class CnvApi : public mwktest::ConversionTest
{
protected:
    double SoxDuration(const std::string& path)
    {
        const auto r = mwktest::runCommand("sox --i -D " + mwktest::shellQuote(path));
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return std::atof(r.output.c_str());
    }
};

// Step messages for every announced bit, in order, with the progress rule.
void CheckSteps(const std::vector<MSG>& messages, unsigned char announced)
{
    unsigned char seen = 0;
    bool inStep = false;
    uintptr_t length = 0, last = 0;
    bool anyProgress = false;
    for (const MSG& m : messages) {
        if (m.message == WM_CONVERSION_STEP_BEGIN) {
            EXPECT_FALSE(inStep);
            inStep = true;
            length = m.wParam;
            last = 0;
            anyProgress = false;
            EXPECT_TRUE(announced & m.lParam) << "unannounced step " << m.lParam;
            EXPECT_FALSE(seen & m.lParam) << "step twice " << m.lParam;
            EXPECT_GT(unsigned(m.lParam), unsigned(seen)) << "steps out of order";
            seen |= uint8_t(m.lParam);
        } else if (m.message == WM_CONVERSION_PROGRESS) {
            EXPECT_TRUE(inStep);
            if (anyProgress) {
                EXPECT_GE(m.wParam, last);
            }
            EXPECT_LT(m.wParam, length);
            last = m.wParam;
            anyProgress = true;
        } else if (m.message == WM_CONVERSION_STEP_END) {
            EXPECT_TRUE(inStep);
            inStep = false;
        }
    }
    EXPECT_FALSE(inStep);
    EXPECT_EQ(seen, announced);
}

void CheckSteps(const mwkwin::TestWindow& window, unsigned char announced)
{
    CheckSteps(window.Messages(), announced);
}

TEST_P(CnvApi, WavClipConvertsToAlawAndImaWavFiles)
{
    ASSERT_TRUE(mwktest::requireTool("sox"));
    const std::string src =
        MakeClip("tone.wav", "-f lavfi -i sine=f=440:r=44100 -t 3 -ac 2 -c:a pcm_s16le");
    const double srcDuration = SoxDuration(src);
    for (const uint32_t codec : {1u, 2u}) {
        SCOPED_TRACE(codec);
        unsigned char type = 99;
        ASSERT_EQ(cnvOpenInputFile(h, src.c_str(), type), 0);
        EXPECT_EQ(type, FILE_TYPE_WAV);
        const _FileInfoStruct* in = cnvGetInputFileInfo(h);
        ASSERT_NE(in, nullptr);
        EXPECT_EQ(in->audioSampleRate, 44100u);
        EXPECT_EQ(in->audioChannels, 2);
        EXPECT_EQ(in->audioFormat, 7u);
        EXPECT_EQ(in->videoFormat, 0u);
        mwkwin::TestWindow window;
        unsigned char steps = 0;
        ASSERT_EQ(RunConversion(window, PresetParams(codec), &steps), 0);
        EXPECT_EQ(steps, 0x38);
        EXPECT_EQ(window.Count(kEndMessage), 1);
        CheckSteps(window, steps);
        EXPECT_EQ(cnvGetConversionResult(h), 0);
        EXPECT_EQ(cnvGetOutputFileInfo(h), nullptr);
        char ext[] = "wav";
        char* out = cnvGetTmpFileName(h, ext);
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(cnvSaveOutputFile(h, out, 0), 0);
        EXPECT_EQ(cnvSaveOutputFile(h, out, 2), CNV_ERR_INVALID_CALL); // one save per conversion
        const _FileInfoStruct* info = cnvGetOutputFileInfo(h);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->audioSampleRate, 8000u);
        EXPECT_EQ(info->audioChannels, 1);
        EXPECT_EQ(info->audioFormat, 1u); // named by the ACM
        const auto probe = mwktest::runCommand(
            "ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 " +
            mwktest::shellQuote(out));
        EXPECT_NE(probe.output.find(codec == 1 ? "pcm_alaw,8000,1" : "adpcm_ima_wav,8000,1"),
                  std::string::npos)
            << probe.output;
        const double blockSeconds = codec == 1 ? 1.0 / 8000 : 505.0 / 8000;
        EXPECT_NEAR(SoxDuration(out), srcDuration, blockSeconds + 1e-3);
        std::remove(out);
        cnvReturnTmpFileName(h, out);
        EXPECT_EQ(cnvCloseInputFile(h), 0);
        EXPECT_EQ(cnvGetInputFileInfo(h), nullptr);
    }
}

TEST_P(CnvApi, AviWithoutVideoConvertsToWav)
{
    ASSERT_TRUE(mwktest::requireTool("sox"));
    const std::string src =
        MakeClip("audio.avi", "-f lavfi -i sine=f=300:r=22050 -t 2 -c:a pcm_s16le -f avi");
    unsigned char type = 0;
    ASSERT_EQ(cnvOpenInputFile(h, src.c_str(), type), 0);
    EXPECT_EQ(type, FILE_TYPE_AVI);
    mwkwin::TestWindow window;
    ASSERT_EQ(RunConversion(window, PresetParams(2)), 0);
    const std::string out = dir.file("out.wav");
    ASSERT_EQ(cnvSaveOutputFile(h, out.c_str(), 2), 0);
    EXPECT_NEAR(SoxDuration(out), 2.0, 505.0 / 8000 + 0.01);
}

TEST_P(CnvApi, CompressedAudioConvertsThroughAcm)
{
    ASSERT_TRUE(mwktest::requireTool("sox"));
    struct Case {
        const char* name;
        const char* args;
    } cases[] = {
        {"msadpcm.wav", "-f lavfi -i sine=f=440:r=22050 -t 2 -ac 2 -c:a adpcm_ms"},
        {"ext.wav", "-f lavfi -i sine=f=440:r=48000 -t 2 -ac 2 -c:a pcm_s16le -rf64 never "
                    "-write_bext 0 -f wav -fflags +bitexact -map_metadata -1 -ac 2"},
        {"named.wmv", "-f lavfi -i sine=f=440:r=16000 -t 2 -c:a pcm_s16le -f wav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string src = MakeClip(c.name, c.args);
        unsigned char type = 0;
        ASSERT_EQ(cnvOpenInputFile(h, src.c_str(), type), 0);
        EXPECT_EQ(type, FILE_TYPE_WAV); // by content, whatever the name says
        mwkwin::TestWindow window;
        ASSERT_EQ(RunConversion(window, PresetParams(1)), 0);
        const std::string out = dir.file(std::string(c.name) + ".out.wav");
        ASSERT_EQ(cnvSaveOutputFile(h, out.c_str(), 2), 0);
        EXPECT_NEAR(SoxDuration(out), 2.0, 0.02);
    }
}

TEST_P(CnvApi, AviWithVideoOpensThroughIcmAndConvertsToQvm)
{
    struct Case {
        const char* name;
        const char* args;
        uint32_t audioCodec;
    } cases[] = {
        {"mjpeg.avi",
         "-f lavfi -i testsrc=size=640x480:rate=25 -f lavfi -i sine=f=440:r=44100 -t 2 -ac 2 -c:v "
         "mjpeg -q:v 5 -c:a pcm_s16le -f avi",
         2},
        {"mpeg4.avi",
         "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=f=300:r=44100 -t 2 -c:v mpeg4 "
         "-vtag DIVX -c:a pcm_s16le -f avi",
         0},
        {"rgb.avi",
         "-f lavfi -i testsrc=size=175x100:rate=4 -t 2 -c:v rawvideo -pix_fmt bgr24 -f avi", 2},
        {"cinepak.avi", "-f lavfi -i testsrc=size=160x120:rate=25 -t 1 -c:v cinepak -f avi", 2},
        {"dv.avi",
         "-f lavfi -i testsrc=size=720x576:rate=25 -t 1 -c:v dvvideo -pix_fmt yuv420p -f avi", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string src = MakeClip(c.name, c.args);
        unsigned char type = 0;
        ASSERT_EQ(cnvOpenInputFile(h, src.c_str(), type), 0);
        EXPECT_EQ(type, FILE_TYPE_AVI);
        const _FileInfoStruct* in = cnvGetInputFileInfo(h);
        ASSERT_NE(in, nullptr);
        EXPECT_NEAR(in->frameRate, std::strstr(c.name, "rgb") ? 4.0 : 25.0, 1e-6);
        EXPECT_NE(in->videoFormat, 0u);
        if (in->videoFormat == 1) {
            EXPECT_GT(std::strlen(in->videoCodecName), 0u);
        }
        mwkwin::TestWindow window;
        _ConvertParametersStruct p = PresetParams(c.audioCodec);
        unsigned char steps = 0;
        const int r = RunConversion(window, p, &steps);
        EXPECT_EQ(window.Count(kEndMessage), 1);
        EXPECT_EQ(steps & CONVERSION_STEP_ENCODE_VIDEO, CONVERSION_STEP_ENCODE_VIDEO);
        ASSERT_EQ(r, 0);
        CheckSteps(window, steps);
        const std::string out = dir.file(std::string(c.name) + ".qvm");
        ASSERT_EQ(cnvSaveOutputFile(h, out.c_str(), 0), 0);
        const _FileInfoStruct* info = cnvGetOutputFileInfo(h);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->videoFormat, 9u);
        // The picture keeps the source's aspect within the preset's pixel count.
        EXPECT_LE(info->videoWidth * info->videoHeight, 112u * 80u);
        EXPECT_LE(info->videoWidth, 256u);
    }
}

// A cancel in the middle of coding the video, with pictures being decoded ahead, ends the
// conversion at once (well within the 100 ms aimed at; bounded generously here).
TEST_P(CnvApi, CancelWhileCodingVideoEndsSoon)
{
    // Large pictures, so that the video step still runs well after its first progress message
    // however fast the road reads them.
    const std::string avi = MakeClip(
        "long.avi", "-f lavfi -i testsrc=size=640x480:rate=25 -f lavfi -i sine=r=44100 -t 30 "
                    "-c:v mjpeg -c:a pcm_s16le -f avi");
    unsigned char type = 0;
    ASSERT_EQ(cnvOpenInputFile(h, avi.c_str(), type), 0);
    mwkwin::TestWindow window;
    StartConversion(window, PresetParams(2));
    // Coding video: the step has begun and reported progress at least once.
    ASSERT_TRUE(WaitForVideoCoding(window, 12000));
    ASSERT_EQ(window.Count(kEndMessage), 0);
    const auto cancelled = std::chrono::steady_clock::now();
    cnvCancelConversion(h);
    ASSERT_NE(WaitForEnd(window, 60000), -1);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - cancelled);
    EXPECT_LT(ms.count(), 1000);
    EXPECT_EQ(cnvGetConversionResult(h), 0);
}

TEST_P(CnvApi, CancelAtRandomPointsSignalsOnceWithZeroAndLeavesNothing)
{
    const int threadsBefore = mwkwin::LiveHandleCount(mwkwin::HandleKind::Thread);
    const std::string wav =
        MakeClip("long.wav", "-f lavfi -i sine=f=440:r=44100 -t 30 -ac 2 -c:a pcm_s16le");
    // With video the cancel also falls into the video step.
    const std::string avi = MakeClip(
        "long.avi", "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=r=44100 -t 8 "
                    "-c:v mjpeg -c:a pcm_s16le -f avi");
    unsigned char type = 0;
    std::mt19937 rng(12345);
    for (int run = 0; run < 24; ++run) {
        SCOPED_TRACE(run);
        const bool video = run >= 12;
        if (run % 12 == 0) {
            ASSERT_EQ(cnvOpenInputFile(h, (video ? avi : wav).c_str(), type), 0);
        }
        mwkwin::TestWindow window;
        _ConvertParametersStruct p = PresetParams(video ? 0 : 2);
        StartConversion(window, p);
        // Even runs cancel at once and must leave nothing; odd runs at a random point, which may
        // come after the end.
        const bool atOnce = run % 2 == 0;
        if (!atOnce) std::this_thread::sleep_for(std::chrono::microseconds(rng() % 60000));
        cnvCancelConversion(h);
        ASSERT_NE(WaitForEnd(window, 60000), -1);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(window.Count(kEndMessage), 1);
        EXPECT_EQ(window.Messages(kEndMessage)[0].wParam, 0u);
        EXPECT_EQ(cnvGetConversionResult(h), 0);
        // A cancelled conversion leaves nothing to save.
        const int saved = cnvSaveOutputFile(h, dir.file("c").c_str(), video ? 4 : 2);
        if (atOnce) {
            EXPECT_EQ(saved, CNV_ERR_INVALID_CALL);
        } else {
            EXPECT_TRUE(saved == CNV_ERR_INVALID_CALL || saved == 0) << saved;
        }
    }
    // Closing the handle leaves no thread and no temp file behind, the names it gave out too.
    char ext[] = "qvm";
    const std::string name = cnvGetTmpFileName(h, ext);
    ASSERT_TRUE(mwktest::writeFile(name, "x", 1));
    const std::string folder = name.substr(0, name.rfind('/'));
    cnvClose(h);
    h = 0;
    EXPECT_EQ(mwkwin::LiveHandleCount(mwkwin::HandleKind::Thread), threadsBefore);
    EXPECT_NE(access(folder.c_str(), F_OK), 0) << folder;
}

TEST_P(CnvApi, EndByCallbackAndEvent)
{
    const std::string src =
        MakeClip("short.wav", "-f lavfi -i sine=f=440:r=8000 -t 1 -c:a pcm_s16le");
    unsigned char type = 0;
    ASSERT_EQ(cnvOpenInputFile(h, src.c_str(), type), 0);
    static std::atomic<int> ends{0};
    static std::atomic<uintptr_t> lastUser{99};
    static std::mutex lock;
    static std::vector<MSG> progress;
    // The suite runs once per road in one process: nothing of the last run stays.
    {
        std::lock_guard<std::mutex> g(lock);
        progress.clear();
    }
    ends = 0;
    _ConvertParametersStruct p = PresetParams(1);
    ASSERT_EQ(cnvSetConversionParameters(h, &p), 0);
    EXPECT_EQ(cnvGetConversionSteps(h), 0x28); // 8000 Hz: no filter step
    auto progressCb = +[](uint32_t message, uintptr_t wParam, intptr_t lParam, uintptr_t user) {
        std::lock_guard<std::mutex> g(lock);
        progress.push_back(MSG{0, message, wParam, lParam, 0});
        EXPECT_EQ(user, 77u);
    };
    auto endCb = +[](uint32_t message, uintptr_t wParam, intptr_t, uintptr_t user) {
        EXPECT_EQ(message, kEndMessage);
        EXPECT_EQ(wParam, 0u);
        lastUser = user;
        ++ends;
    };
    ASSERT_EQ(cnvSetProgressParameters(h, reinterpret_cast<unsigned long>(progressCb),
                                       UISIGNAL_CALLBACK, 0,
                                       reinterpret_cast<void*>(uintptr_t(77))),
              0);
    ASSERT_EQ(cnvSetEndOfConversionSignal(h, reinterpret_cast<unsigned long>(endCb),
                                          UISIGNAL_CALLBACK, kEndMessage),
              0);
    ASSERT_EQ(cnvStartConversion(h), 0);
    for (int i = 0; i < 2000 && ends == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(lastUser, 0u); // the end callback's user word is 0
    {
        std::lock_guard<std::mutex> g(lock);
        CheckSteps(progress, 0x28);
        progress.clear();
    }
    // Every step of a clip with video and 44.1 kHz audio, through the callback.
    const std::string clip = MakeClip(
        "clip.avi", "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=r=44100 -t 2 "
                    "-c:v mjpeg -c:a pcm_s16le -f avi");
    ASSERT_EQ(cnvOpenInputFile(h, clip.c_str(), type), 0);
    p = PresetParams(0);
    ASSERT_EQ(cnvSetConversionParameters(h, &p), 0);
    const unsigned char steps = cnvGetConversionSteps(h);
    // The DirectShow road collects the frame times in a step of its own.
    EXPECT_EQ(steps, road() == mwktest::ConversionRoad::DirectShow ? 0x3D : 0x3C);
    ends = 0;
    ASSERT_EQ(cnvSetProgressParameters(h, reinterpret_cast<unsigned long>(progressCb),
                                       UISIGNAL_CALLBACK, 0,
                                       reinterpret_cast<void*>(uintptr_t(77))),
              0);
    ASSERT_EQ(cnvSetEndOfConversionSignal(h, reinterpret_cast<unsigned long>(endCb),
                                          UISIGNAL_CALLBACK, kEndMessage),
              0);
    ASSERT_EQ(cnvStartConversion(h), 0);
    for (int i = 0; i < 6000 && ends == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(ends, 1);
    {
        std::lock_guard<std::mutex> g(lock);
        CheckSteps(progress, steps);
    }
    // An event as the end signal.
    HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    ASSERT_EQ(
        cnvSetEndOfConversionSignal(h, reinterpret_cast<unsigned long>(event), UISIGNAL_EVENT, 0),
        0);
    ASSERT_EQ(cnvStartConversion(h), 0); // a second start with the same settings
    EXPECT_EQ(WaitForSingleObject(event, 60000), WAIT_OBJECT_0);
    cnvClose(h);
    h = 0;
    CloseHandle(event);
}

TEST_P(CnvApi, BadInputsGiveTheirErrorCodes)
{
    unsigned char type = 99;
    EXPECT_EQ(cnvCheckFileType(h, dir.file("missing.avi").c_str(), type), 1);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(cnvOpenInputFile(h, dir.file("missing.avi").c_str(), type), 1);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(cnvGetInputFileInfo(h), nullptr);

    const std::string text = dir.file("notes.avi");
    mwktest::writeFile(text, "just some text\n", 15);
    EXPECT_EQ(cnvCheckFileType(h, text.c_str(), type), 0);
    EXPECT_EQ(type, FILE_TYPE_AVI); // by its name
    EXPECT_EQ(cnvOpenInputFile(h, text.c_str(), type), 1);

    // MPEG, MP3 and WMA go to the DirectShow converter, which finds 16 bytes no clip (1); the
    // standard converter does not take them (2).
    const bool directShow = road() == mwktest::ConversionRoad::DirectShow;
    const int dsOpen = directShow ? 1 : 2;
    struct Named {
        const char* name;
        int check, checkType, open;
    } named[] = {{"x.wmv", 2, 8, 1},      {"x.asf", 0, 9, 2}, {"x.rm", 2, 10, 1},
                 {"x.mpg", 0, 3, dsOpen}, {"x.mov", 0, 5, 2}, {"x.mp3", 0, 6, dsOpen},
                 {"x.wma", 0, 7, dsOpen}};
    for (const Named& n : named) {
        SCOPED_TRACE(n.name);
        const std::string path = dir.file(n.name);
        mwktest::writeFile(path, "0123456789abcdef", 16);
        EXPECT_EQ(cnvCheckFileType(h, path.c_str(), type), n.check);
        EXPECT_EQ(type, n.checkType);
        EXPECT_EQ(cnvOpenInputFile(h, path.c_str(), type), n.open);
        EXPECT_EQ(cnvGetInputFileInfo(h), nullptr);
    }

    // Tag-1 PCM of 24 bits: unusable audio, API 1, the input stays open.
    const std::string wav24 = dir.file("deep.wav");
    {
        std::vector<uint8_t> b;
        auto u32 = [&](uint32_t v) {
            for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
        };
        auto u16 = [&](uint16_t v) {
            b.push_back(uint8_t(v));
            b.push_back(uint8_t(v >> 8));
        };
        const uint32_t dataBytes = 8000 * 3;
        b.insert(b.end(), {'R', 'I', 'F', 'F'});
        u32(36 + dataBytes);
        b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
        u32(16);
        u16(1);
        u16(1);
        u32(8000);
        u32(8000 * 3);
        u16(3);
        u16(24);
        b.insert(b.end(), {'d', 'a', 't', 'a'});
        u32(dataBytes);
        b.resize(b.size() + dataBytes, 0);
        ASSERT_TRUE(mwktest::writeFile(wav24, b));
    }
    EXPECT_EQ(cnvOpenInputFile(h, wav24.c_str(), type), 1);
    EXPECT_NE(cnvGetInputFileInfo(h), nullptr);

    // Video no decompressor takes, with usable audio: 4, and the audio converts alone.
    const std::string mjpeg =
        MakeClip("mjpg.avi", "-f lavfi -i testsrc=size=64x48:rate=10 -f lavfi -i sine=r=8000 "
                             "-t 2 -c:v mjpeg -c:a pcm_s16le -f avi");
    const std::string unknown = dir.file("zzzz.avi");
    {
        // The same file with a FOURCC nobody decodes, in the stream header and the format.
        auto bytes = mwktest::readFile(mjpeg);
        for (size_t i = 0; i + 4 <= bytes.size(); ++i)
            if (std::memcmp(&bytes[i], "MJPG", 4) == 0) std::memcpy(&bytes[i], "ZZZZ", 4);
        ASSERT_TRUE(mwktest::writeFile(unknown, bytes));
    }
    EXPECT_EQ(cnvOpenInputFile(h, unknown.c_str(), type), CNV_ERR_VIDEO_NOT_SUPPORTED);
    ASSERT_NE(cnvGetInputFileInfo(h), nullptr);
    // The standard converter names the video it cannot take; on the DirectShow road there is
    // no video.
    EXPECT_EQ(cnvGetInputFileInfo(h)->videoFormat, directShow ? 0u : 8u);
    EXPECT_EQ(cnvGetConversionSteps(h), 0x28);
    {
        mwkwin::TestWindow window;
        ASSERT_EQ(RunConversion(window, PresetParams(2)), 0);
        EXPECT_EQ(cnvSaveOutputFile(h, dir.file("audio_only.qvm").c_str(), 0), 0);
    }

    // Frame rates the encoder cannot plan with are taken by the API and end the conversion
    // with 7, leaving nothing to save.
    ASSERT_EQ(cnvOpenInputFile(h, mjpeg.c_str(), type), 0);
    for (const double fps : {0.0, -10.0, std::nan("")}) {
        SCOPED_TRACE(fps);
        mwkwin::TestWindow window;
        _ConvertParametersStruct p = PresetParams(2);
        p.frameRate = fps;
        EXPECT_EQ(RunConversion(window, p), CNV_ERR_INTERNAL);
        EXPECT_EQ(cnvSaveOutputFile(h, dir.file("fps.qvm").c_str(), 4), CNV_ERR_INVALID_CALL);
    }

    // An AVI of one frame codes nothing usable on the standard road; the DirectShow road codes
    // its one picture.
    const std::string one =
        MakeClip("one.avi", "-f lavfi -i testsrc=size=64x48:rate=10 -frames:v 1 -c:v mjpeg -f avi");
    ASSERT_EQ(cnvOpenInputFile(h, one.c_str(), type), 0);
    {
        mwkwin::TestWindow window;
        const int expected = directShow ? 0 : CNV_ERR_INTERNAL;
        EXPECT_EQ(RunConversion(window, PresetParams(2)), expected);
        EXPECT_EQ(cnvGetConversionResult(h), expected);
        EXPECT_EQ(cnvSaveOutputFile(h, dir.file("one.qvm").c_str(), 4),
                  directShow ? 0 : CNV_ERR_INVALID_CALL);
    }

    // An AVI with zero frames.
    const std::string empty = MakeClip(
        "empty.avi", "-f lavfi -i testsrc=size=64x48:rate=10 -frames:v 0 -c:v mjpeg -f avi");
    const int r = cnvOpenInputFile(h, empty.c_str(), type);
    if (r == 0) {
        mwkwin::TestWindow window;
        _ConvertParametersStruct p = PresetParams(2);
        EXPECT_NE(RunConversion(window, p), 0);
        EXPECT_EQ(cnvSaveOutputFile(h, dir.file("e.qvm").c_str(), 4), CNV_ERR_INVALID_CALL);
    } else {
        EXPECT_NE(r, 0);
    }
}

TEST_P(CnvApi, CallsInTheWrongState)
{
    const std::string src = MakeClip("s.wav", "-f lavfi -i sine=r=8000 -t 1 -c:a pcm_s16le");
    unsigned char type = 0;
    _ConvertParametersStruct p = PresetParams(1);
    // Nothing opened yet: no converter to hand settings to.
    EXPECT_EQ(cnvSetConversionParameters(h, &p), CNV_ERR_INVALID_CALL);
    EXPECT_EQ(cnvStartConversion(h), CNV_ERR_INVALID_CALL);
    ASSERT_EQ(cnvOpenInputFile(h, src.c_str(), type), 0);
    EXPECT_EQ(cnvStartConversion(h), CNV_ERR_INVALID_CALL); // no parameters, no end signal
    mwkwin::TestWindow window;
    EXPECT_EQ(cnvSetProgressParameters(h, window.hwnd(), UISIGNAL_EVENT, 15, nullptr),
              CNV_ERR_INVALID_CALL);
    EXPECT_EQ(cnvSetEndOfConversionSignal(h, window.hwnd(), _UISignalType(5), kEndMessage),
              CNV_ERR_INVALID_CALL);
    p.audioCodec = 0; // AMR needs video
    EXPECT_EQ(cnvSetConversionParameters(h, &p), CNV_ERR_INVALID_CALL);
    p.audioCodec = 1;
    p.audioLevel = 101;
    EXPECT_EQ(cnvSetConversionParameters(h, &p), CNV_ERR_INVALID_CALL);
    p.audioLevel = 80;
    EXPECT_EQ(cnvSaveOutputFile(h, dir.file("o.wav").c_str(), 2),
              CNV_ERR_INVALID_CALL); // nothing converted
    ASSERT_EQ(cnvSetConversionParameters(h, &p), 0);
    ASSERT_EQ(cnvSetEndOfConversionSignal(h, window.hwnd(), UISIGNAL_WINDOW, kEndMessage), 0);
    // A closed input cannot be converted, whatever was set before.
    ASSERT_EQ(cnvCloseInputFile(h), 0);
    ASSERT_EQ(cnvSetConversionParameters(h, &p), 0);
    ASSERT_EQ(cnvSetEndOfConversionSignal(h, window.hwnd(), UISIGNAL_WINDOW, kEndMessage), 0);
    EXPECT_EQ(cnvStartConversion(h), CNV_ERR_INVALID_CALL);
    // A failed open leaves the handle not ready.
    EXPECT_EQ(cnvOpenInputFile(h, dir.file("missing.wav").c_str(), type), 1);
    EXPECT_EQ(cnvStartConversion(h), CNV_ERR_INVALID_CALL);
    ASSERT_EQ(cnvOpenInputFile(h, src.c_str(), type), 0);
    // A thread that cannot be started: an error, and no end signal.
    ASSERT_EQ(cnvSetConversionParameters(h, &p), 0);
    ASSERT_EQ(cnvSetEndOfConversionSignal(h, window.hwnd(), UISIGNAL_WINDOW, kEndMessage), 0);
    mwkwin::FailNextThreadCreations(1);
    EXPECT_EQ(cnvStartConversion(h), CNV_ERR_INTERNAL);
    EXPECT_EQ(WaitForEnd(window, 200), -1);
    ASSERT_EQ(RunConversion(window, p), 0);
    EXPECT_EQ(window.Count(kEndMessage), 1);
    EXPECT_EQ(cnvSaveOutputFile(h, dir.file("o.qvm").c_str(), 4), CNV_ERR_INVALID_CALL); // no video
    EXPECT_EQ(cnvSaveOutputFile(h, dir.file("o.wav").c_str(), 0), 0);
}

// The names in a folder, to see that a failed save leaves nothing behind.
std::vector<std::string> FolderNames(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (const dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A disk that fills up: the audio road's temp files fail and the conversion ends with 7 and
// nothing to save; a save that cannot be written gives an error and leaves no file, and can be
// made again once there is room.
TEST_P(CnvApi, FullDiskFailsTheConversionAndLeavesNoHalfWrittenOutput)
{
    ASSERT_TRUE(mwktest::requireTool("sox"));
    const std::string wav =
        MakeClip("long.wav", "-f lavfi -i sine=f=440:r=44100 -t 20 -ac 2 -c:a pcm_s16le");
    const std::string avi = MakeClip(
        "clip.avi", "-f lavfi -i testsrc=size=160x120:rate=15 -f lavfi -i sine=r=22050 -t 3 "
                    "-c:v mjpeg -c:a pcm_s16le -f avi");
    const std::string outDir = dir.file("out");
    ASSERT_EQ(mkdir(outDir.c_str(), 0700), 0);
    unsigned char type = 0;
    ASSERT_EQ(cnvOpenInputFile(h, wav.c_str(), type), 0);
    {
        // The mono source alone needs 3.5 MB of temp file.
        mwktest::FileSizeLimit full(1 << 20);
        ASSERT_TRUE(full.active());
        mwkwin::TestWindow window;
        EXPECT_EQ(RunConversion(window, PresetParams(1)), CNV_ERR_INTERNAL);
        EXPECT_EQ(window.Count(kEndMessage), 1);
    }
    EXPECT_EQ(cnvGetConversionResult(h), CNV_ERR_INTERNAL);
    EXPECT_EQ(cnvSaveOutputFile(h, (outDir + "/a.wav").c_str(), 2), CNV_ERR_INVALID_CALL);

    struct Case {
        const char* source;
        uint32_t audioCodec;
        unsigned char type;
        const char* name;
    } cases[] = {{wav.c_str(), 1, FILE_TYPE_WAV, "a.wav"},
                 {avi.c_str(), 2, FILE_TYPE_QVM, "v.qvm"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(cnvOpenInputFile(h, c.source, type), 0);
        mwkwin::TestWindow window;
        ASSERT_EQ(RunConversion(window, PresetParams(c.audioCodec)), 0);
        const std::string out = outDir + "/" + c.name;
        {
            mwktest::FileSizeLimit full(4096);
            ASSERT_TRUE(full.active());
            const int r = cnvSaveOutputFile(h, out.c_str(), c.type);
            EXPECT_NE(r, 0);
            EXPECT_NE(r, CNV_ERR_INVALID_CALL);
        }
        EXPECT_EQ(cnvGetOutputFileInfo(h), nullptr);
        EXPECT_TRUE(FolderNames(outDir).empty()) << FolderNames(outDir).front();
        // With room again the same conversion saves.
        ASSERT_EQ(cnvSaveOutputFile(h, out.c_str(), c.type), 0);
        ASSERT_NE(cnvGetOutputFileInfo(h), nullptr);
        EXPECT_EQ(FolderNames(outDir), std::vector<std::string>{c.name});
        if (c.type == FILE_TYPE_WAV) {
            EXPECT_NEAR(SoxDuration(out), 20.0, 0.01);
        }
        std::remove(out.c_str());
    }
}

// WAVs that hold nothing a conversion could use are refused at open with 1, rather than opened
// and failed at the end: a fmt chunk that cannot be read whole, no sample data, and rates the
// resampler cannot take.
TEST_P(CnvApi, WavWithoutUsableSamplesIsRefusedAtOpen)
{
    using mwktest::Chunk;
    using mwktest::fmt;
    using mwktest::riff;
    const std::vector<uint8_t> pcm = fmt(1, 1, 8000, 16000, 2, 16);
    const std::vector<uint8_t> samples(1600, 0x11);
    auto cut = [](std::vector<uint8_t> b, size_t size) {
        b.resize(size);
        return b;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool directShowReads = false; // FFmpeg's reader takes the samples there are
    } cases[] = {
        {"fmt past the end", cut(riff({{"fmt ", pcm, 200}}), 12 + 8 + 10)},
        {"fmt claims more than the file", riff({{"fmt ", pcm, 100}, {"data", samples}})},
        {"no data chunk", riff({{"fmt ", pcm}})},
        {"empty data chunk", riff({{"fmt ", pcm}, {"data", {}}})},
        {"data before a short fmt", riff({{"data", samples}, {"fmt ", pcm, 40}}), true},
        {"2147483647 Hz",
         riff({{"fmt ", fmt(1, 1, 2147483647u, 16000, 2, 16)}, {"data", samples}})},
        {"4294967295 Hz",
         riff({{"fmt ", fmt(1, 1, 4294967295u, 16000, 2, 16)}, {"data", samples}})},
        {"0 Hz", riff({{"fmt ", fmt(1, 1, 0, 16000, 2, 16)}, {"data", samples}})},
        {"999 Hz", riff({{"fmt ", fmt(1, 1, 999, 1998, 2, 16)}, {"data", samples}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file("bad.wav");
        ASSERT_TRUE(mwktest::writeFile(path, c.bytes));
        unsigned char type = 0;
        if (c.directShowReads && road() == mwktest::ConversionRoad::DirectShow) {
            EXPECT_EQ(cnvOpenInputFile(h, path.c_str(), type), 0);
            continue;
        }
        EXPECT_EQ(cnvOpenInputFile(h, path.c_str(), type), CNV_ERR_CORRUPTED_FILE);
        EXPECT_EQ(cnvGetInputFileInfo(h), nullptr);
        EXPECT_EQ(cnvStartConversion(h), CNV_ERR_INVALID_CALL);
    }
    // The lowest and highest rates a source can have, with the sample-less WAV's neighbour of
    // one block.
    for (const uint32_t rate : {1000u, 8000u, 384000u}) {
        SCOPED_TRACE(rate);
        const std::string path = dir.file("good.wav");
        ASSERT_TRUE(mwktest::writeFile(
            path, riff({{"fmt ", fmt(1, 1, rate, rate * 2, 2, 16)}, {"data", {0, 0}}})));
        unsigned char type = 0;
        EXPECT_EQ(cnvOpenInputFile(h, path.c_str(), type), 0);
    }
}

// An AVI whose audio claims a rate no conversion can take: the audio is unusable (3), and the
// video converts and saves alone.
TEST_P(CnvApi, AviAudioAtAnAbsurdRateIsLeftOut)
{
    const std::string good =
        MakeClip("av.avi", "-f lavfi -i testsrc=size=64x48:rate=10 -f lavfi -i sine=r=8000 -t 1 "
                           "-c:v mjpeg -c:a pcm_s16le -f avi");
    auto bytes = mwktest::readFile(good);
    // The second strf is the audio's WAVEFORMATEX: nSamplesPerSec 4 bytes into it.
    const char strf[] = {'s', 't', 'r', 'f'};
    auto at = std::search(bytes.begin(), bytes.end(), strf, strf + 4);
    ASSERT_NE(at, bytes.end());
    at = std::search(at + 4, bytes.end(), strf, strf + 4);
    ASSERT_NE(at, bytes.end());
    const uint32_t rate = 2147483647u;
    std::memcpy(&*(at + 12), &rate, 4);
    const std::string bad = dir.file("rate.avi");
    ASSERT_TRUE(mwktest::writeFile(bad, bytes));
    unsigned char type = 0;
    EXPECT_EQ(cnvOpenInputFile(h, bad.c_str(), type), CNV_ERR_AUDIO_NOT_SUPPORTED);
    mwkwin::TestWindow window;
    ASSERT_EQ(RunConversion(window, PresetParams(2)), 0);
    EXPECT_EQ(cnvSaveOutputFile(h, dir.file("video.qvm").c_str(), FILE_TYPE_QVM), 0);
}

// A header whose byte rate is absurd (2 GB a second) converts with buffers of the clip's real
// size, PCM and MP3 alike: the process grows by megabytes, not by what the header claims.
TEST_P(CnvApi, AbsurdByteRatesDoNotSizeTheBuffers)
{
    ASSERT_TRUE(mwktest::requireTool("sox"));
    const std::string tone = "-f lavfi -i sine=f=440:r=22050 -t 2 -ac 2 ";
    for (const std::string codec : {"libmp3lame", "pcm_s16le"}) {
        SCOPED_TRACE(codec);
        auto bytes =
            mwktest::readFile(MakeClip(codec + ".wav", tone + "-c:a " + codec + " -f wav"));
        ASSERT_GT(bytes.size(), 32u);
        ASSERT_EQ(std::memcmp(&bytes[12], "fmt ", 4), 0);
        const uint32_t absurd = 0x7FFFFFFF;
        std::memcpy(&bytes[28], &absurd, 4); // nAvgBytesPerSec
        const std::string src = dir.file("absurd.wav");
        ASSERT_TRUE(mwktest::writeFile(src, bytes));
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        unsigned char type = 0;
        ASSERT_EQ(cnvOpenInputFile(h, src.c_str(), type), 0);
        mwkwin::TestWindow window;
        ASSERT_EQ(RunConversion(window, PresetParams(1)), 0);
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 100 * 1024) << "kB";
        const std::string out = dir.file("absurd.out.wav");
        ASSERT_EQ(cnvSaveOutputFile(h, out.c_str(), 2), 0);
        // PCM's length is the data's; MP3's is estimated from the byte rate, and so is shorter.
        if (codec == "pcm_s16le") {
            EXPECT_NEAR(SoxDuration(out), 2.0, 0.01);
        }
    }
}

// Clips too short for one output sample, and the shortest that give one: a conversion either
// ends with 0 and saves a WAV ffprobe reads, or fails with 7 and leaves nothing to save.
TEST_P(CnvApi, TinyWavsConvertToAValidWavOrFail)
{
    using mwktest::fmt;
    using mwktest::riff;
    struct Case {
        uint32_t rate, samples, codec;
        int result;
    } cases[] = {
        {44100, 1, 1, CNV_ERR_INTERNAL},
        {44100, 1, 2, CNV_ERR_INTERNAL},
        {8000, 1, 1, 0},
        {8000, 1, 2, 0},
        {44100, 400, 1, 0},
        {44100, 400, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.samples << " samples at " << c.rate << " Hz, codec " << c.codec);
        const std::string path = dir.file("tiny.wav");
        ASSERT_TRUE(
            mwktest::writeFile(path, riff({{"fmt ", fmt(1, 1, c.rate, c.rate * 2, 2, 16)},
                                           {"data", std::vector<uint8_t>(2 * c.samples, 0x40)}})));
        unsigned char type = 0;
        ASSERT_EQ(cnvOpenInputFile(h, path.c_str(), type), 0);
        mwkwin::TestWindow window;
        EXPECT_EQ(RunConversion(window, PresetParams(c.codec)), c.result);
        const std::string out = dir.file("tiny.out.wav");
        if (c.result != 0) {
            EXPECT_EQ(cnvSaveOutputFile(h, out.c_str(), 2), CNV_ERR_INVALID_CALL);
            continue;
        }
        ASSERT_EQ(cnvSaveOutputFile(h, out.c_str(), 2), 0);
        const auto probe = mwktest::runCommand(
            "ffprobe -v error -show_entries stream=codec_name,sample_rate -of csv=p=0 " +
            mwktest::shellQuote(out));
        EXPECT_EQ(probe.exitCode, 0) << probe.output;
        EXPECT_NE(probe.output.find(c.codec == 1 ? "pcm_alaw,8000" : "adpcm_ima_wav,8000"),
                  std::string::npos)
            << probe.output;
    }
}

// An output that cannot be opened, a folder or a path in a missing folder, gives 1 for every
// kind of file and leaves nothing behind; the same conversion saves afterwards.
TEST_P(CnvApi, SaveOntoAFolderOrIntoAMissingFolderGivesOne)
{
    const std::string wav = MakeClip("s.wav", "-f lavfi -i sine=r=8000 -t 1 -c:a pcm_s16le");
    const std::string avi =
        MakeClip("v.avi", "-f lavfi -i testsrc=size=64x48:rate=10 -f lavfi -i sine=r=8000 -t 1 "
                          "-c:v mjpeg -c:a pcm_s16le -f avi");
    const std::string outDir = dir.file("out");
    ASSERT_EQ(mkdir(outDir.c_str(), 0700), 0);
    const std::string folder = outDir + "/taken.qvm";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    struct Case {
        const std::string& source;
        unsigned char type;
    } cases[] = {{wav, FILE_TYPE_WAV}, {avi, FILE_TYPE_QVM}, {avi, FILE_TYPE_AVI}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.type));
        unsigned char type = 0;
        ASSERT_EQ(cnvOpenInputFile(h, c.source.c_str(), type), 0);
        mwkwin::TestWindow window;
        ASSERT_EQ(RunConversion(window, PresetParams(c.type == FILE_TYPE_WAV ? 1 : 2)), 0);
        EXPECT_EQ(cnvSaveOutputFile(h, folder.c_str(), c.type), CNV_ERR_CORRUPTED_FILE);
        EXPECT_EQ(cnvSaveOutputFile(h, (outDir + "/none/x.out").c_str(), c.type),
                  CNV_ERR_CORRUPTED_FILE);
        EXPECT_EQ(cnvGetOutputFileInfo(h), nullptr);
        EXPECT_EQ(FolderNames(outDir), std::vector<std::string>{"taken.qvm"});
        EXPECT_TRUE(FolderNames(folder).empty());
        const std::string out = outDir + "/made.out";
        ASSERT_EQ(cnvSaveOutputFile(h, out.c_str(), c.type), 0);
        std::remove(out.c_str());
    }
}

// The granularity reaches the progress messages as given: 0 is 15 per step, a negative one a
// message at every frame.
TEST_P(CnvApi, ProgressGranularityAsGiven)
{
    const std::string avi =
        MakeClip("p.avi", "-f lavfi -i testsrc=size=64x48:rate=25 -t 2 -c:v mjpeg -f avi");
    std::map<int, size_t> counts;
    for (const int granularity : {15, 0, 5, -1, -7}) {
        SCOPED_TRACE(granularity);
        unsigned char type = 0;
        ASSERT_EQ(cnvOpenInputFile(h, avi.c_str(), type), 0);
        _ConvertParametersStruct p = PresetParams(2);
        ASSERT_EQ(cnvSetConversionParameters(h, &p), 0);
        mwkwin::TestWindow window;
        ASSERT_EQ(cnvSetProgressParameters(h, window.hwnd(), UISIGNAL_WINDOW, granularity, nullptr),
                  0);
        ASSERT_EQ(cnvSetEndOfConversionSignal(h, window.hwnd(), UISIGNAL_WINDOW, kEndMessage), 0);
        ASSERT_EQ(cnvStartConversion(h), 0);
        ASSERT_TRUE(window.WaitFor(kEndMessage, 120000));
        size_t progress = 0;
        bool encoding = false;
        for (const MSG& m : window.Messages()) {
            if (m.message == WM_CONVERSION_STEP_BEGIN)
                encoding = m.lParam == CONVERSION_STEP_ENCODE_VIDEO;
            else if (m.message == WM_CONVERSION_PROGRESS && encoding)
                ++progress;
        }
        counts[granularity] = progress;
    }
    EXPECT_EQ(counts[0], counts[15]);
    // 10, 20, 30, 40 and the last frame; the DirectShow road counts in ms of sample starts, and
    // the last picture starts before the last position of the step.
    EXPECT_EQ(counts[5], road() == mwktest::ConversionRoad::DirectShow ? 4u : 5u);
    EXPECT_EQ(counts[-1], 50u);
    EXPECT_EQ(counts[-7], 50u);
}

// FFmpeg complains about MS ADPCM in AVI ("Multiple frames in a packet"): none of it reaches
// the host program's stderr.
TEST_P(CnvApi, FfmpegLogLinesStayOffStderr)
{
    const std::string avi = MakeClip(
        "adpcm.avi", "-f lavfi -i testsrc=size=64x48:rate=10 -f lavfi -i sine=r=22050 -t 1 "
                     "-c:v mjpeg -c:a adpcm_ms -f avi");
    unsetenv("MWK_FFMPEG_LOG");
    testing::internal::CaptureStderr();
    unsigned char type = 0;
    const int opened = cnvOpenInputFile(h, avi.c_str(), type);
    mwkwin::TestWindow window;
    const int converted = opened == 0 ? RunConversion(window, PresetParams(2)) : -1;
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(opened, 0);
    EXPECT_EQ(converted, 0);
    EXPECT_EQ(err, "");
}

// Each setting just outside its range gives 11 on a clip with video and audio; the edges of
// the ranges are taken.
TEST_P(CnvApi, SettingsOutsideTheirRangesGiveEleven)
{
    const std::string avi =
        MakeClip("av.avi", "-f lavfi -i testsrc=size=64x48:rate=10 -f lavfi -i sine=r=8000 -t 1 "
                           "-c:v mjpeg -c:a pcm_s16le -f avi");
    unsigned char type = 0;
    ASSERT_EQ(cnvOpenInputFile(h, avi.c_str(), type), 0);
    struct Case {
        const char* what;
        void (*change)(_ConvertParametersStruct&);
        int result;
    } cases[] = {
        {"quantiser 0", [](_ConvertParametersStruct& p) { p.quantizer = 0; }, 11},
        {"quantiser 32", [](_ConvertParametersStruct& p) { p.quantizer = 32; }, 11},
        {"width 257", [](_ConvertParametersStruct& p) { p.maxWidth = 257; }, 11},
        {"height 193", [](_ConvertParametersStruct& p) { p.maxHeight = 193; }, 11},
        {"two passes", [](_ConvertParametersStruct& p) { p.videoPasses = 2; }, 11},
        {"A-law with video", [](_ConvertParametersStruct& p) { p.audioCodec = 1; }, 11},
        {"codec 3", [](_ConvertParametersStruct& p) { p.audioCodec = 3; }, 11},
        {"AMR mode 8", [](_ConvertParametersStruct& p) { p.amrMode = 8; }, 11},
        {"AMR mode -1", [](_ConvertParametersStruct& p) { p.amrMode = -1; }, 11},
        {"level 101", [](_ConvertParametersStruct& p) { p.audioLevel = 101; }, 11},
        {"quantiser 1", [](_ConvertParametersStruct& p) { p.quantizer = 1; }, 0},
        {"quantiser 31", [](_ConvertParametersStruct& p) { p.quantizer = 31; }, 0},
        {"quantiser 0x101 (its low byte)", [](_ConvertParametersStruct& p) { p.quantizer = 0x101; },
         0},
        {"256 x 192", [](_ConvertParametersStruct& p) { p.maxWidth = 256, p.maxHeight = 192; }, 0},
        {"AMR modes 0 and 7", [](_ConvertParametersStruct& p) { p.amrMode = 7; }, 0},
        {"IMA ADPCM with video", [](_ConvertParametersStruct& p) { p.audioCodec = 2; }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        _ConvertParametersStruct p = PresetParams(0);
        p.amrMode = 0;
        c.change(p);
        EXPECT_EQ(cnvSetConversionParameters(h, &p), c.result);
    }
}

// IMA ADPCM of 1,000 output samples or fewer comes in 16-byte blocks, longer clips in 256-byte
// ones, as ffprobe and sox read them.
TEST_P(CnvApi, ShortClipsGetSixteenByteImaBlocks)
{
    ASSERT_TRUE(mwktest::requireTool("sox"));
    struct Case {
        uint32_t samples;
        uint16_t blockAlign;
    } cases[] = {{100, 16}, {1000, 16}, {1001, 256}, {8000, 256}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.samples);
        const std::string src = dir.file("short.wav");
        ASSERT_TRUE(mwktest::writeFile(
            src, mwktest::riff({{"fmt ", mwktest::fmt(1, 1, 8000, 16000, 2, 16)},
                                {"data", std::vector<uint8_t>(2 * c.samples, 0x20)}})));
        unsigned char type = 0;
        ASSERT_EQ(cnvOpenInputFile(h, src.c_str(), type), 0);
        mwkwin::TestWindow window;
        ASSERT_EQ(RunConversion(window, PresetParams(2)), 0);
        const std::string out = dir.file("short.ima.wav");
        ASSERT_EQ(cnvSaveOutputFile(h, out.c_str(), 2), 0);
        EXPECT_EQ(mwktest::ffprobeAudio(out)["codec_name"], "adpcm_ima_wav");
        const auto bytes = mwktest::readFile(out);
        ASSERT_GE(bytes.size(), 34u);
        EXPECT_EQ(bytes[32] | bytes[33] << 8, c.blockAlign) << "nBlockAlign of the fmt chunk";
        std::vector<int16_t> pcm;
        EXPECT_TRUE(mwktest::soxDecode(out, pcm));
        EXPECT_FALSE(pcm.empty());
    }
}

// Compressed audio whose data decode to no sample at all (MP3 and AAC tags over zeros): the
// conversion ends with 7 and there is nothing to save. The DirectShow converter reads the first
// sample when it opens a clip of sound alone, and refuses this one then (1).
TEST_P(CnvApi, AudioThatDecodesToNoSamplesEndsWithSeven)
{
    for (const uint16_t tag : {0x0055, 0x00FF}) {
        SCOPED_TRACE(tag);
        const std::string src = dir.file("silent.wav");
        ASSERT_TRUE(mwktest::writeFile(
            src, mwktest::riff({{"fmt ", mwktest::fmt(tag, 1, 16000, 4000, 1, 0, 0)},
                                {"data", std::vector<uint8_t>(4000, 0)}})));
        unsigned char type = 0;
        if (road() == mwktest::ConversionRoad::DirectShow) {
            EXPECT_EQ(cnvOpenInputFile(h, src.c_str(), type), CNV_ERR_CORRUPTED_FILE);
            EXPECT_EQ(cnvGetInputFileInfo(h), nullptr);
            continue;
        }
        ASSERT_EQ(cnvOpenInputFile(h, src.c_str(), type), 0);
        mwkwin::TestWindow window;
        EXPECT_EQ(RunConversion(window, PresetParams(1)), CNV_ERR_INTERNAL);
        EXPECT_EQ(cnvSaveOutputFile(h, dir.file("none.wav").c_str(), 2), CNV_ERR_INVALID_CALL);
    }
}

// A conversion saves as AVI as often as asked, each time the same file, and once more as QVM
// after that; the QVM save is the last. A video-only clip's AVI has no audio stream.
TEST_P(CnvApi, AviSavesRepeatAndAQvmSaveFollows)
{
    const std::string withAudio =
        MakeClip("av.avi", "-f lavfi -i testsrc=size=64x48:rate=10 -f lavfi -i sine=r=8000 -t 2 "
                           "-c:v mjpeg -c:a pcm_s16le -f avi");
    const std::string videoOnly =
        MakeClip("v.avi", "-f lavfi -i testsrc=size=64x48:rate=10 -t 2 -c:v mjpeg -f avi");
    for (const std::string& src : {withAudio, videoOnly}) {
        SCOPED_TRACE(src);
        unsigned char type = 0;
        ASSERT_EQ(cnvOpenInputFile(h, src.c_str(), type), 0);
        mwkwin::TestWindow window;
        ASSERT_EQ(RunConversion(window, PresetParams(2)), 0);
        const std::string first = dir.file("first.avi"), second = dir.file("second.avi");
        ASSERT_EQ(cnvSaveOutputFile(h, first.c_str(), FILE_TYPE_AVI), 0);
        ASSERT_EQ(cnvSaveOutputFile(h, second.c_str(), FILE_TYPE_AVI), 0);
        EXPECT_EQ(mwktest::readFile(first), mwktest::readFile(second));
        const auto streams =
            mwktest::runCommand("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 " +
                                mwktest::shellQuote(first));
        EXPECT_EQ(streams.exitCode, 0);
        EXPECT_EQ(streams.output, src == withAudio ? "video\naudio\n" : "video\n");
        const std::string qvm = dir.file("after.qvm");
        ASSERT_EQ(cnvSaveOutputFile(h, qvm.c_str(), FILE_TYPE_QVM), 0);
        ASSERT_NE(cnvGetOutputFileInfo(h), nullptr);
        EXPECT_EQ(cnvGetOutputFileInfo(h)->fileSize, mwktest::readFile(qvm).size());
        EXPECT_EQ(cnvSaveOutputFile(h, dir.file("again.qvm").c_str(), FILE_TYPE_QVM),
                  CNV_ERR_INVALID_CALL);
        EXPECT_EQ(cnvSaveOutputFile(h, dir.file("again.avi").c_str(), FILE_TYPE_AVI),
                  CNV_ERR_INVALID_CALL);
    }
}

TEST(CnvApiNullHandle, EveryFunctionAnswersWithoutTouchingAnything)
{
    unsigned char type = 5;
    _ConvertParametersStruct p{};
    char ext[] = "wav";
    EXPECT_EQ(cnvCheckFileType(0, "x", type), CNV_ERR_INVALID_CALL);
    EXPECT_EQ(cnvOpenInputFile(0, "x", type), CNV_ERR_INVALID_CALL);
    EXPECT_EQ(type, 5);
    EXPECT_EQ(cnvGetInputFileInfo(0), nullptr);
    EXPECT_EQ(cnvCloseInputFile(0), CNV_ERR_INVALID_CALL);
    EXPECT_EQ(cnvSetConversionParameters(0, &p), CNV_ERR_INVALID_CALL);
    EXPECT_EQ(cnvGetConversionSteps(0), 0);
    EXPECT_EQ(cnvSetProgressParameters(0, 0, UISIGNAL_WINDOW, 0, nullptr), CNV_ERR_INVALID_CALL);
    EXPECT_EQ(cnvSetEndOfConversionSignal(0, 0, UISIGNAL_WINDOW, 1), CNV_ERR_INVALID_CALL);
    EXPECT_EQ(cnvStartConversion(0), CNV_ERR_INVALID_CALL);
    cnvCancelConversion(0);
    EXPECT_EQ(cnvGetConversionResult(0), CNV_ERR_INVALID_CALL);
    EXPECT_EQ(cnvSaveOutputFile(0, "x", 2), CNV_ERR_INVALID_CALL);
    EXPECT_EQ(cnvGetOutputFileInfo(0), nullptr);
    EXPECT_EQ(cnvGetTmpFileName(0, ext), nullptr);
    cnvReturnTmpFileName(0, ext);
    cnvSetASFDuration(0, 1000);
    cnvSetProfessionalConverter(0, 1);
    EXPECT_EQ(cnvGetDirectShowUsage(0), 0);
    EXPECT_EQ(cnvGetQuickTimeUsage(0), 0);
    cnvClose(0);
    DbgOut("text\n");
}

TEST(CnvApiStdOut, RedirectAndRestore)
{
    EXPECT_EQ(RedirectStdOut(""), -1);
    EXPECT_EQ(RedirectStdOut(nullptr), -1);
    EXPECT_EQ(RestoreStdOut(), -1);
    mwktest::TempDir dir;
    const std::string file = dir.file("out.txt");
    ASSERT_EQ(RedirectStdOut(file.c_str()), 1);
    std::printf("statistics\n");
    EXPECT_EQ(RestoreStdOut(), 0);
    std::printf("%s", ""); // stdout still works
    EXPECT_EQ(std::ferror(stdout), 0);
    const auto bytes = mwktest::readFile(file);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "statistics\n");
    EXPECT_EQ(RedirectStdOut(dir.file("no/such/dir/x").c_str()), -3);
}

// DirectShow and QuickTime are there unless switched off. A handle made without QuickTime
// refuses movies; the QuickTime answer is asked afresh at every call.
TEST(CnvApiUsage, FollowsTheSwitches)
{
    mwktest::TempDir dir;
    const std::string movie = dir.file("m.mov");
    mwktest::runFfmpeg("-f lavfi -i testsrc=size=64x48:rate=10 -t 1 -c:v mjpeg " +
                       mwktest::shellQuote(movie));
    struct Case {
        mwktest::ConversionRoad road;
        int directShow, quickTime, movieOpens;
    } cases[] = {{mwktest::ConversionRoad::Standard, 0, 0, CNV_ERR_UNSUPPORTED_FORMAT},
                 {mwktest::ConversionRoad::DirectShow, 1, 0, CNV_ERR_UNSUPPORTED_FORMAT},
                 {mwktest::ConversionRoad::QuickTime, 0, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(mwktest::roadLabel(c.road));
        mwktest::selectRoad(c.road);
        const unsigned long h = cnvOpen();
        EXPECT_EQ(cnvGetDirectShowUsage(h), c.directShow);
        EXPECT_EQ(cnvGetQuickTimeUsage(h), c.quickTime);
        unsigned char type = 0;
        EXPECT_EQ(cnvOpenInputFile(h, movie.c_str(), type), c.movieOpens);
        setenv("MWK_NO_QUICKTIME", "1", 1);
        EXPECT_EQ(cnvGetQuickTimeUsage(h), 0);
        cnvClose(h);
    }
    unsetenv("MWK_NO_DIRECTSHOW");
    unsetenv("MWK_NO_QUICKTIME");
    // QuickTime 5.0 is too old; 5.0.1 will do.
    for (const int32_t version : {0x05008000, 0x05018000}) {
        qttest::SetGestaltVersion(version);
        const unsigned long h = cnvOpen();
        EXPECT_EQ(cnvGetQuickTimeUsage(h), version == 0x05018000 ? 1 : 0);
        unsigned char type = 0;
        EXPECT_EQ(cnvOpenInputFile(h, movie.c_str(), type),
                  version == 0x05018000 ? 0 : CNV_ERR_UNSUPPORTED_FORMAT);
        cnvClose(h);
    }
    qttest::Reset();
}

INSTANTIATE_TEST_SUITE_P(, CnvApi,
                         mwktest::Roads({mwktest::ConversionRoad::Standard,
                                         mwktest::ConversionRoad::DirectShow}),
                         mwktest::roadName);

} // namespace

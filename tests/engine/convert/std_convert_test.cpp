// The standard converter's video step, whose source is read and decoded on a thread of its own
// ahead of the coding: its progress as the one-pass loop posts it, a cancel taken at once, and a
// frame that does not decode failing the conversion without a hang or a thread left behind.
#include "engine/api/cnv_api.h"
#include "engine/convert/convert_test_hooks.h"
#include "platform/win/win32.h"
#include "platform/win/win_test_hooks.h"
#include "tests/support/conversion_fixture.h"
#include "tests/support/riff_bytes.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace
{

class StdConvert : public mwktest::ConversionTest
{
};

// A step's messages: its length, then the positions of its progress messages.
struct StepMessages {
    uintptr_t length = 0;
    std::vector<uintptr_t> progress;
    bool ended = false;
    bool laterStep = false; // another step began after it ended
};

StepMessages FindStep(const std::vector<MSG>& messages, uint8_t stepBit)
{
    StepMessages step;
    bool in = false;
    for (const MSG& m : messages) {
        if (m.message == WM_CONVERSION_STEP_BEGIN) {
            in = m.lParam == stepBit;
            if (in) step.length = m.wParam;
            if (!in && step.ended) step.laterStep = true;
        } else if (m.message == WM_CONVERSION_PROGRESS && in) {
            step.progress.push_back(m.wParam);
        } else if (m.message == WM_CONVERSION_STEP_END && in) {
            step.ended = true;
            in = false;
        }
    }
    return step;
}

StepMessages FindVideoStep(const std::vector<MSG>& messages)
{
    return FindStep(messages, CONVERSION_STEP_ENCODE_VIDEO);
}

// The clip's video frames from `first` on, their bytes zeroed: no JPEG decoder finds a picture
// in them.
std::vector<uint8_t> ZeroFramesFrom(std::vector<uint8_t> avi, int first)
{
    const std::vector<mwktest::MoviChunk> frames = mwktest::moviChunks(avi, "00dc");
    if (frames.empty()) return {};
    for (size_t i = size_t(first); i < frames.size(); ++i)
        std::memset(&avi[frames[i].data], 0, frames[i].size);
    return avi;
}

TEST_P(StdConvert, VideoProgressComesFrameByFrameBeforeTheAudioSteps)
{
    // 150 frames, the progress posted after each frame at granularity 15.
    const std::string src = MakeClip(
        "p.avi", "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=r=44100 -t 6 -c:v "
                 "mjpeg -c:a pcm_s16le -f avi");
    unsigned char type = 0;
    ASSERT_EQ(cnvOpenInputFile(h, src.c_str(), type), 0);
    mwkwin::TestWindow window;
    ASSERT_EQ(RunConversion(window, PresetParams(2)), 0);
    const StepMessages step = FindVideoStep(window.Messages());
    EXPECT_EQ(step.length, 150u);
    const std::vector<uintptr_t> expected = {10, 20,  30,  40,  50,  60,  70, 80,
                                             90, 100, 110, 120, 130, 140, 149};
    EXPECT_EQ(step.progress, expected);
    EXPECT_TRUE(step.ended);
    EXPECT_TRUE(step.laterStep);
    // The audio steps follow; the first reports each second of the 6 s of 44.1 kHz sound it
    // decodes, the last position held below the step's length.
    const StepMessages audio = FindStep(window.Messages(), CONVERSION_STEP_PREPROCESS_AUDIO);
    EXPECT_EQ(audio.length, 264600u);
    const std::vector<uintptr_t> seconds = {44100, 88200, 132300, 176400, 220500, 264599};
    EXPECT_EQ(audio.progress, seconds);
    EXPECT_TRUE(audio.ended);
    EXPECT_TRUE(audio.laterStep);
}

TEST_P(StdConvert, CancelInTheVideoStepEndsTheConversionAtOnce)
{
    const int threadsBefore = mwkwin::LiveHandleCount(mwkwin::HandleKind::Thread);
    // Large pictures and many frames: the whole step takes far longer than a frame.
    const std::string src = MakeClip(
        "long.avi", "-f lavfi -i testsrc=size=640x480:rate=25 -t 40 -c:v mjpeg -q:v 6 -f avi");
    unsigned char type = 0;
    ASSERT_EQ(cnvOpenInputFile(h, src.c_str(), type), 0);
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        mwkwin::TestWindow window;
        StartConversion(window, PresetParams(2));
        ASSERT_TRUE(window.WaitFor(WM_CONVERSION_PROGRESS, 60000));
        const auto cancelled = std::chrono::steady_clock::now();
        cnvCancelConversion(h);
        ASSERT_TRUE(window.WaitFor(kEndMessage, 60000));
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - cancelled)
                            .count();
        // A frame or two, not the rest of the clip: the bound leaves room for a loaded machine
        // and the sanitizers.
        EXPECT_LT(ms, 500);
        EXPECT_EQ(window.Messages(kEndMessage)[0].wParam, 0u);
        const StepMessages step = FindVideoStep(window.Messages());
        ASSERT_FALSE(step.progress.empty());
        EXPECT_LT(step.progress.back(), step.length / 2);
        EXPECT_TRUE(step.ended);
        EXPECT_EQ(cnvSaveOutputFile(h, dir.file("c.qvm").c_str(), FILE_TYPE_QVM),
                  CNV_ERR_INVALID_CALL);
    }
    // At most the last conversion's thread, which the handle joins at its next start or close.
    EXPECT_LE(mwkwin::LiveHandleCount(mwkwin::HandleKind::Thread), threadsBefore + 1);
    cnvClose(h);
    h = 0;
    EXPECT_EQ(mwkwin::LiveHandleCount(mwkwin::HandleKind::Thread), threadsBefore);
}

TEST_P(StdConvert, AFrameThatDoesNotDecodeFailsTheConversion)
{
    const int threadsBefore = mwkwin::LiveHandleCount(mwkwin::HandleKind::Thread);
    const std::string src = MakeClip(
        "good.avi", "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=r=8000 -t 4 -c:v "
                    "mjpeg -c:a pcm_s16le -f avi");
    const std::vector<uint8_t> good = mwktest::readFile(src);
    // The first frame, one in the middle and the last of the clip's 100.
    for (const int first : {0, 50, 99}) {
        SCOPED_TRACE(first);
        const std::vector<uint8_t> bad = ZeroFramesFrom(good, first);
        ASSERT_EQ(bad.size(), good.size());
        const std::string path = dir.file("bad" + std::to_string(first) + ".avi");
        ASSERT_TRUE(mwktest::writeFile(path, bad));
        unsigned char type = 0;
        ASSERT_EQ(cnvOpenInputFile(h, path.c_str(), type), 0);
        mwkwin::TestWindow window;
        EXPECT_EQ(RunConversion(window, PresetParams(0)), CNV_ERR_INTERNAL);
        const StepMessages step = FindVideoStep(window.Messages());
        EXPECT_TRUE(step.ended);
        EXPECT_FALSE(step.laterStep);
        EXPECT_EQ(cnvSaveOutputFile(h, dir.file("bad.qvm").c_str(), FILE_TYPE_QVM),
                  CNV_ERR_INVALID_CALL);
    }
    cnvClose(h);
    h = 0;
    EXPECT_EQ(mwkwin::LiveHandleCount(mwkwin::HandleKind::Thread), threadsBefore);
}

TEST_P(StdConvert, AReaderThreadThatCannotStartFailsTheConversion)
{
    const int threadsBefore = mwkwin::LiveHandleCount(mwkwin::HandleKind::Thread);
    const std::string src = MakeClip(
        "t.avi", "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=r=8000 -t 2 -c:v "
                 "mjpeg -c:a pcm_s16le -f avi");
    unsigned char type = 0;
    ASSERT_EQ(cnvOpenInputFile(h, src.c_str(), type), 0);
    // The video step begins just before its reader starts: the system has no thread for it.
    const int result = RunFailingThreadsAtVideoStep(PresetParams(2));
    EXPECT_EQ(result, CNV_ERR_INTERNAL);
    EXPECT_EQ(cnvSaveOutputFile(h, dir.file("t.qvm").c_str(), FILE_TYPE_QVM), CNV_ERR_INVALID_CALL);
    cnvClose(h);
    h = 0;
    EXPECT_EQ(mwkwin::LiveHandleCount(mwkwin::HandleKind::Thread), threadsBefore);
}

// Where every frame is a key frame, decoders of their own decode the planned frames, one to three
// of them: the output, the result and the video step's progress are those of the one decoder, on
// JPEG pictures of both chroma kinds and an odd size, a clip of one frame and clips whose frames
// stop decoding part way; no thread is left.
TEST_P(StdConvert, FramesThatStandAloneDecodeApartAsWithOneDecoder)
{
    const size_t threadsBefore = mwktest::threadCount();
    const std::string inputs = "-f lavfi -i sine=r=8000 -f lavfi -i testsrc=size=";
    const std::string mjpeg = ":rate=25 -t 3 -c:a pcm_s16le -c:v mjpeg -f avi";
    struct Case {
        const char* name;
        std::string args;
        int result = 0;    // with one decoder
        int zeroFrom = -1; // frames from here on zeroed
    } cases[] = {
        {"444.avi", inputs + "160x120" + mjpeg},
        {"420odd.avi", inputs + "93x61" + mjpeg + " -pix_fmt yuvj420p"},
        {"one.avi", inputs + "160x120" + mjpeg + " -frames:v 1", CNV_ERR_INTERNAL},
        {"bad40.avi", inputs + "160x120" + mjpeg, CNV_ERR_INTERNAL, 40},
        // The last frame is not coded, so it is never decoded.
        {"bad74.avi", inputs + "160x120" + mjpeg, 0, 74},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string src = MakeClip(c.name, c.args);
        if (c.zeroFrom >= 0) {
            const std::vector<uint8_t> bad = ZeroFramesFrom(mwktest::readFile(src), c.zeroFrom);
            ASSERT_FALSE(bad.empty());
            ASSERT_TRUE(mwktest::writeFile(src, bad));
        }
        std::vector<uint8_t> output;
        StepMessages step;
        for (const int decoders : {0, 1, 2, 3}) {
            SCOPED_TRACE(decoders);
            converttest::SetApartDecoders(decoders);
            unsigned char type = 0;
            ASSERT_EQ(cnvOpenInputFile(h, src.c_str(), type), 0);
            mwkwin::TestWindow window;
            const int r = RunConversion(window, PresetParams(2));
            const std::string out = dir.file("out.qvm");
            std::remove(out.c_str());
            std::vector<uint8_t> saved;
            if (r == 0 && cnvSaveOutputFile(h, out.c_str(), FILE_TYPE_QVM) == 0)
                saved = mwktest::readFile(out);
            const StepMessages s = FindVideoStep(window.Messages());
            EXPECT_EQ(r, c.result);
            if (decoders == 0) {
                output = saved;
                step = s;
                continue;
            }
            EXPECT_EQ(saved, output);
            EXPECT_EQ(s.length, step.length);
            EXPECT_EQ(s.progress, step.progress);
        }
    }
    converttest::SetApartDecoders(-1);
    cnvClose(h);
    h = 0;
    EXPECT_EQ(mwktest::threadCountSettled(threadsBefore), threadsBefore);
}

INSTANTIATE_TEST_SUITE_P(, StdConvert, mwktest::Roads({mwktest::ConversionRoad::Standard}),
                         mwktest::roadName);

} // namespace

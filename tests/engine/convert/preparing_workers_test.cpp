// Conversions whose planned pictures are prepared on worker threads ahead of the coder, on each
// road: the output and the progress messages are those of preparing them one by one on the
// converter's own thread, whatever the clip's length; a cancel while the workers are busy ends the
// conversion at once; a worker that cannot start fails the conversion; and no thread is left
// behind.
#include "engine/api/cnv_api.h"
#include "engine/convert/convert_test_hooks.h"
#include "platform/win/win32.h"
#include "platform/win/win_test_hooks.h"
#include "tests/support/conversion_fixture.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

namespace
{

using mwktest::ConversionRoad;

class PreparingWorkers : public mwktest::ConversionTest
{
protected:
    void TearDown() override
    {
        converttest::SetPreparingWorkers(-1);
        mwktest::ConversionTest::TearDown();
    }

    bool Movies() const { return road() == ConversionRoad::QuickTime; }

    // A clip of the road's kind: an AVI, or a movie for QuickTime.
    std::string Clip(const std::string& name, const std::string& video, const std::string& rest)
    {
        return MakeClip(name + (Movies() ? ".mov" : ".avi"),
                        "-f lavfi -i " + video + " -f lavfi -i sine=f=440:r=22050 " + rest +
                            (Movies() ? " -c:a pcm_s16be" : " -c:a pcm_s16le -f avi"));
    }
};

struct Output {
    int opened = -1;
    int result = -1;
    std::vector<uint8_t> bytes;
    // The steps' and progress messages: message, wParam, lParam.
    std::vector<std::tuple<UINT, uintptr_t, intptr_t>> messages;
    bool operator==(const Output& o) const
    {
        return opened == o.opened && result == o.result && bytes == o.bytes &&
               messages == o.messages;
    }
};

TEST_P(PreparingWorkers, OutputIsTheOneByOneOutput)
{
    struct ClipCase {
        const char* name;
        const char* video;
        const char* rest;
        bool avisOnly;
    } clips[] = {
        {"mjpeg", "testsrc=size=320x240:rate=25", "-t 3 -c:v mjpeg -q:v 5", false},
        {"one", "testsrc=size=320x240:rate=25", "-t 2 -frames:v 1 -c:v mjpeg", false},
        {"two", "testsrc=size=320x240:rate=25", "-t 2 -frames:v 2 -c:v mjpeg", false},
        {"none", "testsrc=size=320x240:rate=25", "-t 2 -frames:v 0 -c:v mjpeg", false},
        {"bgr24", "testsrc=size=176x144:rate=15", "-t 2 -c:v rawvideo -pix_fmt bgr24", true},
        {"bgra", "testsrc=size=176x144:rate=15", "-t 2 -c:v rawvideo -pix_fmt bgra", true},
    };
    _ConvertParametersStruct small = PresetParams(2), larger = PresetParams(2);
    larger.maxWidth = 128;
    larger.maxHeight = 96;
    larger.frameRate = 7.5;
    for (const ClipCase& c : clips) {
        if (c.avisOnly && Movies()) continue;
        const std::string src = Clip(c.name, c.video, c.rest);
        for (const _ConvertParametersStruct* p : {&small, &larger}) {
            SCOPED_TRACE(std::string(c.name) + (p == &small ? " 112x80" : " 128x96"));
            std::vector<Output> outputs;
            for (const int workers : {0, 1, 2, 3}) {
                converttest::SetPreparingWorkers(workers);
                Output o;
                unsigned char type = 0;
                o.opened = cnvOpenInputFile(h, src.c_str(), type);
                const mwkwin::TestWindow window;
                if (o.opened == 0) o.result = RunConversion(window, *p);
                for (const MSG& m : window.Messages())
                    if (m.message == WM_CONVERSION_STEP_BEGIN ||
                        m.message == WM_CONVERSION_PROGRESS || m.message == WM_CONVERSION_STEP_END)
                        o.messages.emplace_back(m.message, m.wParam, m.lParam);
                // The same name in a folder of its own: the file holds its name.
                const std::string folder = dir.file(
                    std::string(c.name) + (p == &small ? "s" : "l") + std::to_string(workers));
                ASSERT_TRUE(std::filesystem::create_directories(folder));
                const std::string out = folder + "/out.qvm";
                if (o.result == 0 && cnvSaveOutputFile(h, out.c_str(), FILE_TYPE_QVM) == 0)
                    o.bytes = mwktest::readFile(out);
                outputs.push_back(std::move(o));
            }
            for (size_t i = 1; i < outputs.size(); ++i)
                EXPECT_TRUE(outputs[i] == outputs[0])
                    << "workers " << i << ": opened " << outputs[i].opened << ", result "
                    << outputs[i].result << ", " << outputs[i].bytes.size() << " bytes, "
                    << outputs[i].messages.size() << " messages; one by one " << outputs[0].opened
                    << ", " << outputs[0].result << ", " << outputs[0].bytes.size() << ", "
                    << outputs[0].messages.size();
        }
    }
}

TEST_P(PreparingWorkers, CancelWhileTheWorkersAreBusyEndsAtOnce)
{
    const int threadsBefore = mwkwin::LiveHandleCount(mwkwin::HandleKind::Thread);
    // Large pictures, so that preparing them is most of the video step.
    const std::string src = Clip("long", "testsrc=size=640x480:rate=25", "-t 20 -c:v mjpeg -q:v 6");
    unsigned char type = 0;
    ASSERT_EQ(cnvOpenInputFile(h, src.c_str(), type), 0);
    mwkwin::TestWindow window;
    StartConversion(window, PresetParams(2));
    ASSERT_TRUE(WaitForVideoCoding(window));
    ASSERT_EQ(window.Count(kEndMessage), 0);
    const auto cancelled = std::chrono::steady_clock::now();
    cnvCancelConversion(h);
    ASSERT_NE(WaitForEnd(window, 60000), -1);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - cancelled)
                        .count();
    // The bound leaves room for a loaded machine and the sanitizers.
    EXPECT_LT(ms, 500);
    EXPECT_EQ(cnvGetConversionResult(h), 0);
    EXPECT_EQ(cnvSaveOutputFile(h, dir.file("c.qvm").c_str(), FILE_TYPE_QVM), CNV_ERR_INVALID_CALL);
    cnvClose(h);
    h = 0;
    EXPECT_EQ(mwkwin::LiveHandleCount(mwkwin::HandleKind::Thread), threadsBefore);
}

TEST_P(PreparingWorkers, AWorkerThatCannotStartFailsTheConversion)
{
    // On the standard road the reader's thread starts first; its failure has a test of its own.
    if (road() == ConversionRoad::Standard) return;
    const int threadsBefore = mwkwin::LiveHandleCount(mwkwin::HandleKind::Thread);
    const std::string src = Clip("t", "testsrc=size=160x120:rate=25", "-t 2 -c:v mjpeg");
    unsigned char type = 0;
    ASSERT_EQ(cnvOpenInputFile(h, src.c_str(), type), 0);
    // The coding step begins just before its workers start: the system has no thread for them.
    const int result = RunFailingThreadsAtVideoStep(PresetParams(2));
    EXPECT_EQ(result, CNV_ERR_INTERNAL);
    EXPECT_EQ(cnvSaveOutputFile(h, dir.file("t.qvm").c_str(), FILE_TYPE_QVM), CNV_ERR_INVALID_CALL);
    cnvClose(h);
    h = 0;
    EXPECT_EQ(mwkwin::LiveHandleCount(mwkwin::HandleKind::Thread), threadsBefore);
}

INSTANTIATE_TEST_SUITE_P(, PreparingWorkers,
                         mwktest::Roads({ConversionRoad::Standard, ConversionRoad::DirectShow,
                                         ConversionRoad::QuickTime}),
                         mwktest::roadName);

} // namespace

// Conversions whose planned pictures are prepared on worker threads ahead of the coder, on each
// road: the output and the progress messages are those of preparing them one by one on the
// converter's own thread, whatever the clip's length; a cancel while the workers are busy ends the
// conversion at once; a worker that cannot start fails the conversion; and no thread is left
// behind.
#include "engine/api/cnv_api.h"
#include "engine/convert/convert_test_hooks.h"
#include "engine/convert/ds_convert.h"
#include "engine/convert/std_convert.h"
#include "engine/probe/file_type.h"
#include "engine/util/temp_file_manager.h"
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
    // (The DirectShow road gives a compressed clip's pictures no workers unless asked.)
    converttest::SetPreparingWorkers(2);
    const int result = RunFailingThreadsAtVideoStep(PresetParams(2));
    EXPECT_EQ(result, CNV_ERR_INTERNAL);
    EXPECT_EQ(cnvSaveOutputFile(h, dir.file("t.qvm").c_str(), FILE_TYPE_QVM), CNV_ERR_INVALID_CALL);
    cnvClose(h);
    h = 0;
    EXPECT_EQ(mwkwin::LiveHandleCount(mwkwin::HandleKind::Thread), threadsBefore);
}

// A converter driven as the handle drives it, on this thread, with an output limit: where the
// coding stops at the limit while the pictures after it are already on their way.
struct Cut {
    int result = -1;
    size_t videoFrames = 0;
    bool audio = false;
    std::vector<uint8_t> bytes;
    bool operator==(const Cut& o) const
    {
        return result == o.result && videoFrames == o.videoFrames && audio == o.audio &&
               bytes == o.bytes;
    }
};

template <class Converter>
Cut ConvertWithLimit(const std::string& clip, uint32_t limit, const std::string& out)
{
    CTempFileManager temps;
    Converter convert{&temps, 0};
    uint8_t type = FT_AVI;
    EXPECT_EQ(convert.OpenInputFile(clip.c_str(), &type), 0);
    _AmrSettingsStruct amr{6, 0};
    _VideoEncSettingsStruct video{10, 10.0, 0, 10};
    _ConverterSetupStruct setup;
    setup.targetWidth = 112;
    setup.targetHeight = 80;
    setup.amr = &amr;
    setup.video = &video;
    setup.outputByteLimit = limit;
    convert.SetConversionParameters(&setup);
    convert.CancelConversion(false);
    Cut cut;
    cut.result = convert.Convert(0);
    cut.videoFrames = convert.CodedVideoFrames();
    cut.audio = convert.HasCodedAudio();
    if (cut.result == 0 && convert.SaveOutputFile(out.c_str(), 4) == 0)
        cut.bytes = mwktest::readFile(out);
    return cut;
}

TEST(PreparingWorkersCut, TheOutputLimitCutsWhereTheOneByOneCodingCuts)
{
    mwktest::TempDir dir;
    const std::string clip = dir.file("cut.avi");
    mwktest::runFfmpeg("-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=f=440:r=22050 "
                       "-t 4 -c:v mjpeg -c:a pcm_s16le " +
                       mwktest::shellQuote(clip));
    // The first picture alone, a few, and the whole clip's worth.
    for (const uint32_t limit : {100u, 6000u, 20000u, 0u}) {
        for (const bool directShow : {false, true}) {
            SCOPED_TRACE(std::string(directShow ? "DirectShow" : "standard") + ", limit " +
                         std::to_string(limit));
            std::vector<Cut> cuts;
            for (const int workers : {0, 2}) {
                converttest::SetPreparingWorkers(workers);
                const std::string folder = dir.file(
                    std::to_string(limit) + (directShow ? "d" : "s") + std::to_string(workers));
                ASSERT_TRUE(std::filesystem::create_directories(folder));
                const std::string out = folder + "/out.qvm";
                cuts.push_back(directShow ? ConvertWithLimit<CDSConvert>(clip, limit, out)
                                          : ConvertWithLimit<CStdConvert>(clip, limit, out));
            }
            converttest::SetPreparingWorkers(-1);
            EXPECT_TRUE(cuts[1] == cuts[0])
                << "with workers: " << cuts[1].result << ", " << cuts[1].videoFrames << " frames, "
                << cuts[1].bytes.size() << " bytes; one by one: " << cuts[0].result << ", "
                << cuts[0].videoFrames << ", " << cuts[0].bytes.size();
            if (limit == 6000) {
                EXPECT_LT(cuts[0].videoFrames, 40u) << "the limit cuts the clip";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(, PreparingWorkers,
                         mwktest::Roads({ConversionRoad::Standard, ConversionRoad::DirectShow,
                                         ConversionRoad::QuickTime}),
                         mwktest::roadName);

} // namespace

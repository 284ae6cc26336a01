#include "tests/support/conversion_fixture.h"

#include "platform/win/win_test_hooks.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace mwktest
{

namespace
{
void setSwitch(const char* name, bool on)
{
    if (on)
        setenv(name, "1", 1);
    else
        unsetenv(name);
}
} // namespace

void selectRoad(ConversionRoad road)
{
    setSwitch("MWK_NO_DIRECTSHOW", road != ConversionRoad::DirectShow);
    setSwitch("MWK_NO_QUICKTIME", road != ConversionRoad::QuickTime);
}

const char* roadLabel(ConversionRoad road)
{
    switch (road) {
    case ConversionRoad::Standard:
        return "Standard";
    case ConversionRoad::DirectShow:
        return "DirectShow";
    case ConversionRoad::QuickTime:
        return "QuickTime";
    }
    return "Unknown";
}

std::string roadName(const ::testing::TestParamInfo<ConversionRoad>& info)
{
    return roadLabel(info.param);
}

void PrintTo(ConversionRoad road, std::ostream* os)
{
    *os << roadLabel(road);
}

void ConversionTest::SetUp()
{
    selectRoad(road());
    ASSERT_TRUE(requireTool("ffmpeg"));
    h = cnvOpen();
    ASSERT_NE(h, 0ul);
}

void ConversionTest::TearDown()
{
    if (h) cnvClose(h);
}

std::string ConversionTest::MakeClip(const std::string& name, const std::string& args)
{
    const std::string path = dir.file(name);
    runFfmpeg(args + " " + shellQuote(path));
    return path;
}

_ConvertParametersStruct ConversionTest::PresetParams(uint32_t audioCodec)
{
    _ConvertParametersStruct p{};
    p.audioCodec = audioCodec;
    p.audioLevel = 90;
    p.amrMode = 6;
    p.maxWidth = 112;
    p.maxHeight = 80;
    p.quantizer = 10;
    p.frameRate = 10.0;
    p.intraPeriod = 10;
    return p;
}

void ConversionTest::StartConversion(const mwkwin::TestWindow& window,
                                     const _ConvertParametersStruct& p, unsigned char* steps)
{
    _ConvertParametersStruct copy = p;
    EXPECT_EQ(cnvSetConversionParameters(h, &copy), 0);
    if (steps) *steps = cnvGetConversionSteps(h);
    EXPECT_EQ(cnvSetProgressParameters(h, window.hwnd(), UISIGNAL_WINDOW, 15, nullptr), 0);
    EXPECT_EQ(cnvSetEndOfConversionSignal(h, window.hwnd(), UISIGNAL_WINDOW, kEndMessage), 0);
    EXPECT_EQ(cnvStartConversion(h), 0);
}

int ConversionTest::WaitForEnd(const mwkwin::TestWindow& window, unsigned timeoutMs)
{
    if (!window.WaitFor(kEndMessage, timeoutMs)) return -1;
    return int(window.Messages(kEndMessage).back().wParam);
}

int ConversionTest::RunConversion(const mwkwin::TestWindow& window,
                                  const _ConvertParametersStruct& p, unsigned char* steps)
{
    StartConversion(window, p, steps);
    return WaitForEnd(window);
}

bool ConversionTest::WaitForVideoCoding(const mwkwin::TestWindow& window, unsigned timeoutMs)
{
    const auto coding = [&window] {
        bool video = false;
        for (const MSG& m : window.Messages()) {
            if (m.message == WM_CONVERSION_STEP_BEGIN)
                video = m.lParam == CONVERSION_STEP_ENCODE_VIDEO;
            else if (m.message == WM_CONVERSION_PROGRESS && video)
                return true;
        }
        return false;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!coding()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

int ConversionTest::RunFailingThreadsAtVideoStep(const _ConvertParametersStruct& p, int count)
{
    static std::atomic<int> failing{0};
    failing = count;
    _ConvertParametersStruct copy = p;
    EXPECT_EQ(cnvSetConversionParameters(h, &copy), 0);
    // The progress callback runs on the converter's thread as the step begins, before the step
    // starts its threads.
    auto progress = +[](uint32_t message, uintptr_t, intptr_t lParam, uintptr_t) {
        if (message == WM_CONVERSION_STEP_BEGIN && lParam == CONVERSION_STEP_ENCODE_VIDEO)
            mwkwin::FailNextThreadCreations(failing);
    };
    EXPECT_EQ(cnvSetProgressParameters(h, reinterpret_cast<unsigned long>(progress),
                                       UISIGNAL_CALLBACK, 0, nullptr),
              0);
    mwkwin::TestWindow window;
    EXPECT_EQ(cnvSetEndOfConversionSignal(h, window.hwnd(), UISIGNAL_WINDOW, kEndMessage), 0);
    EXPECT_EQ(cnvStartConversion(h), 0);
    const int result = WaitForEnd(window);
    mwkwin::FailNextThreadCreations(0);
    return result;
}

ConversionTest::Converted ConversionTest::ConvertFile(const std::string& source,
                                                      const _ConvertParametersStruct& p,
                                                      const std::string& outName,
                                                      unsigned char fileType)
{
    Converted c;
    unsigned char type = 0;
    EXPECT_EQ(cnvOpenInputFile(h, source.c_str(), type), 0);
    const mwkwin::TestWindow window;
    c.result = RunConversion(window, p);
    if (c.result != 0) return c;
    c.path = dir.file(outName);
    if (cnvSaveOutputFile(h, c.path.c_str(), fileType) != 0) c.path.clear();
    return c;
}

} // namespace mwktest

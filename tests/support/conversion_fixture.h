// The fixture of the conversion tests: a handle on one road (the converter that serves the
// clips), clips made by ffmpeg in the test's own folder, and one conversion driven from its
// settings to its end message, as the desktop program drives it.
//
// A suite derives from ConversionTest, writes TEST_P cases and names the roads it runs on:
//     INSTANTIATE_TEST_SUITE_P(, CnvApi, mwktest::Roads({mwktest::ConversionRoad::Standard}),
//                              mwktest::roadName);
// so that a suite runs on every road its cases hold for by listing more of them.
#pragma once

#include "engine/api/cnv_api.h"
#include "platform/win/test_window.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <ostream>
#include <string>

namespace mwktest
{

// Which media frameworks a handle may use, and so which converter serves a clip.
enum class ConversionRoad {
    Standard,   // neither: the engine's own readers, installed decompressors and the ACM
    DirectShow, // DirectShow, without QuickTime
    QuickTime,  // QuickTime, without DirectShow
};

// Makes the handles opened from now on take this road (the MWK_NO_DIRECTSHOW and
// MWK_NO_QUICKTIME switches, read at cnvOpen).
void selectRoad(ConversionRoad road);

const char* roadLabel(ConversionRoad road);
// The road as the suffix of a parameterised test's name, and as GoogleTest prints it.
std::string roadName(const ::testing::TestParamInfo<ConversionRoad>& info);
void PrintTo(ConversionRoad road, std::ostream* os);

inline auto Roads(std::initializer_list<ConversionRoad> roads)
{
    return ::testing::ValuesIn(roads.begin(), roads.end());
}

class ConversionTest : public ::testing::TestWithParam<ConversionRoad>
{
protected:
    // The message id of the end signal the fixture asks for.
    static constexpr unsigned kEndMessage = 2555;

    // The road's switches, ffmpeg present, a handle open.
    void SetUp() override;
    // Closes the handle unless the test closed it and set h to 0.
    void TearDown() override;

    // A clip that ffmpeg makes in the test's folder from `args` (its inputs and options); the
    // path, which holds nothing when ffmpeg failed (the test fails then).
    std::string MakeClip(const std::string& name, const std::string& args);

    // The program's 112 x 80 preset at 10 frames/s, quantiser 10, an intra picture every 10 s,
    // with this audio codec (0 AMR, 1 A-law, 2 IMA ADPCM) at 90 % and AMR mode 6.
    static _ConvertParametersStruct PresetParams(uint32_t audioCodec);

    // Settings, progress (to the window, granularity 15) and end signal (to the window), then
    // the start; each call is expected to succeed. `steps`, when given, gets the steps the
    // handle announces for these settings.
    void StartConversion(const mwkwin::TestWindow& window, const _ConvertParametersStruct& p,
                         unsigned char* steps = nullptr);
    // The result that the end message carried, -1 when none came within the time.
    int WaitForEnd(const mwkwin::TestWindow& window, unsigned timeoutMs = 120000);
    // Both: the road of one conversion of the open input.
    int RunConversion(const mwkwin::TestWindow& window, const _ConvertParametersStruct& p,
                      unsigned char* steps = nullptr);

    // Whether the video coding step has begun and reported progress at least once, waiting for
    // it up to the time.
    static bool WaitForVideoCoding(const mwkwin::TestWindow& window, unsigned timeoutMs = 60000);
    // One conversion of the open input whose next `count` thread creations fail once the video
    // coding step begins: the result its end message carried, -1 when none came.
    int RunFailingThreadsAtVideoStep(const _ConvertParametersStruct& p, int count = 1);

    struct Converted {
        int result = -1;  // the end message's code, -1 without one
        std::string path; // the saved file; empty unless the conversion and the save succeeded
    };
    // Opens the clip (expected to succeed), converts it and saves the output as `fileType`
    // (FILE_TYPE_ codes) under outName in the test's folder.
    Converted ConvertFile(const std::string& source, const _ConvertParametersStruct& p,
                          const std::string& outName, unsigned char fileType = FILE_TYPE_QVM);

    ConversionRoad road() const { return GetParam(); }

    TempDir dir;
    unsigned long h = 0;
};

} // namespace mwktest

// The program over the real engine of libmwk.so: conversions run by the progress dialog, with
// the engine's messages crossing the window bridge; the settings pane's parameters as the
// engine takes them; and the program binary holding no window registry of its own.
#include "app/convert_progress_dlg.h"
#include "app/engine.h"
#include "app/settings_form.h"
#include "app/settings_key.h"
#include "tests/app/support/app_test.h"

#include <QLabel>

#include <cstdlib>
#include <fstream>

namespace
{

using apptest::AppTest;

// The dialog, with a log of the step messages it is handed.
class LoggingProgressDlg : public CConvertProgressDlg
{
public:
    using CConvertProgressDlg::CConvertProgressDlg;
    std::vector<MSG> log;

protected:
    void OnEngineMessage(const MSG& msg) override
    {
        log.push_back(msg);
        CConvertProgressDlg::OnEngineMessage(msg);
    }
};

class AppEngine : public AppTest
{
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        setenv("MWK_NO_DIRECTSHOW", "1", 1);
        setenv("MWK_NO_QUICKTIME", "1", 1);
        ASSERT_TRUE(mwktest::requireTool("ffmpeg"));
        h = engine.Open();
        ASSERT_NE(h, 0ul);
    }
    void TearDown() override
    {
        if (h) engine.Close(h);
        AppTest::TearDown();
    }
    std::string Make(const std::string& name, const std::string& args)
    {
        const std::string path = dir.file(name);
        mwktest::runFfmpeg(args + " " + mwktest::shellQuote(path));
        return path;
    }
    // Opens the clip and fills the parameters from a settings pane told its output kind.
    void OpenWithSettings(const std::string& path, CSettingsKey* key)
    {
        unsigned char type = 0;
        ASSERT_EQ(engine.OpenInputFile(h, path.c_str(), type), 0);
        const _FileInfoStruct* info = engine.GetInputFileInfo(h);
        ASSERT_TRUE(info);
        CSettingsForm form(key);
        form.Create(214, 0, 421, 212, &view);
        form.SetOutputKind(info->videoFormat == 0, int(info->audioFormat));
        _ConvertParametersStruct p{};
        int ok = 0;
        form.GetParameters(&ok, &p);
        ASSERT_EQ(engine.SetConversionParameters(h, &p), 0);
    }

    CEngine& engine = MwkEngine();
    unsigned long h = 0;
    mwktest::TempDir dir;
    QWidget view;
};

TEST_F(AppEngine, ARealConversionShowsEveryAnnouncedLineInOrder)
{
    const struct {
        const char* name;
        const char* args;
    } clips[] = {
        {"tone.wav", "-f lavfi -i sine=frequency=440:sample_rate=22050 -t 1 -c:a pcm_s16le"},
        {"clip.avi", "-f lavfi -i testsrc=size=176x144:rate=15 -f lavfi -i "
                     "sine=sample_rate=8000 -t 1 -c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le"},
    };
    for (const auto& c : clips) {
        const std::string path = Make(c.name, c.args);
        ASSERT_NO_FATAL_FAILURE(OpenWithSettings(path, nullptr));
        const uint8_t steps = engine.GetConversionSteps(h);
        ASSERT_NE(steps, 0);
        LoggingProgressDlg dlg(engine, h, c.name, steps);
        EXPECT_EQ(dlg.DoModal(), IDOK);
        EXPECT_EQ(dlg.Result(), 0) << c.name;
        EXPECT_FALSE(dlg.Cancelled());

        // Each announced step began once, in line order, and ended with its check mark.
        std::vector<uintptr_t> begun;
        for (const MSG& m : dlg.log)
            if (m.message == WM_CONVERSION_STEP_BEGIN) begun.push_back(uintptr_t(m.lParam));
        std::vector<uintptr_t> announced;
        for (uint8_t bit : {0x01, 0x04, 0x08, 0x10, 0x20})
            if (steps & bit) announced.push_back(bit);
        EXPECT_EQ(begun, announced) << c.name;
        ASSERT_FALSE(dlg.log.empty());
        EXPECT_EQ(dlg.log.back().message, WM_CONVERSION_END);
        EXPECT_EQ(dlg.CurrentStep(), int(announced.size()));
        for (size_t i = 0; i < announced.size(); ++i) {
            EXPECT_FALSE(dlg.StepText(int(i))->isHidden());
            EXPECT_EQ(dlg.StepIcon(int(i))->pixmap().size(), QSize(13, 13));
        }
        EXPECT_EQ(engine.CloseInputFile(h), 0);
    }
}

TEST_F(AppEngine, BadStoredSettingsStillGiveParametersTheEngineTakes)
{
    for (const char* stored : {"7", "0", "-1", "abc"}) {
        mwktest::runCommand("mkdir -p " + mwktest::shellQuote(config.file("Quorvel")));
        std::ofstream(ConfigFile())
            << "[General]\nVideoQuality=" << stored << "\nAudioQualityMM=" << stored
            << "\nAudioQualityWav=" << stored << "\n";
        auto key = CSettingsKey::Open();
        ASSERT_TRUE(key);
        const std::string path =
            Make("clip.avi", "-f lavfi -i testsrc=size=176x144:rate=15 -f lavfi -i "
                             "sine=sample_rate=8000 -t 1 -c:v rawvideo -pix_fmt bgr24 -c:a "
                             "pcm_s16le");
        ASSERT_NO_FATAL_FAILURE(OpenWithSettings(path, key.get())) << stored;
        EXPECT_EQ(engine.CloseInputFile(h), 0);
    }
}

// The program and the tests that run it over libmwk.so: none holds a registry of its own, so
// the program's windows are where the engine posts.
TEST(AppBinary, HoldsNoWindowRegistryOfItsOwn)
{
    ASSERT_TRUE(mwktest::requireTool("nm"));
    const std::string dir = std::getenv("MWK_BINARY_DIR");
    for (const char* file :
         {"/app/tessaly", "/tests/app/app_engine_test", "/tests/app/app_on_x_test"}) {
        const auto r =
            mwktest::runCommand("nm -C --defined-only " + mwktest::shellQuote(dir + file));
        ASSERT_EQ(r.exitCode, 0) << r.output;
        for (const char* name :
             {"mwkwin::RegisterWindow", "mwkwin::UnregisterWindow", "PostMessage"})
            EXPECT_EQ(r.output.find(name), std::string::npos) << name << " is defined in " << file;
    }
}

} // namespace

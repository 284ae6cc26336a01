// The settings pane: presets into the conversion parameters, the labels and enabling per output
// kind, and the choices kept in the settings store across runs.
#include "app/settings_form.h"
#include "app/settings_key.h"
#include "tests/app/support/app_test.h"

#include <QButtonGroup>
#include <QFile>
#include <QGroupBox>
#include <QRadioButton>
#include <QWidget>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace
{

using apptest::AppTest;

constexpr int32_t kSentinel = 0x5A5A;

class SettingsForm : public AppTest
{
protected:
    // A pane as the view makes it.
    std::unique_ptr<CSettingsForm> MakeForm()
    {
        auto form = std::make_unique<CSettingsForm>(key.get());
        form->Create(214, 0, 421, 212, &view);
        return form;
    }
    QRadioButton* Radio(CSettingsForm& f, int id)
    {
        return static_cast<QRadioButton*>(f.GetDlgItem(id));
    }
    std::string ReadConfig()
    {
        std::ifstream in(ConfigFile());
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void WriteConfig(const std::string& text)
    {
        std::string dir = config.file("Quorvel");
        ASSERT_EQ(mwktest::runCommand("mkdir -p " + mwktest::shellQuote(dir)).exitCode, 0);
        std::ofstream(ConfigFile()) << text;
        // QSettings keeps each file it has read and reads it again only when its size or its
        // time (to the millisecond) has changed, so a rewrite of the same size within the
        // millisecond of its own last write would go unseen: every rewrite moves the time on.
        static int rewrites = 0;
        std::filesystem::last_write_time(ConfigFile(),
                                         std::filesystem::file_time_type::clock::now() +
                                             std::chrono::seconds(++rewrites));
    }

    void SetUp() override
    {
        AppTest::SetUp();
        key = CSettingsKey::Open(); // in this test's settings folder
    }

    QWidget view;
    std::unique_ptr<CSettingsKey> key;
};

TEST_F(SettingsForm, ChoicesFillTheParameters)
{
    ASSERT_TRUE(key);
    const struct {
        bool wav;
        int audioRadio; // 0 first, 1 second
        int videoRadio;
        uint32_t codec;
        int32_t amrMode;
        uint32_t width, height;
        double rate;
    } cases[] = {
        {false, 0, 0, 2, kSentinel, 112, 80, 10.0}, // QVM, music: IMA ADPCM
        {false, 1, 0, 0, 6, 112, 80, 10.0},         // QVM, voice: AMR mode 6
        {false, 1, 1, 0, 6, 128, 96, 7.5},
        {true, 0, 0, 1, kSentinel, 112, 80, 10.0}, // WAV, low: A-law
        {true, 1, 1, 2, kSentinel, 128, 96, 7.5},  // WAV, normal: IMA ADPCM
    };
    auto form = MakeForm();
    for (const auto& c : cases) {
        form->SetOutputKind(c.wav, 1);
        Radio(*form, c.audioRadio ? 1054 : 1053)->setChecked(true);
        Radio(*form, c.videoRadio ? 1012 : 1011)->setChecked(true);
        _ConvertParametersStruct p{};
        p.amrMode = kSentinel;
        p.reserved = 0xDEADBEEF;
        int ok = 0;
        form->GetParameters(&ok, &p);
        EXPECT_EQ(ok, 1);
        EXPECT_EQ(p.audioCodec, c.codec);
        EXPECT_EQ(p.amrMode, c.amrMode) << "a field the choice does not name stays";
        EXPECT_EQ(p.audioLevel, 90u);
        EXPECT_EQ(p.maxWidth, c.width);
        EXPECT_EQ(p.maxHeight, c.height);
        EXPECT_EQ(p.frameRate, c.rate);
        EXPECT_EQ(p.quantizer, 7u);
        EXPECT_EQ(p.intraPeriod, 2u);
        EXPECT_EQ(p.videoPasses, 0u);
        EXPECT_EQ(p.reserved, 0xDEADBEEFu);
    }
}

TEST_F(SettingsForm, FirstStartWritesDefaultsAndSelectsSmoothMotionAndMusic)
{
    ASSERT_TRUE(key);
    auto form = MakeForm();
    EXPECT_TRUE(Radio(*form, 1011)->isChecked());
    EXPECT_TRUE(Radio(*form, 1053)->isChecked());
    EXPECT_EQ(Radio(*form, 1053)->text(), "Music, normal compression");
    EXPECT_EQ(Radio(*form, 1011)->text(), "Smooth motion,\nsmall image size");
    form.reset();
    key.reset(); // the store is written when the key closes
    const std::string text = ReadConfig();
    EXPECT_NE(text.find("VideoQuality=0"), std::string::npos) << text;
    EXPECT_NE(text.find("AudioQualityMM=1"), std::string::npos) << text;
    EXPECT_NE(text.find("AudioQualityWav=1"), std::string::npos) << text;
}

TEST_F(SettingsForm, OutputKindRelabelsAndEnables)
{
    auto form = MakeForm();
    auto* videoGroup = form->GetDlgItem(1027);
    auto* audioGroup = form->GetDlgItem(1028);

    form->SetOutputKind(true, 1); // a clip without video: a WAV output
    EXPECT_EQ(Radio(*form, 1053)->text(), "Low compression");
    EXPECT_EQ(Radio(*form, 1054)->text(), "Normal compression");
    for (QWidget* w : {videoGroup, form->GetDlgItem(1011), form->GetDlgItem(1012)})
        EXPECT_FALSE(w->isEnabled());
    for (QWidget* w : {audioGroup, form->GetDlgItem(1053), form->GetDlgItem(1054)})
        EXPECT_TRUE(w->isEnabled());
    EXPECT_TRUE(Radio(*form, 1053)->isChecked()) << "the index stays across the kinds";

    form->SetOutputKind(false, 0); // video without audio
    EXPECT_EQ(Radio(*form, 1053)->text(), "Music, normal compression");
    EXPECT_EQ(Radio(*form, 1054)->text(), "Voice, high compression");
    for (QWidget* w : {audioGroup, form->GetDlgItem(1053), form->GetDlgItem(1054)})
        EXPECT_FALSE(w->isEnabled());
    for (QWidget* w : {videoGroup, form->GetDlgItem(1011), form->GetDlgItem(1012)})
        EXPECT_TRUE(w->isEnabled());

    // A choice the user made is what the buttons show after the next open.
    form->SetOutputKind(false, 1);
    Radio(*form, 1054)->setChecked(true);
    Radio(*form, 1012)->setChecked(true);
    form->SetOutputKind(false, 1);
    EXPECT_TRUE(Radio(*form, 1054)->isChecked());
    EXPECT_TRUE(Radio(*form, 1012)->isChecked());
}

TEST_F(SettingsForm, ChoicesComeBackInTheNextRunAndAnOutsideParserReadsThem)
{
    ASSERT_TRUE(mwktest::requireTool("python3"));
    {
        auto form = MakeForm();
        Radio(*form, 1054)->setChecked(true); // voice
        Radio(*form, 1012)->setChecked(true); // normal motion
        // Never converted with: the choice is still what the pane writes at exit.
    }
    key->SetString("InitialDirectoryOpen", "c:\\");
    key.reset();
    key = CSettingsKey::Open();
    {
        auto form = MakeForm();
        EXPECT_EQ(form->VideoQuality(), 1u);
        EXPECT_EQ(form->AudioQualityMM(), 2u);
        EXPECT_EQ(form->AudioQualityWav(), 1u);
        EXPECT_TRUE(Radio(*form, 1054)->isChecked());
        EXPECT_TRUE(Radio(*form, 1012)->isChecked());
        form->SetOutputKind(true, 1);
        Radio(*form, 1053)->setChecked(true); // WAV low: AudioQualityWav 0, MM kept
    }
    key.reset();
    const auto r = mwktest::runCommand(
        "python3 -c 'import configparser,sys; c=configparser.ConfigParser(interpolation=None); "
        "c.optionxform=str; c.read(sys.argv[1]); g=c[\"General\"]; "
        "print(int(g[\"VideoQuality\"]), int(g[\"AudioQualityMM\"]), int(g[\"AudioQualityWav\"]), "
        "g[\"InitialDirectoryOpen\"])' " +
        mwktest::shellQuote(ConfigFile()));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output, "1 2 0 c:\\\\\n"); // QSettings writes a backslash escaped
}

TEST_F(SettingsForm, BadStoredValuesGiveTheDefaults)
{
    const struct {
        const char* stored;
    } cases[] = {{"7"}, {"0"}, {"-1"}, {"abc"}};
    for (const auto& c : cases) {
        key.reset();
        // 0 is a good VideoQuality and AudioQualityWav, and a bad AudioQualityMM.
        WriteConfig(std::string("[General]\nVideoQuality=") + c.stored +
                    "\nAudioQualityMM=" + c.stored + "\nAudioQualityWav=" + c.stored + "\n");
        key = CSettingsKey::Open();
        ASSERT_TRUE(key);
        CSettingsForm form(key.get());
        const bool zero = std::string(c.stored) == "0";
        EXPECT_EQ(form.VideoQuality(), 0u) << c.stored;
        EXPECT_EQ(form.AudioQualityMM(), 1u) << c.stored;
        EXPECT_EQ(form.AudioQualityWav(), zero ? 0u : 1u) << c.stored;
        uint32_t v = 99;
        ASSERT_TRUE(key->QueryDword("AudioQualityMM", &v));
        EXPECT_EQ(v, 1u) << "the default is written back";

        form.Create(214, 0, 421, 212, &view);
        _ConvertParametersStruct p{};
        int ok = 0;
        form.GetParameters(&ok, &p);
        EXPECT_EQ(p.audioCodec, 2u) << c.stored; // music: IMA ADPCM, a preset the engine takes
        EXPECT_EQ(p.maxWidth, 112u) << c.stored;
    }
}

TEST_F(SettingsForm, AnUnwritableStoreIsNoKey)
{
    // A regular file where the folder should be: root ignores mode bits, not this.
    const std::string blocker = config.file("not-a-folder");
    std::ofstream(blocker) << "x";
    UseConfigHome(blocker + "/config");
    key = CSettingsKey::Open();
    EXPECT_FALSE(key);
    {
        CSettingsForm form(key.get());
        form.Create(214, 0, 421, 212, &view);
        EXPECT_TRUE(Radio(form, 1011)->isChecked());
        EXPECT_TRUE(Radio(form, 1053)->isChecked());
        Radio(form, 1054)->setChecked(true);
    }
    EXPECT_FALSE(QFile::exists(QString::fromStdString(blocker + "/config/Quorvel/Tessaly.conf")));
    EXPECT_EQ(mwktest::readFile(blocker).size(), 1u);
}

} // namespace

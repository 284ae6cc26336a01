// The document, the view and the panes over the real engine and players of libmwk.so (the
// paced null audio device): the quad clip opens, plays in the source pane, converts, plays in
// the converted pane and is saved byte-equal; grabs of both video areas show the four colours
// where they belong. A Cancel on the first step stores nothing. The grabs stay as PNGs.
#include "app/convert_progress_dlg.h"
#include "app/info_play_form.h"
#include "app/tessaly_doc.h"
#include "app/tessaly_view.h"
#include "tests/app/support/app_test.h"
#include "tests/app/support/doc_fakes.h"
#include "tests/support/quad_clip.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <memory>

namespace
{

class DocumentOnEngine : public apptest::AppTest
{
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        setenv("MWK_NO_DIRECTSHOW", "1", 1);
        setenv("MWK_NO_QUICKTIME", "1", 1);
        setenv("MWK_AUDIO_DEVICE", "null", 1);
        ASSERT_TRUE(mwktest::requireTool("ffmpeg"));
        FileDialogServices::Set(&dialogs);
        clip = dir.file("quad.avi");
        mwktest::makeQuadClip(clip);
        doc = std::make_unique<CTessalyDoc>(MwkEngine());
        doc->SetFrame(&frame);
        view = std::make_unique<CTessalyView>(*doc);
        view->resize(640, 383);
        view->show();
        view->OnInitialUpdate();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }
    void TearDown() override
    {
        view.reset();
        doc.reset();
        FileDialogServices::Set(nullptr);
        AppTest::TearDown();
    }
    void Open()
    {
        dialogs.answers.push_back(FileDialogAnswer{QString::fromStdString(clip), 1});
        doc->OnFileOpen();
    }
    // Plays the pane for a second, pauses it and grabs its video area.
    QImage PlayAndGrab(CInfoPlayForm* pane, const QString& name)
    {
        pane->OnPlay();
        EXPECT_TRUE(pane->Playing());
        EXPECT_TRUE(apptest::WaitUntil(
            [&] { return pane->Text(CInfoPlayForm::IDC_TIME).startsWith("00:01"); }));
        pane->OnPause();
        pane->repaint();
        const QImage shot = pane->grab(pane->VideoArea()).toImage();
        apptest::KeepScreenshot(shot, name);
        pane->OnStop();
        return shot;
    }
    // Each quadrant's centre holds its colour.
    static void ExpectQuadrants(const QImage& shot, int tolerance, const char* what)
    {
        const int w = shot.width(), h = shot.height();
        const QPoint centres[4] = {
            {w / 4, h / 4}, {3 * w / 4, h / 4}, {w / 4, 3 * h / 4}, {3 * w / 4, 3 * h / 4}};
        for (int i = 0; i < 4; ++i) {
            const QRgb c = shot.pixel(centres[i]);
            const mwktest::QuadColour& want = mwktest::kQuadColours[i];
            EXPECT_NEAR(qRed(c), want.r, tolerance) << what << " quadrant " << i;
            EXPECT_NEAR(qGreen(c), want.g, tolerance) << what << " quadrant " << i;
            EXPECT_NEAR(qBlue(c), want.b, tolerance) << what << " quadrant " << i;
        }
    }

    mwktest::TempDir dir;
    apptest::FakeDialogs dialogs;
    apptest::FakeFrame frame;
    std::unique_ptr<CTessalyDoc> doc;
    std::unique_ptr<CTessalyView> view;
    std::string clip;
};

} // namespace

TEST_F(DocumentOnEngine, TheQuadClipOpensPlaysConvertsAndIsSaved)
{
    Open();
    ASSERT_TRUE(doc->InputOpen()) << services.calls.size() << " boxes";
    EXPECT_EQ(frame.title, "Quorvel Tessaly - quad.avi");
    EXPECT_TRUE(view->ConvertButton()->isEnabled());
    CInfoPlayForm* source = doc->SourcePane();
    EXPECT_EQ(source->Text(CInfoPlayForm::IDC_PLAY_TIME), "3 sec");
    EXPECT_EQ(source->Text(CInfoPlayForm::IDC_TIME), "00:00/00:03");
    ExpectQuadrants(PlayAndGrab(source, "pane_source_quad.png"), 8, "source");

    doc->OnConvert();
    ASSERT_TRUE(services.calls.empty()) << services.calls.back().text.toStdString();
    ASSERT_TRUE(doc->OnUpdateFileSaveAs());
    CInfoPlayForm* converted = doc->ConvertedPane();
    EXPECT_TRUE(converted->FileLoaded());
    EXPECT_EQ(converted->Text(CInfoPlayForm::IDC_VIDEO_FORMAT), "H.263");
    ExpectQuadrants(PlayAndGrab(converted, "pane_converted_quad.png"), 24, "converted");

    apptest::KeepScreenshot(view->grab().toImage(), "view_after_conversion.png");

    const std::string target = dir.file("saved.qvm");
    dialogs.answers.push_back(FileDialogAnswer{QString::fromStdString(target), 1});
    ASSERT_TRUE(doc->OnFileSaveAs());
    EXPECT_EQ(dialogs.requests.back().defaultName, "quad");
    EXPECT_EQ(mwktest::readFile(target), mwktest::readFile(doc->TempOutputPath().toStdString()));
    EXPECT_FALSE(doc->OnUpdateFileSaveAs());
}

TEST_F(DocumentOnEngine, CancelOnTheFirstStepStoresNothing)
{
    // Two minutes of clip, so the conversion is still on its first step when the click comes,
    // however late a loaded machine delivers the timer; the 3-second clip converts in 15 ms.
    mwktest::makeQuadClip(clip, 120);
    Open();
    ASSERT_TRUE(doc->InputOpen());
    bool clicked = false;
    QTimer clicker;
    QObject::connect(&clicker, &QTimer::timeout, [&] {
        auto* dlg = dynamic_cast<CConvertProgressDlg*>(QApplication::activeModalWidget());
        // The first step has begun once its line has the arrow.
        if (!clicked && dlg && !dlg->StepIcon(0)->pixmap().isNull()) {
            clicked = true;
            QTest::mouseClick(dlg->CancelButton(), Qt::LeftButton);
        }
    });
    clicker.start(1);
    doc->OnConvert();
    clicker.stop();
    EXPECT_TRUE(clicked);
    EXPECT_TRUE(services.calls.empty());
    EXPECT_TRUE(doc->TempOutputPath().isEmpty());
    EXPECT_FALSE(doc->OnUpdateFileSaveAs());
    EXPECT_FALSE(doc->ConvertedPane()->FileLoaded());
}

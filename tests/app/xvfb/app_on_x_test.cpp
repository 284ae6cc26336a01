// The program on a real X server (an Xvfb of this test's own), read back from the server: a real
// conversion's progress dialog as it handles the last step's end, and a message box with its
// icon. The screenshots stay in the build folder (tests/app/screenshots/) for a person to see.
#include "app/app_resources.h"
#include "app/convert_progress_dlg.h"
#include "app/engine.h"
#include "app/gradient_progress_ctrl.h"
#include "app/msg_box.h"
#include "app/settings_form.h"
#include "tests/app/support/app_test.h"

#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <cstdlib>

bool AppTestWantsXServer()
{
    return true;
}

namespace
{

using apptest::AppTest;
using apptest::KeepScreenshot;

// The whole screen as the X server holds it.
QImage GrabScreen()
{
    QCoreApplication::processEvents();
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(
        QImage::Format_RGB32);
}

// Whether the picture is on the screen somewhere inside the area (global coordinates): every
// fully opaque pixel of it, as drawn.
bool ShowsImage(const QImage& screen, const QRect& area, const QImage& picture)
{
    for (int oy = area.top(); oy + picture.height() <= area.bottom() + 1; ++oy)
        for (int ox = area.left(); ox + picture.width() <= area.right() + 1; ++ox) {
            bool all = true;
            for (int y = 0; all && y < picture.height(); ++y)
                for (int x = 0; all && x < picture.width(); ++x)
                    if (qAlpha(picture.pixel(x, y)) == 255 &&
                        (screen.pixel(ox + x, oy + y) & 0xFFFFFF) !=
                            (picture.pixel(x, y) & 0xFFFFFF))
                        all = false;
            if (all) return true;
        }
    return false;
}

// Shows the widget and waits until the server has it painted.
void Expose(QWidget* w)
{
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    w->repaint();
    QTest::qWait(100);
}

// Takes the screen at the end of the last step, as the dialog has just painted it.
class GrabbingProgressDlg : public CConvertProgressDlg
{
public:
    using CConvertProgressDlg::CConvertProgressDlg;
    int lines = 0;
    QImage screen;

protected:
    void OnEngineMessage(const MSG& msg) override
    {
        CConvertProgressDlg::OnEngineMessage(msg);
        if (msg.message == WM_CONVERSION_STEP_END && CurrentStep() == lines) {
            repaint();
            QTest::qWait(100);
            screen = GrabScreen();
        }
    }
};

class AppOnX : public AppTest
{
};

TEST_F(AppOnX, ConversionDialogShowsTheFullBarAndCheckMarks)
{
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    setenv("MWK_NO_DIRECTSHOW", "1", 1);
    setenv("MWK_NO_QUICKTIME", "1", 1);
    mwktest::TempDir dir;
    const std::string clip = dir.file("clip.avi");
    mwktest::runFfmpeg(
        "-f lavfi -i testsrc=size=176x144:rate=15 -f lavfi -i sine=sample_rate=22050 "
        "-t 1 -c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le " +
        mwktest::shellQuote(clip));
    CEngine& engine = MwkEngine();
    const unsigned long h = engine.Open();
    unsigned char type = 0;
    ASSERT_EQ(engine.OpenInputFile(h, clip.c_str(), type), 0);
    QWidget view;
    _ConvertParametersStruct p{};
    {
        CSettingsForm form(nullptr);
        form.Create(214, 0, 421, 212, &view);
        int ok = 0;
        form.GetParameters(&ok, &p);
    }
    ASSERT_EQ(engine.SetConversionParameters(h, &p), 0);
    const uint8_t steps = engine.GetConversionSteps(h);

    GrabbingProgressDlg dlg(engine, h, "clip.avi", steps);
    for (uint8_t bit : {0x01, 0x04, 0x08, 0x10, 0x20})
        if (steps & bit) ++dlg.lines;
    QTimer::singleShot(0, [&] { Expose(&dlg); });
    dlg.DoModal();
    EXPECT_EQ(dlg.Result(), 0);
    ASSERT_FALSE(dlg.screen.isNull()) << "the last step's end never came";
    KeepScreenshot(dlg.screen, "progress_last_step_end.png");

    // The bar's client area, one pixel inside its border; its top row is clear of the text.
    CGradientProgressCtrl* bar = dlg.Bar();
    const QPoint origin = bar->mapToGlobal(QPoint(1, 1));
    int runs = 0;
    QRgb last = 0;
    for (int x = 0; x < bar->ClientSize().width(); ++x) {
        const QRgb c = dlg.screen.pixel(origin.x() + x, origin.y());
        if (x == 0 || c != last) ++runs;
        last = c;
    }
    EXPECT_EQ(runs, 173);
    EXPECT_EQ(dlg.screen.pixel(origin), QColor(0, 46, 173).rgb());

    // Every line's icon is the check mark, as drawn.
    const QImage check = LoadResourceImage(ids::IDB_CHECK).toImage();
    for (int line = 0; line < dlg.lines; ++line) {
        QLabel* icon = dlg.StepIcon(line);
        EXPECT_TRUE(
            ShowsImage(dlg.screen, QRect(icon->mapToGlobal(QPoint(0, 0)), icon->size()), check))
            << "line " << line;
    }
    engine.Close(h);
}

TEST_F(AppOnX, ErrorBoxShowsTheErrorIcon)
{
    MsgBoxServices::Set(nullptr, &services); // the real box
    QImage screen;
    QRect iconArea;
    apptest::WhenBoxIsUp([&](QMessageBox* box) {
        Expose(box);
        screen = GrabScreen();
        if (auto* label = box->findChild<QLabel*>("qt_msgboxex_icon_label"))
            iconArea = QRect(label->mapToGlobal(QPoint(0, 0)), label->size());
        box->accept();
    });
    CMsgBox().ShowError(1, false, "a.avi");
    ASSERT_FALSE(screen.isNull());
    KeepScreenshot(screen, "error_box.png");
    EXPECT_TRUE(ShowsImage(screen, iconArea, LoadResourceImage(ids::IDI_ERROR).toImage()));
}

} // namespace

// Dialogs alike at any dpi: the placement and edge arithmetic, the DPI font, the scaled button,
// and Escape doing nothing in a pane or the progress dialog.
#include "app/bridge/display_info.h"
#include "app/convert_progress_dlg.h"
#include "app/scaled_dialog.h"
#include "app/settings_form.h"
#include "tests/app/support/app_test.h"
#include "tests/app/support/scripted_engine.h"

#include <QFontInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <unistd.h>

namespace
{

using apptest::AppTest;

TEST(ScaledGeometry, PlaceScaledFitsTheDialogIntoTheRectangle)
{
    const struct {
        QSize dialog;
        int left, top, right, bottom;
        QRect expected;
    } cases[] = {
        // factor 1.5 both ways; (100 - 19) * 1.5 = 121.5 rounds up; the caption is not scaled
        {{200, 100}, 0, 0, 300, 150, {0, 0, 300, 19 + 122}},
        // factor 0.5: the caption term makes the pane taller than the rectangle
        {{200, 100}, 10, 20, 110, 70, {10, 20, 100, 19 + 41}},
        // the settings pane at 96 dpi in its place of the view
        {{213, 197}, 214, 0, 421, 212, {214, 0, 207, 19 + 192}},
        // the same at 120 dpi, factors below 1
        {{266, 246}, 214, 0, 421, 212, {214, 0, 207, 19 + 196}},
        // centring by integer division toward zero, also left of the origin
        {{40, 40}, -7, 0, 13, 40, {-7, 0, 20, 40}},
    };
    for (const auto& c : cases) {
        const ScaledPlacement p = PlaceScaled(c.dialog, c.left, c.top, c.right, c.bottom);
        EXPECT_EQ(p.rect, c.expected) << c.dialog.width() << "x" << c.dialog.height();
        EXPECT_DOUBLE_EQ(p.xScale, double(c.right - c.left) / c.dialog.width());
        EXPECT_DOUBLE_EQ(p.yScale, double(c.bottom - c.top) / c.dialog.height());
    }
}

TEST(ScaledGeometry, EdgesRoundHalfUpAndTowardZero)
{
    const struct {
        QRect r;
        double xs, ys;
        QRect expected; // from its edges
    } cases[] = {
        {{1, 3, 2, 4}, 1.5, 1.5, {2, 5, 3, 6}},     // 4.5 and 10.5 round up
        {{10, 10, 10, 10}, 0.8, 0.8, {8, 8, 8, 8}}, // 8.5 would be 9 with round-half-even
        {{-3, -1, 3, 2}, 1.5, 0.5, {-4, 0, 4, 1}},  // -4.5 + 0.5 is -4
        {{-1, 0, 1, 1}, 2.25, 1.0, {-1, 0, 1, 1}},  // -1.75 truncates to -1, not -2
        {{0, 0, 7, 7}, 1.0, 1.0, {0, 0, 7, 7}},
    };
    for (const auto& c : cases) EXPECT_EQ(ScaleEdges(c.r, c.xs, c.ys), c.expected);
}

TEST(ScaledGeometry, DialogUnitsAreArial8Units)
{
    // 50 x 14 units is the program's 75 x 23 pixel button at 96 dpi.
    EXPECT_EQ(DluToPixels(QRect(0, 0, 50, 14), 96, 96), QRect(0, 0, 75, 23));
    EXPECT_EQ(DluToPixels(QSize(176, 119), 96, 96), QSize(264, 193));
    EXPECT_EQ(DluToPixels(QSize(176, 119), 120, 120), QSize(330, 242));
    // Edges map one by one: 7 + 128 units across is 10.5 -> 11 to 202.5 -> 203.
    EXPECT_EQ(DluToPixels(QRect(7, 7, 128, 60), 96, 96), QRect(11, 11, 192, 98));
}

class ScaledDialog : public AppTest
{
protected:
    // Every widget of a dialog, the dialog included.
    static std::vector<QWidget*> All(QWidget* w)
    {
        std::vector<QWidget*> all{w};
        for (QWidget* c : w->findChildren<QWidget*>()) all.push_back(c);
        return all;
    }
};

TEST_F(ScaledDialog, At96DpiNoFontButControlsStillMove)
{
    DisplayInfo::Set(24, 96, 96);
    int x = 0, y = 0;
    EXPECT_FALSE(CreateDpiFont(&x, &y).has_value());
    EXPECT_EQ(x, 96);
    EXPECT_EQ(y, 96);

    QWidget view;
    CSettingsForm form(nullptr);
    form.Create(214, 0, 421, 212, &view);
    EXPECT_FALSE(form.DpiFont().has_value());
    EXPECT_EQ(form.geometry(), QRect(214, 0, 207, 19 + 192)); // the caption term: not 212 high
    EXPECT_NE(form.XScale(), 1.0);
    const QRect templ = DluToPixels(QRect(15, 42, 111, 19), 96, 96); // radio 1012
    EXPECT_EQ(form.GetDlgItem(1012)->geometry(), ScaleEdges(templ, form.XScale(), form.YScale()));

    CScaledButton button(&view);
    button.setGeometry(10, 10, 50, 20);
    button.Resize(75, 23);
    EXPECT_EQ(button.geometry(), QRect(10, 10, 50, 20));
}

TEST_F(ScaledDialog, At120DpiEveryPaneSpeaksArial11)
{
    DisplayInfo::Set(24, 120, 120);
    const std::optional<QFont> font = CreateDpiFont(nullptr, nullptr);
    ASSERT_TRUE(font.has_value());
    EXPECT_EQ(font->family(), "Arial");
    EXPECT_EQ(font->pixelSize(), 11);

    QWidget view;
    CSettingsForm form(nullptr);
    form.Create(214, 0, 421, 212, &view);
    for (QWidget* w : All(&form)) {
        EXPECT_EQ(w->font().family(), "Arial") << w->metaObject()->className();
        EXPECT_EQ(QFontInfo(w->font()).pixelSize(), 11) << w->metaObject()->className();
    }

    apptest::CScriptedEngine engine;
    engine.script = {{apptest::kEndMessage, 0}};
    CConvertProgressDlg dlg(engine, 1, "clip.avi", 0x28);
    ASSERT_TRUE(dlg.Begin());
    for (QWidget* w : All(&dlg))
        EXPECT_EQ(QFontInfo(w->font()).pixelSize(), 11) << w->metaObject()->className();
    // The client part is 0.8 of what the template gives on this display, each way.
    const QSize templ = DluToPixels(QSize(176, 119), 120, 120);
    EXPECT_EQ(dlg.width(), std::lround(templ.width() * 0.8));
    EXPECT_EQ(dlg.height(), std::lround(templ.height() * 0.8));

    CScaledButton button(&view);
    button.setGeometry(10, 10, 50, 20);
    button.Resize(75, 23);
    EXPECT_EQ(button.size(), QSize(75, 23));
    EXPECT_EQ(button.font().pixelSize(), 11);
    engine.Join();
}

// The point of it all: at 120 dpi every control lands where it lands at 96, give or take the
// two pixels that rounding twice can cost. Two differences are the design's own: the pane's
// height carries the unscaled caption term, and the progress dialog's icon is centred beside
// the frame only with the DPI font.
TEST_F(ScaledDialog, ControlsKeepTheir96DpiPlacesAt120Dpi)
{
    auto layout = [](int dpi) {
        DisplayInfo::Set(24, dpi, dpi);
        std::map<std::string, QRect> places;
        QWidget view;
        CSettingsForm form(nullptr);
        form.Create(214, 0, 421, 212, &view);
        places["pane"] = QRect(form.pos(), QSize(form.width(), 0));
        for (int id : {1027, 1011, 1012, 1028, 1053, 1054})
            places["pane " + std::to_string(id)] = form.GetDlgItem(id)->geometry();
        apptest::CScriptedEngine engine;
        engine.startResult = 11; // the set-up only
        CConvertProgressDlg dlg(engine, 1, "clip.avi", 0x3D);
        dlg.Begin();
        places["progress"] = QRect(QPoint(0, 0), dlg.size());
        for (int id : {1052, 1048, 1022, 1053, 1026, 1021, 1046})
            places["progress " + std::to_string(id)] = dlg.GetDlgItem(id)->geometry();
        return places;
    };
    const auto at96 = layout(96);
    const auto at120 = layout(120);
    for (const auto& [name, r] : at96) {
        const QRect o = at120.at(name);
        EXPECT_LE(std::abs(o.left() - r.left()), 2) << name;
        EXPECT_LE(std::abs(o.top() - r.top()), 2) << name;
        EXPECT_LE(std::abs(o.width() - r.width()), 2) << name;
        EXPECT_LE(std::abs(o.height() - r.height()), 2) << name;
    }
}

TEST_F(ScaledDialog, EscapeDoesNothingInAPaneOrTheProgressDialog)
{
    QWidget view;
    view.resize(640, 400);
    CSettingsForm form(nullptr);
    form.Create(214, 0, 421, 212, &view);
    view.show();
    QTest::keyClick(&form, Qt::Key_Escape);
    EXPECT_TRUE(form.isVisible());

    apptest::CScriptedEngine engine;
    engine.script = {{apptest::kWaitForCancel}, {apptest::kEndMessage, 0}};
    CConvertProgressDlg dlg(engine, 1, "clip.avi", 0x04);
    ASSERT_TRUE(dlg.Begin());
    dlg.show();
    QTest::keyClick(&dlg, Qt::Key_Escape);
    dlg.close(); // the close box, had the dialog one
    QCoreApplication::processEvents();
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(engine.CancelCalls(), 0);
    dlg.OnCancel(); // lets the script end
    engine.Join();
}

TEST_F(ScaledDialog, PropertyPageFitsItsTarget)
{
    DisplayInfo::Set(24, 120, 120);
    CTessalyPropertyPage page(QSize(200, 119), QRect(0, 0, 300, 238));
    page.OnInitDialog();
    EXPECT_TRUE(page.Initialised());
    EXPECT_EQ(page.LeftShift(), 20); // scale 2 with a DPI font
    EXPECT_EQ(page.geometry(), QRect((300 - 400) / 2 - 20, 0, 400, 19 + 200));
}

// What the screen says, when no test has set the display: offscreen's 96 dpi, or what
// QT_FONT_DPI gives it, at a device pixel ratio of 1 (Qt's own scaling is off).
TEST(DisplayInfoScreen, FollowsTheScreen)
{
    DisplayInfo::Reset();
    const char* expected = std::getenv("MWK_EXPECT_DPI");
    const int dpi = expected ? std::atoi(expected) : 96;
    EXPECT_EQ(DisplayInfo::DpiX(), dpi);
    EXPECT_EQ(DisplayInfo::DpiY(), dpi);
    EXPECT_GE(DisplayInfo::BitsPerPixel(), 24);
    EXPECT_EQ(QGuiApplication::primaryScreen()->devicePixelRatio(), 1.0);
    const std::optional<QFont> font = CreateDpiFont(nullptr, nullptr);
    EXPECT_EQ(font.has_value(), dpi != 96);
}

TEST(DisplayInfoScreen, QtFontDpiGivesA120DpiScreenAtRatioOne)
{
    const auto r =
        mwktest::runCommand("QT_FONT_DPI=120 MWK_EXPECT_DPI=120 /proc/" + std::to_string(getpid()) +
                            "/exe --gtest_filter=DisplayInfoScreen.FollowsTheScreen 2>&1");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
}

} // namespace

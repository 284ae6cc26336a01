// The progress dialog against the scripted engine: its lines, the bar through a step, Cancel,
// the end, a failing start and a step too many. The engine's messages come from its own thread
// through the window registry.
#include "app/convert_progress_dlg.h"
#include "app/gradient_progress_ctrl.h"
#include "platform/win/messages.h"
#include "tests/app/support/app_test.h"
#include "tests/app/support/scripted_engine.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace
{

using apptest::AppTest;
using apptest::CScriptedEngine;
using apptest::kEndMessage;
using apptest::kWaitForCancel;
using apptest::WaitUntil;

// Each test puts a list of messages into the engine's script, lets Begin or DoModal start the
// engine, and then reads the dialog. Because the messages arrive asynchronously, tests that use
// Begin wait with WaitUntil before they look. A script stopped at kWaitForCancel goes on only
// after a Cancel, so those tests call OnCancel before Join.
class ProgressDialog : public AppTest
{
protected:
    // Asks isHidden and not isVisible: the children of a dialog that was never shown are not
    // visible, yet only the lines without a step are hidden.
    static std::vector<QString> VisibleLines(const CConvertProgressDlg& dlg)
    {
        std::vector<QString> lines;
        for (int i = 0; i < CConvertProgressDlg::kLines; ++i)
            if (!dlg.StepText(i)->isHidden()) lines.push_back(dlg.StepText(i)->text());
        return lines;
    }
    // A fixture member outlives the dialogs, which are locals of the test bodies and hold a
    // reference to it.
    CScriptedEngine engine;
};

TEST_F(ProgressDialog, StepBitsGiveTheirLinesTopDown)
{
    const QString pv = "Preprocessing video...", ev = "Encoding video...",
                  pa = "Preprocessing audio...", fa = "Filtering audio...",
                  ea = "Encoding audio...";
    // The bits read from the lowest up: 0x01 pv, 0x02 without a line, 0x04 ev, 0x08 pa, 0x10 fa,
    // 0x20 ea. So 0x28 is 0x20 + 0x08 and gives pa and ea.
    const struct {
        uint8_t bits;
        std::vector<QString> lines;
    } cases[] = {
        {0x3D, {pv, ev, pa, fa, ea}},
        {0x38, {pa, fa, ea}},
        {0x28, {pa, ea}},
        {0x05, {pv, ev}},
        {0x06, {ev}}, // decoding video has no line
    };
    for (const auto& c : cases) {
        CScriptedEngine e;
        e.startResult = 11; // no thread: only the set-up is looked at
        CConvertProgressDlg dlg(e, 1, "clip.avi", c.bits);
        // The result is not checked since the start fails here on purpose; the lines, title and
        // button must be set even so.
        dlg.Begin();
        EXPECT_EQ(VisibleLines(dlg), c.lines) << int(c.bits);
        EXPECT_EQ(dlg.windowTitle(), "Converting clip.avi");
        EXPECT_EQ(dlg.CancelButton()->text(), "Cancel");
    }
}

TEST_F(ProgressDialog, AStepRunsFromASliverToAFullBarAndACheckMark)
{
    engine.script = {{WM_CONVERSION_STEP_BEGIN, 1000, CONVERSION_STEP_ENCODE_VIDEO},
                     {kWaitForCancel}};
    CConvertProgressDlg dlg(engine, 7, "clip.avi", 0x24);
    ASSERT_TRUE(dlg.Begin());
    dlg.show();
    EXPECT_EQ(engine.ProgressTarget(), dlg.hwnd());
    EXPECT_EQ(engine.EndTarget(), dlg.hwnd());
    EXPECT_EQ(engine.EndId(), 2555u);
    EXPECT_EQ(engine.Granularity(), 15);

    // The range turns 1000 only when the step's begin has been handled; before that the position
    // below would mean nothing.
    ASSERT_TRUE(WaitUntil([&] { return dlg.Bar()->Upper() == 1000; }));
    // A step starts a little above empty: 1000 / 101 is 9 in whole numbers.
    EXPECT_EQ(dlg.Bar()->GetPos(), 9); // 1000 / 101
    EXPECT_FALSE(dlg.StepIcon(0)->pixmap().isNull());
    EXPECT_EQ(dlg.StepIcon(0)->pixmap().size(), QSize(19, 8)); // the arrow
    // The arrow blinks: hidden and shown in turn.
    ASSERT_TRUE(WaitUntil([&] { return dlg.StepIcon(0)->isHidden(); }, 2000));
    ASSERT_TRUE(WaitUntil([&] { return !dlg.StepIcon(0)->isHidden(); }, 2000));

    // The rest of the step, posted by a thread of the test's own through the registry.
    PostMessage(dlg.hwnd(), WM_CONVERSION_PROGRESS, 500, 0);
    PostMessage(dlg.hwnd(), WM_CONVERSION_STEP_END, 0, 0);
    PostMessage(dlg.hwnd(), WM_CONVERSION_STEP_BEGIN, 300, CONVERSION_STEP_ENCODE_AUDIO);
    // Both conditions are needed: the step index already moves to 1 at the first step's end, while
    // the range of 300 comes with the next begin.
    ASSERT_TRUE(WaitUntil([&] { return dlg.CurrentStep() == 1 && dlg.Bar()->Upper() == 300; }));
    EXPECT_EQ(dlg.StepIcon(0)->pixmap().size(), QSize(13, 13)); // the check mark
    // The step may end while the blinking arrow is hidden, and its check mark must show all the
    // same.
    EXPECT_FALSE(dlg.StepIcon(0)->isHidden());
    EXPECT_EQ(dlg.StepIcon(1)->pixmap().size(), QSize(19, 8)); // the next line's arrow

    dlg.OnCancel();
    engine.Join();
}

TEST_F(ProgressDialog, AtAStepsEndTheBarIsFullWith100Percent)
{
    // Progress stops at 400 of 1000, so a full bar can only come from the step's end. The wait for
    // Cancel then keeps the dialog up for the pixel checks.
    engine.script = {{WM_CONVERSION_STEP_BEGIN, 1000, 1},
                     {WM_CONVERSION_PROGRESS, 400},
                     {WM_CONVERSION_STEP_END},
                     {kWaitForCancel}};
    CConvertProgressDlg dlg(engine, 1, "clip.avi", 0x01);
    ASSERT_TRUE(dlg.Begin());
    dlg.show();
    ASSERT_TRUE(WaitUntil([&] { return dlg.CurrentStep() == 1; }));
    EXPECT_EQ(dlg.Bar()->GetPos(), 1000);
    const QImage bar = dlg.Bar()->Render();
    // Every column of the top row is a band colour: none is the background.
    const QRgb background = dlg.Bar()->palette().color(QPalette::Button).rgb();
    for (int x = 0; x < bar.width(); ++x) ASSERT_NE(bar.pixel(x, 0), background) << x;
    // "100%" in white across the middle: no band colour is that light.
    int white = 0;
    for (int y = 0; y < bar.height(); ++y)
        for (int x = 0; x < bar.width(); ++x) {
            const QColor c(bar.pixel(x, y));
            // Counting light pixels, and not comparing a picture, keeps the check independent of
            // the font and its smoothing.
            if (c.red() > 180 && c.green() > 180 && c.blue() > 180) ++white;
        }
    EXPECT_GT(white, 20);
    EXPECT_EQ(GradientPercentText(0, 1000, 1000), "100%");
    dlg.OnCancel();
    engine.Join();
}

TEST_F(ProgressDialog, CancelAsksTheEngineOnceAndTheDialogWaitsForTheEnd)
{
    // The end message stands behind the wait, so DoModal can return only after the engine has seen
    // the Cancel.
    engine.script = {{WM_CONVERSION_STEP_BEGIN, 100, 4}, {kWaitForCancel}, {kEndMessage, 0}};
    CConvertProgressDlg dlg(engine, 1, "clip.avi", 0x04);
    bool clickedWhileUp = false;
    // DoModal blocks, so the click has to come from a timer that fires inside the dialog's own
    // event loop.
    QTimer::singleShot(50, [&] {
        clickedWhileUp = dlg.isVisible();
        QTest::mouseClick(dlg.CancelButton(), Qt::LeftButton);
    });
    // A cancelled run returns IDOK too; callers tell it apart by Cancelled, not by the return
    // value or Result.
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_TRUE(clickedWhileUp);
    EXPECT_EQ(engine.CancelCalls(), 1);
    EXPECT_TRUE(dlg.Cancelled());
    EXPECT_EQ(dlg.Result(), 0);
    engine.Join();
}

TEST_F(ProgressDialog, EndKeepsTheResultAndClosesAfterAPause)
{
    engine.script = {{WM_CONVERSION_STEP_BEGIN, 10, 4}, {WM_CONVERSION_STEP_END}, {kEndMessage, 6}};
    CConvertProgressDlg dlg(engine, 1, "clip.avi", 0x04);
    ASSERT_TRUE(dlg.Begin());
    dlg.show();
    // Ended turns true with the end message, before the pause is over, which leaves time to try a
    // late Cancel.
    ASSERT_TRUE(WaitUntil([&] { return dlg.Ended(); }));
    EXPECT_TRUE(dlg.isVisible()) << "the last state stays up a moment";
    dlg.OnCancel(); // after the end: nothing
    EXPECT_EQ(engine.CancelCalls(), 0);
    ASSERT_TRUE(WaitUntil([&] { return !dlg.isVisible(); }, 3000));
    // The dialog is accepted even with the error code 6; the outcome is in Result alone.
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.Result(), 6);
    EXPECT_FALSE(dlg.Cancelled());
}

TEST_F(ProgressDialog, AFailingStartEndsAtOnce)
{
    // Codes 6 and 1 come through unchanged, while 11 and 13 both turn into 7.
    const struct {
        int start;
        int result;
    } cases[] = {{11, 7}, {6, 6}, {1, 1}, {13, 7}};
    for (const auto& c : cases) {
        CScriptedEngine e;
        e.startResult = c.start;
        CConvertProgressDlg dlg(e, 1, "clip.avi", 0x04);
        EXPECT_EQ(dlg.DoModal(), IDOK); // returns: no end message will come
        EXPECT_EQ(dlg.Result(), c.result) << c.start;
        EXPECT_FALSE(dlg.Cancelled());
        EXPECT_EQ(e.StartCalls(), 1);
    }
}

TEST_F(ProgressDialog, ASixthStepChangesNothing)
{
    engine.script = {};
    // Five begin and end pairs use up the five lines that 0x3D gives.
    for (int i = 0; i < 5; ++i) {
        engine.script.push_back({WM_CONVERSION_STEP_BEGIN, 100, 1});
        engine.script.push_back({WM_CONVERSION_STEP_END});
    }
    // The extra step's numbers all differ from 100, so any of them that got through would show in
    // the bar's range or position.
    engine.script.push_back({WM_CONVERSION_STEP_BEGIN, 5000, 2});
    engine.script.push_back({WM_CONVERSION_PROGRESS, 2500});
    engine.script.push_back({WM_CONVERSION_SET_RANGE, 7000});
    engine.script.push_back({WM_CONVERSION_STEP_END});
    engine.script.push_back({kEndMessage, 0});
    CConvertProgressDlg dlg(engine, 1, "clip.avi", 0x3D);
    EXPECT_EQ(dlg.DoModal(), IDOK);
    // The index rests at 5, one past the last line, and must not be used to reach a line from
    // there.
    EXPECT_EQ(dlg.CurrentStep(), 5);
    EXPECT_EQ(dlg.Bar()->Upper(), 100);
    EXPECT_EQ(dlg.Bar()->GetPos(), 100);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(dlg.StepIcon(i)->pixmap().size(), QSize(13, 13));
}

} // namespace

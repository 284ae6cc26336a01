// The program's start and its main window on the scripted engine: the start order (window,
// help path, command-line clip, colour warning), menus, toolbar and status bar, the window's
// shortcuts from inside a pane and under modal windows, drops, help and the About box.
#include "app/about_dlg.h"
#include "app/bridge/display_info.h"
#include "app/dialog_templates.h"
#include "app/help_service.h"
#include "app/info_play_form.h"
#include "app/main_frame.h"
#include "app/settings_form.h"
#include "app/tessaly_app.h"
#include "app/tessaly_doc.h"
#include "app/tessaly_view.h"
#include "app/version_info.h"
#include "tests/app/support/app_test.h"
#include "tests/app/support/doc_fakes.h"
#include "tests/app/support/scripted_engine.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QRadioButton>
#include <QSettings>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QUrl>

#include <memory>

using apptest::CScriptedEngine;
using apptest::FakeDialogs;

namespace
{

// Stands in for the help viewer once SetUp has installed it; tests read which file a help command
// resolved to from opened.
class FakeHelp : public IHelpService
{
public:
    bool Open(const QString& path) override
    {
        opened.push_back(path);
        return false; // as offscreen: no viewer
    }
    std::vector<QString> opened;
};

// Records, for each box and each input the engine opens, whether the main window was up.
class ProbingEngine : public CScriptedEngine
{
public:
    // Notes the window state before handing on to the base, so an open that fails is still
    // recorded. An empty opensWithWindowShown therefore proves that no open reached the engine.
    int OpenInputFile(unsigned long h, const char* path, unsigned char& type) override
    {
        opensWithWindowShown.push_back(MainWindowShown());
        return CScriptedEngine::OpenInputFile(h, path, type);
    }
    // Replaces the base version instead of extending it: the handle is kept and nothing else
    // happens.
    void PlyWindowPosChanged(unsigned long h) override { movedPlayers.push_back(h); }
    // Looks for a visible CMainFrame among the top-level widgets, so it can be asked before any
    // frame exists and then gives false. It is static because ProbingBoxes asks the same question
    // without an engine.
    static bool MainWindowShown()
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (dynamic_cast<CMainFrame*>(w) && w->isVisible()) return true;
        return false;
    }
    std::vector<bool> opensWithWindowShown;
    std::vector<unsigned long> movedPlayers;
};

// Wraps another box backend: it records whether the window was up, then forwards the call, so the
// wrapped backend still logs the box and supplies the answer.
class ProbingBoxes : public IMsgBoxBackend
{
public:
    explicit ProbingBoxes(IMsgBoxBackend& next) : m_next(next) {}
    int Show(const CMsgBoxParams& p) override
    {
        withWindowShown.push_back(ProbingEngine::MainWindowShown());
        return m_next.Show(p);
    }
    std::vector<bool> withWindowShown;

private:
    // Not owned; the wrapped backend has to outlive this object.
    IMsgBoxBackend& m_next;
};

// ASSERT_TRUE needs a function returning void, and on failure it leaves only this helper: the
// calling test is marked failed but carries on.
void WriteFile(const std::string& path, const std::string& bytes)
{
    ASSERT_TRUE(mwktest::writeFile(path, bytes.data(), bytes.size())) << path;
}

} // namespace

// Installs the fakes before a test creates the application, and takes them out only after the
// application is gone. Tests set up the engine, the display or the store first, then call Start.
class MainFrame : public apptest::AppTest
{
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        FileDialogServices::Set(&dialogs);
        HelpServices::Set(&help);
        engine.tempFolder = temp.path();
        engine.inputInfo.videoFormat = 7;
        engine.inputInfo.audioFormat = 7;
        clip = temp.file("clip.avi");
        WriteFile(clip, "RIFF....AVI ");
    }
    void TearDown() override
    {
        // The order matters: the application goes while the engine and fakes are still in place,
        // then the engine is joined, and only then are the service pointers cleared, as they point
        // at members that die with this fixture.
        app.reset();
        engine.Join();
        HelpServices::Set(nullptr);
        FileDialogServices::Set(nullptr);
        // Drops an override cursor a test may have left behind, so it does not carry over to the
        // next one; Qt does nothing if there is none.
        QApplication::restoreOverrideCursor();
        AppTest::TearDown();
    }
    // Gives back what InitInstance returned. After a failed start the application is kept, so a
    // test can still look at its frame, but the waits are skipped because the window need not be
    // up.
    bool Start(const QStringList& extra = {})
    {
        app = std::make_unique<CTessalyApp>(engine);
        // The first entry takes the place of the program name, so a clip passed in extra is the
        // first real argument.
        const bool ok = app->InitInstance(QStringList{"tessaly"} + extra);
        if (ok && Frame()) {
            // Both waits are needed before keys are sent: Qt gives focus and window shortcuts only
            // to the active window, and activation comes through the event loop.
            EXPECT_TRUE(QTest::qWaitForWindowExposed(Frame()));
            Frame()->activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(Frame()));
        }
        return ok;
    }
    // Valid only between Start and app.reset(); the pointer to the application is null outside
    // that span.
    CMainFrame* Frame() const { return app->MainFrame(); }
    CTessalyDoc& Doc() const { return *app->Document(); }
    // The cast is unchecked, so 1011 has to remain a radio button in the settings pane.
    QRadioButton* SettingsRadio() const
    {
        return static_cast<QRadioButton*>(Doc().SettingsPane()->GetDlgItem(1011));
    }
    // The service log mixes sounds and boxes; this keeps the boxes in the order they came. The
    // result is a copy, so boxes shown later appear only in a new call.
    std::vector<apptest::ServiceCall> Boxes() const
    {
        std::vector<apptest::ServiceCall> boxes;
        for (const auto& c : services.calls)
            if (!c.sound) boxes.push_back(c);
        return boxes;
    }
    // Runs one conversion from start to end with a script of a single step. An input has to be
    // open already. The script is set before OnConvert because the engine plays it during that
    // call, and Join comes before the caller checks results.
    void Convert()
    {
        engine.script = {{WM_CONVERSION_STEP_BEGIN, 100, 1},
                         {WM_CONVERSION_STEP_END},
                         {apptest::kEndMessage, 0}};
        Doc().OnConvert();
        engine.Join();
    }
    // Reads through a QSettings of its own, so it shows what went into the store and not what the
    // application holds in memory. A missing key gives an empty string.
    QString StoredHelp()
    {
        QSettings store(QString::fromStdString(ConfigFile()), QSettings::NativeFormat);
        return store.value("HELP").toString();
    }

    mwktest::TempDir temp;
    ProbingEngine engine;
    FakeDialogs dialogs;
    FakeHelp help;
    // Declared after the engine and the fakes, so even without the reset in TearDown it would be
    // destroyed before them.
    std::unique_ptr<CTessalyApp> app;
    std::string clip;
};

// Half of the space left over, with the fraction dropped toward zero: (1025 - 640) / 2 = 192 and
// (769 - 440) / 2 = 164. On a desktop that is too small the result is negative: (601 - 640) / 2
// gives -19, where rounding down would give -20.
TEST(FrameRect, CentredOnTheDesktopTowardZero)
{
    const struct {
        QRect desktop;
        QRect frame;
    } cases[] = {
        {{0, 0, 640, 480}, {0, 20, 640, 440}},
        {{0, 0, 1024, 768}, {192, 164, 640, 440}},
        {{0, 0, 1025, 769}, {192, 164, 640, 440}},
        {{0, 0, 601, 400}, {-19, -20, 640, 440}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(InitialFrameRect(c.desktop), c.frame) << c.desktop.width();
}

TEST_F(MainFrame, StartsWithTitleMenusToolbarStatusAndHelpPath)
{
    ASSERT_TRUE(Start());
    CMainFrame* frame = Frame();
    EXPECT_EQ(frame->windowTitle(), "Quorvel Tessaly");
    // QWidget::size() does not count the window frame; the rectangle from InitialFrameRect is 6
    // wider and 25 taller.
    EXPECT_EQ(frame->size(), QSize(634, 415));
    EXPECT_FALSE(frame->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_GE(frame->View()->height(), 343); // what the panes need

    QStringList menus;
    for (QAction* a : frame->menuBar()->actions()) menus << a->text();
    EXPECT_EQ(menus, (QStringList{"&File", "&Help"}));
    // Flattens both menus into one list with "-" for a separator, so order, grouping and wording
    // are checked together.
    QStringList items;
    for (QAction* top : frame->menuBar()->actions())
        for (QAction* a : top->menu()->actions()) items << (a->isSeparator() ? "-" : a->text());
    // The shortcut after the tab is part of the action's text, as are the leading spaces.
    EXPECT_EQ(items, (QStringList{"  &Open...\tCtrl+O", "  Save &As\tCtrl+S", "-", "  E&xit",
                                  "  &Help Topics", "-", "  &About Quorvel Tessaly..."}));
    EXPECT_EQ(frame->menuBar()->actions()[0]->menu()->font().pixelSize(), 11);

    const QList<QAction*> tools = frame->ToolBar()->actions();
    ASSERT_EQ(tools.size(), 4);
    // Compared by pointer: the toolbar must hold the very actions that Action() returns, so that
    // disabling a command there also disables its button.
    EXPECT_EQ(tools[0], frame->Action(CMainFrame::ID_FILE_OPEN));
    EXPECT_EQ(tools[1], frame->Action(CMainFrame::ID_FILE_SAVE_AS));
    EXPECT_TRUE(tools[2]->isSeparator());
    EXPECT_EQ(tools[3], frame->Action(CMainFrame::ID_HELP));
    EXPECT_EQ(tools[0]->statusTip(), "Open an existing document");
    EXPECT_EQ(tools[0]->toolTip(), "Open");
    EXPECT_FALSE(tools[0]->icon().isNull());
    // There is no result to save yet; ShortcutsWorkFromInsideAPane sees this turn on after a
    // conversion.
    EXPECT_FALSE(frame->Action(CMainFrame::ID_FILE_SAVE_AS)->isEnabled());

    EXPECT_EQ(frame->statusBar()->currentMessage(), "Ready");
    // A command's prompt shows while pointed at, and the status text comes back after it.
    QStatusTipEvent tip(tools[0]->statusTip());
    // Sends the event Qt would send when the mouse enters an item, then the empty one it sends on
    // leaving, so no real pointer is needed.
    QApplication::sendEvent(frame, &tip);
    EXPECT_EQ(frame->statusBar()->currentMessage(), "Open an existing document");
    QStatusTipEvent none{QString()};
    QApplication::sendEvent(frame, &none);
    EXPECT_EQ(frame->statusBar()->currentMessage(), "Ready");

    EXPECT_EQ(app->HelpFilePath(), ".\\quorveltessaly.hlp");
    EXPECT_EQ(StoredHelp(), ".\\quorveltessaly.hlp");
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(MainFrame, KeepsAStoredHelpPath)
{
    {
        // The inner scope matters: the QSettings destructor writes the value out before the
        // application starts and reads it.
        QSettings store(QString::fromStdString(ConfigFile()), QSettings::NativeFormat);
        store.setValue("HELP", "docs\\mine.hlp");
    }
    ASSERT_TRUE(Start());
    EXPECT_EQ(app->HelpFilePath(), "docs\\mine.hlp");
    QTest::keyClick(Frame(), Qt::Key_F1);
    ASSERT_EQ(help.opened.size(), 1u);
    // The stored backslash path is taken relative to the program's folder, and .hlp becomes .html.
    EXPECT_EQ(help.opened[0], QCoreApplication::applicationDirPath() + "/docs/mine.html");
}

TEST_F(MainFrame, WithoutAStoreUsesTheFallbackHelpAndWritesNothing)
{
    // A plain file stands where the configuration folder's parent should be, so the folder below
    // it cannot be created, whatever rights the test runs with.
    const std::string blocker = temp.file("not-a-folder");
    WriteFile(blocker, "x");
    UseConfigHome(blocker + "/config");
    ASSERT_TRUE(Start());
    EXPECT_EQ(app->HelpFilePath(), ".\\tessalypro.hlp");
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(blocker + "/config")));
}

// The first case drops the ".\" prefix. The second climbs from /opt/t/bin to /opt/t/doc and shows
// that an upper-case extension is replaced while the name keeps its case. The third is absolute,
// so the folder is ignored.
TEST(HelpFile, StoredPathOnDisk)
{
    EXPECT_EQ(HelpFileOnDisk(".\\quorveltessaly.hlp", "/opt/t"), "/opt/t/quorveltessaly.html");
    EXPECT_EQ(HelpFileOnDisk("..\\doc\\T.HLP", "/opt/t/bin"), "/opt/t/doc/T.html");
    EXPECT_EQ(HelpFileOnDisk("/usr/share/help.html", "/opt/t"), "/usr/share/help.html");
}

TEST_F(MainFrame, ColourWarningComesAfterTheWindowIsShown)
{
    ProbingBoxes probe(services);
    // The probe forwards to services, so Boxes() still sees the warning while the probe notes the
    // window state.
    MsgBoxServices::Set(&probe, &services);
    DisplayInfo::Set(8, 96, 96);
    ASSERT_TRUE(Start());
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text,
              QString::fromUtf8("Display colour resolution is 256 colours. You may "
                                "see artifacts on video preview windows. For best "
                                "performance, use at least 65536 colour mode. See "
                                "Display Settings in Control Panel to set the "
                                "colour resolution."));
    EXPECT_EQ(Boxes()[0].iconId, 146u);
    // Comparing the whole vector checks two things: exactly one box came up, and the window was
    // visible at that moment.
    EXPECT_EQ(probe.withWindowShown, std::vector<bool>{true});
    // The probe is a local, so the fixture's backend goes back in before it is destroyed.
    MsgBoxServices::Set(&services, &services);
}

// The edge of the warning: 16 bits give 65536 colours, the least the message recommends, while the
// 8 bits of the test above give 256.
TEST_F(MainFrame, SixteenBitsWarnNothing)
{
    DisplayInfo::Set(16, 96, 96);
    ASSERT_TRUE(Start());
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(MainFrame, CommandLineClipOpensAfterTheShow)
{
    ASSERT_TRUE(Start({QString::fromStdString(clip)}));
    // One entry that is true: the clip was opened once, and not before the window was up.
    EXPECT_EQ(engine.opensWithWindowShown, std::vector<bool>{true});
    EXPECT_EQ(Frame()->windowTitle(), "Quorvel Tessaly - clip.avi");
    EXPECT_TRUE(Frame()->View()->ConvertButton()->isEnabled());
}

TEST_F(MainFrame, UnreadableCommandLineFileEndsTheStart)
{
    const QString missing = QString::fromStdString(temp.file("gone.avi"));
    EXPECT_FALSE(Start({missing}));
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, missing + ":\nUnsupported or corrupted file.");
    EXPECT_EQ(Boxes()[0].iconId, 148u);
    // The missing file is turned down before the engine is asked to open it.
    EXPECT_TRUE(engine.opensWithWindowShown.empty());
    // The frame has been created by now, but a failed start never shows it.
    EXPECT_FALSE(Frame()->isVisible());
}

TEST_F(MainFrame, ShortcutsWorkFromInsideAPane)
{
    ASSERT_TRUE(Start());
    QRadioButton* radio = SettingsRadio();
    // Focus sits in a child of the pane, so the keys below must reach the window's commands from
    // there.
    radio->setFocus();
    ASSERT_TRUE(apptest::WaitUntil([&] { return radio->hasFocus(); }));

    QTest::keyClick(radio, Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(dialogs.requests.size(), 1u); // cancelled: nothing opens
    // The empty() test comes first so that a missing request fails the expectation instead of
    // indexing an empty vector.
    EXPECT_FALSE(dialogs.requests.empty() || dialogs.requests[0].save);

    QTest::keyClick(radio, Qt::Key_F1);
    ASSERT_EQ(help.opened.size(), 1u);
    EXPECT_EQ(help.opened[0], QCoreApplication::applicationDirPath() + "/quorveltessaly.html");

    // Ctrl+S: nothing without a result, the save dialog once there is one.
    QTest::keyClick(radio, Qt::Key_S, Qt::ControlModifier);
    // Still the one request from the cancelled open: Save As is disabled, so its shortcut asks for
    // nothing.
    EXPECT_EQ(dialogs.requests.size(), 1u);
    dialogs.answers.push_back(FileDialogAnswer{QString::fromStdString(clip), 1});
    QTest::keyClick(radio, Qt::Key_O, Qt::ControlModifier);
    ASSERT_TRUE(Doc().InputOpen());
    Convert();
    EXPECT_TRUE(Frame()->Action(CMainFrame::ID_FILE_SAVE_AS)->isEnabled());
    // The conversion's modal progress dialog took the activation, and without getting it back the
    // shortcut would not fire.
    Frame()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Frame()));
    radio->setFocus();
    QTest::keyClick(radio, Qt::Key_S, Qt::ControlModifier);
    // The cancelled open, the successful open and this save make three.
    ASSERT_EQ(dialogs.requests.size(), 3u);
    EXPECT_TRUE(dialogs.requests[2].save);
}

TEST_F(MainFrame, ShortcutsDoNothingUnderAModalWindow)
{
    ASSERT_TRUE(Start());
    // Under a box.
    bool boxSeen = false;
    // Has to be set up before exec(), which does not return until the callback closes the box with
    // done().
    apptest::WhenBoxIsUp([&](QMessageBox* box) {
        boxSeen = true;
        QTest::keyClick(box, Qt::Key_O, Qt::ControlModifier);
        QTest::keyClick(box, Qt::Key_F1);
        box->done(QMessageBox::Ok);
    });
    QMessageBox box(QMessageBox::Information, "Quorvel Tessaly", "x", QMessageBox::Ok, Frame());
    box.exec();
    EXPECT_TRUE(boxSeen);

    // Under the progress dialog, while the conversion runs.
    dialogs.answers.push_back(FileDialogAnswer{QString::fromStdString(clip), 1});
    Doc().OnFileOpen();
    ASSERT_TRUE(Doc().InputOpen());
    // Taken after the open, which itself counts as a request, so any later increase could only
    // come from a shortcut under the dialog.
    const size_t requests = dialogs.requests.size();
    // The wait step holds the conversion in the middle, which keeps the progress dialog up long
    // enough to send keys to it.
    engine.script = {
        {WM_CONVERSION_STEP_BEGIN, 100, 1}, {apptest::kWaitForCancel}, {apptest::kEndMessage, 0}};
    bool dialogSeen = false;
    // Named as a std::function so that it can schedule itself again: it looks every 10 ms until a
    // modal window other than the frame is active.
    std::function<void()> whenDialogIsUp = [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == Frame()) {
            QTimer::singleShot(10, whenDialogIsUp);
            return;
        }
        dialogSeen = true;
        QTest::keyClick(modal, Qt::Key_O, Qt::ControlModifier);
        QTest::keyClick(modal, Qt::Key_F1);
        // The script is waiting for this cancel; it is what lets OnConvert come to its end.
        for (QPushButton* b : modal->findChildren<QPushButton*>())
            if (b->text() == "Cancel") b->click();
    };
    QTimer::singleShot(0, whenDialogIsUp);
    Doc().OnConvert();
    engine.Join();
    // Without this check the two expectations below would also pass if the dialog had never
    // appeared.
    EXPECT_TRUE(dialogSeen);
    EXPECT_EQ(dialogs.requests.size(), requests);
    EXPECT_TRUE(help.opened.empty());
}

TEST_F(MainFrame, Drops)
{
    ASSERT_TRUE(Start());
    // Follows the order of a real drag: the enter event first, and the drop only if that was
    // accepted. The result tells whether the drag was accepted, not whether a file was opened.
    const auto drag = [&](QMimeData& data) {
        QDragEnterEvent enter(QPoint(300, 200), Qt::CopyAction, &data, Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(Frame(), &enter);
        if (!enter.isAccepted()) return false;
        QDropEvent drop(QPointF(300, 200), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(Frame(), &drop);
        return true;
    };
    const QString second = QString::fromStdString(temp.file("other.avi"));
    WriteFile(second.toStdString(), "RIFF....AVI ");

    QMimeData two;
    two.setUrls({QUrl::fromLocalFile(QString::fromStdString(clip)), QUrl::fromLocalFile(second)});
    // Two files pass the enter event and are refused only at the drop, where the user can be told
    // why.
    EXPECT_TRUE(drag(two));
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, "Please drop one file at a time.");
    EXPECT_EQ(Boxes()[0].iconId, 148u);
    EXPECT_TRUE(engine.opensWithWindowShown.empty());

    // Text that merely looks like a file name is refused at the enter event, and so is a URL that
    // is not a local file; neither brings up a box.
    QMimeData text;
    text.setText("clip.avi");
    EXPECT_FALSE(drag(text));
    QMimeData web;
    web.setUrls({QUrl("http://example.com/clip.avi")});
    EXPECT_FALSE(drag(web));
    EXPECT_TRUE(engine.opensWithWindowShown.empty());

    QMimeData one;
    one.setUrls({QUrl::fromLocalFile(QString::fromStdString(clip))});
    EXPECT_TRUE(drag(one));
    EXPECT_EQ(Doc().InputPath(), QString::fromStdString(clip));
    EXPECT_EQ(Frame()->windowTitle(), "Quorvel Tessaly - clip.avi");

    // A file manager's list: percent-encoded, with a line break at the end.
    const QString spaced =
        QString::fromStdString(temp.path()) + QString::fromUtf8("/my clip é.avi");
    WriteFile(spaced.toStdString(), "RIFF....AVI ");
    QMimeData list;
    list.setData("text/uri-list", QUrl::fromLocalFile(spaced).toEncoded() + "\r\n");
    // Checks the test data itself: the space must really be %20 and the accented letter its two
    // UTF-8 bytes, or the decoding would go untested.
    ASSERT_TRUE(list.data("text/uri-list").contains("my%20clip%20%C3%A9.avi"));
    EXPECT_TRUE(drag(list));
    EXPECT_EQ(Doc().InputPath(), spaced);

    // A path longer than the 260 characters of old is taken whole, never cut to another path.
    QString deep = QString::fromStdString(temp.path());
    // Six folders add 51 characters each, 306 in all, and the file name 9 more. The length is
    // spread over several folders because file systems also limit a single name.
    for (int i = 0; i < 6; ++i) deep += "/" + QString(50, QChar('a' + i));
    QDir().mkpath(deep);
    const QString longPath = deep + "/long.avi";
    WriteFile(longPath.toStdString(), "RIFF....AVI ");
    ASSERT_GT(longPath.size(), 300);
    QMimeData longOne;
    longOne.setUrls({QUrl::fromLocalFile(longPath)});
    EXPECT_TRUE(drag(longOne));
    EXPECT_EQ(Doc().InputPath(), longPath);
    // Still only the box from the two-file drop; none of the later drops raised another.
    EXPECT_EQ(Boxes().size(), 1u);
}

TEST_F(MainFrame, MoveTellsTheSourcePlayer)
{
    ASSERT_TRUE(Start({QString::fromStdString(clip)}));
    // Forgets the notifications from the start, so what follows can only come from the move.
    engine.movedPlayers.clear();
    Frame()->move(Frame()->pos() + QPoint(10, 10));
    // The move event may arrive later through the event loop, hence the wait instead of an
    // immediate check.
    EXPECT_TRUE(apptest::WaitUntil([&] { return !engine.movedPlayers.empty(); }));
    for (unsigned long h : engine.movedPlayers) EXPECT_EQ(h, CScriptedEngine::kSourcePlayer);
}

TEST_F(MainFrame, HelpAboutShowsTheVersionBlock)
{
    ASSERT_TRUE(Start());
    bool seen = false;
    // The trigger below blocks in the dialog's own event loop, so the checks run from this timer
    // callback, which tries again every 10 ms until the About box is the active modal window.
    std::function<void()> whenUp = [&] {
        auto* about = dynamic_cast<CAboutDlg*>(QApplication::activeModalWidget());
        // A dynamic_cast of null gives null, so this covers both no modal window and a different
        // one.
        if (!about) {
            QTimer::singleShot(10, whenUp);
            return;
        }
        seen = true;
        EXPECT_EQ(about->windowTitle(), "About");
        EXPECT_EQ(about->Product()->text(), "Quorvel Tessaly");
        EXPECT_TRUE(about->Product()->font().bold());
        EXPECT_TRUE(about->Version()->text().contains("1.0.0"));
        EXPECT_FALSE(about->Legal()->text().isEmpty());
        EXPECT_FALSE(about->Notice()->text().isEmpty());
        // Only OK closes it.
        QTest::keyClick(about, Qt::Key_Escape);
        // A plain QDialog closes on Escape, so staying visible shows that the key is held back.
        EXPECT_TRUE(about->isVisible());
        // Ends the modal loop; without it the trigger below would never return.
        about->OkButton()->click();
    };
    QTimer::singleShot(0, whenUp);
    Frame()->Action(CMainFrame::ID_APP_ABOUT)->trigger();
    EXPECT_TRUE(seen);
}

TEST_F(MainFrame, ExitAsksToSaveAResultAndStaysOnCancel)
{
    ASSERT_TRUE(Start({QString::fromStdString(clip)}));
    Convert();
    ASSERT_TRUE(Doc().IsModified());
    // The answer is queued before the exit is triggered because the question is asked, and
    // answered, inside that call.
    services.answers.push_back(IDCANCEL);
    Frame()->Action(CMainFrame::ID_APP_EXIT)->trigger();
    EXPECT_TRUE(Frame()->isVisible());
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].caption, "Modified");
    services.answers.push_back(IDNO);
    // Answering No gives up the result and lets the window close.
    Frame()->Action(CMainFrame::ID_APP_EXIT)->trigger();
    EXPECT_FALSE(Frame()->isVisible());
}

// The settings a run leaves come back in the next run on the same store: both folders, the open
// filter, the video and QVM audio choices; a WAV audio choice is kept beside the QVM one.
TEST_F(MainFrame, ASecondRunGetsTheFirstRunsChoices)
{
    // The trailing slash is part of the value: both folders are later compared with what the
    // document reports, character for character.
    const QString clips = QString::fromStdString(temp.path()) + "/clips/";
    const QString results = QString::fromStdString(temp.path()) + "/results/";
    QDir().mkpath(clips);
    QDir().mkpath(results);
    const QString path = clips + "clip.avi", tone = clips + "tone.wav";
    WriteFile(path.toStdString(), "RIFF....AVI ");
    WriteFile(tone.toStdString(), "RIFF....WAVE");
    // Finds the pane anew on each call, so it works for the second application too; a pointer kept
    // from the first run would dangle.
    const auto radio = [&](int id) {
        return static_cast<QRadioButton*>(Doc().SettingsPane()->GetDlgItem(id));
    };

    ASSERT_TRUE(Start());
    dialogs.answers.push_back(FileDialogAnswer{path, 3});
    Doc().OnFileOpen();
    radio(1012)->click(); // normal motion
    radio(1054)->click(); // voice
    Convert();
    dialogs.answers.push_back(FileDialogAnswer{results + "clip.qvm", 1});
    ASSERT_TRUE(Doc().OnFileSaveAs());
    Frame()->close();
    // The first application has to be gone before the next Start, which would otherwise construct
    // the second while the first still exists.
    app.reset();

    ASSERT_TRUE(Start());
    EXPECT_EQ(Doc().InitialDirectoryOpen(), clips);
    EXPECT_EQ(Doc().InitialDirectorySave(), results);
    EXPECT_EQ(Doc().InitialFilterIndexOpen(), 3u);
    EXPECT_TRUE(radio(1012)->isChecked());
    EXPECT_TRUE(radio(1054)->isChecked());
    // The second run opens an audio-only input: the engine reports a WAV file and no video format,
    // which puts the document into WAV output.
    engine.fileType = FILE_TYPE_WAV;
    engine.inputInfo.videoFormat = 0;
    dialogs.answers.push_back(FileDialogAnswer{tone, 2});
    Doc().OnFileOpen();
    ASSERT_TRUE(Doc().WavOutput());
    radio(1053)->click(); // low compression
    Frame()->close();
    app.reset();

    QSettings store(QString::fromStdString(ConfigFile()), QSettings::NativeFormat);
    EXPECT_EQ(store.value("VideoQuality").toInt(), 1);
    // The voice choice from the first run is still stored, although the second run picked low
    // compression; that went into AudioQualityWav.
    EXPECT_EQ(store.value("AudioQualityMM").toInt(), 2);
    EXPECT_EQ(store.value("AudioQualityWav").toInt(), 0);
    // The second open used filter 2, which replaces the 3 checked above.
    EXPECT_EQ(store.value("InitialFilterIndexOpen").toInt(), 2);
}

// The About box alone: the version block by language, the fixed versions, the layout.
class AboutBox : public apptest::AppTest
{
protected:
    // Each call overwrites the same file, so a test can have only one block at a time.
    QString Fixture(const std::string& text)
    {
        const std::string path = temp.file("version.ini");
        WriteFile(path, text);
        return QString::fromStdString(path);
    }
    mwktest::TempDir temp;
};

TEST_F(AboutBox, ABlockWithoutTheLanguageLeavesTheTextsEmpty)
{
    const QString block = Fixture("[Fixed]\nFileVersionMS=0x00010002\nFileVersionLS=0x00030004\n"
                                  "[040704B0]\nProductName=Anders\nFileVersion=9\n");
    CAboutDlg about(nullptr, block);
    // Called directly because the box is never run as a modal dialog here; this call fills in the
    // texts.
    about.OnInitDialog();
    for (QLabel* label : {about.Product(), about.Version(), about.Legal(), about.Notice()})
        EXPECT_TRUE(label->text().isEmpty());
    const CVersionInfo info(block, "040904E4");
    // A missing text is a null pointer, not an empty string, so callers have to check before
    // dereferencing.
    EXPECT_EQ(info.GetString("ProductName"), nullptr);
    // Each 32-bit value holds two numbers, high half first: 0x00010002 gives 1,2 and 0x00030004
    // gives 3,4. The product version is not in the block and comes out empty.
    EXPECT_EQ(info.FileVersion(), "1,2,3,4");
    EXPECT_EQ(info.ProductVersion(), "");
    EXPECT_EQ(CVersionInfo("/no/such/block", "040904E4").GetString("ProductName"), nullptr);
}

TEST_F(AboutBox, TextsComeAsTheyStand)
{
    CAboutDlg about(nullptr, Fixture("[040904E4]\nProductName=Quorvel Tessaly\nFileVersion=2.5\n"
                                     "LegalCopyright=(C) Quorvel, 2027\n"
                                     "LegalTrademarks=<b>not bold</b>, \"quoted\"\n"));
    about.OnInitDialog();
    EXPECT_EQ(about.Product()->text(), "Quorvel Tessaly");
    EXPECT_EQ(about.Version()->text(), "2.5");
    EXPECT_EQ(about.Legal()->text(), "(C) Quorvel, 2027");
    EXPECT_EQ(about.Notice()->text(), "<b>not bold</b>, \"quoted\"");
    // With QLabel's default format the <b> would be taken as markup and vanish from the display.
    EXPECT_EQ(about.Notice()->textFormat(), Qt::PlainText);
}

TEST_F(AboutBox, TheProgramsOwnBlock)
{
    const CVersionInfo own("040904E4");
    // Fatal on purpose, since the next line dereferences the pointer.
    ASSERT_NE(own.GetString("ProductName"), nullptr);
    EXPECT_EQ(*own.GetString("ProductName"), "Quorvel Tessaly");
    EXPECT_EQ(own.FileVersion(), "1,0,0,0");
    // The largest halves stay unsigned: 0xFFFF prints as 65535, not -1.
    EXPECT_EQ(CVersionInfo::FormatVersion(0xFFFF0000u, 0x0000FFFFu), "65535,0,0,65535");
}

TEST_F(AboutBox, LayoutAt96And120Dpi)
{
    {
        CAboutDlg about;
        about.OnInitDialog();
        EXPECT_EQ(about.size(), DluToPixels(QSize(267, 116), 96, 96));
        EXPECT_EQ(about.OkButton()->geometry(), DluToPixels(QRect(108, 95, 50, 14), 96, 96));
        EXPECT_TRUE(about.Product()->font().bold());
        EXPECT_FALSE(about.Version()->font().bold());
    }
    DisplayInfo::Set(24, 120, 120);
    // Created after the display is switched to 120 dpi, so its layout is worked out under the new
    // setting.
    CAboutDlg about;
    about.OnInitDialog();
    const QRect ok = about.OkButton()->geometry();
    EXPECT_EQ(ok.size(), QSize(75, 23));
    // QRect::bottom() is the last row inside the rectangle, so one is added to get the edge; 7
    // pixels remain below the button.
    EXPECT_EQ(ok.bottom() + 1, about.height() - 7);
    EXPECT_EQ(ok.left(), (about.width() - 75) / 2);
    EXPECT_EQ(about.GetDlgItem(CAboutDlg::IDC_ICON)->y(), 15);
    EXPECT_EQ(about.Product()->font().pixelSize(), 11);
    EXPECT_TRUE(about.Product()->font().bold());
}

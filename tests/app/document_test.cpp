// The document and the form view on the scripted engine and players: the open road by result
// code, the open filter, conversions that fail, are cancelled or succeed, Save As, the save
// question before anything that would drop a result, the temp output's life, and the layout.
#include "app/bridge/display_info.h"
#include "app/convert_progress_dlg.h"
#include "app/file_dialog.h"
#include "app/info_play_form.h"
#include "app/settings_form.h"
#include "app/string_table.h"
#include "app/tessaly_doc.h"
#include "app/tessaly_view.h"
#include "engine/api/mwk_types.h"
#include "tests/app/support/app_test.h"
#include "tests/app/support/doc_fakes.h"
#include "tests/app/support/scripted_engine.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QRadioButton>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <deque>
#include <fstream>
#include <memory>
#include <optional>

using apptest::CScriptedEngine;
using apptest::FakeDialogs;
using apptest::FakeFrame;

namespace
{

// Reads the bytes untranslated. A file that cannot be opened gives an empty string, not an error.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces what the file held. The stream is a temporary that closes at the end of the statement,
// so the bytes are written out before the function returns.
void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

} // namespace

// Tests queue the answers to dialogs and boxes, call the document's commands as the menu would,
// and then compare what the engine, the dialogs, the message boxes and the frame recorded. Make is
// left to each test, so that settings and engine replies can be prepared before the document
// exists.
class Document : public apptest::AppTest
{
protected:
    // The fake dialogs are in place before any document is made. Both formats are non-zero, which
    // stands for a clip with video and audio; a test sets the video format to 0 for a clip without
    // video.
    void SetUp() override
    {
        AppTest::SetUp();
        FileDialogServices::Set(&dialogs);
        // The engine's temp names fall into the test's own folder, which makes paths such as
        // tmp0.qvm predictable.
        engine.tempFolder = temp.path();
        engine.inputInfo.videoFormat = 7;
        engine.inputInfo.audioFormat = 7;
        clip = temp.file("clip.avi");
        // The content need not be a real clip: whether it opens is decided by openInputResult and
        // the player's openResult.
        WriteFile(clip, "RIFF....AVI ");
    }
    // The view refers to the document, so it goes first. The dialogs are members of the fixture
    // and must be unregistered before they are destroyed.
    void TearDown() override
    {
        view.reset();
        doc.reset();
        engine.Join();
        FileDialogServices::Set(nullptr);
        // The override cursor belongs to the whole application; a test that stops halfway through
        // buffering would otherwise hand it on to the next one.
        QApplication::restoreOverrideCursor();
        AppTest::TearDown();
    }
    // The document and the view, as the main window makes them.
    void Make()
    {
        // A test that calls this twice must reset the view and then the document first. Otherwise
        // the assignment would destroy the old document while the old view still refers to it.
        doc = std::make_unique<CTessalyDoc>(engine);
        doc->SetFrame(&frame);
        view = std::make_unique<CTessalyView>(*doc);
        view->resize(640, 383);
        view->show();
        view->OnInitialUpdate();
    }
    // The answer is queued before the command, because OnFileOpen does not return until the dialog
    // has been answered. The filter index counts from 1.
    void OpenViaDialog(const std::string& path, int filterIndex = 1)
    {
        dialogs.answers.push_back(FileDialogAnswer{QString::fromStdString(path), filterIndex});
        doc->OnFileOpen();
    }
    // A conversion whose engine posts one step and the end with result.
    void Convert(int result)
    {
        // The script must be complete before OnConvert, which starts the engine and stays in the
        // progress dialog until the end message. The Join afterwards makes sure the engine's
        // thread is done before a test changes the script or reads the calls.
        engine.script = {{WM_CONVERSION_STEP_BEGIN, 100, 1},
                         {WM_CONVERSION_STEP_END},
                         {apptest::kEndMessage, WPARAM(result)}};
        doc->OnConvert();
        engine.Join();
    }
    // The services record sounds in the same list as boxes; leaving the sounds out lets tests
    // count boxes exactly.
    std::vector<QString> BoxTexts() const
    {
        std::vector<QString> texts;
        for (const auto& c : services.calls)
            if (!c.sound) texts.push_back(c.text);
        return texts;
    }
    bool ConvertEnabled() const { return view->ConvertButton()->isEnabled(); }

    mwktest::TempDir temp;
    CScriptedEngine engine;
    FakeDialogs dialogs;
    FakeFrame frame;
    std::unique_ptr<CTessalyDoc> doc;
    std::unique_ptr<CTessalyView> view;
    std::string clip;
};

TEST_F(Document, OpenRoadByResultCode)
{
    const QString name = "clip.avi";
    // Both the engine and the source pane have a say: code 0 with pane result 1 is refused
    // although the engine took the file, while pane result 20 is accepted. Codes 3 and 4 depend on
    // the user's answer, and 8 and 9 only inform. Icon 146 goes with the boxes that let the user
    // go on, 148 with the refusals.
    const struct {
        int code;
        int answer; // to a Yes/No box
        int paneResult;
        bool accepted;
        const char* box; // "" for none
        unsigned icon;
    } cases[] = {
        {0, 0, 0, true, "", 0},
        {0, 0, 20, true, "", 0},
        {0, 0, 1, false, "clip.avi:\nUnsupported or corrupted file.", 148},
        {3, IDYES, 0, true,
         "clip.avi:\nAudio format is not supported. Only video can be converted. Do you want to "
         "continue?",
         146},
        {3, IDNO, 0, false,
         "clip.avi:\nAudio format is not supported. Only video can be converted. Do you want to "
         "continue?",
         146},
        {4, IDYES, 20, true,
         "clip.avi:\nVideo format is not supported. Only audio can be converted. Do you want to "
         "continue?",
         146},
        {4, IDNO, 0, false,
         "clip.avi:\nVideo format is not supported. Only audio can be converted. Do you want to "
         "continue?",
         146},
        {8, 0, 0, true,
         "clip.avi:\nThere are multiple audio tracks in the file. The first audio track will be "
         "converted.",
         146},
        {9, 0, 0, true,
         "clip.avi:\nThere are multiple video tracks in the file. The first video track will be "
         "converted.",
         146},
        {1, 0, 0, false, "clip.avi:\nUnsupported or corrupted file.", 148},
        {2, 0, 0, false, "clip.avi:\nUnsupported file format.", 148},
        {5, 0, 0, false, "clip.avi:\nAudio and video formats are unknown.", 148},
        {6, 0, 0, false,
         "clip.avi:\nCannot allocate memory. Please exit other applications and try again.", 148},
    };
    // One document runs through all cases, so each case also checks that the title, buttons and
    // labels left by the one before are undone.
    Make();
    for (const auto& c : cases) {
        const std::string what = "code " + std::to_string(c.code) + " pane " +
                                 std::to_string(c.paneResult) + " answer " +
                                 std::to_string(c.answer);
        services.calls.clear();
        engine.calls.clear();
        // Only the Yes/No cases need an answer; the others either show no box or one whose answer
        // does not matter.
        if (c.answer) services.answers = {c.answer};
        engine.openInputResult = c.code;
        // Player 100 is the source pane's and 101 the converted pane's, here and in the tests
        // below.
        engine.players[100].openResult = c.paneResult;
        // Code 4 means that the video cannot be used, so the input information has to report no
        // video as well.
        engine.inputInfo.videoFormat = c.code == 4 ? 0 : 7;
        OpenViaDialog(clip);

        const std::vector<QString> boxes = BoxTexts();
        if (*c.box) {
            ASSERT_EQ(boxes.size(), 1u) << what;
            EXPECT_EQ(boxes[0], c.box) << what;
            EXPECT_EQ(services.calls.back().iconId, c.icon) << what;
        } else {
            EXPECT_TRUE(boxes.empty()) << what;
        }
        EXPECT_EQ(doc->InputOpen(), c.accepted) << what;
        EXPECT_EQ(ConvertEnabled(), c.accepted) << what;
        EXPECT_EQ(frame.title, c.accepted ? "Quorvel Tessaly - " + name : "Quorvel Tessaly")
            << what;
        EXPECT_EQ(doc->SourcePane()->IsPlayEnabled(), c.accepted) << what;
        // The pane gets the file only once the engine has accepted it or the user has said Yes.
        // For code 0 with pane result 1 it is therefore called, and the refusal comes after.
        const bool paneOpened = engine.Called("PlyOpenFile 100 " + clip + " 1");
        EXPECT_EQ(paneOpened, c.code == 0 || c.code == 8 || c.code == 9 || (c.answer == IDYES))
            << what;
        // A refusal lets the engine go of the input (the close before the open is the last
        // clip's).
        const auto open =
            std::find(engine.calls.begin(), engine.calls.end(), "OpenInputFile " + clip);
        // The search starts at this clip's open call. A close found after it means that the input
        // was released again, which must happen exactly when the clip is refused.
        EXPECT_EQ(std::find(open, engine.calls.end(), "CloseInputFile") != engine.calls.end(),
                  !c.accepted)
            << what;
        if (c.accepted) {
            EXPECT_EQ(doc->WavOutput(), c.code == 4) << what;
            // WAV output relabels the audio choices.
            EXPECT_EQ(static_cast<QRadioButton*>(doc->SettingsPane()->GetDlgItem(1053))->text(),
                      c.code == 4 ? "Low compression" : "Music, normal compression")
                << what;
        } else {
            // A refused clip leaves the usual labels: code 4 answered with Yes shows "Low
            // compression", and the same code answered with No in the next case must bring the
            // music label back.
            EXPECT_EQ(static_cast<QRadioButton*>(doc->SettingsPane()->GetDlgItem(1053))->text(),
                      "Music, normal compression")
                << what;
        }
        EXPECT_EQ(frame.status.back(), "Ready") << what;
    }
}

TEST_F(Document, AQvmLoadsOnlyTheConvertedPane)
{
    Make();
    // The file type reported by the engine, not the extension, is what the fake changes to send
    // the file down the QVM road.
    engine.fileType = FILE_TYPE_QVM;
    const std::string qvm = temp.file("movie.qvm");
    WriteFile(qvm, "qvm");
    OpenViaDialog(qvm);
    EXPECT_FALSE(engine.Called("OpenInputFile " + qvm));
    EXPECT_TRUE(engine.Called("PlyOpenFile 101 " + qvm + " 4"));
    // The source pane's player must not be asked to open anything, whatever the path or type.
    EXPECT_TRUE(engine.CallsStartingWith("PlyOpenFile 100").empty());
    EXPECT_TRUE(doc->ConvertedPane()->IsPlayEnabled());
    EXPECT_FALSE(doc->InputOpen());
    EXPECT_FALSE(ConvertEnabled());
    EXPECT_EQ(frame.title, "Quorvel Tessaly - movie.qvm");

    // A QVM the pane cannot open is reported with its name.
    engine.players[101].openResult = CNV_ERR_CORRUPTED_FILE;
    OpenViaDialog(qvm);
    // The failed open also takes back what the first one had set: the name leaves the title and
    // Play goes off.
    EXPECT_EQ(BoxTexts(), std::vector<QString>{"movie.qvm:\nUnsupported or corrupted file."});
    EXPECT_EQ(frame.title, "Quorvel Tessaly");
    EXPECT_FALSE(doc->ConvertedPane()->IsPlayEnabled());
}

TEST_F(Document, OpenFilterFollowsDirectShowAndQuickTime)
{
    const QString supported = "Supported files |*.avi;*.wav;*.qvm";
    const QString base = "|AVI files (*.avi)|*.avi|WAV files (*.wav)|*.wav|QVM files (*.qvm)|*.qvm";
    const QString all = "|All Files (*.*)|*.*||";
    const QString ds = "|MPG files(*.mpg)|*.mp*|MP3 files (*.mp3)|*.mp3|WMA Files(*.wma)|*.wma";
    const QString qt = "|QuickTime Files (*.mov;*.qt)|*.qt;*.mov";
    // The plain filter has five entries: supported, AVI, WAV, QVM and all files. DirectShow adds
    // three and QuickTime one, so both together give 5 + 3 + 1 = 9. Each also adds its patterns to
    // the supported entry, DirectShow's first.
    const struct {
        int directShow, quickTime;
        QString filter;
        int entries;
    } cases[] = {
        {0, 0, supported + base + all, 5},
        {1, 0, supported + ";*.mpg;*.mpe*;*.mp3;*.wma" + base + ds + all, 8},
        {0, 1, supported + ";*.qt;*.mov" + base + qt + all, 6},
        {1, 1, supported + ";*.mpg;*.mpe*;*.mp3;*.wma;*.qt;*.mov" + base + ds + qt + all, 9},
    };
    for (const auto& c : cases) {
        CScriptedEngine e;
        e.directShow = c.directShow;
        e.quickTime = c.quickTime;
        // Neither a frame nor a view is attached; the filter depends on the engine's two answers
        // alone.
        CTessalyDoc d(e);
        EXPECT_EQ(d.OpenFilter(), c.filter) << c.directShow << c.quickTime;
        EXPECT_EQ(ToNameFilters(d.OpenFilter()).size(), c.entries);
    }
    // Each pair of label and pattern becomes one Qt filter: semicolons turn into spaces and *.*
    // into *. The label keeps its own brackets, which is why a pattern can appear twice.
    EXPECT_EQ(ToNameFilters(supported + base + all),
              (QStringList{"Supported files (*.avi *.wav *.qvm)", "AVI files (*.avi) (*.avi)",
                           "WAV files (*.wav) (*.wav)", "QVM files (*.qvm) (*.qvm)",
                           "All Files (*.*) (*)"}));
    // The piece starts with a separator because it is made to be appended; mid(1) drops it and
    // "||" closes the list.
    EXPECT_EQ(ToNameFilters(qt.mid(1) + "||"),
              QStringList{"QuickTime Files (*.mov;*.qt) (*.qt *.mov)"});
    // 1-based, 0 the first; out of range the first too.
    for (auto [index, position] : {std::pair{0, 0}, {1, 0}, {3, 2}, {5, 4}, {6, 0}, {-1, 0}})
        EXPECT_EQ(FilterPosition(index, 5), position) << index;
}

TEST_F(Document, FoldersAndFilterIndexAreKept)
{
    Make();
    ASSERT_EQ(dialogs.requests.size(), 0u);
    OpenViaDialog(clip, 3);
    ASSERT_EQ(dialogs.requests.size(), 1u);
    // With nothing stored yet the request carries the default folder and index 0, not the values
    // of the answer that is about to come.
    EXPECT_EQ(dialogs.requests[0].folder, "c:\\");
    EXPECT_EQ(dialogs.requests[0].filterIndex, 0);
    EXPECT_FALSE(dialogs.requests[0].save);
    // The folder is kept with its closing slash, taken from the chosen path.
    EXPECT_EQ(doc->InitialDirectoryOpen().toStdString(), temp.path() + "/");
    EXPECT_EQ(doc->InitialFilterIndexOpen(), 3u);
    // Destroying the document writes the values to the settings, and the second Make has to read
    // them back from there.
    view.reset();
    doc.reset();
    Make();
    EXPECT_EQ(doc->InitialDirectoryOpen().toStdString(), temp.path() + "/");
    EXPECT_EQ(doc->InitialFilterIndexOpen(), 3u);
    // Open and Save As remember their folders separately, so the open above leaves the save folder
    // at its default.
    EXPECT_EQ(doc->InitialDirectorySave(), "c:\\");

    // A stored folder that is not there opens the home folder; paths split at the last '/'.
    EXPECT_EQ(StartFolder("c:\\"), QDir::homePath());
    EXPECT_EQ(StartFolder(QString::fromStdString(temp.path())),
              QString::fromStdString(temp.path()));
    // The dot in my.dir belongs to the folder. A search for the extension across the whole path
    // would cut the name in the wrong place.
    EXPECT_EQ(FolderOf("/a/my.dir/clip"), "/a/my.dir/");
    EXPECT_EQ(BaseNameOf("/a/my.dir/clip"), "clip");
    // Only the last extension is removed: clip.x.avi gives clip.x.
    EXPECT_EQ(BaseNameOf("/a/b/clip.x.avi"), "clip.x");
    // The path has 1 + 300 + 1 + 200 + 4 = 506 characters, well past the 260 of MAX_PATH, and the
    // name must still come out whole.
    const QString longPath = "/" + QString(300, 'd') + "/" + QString(200, 'n') + ".avi";
    EXPECT_EQ(NameOf(longPath), QString(200, 'n') + ".avi");
}

TEST_F(Document, ASuccessfulConversionIsStoredWithSaveAs)
{
    Make();
    OpenViaDialog(clip);
    // 3,000,003 bytes with a distinct tail: a copy that stops after one block or loses the last
    // partial one would not compare equal.
    engine.outputBytes = std::string(3000000, 'q') + "end";
    Convert(0);
    EXPECT_TRUE(BoxTexts().empty());
    EXPECT_TRUE(engine.Called("GetTmpFileName qvm"));
    // A QVM is stored with type 4; the WAV test below expects 2.
    EXPECT_TRUE(engine.Called("SaveOutputFile 4"));
    const std::string tempOut = doc->TempOutputPath().toStdString();
    EXPECT_EQ(tempOut, temp.path() + "/tmp0.qvm");
    EXPECT_TRUE(engine.Called("PlyOpenFile 101 " + tempOut + " 4"));
    EXPECT_TRUE(doc->ConvertedPane()->IsPlayEnabled());
    // Modified means that a finished conversion has not been saved yet. Save As is offered under
    // the same condition, and both end with a successful save.
    EXPECT_TRUE(doc->IsModified());
    EXPECT_TRUE(doc->OnUpdateFileSaveAs());
    EXPECT_TRUE(ConvertEnabled());

    // Save As: the QVM dialog with the base name; the copy is byte-equal and replaces a file.
    const std::string target = temp.file("out.qvm");
    // The target exists already. QFile::copy refuses to overwrite, so the save has to deal with
    // the old file itself.
    WriteFile(target, "an older file, longer than nothing");
    dialogs.answers.push_back(FileDialogAnswer{QString::fromStdString(target), 1});
    EXPECT_TRUE(doc->OnFileSaveAs());
    const FileDialogRequest& r = dialogs.requests.back();
    EXPECT_TRUE(r.save);
    EXPECT_EQ(r.defaultName, "clip");
    EXPECT_EQ(r.defaultSuffix, "qvm");
    EXPECT_EQ(r.filter, "QVM files (*.qvm)|*.qvm||");
    EXPECT_EQ(ReadAll(target), engine.outputBytes);
    EXPECT_TRUE(QFile::exists(doc->TempOutputPath())) << "the converted pane still plays it";
    EXPECT_FALSE(doc->OnUpdateFileSaveAs());
    EXPECT_FALSE(doc->IsModified());
    // A successful save remembers the target's folder for the next Save As.
    EXPECT_EQ(doc->InitialDirectorySave().toStdString(), temp.path() + "/");
}

TEST_F(Document, AClipWithoutVideoGetsTheWavDialog)
{
    // Without video the result is a WAV file: the temp name, the save type, the suffix and the
    // filter all have to follow from this one value.
    engine.inputInfo.videoFormat = 0;
    Make();
    OpenViaDialog(clip);
    Convert(0);
    EXPECT_TRUE(engine.Called("GetTmpFileName wav"));
    EXPECT_TRUE(engine.Called("SaveOutputFile 2"));
    // An empty optional stands for a dialog the user cancelled.
    dialogs.answers.push_back(std::nullopt);
    EXPECT_FALSE(doc->OnFileSaveAs());
    const FileDialogRequest& r = dialogs.requests.back();
    // The WAV dialog starts without a suggested name, unlike the QVM dialog, which offers the
    // clip's base name.
    EXPECT_EQ(r.defaultName, "");
    EXPECT_EQ(r.defaultSuffix, "wav");
    EXPECT_EQ(r.filter, "WAV files (*.wav)|*.wav||");
    EXPECT_TRUE(doc->IsModified()) << "a cancelled Save As stores nothing";
}

TEST_F(Document, ASaveAsThatFailsKeepsTheResult)
{
    Make();
    OpenViaDialog(clip);
    Convert(0);
    const std::string notAFolder = temp.file("plain");
    // A plain file in the place of a folder makes the save fail whatever rights the test runs
    // with.
    WriteFile(notAFolder, "x");
    const std::string bad = notAFolder + "/out.qvm";
    dialogs.answers.push_back(FileDialogAnswer{QString::fromStdString(bad), 1});
    EXPECT_FALSE(doc->OnFileSaveAs());
    EXPECT_EQ(BoxTexts(), std::vector<QString>{QString::fromStdString(bad) +
                                               ":\nAn internal error occurred during the file "
                                               "operation."});
    // The failed save leaves the result marked as unsaved, so the user can try again with another
    // path, as the next lines do.
    EXPECT_TRUE(doc->IsModified());
    EXPECT_TRUE(doc->OnUpdateFileSaveAs());

    const std::string good = temp.file("good.qvm");
    dialogs.answers.push_back(FileDialogAnswer{QString::fromStdString(good), 1});
    EXPECT_TRUE(doc->OnFileSaveAs());
    EXPECT_EQ(ReadAll(good), engine.outputBytes);

    // The save question's Yes with a failing Save As cancels the open: nothing is lost.
    Convert(0);
    // The second conversion brought no box, as the first result had been saved. From here the
    // chain is question, Yes, Save As, failure, and the open must stop there.
    services.calls.clear();
    services.answers = {IDYES};
    dialogs.answers.push_back(FileDialogAnswer{QString::fromStdString(bad), 1});
    // Exactly one more request may appear: a second one would be the open dialog, which would lead
    // to the result being dropped.
    const size_t requests = dialogs.requests.size();
    doc->OnFileOpen();
    EXPECT_EQ(dialogs.requests.size(), requests + 1) << "only the Save As dialog came up";
    EXPECT_TRUE(doc->IsModified());
    EXPECT_TRUE(QFile::exists(doc->TempOutputPath()));
}

TEST_F(Document, FailedAndCancelledConversions)
{
    Make();
    OpenViaDialog(clip);
    // A failed conversion closes the input and the source pane along with showing the box, so each
    // part below has to open the clip again.
    Convert(CNV_ERR_OUT_OF_MEMORY);
    EXPECT_EQ(BoxTexts(), std::vector<QString>{"Cannot allocate memory. Please exit other "
                                               "applications and try again."});
    EXPECT_TRUE(engine.Called("PlyCloseFile 100"));
    EXPECT_FALSE(doc->SourcePane()->FileLoaded());
    EXPECT_EQ(frame.title, "Quorvel Tessaly");
    EXPECT_FALSE(doc->InputOpen());
    EXPECT_FALSE(ConvertEnabled()) << "no Convert on a closed input";
    EXPECT_FALSE(doc->IsModified());

    // A start that fails (11, no text of its own) is a failed conversion: box 7.
    services.calls.clear();
    OpenViaDialog(clip);
    // The progress dialog turns 11 into 7, and the box shows the text for 7.
    engine.startResult = CNV_ERR_INVALID_CALL;
    doc->OnConvert();
    EXPECT_EQ(BoxTexts(), std::vector<QString>{"Internal error"});
    EXPECT_FALSE(ConvertEnabled());
    // Put back so that the next part's engine starts normally.
    engine.startResult = 0;

    // Cancel clicked on the first step: no box, nothing stored.
    services.calls.clear();
    OpenViaDialog(clip);
    // Forgets the earlier calls, so that the check for SaveOutputFile covers the cancelled run
    // only.
    engine.calls.clear();
    engine.script = {
        {WM_CONVERSION_STEP_BEGIN, 100, 1}, {apptest::kWaitForCancel}, {apptest::kEndMessage, 0}};
    QTimer clicker;
    QObject::connect(&clicker, &QTimer::timeout, [&] {
        auto* dlg = dynamic_cast<CConvertProgressDlg*>(QApplication::activeModalWidget());
        if (dlg && dlg->StepIcon(0)->pixmap().isNull() == false && engine.CancelCalls() == 0)
            QTest::mouseClick(dlg->CancelButton(), Qt::LeftButton);
    });
    clicker.start(10);
    doc->OnConvert();
    clicker.stop();
    engine.Join();
    EXPECT_EQ(engine.CancelCalls(), 1);
    EXPECT_TRUE(BoxTexts().empty());
    // The engine ends with result 0 here, which alone would look like success; the Cancel has to
    // win and keep the output from being stored.
    EXPECT_FALSE(engine.Called("SaveOutputFile 4"));
    EXPECT_FALSE(doc->OnUpdateFileSaveAs());
    EXPECT_TRUE(doc->TempOutputPath().isEmpty());
    // Unlike a failure, a Cancel leaves the input open, so the user can convert again at once.
    EXPECT_TRUE(ConvertEnabled());
}

TEST_F(Document, FailuresAfterTheConversion)
{
    Make();
    OpenViaDialog(clip);
    // The conversion itself succeeds and only storing its output fails. That counts as a failed
    // conversion: the box names the temp file and the input is closed.
    engine.saveResult = CNV_ERR_FILE_OPERATION;
    Convert(0);
    ASSERT_EQ(BoxTexts().size(), 1u);
    EXPECT_EQ(BoxTexts()[0], QString::fromStdString(temp.path()) +
                                 "/tmp0.qvm:\nAn internal error occurred during the file "
                                 "operation.");
    EXPECT_FALSE(doc->InputOpen());
    EXPECT_FALSE(ConvertEnabled());
    EXPECT_FALSE(doc->IsModified());

    // The converted pane failing to open the result: a box, Play stays off, the result stays.
    services.calls.clear();
    engine.saveResult = 0;
    OpenViaDialog(clip);
    // Here the output is stored and only the preview fails. The result must stay available for
    // Save As although the pane cannot play it.
    engine.players[101].openResult = CNV_ERR_CORRUPTED_FILE;
    Convert(0);
    ASSERT_EQ(BoxTexts().size(), 1u);
    EXPECT_TRUE(BoxTexts()[0].endsWith(":\nUnsupported or corrupted file."));
    EXPECT_FALSE(doc->ConvertedPane()->IsPlayEnabled());
    EXPECT_FALSE(doc->ConvertedPane()->PlayAction()->isEnabled());
    EXPECT_TRUE(doc->OnUpdateFileSaveAs());
}

TEST_F(Document, TheSaveQuestionGuardsEveryRoadThatDropsAResult)
{
    Make();
    OpenViaDialog(clip);
    Convert(0);
    const QString question = "Save the converted version of original file clip.avi?";

    // Open: Cancel ends it before the dialog.
    services.calls.clear();
    // Cancel must act before the open dialog appears, so the number of requests stays as it was.
    services.answers = {IDCANCEL};
    const size_t requests = dialogs.requests.size();
    doc->OnFileOpen();
    EXPECT_EQ(BoxTexts(), std::vector<QString>{question});
    EXPECT_EQ(services.calls.back().caption, "Modified");
    EXPECT_EQ(dialogs.requests.size(), requests);

    // Convert: No converts again (the old result is dropped for the new one).
    services.calls.clear();
    // The question comes before the engine is started again, and No gives the old result up
    // without a Save As dialog.
    services.answers = {IDNO};
    Convert(0);
    EXPECT_EQ(BoxTexts(), std::vector<QString>{question});
    // The new conversion takes a fresh temp name, tmp1, and does not write over tmp0.
    EXPECT_EQ(doc->TempOutputPath().toStdString(), temp.path() + "/tmp1.qvm");
    EXPECT_TRUE(QFile::exists(QString::fromStdString(temp.path() + "/tmp0.qvm")))
        << "the first result is the engine's to delete";

    // Close: Yes with a Save As that is cancelled keeps the window.
    services.calls.clear();
    // Yes alone is not enough: SaveModified returns true only if the Save As it leads to goes
    // through, otherwise closing would lose the result.
    services.answers = {IDYES};
    dialogs.answers.push_back(std::nullopt);
    EXPECT_FALSE(doc->SaveModified());
    // No lets the close go ahead, but the temp output is still there afterwards; its path is read
    // below.
    services.answers = {IDNO};
    EXPECT_TRUE(doc->SaveModified());

    // The next open deletes the temp file before giving its name back.
    services.answers = {IDNO};
    engine.calls.clear();
    const std::string tempOut = doc->TempOutputPath().toStdString();
    OpenViaDialog(clip);
    EXPECT_TRUE(engine.Called("ReturnTmpFileName " + tempOut));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(tempOut)));
    EXPECT_FALSE(doc->IsModified());
}

TEST_F(Document, DestructionWritesBackAndClosesAfterThePanes)
{
    Make();
    OpenViaDialog(clip);
    Convert(0);
    const std::string tempOut = doc->TempOutputPath().toStdString();
    // Leaves only the calls made while the view and the document are torn down.
    engine.calls.clear();
    view.reset(); // the panes go with the view
    doc.reset();
    EXPECT_FALSE(QFile::exists(QString::fromStdString(tempOut)));
    const auto& c = engine.calls;
    // Gives the position of a call, or the size of the list if it was not made. The ASSERT below
    // uses that to make sure the player was closed at all before positions are compared.
    auto at = [&](const std::string& call) {
        return std::find(c.begin(), c.end(), call) - c.begin();
    };
    ASSERT_LT(at("PlyClose 100"), ptrdiff_t(c.size()));
    // The order runs from user to owner: the player lets go of the file, then the input is closed,
    // then the temp name is returned, and the engine itself is closed last.
    EXPECT_LT(at("PlyClose 100"), at("CloseInputFile"));
    EXPECT_LT(at("CloseInputFile"), at("ReturnTmpFileName " + tempOut));
    EXPECT_LT(at("ReturnTmpFileName " + tempOut), at("Close"));
    // The document writes its settings when it is destroyed, so the key has to be in the file by
    // now.
    EXPECT_TRUE(ReadAll(ConfigFile()).find("InitialDirectoryOpen") != std::string::npos);
}

TEST_F(Document, BufferingActsForWmaAndAsfOnly)
{
    Make();
    // Two types that buffer alternate with two that do not, so each pass also shows that nothing
    // is left over from the one before. The clip's path stays the same; only the type reported by
    // the engine differs.
    for (unsigned char type : {FILE_TYPE_AVI, FILE_TYPE_WMA, FILE_TYPE_MP3, FILE_TYPE_ASF}) {
        engine.fileType = type;
        OpenViaDialog(clip);
        // Opening the clip writes status texts of its own; without the clear they would mix with
        // the one from buffering.
        frame.status.clear();
        doc->OnBuffering(true);
        const bool acts = type == FILE_TYPE_WMA || type == FILE_TYPE_ASF;
        EXPECT_EQ(!frame.status.empty() && frame.status.back() == "Buffering data", acts)
            << int(type);
        // Play is off only while buffering acts; for the other types the call must leave the pane
        // as it was.
        EXPECT_EQ(doc->SourcePane()->IsPlayEnabled(), !acts) << int(type);
        EXPECT_EQ(QApplication::overrideCursor() != nullptr, acts) << int(type);
        doc->OnBuffering(true); // a second start stacks no second cursor
        doc->OnBuffering(false);
        // Qt keeps override cursors on a stack, so a second one set by the repeated start would
        // still be here after a single stop.
        EXPECT_EQ(QApplication::overrideCursor(), nullptr) << int(type);
        EXPECT_TRUE(doc->SourcePane()->IsPlayEnabled()) << int(type);
    }
}

TEST_F(Document, ConversionParametersStartZeroedAndTakeTheSettings)
{
    // Stored settings out of range still give a preset the engine takes.
    {
        // The inner block destroys the settings object and so writes its values out before the
        // document is made. The organisation and application names have to match the ones the
        // product reads.
        QSettings s(QSettings::NativeFormat, QSettings::UserScope, "Quorvel", "Tessaly");
        s.setValue("VideoQuality", 9);
        s.setValue("AudioQualityMM", 0);
        s.setValue("InitialFilterIndexOpen", 99);
    }
    Make();
    OpenViaDialog(clip);
    EXPECT_EQ(dialogs.requests.back().filterIndex, 99) << "the dialog maps it to the first";
    // A value planted to be overwritten: if it were still there after the conversion, the
    // parameters would not have reached the engine.
    engine.parameters.maxWidth = 999;
    Convert(0);
    EXPECT_TRUE(engine.Called("SetConversionParameters"));
    // The defaults: smooth motion (112 x 80 at 10 fps) and music (IMA ADPCM in a QVM).
    EXPECT_EQ(engine.parameters.maxWidth, 112u);
    EXPECT_EQ(engine.parameters.maxHeight, 80u);
    EXPECT_EQ(engine.parameters.audioCodec, 2u);
    EXPECT_TRUE(BoxTexts().empty());
}

TEST_F(Document, TheProductsFileDialog)
{
    // Takes the fakes away, so that Run brings up the real Qt dialog.
    FileDialogServices::Set(nullptr);
    const std::string other = temp.file("other.wav");
    WriteFile(other, "RIFF");
    QStringList shown;
    QString folder;
    // Run blocks, so this is queued beforehand and fires in the dialog's event loop. It may
    // capture locals by reference because the function is still waiting in Run at that time.
    QTimer::singleShot(0, [&] {
        auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_TRUE(d);
        // Filters and folder are read before the test changes them, since they show how the
        // request was turned into a dialog.
        shown = d->nameFilters();
        folder = d->directory().absolutePath();
        d->setDirectory(QString::fromStdString(temp.path()));
        // Entry 2 counted from 0 is the third, which comes back below as filter index 3 because
        // the answer counts from 1.
        d->selectNameFilter(shown[2]);
        d->selectFile(QString::fromStdString(other));
        // QFileDialog declares accept as protected; through the base class it can be called, and
        // being virtual it still runs the file dialog's own version.
        static_cast<QDialog*>(d)->accept(); // what the Open button does
    });
    FileDialogRequest request;
    request.folder = "c:\\";
    request.filter = LoadString(65271) + LoadString(65227) + LoadString(65269);
    request.filterIndex = 77; // out of range: the first
    FileDialogAnswer answer;
    ASSERT_TRUE(FileDialogServices::Dialogs().Run(request, &answer));
    EXPECT_EQ(shown, ToNameFilters(request.filter));
    EXPECT_EQ(folder, QDir::homePath()) << "a stored folder that is not there";
    EXPECT_EQ(answer.path.toStdString(), other);
    EXPECT_EQ(answer.filterIndex, 3);
}

TEST_F(Document, ViewLayout)
{
    // 120 dpi is 125 percent of 96, yet nearly all positions are expected in the same pixels for
    // both.
    for (int dpi : {96, 120}) {
        // The display values must be set before Make, as the view is laid out from them.
        DisplayInfo::Set(24, dpi, dpi);
        Make();
        const QRect source = doc->SourcePane()->geometry();
        const QRect settings = doc->SettingsPane()->geometry();
        const QRect converted = doc->ConvertedPane()->geometry();
        EXPECT_EQ(source.left(), 3) << dpi;
        EXPECT_EQ(source.top(), 0) << dpi;
        EXPECT_EQ(source.width(), 207) << dpi;
        // The height holds the caption term, scaled with the rest only at 96 dpi.
        EXPECT_NEAR(source.height(), 342, dpi == 96 ? 0 : 4) << dpi;
        EXPECT_EQ(converted.left(), 420) << dpi;
        EXPECT_EQ(converted.width(), 207) << dpi;
        EXPECT_EQ(converted.height(), source.height()) << dpi;
        EXPECT_EQ(settings.left(), 214) << dpi;
        // Left 214 plus width 207 gives 421, and the converted pane starts at 420, which is the
        // shared pixel column checked next.
        EXPECT_EQ(settings.left() + settings.width(), 421) << dpi;
        EXPECT_EQ(converted.left(), settings.left() + settings.width() - 1) << "1-px overlap";

        CScaledButton* convert = view->ConvertButton();
        EXPECT_EQ(convert->size(), QSize(75, 23)) << dpi;
        // Centred under the settings pane with halves rounded up: (207 - 75 + 1) / 2 is 66, which
        // puts the button at 214 + 66 = 280.
        EXPECT_EQ(convert->x(), settings.left() + (settings.width() - 75 + 1) / 2) << dpi;
        EXPECT_EQ(convert->y(), settings.top() + settings.height() + 20) << dpi;
        EXPECT_EQ(convert->text(), "Convert");
        EXPECT_TRUE(convert->isVisible());
        // No input has been opened, so Convert is shown but cannot be used.
        EXPECT_FALSE(convert->isEnabled());
        QWidget* focus = QApplication::focusWidget();
        // Some platforms give a test window no focus at all. If there is a focus widget, it must
        // have an empty size, so that no control is drawn as focused.
        if (focus) {
            EXPECT_TRUE(focus->size().isEmpty()) << "no visible control has the focus";
        }
        // The view goes before the document it refers to, and both before the next pass makes new
        // ones at another dpi.
        view.reset();
        doc.reset();
    }
}

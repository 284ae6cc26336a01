/*
 * Takes a clip from the open dialog, a drop or the command line, previews it, converts it and
 * stores the result. Each way in sets m_inputPath and m_fileName before LoadFile, which sends a
 * QVM file to the converted pane and opens other types as conversion input. OnConvert leaves a
 * finished result in a temp file, and OnFileSaveAs copies that file to the chosen target.
 * m_modified marks a result not yet stored, and SaveModified asks about it before an open, a drop
 * or a conversion goes on. Engine calls on the clip share the one handle m_converter.
 */
#include "app/tessaly_doc.h"

#include "app/convert_progress_dlg.h"
#include "app/file_dialog.h"
#include "app/info_play_form.h"
#include "app/msg_box.h"
#include "app/settings_form.h"
#include "app/settings_key.h"
#include "app/string_table.h"

#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QSaveFile>

namespace
{

const QString kInitialDirectoryOpen = QStringLiteral("InitialDirectoryOpen");
const QString kInitialDirectorySave = QStringLiteral("InitialDirectorySave");
const QString kInitialFilterIndexOpen = QStringLiteral("InitialFilterIndexOpen");
const QString kDefaultFolder = QStringLiteral("c:\\");

// A missing value is written back with the default, so the key holds it from then on. Without a
// key the default is returned and nothing is stored.
QString LoadFolder(CSettingsKey* key, const QString& name)
{
    QString v;
    if (!key) return kDefaultFolder;
    if (key->QueryString(name, &v)) return v;
    key->SetString(name, kDefaultFolder);
    return kDefaultFolder;
}

// An audio device error still counts as loaded: callers enable Play and show no error box.
bool Loaded(int openResult)
{
    return openResult == 0 || openResult == CNV_ERR_AUDIO_DEVICE;
}

// Callers must keep the returned array in a variable while the engine uses its constData(), as
// LoadFile does with path.
QByteArray EngineName(const QString& path)
{
    return QFile::encodeName(path);
}

} // namespace

// Qt stacks override cursors, so this push needs exactly one restore.
CWaitCursor::CWaitCursor() : m_on(true)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

// Runs early before a box and again from the destructor. m_on makes the second call do nothing; a
// second restore would pop a cursor that belongs to someone else, such as m_bufferingCursor.
void CWaitCursor::Lift()
{
    if (!m_on) return;
    m_on = false;
    QApplication::restoreOverrideCursor();
}

CTessalyDoc::CTessalyDoc(CEngine& engine) : m_engine(engine), m_key(CSettingsKey::Open())
{
    m_initialDirectoryOpen = LoadFolder(m_key.get(), kInitialDirectoryOpen);
    m_initialDirectorySave = LoadFolder(m_key.get(), kInitialDirectorySave);
    if (m_key && !m_key->QueryDword(kInitialFilterIndexOpen, &m_initialFilterIndexOpen)) {
        m_initialFilterIndexOpen = 0;
        m_key->SetDword(kInitialFilterIndexOpen, 0);
    }

    // The handle must exist before the preview panes, which are given it when they are made.
    m_converter = m_engine.Open();
    m_convertedPane = new CInfoPlayForm(m_engine, m_converter);
    m_sourcePane = new CInfoPlayForm(m_engine, m_converter);
    m_engine.SetProfessionalConverter(m_converter, 0);
    m_settingsPane = new CSettingsForm(m_key.get());

    const bool directShow = m_engine.GetDirectShowUsage(m_converter) != 0;
    const bool quickTime = m_engine.GetQuickTimeUsage(m_converter) != 0;
    // The order of the pieces matters, because m_initialFilterIndexOpen is a position in the
    // finished list and is kept between runs. The extra patterns follow the first piece directly,
    // the extra entries come after the base. With DirectShow on and QuickTime off, the pieces are:
    // supported, DirectShow patterns, base, DirectShow entry, all.
    m_openFilter = LoadString(ids::IDS_OPEN_FILTER_SUPPORTED);
    if (directShow) m_openFilter += LoadString(ids::IDS_OPEN_PATTERNS_DIRECTSHOW);
    if (quickTime) m_openFilter += LoadString(ids::IDS_OPEN_PATTERNS_QUICKTIME);
    m_openFilter += LoadString(ids::IDS_OPEN_FILTER_BASE);
    if (directShow) m_openFilter += LoadString(ids::IDS_OPEN_FILTER_DIRECTSHOW);
    if (quickTime) m_openFilter += LoadString(ids::IDS_OPEN_FILTER_QUICKTIME);
    m_openFilter += LoadString(ids::IDS_OPEN_FILTER_ALL);
    m_qvmSaveFilter = LoadString(ids::IDS_SAVE_FILTER_QVM);
    m_wavSaveFilter = LoadString(ids::IDS_SAVE_FILTER_WAV);
}

CTessalyDoc::~CTessalyDoc()
{
    if (m_key) {
        m_key->SetString(kInitialDirectoryOpen, m_initialDirectoryOpen);
        m_key->SetString(kInitialDirectorySave, m_initialDirectorySave);
        m_key->SetDword(kInitialFilterIndexOpen, m_initialFilterIndexOpen);
    }
    if (m_inputOpen) m_engine.CloseInputFile(m_converter);
    DeleteTempOutput();
    // Panes that no view took (the view deletes its own): the settings pane writes its choices
    // through the key, the preview panes close their players.
    delete m_settingsPane.data();
    // A pane deleted with its view has already set its QPointer to null, and deleting null does
    // nothing.
    delete m_convertedPane.data();
    delete m_sourcePane.data();
    // Last, because closing the input and returning the temp name above still need the handle.
    m_engine.Close(m_converter);
}

CInfoPlayForm* CTessalyDoc::SourcePane() const
{
    return m_sourcePane;
}

CInfoPlayForm* CTessalyDoc::ConvertedPane() const
{
    return m_convertedPane;
}

CSettingsForm* CTessalyDoc::SettingsPane() const
{
    return m_settingsPane;
}

void CTessalyDoc::SetConvertButton(QPushButton* button)
{
    m_convertButton = button;
    // Applied at once, so the button matches m_inputOpen without waiting for the next change of
    // input.
    if (m_convertButton) m_convertButton->setEnabled(m_inputOpen);
}

QRect CTessalyDoc::CreatePanes(QWidget* view)
{
    m_sourcePane->Create(3, 0, 210, 343, true, view);
    m_settingsPane->Create(214, 0, 421, 212, view);
    const QRect settings = m_settingsPane->geometry();
    m_convertedPane->Create(420, 0, 627, 343, false, view);
    // Linked only now, when both previews have been created.
    m_sourcePane->SetOtherPane(m_convertedPane);
    m_convertedPane->SetOtherPane(m_sourcePane);
    return settings;
}

void CTessalyDoc::SetStatusText(unsigned id)
{
    if (m_frame) m_frame->SetStatusText(LoadString(id));
}

void CTessalyDoc::SetTitle(const QString& fileName)
{
    if (!m_frame) return;
    const QString title = LoadString(ids::IDS_APP_TITLE);
    // An empty name gives the bare program title, which is how the callers show that no clip is
    // loaded.
    m_frame->SetTitle(fileName.isEmpty() ? title : title + QStringLiteral(" - ") + fileName);
}

void CTessalyDoc::UpdateAllViews()
{
    if (m_convertButton) m_convertButton->setEnabled(m_inputOpen);
    if (m_frame) m_frame->UpdateAllViews();
}

void CTessalyDoc::SetInputOpen(bool open)
{
    m_inputOpen = open;
    // Convert follows the input at every change: never a conversion of an input that is closed.
    if (m_convertButton) m_convertButton->setEnabled(open);
}

// Clearing both names makes a second call harmless, for example from the destructor after
// LoadFile. The converted pane may be playing this file, so LoadFile closes the panes first.
void CTessalyDoc::DeleteTempOutput()
{
    if (m_tempOutputPath.isEmpty()) return;
    // The file goes before its name does: the engine may hand the name out again.
    QFile::remove(m_tempOutputPath);
    m_engine.ReturnTmpFileName(m_converter, m_tempOutputName.data());
    m_tempOutputPath.clear();
    m_tempOutputName.clear();
}

// Returns to the state without an input after a failed open, a No from the user or a failed source
// preview. The cleared path also keeps OpenCommandLineFile from loading the clip again.
void CTessalyDoc::RefuseInput()
{
    m_inputPath.clear();
    m_engine.CloseInputFile(m_converter);
    SetInputOpen(false);
    SetTitle(QString());
    m_settingsPane->SetOutputKind(false, 1);
}

// Expects m_inputPath and m_fileName to be set. An earlier result is deleted here, which is why
// OnFileOpen and OpenDroppedFile call SaveModified first.
void CTessalyDoc::LoadFile()
{
    CWaitCursor wait;
    SetStatusText(ids::IDS_OPENING);
    m_sourcePane->CloseFile();
    m_convertedPane->CloseFile();
    if (m_inputOpen) {
        m_engine.CloseInputFile(m_converter);
        SetInputOpen(false);
        m_modified = false;
        m_saved = false;
    }
    DeleteTempOutput();

    const QByteArray path = EngineName(m_inputPath);
    unsigned char type = FILE_TYPE_UNKNOWN;
    // Only the type counts: a file it cannot tell is reported by the open below.
    m_engine.CheckFileType(m_converter, path.constData(), type);
    m_inputFileType = type;
    const CMsgBox box;

    // QVM is what the program writes, so such a file is only previewed: m_inputOpen stays false
    // and Convert stays disabled.
    if (type == FILE_TYPE_QVM) {
        const int r = m_convertedPane->OpenFile(m_inputPath, FILE_TYPE_QVM);
        if (Loaded(r)) {
            m_convertedPane->EnablePlay(true);
            SetTitle(m_fileName);
        } else {
            SetTitle(QString());
            wait.Lift();
            box.ShowError(r, false, m_fileName);
        }
    } else {
        const int r = m_engine.OpenInputFile(m_converter, path.constData(), type);
        // Taken again after the open, so a type changed by that call is the one OnBuffering tests
        // later.
        m_inputFileType = type;
        bool accepted = false;
        switch (r) {
        case 0:
            accepted = true;
            break;
        // The user decides whether to go on with a clip whose audio or video is not supported; No
        // ends in RefuseInput.
        case CNV_ERR_AUDIO_NOT_SUPPORTED:
        case CNV_ERR_VIDEO_NOT_SUPPORTED:
            wait.Lift();
            accepted = box.AskYesNo(r, m_fileName) == IDYES;
            break;
        case 8: // several audio tracks: the first is converted
        case 9: // several video tracks
            wait.Lift();
            box.ShowError(r, true, m_fileName);
            accepted = true;
            break;
        default:
            wait.Lift();
            box.ShowError(r, false, m_fileName);
            break;
        }
        if (accepted) {
            SetInputOpen(true);
            m_modified = false;
            m_saved = false;
            m_inputInfo = m_engine.GetInputFileInfo(m_converter);
            const uint32_t videoFormat = m_inputInfo ? m_inputInfo->videoFormat : 0;
            const uint32_t audioFormat = m_inputInfo ? m_inputInfo->audioFormat : 0;
            // No video format means WAV output, and missing file info counts the same. This flag
            // later selects the temp file's extension, the output type and the save filter.
            m_wavOutput = videoFormat == 0;
            m_settingsPane->SetOutputKind(m_wavOutput, int(audioFormat));
            const int opened = m_sourcePane->OpenFile(m_inputPath, type);
            if (Loaded(opened)) {
                m_sourcePane->EnablePlay(true);
                SetTitle(m_fileName);
            } else {
                wait.Lift();
                box.ShowError(opened, false, m_fileName);
                // A failed preview refuses the whole input: RefuseInput below undoes
                // SetInputOpen(true).
                accepted = false;
            }
        }
        if (!accepted) RefuseInput();
    }
    UpdateAllViews();
    SetStatusText(ids::IDS_IDLE);
}

void CTessalyDoc::OnFileOpen()
{
    if (!SaveModified()) return;
    FileDialogRequest request;
    request.folder = m_initialDirectoryOpen;
    request.filter = m_openFilter;
    request.filterIndex = int(m_initialFilterIndexOpen);
    FileDialogAnswer answer;
    if (FileDialogServices::Dialogs().Run(request, &answer)) {
        m_inputPath = answer.path;
        m_fileName = NameOf(answer.path);
        m_initialDirectoryOpen = FolderOf(answer.path);
        LoadFile();
        // Kept, like the folder, even when the load failed; the destructor writes both to the key.
        m_initialFilterIndexOpen = uint32_t(answer.filterIndex);
    }
    UpdateAllViews();
}

// False means that the user cancelled or the earlier result was not stored. A clip that fails to
// load still gives true, since LoadFile has already reported it.
bool CTessalyDoc::OpenDroppedFile(const QString& path)
{
    if (!SaveModified()) return false;
    m_inputPath = path;
    m_fileName = NameOf(path);
    LoadFile();
    return true;
}

// Only tests that the file can be read and notes its names; OpenCommandLineFile does the loading.
// On failure the earlier names stay.
bool CTessalyDoc::OnOpenDocument(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    m_inputPath = path;
    m_fileName = NameOf(path);
    return true;
}

void CTessalyDoc::OpenCommandLineFile()
{
    if (!m_inputPath.isEmpty()) LoadFile();
}

void CTessalyDoc::HotKeySaveAs()
{
    // OnFileSaveAs does not check for a result itself, so the hot key has to.
    if (OnUpdateFileSaveAs()) OnFileSaveAs();
}

void CTessalyDoc::OnConvert()
{
    if (!SaveModified()) return;
    if (!m_inputOpen) return;
    m_sourcePane->StopIfPlaying();
    m_convertedPane->StopIfPlaying();
    SetStatusText(ids::IDS_CONVERTING);
    int ok = 0;
    // Zeroed for each run, so no setting of the previous conversion survives in a field that
    // GetParameters leaves alone.
    m_parameters = _ConvertParametersStruct{};
    m_settingsPane->GetParameters(&ok, &m_parameters);
    m_engine.SetConversionParameters(m_converter, &m_parameters);
    const uint8_t steps = m_engine.GetConversionSteps(m_converter);

    CConvertProgressDlg dialog(m_engine, m_converter, m_fileName, steps, m_settingsPane->window());
    dialog.DoModal();
    // Three outcomes: an error closes the input, a cancel leaves it open for another try, and a
    // full run goes on to store its result in a temp file.
    if (dialog.Result() != 0) {
        CMsgBox().ShowError(dialog.Result(), false);
        m_sourcePane->CloseFile();
        SetTitle(QString());
        // The engine lets go of the input too: the program shows it as closed.
        m_engine.CloseInputFile(m_converter);
        SetInputOpen(false);
    } else if (!dialog.Cancelled()) {
        WholeConversionEnded();
    }
    SetStatusText(ids::IDS_IDLE);
    UpdateAllViews();
}

void CTessalyDoc::WholeConversionEnded()
{
    CWaitCursor wait;
    m_modified = true;
    m_saved = false;
    m_outputFileType = m_wavOutput ? FILE_TYPE_WAV : FILE_TYPE_QVM;
    // Three letters and the terminating zero fill the buffer exactly; qstrncpy would cut a longer
    // extension.
    char extension[4] = {};
    qstrncpy(extension, m_wavOutput ? "wav" : "qvm", sizeof extension);
    const char* name = m_engine.GetTmpFileName(m_converter, extension);
    // QByteArray makes its own copy, so the name can be returned later whatever becomes of the
    // engine's pointer. A null name becomes empty, and DeleteTempOutput then has nothing to do.
    m_tempOutputName = QByteArray(name ? name : "");
    m_tempOutputPath = QFile::decodeName(m_tempOutputName);
    const int r = name ? m_engine.SaveOutputFile(m_converter, name, m_outputFileType)
                       : CNV_ERR_FILE_OPERATION;
    if (r != 0) {
        wait.Lift();
        CMsgBox().ShowError(r, false, m_tempOutputPath);
        m_inputPath.clear();
        m_engine.CloseInputFile(m_converter);
        SetInputOpen(false);
        // There is no result to store, so SaveModified must not ask about one.
        m_modified = false;
    } else {
        m_outputInfo = m_engine.GetOutputFileInfo(m_converter);
        const int opened = m_convertedPane->OpenFile(m_tempOutputPath, m_outputFileType);
        if (Loaded(opened)) {
            m_convertedPane->EnablePlay(true);
            m_convertedPane->ShowInfo(m_outputInfo);
        } else {
            // The result stays, and can be stored; only its preview failed.
            wait.Lift();
            CMsgBox().ShowError(opened, false, m_tempOutputPath);
        }
    }
    SetStatusText(ids::IDS_IDLE);
}

// Copies rather than moves, so the converted pane can go on playing the temp file. QSaveFile
// replaces the target only at commit; after a failure an existing target keeps its old content.
bool CTessalyDoc::StoreResult(const QString& target)
{
    QFile in(m_tempOutputPath);
    QSaveFile out(target);
    bool ok = in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly);
    // Reads up to 1 MiB at a time: a result of 2.5 MiB takes three rounds. An empty chunk before
    // the end is a read error and must stop the loop, or it would never finish.
    while (ok && !in.atEnd()) {
        const QByteArray chunk = in.read(1 << 20);
        ok = !chunk.isEmpty() && out.write(chunk) == chunk.size();
    }
    ok = ok && out.commit();
    if (!ok) CMsgBox().ShowError(CNV_ERR_FILE_OPERATION, false, target);
    return ok;
}

// False on a cancelled dialog or a failed copy; m_modified then stays set, so the result still
// counts as not stored.
bool CTessalyDoc::OnFileSaveAs()
{
    FileDialogRequest request;
    request.save = true;
    request.folder = m_initialDirectorySave;
    request.filterIndex = 1;
    if (m_wavOutput) {
        request.defaultSuffix = QStringLiteral("wav");
        request.filter = m_wavSaveFilter;
    } else {
        request.defaultSuffix = QStringLiteral("qvm");
        request.defaultName = BaseNameOf(m_inputPath);
        request.filter = m_qvmSaveFilter;
    }
    FileDialogAnswer answer;
    if (!FileDialogServices::Dialogs().Run(request, &answer)) return false;
    m_initialDirectorySave = FolderOf(answer.path);
    bool stored;
    {
        CWaitCursor wait;
        stored = StoreResult(answer.path);
    }
    if (!stored) return false;
    m_saved = true;
    m_modified = false;
    UpdateAllViews();
    return true;
}

// True means the caller may go on. Yes counts only if the result really gets stored. No leaves
// m_modified set, so a result survives, and can still be stored, when the open dialog is cancelled
// afterwards.
bool CTessalyDoc::SaveModified()
{
    if (!m_modified) return true;
    switch (CMsgBox().AskSaveChanges(m_fileName)) {
    case IDCANCEL:
        return false;
    case IDYES:
        return OnFileSaveAs();
    default:
        return true;
    }
}

// Has the players let go of their files, the temp output among them. A pane already deleted reads
// as null.
void CTessalyDoc::PreCloseFrame()
{
    if (m_convertedPane) m_convertedPane->CloseFile();
    if (m_sourcePane) m_sourcePane->CloseFile();
}

// Reacts to WMA and ASF input only. A repeated start keeps the one cursor, and a stop without a
// start resets an empty pointer: start, start, stop pushes one cursor and pops one.
void CTessalyDoc::OnBuffering(bool start)
{
    if (m_inputFileType != FILE_TYPE_WMA && m_inputFileType != FILE_TYPE_ASF) return;
    if (start) {
        SetStatusText(ids::IDS_BUFFERING);
        if (!m_bufferingCursor) m_bufferingCursor = std::make_unique<CWaitCursor>();
        m_sourcePane->EnablePlay(false);
    } else {
        SetStatusText(ids::IDS_IDLE);
        m_bufferingCursor.reset();
        m_sourcePane->EnablePlay(true);
    }
}

void CTessalyDoc::PaletteChanged()
{
    if (m_convertedPane) m_convertedPane->PaletteChanged();
    if (m_sourcePane) m_sourcePane->PaletteChanged();
}

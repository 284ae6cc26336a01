#include "app/tessaly_app.h"

#include "app/about_dlg.h"
#include "app/bridge/display_info.h"
#include "app/help_service.h"
#include "app/main_frame.h"
#include "app/msg_box.h"
#include "app/settings_key.h"
#include "app/tessaly_doc.h"

#include <QCoreApplication>

namespace
{
constexpr int kCodeUnreadableFile = 1;
constexpr int kCodeFewColours = 27;
constexpr int kMinBitsPerPixel = 15;
} // namespace

CTessalyApp::CTessalyApp(CEngine& engine) : m_engine(engine) {}

CTessalyApp::~CTessalyApp()
{
    // The window (and with it the panes and their players) goes before the document.
    m_frame.reset();
    m_doc.reset();
}

bool CTessalyApp::InitInstance(const QStringList& arguments)
{
    // The document, the frame and its view (whose first update makes the panes); a clip named
    // on the command line must at least be readable, or the program does not start.
    m_doc = std::make_unique<CTessalyDoc>(m_engine);
    m_frame = std::make_unique<CMainFrame>(*this, *m_doc, m_engine);
    if (!m_frame->Create()) return false;
    const QString clip = arguments.size() > 1 ? arguments.at(1) : QString();
    if (!clip.isEmpty() && !m_doc->OnOpenDocument(clip)) {
        CMsgBox().ShowError(kCodeUnreadableFile, false, clip);
        return false;
    }

    m_frame->show();
    // Without a window manager the window gets no keys until it has the focus.
    m_frame->activateWindow();

    if (const std::unique_ptr<CSettingsKey> key = CSettingsKey::Open()) {
        const QString name = QStringLiteral("HELP");
        if (!key->QueryString(name, &m_helpFilePath)) {
            m_helpFilePath = QString::fromLatin1(kDefaultHelp);
            key->SetString(name, m_helpFilePath);
        }
    } else {
        m_helpFilePath = QString::fromLatin1(kFallbackHelp);
    }

    if (!clip.isEmpty()) m_doc->OpenCommandLineFile();

    if (DisplayInfo::BitsPerPixel() < kMinBitsPerPixel) CMsgBox().ShowError(kCodeFewColours, true);
    return true;
}

void CTessalyApp::OnHelp()
{
    HelpServices::Help().Open(
        HelpFileOnDisk(m_helpFilePath, QCoreApplication::applicationDirPath()));
}

void CTessalyApp::OnAppAbout()
{
    CAboutDlg dialog(m_frame.get());
    dialog.DoModal();
}

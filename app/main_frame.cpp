/*
 * Builds the program's window and turns menu, toolbar, shortcut and drop input into calls on the
 * document and the application. Create does the building after construction: the actions come
 * first, since menus and toolbar share them, and the document learns of its frame before the view
 * starts. Closing asks the document first, and the destructor cuts the links by which the
 * buffering handler and the document reach the frame.
 */
#include "app/main_frame.h"

#include "app/app_resources.h"
#include "app/info_play_form.h"
#include "app/msg_box.h"
#include "app/scaled_dialog.h"
#include "app/string_table.h"
#include "app/tessaly_app.h"
#include "app/tessaly_view.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QMenuBar>
#include <QMimeData>
#include <QScreen>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QToolBar>
#include <QUrl>

namespace
{

constexpr int kFrameWidth = 640;
constexpr int kFrameClientHeight = 383;
// A result code for CMsgBox, whose text is the string at IDS_ERROR_BASE + 26.
constexpr int kDropOneFile = 26;

// The menus' font: Arial, 11 pixels high (8 points at 96 dpi).
QFont MenuFont()
{
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(11);
    return font;
}

} // namespace

// With a desktop of 1024 x 768 at (0, 0) and the default metrics the height is 383 + 19 + 2 * 19 =
// 440, so the frame lands at x = (1024 - 640) / 2 = 192 and y = (768 - 440) / 2 = 164.
QRect InitialFrameRect(const QRect& desktop, int cyMenu, int cyCaption)
{
    const int height = kFrameClientHeight + cyMenu + 2 * cyCaption;
    // QRect::right() and bottom() are one less than these sums, so the edges are added up here.
    const int right = desktop.x() + desktop.width(), bottom = desktop.y() + desktop.height();
    return QRect((right - kFrameWidth) / 2, (bottom - height) / 2, kFrameWidth, height);
}

// Null data gives an empty list, which the drag and drop handlers take as a refusal. A web link is
// left out, so one clip plus one link still counts as one file.
QStringList DroppedFiles(const QMimeData* data)
{
    QStringList files;
    if (!data || !data->hasUrls()) return files;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) files << url.toLocalFile();
    return files;
}

CMainFrame::CMainFrame(CTessalyApp& app, CTessalyDoc& doc, CEngine& engine)
    : m_app(app), m_doc(doc), m_engine(engine)
{
    // A caption with the system menu and a minimise box: no sizing border, no maximise box.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle(LoadString(ids::IDS_APP_TITLE));
    CScaledDialog::SetBufferingHandler([this](WPARAM start) { OnBuffering(start != 0); });
}

// The handler is shared by all dialogs and captures this frame, so it must be cleared before the
// frame is gone. The view is a child that the base class deletes later, after both links are cut.
CMainFrame::~CMainFrame()
{
    CScaledDialog::SetBufferingHandler({});
    m_doc.SetFrame(nullptr);
}

// A negative image means no icon, an empty key no shortcut. A prompt without a line break serves
// as both status text and tool tip.
QAction* CMainFrame::MakeAction(unsigned id, const QString& text, const QKeySequence& key,
                                int image)
{
    auto* action = new QAction(text, this);
    // The prompt: the status text before the line break, the tool tip after it.
    const QStringList prompt = LoadString(id).split('\n');
    action->setStatusTip(prompt.value(0));
    action->setToolTip(prompt.value(1, prompt.value(0)));
    // Action() finds a command by this id.
    action->setData(id);
    if (!key.isEmpty()) {
        action->setShortcut(key);
        action->setShortcutContext(Qt::WindowShortcut);
    }
    if (image >= 0) {
        // Loaded once, by the first action with an image, then reused; image 2 is the cell at x =
        // 32 to 47.
        static const QPixmap strip = LoadToolbarStrip(ids::IDR_MAIN_TOOLBAR);
        action->setIcon(QIcon(strip.copy(image * 16, 0, 16, 15)));
    }
    return action;
}

bool CMainFrame::Create()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a screen a desktop of 640 x 480 is assumed, which puts the frame at (0, 20).
    const QRect frame =
        InitialFrameRect(screen ? screen->geometry() : QRect(0, 0, kFrameWidth, 480));
    // Qt gets the client part; a window manager, if any, adds the caption and borders around it.
    move(frame.topLeft());
    // Caption and borders come off the window size: 634 wide and 440 - 19 - 6 = 415 high, menu bar
    // included.
    setFixedSize(frame.width() - 2 * kFrameBorder,
                 frame.height() - kFrameCaption - 2 * kFrameBorder);

    QIcon icon;
    icon.addPixmap(LoadResourceImage(ids::IDI_PROGRAM));
    icon.addPixmap(LoadResourceImage(ids::IDI_SMALL));
    setWindowIcon(icon);

    m_open = MakeAction(ID_FILE_OPEN, QStringLiteral("  &Open...\tCtrl+O"),
                        QKeySequence(Qt::CTRL | Qt::Key_O), 0);
    m_saveAs = MakeAction(ID_FILE_SAVE_AS, QStringLiteral("  Save &As\tCtrl+S"),
                          QKeySequence(Qt::CTRL | Qt::Key_S), 1);
    m_exit = MakeAction(ID_APP_EXIT, QStringLiteral("  E&xit"), QKeySequence(), -1);
    m_help = MakeAction(ID_HELP, QStringLiteral("  &Help Topics"), QKeySequence(Qt::Key_F1), 2);
    m_about =
        MakeAction(ID_APP_ABOUT, QStringLiteral("  &About Quorvel Tessaly..."), QKeySequence(), -1);
    m_saveAs->setEnabled(false);
    connect(m_open, &QAction::triggered, this, [this] { m_doc.OnFileOpen(); });
    connect(m_saveAs, &QAction::triggered, this, [this] {
        // The enabled state is only as fresh as the last UpdateAllViews, so the document is asked
        // again before saving.
        if (m_doc.OnUpdateFileSaveAs()) m_doc.OnFileSaveAs();
        UpdateAllViews();
    });
    // Goes through closeEvent, so Exit asks about unsaved changes as the caption's close button
    // does.
    connect(m_exit, &QAction::triggered, this, [this] { close(); });
    connect(m_help, &QAction::triggered, this, [this] { m_app.OnHelp(); });
    connect(m_about, &QAction::triggered, this, [this] { m_app.OnAppAbout(); });

    QMenuBar* bar = menuBar();
    bar->setFont(MenuFont());
    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    file->addAction(m_open);
    file->addAction(m_saveAs);
    file->addSeparator();
    file->addAction(m_exit);
    QMenu* help = bar->addMenu(QStringLiteral("&Help"));
    help->addAction(m_help);
    help->addSeparator();
    help->addAction(m_about);
    for (QMenu* menu : {file, help}) {
        menu->setFont(MenuFont());
        // Save As is brought up to date just before the user sees the menu.
        connect(menu, &QMenu::aboutToShow, this, [this] { UpdateAllViews(); });
    }

    m_toolBar = addToolBar(QStringLiteral("Standard"));
    if (!m_toolBar) return false;
    m_toolBar->setMovable(false);
    m_toolBar->setFloatable(false);
    m_toolBar->setIconSize(QSize(16, 15));
    m_toolBar->setContextMenuPolicy(Qt::PreventContextMenu);
    m_toolBar->toggleViewAction()->setEnabled(false);
    m_toolBar->addAction(m_open);
    m_toolBar->addAction(m_saveAs);
    m_toolBar->addSeparator();
    m_toolBar->addAction(m_help);

    statusBar()->setSizeGripEnabled(false);
    SetStatusText(LoadString(ids::IDS_IDLE));

    // Must precede the view, so that the document has a frame to report to while the view starts
    // up.
    m_doc.SetFrame(this);
    m_view = new CTessalyView(m_doc, this);
    setCentralWidget(m_view);
    m_view->OnInitialUpdate();
    setAcceptDrops(true);
    return true;
}

QAction* CMainFrame::Action(unsigned id) const
{
    for (QAction* a : {m_open, m_saveAs, m_exit, m_help, m_about})
        if (a && a->data().toUInt() == id) return a;
    return nullptr;
}

void CMainFrame::SetTitle(const QString& title)
{
    setWindowTitle(title);
}

void CMainFrame::SetStatusText(const QString& text)
{
    m_statusText = text;
    statusBar()->showMessage(text);
    // Shown at once, also when blocking work follows.
    statusBar()->repaint();
}

// The null check lets the document call this before Create has made the actions.
void CMainFrame::UpdateAllViews()
{
    if (m_saveAs) m_saveAs->setEnabled(m_doc.OnUpdateFileSaveAs());
}

bool CMainFrame::event(QEvent* e)
{
    // A command's prompt shows while the pointer is on it; after it the status text comes back
    // (Qt would leave the bar empty).
    if (e->type() == QEvent::StatusTip) {
        const QString tip = static_cast<QStatusTipEvent*>(e)->tip();
        // Calls showMessage directly: SetStatusText would overwrite the text that has to come
        // back.
        statusBar()->showMessage(tip.isEmpty() ? m_statusText : tip);
        return true;
    }
    return QMainWindow::event(e);
}

// A child widget gets no move event when its top-level window moves, so the player is told from
// here that its window is elsewhere on the screen. Handle 0 means there is no player yet.
void CMainFrame::moveEvent(QMoveEvent* e)
{
    QMainWindow::moveEvent(e);
    if (const CInfoPlayForm* source = m_doc.SourcePane())
        if (source->PlayerHandle()) m_engine.PlyWindowPosChanged(source->PlayerHandle());
}

// A false from SaveModified keeps the window open; PreCloseFrame runs only once closing is
// certain.
void CMainFrame::closeEvent(QCloseEvent* e)
{
    if (!m_doc.SaveModified()) {
        e->ignore();
        return;
    }
    m_doc.PreCloseFrame();
    e->accept();
}

// Several files are accepted here too; OnDropFiles then answers them with a message.
void CMainFrame::dragEnterEvent(QDragEnterEvent* e)
{
    if (DroppedFiles(e->mimeData()).isEmpty()) {
        e->ignore();
        return;
    }
    e->acceptProposedAction();
}

void CMainFrame::dropEvent(QDropEvent* e)
{
    const QStringList files = DroppedFiles(e->mimeData());
    if (files.isEmpty()) {
        e->ignore();
        return;
    }
    e->acceptProposedAction();
    OnDropFiles(files);
}

void CMainFrame::OnDropFiles(const QStringList& files)
{
    // The window the drag came from may still be in front, so the frame comes forward before a
    // clip opens or a box appears.
    raise();
    activateWindow();
    if (files.size() == 1)
        m_doc.OpenDroppedFile(files.front());
    else
        CMsgBox().ShowError(kDropOneFile, false);
}

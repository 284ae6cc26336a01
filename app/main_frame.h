// The program's only top-level window: a fixed-size frame with the File and Help menus, a flat
// toolbar (Open, Save As, Help Topics), a one-pane status bar and the form view as its client.
// One QAction per command serves menu and toolbar; Ctrl+O, Ctrl+S and F1 are shortcuts of the
// window, so they work with the focus anywhere in it (a pane's radio button, say) and never
// under a modal dialog or box. A clip dropped on the window opens, one at a time.
#pragma once

#include "app/tessaly_doc.h"

#include <QMainWindow>
#include <QRect>

class CTessalyApp;
class CTessalyView;
class QAction;
class QToolBar;

// The frame's window metrics at 96 dpi: caption, menu bar and the fixed frame's border.
constexpr int kFrameCaption = 19;
constexpr int kFrameMenu = 19;
constexpr int kFrameBorder = 3;

// The frame's window rectangle, centred on the desktop (integer division toward zero, so a
// desktop narrower than the frame puts it at a negative x): 640 wide, 383 + menu + 2 captions
// high.
QRect InitialFrameRect(const QRect& desktop, int cyMenu = kFrameMenu,
                       int cyCaption = kFrameCaption);

class CMainFrame : public QMainWindow, public IDocFrame
{
public:
    // Command ids, as the menu and toolbar name them.
    static constexpr unsigned ID_FILE_OPEN = 57601, ID_FILE_SAVE_AS = 57604, ID_APP_EXIT = 57665,
                              ID_HELP = 57670, ID_APP_ABOUT = 57664;

    CMainFrame(CTessalyApp& app, CTessalyDoc& doc, CEngine& engine);
    ~CMainFrame() override;

    // Places the frame on the screen and builds bars, menus and the view; false when a bar
    // cannot be made.
    bool Create();

    // IDocFrame
    void SetTitle(const QString& title) override;
    void SetStatusText(const QString& text) override;
    void UpdateAllViews() override;

    void OnBuffering(bool start) { m_doc.OnBuffering(start); }

    QAction* Action(unsigned id) const;
    CTessalyView* View() const { return m_view; }
    QToolBar* ToolBar() const { return m_toolBar; }

protected:
    bool event(QEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    QAction* MakeAction(unsigned id, const QString& text, const QKeySequence& key, int image);
    void OnDropFiles(const QStringList& files);

    CTessalyApp& m_app;
    CTessalyDoc& m_doc;
    CEngine& m_engine;
    CTessalyView* m_view = nullptr;
    QToolBar* m_toolBar = nullptr;
    QAction* m_open = nullptr;
    QAction* m_saveAs = nullptr;
    QAction* m_exit = nullptr;
    QAction* m_help = nullptr;
    QAction* m_about = nullptr;
    QString m_statusText;
};

// The local files a drag carries; URLs that are not files count as none.
QStringList DroppedFiles(const class QMimeData* data);

// A preview pane: a clip's information (video and audio format, size, play time), a video area
// and a play/pause/stop toolbar, driving one player handle of the engine. The document makes
// two, the source pane and the converted pane; while one plays, the other's Play is off.
// The pane is the player's owner and video window: the player posts its messages to the pane's
// HWND and draws into the pane's surface; the pane paints the surface under its video area.
#pragma once

#include "app/engine.h"
#include "app/pane_bitmap.h"
#include "app/scaled_dialog.h"

#include <QBasicTimer>
#include <QString>

class QAction;
class QLabel;
class QLineEdit;
class QToolBar;

// "" for 0, "%d bytes" below 1 KB, "%d KB" (rounded) below 1 MB, else "%.2f MB".
QString FormatFileSize(uint32_t bytes);
// "%d msec" below a second, "%d sec" below a minute, else "m:ss min".
QString FormatPlayTime(uint32_t ms);
// "mm:ss", the minutes taken modulo 256.
QString FormatClock(uint32_t ms);

class CInfoPlayForm : public CScaledDialog
{
public:
    static constexpr int IDC_AUDIO_FORMAT = 1000, IDC_SIZE = 1001, IDC_PLAY_TIME = 1002,
                         IDC_VIDEO_AREA = 1004, IDC_TITLE_BOX = 1005, IDC_PREVIEW_BOX = 1006,
                         IDC_VIDEO_FORMAT = 1007, IDC_TOOLBAR_PLACE = 1008, IDC_TIME = 1009;
    static constexpr int ID_PAUSE = 32771, ID_STOP = 32772, ID_PLAY = 32773;
    static constexpr int kEndPauseMs = 500;

    // converter: the document's conversion handle, told every duration the pane learns.
    CInfoPlayForm(CEngine& engine, unsigned long converter, QWidget* parent = nullptr);
    ~CInfoPlayForm() override;

    int Create(int left, int top, int right, int bottom, bool source, QWidget* parent);
    // The result of plyOpenFile; the file counts as loaded only for 0 and 20 (the clip opened,
    // playing it will report the audio device).
    int OpenFile(const QString& path, int fileType);
    void CloseFile();
    void ShowInfo(const _FileInfoStruct* info);
    void EnablePlay(bool enable); // only while a file is loaded
    bool IsPlayEnabled() const { return m_playEnabled; }
    void StopIfPlaying();
    void PaletteChanged();
    void SetOtherPane(CInfoPlayForm* other);

    void OnPlay();
    void OnPause();
    void OnStop();

    unsigned long PlayerHandle() const { return m_player; }
    bool FileLoaded() const { return m_fileLoaded; }
    bool Playing() const { return m_playing; }
    bool Paused() const { return m_paused; }
    bool Stopped() const { return m_stopped; }
    bool ShowsPicture() const { return m_showPicture; }
    QRect VideoArea() const; // control 1004, pane client coordinates
    QPoint VideoOrigin() const { return m_videoOrigin; }
    const CPaneBitmap& Picture() const { return m_picture; }
    QAction* PlayAction() const { return m_play; }
    QAction* PauseAction() const { return m_pause; }
    QAction* StopAction() const { return m_stopAction; }
    QString Text(int id) const; // of a text or edit control

protected:
    void OnEngineMessage(const MSG& msg) override;
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void timerEvent(QTimerEvent* e) override;

private:
    void OnPlayerEnded();
    void EndOfClip();
    void OnPlayerPosition(uint32_t ms);
    void OnPlayerDuration(uint32_t ms);
    void UpdateActions();
    void SetText(int id, const QString& text);
    void MoveVideoArea(const QRect& r);
    // The other pane's Play on again after this pane stopped: for the source pane only when the
    // other pane holds a file.
    void ReleaseOtherPane();

    CEngine& m_engine;
    const unsigned long m_converter;
    unsigned long m_player = 0;
    QToolBar* m_toolbar = nullptr;
    QAction* m_play = nullptr;
    QAction* m_pause = nullptr;
    QAction* m_stopAction = nullptr;
    bool m_toolbarCreated = false;
    bool m_fileLoaded = false;
    bool m_playEnabled = false;
    bool m_playing = false;
    bool m_stopped = true;
    bool m_paused = false;
    bool m_playedOnce = false;
    QString m_path;
    int m_fileType = 0;
    QString m_totalTime;
    CInfoPlayForm* m_other = nullptr;
    CPaneBitmap m_picture;
    bool m_source = false;
    bool m_withAudio = true;
    bool m_videoExists = false;
    bool m_showPicture = true;
    QPoint m_videoOrigin;
    QBasicTimer m_endPause;
};

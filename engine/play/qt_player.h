// The player of QuickTime movies in the source pane: the movie draws into the pane's window
// through QuickTime's port for it, behind an invisible controller, and a monitor thread gives
// QuickTime its work while the movie plays. The media timer posts the position every 500 ms.
// - Results: 0; 1 QuickTime that cannot start, a file that cannot be opened or holds no movie
//   QuickTime reads another way; 2 a file in which QuickTime finds no movie.
// - Pause posts WM_PLAYER_FINISHED 0; the end of the movie and Stop post WM_PLAYER_POSITION 0 and
//   WM_PLAYER_FINISHED 1 and leave the movie at its start.
// - The sound plays when Play is asked for it, silent when the device is busy or absent.
#pragma once

#include "engine/play/media_timer.h"
#include "engine/play/player_base.h"
#include "engine/probe/qt_probe.h"
#include "engine/util/thread_start.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class CQTPlayer : public CPlayerBase, public CMediaTimer
{
public:
    explicit CQTPlayer(uintptr_t module);
    ~CQTPlayer() override;

    int OpenFile(const char* path, int fileType) override;
    int CloseFile() override;
    int Play(BOOL withAudio) override;
    void Pause() override;
    void Start() override;
    void Stop() override;
    void PlayEnd() override;
    void ReDraw() override;
    void WindowPosChanged() override {}
    void NotifyOwnerMessage(long, long, long, long) override {}
    void PaletteChange() override {}
    int GetVideoPaletteEntries(int, int, int*, PALETTEENTRY*) override { return 0; }
    // 1 when stopped, else 0.
    int GetPlayerEvent() override { return m_stopped ? 1 : 0; }
    int GetFileInfo(FileInfoRecord* record) override;

protected:
    void OnTimer() override;

private:
    void ReadMovieInfo();
    void CreateController();
    void MonitorThreadFunc(uintptr_t);
    void Finish();
    // The window and monitor threads both start and stop the timer.
    void StartTimer();
    void StopTimer();
    void PostToOwner(UINT message, WPARAM wParam);

    static constexpr size_t kMaxPath = 260;
    static constexpr size_t kNameSize = 128;

    double m_duration = 0; // ms
    double m_position = 0; // ms
    std::atomic<BOOL> m_playing{FALSE};
    std::atomic<BOOL> m_stopped{TRUE};
    BOOL m_movieOpen = FALSE;
    char m_path[kMaxPath + 1] = {};
    uint32_t m_fileSize = 0;
    char m_codecName[kNameSize] = {};
    char m_soundFormatName[kNameSize] = {};
    Track m_soundTrack = nullptr;
    Track m_videoTrack = nullptr;
    Movie m_movie = nullptr;
    MovieController m_controller = nullptr;
    CGrafPtr m_port = nullptr;
    TimeScale m_timeScale = 0;
    Fixed m_preferredRate = 0;
    TimeValue m_startTime = 0;
    HANDLE m_pauseEvent = nullptr;
    HANDLE m_stopEvent = nullptr;
    HANDLE m_resumeEvent = nullptr;
    HANDLE m_endedEvent = nullptr;
    CQTProbe m_qtProbe;
    std::unique_ptr<WAVEFORMATEX> m_soundFormat;
    Rect m_controllerRect{};
    std::unique_ptr<ThreadStartInfoEx> m_monitor;
    HANDLE m_monitorThread = nullptr;
    std::mutex m_timerLock;
};

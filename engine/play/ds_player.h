// The player that plays a clip through a DirectShow filter graph: the graph's renderer draws the
// video into a child layer of the pane's window, its audio plays on the waveOut device, and the
// player places the layer, relays the graph's events to the owner window and posts the position
// every 500 ms from its media timer.
// - Results: 0; 10 a graph that cannot be built, rendered, placed or measured (it is released);
//   13 the audio device cannot be used (with video the clip opens and plays silent, and the
//   next Play tries the sound again).
// - Without a graph (a failed open or re-render), Play returns 10 and the transport calls do
//   nothing.
#pragma once

#include "engine/play/media_timer.h"
#include "engine/play/player_base.h"
#include "engine/probe/ds_probe.h"

#include <atomic>
#include <cstdint>

class CDSPlayer : public CPlayerBase, public CMediaTimer
{
public:
    explicit CDSPlayer(uintptr_t module);
    ~CDSPlayer() override;

    int OpenFile(const char* path, int fileType) override;
    int CloseFile() override;
    int Play(BOOL withAudio) override;
    void Pause() override;
    void Start() override;
    void Stop() override;
    void PlayEnd() override;
    // Every other call redraws the owner window: the first after an open does, and the paint it
    // causes calls here again and only arms the next one.
    void ReDraw() override;
    void WindowPosChanged() override;
    void NotifyOwnerMessage(long hwnd, long message, long wParam, long lParam) override;
    void PaletteChange() override {}
    int GetVideoPaletteEntries(int start, int count, int* retrieved,
                               PALETTEENTRY* entries) override;
    // Fetches every pending graph event: 0 without a graph, else 1.
    int GetPlayerEvent() override;
    int GetFileInfo(FileInfoRecord* record) override;

protected:
    void OnTimer() override;

private:
    int BuildGraph();
    int RenderGraph();
    void PostToOwner(UINT message, WPARAM wParam);

    CDSProbe m_dsProbe;
    IGraphBuilder* m_graph = nullptr;
    IMediaControl* m_control = nullptr;
    IMediaEventEx* m_events = nullptr;
    IVideoWindow* m_window = nullptr;
    IMediaPosition* m_position = nullptr;
    double m_duration = 0;              // seconds
    double m_storedPosition = 0;        // where a completed graph that is not running goes back to
    std::atomic<BOOL> m_running{FALSE}; // read by OnTimer on the timer thread
    BOOL m_opened = FALSE;
    BOOL m_audioRendered = FALSE;
    BOOL m_graphRendered = FALSE;
    char m_path[kMaxDirectShowPath + 1] = {};
    BOOL m_redrawToggle = TRUE;
    uint32_t m_fileSize = 0;
};

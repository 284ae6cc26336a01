#include "engine/play/ds_player.h"

#include "engine/api/mwk_types.h"
#include "engine/codecs/dshow_decoders.h"
#include "engine/util/file_info_record.h"
#include "platform/win/messages.h"

#include <cstring>

namespace
{

constexpr UINT kTimerResolutionMs = 50;
constexpr UINT kPositionPeriodMs = 500;
constexpr int kGraphFailed = 10;
constexpr int kAudioDevice = 13;
constexpr int32_t kInfinite = -1;

template <class T> void Release(T*& p)
{
    if (p) p->Release();
    p = nullptr;
}

WPARAM Milliseconds(double seconds)
{
    return seconds > 0 ? WPARAM(seconds * 1000) : 0; // truncated
}

} // namespace

CDSPlayer::CDSPlayer(uintptr_t module) : CMediaTimer(kTimerResolutionMs), m_dsProbe(module)
{
    m_probe = &m_dsProbe;
    RegisterDirectShowDecoders(); // QVG1 clips preview through the graph too
}

CDSPlayer::~CDSPlayer()
{
    CloseFile();
    CMediaTimer::Stop();
}

void CDSPlayer::PostToOwner(UINT message, WPARAM wParam)
{
    if (m_owner) PostMessage(m_owner, message, wParam, 0);
}

int CDSPlayer::OpenFile(const char* path, int)
{
    m_redrawToggle = TRUE;
    CloseFile();
    // A longer path is refused rather than opened cut short, as another file's name; nothing of
    // the file before is kept for Play to render again.
    if (!path || std::strlen(path) > kMaxDirectShowPath) {
        m_path[0] = 0;
        m_audioRendered = m_graphRendered = FALSE;
        return kGraphFailed;
    }
    std::strcpy(m_path, path);
    const int built = BuildGraph();
    if (built != 0) return built;
    m_dsProbe.SetGraph(m_graph);
    m_fileSize = GetFileSizeByName(m_path);
    return RenderGraph();
}

int CDSPlayer::BuildGraph()
{
    // A graph still held (one whose render found no audio device) goes first.
    CloseFile();
    void* object = nullptr;
    if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                &object)) ||
        !object) {
        CloseFile();
        return kGraphFailed;
    }
    m_graph = static_cast<IGraphBuilder*>(object);
    const auto query = [&](REFIID iid, auto** out) {
        void* p = nullptr;
        const bool ok = SUCCEEDED(m_graph->QueryInterface(iid, &p)) && p;
        *out = static_cast<std::remove_pointer_t<decltype(out)>>(p);
        return ok;
    };
    if (!query(IID_IMediaControl, &m_control) || !query(IID_IMediaEventEx, &m_events) ||
        !query(IID_IVideoWindow, &m_window) || !query(IID_IMediaPosition, &m_position) ||
        FAILED(m_events->SetNotifyWindow(m_owner, WM_PLAYER_GRAPH_EVENT, 0))) {
        CloseFile();
        return kGraphFailed;
    }
    return 0;
}

int CDSPlayer::RenderGraph()
{
    m_audioRendered = TRUE;
    m_graphRendered = TRUE;
    int result = 0;
    const HRESULT hr = m_graph->RenderFile(m_path, nullptr);
    if (hr == VFW_S_AUDIO_NOT_RENDERED) {
        m_audioRendered = FALSE;
        result = kAudioDevice;
    } else if (FAILED(hr)) {
        m_graphRendered = m_audioRendered = FALSE;
        if (hr == VFW_E_NO_AUDIO_HARDWARE) return kAudioDevice;
        CloseFile();
        return kGraphFailed;
    }

    void* object = nullptr;
    if (FAILED(m_graph->QueryInterface(IID_IBasicVideo, &object)) || !object) {
        CloseFile();
        return kGraphFailed;
    }
    auto* basic = static_cast<IBasicVideo*>(object);
    int32_t width = 0, height = 0;
    if (FAILED(basic->GetVideoSize(&width, &height))) width = height = 0;
    basic->Release();
    m_videoWidth = width;
    m_videoHeight = height < 0 ? -height : height;
    m_hasVideo = width != 0 || height != 0;

    if (m_hasVideo) {
        CalcVideoRect(FALSE);
        m_window->put_AutoShow(FALSE);
        m_window->put_MessageDrain(m_owner);
        m_window->put_Owner(m_videoWindow);
        m_window->put_WindowStyle(WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN);
        if (FAILED(m_window->SetWindowPosition(m_displayX, m_displayY, m_displayWidth,
                                               m_displayHeight))) {
            CloseFile();
            return kGraphFailed;
        }
        m_window->put_Visible(TRUE);
        m_window->SetWindowForeground(TRUE);
    }

    if (FAILED(m_position->get_Duration(&m_duration))) {
        CloseFile();
        return kGraphFailed;
    }
    PostToOwner(WM_PLAYER_DURATION, Milliseconds(m_duration));
    m_opened = TRUE;
    return result;
}

int CDSPlayer::CloseFile()
{
    // The timer goes first: OnTimer reads the position interface that is released below.
    m_running = FALSE;
    CMediaTimer::Stop();
    m_opened = FALSE;
    if (m_window) {
        m_window->put_Visible(FALSE);
        m_window->put_Owner(0);
    }
    Release(m_position);
    Release(m_window);
    Release(m_events);
    Release(m_control);
    Release(m_graph);
    m_dsProbe.Reset();
    m_dsProbe.SetGraph(nullptr);
    return 0;
}

int CDSPlayer::Play(BOOL withAudio)
{
    if (!m_audioRendered) {
        // The sound may be had now: the graph is made again. Every render posts the duration.
        if (m_graphRendered) CloseFile();
        int r = BuildGraph();
        if (r == 0) r = RenderGraph();
        if ((withAudio && !m_audioRendered) || (r != 0 && r != kAudioDevice)) return r;
    }
    if (!m_control) return kGraphFailed;
    CMediaTimer::Start(kPositionPeriodMs, false);
    m_running = TRUE;
    m_control->Run();
    return 0;
}

void CDSPlayer::Pause()
{
    if (!m_control) return;
    m_running = FALSE;
    m_control->Pause();
}

void CDSPlayer::Start()
{
    if (!m_control) return;
    m_running = TRUE;
    m_control->Run();
}

void CDSPlayer::Stop()
{
    CMediaTimer::Stop();
    if (!m_control || !m_position) {
        m_running = FALSE;
        return;
    }
    m_control->Pause();
    m_position->put_CurrentPosition(0);
    OAFilterState state = State_Stopped;
    m_control->GetState(kInfinite, &state);
    m_control->Stop();
    m_storedPosition = 0;
    m_position->put_CurrentPosition(0);
    PostToOwner(WM_PLAYER_POSITION, 0);
    m_running = FALSE;
}

void CDSPlayer::PlayEnd()
{
    if (m_running) Stop();
}

void CDSPlayer::ReDraw()
{
    if (!m_redrawToggle) {
        m_redrawToggle = TRUE;
        return;
    }
    m_redrawToggle = FALSE;
    RedrawWindow(m_owner, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_NOERASE | RDW_UPDATENOW | RDW_FRAME);
}

void CDSPlayer::WindowPosChanged()
{
    // Hidden and shown again, the layer paints its last picture.
    if (!m_window || m_running) return;
    m_window->put_Visible(FALSE);
    m_window->put_Visible(TRUE);
}

void CDSPlayer::NotifyOwnerMessage(long hwnd, long message, long wParam, long lParam)
{
    if (m_window) m_window->NotifyOwnerMessage(HWND(hwnd), int32_t(message), wParam, lParam);
}

int CDSPlayer::GetVideoPaletteEntries(int start, int count, int* retrieved, PALETTEENTRY* entries)
{
    void* object = nullptr;
    if (!m_graph || FAILED(m_graph->QueryInterface(IID_IBasicVideo, &object)) || !object)
        return kGraphFailed;
    auto* basic = static_cast<IBasicVideo*>(object);
    int32_t got = 0;
    basic->GetVideoPaletteEntries(start, count, &got, entries);
    if (retrieved) *retrieved = got;
    basic->Release();
    return 0;
}

void CDSPlayer::OnTimer()
{
    double seconds = 0;
    if (m_running && m_position && SUCCEEDED(m_position->get_CurrentPosition(&seconds)))
        PostToOwner(WM_PLAYER_POSITION, Milliseconds(seconds));
}

int CDSPlayer::GetPlayerEvent()
{
    if (!m_events) return 0;
    int32_t code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    while (m_events && SUCCEEDED(m_events->GetEvent(&code, &p1, &p2, 0))) {
        m_events->FreeEventParams(code, p1, p2);
        if (code == EC_COMPLETE) {
            if (m_running) {
                Stop();
                PostToOwner(WM_PLAYER_FINISHED, 1);
            } else if (m_control && m_position) {
                m_position->put_StopTime(m_duration);
                m_position->put_CurrentPosition(m_storedPosition);
                m_control->Pause();
                OAFilterState state = State_Stopped;
                m_control->GetState(kInfinite, &state);
                m_control->Stop();
                PostToOwner(WM_PLAYER_FINISHED, 0);
            }
        } else if (code == EC_OPENING_FILE || code == EC_BUFFERING_DATA) {
            PostToOwner(WM_PLAYER_BUFFERING, WPARAM(p1));
        }
    }
    return 1;
}

int CDSPlayer::GetFileInfo(FileInfoRecord* record)
{
    record->duration = uint32_t(Milliseconds(m_duration));
    record->fileSize = m_fileSize;
    uint32_t videoCode = FORMAT_NONE, audioCode = FORMAT_NONE;
    m_dsProbe.GetVideoInfo(record->videoCodecName, &videoCode);
    m_dsProbe.GetAudioInfo(record->audioCodecName, &audioCode);
    const BITMAPINFOHEADER* video = nullptr;
    const WAVEFORMATEX* audio = nullptr;
    uint32_t unusable = 0;
    int64_t timePerFrame = 0;
    m_dsProbe.GetResult(&video, &audio, &unusable, &timePerFrame);
    if (m_hasVideo) {
        record->videoWidth = uint32_t(m_videoWidth);
        record->videoHeight = uint32_t(m_videoHeight);
        record->videoFormat = videoCode;
        record->frameRate = timePerFrame ? 1e7 / double(timePerFrame) : 0;
    } else {
        record->videoWidth = record->videoHeight = 0;
        record->videoFormat = FORMAT_NONE;
        record->frameRate = 0;
    }
    if (audio) {
        record->audioChannels = audio->nChannels;
        record->audioSampleRate = audio->nSamplesPerSec;
        record->audioFormat = audioCode;
        m_hasAudio = TRUE;
    } else {
        record->audioChannels = 0;
        record->audioSampleRate = 0;
        record->audioFormat = FORMAT_NONE;
        m_hasAudio = FALSE;
    }
    return 0;
}

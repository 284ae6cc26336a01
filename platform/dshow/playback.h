// The rendering half of a playback graph (internal to platform/dshow): a video renderer that
// shows the stream's pictures at their times in a child layer of the video window's owner, an
// audio renderer that plays the decoded sound on the waveOut device, the graph's clock (the
// sound's played position while there is sound, the system clock otherwise), its state, seeking,
// stop time and event queue. Every call is thread-safe.
#pragma once

#include "platform/dshow/dshow.h"
#include "platform/media_core/demuxer.h"
#include "platform/wave/wave_out.h"

#include <array>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace dshow
{

// What a rendered file offers for playback: its first connected video and audio streams.
struct PlaybackStreams {
    std::string path;
    std::optional<mcore::StreamInfo> video;
    std::vector<uint8_t> videoFormat; // the splitter pin's BITMAPINFOHEADER and codec bytes
    std::optional<mcore::StreamInfo> audio;
    double duration = -1; // seconds, < 0 when unknown
};

// The playback streams of a file: the given container streams (-1: none) when they can be
// played. S_OK, VFW_E_FILE_UNREADABLE, E_OUTOFMEMORY.
HRESULT PlaybackStreamsOf(const std::string& path, int videoStream, int audioStream,
                          PlaybackStreams* out);

class Playback
{
public:
    // S_OK; VFW_S_AUDIO_NOT_RENDERED when the audio device cannot be opened and there is video
    // (which plays alone); VFW_E_NO_AUDIO_HARDWARE, with no playback made, when there is only
    // audio; E_OUTOFMEMORY.
    static HRESULT Create(const PlaybackStreams& streams, std::unique_ptr<Playback>* out);
    ~Playback();
    Playback(const Playback&) = delete;
    Playback& operator=(const Playback&) = delete;

    HRESULT Run();
    HRESULT Pause();
    HRESULT Stop();
    // Once the picture of the last seek is on show.
    OAFilterState State();

    double Position();
    void Seek(double seconds);
    void SetStopTime(double seconds);

    HRESULT GetEvent(int32_t* code, LONG_PTR* param1, LONG_PTR* param2);
    void SetNotifyWindow(HWND window, UINT message, LONG_PTR instance);
    void QueueEvent(int32_t code, LONG_PTR param1, LONG_PTR param2);

    bool HasVideo() const { return m_video.has_value(); }
    void VideoSize(int32_t* width, int32_t* height) const;
    void SetOwner(HWND owner);
    HRESULT SetWindowPosition(int32_t left, int32_t top, int32_t width, int32_t height);
    void SetVisible(bool visible);

private:
    Playback() = default;
    struct Picture {
        std::vector<uint8_t> bits; // B, G, R rows top-down, DIB stride
        REFERENCE_TIME start = 0, end = 0;
    };
    struct Layer;

    HRESULT Halt(OAFilterState state);
    void VideoLoop();
    // Waits until the video renderer shows the picture of the current position.
    void AwaitCue();
    void AudioLoop();
    // Caller holds m_mutex.
    REFERENCE_TIME ClockLocked();
    REFERENCE_TIME EndLocked() const; // the stop time, -1 without one
    void CheckCompleteLocked();
    // Shows a picture in the layer and keeps it as the one on show.
    void Show(const Picture& picture);
    void DrawKept(); // caller holds m_layerMutex

    std::string m_path;
    std::optional<mcore::StreamInfo> m_video;
    std::vector<uint8_t> m_videoFormat;
    std::optional<mcore::StreamInfo> m_audio;
    REFERENCE_TIME m_duration = -1;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_quit = false;
    OAFilterState m_state = State_Stopped;
    uint64_t m_generation = 1; // a seek starts a new one
    uint64_t m_cued = 0;       // the generation whose first picture is on show
    REFERENCE_TIME m_base = 0; // the clock when it was last anchored
    REFERENCE_TIME m_stopTime = -1;
    uint32_t m_runStartMs = 0; // timeGetTime() at the anchor, without sound
    bool m_audioClock = false; // the clock is the device's position now
    bool m_videoEnded = false, m_audioEnded = false, m_completeQueued = false;
    HWAVEOUT m_device = nullptr;
    uint32_t m_bytesPerSecond = 0;
    uint32_t m_blockAlign = 1;

    std::mutex m_eventMutex;
    std::deque<std::array<LONG_PTR, 3>> m_events;
    HWND m_notifyWindow = 0;
    UINT m_notifyMessage = 0;
    LONG_PTR m_notifyInstance = 0;

    std::mutex m_layerMutex; // the layer and the picture on show
    std::unique_ptr<Layer> m_layer;
    RECT m_rect{0, 0, 0, 0};
    bool m_visible = false;
    Picture m_kept;

    std::thread m_videoThread, m_audioThread;
};

// Queues the event on every playback alive (a test hook).
void QueueEventOnEveryPlayback(int32_t code, LONG_PTR param1, LONG_PTR param2);

} // namespace dshow

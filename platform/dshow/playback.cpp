/*
 * Plays a clip with one thread for pictures and one for sound, both following a common clock. Run,
 * Halt, Seek and SetStopTime change the shared state under m_mutex and wake the threads through
 * m_changed; a Seek also raises m_generation, at which each thread reopens the clip at the new
 * position. While sound plays, the clock is the wave device's position, otherwise the system
 * timer. When both streams have ended, EC_COMPLETE is queued. The window's layer and the kept
 * picture are under m_layerMutex, the events under m_eventMutex.
 */
#include "platform/dshow/playback.h"

#include "platform/dshow/video_frame_source.h"
#include "platform/gdi/gdi.h"
#include "platform/media_core/audio_decoder.h"
#include "platform/media_core/picture_converter.h"
#include "platform/win/messages.h"
#include "platform/win/mm_timer.h"
#include "platform/win/window_surface.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <set>
#include <system_error>

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/avutil.h>
#include <libavutil/mathematics.h>
}

namespace dshow
{
namespace
{

// Times are counted in units of 100 ns.
constexpr REFERENCE_TIME kUnitsPerSecond = 10000000;
// Four buffers of 100 ms keep at most about 400 ms of sound queued, far more than the 5 ms between
// two looks at them.
constexpr int kAudioBuffers = 4;
constexpr int kAudioBufferMs = 100;
// How often a renderer looks at the clock while it waits for a time it cannot be woken for.
constexpr auto kClockPoll = std::chrono::milliseconds(5);

// Adding 0.5 before the cut rounds to the nearest unit for times from 0 up; callers deal with
// negative times themselves.
REFERENCE_TIME ToUnits(double seconds)
{
    return REFERENCE_TIME(seconds * double(kUnitsPerSecond) + 0.5);
}

// Every playback alive, for the tests' event hook.
struct Registry {
    std::mutex mutex;
    std::set<Playback*> live;
};
Registry& Live()
{
    static Registry* r = new Registry; // never destroyed: late threads may still end graphs
    return *r;
}

} // namespace

void QueueEventOnEveryPlayback(int32_t code, LONG_PTR param1, LONG_PTR param2)
{
    // Held while the events are queued. The destructor takes the same lock to leave the set before
    // it tears anything down, so no entry here can be destroyed during the loop.
    std::lock_guard lock(Live().mutex);
    for (Playback* p : Live().live) p->QueueEvent(code, param1, param2);
}

// Ties the device context to the layer it draws on, so that dropping the object releases both.
struct Playback::Layer {
    std::shared_ptr<mwkwin::SurfaceLayer> layer;
    HWND owner = 0;
    HDC dc = nullptr;
    ~Layer()
    {
        // dc is null when SetOwner could not get one and drops the half-made layer.
        if (dc) ReleaseDC(owner, dc);
    }
};

HRESULT Playback::Create(const PlaybackStreams& streams, std::unique_ptr<Playback>* out)
{
    out->reset();
    std::unique_ptr<Playback> p(new (std::nothrow) Playback);
    if (!p) return E_OUTOFMEMORY;
    p->m_path = streams.path;
    p->m_video = streams.video;
    p->m_videoFormat = streams.videoFormat;
    // -1 stands for an unknown duration, which Position then does not use as a limit.
    p->m_duration = streams.duration < 0 ? -1 : ToUnits(streams.duration);
    HRESULT result = S_OK;
    if (streams.audio) {
        // The sound is decoded as the renderer will decode it, to open the device on its format.
        const std::unique_ptr<mcore::Demuxer> d = mcore::Demuxer::Open(streams.path, nullptr);
        std::unique_ptr<mcore::AudioDecoder> decoder;
        // This decoder serves to learn the format and is dropped; AudioLoop opens its own.
        if (d) decoder = mcore::AudioDecoder::Open(d->CodecParameters(streams.audio->index));
        WAVEFORMATEX format{};
        if (decoder) {
            format.wFormatTag = WAVE_FORMAT_PCM;
            format.nChannels = decoder->OutputChannels();
            format.nSamplesPerSec = uint32_t(decoder->Rate());
            format.wBitsPerSample = 16;
            format.nBlockAlign = uint16_t(format.nChannels * 2);
            format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
        }
        if (decoder && waveOutOpen(&p->m_device, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL) ==
                           MMSYSERR_NOERROR) {
            waveOutPause(p->m_device); // what is queued before Run waits
            p->m_audio = streams.audio;
            p->m_bytesPerSecond = format.nAvgBytesPerSec;
            p->m_blockAlign = format.nBlockAlign;
        } else {
            // Without a usable decoder or device a clip with video goes on silently and says so
            // through a success code. Sound alone has nothing left to play, so that fails.
            p->m_device = nullptr;
            if (!p->m_video) return VFW_E_NO_AUDIO_HARDWARE;
            result = VFW_S_AUDIO_NOT_RENDERED;
        }
    }
    // A stream that is not there counts as ended, so completion waits just for those that are. Set
    // before the threads start, because they read and change these flags.
    p->m_audioEnded = !p->m_audio;
    p->m_videoEnded = !p->m_video;
    try {
        // The threads start after the members they read without a lock, such as m_path and
        // m_video, have been set.
        if (p->m_video) p->m_videoThread = std::thread(&Playback::VideoLoop, p.get());
        if (p->m_audio) p->m_audioThread = std::thread(&Playback::AudioLoop, p.get());
    } catch (const std::system_error&) {
        return E_OUTOFMEMORY; // the destructor joins what did start
    }
    p->AwaitCue(); // the video window shows the first picture as soon as it has an owner
    {
        // Entered into the set once playback is fully set up, so the test hook does not reach one
        // that is half made.
        std::lock_guard lock(Live().mutex);
        Live().live.insert(p.get());
    }
    *out = std::move(p);
    return result;
}

// Waits until VideoLoop has dealt with the newest start position. Since Seek raises m_generation,
// a cue for an older position does not end the wait. Without video it returns at once. Must be
// called without m_mutex held.
void Playback::AwaitCue()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return !m_video || m_cued == m_generation; });
}

Playback::~Playback()
{
    {
        // Leaves the set first, so that QueueEventOnEveryPlayback can no longer reach this object.
        std::lock_guard lock(Live().mutex);
        Live().live.erase(this);
    }
    {
        std::lock_guard lock(m_mutex);
        // Set under the lock and followed by a notification, so a thread about to wait cannot miss
        // it.
        m_quit = true;
        if (m_device) waveOutReset(m_device);
    }
    m_changed.notify_all();
    if (m_videoThread.joinable()) m_videoThread.join();
    if (m_audioThread.joinable()) m_audioThread.join();
    // The device is closed after the joins because AudioLoop uses it up to its last lines.
    if (m_device) {
        waveOutReset(m_device);
        waveOutClose(m_device);
    }
    // The layer goes after the video thread has ended, since Show draws on it.
    std::lock_guard lock(m_layerMutex);
    m_layer.reset();
}

// ---- state and clock --------------------------------------------------------------------

REFERENCE_TIME Playback::ClockLocked()
{
    // Needs m_mutex held. m_base is the anchor in both modes: the device's progress is added while
    // m_audioClock is set, the system timer's progress otherwise.
    if (m_audioClock) {
        // The device's position counts from its last reset, where the anchor was; it stands
        // still while the device is paused.
        MMTIME t{TIME_BYTES, {}};
        if (waveOutGetPosition(m_device, &t, sizeof t) == MMSYSERR_NOERROR) {
            const double perSecond = double(m_bytesPerSecond);
            // The device may answer in another unit than the one asked for, so the unit is read
            // back from the answer.
            switch (t.wType) {
            case TIME_BYTES:
                // For example, 88200 bytes at 176400 bytes per second are half a second, 5000000
                // units.
                return m_base + REFERENCE_TIME(double(t.u.cb) * kUnitsPerSecond / perSecond);
            case TIME_SAMPLES:
                // Samples times the block size give bytes, so the same byte rate applies.
                return m_base + REFERENCE_TIME(double(t.u.sample) * m_blockAlign * kUnitsPerSecond /
                                               perSecond);
            case TIME_MS:
                return m_base + REFERENCE_TIME(t.u.ms) * 10000;
            default:
                break;
            }
        }
        return m_base;
    }
    if (m_state != State_Running) return m_base;
    // The subtraction in DWORD stays right when the millisecond counter wraps: from 0xFFFFFFF0 to
    // 0x10 is 32 ms, 320000 units.
    return m_base + REFERENCE_TIME(DWORD(timeGetTime() - m_runStartMs)) * 10000;
}

REFERENCE_TIME Playback::EndLocked() const
{
    // The renderers play every sample there is unless a stop time says otherwise: a container's
    // duration is an estimate, and often the shorter stream's.
    return m_stopTime;
}

// Needs m_mutex held. m_completeQueued limits the event to one until Seek clears it. Streams that
// end while halted are not reported here; Run calls this again for them.
void Playback::CheckCompleteLocked()
{
    if (m_state != State_Running || m_completeQueued || !m_videoEnded || !m_audioEnded) return;
    m_completeQueued = true;
    QueueEvent(EC_COMPLETE, S_OK, 0);
}

HRESULT Playback::Run()
{
    {
        std::lock_guard lock(m_mutex);
        // A second Run must not reach the lines below: a new m_runStartMs would drop the time that
        // has passed since the first.
        if (m_state == State_Running) return S_OK;
        m_state = State_Running;
        m_runStartMs = timeGetTime();
        // Once the sound has ended the system timer stays the clock, counted from m_base.
        if (m_audio && !m_audioEnded) {
            m_audioClock = true;
            // The device's position counts from its last reset: the anchor is where that was.
            waveOutRestart(m_device);
        }
        CheckCompleteLocked();
    }
    m_changed.notify_all();
    return S_OK;
}

HRESULT Playback::Pause()
{
    return Halt(State_Paused);
}

// Both keep the position and the picture on show; only the state they report differs.
HRESULT Playback::Stop()
{
    return Halt(State_Stopped);
}

// Common to Pause and Stop. The sound stays queued in the paused device, so a later Run goes on
// from the same place.
HRESULT Playback::Halt(OAFilterState state)
{
    {
        std::lock_guard lock(m_mutex);
        // Must come before m_state changes: ClockLocked adds the elapsed time just while the state
        // is Running. A second Halt finds m_base unchanged.
        if (!m_audioClock) m_base = ClockLocked(); // the device's position stands still itself
        m_state = state;
        if (m_device) waveOutPause(m_device);
    }
    m_changed.notify_all();
    return S_OK;
}

OAFilterState Playback::State()
{
    // The state is reported after the picture for the current position has been dealt with, so a
    // caller that asks after a seek waits for it.
    AwaitCue();
    std::lock_guard lock(m_mutex);
    return m_state;
}

double Playback::Position()
{
    std::lock_guard lock(m_mutex);
    REFERENCE_TIME t = ClockLocked();
    // The limit is the stop time when one is set, else the duration when it is known. The clock
    // itself can run past both.
    const REFERENCE_TIME end = EndLocked() >= 0 ? EndLocked() : m_duration;
    if (end >= 0) t = std::min(t, end);
    return double(std::max<REFERENCE_TIME>(t, 0)) / double(kUnitsPerSecond);
}

void Playback::Seek(double seconds)
{
    {
        std::lock_guard lock(m_mutex);
        REFERENCE_TIME t = std::max<REFERENCE_TIME>(ToUnits(seconds), 0);
        // The anchor and the timer start are set together, so the system clock reads exactly t at
        // this moment, whether running or halted.
        m_base = t;
        m_runStartMs = timeGetTime();
        // Each loop compares this with the number it last handled and starts over when they
        // differ. The ended flags are cleared with it, so a seek after the end plays again.
        ++m_generation;
        m_videoEnded = !m_video;
        m_audioEnded = !m_audio;
        m_completeQueued = false;
        if (m_device) {
            // Every queued buffer comes back now, and the device's position starts again at 0.
            waveOutReset(m_device);
            // Restores the device's play or pause state after the reset; paused, it holds what
            // AudioLoop queues until Run.
            if (m_state == State_Running)
                waveOutRestart(m_device);
            else
                waveOutPause(m_device);
            // The device becomes the clock again even if the sound had ended before the seek.
            // While halted, m_base alone gives the position and Run sets the flag.
            m_audioClock = m_state == State_Running;
        }
    }
    m_changed.notify_all();
}

void Playback::SetStopTime(double seconds)
{
    {
        std::lock_guard lock(m_mutex);
        m_stopTime = std::max<REFERENCE_TIME>(ToUnits(seconds), 0);
    }
    // Both loops work out the end afresh on every pass, so waking them is enough to apply the new
    // time.
    m_changed.notify_all();
}

// ---- events -----------------------------------------------------------------------------

HRESULT Playback::GetEvent(int32_t* code, LONG_PTR* param1, LONG_PTR* param2)
{
    std::lock_guard lock(m_eventMutex);
    // Does not wait: an empty queue answers E_ABORT at once and leaves the outputs alone.
    if (m_events.empty()) return E_ABORT;
    const std::array<LONG_PTR, 3> e = m_events.front();
    m_events.pop_front();
    *code = int32_t(e[0]);
    *param1 = e[1];
    *param2 = e[2];
    return S_OK;
}

void Playback::SetNotifyWindow(HWND window, UINT message, LONG_PTR instance)
{
    // Applies to later events. Those already queued are not posted again and can still be fetched
    // with GetEvent.
    std::lock_guard lock(m_eventMutex);
    m_notifyWindow = window;
    m_notifyMessage = message;
    m_notifyInstance = instance;
}

void Playback::QueueEvent(int32_t code, LONG_PTR param1, LONG_PTR param2)
{
    // CheckCompleteLocked comes here with m_mutex held, so the order is m_mutex before
    // m_eventMutex; code holding m_eventMutex must not take m_mutex.
    std::lock_guard lock(m_eventMutex);
    m_events.push_back({code, param1, param2});
    // A post never blocks, so it may go out under the lock: that keeps posts in queue order.
    if (m_notifyWindow) PostMessage(m_notifyWindow, m_notifyMessage, 0, m_notifyInstance);
}

// ---- the video window -------------------------------------------------------------------

void Playback::VideoSize(int32_t* width, int32_t* height) const
{
    *width = m_video ? m_video->width : 0;
    *height = m_video ? m_video->height : 0;
}

void Playback::DrawKept()
{
    // Needs m_layerMutex held. Until there are both a layer and a picture nothing is drawn;
    // whichever comes second calls this again.
    if (!m_layer || m_kept.bits.empty()) return;
    const int32_t w = m_video->width, h = m_video->height;
    const int32_t lw = m_rect.right - m_rect.left, lh = m_rect.bottom - m_rect.top;
    if (lw <= 0 || lh <= 0) return;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h; // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    // Drawn from 0, 0 because the layer itself is placed by SetRect; just the size of m_rect
    // matters, and the picture is stretched to it.
    StretchDIBits(m_layer->dc, 0, 0, lw, lh, 0, 0, w, h, m_kept.bits.data(), m_kept.bits.size(),
                  &info, DIB_RGB_COLORS, SRCCOPY);
}

void Playback::Show(const Picture& picture)
{
    std::lock_guard lock(m_layerMutex);
    // A copy, since VideoLoop decodes into the picture's buffer again. It is what SetOwner and
    // SetWindowPosition redraw from while no new picture comes.
    m_kept.bits = picture.bits;
    m_kept.start = picture.start;
    m_kept.end = picture.end;
    DrawKept();
}

void Playback::SetOwner(HWND owner)
{
    std::lock_guard lock(m_layerMutex);
    // The same owner keeps its layer and what is drawn on it.
    if (m_layer && m_layer->owner == owner) return;
    // The old layer goes before the new one is tried, so an owner without a surface or a device
    // context leaves no layer at all. The kept picture survives that.
    m_layer.reset();
    if (!owner) return;
    const std::shared_ptr<mwkwin::Surface> surface = mwkwin::SurfaceOf(owner);
    if (!surface) return;
    auto layer = std::make_unique<Layer>();
    layer->layer = surface->AddLayer();
    layer->owner = owner;
    // The rectangle and visibility may have been set before there was an owner; the new layer
    // takes them over here.
    layer->layer->SetRect(m_rect);
    layer->layer->SetVisible(m_visible);
    layer->dc = GetLayerDC(layer->layer);
    if (!layer->dc) return;
    m_layer = std::move(layer);
    // Shows the current picture at once, also when playback is halted and no new one will come.
    DrawKept();
}

HRESULT Playback::SetWindowPosition(int32_t left, int32_t top, int32_t width, int32_t height)
{
    // Zero is allowed: the rectangle is stored and DrawKept then draws nothing.
    if (width < 0 || height < 0) return E_INVALIDARG;
    std::lock_guard lock(m_layerMutex);
    m_rect = RECT{left, top, left + width, top + height};
    if (m_layer) {
        m_layer->layer->SetRect(m_rect);
        DrawKept();
    }
    return S_OK;
}

void Playback::SetVisible(bool visible)
{
    std::lock_guard lock(m_layerMutex);
    // Remembered even without a layer, for the one SetOwner makes later.
    m_visible = visible;
    if (m_layer) m_layer->layer->SetVisible(visible);
}

// ---- the renderers ----------------------------------------------------------------------

void Playback::VideoLoop()
{
    const int32_t w = m_video->width, h = m_video->height;
    // Rows are padded the way StretchDIBits expects them, since Show passes these bytes on
    // unchanged.
    const size_t stride = mcore::DibStride(w);
    Ref<VideoFrameSource> source;
    // next is the picture waiting for its time, last the one most recently passed or shown.
    // Swapping them trades the buffers without copying pixels.
    Picture next, last;
    bool haveNext = false;
    const auto read = [&](Picture& p) {
        p.bits.resize(stride * size_t(h));
        // The end of the clip and a failure both give false and are treated alike: no more
        // pictures come.
        return source->ReadPicture(p.bits.data(), int32_t(stride), &p.start, &p.end) == S_OK;
    };
    uint64_t generation = 0;
    std::unique_lock lock(m_mutex);
    while (!m_quit) {
        if (generation != m_generation) {
            // A new start: the picture at the position is shown whatever the state.
            generation = m_generation;
            const REFERENCE_TIME target = m_base;
            // Opening and decoding can take long; without the lock Run, Seek and Position need not
            // wait for them.
            lock.unlock();
            source = Ref<VideoFrameSource>(new (std::nothrow)
                                               VideoFrameSource(m_path, *m_video, m_videoFormat));
            haveNext = source && read(next);
            bool shown = false;
            // Passes over pictures that end at or before the target. With pictures of 400000 units
            // and a target of 1000000, those ending at 400000 and 800000 are passed and the one
            // ending at 1200000 is shown.
            while (haveNext && next.end <= target) {
                std::swap(last, next);
                shown = true;
                haveNext = read(next);
            }
            if (haveNext) {
                Show(next);
                std::swap(last, next);
                haveNext = read(next);
            } else if (shown) {
                // The target lies behind the last picture, so that one is shown.
                Show(last);
            }
            lock.lock();
            // Records the generation handled, not the current one. If a Seek came meanwhile the
            // two differ, AwaitCue goes on waiting and the next pass starts over.
            m_cued = generation;
            m_changed.notify_all();
            continue;
        }
        const REFERENCE_TIME end = EndLocked();
        // The stop time is exclusive: a picture that starts exactly at it is not shown.
        const bool beyond = haveNext && end >= 0 && next.start >= end;
        if (!haveNext || beyond) {
            // The last picture stays up to its end (or the stop time).
            const REFERENCE_TIME finish =
                end >= 0 && (last.end > end || last.bits.empty()) ? end : last.end;
            // With a last picture ending at 12000000 and a stop time of 10000000, finish is
            // 10000000; without a stop time it is 12000000. While halted the stream does not end.
            if (!m_videoEnded && m_state == State_Running && ClockLocked() >= finish) {
                m_videoEnded = true;
                CheckCompleteLocked();
            }
            // Once ended or halted, only a notification can change anything. Otherwise the clock
            // has to be looked at again.
            if (m_videoEnded || m_state != State_Running)
                m_changed.wait(lock);
            else
                m_changed.wait_for(lock, kClockPoll);
            continue;
        }
        if (m_state != State_Running) {
            m_changed.wait(lock);
            continue;
        }
        const REFERENCE_TIME now = ClockLocked();
        if (now < next.start) {
            // Ten units are one microsecond. The wait is cut to 5 ms because the device's clock
            // need not keep step with the system's: a picture due in 20 ms is checked several
            // times.
            const auto due = std::chrono::microseconds((next.start - now) / 10);
            m_changed.wait_for(lock, std::min<std::chrono::microseconds>(due, kClockPoll));
            continue;
        }
        // Drawing and decoding run without the lock. A picture that is already late is still shown
        // in its turn, none is dropped; a Seek made meanwhile is noticed at the top of the loop.
        lock.unlock();
        Show(next);
        std::swap(last, next);
        haveNext = read(next);
        lock.lock();
    }
}

void Playback::AudioLoop()
{
    struct Buffer {
        WAVEHDR header{};
        std::vector<char> bytes;
    };
    // The size must stay fixed: the device holds pointers to the headers and their bytes while
    // they are queued, and growing the vector would move them.
    std::vector<Buffer> buffers(kAudioBuffers);
    for (Buffer& b : buffers) b.header.dwFlags = WHDR_DONE;
    // Whole blocks in 100 ms, at least one: at 176400 bytes per second and 4 bytes a block this is
    // 4410 blocks, 17640 bytes.
    const size_t bufferBytes =
        std::max<size_t>(size_t(m_bytesPerSecond) * kAudioBufferMs / 1000 / m_blockAlign, 1) *
        m_blockAlign;
    std::unique_ptr<mcore::Demuxer> demuxer;
    std::unique_ptr<mcore::AudioDecoder> decoder;
    AVPacket* packet = av_packet_alloc();
    std::vector<uint8_t> pcm;
    uint64_t skip = 0, sent = 0; // bytes still to drop at the seek target; bytes written since
    uint64_t startBytes = 0;     // the stream position of the seek target, in bytes
    REFERENCE_TIME target = 0;   // the seek target on the clip's clock
    bool placed = false;         // the sound's first time is known, and skip or silence is set
    REFERENCE_TIME origin = 0;   // the clip's start
    int tbNum = 1, tbDen = 1;
    bool eof = true;
    // Cut down to whole blocks so that the channels do not change places: 1000 units at 176400
    // bytes per second are 17 bytes, which becomes 16.
    const auto bytesAt = [&](REFERENCE_TIME t) {
        const uint64_t bytes = uint64_t(double(t) * m_bytesPerSecond / kUnitsPerSecond);
        return bytes / m_blockAlign * m_blockAlign;
    };
    uint64_t generation = 0;
    std::unique_lock lock(m_mutex);
    while (!m_quit && packet) {
        if (generation != m_generation) {
            generation = m_generation;
            target = m_base;
            startBytes = bytesAt(target);
            skip = sent = 0;
            placed = false;
            // The files are opened without the lock. The headers can be unprepared here because
            // Seek reset the device when it raised the generation.
            lock.unlock();
            for (Buffer& b : buffers)
                if (b.header.dwFlags & WHDR_PREPARED)
                    waveOutUnprepareHeader(m_device, &b.header, sizeof(WAVEHDR));
            pcm.clear();
            decoder.reset();
            demuxer = mcore::Demuxer::Open(m_path, nullptr);
            if (demuxer) {
                decoder = mcore::AudioDecoder::Open(demuxer->CodecParameters(m_audio->index));
                origin = demuxer->StartTimeUs() * 10;
                demuxer->TimeBase(m_audio->index, &tbNum, &tbDen);
            }
            // Without a decoder the stream counts as read to its end, so the branch below marks it
            // ended and hands the clock to the system timer.
            eof = !decoder;
            lock.lock();
            continue;
        }
        Buffer* free = nullptr;
        bool queued = false;
        // Finds one buffer to fill and whether the device still holds any; the sound has ended
        // when nothing is left to read and none is queued.
        for (Buffer& b : buffers) {
            if (WaveHeaderFlags(&b.header) & WHDR_INQUEUE)
                queued = true;
            else if (!free)
                free = &b;
        }
        const REFERENCE_TIME end = EndLocked();
        // A position in the stream's bytes, counted like startBytes + sent; the largest value
        // means no stop time.
        const uint64_t limit = end >= 0 ? bytesAt(end) : UINT64_MAX;
        if (free && !eof) {
            lock.unlock();
            // pcm keeps what did not fit into the buffer before, so packets need not match the
            // buffer size.
            while (pcm.size() < bufferBytes && !eof) {
                if (!demuxer->ReadPacket(packet)) {
                    eof = true;
                    break;
                }
                if (packet->stream_index == m_audio->index) {
                    if (!placed) {
                        // The sound keeps its place on the clip's clock: a later start is
                        // preceded by silence, and what lies before the target is dropped.
                        placed = true;
                        REFERENCE_TIME first = 0;
                        if (packet->pts != AV_NOPTS_VALUE)
                            first = av_rescale_q(packet->pts, AVRational{tbNum, tbDen},
                                                 AVRational{1, int(kUnitsPerSecond)}) -
                                    origin;
                        // At 176400 bytes per second, sound starting at 5000000 with a target of 0
                        // gets 88200 bytes of silence first; sound starting at 0 with a target of
                        // 20000000 has 352800 bytes to drop.
                        if (first > target)
                            pcm.insert(pcm.begin(), size_t(bytesAt(first - target)), 0);
                        else
                            skip = bytesAt(target - first);
                    }
                    decoder->DecodePacket(packet, pcm);
                }
                av_packet_unref(packet);
                // The part to drop can span many packets, so skip goes down by what each one
                // brought. The buffer starts to fill when skip reaches 0.
                const size_t drop = size_t(std::min<uint64_t>(skip, pcm.size()));
                pcm.erase(pcm.begin(), pcm.begin() + ptrdiff_t(drop));
                skip -= drop;
            }
            size_t n = std::min(pcm.size(), bufferBytes);
            // Cuts the buffer at the stop time: with 158760 bytes sent from 0 and a limit of
            // 170000, 11240 of 17640 bytes are left to play. eof then ends the reading, though the
            // clip goes on.
            if (startBytes + sent + n >= limit) {
                // The comparison keeps the unsigned difference from wrapping when the position is
                // already past the limit.
                n = size_t(limit > startBytes + sent ? limit - startBytes - sent : 0);
                eof = true;
            }
            lock.lock();
            // A Seek during the decoding makes this sound belong to the old position. It is not
            // queued, and the next pass starts over.
            if (generation != m_generation || m_quit) continue;
            if (n > 0) {
                // The header is still prepared from its last use and has to be released before its
                // bytes are replaced.
                if (free->header.dwFlags & WHDR_PREPARED)
                    waveOutUnprepareHeader(m_device, &free->header, sizeof(WAVEHDR));
                free->bytes.assign(pcm.begin(), pcm.begin() + ptrdiff_t(n));
                pcm.erase(pcm.begin(), pcm.begin() + ptrdiff_t(n));
                free->header = WAVEHDR{};
                free->header.lpData = free->bytes.data();
                free->header.dwBufferLength = DWORD(n);
                waveOutPrepareHeader(m_device, &free->header, sizeof(WAVEHDR));
                // Written under the same lock as the generation check, so a Seek's reset cannot
                // fall between the two and leave old sound in the queue.
                waveOutWrite(m_device, &free->header, sizeof(WAVEHDR));
                sent += n;
            }
            // Goes round at once without waiting, to fill the next free buffer if there is one.
            continue;
        }
        if (eof && !queued && !m_audioEnded) {
            // All played: the clock goes on by the system clock from here.
            if (m_state == State_Running && m_audioClock) {
                // Takes over the device's position before m_audioClock is cleared; otherwise the
                // clock would jump back to the old anchor, and the video still playing with it.
                m_base = ClockLocked();
                m_runStartMs = timeGetTime();
            }
            m_audioClock = false;
            m_audioEnded = true;
            CheckCompleteLocked();
            m_changed.notify_all();
        }
        // Returned buffers are not signalled (the device has no callback here): look again soon.
        if (m_audioEnded)
            m_changed.wait(lock);
        else
            m_changed.wait_for(lock, kClockPoll);
    }
    lock.unlock();
    waveOutReset(m_device);
    // A slow device may hand the buffers back only after the reset returned; they are ours
    // again once none is queued.
    for (int i = 0; i < 200; ++i) {
        // At 5 ms a turn, 200 turns wait about one second at most, so a device that returns
        // nothing cannot hold up the destructor's join for good.
        const bool queued = std::any_of(buffers.begin(), buffers.end(), [](const Buffer& b) {
            return (WaveHeaderFlags(&b.header) & WHDR_INQUEUE) != 0;
        });
        if (!queued) break;
        std::this_thread::sleep_for(kClockPoll);
    }
    // The headers are released while the device is still open and before the vector frees their
    // memory.
    for (Buffer& b : buffers)
        if (b.header.dwFlags & WHDR_PREPARED)
            waveOutUnprepareHeader(m_device, &b.header, sizeof(WAVEHDR));
    av_packet_free(&packet);
}

} // namespace dshow

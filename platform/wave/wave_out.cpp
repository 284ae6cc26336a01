#include "platform/wave/wave_out.h"

#include "platform/wave/wave_backend.h"
#include "platform/wave/wave_test_hooks.h"
#include "platform/win/messages.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

using mwkwave::detail::WaveBackend;

namespace
{

using Clock = std::chrono::steady_clock;

void StoreFlags(WAVEHDR* h, DWORD flags)
{
    std::atomic_ref<DWORD>(h->dwFlags).store(flags, std::memory_order_release);
}

// One open device: its queue of headers and the thread that plays them.
class Device
{
public:
    Device(HWAVEOUT handle, const WAVEFORMATEX& format, DWORD callbackThread,
           std::unique_ptr<WaveBackend> backend)
        : m_handle(handle), m_format(format), m_callbackThread(callbackThread),
          m_backend(std::move(backend))
    {
    }

    bool StartThread()
    {
        try {
            m_thread = std::thread([this] { Run(); });
            return true;
        } catch (const std::system_error&) {
            return false;
        }
    }

    MMRESULT Write(WAVEHDR* h)
    {
        std::lock_guard lock(m_mutex);
        if (m_closing) return MMSYSERR_INVALHANDLE;
        const DWORD flags = WaveHeaderFlags(h);
        const MMRESULT refused = !(flags & WHDR_PREPARED) ? WAVERR_UNPREPARED
                                 : flags & WHDR_INQUEUE   ? WAVERR_STILLPLAYING
                                                          : MMSYSERR_NOERROR;
        if (refused) {
            m_backend->OnRefusedWrite();
            return refused;
        }
        StoreFlags(h, (flags & ~WHDR_DONE) | WHDR_INQUEUE);
        m_queue.push_back(h);
        m_backend->OnWrite(h);
        m_changed.notify_all();
        return MMSYSERR_NOERROR;
    }

    MMRESULT Pause()
    {
        std::unique_lock lock(m_mutex);
        if (m_closing) return MMSYSERR_INVALHANDLE;
        if (m_paused) return MMSYSERR_NOERROR;
        m_paused = true;
        StopPlaying(lock);
        m_backend->Pause();
        return MMSYSERR_NOERROR;
    }

    MMRESULT Restart()
    {
        std::lock_guard lock(m_mutex);
        if (m_closing) return MMSYSERR_INVALHANDLE;
        if (!m_paused) return MMSYSERR_NOERROR;
        m_paused = false;
        m_backend->Restart();
        m_changed.notify_all();
        return MMSYSERR_NOERROR;
    }

    // Stops playback, returns every queued header and sets the position to 0. The device is no
    // longer paused afterwards.
    MMRESULT Reset()
    {
        std::unique_lock lock(m_mutex);
        if (m_closing) return MMSYSERR_INVALHANDLE;
        m_generation++;
        StopPlaying(lock);
        m_backend->Discard();
        if (m_paused) m_backend->Restart();
        m_paused = false;
        m_headOffset = 0;
        m_headStarted = false;
        const DWORD lateMs = m_backend->LateReturnMs();
        if (lateMs) {
            m_late.insert(m_late.end(), m_queue.begin(), m_queue.end());
            m_lateDue = Clock::now() + std::chrono::milliseconds(lateMs);
        } else {
            for (WAVEHDR* h : m_queue) Return(h);
        }
        m_queue.clear();
        m_changed.notify_all();
        return MMSYSERR_NOERROR;
    }

    MMRESULT GetPosition(MMTIME* time)
    {
        std::lock_guard lock(m_mutex);
        if (m_closing) return MMSYSERR_INVALHANDLE;
        const uint64_t bytes = m_backend->PlayedBytes();
        time->wType = m_backend->PositionType();
        switch (time->wType) {
        case TIME_MS:
            time->u.ms = DWORD(bytes * 1000 / m_format.nAvgBytesPerSec);
            break;
        case TIME_SAMPLES:
            time->u.sample = DWORD(bytes / m_format.nBlockAlign);
            break;
        case TIME_SMPTE: {
            const uint64_t frames30 = bytes * 30 / m_format.nAvgBytesPerSec;
            time->u.smpte = {};
            time->u.smpte.hour = BYTE(frames30 / (30 * 3600));
            time->u.smpte.min = BYTE(frames30 / (30 * 60) % 60);
            time->u.smpte.sec = BYTE(frames30 / 30 % 60);
            time->u.smpte.frame = BYTE(frames30 % 30);
            time->u.smpte.fps = 30;
            break;
        }
        default:
            time->wType = TIME_BYTES;
            time->u.cb = DWORD(bytes);
            break;
        }
        return MMSYSERR_NOERROR;
    }

    // Under the registry's lock, so that of two closes only one gets here with the device open.
    MMRESULT BeginClose()
    {
        std::lock_guard lock(m_mutex);
        if (!m_queue.empty() || !m_late.empty()) return WAVERR_STILLPLAYING;
        m_closing = true;
        m_backend->Interrupt();
        m_changed.notify_all();
        return MMSYSERR_NOERROR;
    }

    void FinishClose()
    {
        if (m_thread.joinable()) m_thread.join();
        m_backend->Close();
        Post(MM_WOM_CLOSE, 0);
    }

    void Post(UINT message, LPARAM lParam)
    {
        if (m_callbackThread)
            PostThreadMessage(m_callbackThread, message, reinterpret_cast<WPARAM>(m_handle),
                              lParam);
    }

private:
    // Makes a Play in progress return and waits until it has. Called with the lock held.
    void StopPlaying(std::unique_lock<std::mutex>& lock)
    {
        m_holds++; // the device thread must not start the next chunk meanwhile
        m_backend->Interrupt();
        m_changed.wait(lock, [this] { return !m_playing; });
        m_holds--;
    }

    void Return(WAVEHDR* h)
    {
        StoreFlags(h, (WaveHeaderFlags(h) & ~WHDR_INQUEUE) | WHDR_DONE);
        Post(MM_WOM_DONE, reinterpret_cast<LPARAM>(h));
    }

    void Run()
    {
        std::unique_lock lock(m_mutex);
        while (!m_closing) {
            if (!m_late.empty()) {
                if (Clock::now() >= m_lateDue) {
                    for (WAVEHDR* h : m_late) Return(h);
                    m_late.clear();
                } else {
                    m_changed.wait_until(lock, m_lateDue);
                }
                continue;
            }
            if (m_paused || m_holds || m_queue.empty()) {
                m_changed.wait(lock);
                continue;
            }
            WAVEHDR* h = m_queue.front();
            if (m_headOffset >= h->dwBufferLength) {
                m_queue.pop_front();
                m_headOffset = 0;
                m_headStarted = false;
                Return(h);
                continue;
            }
            if (!m_headStarted) {
                m_backend->OnHeaderStart(h->dwBufferLength);
                m_headStarted = true;
            }
            const auto* data = reinterpret_cast<const uint8_t*>(h->lpData) + m_headOffset;
            const size_t bytes = h->dwBufferLength - m_headOffset;
            const uint64_t generation = m_generation;
            m_backend->ClearInterrupt();
            m_playing = true;
            lock.unlock();
            const size_t taken = m_backend->Play(data, bytes);
            lock.lock();
            m_playing = false;
            m_changed.notify_all();
            if (generation == m_generation) m_headOffset += taken;
        }
    }

    const HWAVEOUT m_handle;
    const WAVEFORMATEX m_format;
    const DWORD m_callbackThread;
    const std::unique_ptr<WaveBackend> m_backend;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<WAVEHDR*> m_queue; // written, in write order; the front one is playing
    size_t m_headOffset = 0;      // bytes of the front header already played
    bool m_headStarted = false;
    std::vector<WAVEHDR*> m_late; // reset but not yet returned
    Clock::time_point m_lateDue{};
    uint64_t m_generation = 0; // counts resets, so a Play cut short by one is not counted
    bool m_paused = false;
    bool m_playing = false;
    int m_holds = 0; // callers waiting for a Play to end
    bool m_closing = false;
    std::thread m_thread;
};

struct Registry {
    std::mutex mutex;
    std::unordered_map<uintptr_t, std::shared_ptr<Device>> byId;
    uintptr_t nextId = 1;
    int openCalls = 0;
};

Registry& R()
{
    static Registry* r = new Registry; // outlives any device thread still ending at exit
    return *r;
}

std::shared_ptr<Device> Find(HWAVEOUT handle)
{
    std::lock_guard lock(R().mutex);
    auto it = R().byId.find(reinterpret_cast<uintptr_t>(handle));
    return it == R().byId.end() ? nullptr : it->second;
}

// The backend that MWK_AUDIO_DEVICE names.
MMRESULT OpenBackend(const WAVEFORMATEX& format, std::unique_ptr<WaveBackend>& backend)
{
    const char* env = std::getenv("MWK_AUDIO_DEVICE");
    const std::string choice = env ? env : "";
    if (choice.empty() || choice == "alsa")
        return mwkwave::detail::OpenAlsaBackend("default", format, backend);
    if (choice.rfind("alsa:", 0) == 0 && choice.size() > 5)
        return mwkwave::detail::OpenAlsaBackend(choice.substr(5), format, backend);
    if (choice == "null") return mwkwave::detail::OpenNullBackend(format, backend);
    return MMSYSERR_NODRIVER;
}

bool HeaderArgsOk(const WAVEHDR* h, UINT size)
{
    return h && size >= sizeof(WAVEHDR) && (h->lpData || h->dwBufferLength == 0);
}

} // namespace

MMRESULT waveOutOpen(HWAVEOUT* device, UINT deviceId, const WAVEFORMATEX* format,
                     DWORD_PTR callback, DWORD_PTR instance, DWORD flags)
{
    (void)instance;
    if (!device || !format) return MMSYSERR_INVALPARAM;
    *device = nullptr;
    if (flags != CALLBACK_NULL && flags != CALLBACK_THREAD) return MMSYSERR_INVALFLAG;
    if (deviceId != WAVE_MAPPER && deviceId != 0) return MMSYSERR_BADDEVICEID;
    if (!waveFormatIsConsistentPcm(*format)) return WAVERR_BADFORMAT;

    {
        std::lock_guard lock(R().mutex);
        R().openCalls++;
    }
    std::unique_ptr<WaveBackend> backend;
    if (MMRESULT r = OpenBackend(*format, backend); r != MMSYSERR_NOERROR) return r;

    std::shared_ptr<Device> d;
    HWAVEOUT handle;
    {
        std::lock_guard lock(R().mutex);
        handle = reinterpret_cast<HWAVEOUT>(R().nextId++);
    }
    const DWORD callbackThread = flags == CALLBACK_THREAD ? DWORD(callback) : 0;
    backend->OnOpen(handle, callbackThread);
    d = std::make_shared<Device>(handle, *format, callbackThread, std::move(backend));
    if (!d->StartThread()) return MMSYSERR_NOMEM; // the backend closes with the device
    {
        std::lock_guard lock(R().mutex);
        R().byId[reinterpret_cast<uintptr_t>(handle)] = d;
    }
    d->Post(MM_WOM_OPEN, 0);
    *device = handle;
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutClose(HWAVEOUT device)
{
    std::shared_ptr<Device> d;
    {
        std::lock_guard lock(R().mutex);
        auto it = R().byId.find(reinterpret_cast<uintptr_t>(device));
        if (it == R().byId.end()) return MMSYSERR_INVALHANDLE;
        if (MMRESULT r = it->second->BeginClose(); r != MMSYSERR_NOERROR) return r;
        d = std::move(it->second);
        R().byId.erase(it);
    }
    d->FinishClose();
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutPrepareHeader(HWAVEOUT device, WAVEHDR* header, UINT size)
{
    if (!Find(device)) return MMSYSERR_INVALHANDLE;
    if (!HeaderArgsOk(header, size)) return MMSYSERR_INVALPARAM;
    const DWORD flags = WaveHeaderFlags(header);
    if (flags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    StoreFlags(header, flags | WHDR_PREPARED);
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT device, WAVEHDR* header, UINT size)
{
    if (!Find(device)) return MMSYSERR_INVALHANDLE;
    if (!HeaderArgsOk(header, size)) return MMSYSERR_INVALPARAM;
    const DWORD flags = WaveHeaderFlags(header);
    if (flags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    StoreFlags(header, flags & ~WHDR_PREPARED);
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutWrite(HWAVEOUT device, WAVEHDR* header, UINT size)
{
    auto d = Find(device);
    if (!d) return MMSYSERR_INVALHANDLE;
    if (!HeaderArgsOk(header, size)) return MMSYSERR_INVALPARAM;
    return d->Write(header);
}

MMRESULT waveOutPause(HWAVEOUT device)
{
    auto d = Find(device);
    return d ? d->Pause() : MMSYSERR_INVALHANDLE;
}

MMRESULT waveOutRestart(HWAVEOUT device)
{
    auto d = Find(device);
    return d ? d->Restart() : MMSYSERR_INVALHANDLE;
}

MMRESULT waveOutReset(HWAVEOUT device)
{
    auto d = Find(device);
    return d ? d->Reset() : MMSYSERR_INVALHANDLE;
}

MMRESULT waveOutGetPosition(HWAVEOUT device, MMTIME* time, UINT size)
{
    auto d = Find(device);
    if (!d) return MMSYSERR_INVALHANDLE;
    if (!time || size < sizeof(MMTIME)) return MMSYSERR_INVALPARAM;
    return d->GetPosition(time);
}

int mwkwave::WaveOutOpenCount()
{
    std::lock_guard lock(R().mutex);
    return R().openCalls;
}

// The null device: plays nothing, but takes each byte at the moment it would play at the format's
// byte rate (by the monotonic clock), so the position and the returned headers keep real time. It
// records what it played for tests.
#include "platform/wave/wave_backend.h"
#include "platform/wave/wave_test_hooks.h"
#include "platform/win/mm_timer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace
{

using Clock = std::chrono::steady_clock;

struct NullLog {
    std::mutex mutex;
    std::vector<std::shared_ptr<mwkwave::NullDeviceSession>> sessions;
    bool busy = false;
    DWORD lateReturnMs = 0;
    UINT positionType = TIME_BYTES;
    DWORD holdUpMs = 0;
};

NullLog& L()
{
    static NullLog* log = new NullLog; // device threads may still log while the process ends
    return *log;
}

class NullBackend : public mwkwave::detail::WaveBackend
{
public:
    NullBackend(const WAVEFORMATEX& format, std::shared_ptr<mwkwave::NullDeviceSession> session,
                DWORD lateReturnMs, UINT positionType, DWORD holdUpMs)
        : m_bytesPerSec(format.nAvgBytesPerSec), m_session(std::move(session)),
          m_lateReturnMs(lateReturnMs), m_positionType(positionType), m_holdUpMs(holdUpMs)
    {
    }

    size_t Play(const uint8_t* data, size_t bytes) override
    {
        std::unique_lock lock(m_mutex);
        if (m_headerPending && m_holdUpMs &&
            m_wake.wait_for(lock, std::chrono::milliseconds(m_holdUpMs),
                            [this] { return m_interrupted; })) {
            m_chained = false;
            return 0; // the header starts, held up again, when the device comes back to it
        }
        const Clock::time_point now = Clock::now();
        // Back-to-back chunks continue the schedule of the one before, so that the gaps of the
        // handing over do not add up to drift.
        m_start = m_chained && now - m_chainEnd < std::chrono::milliseconds(2) ? m_chainEnd : now;
        m_inFlight = bytes;
        m_playing = true;
        if (m_headerPending) {
            // Logged here, with the start this chunk was given: a chained one began at the end of
            // the one before, which can be a little before this call.
            m_headerPending = false;
            const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_start);
            std::lock_guard logLock(L().mutex);
            m_session->headers.push_back(
                {m_pendingOffset, m_pendingLength, timeGetTime() - DWORD(since.count())});
        }
        const Clock::time_point end = m_start + DurationOf(bytes);
        m_wake.wait_until(lock, end, [this] { return m_interrupted; });
        size_t taken = bytes;
        if (m_interrupted) taken = std::min(bytes, size_t(BytesSince(m_start, Clock::now())));
        m_chained = taken == bytes;
        m_chainEnd = end;
        m_playing = false;
        m_played += taken;
        lock.unlock();

        std::lock_guard logLock(L().mutex);
        m_session->played.insert(m_session->played.end(), data, data + taken);
        return taken;
    }

    void Interrupt() override
    {
        std::lock_guard lock(m_mutex);
        m_interrupted = true;
        m_wake.notify_all();
    }

    void ClearInterrupt() override
    {
        std::lock_guard lock(m_mutex);
        m_interrupted = false;
    }

    void Pause() override
    {
        std::lock_guard lock(m_mutex);
        m_chained = false;
    }

    void Discard() override
    {
        std::lock_guard lock(m_mutex);
        m_played = 0;
        m_chained = false;
    }

    uint64_t PlayedBytes() override
    {
        std::lock_guard lock(m_mutex);
        if (!m_playing) return m_played;
        return m_played + std::min<uint64_t>(m_inFlight, BytesSince(m_start, Clock::now()));
    }

    UINT PositionType() override { return m_positionType; }
    DWORD LateReturnMs() override { return m_lateReturnMs; }

    void OnOpen(HWAVEOUT device, DWORD callbackThread) override
    {
        std::lock_guard logLock(L().mutex);
        m_session->device = device;
        m_session->callbackThread = callbackThread;
    }

    void OnWrite(const WAVEHDR* header) override
    {
        std::lock_guard logLock(L().mutex);
        m_session->writtenLengths.push_back(header->dwBufferLength);
        m_session->writtenHeaders.push_back(header);
    }

    void OnRefusedWrite() override
    {
        std::lock_guard logLock(L().mutex);
        m_session->refusedWrites++;
    }

    // The header's first chunk comes next; Play logs it.
    void OnHeaderStart(DWORD length) override
    {
        std::lock_guard lock(m_mutex);
        m_headerPending = true;
        m_pendingOffset = m_played;
        m_pendingLength = length;
    }

    void Close() override
    {
        std::lock_guard logLock(L().mutex);
        m_session->closed = true;
    }

private:
    Clock::duration DurationOf(size_t bytes) const
    {
        const auto ns = (unsigned __int128)bytes * 1000000000u;
        return std::chrono::nanoseconds(int64_t((ns + m_bytesPerSec - 1) / m_bytesPerSec));
    }

    uint64_t BytesSince(Clock::time_point from, Clock::time_point to) const
    {
        if (to <= from) return 0;
        const auto ns = uint64_t(std::chrono::nanoseconds(to - from).count());
        return uint64_t((unsigned __int128)ns * m_bytesPerSec / 1000000000u);
    }

    const uint32_t m_bytesPerSec;
    const std::shared_ptr<mwkwave::NullDeviceSession> m_session;
    const DWORD m_lateReturnMs;
    const UINT m_positionType;
    const DWORD m_holdUpMs;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_interrupted = false;
    bool m_playing = false;
    bool m_chained = false;
    Clock::time_point m_start{};
    Clock::time_point m_chainEnd{};
    size_t m_inFlight = 0;
    uint64_t m_played = 0;
    bool m_headerPending = false;
    uint64_t m_pendingOffset = 0;
    DWORD m_pendingLength = 0;
};

} // namespace

MMRESULT mwkwave::detail::OpenNullBackend(const WAVEFORMATEX& format,
                                          std::unique_ptr<WaveBackend>& out)
{
    std::lock_guard lock(L().mutex);
    if (L().busy) return MMSYSERR_ALLOCATED;
    auto session = std::make_shared<NullDeviceSession>();
    session->format = format;
    session->device = nullptr;
    session->callbackThread = 0;
    session->closed = false;
    session->refusedWrites = 0;
    L().sessions.push_back(session);
    out = std::make_unique<NullBackend>(format, session, L().lateReturnMs, L().positionType,
                                        L().holdUpMs);
    return MMSYSERR_NOERROR;
}

std::vector<mwkwave::NullDeviceSession> mwkwave::NullDeviceSessions()
{
    std::lock_guard lock(L().mutex);
    std::vector<NullDeviceSession> copy;
    for (const auto& s : L().sessions) copy.push_back(*s);
    return copy;
}

void mwkwave::ClearNullDeviceLog()
{
    std::lock_guard lock(L().mutex);
    L().sessions.clear();
}

void mwkwave::SetNullDeviceBusy(bool busy)
{
    std::lock_guard lock(L().mutex);
    L().busy = busy;
}

void mwkwave::SetNullLateReturns(DWORD ms)
{
    std::lock_guard lock(L().mutex);
    L().lateReturnMs = ms;
}

void mwkwave::SetNullPositionType(UINT type)
{
    std::lock_guard lock(L().mutex);
    L().positionType = type;
}

void mwkwave::SetNullHoldUp(DWORD ms)
{
    std::lock_guard lock(L().mutex);
    L().holdUpMs = ms;
}

void mwkwave::ResetNullDevice()
{
    std::lock_guard lock(L().mutex);
    L().sessions.clear();
    L().busy = false;
    L().lateReturnMs = 0;
    L().positionType = TIME_BYTES;
    L().holdUpMs = 0;
    SetAlsaPauseByDrop(false);
}

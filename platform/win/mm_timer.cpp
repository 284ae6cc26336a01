#include "platform/win/mm_timer.h"

#include "platform/win/internal.h"
#include "platform/win/win_test_hooks.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace
{

using Clock = std::chrono::steady_clock;

std::atomic<DWORD> g_timeOffset{0};
std::atomic<int> g_failTimers{0};
std::atomic<bool> g_failDevCaps{false};
std::atomic<int> g_periodBalance{0};

constexpr UINT kMinDelay = 1;
constexpr UINT kMaxDelay = 1000000;

DWORD RawMilliseconds()
{
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
                  .count();
    return DWORD(uint64_t(ms)); // keeps the low 32 bits: the count wraps as on Windows
}

struct Timer {
    Clock::time_point due;
    std::chrono::milliseconds period;
    bool periodic;
    LPTIMECALLBACK callback;
    DWORD_PTR user;
};

// One thread runs every callback, in due order. It starts with the first timer and then stays.
struct TimerService {
    std::mutex mutex;
    std::condition_variable changed; // the schedule changed, or a callback finished
    std::map<UINT, Timer> timers;
    UINT nextId = 1;
    UINT running = 0; // id whose callback runs now, 0 when none
    bool started = false;
    std::thread::id threadId;

    void Run()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            auto next = timers.end();
            for (auto it = timers.begin(); it != timers.end(); ++it)
                if (next == timers.end() || it->second.due < next->second.due) next = it;
            if (next == timers.end()) {
                changed.wait(lock);
                continue;
            }
            if (Clock::now() < next->second.due) {
                const Clock::time_point due = next->second.due; // the node may go while we wait
                changed.wait_until(lock, due);
                continue; // the schedule may have changed meanwhile
            }
            UINT id = next->first;
            Timer t = next->second;
            if (t.periodic) {
                next->second.due += t.period;
                // A callback that overran by more than a period drops the ticks it missed
                // rather than firing them back to back.
                auto now = Clock::now();
                if (next->second.due + t.period < now) next->second.due = now + t.period;
            } else {
                timers.erase(next);
            }
            running = id;
            lock.unlock();
            t.callback(id, 0, t.user, 0, 0);
            lock.lock();
            running = 0;
            changed.notify_all();
        }
    }
};

TimerService& S()
{
    static TimerService* s = new TimerService; // its thread never ends, so neither does it
    return *s;
}

} // namespace

DWORD timeGetTime()
{
    return RawMilliseconds() + g_timeOffset.load();
}

MMRESULT timeGetDevCaps(TIMECAPS* caps, UINT size)
{
    if (!caps || size < sizeof(TIMECAPS) || g_failDevCaps) return TIMERR_NOCANDO;
    caps->wPeriodMin = kMinDelay;
    caps->wPeriodMax = kMaxDelay;
    return TIMERR_NOERROR;
}

MMRESULT timeBeginPeriod(UINT period)
{
    if (period < kMinDelay || period > kMaxDelay) return TIMERR_NOCANDO;
    g_periodBalance++;
    return TIMERR_NOERROR;
}

MMRESULT timeEndPeriod(UINT period)
{
    if (period < kMinDelay || period > kMaxDelay) return TIMERR_NOCANDO;
    g_periodBalance--;
    return TIMERR_NOERROR;
}

MMRESULT timeSetEvent(UINT delay, UINT, LPTIMECALLBACK callback, DWORD_PTR user, UINT flags)
{
    if (!callback || delay < kMinDelay || delay > kMaxDelay) return 0;
    if (flags & ~(TIME_PERIODIC | TIME_KILL_SYNCHRONOUS)) return 0; // only function callbacks
    if (mwkwin::detail::TakeFault(g_failTimers)) return 0;

    TimerService& s = S();
    std::lock_guard lock(s.mutex);
    if (!s.started) {
        try {
            std::thread t([&s] { s.Run(); });
            s.threadId = t.get_id();
            t.detach();
        } catch (...) {
            return 0;
        }
        s.started = true;
    }
    UINT id = s.nextId;
    while (id == 0 || s.timers.count(id) || id == s.running) ++id;
    s.nextId = id + 1;
    auto period = std::chrono::milliseconds(delay);
    s.timers.emplace(
        id, Timer{Clock::now() + period, period, (flags & TIME_PERIODIC) != 0, callback, user});
    s.changed.notify_all();
    return id;
}

MMRESULT timeKillEvent(UINT timerId)
{
    if (timerId == 0) return TIMERR_NOCANDO; // 0 is no timer, and `running` when none runs
    TimerService& s = S();
    std::unique_lock lock(s.mutex);
    bool scheduled = s.timers.erase(timerId) != 0;
    if (!scheduled && s.running != timerId) return TIMERR_NOCANDO;
    s.changed.notify_all();
    if (std::this_thread::get_id() != s.threadId)
        s.changed.wait(lock, [&] { return s.running != timerId; });
    return TIMERR_NOERROR;
}

namespace mwkwin
{

void SetTimeGetTime(DWORD now)
{
    g_timeOffset = now - RawMilliseconds();
}
void ResetTimeGetTime()
{
    g_timeOffset = 0;
}
void FailNextTimerCreations(int count)
{
    g_failTimers = count;
}
void FailTimeGetDevCaps(bool fail)
{
    g_failDevCaps = fail;
}
int TimePeriodBalance()
{
    return g_periodBalance;
}

} // namespace mwkwin

/*
 * Wraps Win32 locks, events, threads and clocks, and builds a countdown and a timer thread on
 * them. A new thread and its starter meet on an event, so the start record can be freed as soon as
 * the thread has read it. Timeout is passive and compares clock ticks when polled, whereas
 * TimerThread waits on its own thread for a trigger or a quit event. The timer's record can
 * outlive timerDestroy, and two flags under a mutex decide which side frees it.
 */
#include "codec/decoder/runtime/dec_system.h"
#include "codec/decoder/decoder_test_hooks.h"

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <new>

// ---- locks, events, waits ----------------------------------------------------------------

struct DecLock {
    CRITICAL_SECTION cs;
};

DecLock* lockCreate()
{
    auto* l = new (std::nothrow) DecLock;
    if (l) InitializeCriticalSection(&l->cs);
    return l;
}

// No thread may hold the lock or wait for it at this point.
int lockDestroy(DecLock* l)
{
    if (!l) return 0;
    DeleteCriticalSection(&l->cs);
    delete l;
    return 0;
}

int lockEnter(DecLock* l)
{
    EnterCriticalSection(&l->cs);
    return 0;
}

int lockLeave(DecLock* l)
{
    LeaveCriticalSection(&l->cs);
    return 0;
}

HANDLE eventCreate()
{
    return CreateEvent(nullptr, TRUE, FALSE, nullptr);
}
int eventSet(HANDLE e)
{
    return SetEvent(e) ? 0 : -1;
}
int eventReset(HANDLE e)
{
    return ResetEvent(e) ? 0 : -1;
}
int handleClose(HANDLE h)
{
    return CloseHandle(h) ? 0 : -1;
}

int waitOne(HANDLE h, uint32_t ms)
{
    return WaitForSingleObject(h, ms) == WAIT_OBJECT_0 ? 0 : -1;
}

int waitAny(uint32_t count, const HANDLE* handles, uint32_t ms)
{
    const DWORD r = WaitForMultipleObjects(count, handles, FALSE, ms);
    // Timeout and failure codes lie above the range of valid indices, so one comparison sorts out
    // both. When several handles are signalled, the lowest index is returned.
    return r < WAIT_OBJECT_0 + count ? int(r - WAIT_OBJECT_0) : -1;
}

// ---- threads -----------------------------------------------------------------------------

namespace
{

struct Trampoline {
    DecThreadFunction function;
    ThreadStartRecord record;
};

DWORD runTrampoline(void* p)
{
    auto* t = static_cast<Trampoline*>(p);
    const DecThreadFunction f = t->function;
    ThreadStartRecord* record = &t->record;
    return f(record); // threadEnter sets `started`; the starter frees `t` after that
}

} // namespace

// The function must call threadEnter, because the starter waits for that signal without a time
// limit.
HANDLE threadStart(DecThreadFunction function, void* argument, DWORD* threadId)
{
    HANDLE started = eventCreate();
    if (!started) return nullptr;
    auto* t = new (std::nothrow) Trampoline{function, {argument, started}};
    if (!t) {
        handleClose(started);
        return nullptr;
    }
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, runTrampoline, t, 0, &id);
    // Skipped when no thread was made, since nobody would ever set the event.
    if (thread) waitOne(started, WAIT_FOREVER);
    handleClose(started);
    delete t; // the thread copied what it needs in threadEnter
    if (threadId) *threadId = thread ? id : 0;
    return thread;
}

void* threadEnter(ThreadStartRecord* start)
{
    MSG msg;
    // Looking for a message makes Windows create the thread's message queue, so messages can be
    // posted to it once the starter continues.
    PeekMessage(&msg, 0, 0, 0, PM_NOREMOVE);
    // Read before the event is set: from then on the starter may free the record and close the
    // event.
    void* argument = start->argument;
    eventSet(start->started);
    return argument;
}

// ---- clock -------------------------------------------------------------------------------

namespace
{
std::mutex clockMutex;
std::atomic<double> clockFrequency{0.0};
bool clockInitialised = false;
} // namespace

void clockInit()
{
    std::lock_guard<std::mutex> g(clockMutex);
    if (clockInitialised) return;
    LARGE_INTEGER f{};
    double freq = 0.0;
    // A frequency left at 0 tells clockTicks to use timeGetTime.
    if (QueryPerformanceFrequency(&f) && f.QuadPart > 0 && f.QuadPart <= 0xFFFFFFFFll)
        freq = double(f.QuadPart);
    clockFrequency.store(freq);
    clockInitialised = true;
}

uint32_t ticksFromCounter(int64_t counter, double frequency)
{
    // At 10 MHz a reading of 12345 gives 12.345 + 0.5, which is cut to 12 ticks.
    const double t = double(counter) * 10000.0 / frequency + 0.5;
    // Written as a negation so that NaN also ends up as 0.
    if (!(t >= 0.0)) return 0;
    // Through a 64-bit integer: a direct conversion of a value past 2^32 is undefined.
    constexpr double two64 = 18446744073709551616.0;
    // 2^64 is a multiple of 2^32, so folding here does not change the low 32 bits that are
    // returned.
    const double wrapped = t < two64 ? t : std::fmod(t, two64);
    return uint32_t(uint64_t(wrapped));
}

uint32_t clockTicks()
{
    const double freq = clockFrequency.load();
    if (freq > 0.0) {
        LARGE_INTEGER c{};
        if (QueryPerformanceCounter(&c)) return ticksFromCounter(c.QuadPart, freq);
    }
    // The product wraps at 2^32 just as the counter path does, and it runs on evenly when the
    // millisecond count itself wraps.
    return timeGetTime() * 10u;
}

void dectest::clockReset()
{
    std::lock_guard<std::mutex> g(clockMutex);
    clockInitialised = false;
    clockFrequency.store(0.0);
}

// ---- Timeout -----------------------------------------------------------------------------

Timeout* timeoutCreate()
{
    clockInit();
    return new (std::nothrow) Timeout{};
}

void timeoutDestroy(Timeout* t)
{
    delete t;
}

// Restarts a timeout that is still running. A count of 0 does not mean unlimited: the first
// countdown ends it. With ms at 0 the first poll does.
void timeoutStart(Timeout* t, uint32_t count, uint32_t ms)
{
    if (!t) return;
    // A period must fit the tick range (about 4.9 days) for the wrap test to mean anything.
    constexpr uint32_t maxMs = 0xFFFFFFFFu / 10;
    if (ms > maxMs) ms = maxMs;
    const uint32_t now = clockTicks();
    const uint64_t end = uint64_t(now) + 10ull * ms;
    t->active = 1;
    t->remaining = count;
    t->start = now;
    t->end = uint32_t(end);
    // Started at tick 4294967000 for 100 ms, the end is 4294968000, which is stored as 704 with
    // wrap set.
    t->wrap = end > 0xFFFFFFFFull;
}

void timeoutCountDown(Timeout* t)
{
    if (!t || !t->active) return;
    if (t->remaining > 0) --t->remaining;
    if (t->remaining == 0) t->active = 0;
}

// Expiry is noticed only here, and it is final until the next timeoutStart.
int timeoutPoll(Timeout* t)
{
    if (!t || !t->active) return 0;
    // Without a wrap the period runs from start up to, but not including, end. With one, only the
    // gap from end up to start counts as expired: for start 4294967000 and end 704, tick 500 still
    // runs and tick 704 does not.
    const uint32_t now = clockTicks();
    bool running;
    if (t->wrap)
        running = !(now < t->start && now >= t->end);
    else
        running = now < t->end && now >= t->start;
    if (!running) t->active = 0;
    return running ? 1 : 0;
}

void timeoutStop(Timeout* t)
{
    if (t) t->active = 0;
}

// ---- TimerThread -------------------------------------------------------------------------

struct TimerThread {
    HANDLE trigger;
    HANDLE quit;
    uint32_t periodMs;
    TimerCallback callback;
    void* argument;
    HANDLE thread;
    DWORD threadId;
    // Set by a destroy that gave up waiting: the thread then frees the record when it ends.
    std::mutex ownership;
    // Both flags are read and written under `ownership`; the side that comes second sees the
    // other's flag and frees the record.
    bool abandoned;
    bool finished;
};

namespace
{

std::mutex stallMutex;
std::condition_variable stallChanged;
bool stallOnQuit = false;
int stalledThreads = 0;

// The fault hook: a thread that does not answer its quit event.
bool stallIfAsked()
{
    std::unique_lock<std::mutex> g(stallMutex);
    if (!stallOnQuit) return false;
    ++stalledThreads;
    stallChanged.wait(g, [] { return !stallOnQuit; });
    return true;
}

void stallDone(bool stalled)
{
    if (!stalled) return;
    std::lock_guard<std::mutex> g(stallMutex);
    --stalledThreads;
    stallChanged.notify_all();
}

void freeTimer(TimerThread* t)
{
    if (t->trigger) handleClose(t->trigger);
    if (t->quit) handleClose(t->quit);
    delete t;
}

// Waits without limit until a trigger arrives, then for periodMs. Each further trigger starts that
// wait again, and a wait that runs out calls the callback once and returns to waiting without
// limit. A quit drops a callback that is still pending.
DWORD timerBody(ThreadStartRecord* start)
{
    auto* t = static_cast<TimerThread*>(threadEnter(start));
    const HANDLE both[2] = {t->trigger, t->quit};
    uint32_t limit = WAIT_FOREVER;
    int failures = 0;
    for (;;) {
        const int r = waitAny(2, both, limit);
        if (r == 1) break;
        if (r == 0) {
            // The event is manual-reset, so leaving it set would end every following wait at once.
            // It also has the lower index and would hide the quit event.
            eventReset(t->trigger);
            limit = t->periodMs;
            failures = 0;
            continue;
        }
        // A timeout, or a failed wait, which counts as one; never spin on waits that keep failing.
        if (limit == WAIT_FOREVER && ++failures > 3) break;
        if (limit != WAIT_FOREVER) t->callback(t->argument);
        limit = WAIT_FOREVER;
    }
    const bool stalled = stallIfAsked();
    bool abandoned;
    {
        // The mutex is part of the record, so this scope must close before freeTimer. If the timer
        // was not abandoned, the destroying thread may free the record from here on, and it must
        // not be touched again.
        std::lock_guard<std::mutex> g(t->ownership);
        abandoned = t->abandoned;
        t->finished = true;
    }
    if (abandoned) freeTimer(t);
    // Reported last, so that a test waiting in timerReleaseStalled resumes only after an abandoned
    // record is freed.
    stallDone(stalled);
    return 0;
}

} // namespace

TimerThread* timerCreate(TimerCallback callback, void* argument, uint32_t periodMs)
{
    if (!callback) return nullptr;
    auto* t = new (std::nothrow) TimerThread{};
    if (!t) return nullptr;
    t->periodMs = periodMs;
    t->callback = callback;
    t->argument = argument;
    t->trigger = eventCreate();
    t->quit = eventCreate();
    if (t->trigger && t->quit) t->thread = threadStart(timerBody, t, &t->threadId);
    // Covers a failed event as well as a failed thread, as the handle starts out null.
    if (!t->thread) {
        freeTimer(t);
        return nullptr;
    }
    return t;
}

void timerTrigger(TimerThread* t)
{
    if (t) eventSet(t->trigger);
}

// Called from the callback it would wait for its own thread, use up the 3000 ms and return -1; the
// thread then frees the record after the callback returns.
int timerDestroy(TimerThread* t)
{
    if (!t) return 0;
    eventSet(t->quit);
    if (waitOne(t->thread, 3000) == 0) {
        handleClose(t->thread);
        freeTimer(t);
        return 0;
    }
    // No thread can be killed safely here: let it end by itself and free the record then.
    handleClose(t->thread);
    bool finished;
    {
        // Reading one flag and setting the other in a single locked step leaves exactly one side
        // to free the record.
        std::lock_guard<std::mutex> g(t->ownership);
        finished = t->finished;
        t->abandoned = true;
    }
    if (finished) freeTimer(t); // it ended just after the wait gave up
    return -1;
}

void dectest::timerStallOnQuit(bool stall)
{
    std::lock_guard<std::mutex> g(stallMutex);
    stallOnQuit = stall;
    stallChanged.notify_all();
}

void dectest::timerReleaseStalled()
{
    std::unique_lock<std::mutex> g(stallMutex);
    stallOnQuit = false;
    stallChanged.notify_all();
    // The wait gives up stallMutex while it sleeps, which lets the stalled threads wake and count
    // themselves out.
    stallChanged.wait(g, [] { return stalledThreads == 0; });
}

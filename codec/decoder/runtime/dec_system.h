// The decoder's thin system layer: locks, events, waits, threads with a start hand-shake, a
// clock in 0.1 ms ticks, a countdown Timeout and a retriggerable one-shot TimerThread. Results
// are 0 (or a value) for success and -1 for failure unless said otherwise.
#pragma once

#include "platform/win/win32.h"

#include <cstdint>

// ---- locks, events, waits ----------------------------------------------------------------

struct DecLock; // a recursive critical section
DecLock* lockCreate();
int lockDestroy(DecLock* lock);
int lockEnter(DecLock* lock);
int lockLeave(DecLock* lock);

// Unnamed manual-reset events, initially not signalled.
HANDLE eventCreate();
int eventSet(HANDLE event);
int eventReset(HANDLE event);
int handleClose(HANDLE handle); // events and thread handles

constexpr uint32_t WAIT_FOREVER = 0xFFFFFFFFu;
// 0 when signalled, -1 on timeout or failure.
int waitOne(HANDLE handle, uint32_t ms);
// The index of the signalled handle, or -1 on timeout or failure.
int waitAny(uint32_t count, const HANDLE* handles, uint32_t ms);

// ---- threads -----------------------------------------------------------------------------

struct ThreadStartRecord {
    void* argument;
    HANDLE started;
};
using DecThreadFunction = DWORD (*)(ThreadStartRecord* start);

// Starts a thread and returns once it has run threadEnter; null when it cannot be made.
HANDLE threadStart(DecThreadFunction function, void* argument, DWORD* threadId);
// Called first by every thread started this way: makes its message queue, tells the starter it
// runs, and returns the user argument. The thread ends by returning its exit code.
void* threadEnter(ThreadStartRecord* start);

// ---- clock -------------------------------------------------------------------------------

// Reads the counter frequency once per process; a counter that fails or runs faster than 32 bits
// can count falls back to the multimedia time.
void clockInit();
// Unsigned 0.1 ms ticks that wrap at 2^32.
uint32_t clockTicks();
// Wrap-aware order of two tick counts that lie less than 2^31 apart.
inline bool ticksBefore(uint32_t a, uint32_t b)
{
    return int32_t(a - b) < 0;
}
// The tick count of a counter reading: counter x 10000 / frequency, rounded, wrapped to 32 bits.
uint32_t ticksFromCounter(int64_t counter, double frequency);

// ---- Timeout -----------------------------------------------------------------------------

struct Timeout {
    int active;
    uint32_t remaining;
    uint32_t start;
    int wrap;
    uint32_t end;
};
Timeout* timeoutCreate();
void timeoutDestroy(Timeout* t);
// Runs until `count` countdowns or `ms` milliseconds, whichever comes first.
void timeoutStart(Timeout* t, uint32_t count, uint32_t ms);
void timeoutCountDown(Timeout* t);
// 1 while it runs, else 0 (and it becomes idle).
int timeoutPoll(Timeout* t);
void timeoutStop(Timeout* t);

// ---- TimerThread -------------------------------------------------------------------------

using TimerCallback = void (*)(void* argument);
struct TimerThread;
// The callback runs once on the timer's thread whenever triggers stop coming for periodMs.
TimerThread* timerCreate(TimerCallback callback, void* argument, uint32_t periodMs);
void timerTrigger(TimerThread* timer);
// 0, or -1 when the thread did not answer within 3000 ms: it is then left to end on its own and
// frees its record itself, since it may still touch it.
int timerDestroy(TimerThread* timer);

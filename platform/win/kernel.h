// Kernel objects: events, thread handles, waits, critical sections, threads, the performance
// counter and Sleep, with the Windows semantics that our callers rely on:
// - handles are checked by kind and generation; a closed or forged handle makes the call fail
//   (FALSE or WAIT_FAILED), never crash;
// - an auto-reset event stays signalled until exactly one wait consumes it;
// - WaitForMultipleObjects wait-any reports the lowest signalled index; wait-all consumes all
//   auto-reset events at once, and only when all are signalled together;
// - a thread handle is signalled once the thread has returned;
// - critical sections are recursive for their owner.
#pragma once

#include "platform/win/win_types.h"

#include <cstdint>
#include <mutex>

// ---- handles and events ------------------------------------------------------------------

BOOL CloseHandle(HANDLE h);

// Unnamed events only: the security attributes and the name must be null.
HANDLE CreateEvent(void* security, BOOL manualReset, BOOL initialState, const char* name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

DWORD WaitForSingleObject(HANDLE h, DWORD milliseconds);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

// ---- critical sections -------------------------------------------------------------------

// Recursive like its Windows namesake. The lock exists from construction; Initialize and
// Delete mark the lifetime that Windows code spells out and cost nothing here.
struct CRITICAL_SECTION {
    std::recursive_mutex mutex;
};

void InitializeCriticalSection(CRITICAL_SECTION* cs);
void DeleteCriticalSection(CRITICAL_SECTION* cs);
void EnterCriticalSection(CRITICAL_SECTION* cs);
BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs);
void LeaveCriticalSection(CRITICAL_SECTION* cs);

// ---- threads -----------------------------------------------------------------------------

using LPTHREAD_START_ROUTINE = DWORD (*)(void* parameter);

constexpr int THREAD_PRIORITY_LOWEST = -2;
constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
constexpr int THREAD_PRIORITY_HIGHEST = 2;
constexpr int THREAD_PRIORITY_ERROR_RETURN = 0x7FFFFFFF;

// Starts a thread at once (creation flags must be 0; stack size is the default whatever is
// given). The id is written before the thread runs, so the thread may read it from the record
// it was handed. The thread's return value is its exit code.
HANDLE CreateThread(void* security, size_t stackSize, LPTHREAD_START_ROUTINE start, void* parameter,
                    DWORD creationFlags, DWORD* threadId);

// A pseudo-handle for the calling thread; it needs no CloseHandle.
HANDLE GetCurrentThread();
// Ids are our own, nonzero, and given to any thread that asks, not only to CreateThread's.
DWORD GetCurrentThreadId();

// Priorities THREAD_PRIORITY_LOWEST..HIGHEST. They are mapped to nice values on a best-effort
// basis (raising one needs privileges we do not ask for); GetThreadPriority reports what was
// requested.
BOOL SetThreadPriority(HANDLE thread, int priority);
int GetThreadPriority(HANDLE thread);
BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);

// The processors this process may run on (its affinity, so a `taskset` counts), at least 1.
DWORD GetUsableProcessorCount();

void Sleep(DWORD milliseconds);

// ---- performance counter -----------------------------------------------------------------

// Nanoseconds of the monotonic clock, frequency 1 000 000 000, unless a test injected another.
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);

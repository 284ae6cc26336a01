// Test and fault hooks of the kernel, message and timer stand-ins. Only tests include this
// header; nothing in the product calls these.
#pragma once

#include "platform/win/window_bridge.h"

#include <cstdint>
#include <functional>

namespace mwkwin
{

// ---- kernel ------------------------------------------------------------------------------

enum class HandleKind { Event, Thread };

// Open handles of one kind, so that a test can check that a path left none behind.
int LiveHandleCount(HandleKind kind);

// The next `count` calls fail as if the system had no resources.
void FailNextThreadCreations(int count);
void FailNextEventCreations(int count);

// From now on QueryPerformanceFrequency reports `frequency` and QueryPerformanceCounter calls
// `counter`. A frequency of 0 makes both fail, as on a machine without a counter.
void InjectPerformanceCounter(int64_t frequency, std::function<int64_t()> counter);
void RestorePerformanceCounter();

// ---- multimedia timers -------------------------------------------------------------------

// timeGetTime() returns `now` at this moment and counts on from there, so that a test can start
// just before the 32-bit wrap. ResetTimeGetTime() undoes it.
void SetTimeGetTime(DWORD now);
void ResetTimeGetTime();

void FailNextTimerCreations(int count);
void FailTimeGetDevCaps(bool fail);
// timeBeginPeriod calls minus timeEndPeriod calls so far.
int TimePeriodBalance();

// ---- windows -----------------------------------------------------------------------------

// The desktop window's size, and GetWindowRect failing on it.
void SetDesktopRect(const RECT& rect);
void FailDesktopRect(bool fail);

} // namespace mwkwin

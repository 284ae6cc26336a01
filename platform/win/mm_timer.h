// The multimedia clock and timers.
// - timeGetTime: milliseconds of the monotonic clock as a 32-bit count that wraps.
// - timeSetEvent callbacks all run on one timer thread; a periodic timer keeps its schedule
//   (due times are multiples of the period from its start) rather than drifting.
// - After timeKillEvent returns, no callback of that id runs or is still running, except when it
//   is called from a callback itself (it cannot wait for itself then). Callers must not hold a
//   lock that their callback takes while they kill it.
#pragma once

#include "platform/win/mm_result.h"
#include "platform/win/win_types.h"

constexpr MMRESULT TIMERR_NOERROR = 0;
constexpr MMRESULT TIMERR_NOCANDO = 97;

constexpr UINT TIME_ONESHOT = 0x0000;
constexpr UINT TIME_PERIODIC = 0x0001;
constexpr UINT TIME_CALLBACK_FUNCTION = 0x0000;
constexpr UINT TIME_KILL_SYNCHRONOUS = 0x0100; // always the behaviour here; accepted for clarity

struct TIMECAPS {
    UINT wPeriodMin;
    UINT wPeriodMax;
};

using LPTIMECALLBACK = void (*)(UINT timerId, UINT msg, DWORD_PTR user, DWORD_PTR dw1,
                                DWORD_PTR dw2);

DWORD timeGetTime();
MMRESULT timeGetDevCaps(TIMECAPS* caps, UINT size);
MMRESULT timeBeginPeriod(UINT period);
MMRESULT timeEndPeriod(UINT period);
// Returns the timer id (at least 1), or 0 when the timer cannot be made: a delay outside the
// device's range, a null callback, unknown flags, or the fault hook.
MMRESULT timeSetEvent(UINT delay, UINT resolution, LPTIMECALLBACK callback, DWORD_PTR user,
                      UINT flags);
MMRESULT timeKillEvent(UINT timerId);

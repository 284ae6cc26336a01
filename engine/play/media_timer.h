// A multimedia timer as a base class: a periodic (or one-shot) timeSetEvent whose callback calls
// OnTimer on the timer thread. The DirectShow and QuickTime players derive from it (as a second
// base) to post their positions.
// - Construction begins a timer period of the asked resolution, clamped to the device's range;
//   when the device's capabilities cannot be read the resolution is 0 and no period is begun,
//   and the timer still starts.
// - Start kills a timer that still runs before it makes the new one.
// - After Stop returns, OnTimer is not running and will not run again (unless Stop is called
//   from OnTimer itself). Never call Stop while holding a lock that OnTimer takes.
#pragma once

#include "platform/win/mm_timer.h"

class CMediaTimer
{
public:
    explicit CMediaTimer(UINT resolution);
    virtual ~CMediaTimer();
    CMediaTimer(const CMediaTimer&) = delete;
    CMediaTimer& operator=(const CMediaTimer&) = delete;

    // Starts a timer of `period` ms, once or periodic; false when it cannot be made.
    bool Start(UINT period, bool once);
    // True when a running timer was killed.
    bool Stop();

    UINT Resolution() const { return m_resolution; }

protected:
    // Runs on the timer thread.
    virtual void OnTimer() {}

private:
    static void Callback(UINT timerId, UINT msg, DWORD_PTR user, DWORD_PTR dw1, DWORD_PTR dw2);

    UINT m_resolution = 0; // 0: no period was begun
    UINT m_timerId = 0;    // 0: no timer runs
};

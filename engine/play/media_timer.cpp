#include "engine/play/media_timer.h"

#include <algorithm>

CMediaTimer::CMediaTimer(UINT resolution)
{
    TIMECAPS caps{};
    if (timeGetDevCaps(&caps, sizeof caps) != TIMERR_NOERROR) return;
    m_resolution = std::clamp(resolution, caps.wPeriodMin, caps.wPeriodMax);
    timeBeginPeriod(m_resolution);
}

CMediaTimer::~CMediaTimer()
{
    Stop();
    if (m_resolution) timeEndPeriod(m_resolution);
}

bool CMediaTimer::Start(UINT period, bool once)
{
    // A second timer on the same id would keep firing after this object has gone.
    Stop();
    // The user word is this base's own address, so that derived classes with several bases
    // arrive at the right subobject.
    m_timerId = timeSetEvent(period, m_resolution, &CMediaTimer::Callback,
                             reinterpret_cast<DWORD_PTR>(static_cast<CMediaTimer*>(this)),
                             once ? TIME_ONESHOT : TIME_PERIODIC);
    return m_timerId != 0;
}

bool CMediaTimer::Stop()
{
    if (!m_timerId || timeKillEvent(m_timerId) != TIMERR_NOERROR) return false;
    m_timerId = 0;
    return true;
}

void CMediaTimer::Callback(UINT timerId, UINT msg, DWORD_PTR user, DWORD_PTR dw1, DWORD_PTR dw2)
{
    (void)timerId;
    (void)msg;
    (void)dw1;
    (void)dw2;
    reinterpret_cast<CMediaTimer*>(user)->OnTimer();
}

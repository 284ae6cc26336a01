#include "engine/convert/audio_ahead.h"

#include "engine/api/mwk_types.h"

#include <new>
#include <utility>

CAudioAhead::CAudioAhead(const CUISignal& conversion)
    : m_conversion(conversion), m_messages(kMessagesAhead), m_signal(*this)
{
    // No receiver of its own: only the granularity, so that the run posts what the conversion's
    // signal would.
    m_signal.SetProgressParameters(0, _UISignalType(0), int(conversion.GetGranularity()), 0);
}

CAudioAhead::~CAudioAhead()
{
    Stop();
}

void CAudioAhead::Recorder::Post(uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    // Refused only after Stop, which the run then sees as a cancel.
    m_owner.m_messages.Push({message, wParam, lParam});
}

bool CAudioAhead::Recorder::IsCancelled() const
{
    return m_owner.m_stop.load() || m_owner.m_conversion.IsCancelled();
}

bool CAudioAhead::Start(std::function<int()> work)
{
    m_work = std::move(work);
    m_thread.Set(this, &CAudioAhead::Run, THREAD_PRIORITY_NORMAL);
    m_threadHandle = StartThread(m_thread);
    return m_threadHandle != nullptr;
}

void CAudioAhead::Run(uintptr_t)
{
    try {
        m_result = m_work();
    } catch (const std::bad_alloc&) {
        m_result = CNV_ERR_OUT_OF_MEMORY;
    }
    // The audio steps take what is left, then learn that the run has ended.
    m_messages.Close();
}

int CAudioAhead::Replay(CUISignal& to)
{
    bool inStep = false;
    Message m;
    while (m_messages.Pop(&m)) {
        to.Post(m.id, m.wParam, m.lParam);
        if (m.id == WM_CONVERSION_STEP_BEGIN) inStep = true;
        if (m.id == WM_CONVERSION_STEP_END) inStep = false;
        // The run may be further on than the messages: the cancel is taken where they are, as
        // the step that posted them would take it.
        if (to.IsCancelled()) {
            Stop();
            if (inStep) to.EndStep();
            return CNV_CANCELLED;
        }
    }
    Stop();
    return m_result;
}

void CAudioAhead::Stop()
{
    if (!m_threadHandle) return;
    m_stop = true;
    m_messages.Close();
    WaitForSingleObject(m_threadHandle, INFINITE);
    CloseHandle(m_threadHandle);
    m_threadHandle = nullptr;
}

#include "engine/util/ui_signal.h"

#include "platform/win/win32.h"

namespace
{

constexpr uint64_t kMaxScaled = 2147483647;

} // namespace

void CUISignal::SetProgressParameters(uintptr_t target, _UISignalType type, int granularity,
                                      uintptr_t user)
{
    m_user = user;
    // Kept as the caller's word: a negative value turns into a huge one, which leaves an
    // increment of 0 and a message at every position.
    m_granularity = granularity == 0 ? 15 : uint32_t(granularity);
    m_progressWindow = 0;
    m_progressThread = 0;
    m_progressCallback = nullptr;
    switch (type) {
    case UISIGNAL_WINDOW:
        m_progressWindow = target;
        m_progressEnabled = true;
        break;
    case UISIGNAL_THREAD:
        m_progressThread = uint32_t(target);
        m_progressEnabled = true;
        break;
    case UISIGNAL_CALLBACK:
        m_progressCallback = reinterpret_cast<UISignalCallback>(target);
        m_progressEnabled = true;
        break;
    default:
        break; // no receiver; Post finds none and sends nothing
    }
}

void CUISignal::SetEndOfConversionSignal(uintptr_t target, _UISignalType type, uint32_t message)
{
    m_endTarget = target;
    m_endType = type;
    m_endMessage = message;
}

void CUISignal::SignalEnd(uintptr_t result, intptr_t lParam)
{
    switch (m_endType) {
    case UISIGNAL_EVENT:
        SetEvent(reinterpret_cast<HANDLE>(m_endTarget));
        break;
    case UISIGNAL_WINDOW:
        PostMessage(HWND(m_endTarget), m_endMessage, result, lParam);
        break;
    case UISIGNAL_THREAD:
        PostThreadMessage(DWORD(m_endTarget), m_endMessage, result, lParam);
        break;
    case UISIGNAL_CALLBACK:
        // The user word belongs to the progress receiver; the end callback gets 0.
        if (m_endTarget)
            reinterpret_cast<UISignalCallback>(m_endTarget)(m_endMessage, result, lParam, 0);
        break;
    default:
        break;
    }
}

void CUISignal::Post(uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    if (!m_progressEnabled) return;
    if (m_progressWindow)
        PostMessage(HWND(m_progressWindow), message, wParam, lParam);
    else if (m_progressCallback)
        m_progressCallback(message, wParam, lParam, m_user);
    else if (m_progressThread)
        PostThreadMessage(m_progressThread, message, wParam, lParam);
}

void CUISignal::Rescale(uint64_t length)
{
    m_scale = length <= kMaxScaled ? 1.0 : double(kMaxScaled) / double(length);
    m_stepLength = length <= kMaxScaled ? uint32_t(length) : uint32_t(double(length) * m_scale);
}

void CUISignal::StartStep(uint64_t length, uint32_t stepBit)
{
    Rescale(length);
    Post(WM_CONVERSION_STEP_BEGIN, m_stepLength, intptr_t(stepBit));
    m_stepIncrement = m_stepLength / m_granularity;
    m_nextThreshold = m_stepIncrement;
}

void CUISignal::Progress(uint64_t position)
{
    uint64_t p = position;
    if (m_scale != 1.0) {
        double scaled = double(position) * m_scale;
        p = scaled < 18446744073709551615.0 ? uint64_t(scaled) : UINT64_MAX;
    }
    if (p < m_nextThreshold) return;
    Post(WM_CONVERSION_PROGRESS, uintptr_t(p), 0);
    // One increment per message, even after a jump: the threshold catches up over later calls.
    uint64_t next = uint64_t(m_nextThreshold) + m_stepIncrement;
    uint64_t last = uint64_t(m_stepLength) - 1; // a step of 0 has no last position to hold to
    if (m_stepLength != 0 && next > last) next = last;
    m_nextThreshold = uint32_t(next);
}

void CUISignal::SetRange(uint64_t length)
{
    Rescale(length);
    Post(WM_CONVERSION_SET_RANGE, m_stepLength, 0);
    m_stepIncrement = m_stepLength / m_granularity;
    m_nextThreshold += m_stepIncrement;
}

void CUISignal::EndStep()
{
    Post(WM_CONVERSION_STEP_END, 0, 0);
    m_stepLength = 0;
    m_stepIncrement = 0;
    m_nextThreshold = 0;
}

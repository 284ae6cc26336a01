// A conversion's link back to its caller: step and progress messages for the progress
// receiver, the end-of-conversion signal and the cancel flag that every conversion loop polls.
// All posting happens on the conversion thread; the cancel flag may be set from any thread. A
// signal that stands in for this one on another thread derives from it and takes over Post and
// IsCancelled.
#pragma once

#include "engine/api/mwk_types.h"

#include <atomic>
#include <cstdint>

class CUISignal
{
public:
    CUISignal() = default;
    virtual ~CUISignal() = default;
    CUISignal(const CUISignal&) = delete;
    CUISignal& operator=(const CUISignal&) = delete;

    // target is a window handle (UISIGNAL_WINDOW), a thread id (UISIGNAL_THREAD) or a
    // UISignalCallback (UISIGNAL_CALLBACK); any other type leaves progress without a receiver.
    // A granularity of 0 means 15 progress messages per step.
    void SetProgressParameters(uintptr_t target, _UISignalType type, int granularity,
                               uintptr_t user);
    // target is an event handle, a window handle, a thread id or a UISignalCallback.
    void SetEndOfConversionSignal(uintptr_t target, _UISignalType type, uint32_t message);
    // Raises the end signal: message(result, lParam) to the end receiver.
    void SignalEnd(uintptr_t result, intptr_t lParam);

    // Sends to the progress receiver when there is one; otherwise does nothing.
    virtual void Post(uint32_t message, uintptr_t wParam, intptr_t lParam);

    // Lengths and positions are in the step's own units; what is posted is scaled to at most
    // 2147483647 so that a progress bar can take it as its range.
    void StartStep(uint64_t length, uint32_t stepBit);
    void Progress(uint64_t position);
    void SetRange(uint64_t length);
    void EndStep();

    void SetCancel(bool cancel) { m_cancel.store(cancel); }
    virtual bool IsCancelled() const { return m_cancel.load(); }

    uint32_t GetGranularity() const { return m_granularity; }

private:
    void Rescale(uint64_t length);

    std::atomic<bool> m_cancel{false};
    uintptr_t m_progressWindow = 0;
    uint32_t m_progressThread = 0;
    UISignalCallback m_progressCallback = nullptr;
    bool m_progressEnabled = false;
    uintptr_t m_user = 0;
    // 15 from the start, so a conversion whose caller never set progress parameters does not
    // divide by zero when it starts a step.
    uint32_t m_granularity = 15;
    uint32_t m_stepLength = 0;
    uint32_t m_stepIncrement = 0;
    uint32_t m_nextThreshold = 0;
    double m_scale = 1.0;
    uintptr_t m_endTarget = 0;
    int m_endType = 0; // no end receiver until one is set
    uint32_t m_endMessage = 0;
};

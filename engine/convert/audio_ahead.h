// The audio road run beside the video step, on a thread of its own. Its messages wait, a bounded
// number of them, until the audio steps come at their usual place after the video step and post
// them there in their order; what the road makes waits in the run the work fills. The run stops
// at the conversion's cancel and at Stop, which the converter calls when the video step fails.
#pragma once

#include "engine/util/thread_start.h"
#include "engine/util/ui_signal.h"
#include "platform/win/bounded_queue.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

class CAudioAhead
{
public:
    // The three audio steps at the default granularity post about 50 messages; a run that posts
    // more than this waits for the audio steps to take them.
    static constexpr size_t kMessagesAhead = 1024;

    // conversion: the conversion's signal, whose granularity the run's messages follow and whose
    // cancel the run obeys. It must outlive this object.
    explicit CAudioAhead(const CUISignal& conversion);
    ~CAudioAhead();
    CAudioAhead(const CAudioAhead&) = delete;
    CAudioAhead& operator=(const CAudioAhead&) = delete;

    // What the run reports to and polls.
    CUISignal& Signal() { return m_signal; }
    // Runs work on a thread of its own; its result is the run's. False when the thread does not
    // start.
    bool Start(std::function<int()> work);
    // Posts the run's messages through `to` as they come and gives the run's result once it has
    // ended. A cancel on `to` ends the run at once: the step at hand ends and the result is 15.
    int Replay(CUISignal& to);
    // Ends the run wherever it is and waits for its thread; its messages are dropped.
    void Stop();

private:
    struct Message {
        uint32_t id = 0;
        uintptr_t wParam = 0;
        intptr_t lParam = 0;
    };

    // Keeps the messages instead of sending them; cancelled with the conversion or by Stop.
    class Recorder : public CUISignal
    {
    public:
        explicit Recorder(CAudioAhead& owner) : m_owner(owner) {}
        void Post(uint32_t message, uintptr_t wParam, intptr_t lParam) override;
        bool IsCancelled() const override;

    private:
        CAudioAhead& m_owner;
    };

    void Run(uintptr_t);

    const CUISignal& m_conversion;
    std::atomic<bool> m_stop{false};
    mwkwin::BoundedQueue<Message> m_messages;
    Recorder m_signal;
    std::function<int()> m_work;
    int m_result = 0;
    ThreadStartInfo m_thread;
    HANDLE m_threadHandle = nullptr;
};

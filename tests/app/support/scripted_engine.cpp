#include "tests/app/support/scripted_engine.h"

#include "platform/win/messages.h"

#include <chrono>

namespace apptest
{

CScriptedEngine::~CScriptedEngine()
{
    Join();
}

void CScriptedEngine::Join()
{
    if (m_thread.joinable()) m_thread.join();
}

int CScriptedEngine::SetProgressParameters(unsigned long, unsigned long target, _UISignalType,
                                           int granularity, void*)
{
    m_progressTarget = HWND(target);
    m_granularity = granularity;
    return 0;
}

int CScriptedEngine::SetEndOfConversionSignal(unsigned long, unsigned long target, _UISignalType,
                                              unsigned int message)
{
    m_endTarget = HWND(target);
    m_endMessage = message;
    return 0;
}

int CScriptedEngine::StartConversion(unsigned long)
{
    ++m_startCalls;
    if (startResult != 0) return startResult;
    Join();
    m_thread = std::thread([this] {
        for (const ScriptStep& s : script) {
            if (s.message == kWaitForCancel) {
                std::unique_lock lock(m_mutex);
                m_cancelled.wait_for(lock, std::chrono::seconds(30),
                                     [this] { return m_cancelCalls.load() > 0; });
            } else if (s.message == kEndMessage) {
                PostMessage(m_endTarget, m_endMessage, s.wParam, s.lParam);
            } else {
                PostMessage(m_progressTarget, s.message, s.wParam, s.lParam);
            }
        }
    });
    return 0;
}

void CScriptedEngine::CancelConversion(unsigned long)
{
    {
        std::lock_guard lock(m_mutex);
        ++m_cancelCalls;
    }
    m_cancelled.notify_all();
}

} // namespace apptest

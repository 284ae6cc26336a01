// An engine that plays a script: the test says what StartConversion returns and which messages
// the conversion "thread" posts, and the engine posts them from a thread of its own through the
// window registry, as the real engine does. Every call is recorded.
#pragma once

#include "app/engine.h"
#include "platform/win/window_bridge.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace apptest
{

struct ScriptStep {
    UINT message; // kWaitForCancel: wait until the dialog cancels
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};
constexpr UINT kWaitForCancel = 0;
constexpr UINT kEndMessage = 0xFFFFFFFF; // posted with the end signal's own id and target

class CScriptedEngine : public CEngine
{
public:
    ~CScriptedEngine() override;

    int startResult = 0;
    std::vector<ScriptStep> script;

    int CancelCalls() const { return m_cancelCalls.load(); }
    int StartCalls() const { return m_startCalls; }
    HWND ProgressTarget() const { return m_progressTarget; }
    HWND EndTarget() const { return m_endTarget; }
    unsigned EndId() const { return m_endMessage; }
    int Granularity() const { return m_granularity; }
    // Waits for the script to have been played.
    void Join();

    unsigned long Open() override { return 1; }
    void Close(unsigned long) override {}
    int CheckFileType(unsigned long, const char*, unsigned char& type) override
    {
        type = 0;
        return 0;
    }
    int OpenInputFile(unsigned long, const char*, unsigned char& type) override
    {
        type = 0;
        return 0;
    }
    _FileInfoStruct* GetInputFileInfo(unsigned long) override { return nullptr; }
    int CloseInputFile(unsigned long) override { return 0; }
    int SetConversionParameters(unsigned long, _ConvertParametersStruct*) override { return 0; }
    unsigned char GetConversionSteps(unsigned long) override { return 0; }
    int SetProgressParameters(unsigned long h, unsigned long target, _UISignalType type,
                              int granularity, void* user) override;
    int SetEndOfConversionSignal(unsigned long h, unsigned long target, _UISignalType type,
                                 unsigned int message) override;
    int StartConversion(unsigned long h) override;
    void CancelConversion(unsigned long h) override;
    int SaveOutputFile(unsigned long, const char*, unsigned char) override { return 0; }
    _FileInfoStruct* GetOutputFileInfo(unsigned long) override { return nullptr; }
    char* GetTmpFileName(unsigned long, char*) override { return nullptr; }
    void ReturnTmpFileName(unsigned long, char*) override {}
    void SetASFDuration(unsigned long, unsigned long) override {}
    int GetDirectShowUsage(unsigned long) override { return 0; }
    int GetQuickTimeUsage(unsigned long) override { return 0; }

private:
    HWND m_progressTarget = 0;
    HWND m_endTarget = 0;
    unsigned m_endMessage = 0;
    int m_granularity = 0;
    int m_startCalls = 0;
    std::atomic<int> m_cancelCalls{0};
    std::mutex m_mutex;
    std::condition_variable m_cancelled;
    std::thread m_thread;
};

} // namespace apptest

// An engine that plays a script: the test says what StartConversion returns and which messages
// the conversion "thread" posts, and the engine posts them from a thread of its own through the
// window registry, as the real engine does. Every call is recorded.
// The players are fakes too: each answers the codes the test scripts, and Post sends a player
// message to the pane's window from a thread of its own.
#pragma once

#include "app/engine.h"
#include "platform/win/window_bridge.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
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

    // The conversion side, as scripted.
    unsigned char fileType = FILE_TYPE_AVI; // what CheckFileType tells
    int openInputResult = 0;
    _FileInfoStruct inputInfo{};
    _FileInfoStruct outputInfo{};
    int saveResult = 0;
    std::string outputBytes = "converted"; // what a saved output holds
    std::string tempFolder;                // where temp names point
    int directShow = 0;
    int quickTime = 0;
    unsigned char steps = 0x05;
    _ConvertParametersStruct parameters{}; // the last the document set

    // The players: handle 100 the source pane's, 101 the converted pane's.
    static constexpr unsigned long kSourcePlayer = 100, kConvertedPlayer = 101;
    struct FakePlayer {
        int openResult = 0;
        bool video = true;
        _FileInfoStruct info{};
        std::deque<int> playResults; // 0 when none is left
        HWND owner = 0;
        RECT area{};
    };
    std::map<unsigned long, FakePlayer> players;
    // Posts a player message to the pane of a handle, from a thread of the engine's own.
    void Post(unsigned long player, UINT message, WPARAM wParam = 0);

    // Every call made, in order ("PlyPlay 100 1", "CloseInputFile", ...).
    std::vector<std::string> calls;
    int Count(const std::string& call) const;
    bool Called(const std::string& call) const { return Count(call) > 0; }
    std::vector<std::string> CallsStartingWith(const std::string& prefix) const;

    unsigned long Open() override { return 1; }
    void Close(unsigned long) override { Log("Close"); }
    int CheckFileType(unsigned long, const char* path, unsigned char& type) override;
    int OpenInputFile(unsigned long, const char* path, unsigned char& type) override;
    _FileInfoStruct* GetInputFileInfo(unsigned long) override { return &inputInfo; }
    int CloseInputFile(unsigned long) override
    {
        Log("CloseInputFile");
        return 0;
    }
    int SetConversionParameters(unsigned long, _ConvertParametersStruct* p) override
    {
        Log("SetConversionParameters");
        if (p) parameters = *p;
        return 0;
    }
    unsigned char GetConversionSteps(unsigned long) override { return steps; }
    int SetProgressParameters(unsigned long h, unsigned long target, _UISignalType type,
                              int granularity, void* user) override;
    int SetEndOfConversionSignal(unsigned long h, unsigned long target, _UISignalType type,
                                 unsigned int message) override;
    int StartConversion(unsigned long h) override;
    void CancelConversion(unsigned long h) override;
    int SaveOutputFile(unsigned long, const char* path, unsigned char type) override;
    _FileInfoStruct* GetOutputFileInfo(unsigned long) override { return &outputInfo; }
    char* GetTmpFileName(unsigned long, char* extension) override;
    void ReturnTmpFileName(unsigned long, char* name) override;
    void SetASFDuration(unsigned long, unsigned long ms) override;
    int GetDirectShowUsage(unsigned long) override { return directShow; }
    int GetQuickTimeUsage(unsigned long) override { return quickTime; }
    void SetProfessionalConverter(unsigned long, int on) override;

    unsigned long PlyOpen(int converted) override;
    void PlyClose(unsigned long h) override;
    int PlyOpenFile(unsigned long h, const char* path, int fileType) override;
    int PlyCloseFile(unsigned long h) override;
    void PlySetVideoWindowProp(unsigned long h, HWND owner, HWND video, int x, int y, int width,
                               int height) override;
    int PlyPlay(unsigned long h, int withAudio) override;
    void PlyPause(unsigned long h) override;
    void PlyStart(unsigned long h) override;
    void PlyStop(unsigned long h) override;
    void PlyReDraw(unsigned long h) override;
    void PlyGetVideoSizes(unsigned long h, int& x, int& y, int& width, int& height) override;
    void PlyPlayEnd(unsigned long h) override;
    void PlyPaletteChange(unsigned long h) override;
    int PlyGetPlayerEvent(unsigned long h) override;
    void PlySetOtherPlayer(unsigned long h, unsigned long other) override;
    int PlyIsVideoExist(unsigned long h) override;
    _FileInfoStruct* PlyGetFileInfo(unsigned long h) override;
    void PlyWindowPosChanged(unsigned long h) override;
    void PlySetProfessionalPlayer(unsigned long h, int on) override;

    // Run on the GUI thread inside PlyReDraw (a blit into the pane, say).
    std::function<void(unsigned long)> onReDraw;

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
    std::vector<std::thread> m_posters;
    std::deque<std::string> m_tempNames;
    void Log(const std::string& call) { calls.push_back(call); }
};

} // namespace apptest

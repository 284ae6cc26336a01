#include "tests/app/support/scripted_engine.h"

#include "platform/win/messages.h"

#include <chrono>
#include <cstdio>

namespace apptest
{

CScriptedEngine::~CScriptedEngine()
{
    Join();
}

void CScriptedEngine::Join()
{
    if (m_thread.joinable()) m_thread.join();
    for (std::thread& t : m_posters)
        if (t.joinable()) t.join();
    m_posters.clear();
}

int CScriptedEngine::Count(const std::string& call) const
{
    int n = 0;
    for (const std::string& c : calls) n += c == call;
    return n;
}

std::vector<std::string> CScriptedEngine::CallsStartingWith(const std::string& prefix) const
{
    std::vector<std::string> out;
    for (const std::string& c : calls)
        if (c.rfind(prefix, 0) == 0) out.push_back(c);
    return out;
}

void CScriptedEngine::Post(unsigned long player, UINT message, WPARAM wParam)
{
    const HWND owner = players[player].owner;
    m_posters.emplace_back([owner, message, wParam] { PostMessage(owner, message, wParam, 0); });
}

int CScriptedEngine::CheckFileType(unsigned long, const char* path, unsigned char& type)
{
    Log(std::string("CheckFileType ") + path);
    type = fileType;
    return 0;
}

int CScriptedEngine::OpenInputFile(unsigned long, const char* path, unsigned char& type)
{
    Log(std::string("OpenInputFile ") + path);
    type = fileType;
    return openInputResult;
}

int CScriptedEngine::SaveOutputFile(unsigned long, const char* path, unsigned char type)
{
    Log("SaveOutputFile " + std::to_string(type));
    if (saveResult != 0) return saveResult;
    FILE* f = std::fopen(path, "wb");
    if (!f) return CNV_ERR_FILE_OPERATION;
    std::fwrite(outputBytes.data(), 1, outputBytes.size(), f);
    std::fclose(f);
    return 0;
}

char* CScriptedEngine::GetTmpFileName(unsigned long, char* extension)
{
    Log(std::string("GetTmpFileName ") + extension);
    m_tempNames.push_back(tempFolder + "/tmp" + std::to_string(m_tempNames.size()) + "." +
                          extension);
    return m_tempNames.back().data();
}

void CScriptedEngine::ReturnTmpFileName(unsigned long, char* name)
{
    // Whether the file was already gone when its name came back.
    FILE* f = std::fopen(name, "rb");
    if (f) std::fclose(f);
    Log(std::string("ReturnTmpFileName ") + name + (f ? " (file still there)" : ""));
}

void CScriptedEngine::SetASFDuration(unsigned long, unsigned long ms)
{
    Log("SetASFDuration " + std::to_string(ms));
}

void CScriptedEngine::SetProfessionalConverter(unsigned long, int on)
{
    Log("SetProfessionalConverter " + std::to_string(on));
}

unsigned long CScriptedEngine::PlyOpen(int converted)
{
    const unsigned long h = converted ? kConvertedPlayer : kSourcePlayer;
    players[h];
    Log("PlyOpen " + std::to_string(converted));
    return h;
}

void CScriptedEngine::PlyClose(unsigned long h)
{
    Log("PlyClose " + std::to_string(h));
}

int CScriptedEngine::PlyOpenFile(unsigned long h, const char* path, int fileType)
{
    Log("PlyOpenFile " + std::to_string(h) + " " + path + " " + std::to_string(fileType));
    return players[h].openResult;
}

int CScriptedEngine::PlyCloseFile(unsigned long h)
{
    Log("PlyCloseFile " + std::to_string(h));
    return 0;
}

void CScriptedEngine::PlySetVideoWindowProp(unsigned long h, HWND owner, HWND video, int x, int y,
                                            int width, int height)
{
    Log("PlySetVideoWindowProp " + std::to_string(h) + (owner == video ? " same" : " apart"));
    players[h].owner = owner;
    players[h].area = {x, y, x + width, y + height};
}

int CScriptedEngine::PlyPlay(unsigned long h, int withAudio)
{
    Log("PlyPlay " + std::to_string(h) + " " + std::to_string(withAudio));
    FakePlayer& p = players[h];
    if (p.playResults.empty()) return 0;
    const int r = p.playResults.front();
    p.playResults.pop_front();
    return r;
}

void CScriptedEngine::PlyPause(unsigned long h)
{
    Log("PlyPause " + std::to_string(h));
}

void CScriptedEngine::PlyStart(unsigned long h)
{
    Log("PlyStart " + std::to_string(h));
}

void CScriptedEngine::PlyStop(unsigned long h)
{
    Log("PlyStop " + std::to_string(h));
}

void CScriptedEngine::PlyReDraw(unsigned long h)
{
    Log("PlyReDraw " + std::to_string(h));
    if (onReDraw) onReDraw(h);
}

void CScriptedEngine::PlyGetVideoSizes(unsigned long h, int& x, int& y, int& width, int& height)
{
    const RECT& r = players[h].area;
    x = r.left;
    y = r.top;
    width = r.right - r.left;
    height = r.bottom - r.top;
}

void CScriptedEngine::PlyPlayEnd(unsigned long h)
{
    Log("PlyPlayEnd " + std::to_string(h));
}

void CScriptedEngine::PlyPaletteChange(unsigned long h)
{
    Log("PlyPaletteChange " + std::to_string(h));
}

int CScriptedEngine::PlyGetPlayerEvent(unsigned long h)
{
    Log("PlyGetPlayerEvent " + std::to_string(h));
    return 0;
}

void CScriptedEngine::PlySetOtherPlayer(unsigned long h, unsigned long other)
{
    Log("PlySetOtherPlayer " + std::to_string(h) + " " + std::to_string(other));
}

int CScriptedEngine::PlyIsVideoExist(unsigned long h)
{
    return players[h].video;
}

_FileInfoStruct* CScriptedEngine::PlyGetFileInfo(unsigned long h)
{
    return &players[h].info;
}

void CScriptedEngine::PlyWindowPosChanged(unsigned long) {}

void CScriptedEngine::PlySetProfessionalPlayer(unsigned long h, int on)
{
    Log("PlySetProfessionalPlayer " + std::to_string(h) + " " + std::to_string(on));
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

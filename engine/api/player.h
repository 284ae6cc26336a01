// The object behind one player handle: the players a pane may use, chosen once when the handle
// is made, the current one that the last open chose, and the clip record the handle returns.
#pragma once

#include "engine/api/mwk_types.h"
#include "platform/win/win_types.h"

#include <memory>

class CPlayerBase;

class CPlayer
{
public:
    // converted: the pane that shows converted clips. directShowAllowed: the source pane may
    // play through DirectShow where the platform has it.
    CPlayer(BOOL converted, BOOL directShowAllowed);
    ~CPlayer();
    CPlayer(const CPlayer&) = delete;
    CPlayer& operator=(const CPlayer&) = delete;

    int OpenFile(const char* path, int fileType);
    int CloseFile();
    void SetVideoWindowProp(HWND owner, HWND video, int x, int y, int width, int height);
    void SetOtherPlayer(const CPlayer* other);
    void SetProfessionalPlayer(BOOL on);
    void SetStretch(BOOL on);
    _FileInfoStruct* GetFileInfo() { return &m_info; }
    // The player that the last open chose; null before the first open that got one.
    CPlayerBase* Current() const { return m_current; }

private:
    template <class Fn> void ForEachPlayer(Fn fn);

    BOOL m_directShowAvailable;
    BOOL m_directShowAllowed;
    BOOL m_converted;
    std::unique_ptr<CPlayerBase> m_quickTimePlayer;
    std::unique_ptr<CPlayerBase> m_ownPlayer;
    std::unique_ptr<CPlayerBase> m_directShowPlayer;
    CPlayerBase* m_current = nullptr;
    _FileInfoStruct m_info{};
};

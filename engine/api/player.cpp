#include "engine/api/player.h"

#include "engine/api/api_common.h"
#include "engine/api/file_info.h"
#include "engine/api/player_test_hooks.h"
#include "engine/play/audio_player.h"
#include "engine/play/ds_player.h"
#include "engine/play/player_base.h"
#include "engine/play/qt_player.h"
#include "engine/play/std_player.h"
#include "engine/probe/file_type.h"
#include "engine/probe/media_probe.h"
#include "engine/util/file_info_record.h"

#include <mutex>
#include <new>
#include <optional>

namespace
{

using plytest::PlayerKind;

std::mutex g_testLock;
std::optional<plytest::PlayerPlatform> g_testPlatform;

std::optional<plytest::PlayerPlatform> TestPlatform()
{
    std::lock_guard<std::mutex> lock(g_testLock);
    return g_testPlatform;
}

} // namespace

void plytest::SetPlayerPlatform(PlayerPlatform platform)
{
    std::lock_guard<std::mutex> lock(g_testLock);
    g_testPlatform = std::move(platform);
}

void plytest::ResetPlayerPlatform()
{
    std::lock_guard<std::mutex> lock(g_testLock);
    g_testPlatform.reset();
}

namespace
{

// What this machine offers the handle being made: each platform answers for itself (off with
// MWK_NO_DIRECTSHOW=1 and MWK_NO_QUICKTIME=1).
plytest::PlayerPlatform CurrentPlatform()
{
    if (auto test = TestPlatform()) return *test;
    plytest::PlayerPlatform p;
    p.directShow = IsDirectShowAvailable() != 0;
    p.quickTime = !Switched("MWK_NO_QUICKTIME") && IsQuickTimeAvailable() != 0;
    p.make = [](PlayerKind kind, BOOL converted) -> CPlayerBase* {
        if (kind == PlayerKind::Own) return new (std::nothrow) CStdPlayer(kModule, converted);
        if (kind == PlayerKind::DirectShow) return new (std::nothrow) CDSPlayer(kModule);
        return new (std::nothrow) CQTPlayer(kModule);
    };
    return p;
}

} // namespace

CPlayer::CPlayer(BOOL converted, BOOL directShowAllowed)
    : m_directShowAllowed(directShowAllowed), m_converted(converted)
{
    const plytest::PlayerPlatform platform = CurrentPlatform();
    m_directShowAvailable = platform.directShow;
    if (!m_directShowAllowed || m_converted)
        m_ownPlayer.reset(platform.make(PlayerKind::Own, m_converted));
    else if (m_directShowAvailable)
        m_directShowPlayer.reset(platform.make(PlayerKind::DirectShow, FALSE));
    else
        m_ownPlayer.reset(platform.make(PlayerKind::Own, FALSE));
    // QuickTime movies open only in the source pane, whatever else it plays through.
    if (!m_converted && platform.quickTime)
        m_quickTimePlayer.reset(platform.make(PlayerKind::QuickTime, FALSE));
}

CPlayer::~CPlayer()
{
    m_current = nullptr;
    m_quickTimePlayer.reset();
    m_directShowPlayer.reset();
    m_ownPlayer.reset();
}

template <class Fn> void CPlayer::ForEachPlayer(Fn fn)
{
    for (CPlayerBase* p : {m_quickTimePlayer.get(), m_directShowPlayer.get(), m_ownPlayer.get()})
        if (p) fn(p);
}

int CPlayer::OpenFile(const char* path, int fileType)
{
    if (!path) return CNV_ERR_INVALID_CALL;
    CPlayerBase* chosen = nullptr;
    switch (fileType) {
    case FILE_TYPE_WMV:
    case FILE_TYPE_REALMEDIA:
        return CNV_ERR_UNSUPPORTED_FORMAT;
    case FILE_TYPE_QUICKTIME:
        if (!m_quickTimePlayer) return CNV_ERR_UNSUPPORTED_FORMAT;
        chosen = m_quickTimePlayer.get();
        break;
    default:
        chosen = m_directShowPlayer ? m_directShowPlayer.get() : m_ownPlayer.get();
    }
    // A pane whose only player could not be made plays nothing.
    if (!chosen) return CNV_ERR_OUT_OF_MEMORY;
    m_current = chosen;
    int r = m_current->OpenFile(path, fileType);
    // A clip whose sound found no device is open and plays without it, so its pane describes
    // it as any other open clip.
    if (r == 0 || r == PLAYER_ERR_AUDIO_DEVICE) {
        FileInfoRecord record;
        const int q = m_current->GetFileInfo(&record);
        FillFileInfo(&m_info, record);
        if (q != 0) r = q;
    }
    return MapResultCode(r);
}

int CPlayer::CloseFile()
{
    return m_current ? MapResultCode(m_current->CloseFile()) : 0;
}

void CPlayer::SetVideoWindowProp(HWND owner, HWND video, int x, int y, int width, int height)
{
    ForEachPlayer(
        [&](CPlayerBase* p) { p->SetVideoWindowProp(owner, video, x, y, width, height); });
}

void CPlayer::SetOtherPlayer(const CPlayer* other)
{
    if (!m_directShowAllowed || !m_directShowAvailable) return;
    CPlayerBase* linked = other ? other->Current() : nullptr;
    if (m_ownPlayer) m_ownPlayer->SetOtherPlayer(linked);
    if (m_directShowPlayer) m_directShowPlayer->SetOtherPlayer(linked);
}

void CPlayer::SetProfessionalPlayer(BOOL on)
{
    ForEachPlayer([&](CPlayerBase* p) { p->SetProfessionalPlayer(on); });
}

void CPlayer::SetStretch(BOOL on)
{
    if (m_ownPlayer) m_ownPlayer->SetStretch(on);
}

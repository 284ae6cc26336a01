#include "engine/api/ply_api.h"

#include "engine/api/api_common.h"
#include "engine/api/player.h"
#include "engine/play/player_base.h"
#include "engine/probe/file_type.h"

#include <new>

namespace
{

CPlayer* Handle(unsigned long h)
{
    return reinterpret_cast<CPlayer*>(h);
}

// The current player of a handle, or null for a null handle or one without a current player:
// the transport calls then do nothing.
CPlayerBase* Current(unsigned long h)
{
    return h ? Handle(h)->Current() : nullptr;
}

} // namespace

unsigned long plyOpen(int converted)
{
    return Guard(0ul, [&] {
        return reinterpret_cast<unsigned long>(new (std::nothrow) CPlayer(converted != 0, TRUE));
    });
}

void plyClose(unsigned long h)
{
    delete Handle(h);
}

int plyOpenFile(unsigned long h, const char* path, int fileType)
{
    if (!h) return CNV_ERR_INVALID_CALL;
    return Guard(int(CNV_ERR_OUT_OF_MEMORY), [&] { return Handle(h)->OpenFile(path, fileType); });
}

int plyCloseFile(unsigned long h)
{
    if (!h) return CNV_ERR_INVALID_CALL;
    return Guard(int(CNV_ERR_OUT_OF_MEMORY), [&] { return Handle(h)->CloseFile(); });
}

void plySetVideoWindowProp(unsigned long h, HWND owner, HWND video, int x, int y, int width,
                           int height)
{
    if (h) Handle(h)->SetVideoWindowProp(owner, video, x, y, width, height);
}

int plyPlay(unsigned long h, int withAudio)
{
    CPlayerBase* p = Current(h);
    if (!p) return CNV_ERR_INVALID_CALL;
    return Guard(int(CNV_ERR_OUT_OF_MEMORY), [&] { return MapResultCode(p->Play(withAudio)); });
}

void plyPause(unsigned long h)
{
    if (CPlayerBase* p = Current(h)) p->Pause();
}

void plyStart(unsigned long h)
{
    if (CPlayerBase* p = Current(h)) p->Start();
}

void plyStop(unsigned long h)
{
    if (CPlayerBase* p = Current(h)) p->Stop();
}

void plyReDraw(unsigned long h)
{
    if (CPlayerBase* p = Current(h)) p->ReDraw();
}

void plyGetVideoSizes(unsigned long h, int& x, int& y, int& width, int& height)
{
    if (CPlayerBase* p = Current(h))
        p->GetVideoSizes(x, y, width, height);
    else
        x = y = width = height = 0;
}

void plyPlayEnd(unsigned long h)
{
    if (CPlayerBase* p = Current(h)) p->PlayEnd();
}

void plyPaletteChange(unsigned long h)
{
    if (CPlayerBase* p = Current(h)) p->PaletteChange();
}

int plyGetPlayerEvent(unsigned long h)
{
    CPlayerBase* p = Current(h);
    return p ? p->GetPlayerEvent() : 0;
}

void plyNotifyOwnerMessage(unsigned long h, long hwnd, long message, long wParam, long lParam)
{
    if (CPlayerBase* p = Current(h)) p->NotifyOwnerMessage(hwnd, message, wParam, lParam);
}

void plySetOtherPlayer(unsigned long h, unsigned long other)
{
    if (h) Handle(h)->SetOtherPlayer(other ? Handle(other) : nullptr);
}

int plyIsVideoExist(unsigned long h)
{
    CPlayerBase* p = Current(h);
    return p ? p->HasVideo() : 0;
}

int plyIsAudioExist(unsigned long h)
{
    CPlayerBase* p = Current(h);
    return p ? p->HasAudio() : 0;
}

_FileInfoStruct* plyGetFileInfo(unsigned long h)
{
    return h ? Handle(h)->GetFileInfo() : nullptr;
}

void plyWindowPosChanged(unsigned long h)
{
    if (CPlayerBase* p = Current(h)) p->WindowPosChanged();
}

void plySetProfessionalPlayer(unsigned long h, int on)
{
    if (h) Handle(h)->SetProfessionalPlayer(on);
}

void plySetStretch(unsigned long h, int on)
{
    if (h) Handle(h)->SetStretch(on);
}

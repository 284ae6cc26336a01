// The abstract player behind the ply... API: what every player shares (the owner window, the
// rectangle the video is drawn into, the clip's video size and stream flags, the link to the other
// pane's player) and the rule that places the video inside its window.
// - Players report to their owner window only by posting the WM_PLAYER_... messages of
//   engine/api/mwk_types.h, always with lParam 0.
// - The fields are written only from the caller's (window) thread.
#pragma once

#include "platform/riff/bitmap_info_header.h"
#include "platform/riff/wave_format.h"
#include "platform/win/win_types.h"

struct FileInfoRecord;
struct PALETTEENTRY;

class CPlayerBase
{
public:
    CPlayerBase() = default;
    virtual ~CPlayerBase() = default;
    CPlayerBase(const CPlayerBase&) = delete;
    CPlayerBase& operator=(const CPlayerBase&) = delete;

    virtual int OpenFile(const char* path, int fileType) = 0;
    virtual int CloseFile() = 0;
    virtual int Play(BOOL withAudio) = 0;
    virtual void Pause() = 0;
    virtual void Start() = 0; // resume
    virtual void Stop() = 0;
    virtual void ReDraw() = 0;
    virtual int GetFileInfo(FileInfoRecord* record) = 0;
    virtual void WindowPosChanged() {}
    // Takes the flag and recalculates only when it changes; the recalculation always uses the
    // converted pane's rule.
    virtual void SetStretch(BOOL on);
    virtual int GetPlayerEvent() { return 0; }
    // Stores the windows and the window rectangle; nothing is recalculated.
    virtual void SetVideoWindowProp(HWND owner, HWND video, int x, int y, int width, int height);
    // The display rectangle.
    virtual void GetVideoSizes(int& x, int& y, int& width, int& height);
    virtual void PlayEnd() = 0;
    virtual void PaletteChange() = 0;
    virtual void NotifyOwnerMessage(long hwnd, long message, long wParam, long lParam);
    virtual void SetOtherPlayer(CPlayerBase* other) { m_otherPlayer = other; }
    virtual int GetVideoPaletteEntries(int start, int count, int* retrieved,
                                       PALETTEENTRY* entries) = 0;

    void SetProfessionalPlayer(BOOL on) { m_professional = on; }
    BOOL HasVideo() const { return m_hasVideo; }
    BOOL HasAudio() const { return m_hasAudio; }

protected:
    // Places the video (m_videoWidth x m_videoHeight) in the window rectangle and sets the
    // display rectangle and, where the rule says, the stretch flag. `converted` selects the
    // converted pane's rule: a small video is fitted into a 154 x 110 box, and the professional
    // flag shows it at its natural size.
    void CalcVideoRect(BOOL converted);

    int m_windowX = 0;
    int m_windowY = 0;
    int m_windowWidth = 0;
    int m_windowHeight = 0;
    int m_displayX = 0;
    int m_displayY = 0;
    int m_displayWidth = 0;
    int m_displayHeight = 0;
    HWND m_owner = 0;
    HWND m_videoWindow = 0;
    BOOL m_stretch = FALSE;
    int m_videoWidth = 0;
    int m_videoHeight = 0; // stored as an absolute value
    BOOL m_hasVideo = FALSE;
    BOOL m_hasAudio = FALSE;
    CPlayerBase* m_otherPlayer = nullptr;
    void* m_probe = nullptr; // the DirectShow and own players keep their media probe here
    BITMAPINFOHEADER* m_videoFormat = nullptr; // owned by the reader or probe
    WAVEFORMATEX* m_audioFormat = nullptr;     // likewise
    double m_frameRate = 0;
    BOOL m_professional = FALSE;
};

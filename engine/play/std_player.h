// The player the engine builds from its own parts: AVI, WAV and QVM files read by the engine's
// readers, the video stream shown by a CVideoPlayerEx, the audio stream played by a
// CAudioPlayer, and an end waiter thread that tells the owner window when a playback has run
// to its end. A clip with both streams gets two readers on the same file, so that video and
// audio read independently.
//
// WM_PLAYER_DURATION carries the audio reader's duration when the clip has audio, the video
// reader's otherwise; GetFileInfo always reports the video reader's.
//
// WM_PLAYER_ENDED comes 500 ms after the streams of a playback have run to their end, once per
// such playback: never for a stopped one, nor for one a new Play overtook. The audio takes part
// only when the playback plays it (Play(0) on a clip with video ends with the video).
#pragma once

#include "engine/play/player_base.h"
#include "engine/probe/media_probe.h"
#include "engine/util/crit_sec.h"
#include "engine/util/thread_start.h"

#include <atomic>
#include <cstdint>
#include <memory>

class CAudioPlayer;
class CVideoPlayerEx;
class mwkFileRdWr;

class CStdPlayer : public CPlayerBase
{
public:
    CStdPlayer(uintptr_t module, BOOL converted);
    ~CStdPlayer() override;

    // 0; 1 the file cannot be played as the type says (also a type other than AVI, WAV or QVM);
    // 5 no decoder for the video; 6 out of memory; 7 no event or thread for the end waiter; or
    // the WAV reader's own code. A file already open is closed first.
    int OpenFile(const char* path, int fileType) override;
    int CloseFile() override;
    // 0, or 13 when the audio device cannot be opened (nothing plays then).
    int Play(BOOL withAudio) override;
    void Pause() override;
    void Start() override;
    void Stop() override;
    void ReDraw() override;
    int GetFileInfo(FileInfoRecord* record) override;
    void SetStretch(BOOL on) override;
    void PlayEnd() override;
    void PaletteChange() override;
    int GetVideoPaletteEntries(int start, int count, int* retrieved,
                               PALETTEENTRY* entries) override;

private:
    int OpenMovie(const char* path);
    int OpenWave(const char* path);
    mwkFileRdWr* OpenReader(const char* path, uint32_t* result) const;
    bool OpenAudio();
    bool OpenVideo();
    void CloseAudio();
    void CloseVideo();
    // Whether the audio stream takes part in the playback: always for a WAV file, for the
    // others when the last Play asked for audio.
    bool AudioPlays() const;
    // Calls fn on the audio player, under the audio lock, when the audio takes part.
    template <class Fn> void WithPlayingAudio(Fn fn);
    void PostDuration(uint32_t ms) const;
    bool StartEndWaiter();
    void EndEndWaiter();
    void EndWaitThreadFunc(uintptr_t);

    int m_fileType = -1;
    std::unique_ptr<mwkFileRdWr> m_videoFile;
    std::unique_ptr<mwkFileRdWr> m_playAudioFile;
    uint32_t m_duration = 0;
    std::atomic<BOOL> m_withAudio{FALSE};
    uint32_t m_fileSize = 0;
    std::unique_ptr<CAudioPlayer> m_audioPlayer;
    std::unique_ptr<CVideoPlayerEx> m_videoPlayer;
    BOOL m_converted;
    CAviProbe m_aviProbe; // the base's probe: the codec names of GetFileInfo

    ThreadStartInfo m_endWaiter;
    HANDLE m_endWaiterThread = nullptr;
    HWND m_endWindow = 0;         // the owner window when the file was opened, for the end waiter
    HANDLE m_videoDone = nullptr; // auto-reset, set by the video player at the end of a pass
    HANDLE m_audioDone = nullptr; // auto-reset, set by the audio player after the last buffer
    HANDLE m_quit = nullptr;      // manual-reset: the end waiter leaves
    // Counts the Play calls: an end that a later Play overtook is not reported.
    std::atomic<uint32_t> m_playback{0};
    // The end waiter stops (and refills) the audio on its own thread. Under this lock it checks
    // that no Play came since the end it reports, and Play starts the audio under it, so that a
    // late end never stops a new playback.
    CCritSec m_audioLock;
};

// Shows the video stream of an AVI or QVM file in a window, frame by frame at the frames' own
// times. A buffer thread reads (and for compressed video decodes) into a ring of 4 frame buffers;
// a display thread draws each frame when its time comes and hands the buffer back. The clock is
// the audio player's position while the audio plays, then the system clock, continuing from
// where the audio ended.
//
// - After Open both threads run, frame 0 is on screen and the ring holds the next frames. A pass
//   runs from Play to the last frame or Stop; each pass ends with a rewind and refill, so the next
//   Play starts at frame 0 again. The done event is set for a pass that reached its end, never for
//   a stopped one.
// - Frames that are empty, cannot be read or fail to decode are null frames: the picture before
//   them stays on screen. A decoder that holds pictures back (B-frames) has its frames wait for
//   the pictures they show; the held pictures come out at the end of the stream.
// - The transport calls (Play, Pause, Resume, Stop, Close) come from one thread, the owner's.
//   ReDraw, SetDisplayRect and RealizePalette may come from any thread.
#pragma once

#include "engine/play/frame_pool.h"
#include "engine/util/crit_sec.h"
#include "engine/util/thread_start.h"
#include "platform/gdi/gdi.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class CAudioPlayer;
class CPlayerBase;
class CVideoCodec;
class mwkFileRdWr;

class CVideoPlayerEx
{
public:
    // The reader must be open; audio may be null (the system clock then runs the video). Both
    // must outlive the player's Close.
    CVideoPlayerEx(mwkFileRdWr* reader, CAudioPlayer* audio);
    virtual ~CVideoPlayerEx();
    CVideoPlayerEx(const CVideoPlayerEx&) = delete;
    CVideoPlayerEx& operator=(const CVideoPlayerEx&) = delete;

    // FALSE when there is no decoder for the stream, the stream has no frame to show, memory or
    // a thread cannot be had; nothing is then left running.
    BOOL Open(HWND owner, int x, int y, int width, int height, BOOL stretch, CPlayerBase* other,
              HANDLE doneEvent);
    // Ends a running or paused pass first.
    void Close();
    void Play(BOOL withAudio);
    void Pause();
    void Resume();
    // Returns once the pass has ended and frame 0 is on screen again; nothing without a pass.
    void Stop();
    void PlayEnd() { Stop(); }
    void ReDraw();
    void RealizePalette();
    void SetDisplayRect(int x, int y, int width, int height, BOOL stretch);
    // 0, or PLAYER_AUDIO_ENDED when the audio clock has just ended and the system clock took over.
    int GetClock(int* ms);

private:
    void BufferThread(uintptr_t);
    void DisplayThread(uintptr_t);
    // Ends the pass that Play started, if Stop has not: false when there was none.
    bool EndPass();
    void RunPass();
    void FinishPass(bool reachedEnd);
    void StartBuffering();
    void OnDisplayDone(uint8_t index);
    // The next frame with a picture into buffer: true with its frame number, false at the end.
    bool NextFrame(uint8_t* buffer, uint32_t* frameIndex);
    // The end time of a frame just read (or of the end), capped at the duration.
    uint32_t EndTime(bool got, uint32_t frameIndex);
    void DrawFrame(uint8_t index);
    bool CreateDisplayPalette(CPlayerBase* other);
    bool OpenDecoder();
    void PostPosition(uint32_t ms);
    void Release();

    mwkFileRdWr* m_reader;
    CAudioPlayer* m_audio;
    std::unique_ptr<CVideoCodec> m_codec; // compressed video only

    CCritSec m_rectLock; // the display rectangle and the stretch flag
    int m_x = 0, m_y = 0, m_width = 0, m_height = 0;
    BOOL m_stretch = FALSE;

    HWND m_owner = 0;
    HDC m_dc = nullptr;
    HANDLE m_doneEvent = nullptr;
    HANDLE m_stoppedEvent = nullptr;
    HANDLE m_bufferedEvent = nullptr;
    HANDLE m_pauseEvent = nullptr;
    HANDLE m_stopEvent = nullptr;
    HANDLE m_resumeEvent = nullptr;

    bool m_compressed = false;
    std::vector<uint8_t> m_format; // what is drawn: a bitmap header and 256 colours
    uint32_t m_frameBytes = 0;
    std::vector<uint8_t> m_codedFrame;
    uint32_t m_duration = 0;

    // The clock: written by the owner's thread and, when the audio ends, the display thread.
    std::mutex m_clockLock;
    BOOL m_audioClock = FALSE;
    uint32_t m_startTime = 0;
    uint32_t m_pauseTotal = 0;
    uint32_t m_pauseTime = 0;
    uint32_t m_clockOffset = 0;

    bool m_paused = false;
    bool m_stopped = true; // no pass yet: Stop has nothing to end

    CCritSec m_indexLock; // the current index, and the buffer drawn from it
    uint8_t m_current = 0;

    // Buffer thread only.
    bool m_endFlag = false;
    uint32_t m_lastEnd = 0;
    uint32_t m_pictures = 0;               // pictures out of the decoder this pass
    std::vector<uint32_t> m_waitingFrames; // frames read whose pictures are still held back
    bool m_hasFrames = false;              // the last buffering found a frame to show
    bool m_decoderUsed = false;            // frames went into the decoder since it began

    // Passes are numbered so that a buffer handed back in an earlier pass is not refilled.
    std::atomic<uint32_t> m_pass{0};

    ThreadStartInfo m_displayThread;
    ThreadStartInfo m_bufferThread;
    CFramePool m_pool;
    HPALETTE m_palette = nullptr;
    HPALETTE m_oldPalette = nullptr;
    bool m_open = false;
};

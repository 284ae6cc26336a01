#include "engine/play/video_player_ex.h"

#include "engine/api/mwk_types.h"
#include "engine/codecs/video_codec.h"
#include "engine/media/mwk_file_rd_wr.h"
#include "engine/play/audio_player.h"
#include "engine/play/player_base.h"
#include "engine/play/thread_messages.h"
#include "platform/win/messages.h"
#include "platform/win/mm_timer.h"

#include <algorithm>
#include <cstring>

namespace
{

constexpr uint8_t kBuffers = 4;
constexpr uint32_t kEndOfStream = 0xFFFFFFFFu;
constexpr size_t kColours = 256;
// How long a frame waits at most for a clock that is behind it: longer than any hold-up of a
// device that plays, so only a clock that is stuck runs into it.
constexpr DWORD kMaxClockWaitMs = 250;

uint32_t Magnitude(int32_t v)
{
    return v < 0 ? uint32_t(0) - uint32_t(v) : uint32_t(v);
}

// True when time a lies ahead of time b on the wrapping ms clock.
bool Ahead(uint32_t a, uint32_t b)
{
    return int32_t(a - b) > 0;
}

} // namespace

CVideoPlayerEx::CVideoPlayerEx(mwkFileRdWr* reader, CAudioPlayer* audio)
    : m_reader(reader), m_audio(audio)
{
    m_stoppedEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    m_bufferedEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
}

CVideoPlayerEx::~CVideoPlayerEx()
{
    Close();
    if (m_stoppedEvent) CloseHandle(m_stoppedEvent);
    if (m_bufferedEvent) CloseHandle(m_bufferedEvent);
}

// ---- opening and closing -----------------------------------------------------------------

BOOL CVideoPlayerEx::Open(HWND owner, int x, int y, int width, int height, BOOL stretch,
                          CPlayerBase* other, HANDLE doneEvent)
{
    if (m_open || !m_reader || !m_reader->GetVideoFormat() || !m_stoppedEvent || !m_bufferedEvent)
        return FALSE;
    m_owner = owner;
    m_dc = GetDC(owner);
    SetDisplayRect(x, y, width, height, stretch);
    m_doneEvent = doneEvent;
    if (!OpenDecoder()) {
        Release();
        return FALSE;
    }
    m_duration = m_reader->mwkGetDuration();

    SetStretchBltMode(m_dc, COLORONCOLOR);
    bool ok = true;
    if (m_dc && GetDeviceCaps(m_dc, BITSPIXEL) < 15) ok = CreateDisplayPalette(other);
    ok = ok && m_pool.Allocate(kBuffers, m_frameBytes);
    m_pauseEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    m_stopEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    m_resumeEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    ok = ok && m_pauseEvent && m_stopEvent && m_resumeEvent;
    m_stopped = true;
    m_paused = false;

    m_bufferThread.Set(this, &CVideoPlayerEx::BufferThread, THREAD_PRIORITY_NORMAL);
    ok = ok && StartThread(m_bufferThread);
    if (ok) {
        // Frame 0 is on screen once the buffer thread says so.
        PostThreadMessage(m_bufferThread.threadId, WM_START_BUFFERING, 0, 0);
        WaitForSingleObject(m_bufferedEvent, INFINITE);
        ok = m_hasFrames;
    }
    m_displayThread.Set(this, &CVideoPlayerEx::DisplayThread, THREAD_PRIORITY_ABOVE_NORMAL);
    ok = ok && StartThread(m_displayThread);
    if (!ok) {
        Release();
        return FALSE;
    }
    m_open = true;
    return TRUE;
}

bool CVideoPlayerEx::OpenDecoder()
{
    const BITMAPINFOHEADER* source = m_reader->GetVideoFormat();
    const BITMAPINFOHEADER* out = source;
    uint32_t given = 0;
    m_compressed = source->biCompression != BI_RGB;
    if (!m_compressed) {
        given = m_reader->mwkGetFrameSize(nullptr);
    } else {
        m_codec.reset(new (std::nothrow) CVideoCodec(nullptr));
        if (!m_codec) return false;
        if (!m_codec->DecodeOpen(source) || !m_codec->DecodeBegin()) {
            m_codec->DecodeClose();
            m_codec.reset();
            return false;
        }
        out = m_codec->GetDecodeFormat();
        given = m_codec->GetDecodeFrameSize(nullptr);
    }
    if (!out || out->biWidth <= 0 || out->biHeight == 0) return false;

    // Rows are drawn DWORD-padded whatever size the reader or decoder states, and a stated size
    // of 0 (a QVM header without picture bytes) must not leave the buffers empty.
    const uint64_t stride = (uint64_t(out->biWidth) * out->biBitCount + 31) / 32 * 4;
    const uint64_t bytes = std::max<uint64_t>(given, stride * Magnitude(out->biHeight));
    if (bytes == 0 || bytes > UINT32_MAX) return false;
    m_frameBytes = uint32_t(bytes);

    // What the blits read: the header, and for 8-bit frames the colour table (the readers
    // keep one of 256 entries behind the header's own size).
    m_format.assign(sizeof(BITMAPINFOHEADER) + kColours * sizeof(RGBQUAD), 0);
    BITMAPINFOHEADER header = *out;
    header.biSize = sizeof(BITMAPINFOHEADER);
    if (header.biBitCount <= 8) {
        const uint32_t used =
            out->biClrUsed && out->biClrUsed <= kColours ? out->biClrUsed : kColours;
        if (!m_compressed)
            std::memcpy(m_format.data() + sizeof header,
                        reinterpret_cast<const uint8_t*>(out) + out->biSize,
                        used * sizeof(RGBQUAD));
        header.biClrUsed = used;
    }
    std::memcpy(m_format.data(), &header, sizeof header);

    if (m_compressed) {
        // One coded frame; never smaller than a picture, so that a header that states no
        // frame size still reads its frames.
        const uint32_t coded = std::max(m_reader->mwkGetFrameSize(nullptr), m_frameBytes);
        try {
            m_codedFrame.assign(coded, 0);
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    return true;
}

bool CVideoPlayerEx::CreateDisplayPalette(CPlayerBase* other)
{
    struct {
        LOGPALETTE head;
        PALETTEENTRY more[kColours - 1];
    } lp{};
    lp.head.palVersion = 0x300;
    PALETTEENTRY* entries = lp.head.palPalEntry;
    int count = 0;
    if (other) {
        // The own and QuickTime players answer 0 without a count: the cube then.
        int retrieved = 0;
        other->GetVideoPaletteEntries(0, 0, &retrieved, nullptr);
        if (retrieved > 0) {
            const int wanted = std::min<int>(retrieved, kColours);
            retrieved = 0;
            other->GetVideoPaletteEntries(0, wanted, &retrieved, entries);
            count = std::clamp(retrieved, 0, wanted);
        }
    }
    if (count == 0) {
        // A 6 x 6 x 6 colour cube, red changing fastest; the remaining entries black.
        for (int i = 0; i < 216; ++i)
            entries[i] = {BYTE(51 * (i % 6)), BYTE(51 * (i / 6 % 6)), BYTE(51 * (i / 36)), 0};
        count = kColours;
    }
    lp.head.palNumEntries = WORD(count);
    m_palette = CreatePalette(&lp.head);
    if (!m_palette) return false;
    m_oldPalette = SelectPalette(m_dc, m_palette, FALSE);
    ::RealizePalette(m_dc);
    return true;
}

void CVideoPlayerEx::Close()
{
    if (!m_open) return;
    Stop();
    Release();
}

void CVideoPlayerEx::Release()
{
    for (ThreadStartInfo* t : {&m_displayThread, &m_bufferThread}) {
        if (!t->thread) continue;
        PostThreadMessage(t->threadId, WM_THREAD_QUIT, 0, 0);
        WaitForSingleObject(t->thread, INFINITE);
        CloseHandle(t->thread);
        t->thread = nullptr;
    }
    if (m_codec) {
        m_codec->DecodeEnd();
        m_codec->DecodeClose();
        m_codec.reset();
    }
    m_codedFrame = {};
    if (m_palette) {
        SelectPalette(m_dc, m_oldPalette, FALSE);
        DeleteObject(m_palette);
        m_palette = m_oldPalette = nullptr;
    }
    if (m_dc) ReleaseDC(m_owner, m_dc);
    m_dc = nullptr;
    m_pool.Free();
    for (HANDLE* e : {&m_pauseEvent, &m_stopEvent, &m_resumeEvent}) {
        if (*e) CloseHandle(*e);
        *e = nullptr;
    }
    m_open = false;
}

// ---- transport -----------------------------------------------------------------------------

void CVideoPlayerEx::Play(BOOL withAudio)
{
    if (!m_open) return;
    // A pass that is still on, or has ended by itself, is ended (and its end taken) first, so
    // that no stopped signal of that pass is left for this one.
    EndPass();
    {
        std::lock_guard lock(m_clockLock);
        m_audioClock = withAudio && m_audio;
        m_pauseTotal = m_clockOffset = 0;
        m_startTime = 0;
    }
    m_stopped = m_paused = false;
    // Here rather than on the display thread, so that a Stop right after this Play is not lost.
    ResetEvent(m_pauseEvent);
    ResetEvent(m_stopEvent);
    ResetEvent(m_resumeEvent);
    PostPosition(0);
    int now = 0;
    GetClock(&now);
    {
        std::lock_guard lock(m_clockLock);
        m_startTime = uint32_t(now);
    }
    PostThreadMessage(m_displayThread.threadId, WM_START_PLAYING, 0, 0);
}

void CVideoPlayerEx::Pause()
{
    if (!m_open || m_stopped) return; // no pass to pause
    int now = 0;
    GetClock(&now);
    {
        std::lock_guard lock(m_clockLock);
        m_pauseTime = uint32_t(now);
    }
    m_stopped = false;
    m_paused = true;
    SetEvent(m_pauseEvent);
}

void CVideoPlayerEx::Resume()
{
    if (!m_open || m_stopped || !m_paused) return;
    int now = 0;
    GetClock(&now);
    {
        std::lock_guard lock(m_clockLock);
        m_pauseTotal += uint32_t(now) - m_pauseTime;
    }
    m_paused = m_stopped = false;
    SetEvent(m_resumeEvent);
}

void CVideoPlayerEx::Stop()
{
    if (EndPass()) PostPosition(0);
}

bool CVideoPlayerEx::EndPass()
{
    if (!m_open || m_stopped) return false;
    m_stopped = true;
    m_paused = false;
    SetEvent(m_stopEvent);
    WaitForSingleObject(m_stoppedEvent, INFINITE);
    return true;
}

void CVideoPlayerEx::SetDisplayRect(int x, int y, int width, int height, BOOL stretch)
{
    m_rectLock.Lock();
    m_x = x;
    m_y = y;
    m_width = width;
    m_height = height;
    m_stretch = stretch;
    m_rectLock.Unlock();
}

void CVideoPlayerEx::ReDraw()
{
    if (!m_open) return;
    m_indexLock.Lock();
    if (m_pool[m_current].IsReady()) DrawFrame(m_current);
    m_indexLock.Unlock();
}

void CVideoPlayerEx::RealizePalette()
{
    if (!m_palette) return;
    SelectPalette(m_dc, m_palette, FALSE);
    ::RealizePalette(m_dc);
}

void CVideoPlayerEx::PostPosition(uint32_t ms)
{
    if (m_owner) PostMessage(m_owner, WM_PLAYER_POSITION, WPARAM(ms), 0);
}

// ---- clock ---------------------------------------------------------------------------------

int CVideoPlayerEx::GetClock(int* ms)
{
    std::lock_guard lock(m_clockLock);
    if (m_audio && m_audioClock) {
        int position = 0;
        const int r = m_audio->GetPosition(&position);
        if (r != PLAYER_AUDIO_ENDED) {
            *ms = position;
            return 0;
        }
        // The audio has ended: the system clock goes on from where it stopped.
        m_audioClock = FALSE;
        m_clockOffset = uint32_t(m_audio->GetEndPosition());
        m_startTime = timeGetTime();
        m_pauseTotal = 0;
        *ms = int(m_clockOffset);
        return PLAYER_AUDIO_ENDED;
    }
    *ms = int(timeGetTime() + m_clockOffset - m_pauseTotal - m_startTime);
    return 0;
}

// ---- drawing -------------------------------------------------------------------------------

void CVideoPlayerEx::DrawFrame(uint8_t index)
{
    m_rectLock.Lock();
    const int x = m_x, y = m_y, width = m_width, height = m_height;
    const BOOL stretch = m_stretch;
    m_rectLock.Unlock();
    const auto* info = reinterpret_cast<const BITMAPINFO*>(m_format.data());
    const int32_t w = info->bmiHeader.biWidth;
    const int32_t rows = int32_t(Magnitude(info->bmiHeader.biHeight));
    CFrameBuffer& frame = m_pool[index];
    if (stretch) {
        StretchDIBits(m_dc, x, y, width, height, 0, 0, w, rows, frame.Data(), frame.Bytes(), info,
                      DIB_RGB_COLORS, SRCCOPY);
    } else {
        SetDIBitsToDevice(m_dc, x, y, DWORD(std::max(width, 0)), DWORD(std::max(height, 0)), 0, 0,
                          0, UINT(rows), frame.Data(), frame.Bytes(), info, DIB_RGB_COLORS);
    }
}

// ---- buffer thread -------------------------------------------------------------------------

void CVideoPlayerEx::BufferThread(uintptr_t)
{
    MSG msg;
    while (GetMessage(&msg, 0, 0, 0) > 0) {
        switch (msg.message) {
        case WM_THREAD_QUIT:
            return;
        case WM_START_BUFFERING:
            StartBuffering();
            break;
        case WM_DISPLAY_DONE:
            // Buffers handed back in a pass that has ended since are refilled by the rewind.
            if (uint32_t(msg.lParam) == m_pass.load() && msg.wParam < kBuffers)
                OnDisplayDone(uint8_t(msg.wParam));
            break;
        default:
            break;
        }
    }
}

bool CVideoPlayerEx::NextFrame(uint8_t* buffer, uint32_t* frameIndex)
{
    for (;;) {
        uint32_t index = 0;
        if (!m_compressed) {
            uint32_t bytes = m_frameBytes;
            const uint32_t r = m_reader->mwkReadVideoFrame(buffer, &bytes, &index);
            if (index == kEndOfStream) return false;
            // Empty and unreadable frames are null frames: the picture before them holds.
            if (r != MEDIAFILE_OK || bytes == 0) continue;
            // A short frame must not show what an older frame left in the buffer.
            if (bytes < m_frameBytes) std::memset(buffer + bytes, 0, m_frameBytes - bytes);
            *frameIndex = index;
            return true;
        }
        uint32_t bytes = uint32_t(m_codedFrame.size());
        const uint32_t r = m_reader->mwkReadVideoFrame(m_codedFrame.data(), &bytes, &index);
        if (index == kEndOfStream) {
            // The pictures a decoder still holds belong to the frames waiting for them.
            if (!m_waitingFrames.empty() && m_codec->DecodeFlush(buffer)) {
                *frameIndex = m_waitingFrames.front();
                m_waitingFrames.erase(m_waitingFrames.begin());
                return true;
            }
            m_waitingFrames.clear();
            return false;
        }
        if (r != MEDIAFILE_OK || bytes == 0) continue;
        m_waitingFrames.push_back(index);
        m_decoderUsed = true;
        const bool decoded = m_codec->DecodeFrame(m_codedFrame.data(), buffer, 0, 0, bytes);
        // Only a decoder's first pictures come late; later, a packet without a picture is a
        // picture lost, and like a frame that failed to decode it is a null frame.
        const bool picture = decoded && m_codec->DecodeGavePicture();
        if (!picture) {
            if (!decoded || m_pictures > 0) m_waitingFrames.pop_back();
            continue;
        }
        ++m_pictures;
        *frameIndex = m_waitingFrames.front();
        m_waitingFrames.erase(m_waitingFrames.begin());
        return true;
    }
}

uint32_t CVideoPlayerEx::EndTime(bool got, uint32_t frameIndex)
{
    uint32_t end = m_duration;
    if (got) end = std::min(m_reader->FrameToTime(frameIndex), m_duration);
    if (end >= m_duration) m_endFlag = true;
    return end;
}

void CVideoPlayerEx::StartBuffering()
{
    m_indexLock.Lock();
    m_pool.Reset(); // nothing in the ring can be drawn until it is filled again
    m_indexLock.Unlock();
    m_reader->mwkRewind();
    if (m_decoderUsed) {
        // A decoder that has been drained, or still holds pictures, starts afresh.
        m_codec->DecodeEnd();
        m_codec->DecodeBegin();
        m_decoderUsed = false;
    }
    m_endFlag = false;
    m_pictures = 0;
    m_waitingFrames.clear();

    uint32_t frame = 0;
    m_hasFrames = NextFrame(m_pool[0].Data(), &frame);
    if (!m_hasFrames) {
        m_endFlag = true;
        SetEvent(m_bufferedEvent);
        return;
    }
    m_indexLock.Lock();
    m_current = 0;
    DrawFrame(0);
    m_indexLock.Unlock();
    m_lastEnd = m_reader->FrameToTime(frame);
    for (uint8_t b = 1; b < kBuffers && !m_endFlag; ++b) {
        const bool got = NextFrame(m_pool[b].Data(), &frame);
        const uint32_t end = EndTime(got, frame);
        CFrameBuffer& previous = m_pool[uint8_t(b - 1)];
        previous.m_start = m_lastEnd;
        previous.m_end = end;
        previous.SetReady(true);
        m_lastEnd = end;
    }
    SetEvent(m_bufferedEvent);
}

void CVideoPlayerEx::OnDisplayDone(uint8_t index)
{
    if (m_endFlag) return;
    uint32_t frame = 0;
    const bool got = NextFrame(m_pool[index].Data(), &frame);
    const uint32_t end = EndTime(got, frame);
    CFrameBuffer& previous = m_pool[uint8_t((index + kBuffers - 1) % kBuffers)];
    previous.m_start = m_lastEnd;
    previous.m_end = end;
    previous.SetReady(true);
    m_lastEnd = end;
}

// ---- display thread ------------------------------------------------------------------------

void CVideoPlayerEx::DisplayThread(uintptr_t)
{
    MSG msg;
    while (GetMessage(&msg, 0, 0, 0) > 0) {
        if (msg.message == WM_THREAD_QUIT) return;
        if (msg.message == WM_START_PLAYING) RunPass();
    }
}

void CVideoPlayerEx::RunPass()
{
    const HANDLE events[3] = {m_pauseEvent, m_stopEvent, m_resumeEvent};
    const uint32_t pass = m_pass.load();
    bool waiting = false;
    uint8_t previous = m_current;
    DWORD timeout = m_pool[m_current].m_end - m_pool[m_current].m_start;
    DWORD clockWait = 0; // how long the frame to come has waited for the clock so far
    for (;;) {
        CFrameBuffer& shown = m_pool[m_current];
        if (!waiting && shown.IsReady() && shown.m_end >= m_duration) {
            PostPosition(m_duration);
            FinishPass(true);
            return;
        }
        const DWORD r = WaitForMultipleObjects(3, events, FALSE, timeout);
        if (r == WAIT_OBJECT_0) {
            ResetEvent(m_pauseEvent);
            timeout = INFINITE;
            continue;
        }
        if (r == WAIT_OBJECT_0 + 1) {
            ResetEvent(m_stopEvent);
            FinishPass(false);
            return;
        }
        if (r == WAIT_OBJECT_0 + 2) {
            ResetEvent(m_resumeEvent);
        } else if (r != WAIT_TIMEOUT) {
            continue;
        }
        if (!waiting) {
            previous = m_current;
            m_indexLock.Lock();
            m_current = uint8_t((m_current + 1) % kBuffers);
            m_indexLock.Unlock();
        }
        CFrameBuffer& next = m_pool[m_current];
        if (!next.IsReady()) {
            // Late: look again in 1 ms; the clock runs on, so the frames after catch up.
            waiting = true;
            timeout = 1;
            continue;
        }
        if (r == WAIT_TIMEOUT && clockWait < kMaxClockWaitMs) {
            // The wait counted system time from one reading of the clock, but the audio clock
            // falls behind the system clock when its device starts late or is held up: the frame
            // waits until the clock itself has reached its start. (After a resume it follows at
            // once.)
            int now = 0;
            GetClock(&now);
            if (Ahead(next.m_start, uint32_t(now))) {
                waiting = true;
                timeout =
                    std::min<DWORD>(next.m_start - uint32_t(now), kMaxClockWaitMs - clockWait);
                clockWait += timeout;
                continue;
            }
        }
        waiting = false;
        clockWait = 0;
        m_indexLock.Lock();
        DrawFrame(m_current);
        m_indexLock.Unlock();
        m_pool[previous].SetReady(false);
        PostThreadMessage(m_bufferThread.threadId, WM_DISPLAY_DONE, previous, LPARAM(pass));
        int now = 0;
        GetClock(&now);
        PostPosition(uint32_t(now));
        timeout = Ahead(next.m_end, uint32_t(now)) ? next.m_end - uint32_t(now) : 0;
    }
}

void CVideoPlayerEx::FinishPass(bool reachedEnd)
{
    // Buffers handed back in this pass are refilled by the rewind, not by their messages.
    m_pass.fetch_add(1);
    PostThreadMessage(m_bufferThread.threadId, WM_START_BUFFERING, 0, 0);
    WaitForSingleObject(m_bufferedEvent, INFINITE);
    if (reachedEnd && m_doneEvent) SetEvent(m_doneEvent);
    SetEvent(m_stoppedEvent);
}

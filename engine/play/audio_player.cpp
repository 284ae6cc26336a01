#include "engine/play/audio_player.h"

#include "engine/api/mwk_types.h"
#include "engine/codecs/audio_decoder.h"
#include "engine/media/mwk_file_rd_wr.h"
#include "engine/play/thread_messages.h"

#include <new>

namespace
{

constexpr uint32_t kPcmBufferMs = 300;
// The buffer that marks the end: this many bytes of silence.
constexpr DWORD kLastBufferBytes = 2;
// How long CloseDevice waits for the device to return its buffers after a reset: checks 1 ms
// apart.
constexpr int kDoneChecks = 51;

// (count x 1000 + rate / 2) / rate, 64-bit.
int ToMs(uint64_t count, uint32_t rate)
{
    return rate ? int((count * 1000 + rate / 2) / rate) : 0;
}

} // namespace

CAudioPlayer::CAudioPlayer(mwkFileRdWr* reader)
    : m_reader(reader), m_ring(std::make_unique<CWaveBufferRing>(3)),
      m_startEvent(CreateEvent(nullptr, FALSE, FALSE, nullptr))
{
}

CAudioPlayer::~CAudioPlayer()
{
    Close();
    if (m_startEvent) CloseHandle(m_startEvent);
}

int CAudioPlayer::Open(HWND owner, HANDLE endEvent)
{
    Close();
    m_endEvent = endEvent;
    m_owner = owner;
    m_paused = FALSE;
    m_ended = FALSE;
    m_lastPosition = 0;
    const WAVEFORMATEX* format = m_reader ? m_reader->GetAudioFormat() : nullptr;
    if (!format || !m_startEvent) return CNV_ERR_INTERNAL;

    if (format->wFormatTag == WAVE_FORMAT_PCM) {
        // The sizes come from the file: a format that does not add up would make buffers of the
        // wrong size, or none.
        if (!waveFormatIsConsistentPcm(*format)) return CNV_ERR_INTERNAL;
        m_compressed = FALSE;
        m_outputFormat = format;
        const uint64_t bytes = uint64_t(format->nAvgBytesPerSec) * kPcmBufferMs / 1000;
        if (bytes < kLastBufferBytes || bytes > UINT32_MAX) return CNV_ERR_INTERNAL;
        m_bufferBytes = m_inputBytes = uint32_t(bytes);
    } else {
        m_compressed = TRUE;
        m_audioDecoder.reset(new (std::nothrow) CAudioDecoder);
        if (!m_audioDecoder) return CNV_ERR_OUT_OF_MEMORY;
        // The engine's own IMA ADPCM decoder takes mono only; ACM decodes the others.
        const bool builtIn =
            !(format->wFormatTag == WAVE_FORMAT_IMA_ADPCM && format->nChannels != 1);
        if (!m_audioDecoder->AudioDecodeOpen(format->wFormatTag, builtIn)) {
            m_audioDecoder.reset();
            return CNV_ERR_INTERNAL;
        }
        if (!m_audioDecoder->AudioDecodeBegin(format)) {
            m_audioDecoder->AudioDecodeClose();
            m_audioDecoder.reset();
            return CNV_ERR_INTERNAL;
        }
        m_outputFormat = m_audioDecoder->AudioDecodeGetFormat();
        uint32_t inputBytes = 0, outputBytes = 0;
        if (!m_outputFormat || !waveFormatIsConsistentPcm(*m_outputFormat) ||
            !m_audioDecoder->AudioDecodeGetBufferSizes(inputBytes, outputBytes) ||
            inputBytes == 0 || outputBytes < kLastBufferBytes) {
            FreeBuffers();
            return CNV_ERR_INTERNAL;
        }
        m_inputBytes = inputBytes;
        m_bufferBytes = outputBytes;
        m_input.reset(new (std::nothrow) uint8_t[m_inputBytes]);
        if (!m_input) {
            FreeBuffers();
            return CNV_ERR_OUT_OF_MEMORY;
        }
    }

    if (!m_ring->Allocate(m_bufferBytes)) {
        FreeBuffers();
        return CNV_ERR_OUT_OF_MEMORY;
    }
    if (m_compressed) {
        uint8_t* outputs[CWaveBufferRing::kMaxCount];
        for (uint8_t i = 0; i < m_ring->Count(); ++i)
            outputs[i] = reinterpret_cast<uint8_t*>((*m_ring)[i]->m_header.lpData);
        if (!m_audioDecoder->AudioDecodePrepareBuffers(m_input.get(), m_inputBytes, outputs,
                                                       m_bufferBytes, m_ring->Count())) {
            FreeBuffers();
            return CNV_ERR_INTERNAL;
        }
    }

    m_thread.Set(this, &CAudioPlayer::AudioThreadFunc, THREAD_PRIORITY_ABOVE_NORMAL);
    if (!StartThread(m_thread)) {
        FreeBuffers();
        return CNV_ERR_INTERNAL;
    }
    PostThreadMessage(m_thread.threadId, WM_START_BUFFERING, 0, 0);
    return CNV_OK;
}

void CAudioPlayer::Close()
{
    if (m_thread.thread) {
        {
            // Buffers the device still holds must come back before their memory goes.
            std::lock_guard lock(m_lock);
            CloseDeviceLocked();
        }
        PostThreadMessage(m_thread.threadId, WM_THREAD_QUIT, 0, 0);
        WaitForSingleObject(m_thread.thread, INFINITE);
        CloseHandle(m_thread.thread);
        m_thread.thread = nullptr;
        m_thread.threadId = 0;
    }
    FreeBuffers();
}

void CAudioPlayer::FreeBuffers()
{
    m_ring->Free();
    if (m_audioDecoder) {
        m_audioDecoder->AudioDecodeEnd();
        m_audioDecoder->AudioDecodeClose();
        m_audioDecoder.reset();
    }
    m_input.reset();
    m_outputFormat = nullptr;
}

int CAudioPlayer::OpenDevice()
{
    std::lock_guard lock(m_lock);
    if (m_device) return CNV_OK; // a second Play must not leave the first device behind
    if (!m_thread.thread || !m_outputFormat) return PLAYER_ERR_AUDIO_DEVICE;
    HWAVEOUT device = nullptr;
    if (waveOutOpen(&device, WAVE_MAPPER, m_outputFormat, m_thread.threadId, 0, CALLBACK_THREAD) !=
        MMSYSERR_NOERROR)
        return PLAYER_ERR_AUDIO_DEVICE;
    m_device = device;
    for (uint8_t i = 0; i < m_ring->Count(); ++i) {
        if (waveOutPrepareHeader(m_device, &(*m_ring)[i]->m_header, sizeof(WAVEHDR)) !=
            MMSYSERR_NOERROR) {
            CloseDeviceLocked();
            return PLAYER_ERR_AUDIO_DEVICE;
        }
    }
    // Written buffers wait for Start.
    waveOutPause(m_device);
    return CNV_OK;
}

int CAudioPlayer::CloseDevice()
{
    std::lock_guard lock(m_lock);
    return CloseDeviceLocked();
}

// A failing step does not stop the others: the device is always given up, and 1 reports it.
int CAudioPlayer::CloseDeviceLocked()
{
    if (!m_device) return CNV_OK;
    int result = CNV_OK;
    if (waveOutReset(m_device) != MMSYSERR_NOERROR) result = PLAYER_ERR_DEVICE_CLOSE;
    for (int check = 0; check < kDoneChecks; ++check) {
        bool allDone = true;
        for (uint8_t i = 0; i < m_ring->Count(); ++i)
            allDone = allDone && (WaveHeaderFlags(&(*m_ring)[i]->m_header) & WHDR_DONE);
        if (allDone) break;
        Sleep(1);
    }
    for (uint8_t i = 0; i < m_ring->Count(); ++i)
        if (waveOutUnprepareHeader(m_device, &(*m_ring)[i]->m_header, sizeof(WAVEHDR)) !=
            MMSYSERR_NOERROR)
            result = PLAYER_ERR_DEVICE_CLOSE;
    if (waveOutClose(m_device) != MMSYSERR_NOERROR) result = PLAYER_ERR_DEVICE_CLOSE;
    m_device = nullptr;
    return result;
}

int CAudioPlayer::Start()
{
    bool paused;
    {
        std::lock_guard lock(m_lock);
        m_stopped = FALSE;
        m_ended = FALSE;
        paused = m_paused;
    }
    if (!paused) {
        // The start event says that all filled buffers are queued: only then may the device run.
        if (!m_thread.thread || !PostThreadMessage(m_thread.threadId, WM_START_PLAYING, 0, 0))
            return CNV_ERR_INTERNAL;
        WaitForSingleObject(m_startEvent, INFINITE);
    }
    std::lock_guard lock(m_lock);
    const MMRESULT r = waveOutRestart(m_device);
    m_paused = FALSE;
    return r == MMSYSERR_NOERROR ? CNV_OK : CNV_ERR_INTERNAL;
}

int CAudioPlayer::Pause()
{
    std::lock_guard lock(m_lock);
    m_paused = TRUE;
    return waveOutPause(m_device) == MMSYSERR_NOERROR ? CNV_OK : CNV_ERR_INTERNAL;
}

int CAudioPlayer::Reset()
{
    std::lock_guard lock(m_lock);
    return ResetLocked();
}

int CAudioPlayer::ResetLocked()
{
    m_stopped = TRUE;
    m_paused = FALSE;
    CloseDeviceLocked();
    if (m_reader) m_reader->mwkRewind();
    m_ring->Reset();
    return CNV_OK;
}

int CAudioPlayer::Stop()
{
    std::lock_guard lock(m_lock);
    ResetLocked();
    if (m_thread.thread) PostThreadMessage(m_thread.threadId, WM_START_BUFFERING, 0, 0);
    return CNV_OK;
}

int CAudioPlayer::GetPosition(int* ms)
{
    std::lock_guard lock(m_lock);
    return GetPositionLocked(ms);
}

int CAudioPlayer::GetEndPosition()
{
    std::lock_guard lock(m_lock);
    return m_endPosition;
}

int CAudioPlayer::GetPositionLocked(int* ms)
{
    if (m_ended) {
        *ms = 0;
        return PLAYER_AUDIO_ENDED;
    }
    *ms = m_lastPosition;
    if (!m_device || !m_outputFormat) return CNV_ERR_INTERNAL;
    MMTIME time{TIME_MS, {}};
    if (waveOutGetPosition(m_device, &time, sizeof time) != MMSYSERR_NOERROR)
        return CNV_ERR_INTERNAL;
    switch (time.wType) {
    case TIME_MS:
        m_lastPosition = int(time.u.ms);
        break;
    case TIME_SAMPLES:
        m_lastPosition = ToMs(time.u.sample, m_outputFormat->nSamplesPerSec);
        break;
    case TIME_BYTES:
        m_lastPosition = ToMs(time.u.cb, m_outputFormat->nAvgBytesPerSec);
        break;
    default:
        *ms = 0;
        return CNV_ERR_INTERNAL;
    }
    *ms = m_lastPosition;
    return CNV_OK;
}

CAudioPlayer::Fill CAudioPlayer::FillBuffer(CWaveBuffer& buffer)
{
    uint8_t* out = reinterpret_cast<uint8_t*>(buffer.m_header.lpData);
    uint32_t read = 0;
    uint32_t length = 0;
    // A failing read ends the stream as the end of the data does.
    if (!m_compressed) {
        if (m_reader->mwkReadAudio(out, m_bufferBytes, &read) != MEDIAFILE_OK) read = 0;
        length = read;
    } else {
        if (m_reader->mwkReadAudio(m_input.get(), m_inputBytes, &read) != MEDIAFILE_OK) read = 0;
        if (read > m_inputBytes) read = 0;
        length = m_bufferBytes;
        const bool decoded =
            read == m_inputBytes
                ? m_audioDecoder->AudioDecodeBuffer(read, length, buffer.m_place)
                : read > 0 && m_audioDecoder->AudioDecode(m_input.get(), read, out, length);
        // What does not decode plays as nothing, and the stream goes on.
        if (!decoded || length > m_bufferBytes) length = 0;
    }
    if (read == 0) {
        m_moreData = FALSE;
        out[0] = out[1] = 0; // silence, whatever an earlier fill left there
        return {kLastBufferBytes, true};
    }
    return {length, false};
}

void CAudioPlayer::AudioThreadFunc(uintptr_t)
{
    MSG msg;
    while (GetMessage(&msg, 0, 0, 0) > 0) {
        switch (msg.message) {
        case WM_THREAD_QUIT:
            return;
        case WM_START_BUFFERING:
            OnStartBuffering();
            break;
        case WM_START_PLAYING:
            OnStartPlaying();
            break;
        case MM_WOM_DONE:
            OnBufferDone(msg.wParam, reinterpret_cast<WAVEHDR*>(msg.lParam));
            break;
        default:
            break;
        }
    }
}

void CAudioPlayer::OnStartBuffering()
{
    std::lock_guard lock(m_lock);
    m_filled = 0;
    m_moreData = TRUE;
    // The device is closed now: lengths are set without preparing.
    while (m_moreData && m_filled < m_ring->Count()) {
        CWaveBuffer& b = *(*m_ring)[m_filled];
        const Fill fill = FillBuffer(b);
        b.m_header.dwBufferLength = fill.length;
        b.m_last = fill.last;
        m_filled++;
    }
}

void CAudioPlayer::OnStartPlaying()
{
    {
        std::lock_guard lock(m_lock);
        for (uint8_t i = 0; i < m_filled; ++i)
            waveOutWrite(m_device, &(*m_ring)[i]->m_header, sizeof(WAVEHDR));
    }
    SetEvent(m_startEvent);
}

void CAudioPlayer::OnBufferDone(WPARAM device, WAVEHDR* header)
{
    std::lock_guard lock(m_lock);
    // Buffers that a reset returned belong to a device session that is over: they must neither
    // refill nor count as the end, also when a new session has started meanwhile.
    if (!m_device || device != reinterpret_cast<WPARAM>(m_device) || !header) return;
    CWaveBuffer& b = *reinterpret_cast<CWaveBuffer*>(header->dwUser);

    int ms = 0;
    if (m_owner && GetPositionLocked(&ms) == CNV_OK)
        PostMessage(m_owner, WM_PLAYER_POSITION, WPARAM(ms), 0);
    if (b.m_last) {
        GetPositionLocked(&m_endPosition);
        m_ended = TRUE;
        if (m_endEvent) SetEvent(m_endEvent);
    }
    if (!m_moreData || m_stopped) return;

    const Fill fill = FillBuffer(b);
    b.m_last = fill.last;
    if (fill.length != b.m_header.dwBufferLength) {
        waveOutUnprepareHeader(m_device, &b.m_header, sizeof(WAVEHDR));
        b.m_header.dwBufferLength = fill.length;
        waveOutPrepareHeader(m_device, &b.m_header, sizeof(WAVEHDR));
    }
    waveOutWrite(m_device, &b.m_header, sizeof(WAVEHDR));
}

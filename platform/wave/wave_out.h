// Audio output in the shape of waveOut: a device opened on a PCM format, fed with prepared
// headers that it plays in write order and returns, one thread message each.
// - The device is chosen by MWK_AUDIO_DEVICE: unset or "alsa" is ALSA's "default" PCM,
//   "alsa:NAME" the PCM NAME, "null" a device that plays nothing but keeps real time (by
//   CLOCK_MONOTONIC) and records what it played, for tests. A device that cannot be opened is
//   an error (busy 4, missing 6); there is no fallback.
// - Formats: PCM only, 8 or 16 bits, 1 to 8 channels, nBlockAlign = channels x bits / 8,
//   nAvgBytesPerSec = rate x nBlockAlign, rate > 0; anything else is WAVERR_BADFORMAT.
// - Headers are consecutive bytes of one stream: a header need not hold whole frames.
// - Flags: prepare sets WHDR_PREPARED and keeps WHDR_DONE; a write clears WHDR_DONE and sets
//   WHDR_INQUEUE; a returned header loses WHDR_INQUEUE and gains WHDR_DONE, then MM_WOM_DONE
//   (wParam the device, lParam the header) is posted to the callback thread. While a header is
//   queued the device owns it: only WaveHeaderFlags may read it.
// - waveOutReset returns every queued header (marked and posted) before it returns, and sets the
//   position back to 0. The position counts played bytes, freezes while paused or starved, and
//   never passes what was written.
// - waveOutClose fails while headers are queued; a closed or unknown handle is refused
//   (MMSYSERR_INVALHANDLE), also when two threads close one device at once.
#pragma once

#include "platform/riff/wave_format.h"
#include "platform/win/mm_result.h"
#include "platform/win/win_types.h"

#include <atomic>

// A device handle: a registry id, never a pointer, so a stale handle is refused.
using HWAVEOUT = struct MwkWaveOut*;

constexpr UINT WAVE_MAPPER = 0xFFFFFFFFu;

constexpr DWORD CALLBACK_NULL = 0x00000000;
constexpr DWORD CALLBACK_THREAD = 0x00020000;

constexpr MMRESULT WAVERR_BADFORMAT = 32;
constexpr MMRESULT WAVERR_STILLPLAYING = 33;
constexpr MMRESULT WAVERR_UNPREPARED = 34;

constexpr UINT MM_WOM_OPEN = 0x3BB;
constexpr UINT MM_WOM_CLOSE = 0x3BC;
constexpr UINT MM_WOM_DONE = 0x3BD;

constexpr DWORD WHDR_DONE = 0x01;
constexpr DWORD WHDR_PREPARED = 0x02;
constexpr DWORD WHDR_INQUEUE = 0x10;

struct WAVEHDR {
    char* lpData;
    DWORD dwBufferLength;
    DWORD dwBytesRecorded;
    DWORD_PTR dwUser;
    DWORD dwFlags;
    DWORD dwLoops;
    WAVEHDR* lpNext;
    DWORD_PTR reserved;
};

constexpr UINT TIME_MS = 0x0001;
constexpr UINT TIME_SAMPLES = 0x0002;
constexpr UINT TIME_BYTES = 0x0004;
constexpr UINT TIME_SMPTE = 0x0008;

struct MMTIME {
    UINT wType; // in: the type asked for; out: the type answered
    union {
        DWORD ms;
        DWORD sample;
        DWORD cb;
        struct {
            BYTE hour, min, sec, frame, fps, dummy;
            BYTE pad[2];
        } smpte;
    } u;
};

// The header's flags as the device thread last wrote them.
inline DWORD WaveHeaderFlags(const WAVEHDR* header)
{
    return std::atomic_ref<const DWORD>(header->dwFlags).load(std::memory_order_acquire);
}

// deviceId WAVE_MAPPER or 0. flags CALLBACK_THREAD (callback = thread id; MM_WOM_OPEN is posted
// before this returns) or CALLBACK_NULL.
MMRESULT waveOutOpen(HWAVEOUT* device, UINT deviceId, const WAVEFORMATEX* format,
                     DWORD_PTR callback, DWORD_PTR instance, DWORD flags);
MMRESULT waveOutClose(HWAVEOUT device);
MMRESULT waveOutPrepareHeader(HWAVEOUT device, WAVEHDR* header, UINT size);
MMRESULT waveOutUnprepareHeader(HWAVEOUT device, WAVEHDR* header, UINT size);
MMRESULT waveOutWrite(HWAVEOUT device, WAVEHDR* header, UINT size);
MMRESULT waveOutPause(HWAVEOUT device);
MMRESULT waveOutRestart(HWAVEOUT device);
MMRESULT waveOutReset(HWAVEOUT device);
// Answers in the type the device keeps (bytes, unless it says otherwise), whatever was asked.
MMRESULT waveOutGetPosition(HWAVEOUT device, MMTIME* time, UINT size);

// Test hooks of the null audio device (MWK_AUDIO_DEVICE=null). Only tests include this.
#pragma once

#include "platform/riff/wave_format.h"
#include "platform/wave/wave_out.h"

#include <cstdint>
#include <vector>

namespace mwkwave
{

// One header as the null device played it.
struct NullHeaderRecord {
    uint64_t offset;     // the stream position (played bytes since open or reset) of its first byte
    DWORD length;        // its dwBufferLength
    DWORD firstByteTime; // timeGetTime() when its first byte started to play
};

// One waveOutOpen of the null device, from open to close.
struct NullDeviceSession {
    WAVEFORMATEX format;
    HWAVEOUT device;
    DWORD callbackThread;                       // the thread its messages go to (0: none)
    std::vector<uint8_t> played;                // every byte that played, in order
    std::vector<NullHeaderRecord> headers;      // every header that started to play, in order
    std::vector<DWORD> writtenLengths;          // dwBufferLength of every waveOutWrite, in order
    std::vector<const WAVEHDR*> writtenHeaders; // the headers of those writes
    int refusedWrites;                          // writes of an unprepared or still queued header
    bool closed;
};

std::vector<NullDeviceSession> NullDeviceSessions();
void ClearNullDeviceLog();
// waveOutOpen calls that reached a device (any device, opened or not).
int WaveOutOpenCount();

// The settings below take effect at the next waveOutOpen of the null device.
// The null device refuses to open with MMSYSERR_ALLOCATED, as a device in use does.
void SetNullDeviceBusy(bool busy);
// After waveOutReset the null device returns the queued headers only `ms` later (from its own
// thread) instead of before waveOutReset returns, as slow drivers do.
void SetNullLateReturns(DWORD ms);
// The time type the null device answers waveOutGetPosition with (TIME_BYTES at first).
void SetNullPositionType(UINT type);
// Every header's first byte starts `ms` after the device came to it, and the position waits at
// the end of the header before, as on a device whose thread does not get the processor in time.
void SetNullHoldUp(DWORD ms);
// ALSA devices opened from now on pause by dropping the stream and writing again what had not
// played, as on hardware without a pause.
void SetAlsaPauseByDrop(bool drop);
// All hooks back to their first values, and the log cleared.
void ResetNullDevice();

} // namespace mwkwave

// Inside the waveOut stand-in: what a device behind a handle must do. The handle layer keeps the
// headers, their flags and messages, and runs one device thread that hands each header's bytes to
// Play in write order.
#pragma once

#include "platform/riff/wave_format.h"
#include "platform/wave/wave_out.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace mwkwave::detail
{

class WaveBackend
{
public:
    virtual ~WaveBackend() = default;

    // Plays the next `bytes` of the stream (any byte count: partial frames are the backend's to
    // carry) and returns how many it took, all of them unless Interrupt came first. Blocks; runs
    // on the device thread only.
    virtual size_t Play(const uint8_t* data, size_t bytes) = 0;
    // Interrupt makes a Play in progress (or the next one) return soon; ClearInterrupt undoes it
    // before the next Play. The handle layer calls both under its lock.
    virtual void Interrupt() = 0;
    virtual void ClearInterrupt() = 0;
    // Called with no Play in progress.
    virtual void Pause() {}
    virtual void Restart() {}
    // Forgets everything written but not played; the position is 0 again.
    virtual void Discard() = 0;
    // Bytes played since open or the last Discard.
    virtual uint64_t PlayedBytes() = 0;
    virtual UINT PositionType() { return TIME_BYTES; }
    // How long after a reset the queued headers come back (0: before the reset returns).
    virtual DWORD LateReturnMs() { return 0; }
    // Logging for tests.
    virtual void OnOpen(HWAVEOUT device, DWORD callbackThread)
    {
        (void)device;
        (void)callbackThread;
    }
    virtual void OnWrite(const WAVEHDR* header) { (void)header; }
    virtual void OnRefusedWrite() {}
    virtual void OnHeaderStart(DWORD length) { (void)length; }
    virtual void Close() {}
};

// Both check nothing of the format: the handle layer has.
MMRESULT OpenNullBackend(const WAVEFORMATEX& format, std::unique_ptr<WaveBackend>& out);
MMRESULT OpenAlsaBackend(const std::string& pcmName, const WAVEFORMATEX& format,
                         std::unique_ptr<WaveBackend>& out);

} // namespace mwkwave::detail

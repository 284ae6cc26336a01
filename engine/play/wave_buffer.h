// The audio player's wave buffers: a wave header with its data block, its place in the ring and
// whether it is the buffer that marks the end of the stream.
#pragma once

#include "platform/wave/wave_out.h"

#include <cstdint>
#include <memory>

class CWaveBuffer
{
public:
    CWaveBuffer();
    CWaveBuffer(const CWaveBuffer&) = delete;
    CWaveBuffer& operator=(const CWaveBuffer&) = delete;

    // The header's user word points back here; its flags start as WHDR_DONE, so that a buffer
    // that was never written counts as returned.
    WAVEHDR m_header{};
    uint8_t m_place = 0;
    uint8_t m_last = 0;

private:
    friend class CWaveBufferRing;
    std::unique_ptr<uint8_t[]> m_data;
};

class CWaveBufferRing
{
public:
    static constexpr uint8_t kMaxCount = 3;

    explicit CWaveBufferRing(uint8_t count = kMaxCount);
    CWaveBufferRing(const CWaveBufferRing&) = delete;
    CWaveBufferRing& operator=(const CWaveBufferRing&) = delete;

    // Gives every buffer a data block of `bytes` (its length), numbers the places and clears the
    // last flags; false, with nothing allocated, when memory runs out.
    bool Allocate(uint32_t bytes);
    void Free();
    // Places renumbered and last flags cleared; lengths and data stay.
    void Reset();

    uint8_t Count() const { return m_count; }
    CWaveBuffer* operator[](uint8_t i) { return m_buffers[i].get(); }

private:
    uint8_t m_count;
    std::unique_ptr<CWaveBuffer> m_buffers[kMaxCount];
};

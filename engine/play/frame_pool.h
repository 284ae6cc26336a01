// The ring of decoded frames between the video player's buffer thread, which fills a buffer and
// marks it ready, and its display thread, which shows it and hands it back.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class CFrameBuffer
{
public:
    explicit CFrameBuffer(uint32_t bytes) : m_data(new uint8_t[bytes]()), m_bytes(bytes) {}

    uint8_t* Data() { return m_data.get(); }
    uint32_t Bytes() const { return m_bytes; }

    // Start and end in ms: the frame's own time and the time of the frame after it. Written by
    // the buffer thread before it marks the buffer ready, read by the display thread after.
    uint32_t m_start = 0;
    uint32_t m_end = 0;

    bool IsReady() const { return m_ready.load(std::memory_order_acquire); }
    void SetReady(bool ready) { m_ready.store(ready, std::memory_order_release); }

private:
    std::unique_ptr<uint8_t[]> m_data;
    uint32_t m_bytes;
    std::atomic<bool> m_ready{false};
};

class CFramePool
{
public:
    // count buffers of bytes each; false (and no buffers) when memory runs out.
    bool Allocate(uint8_t count, uint32_t bytes);
    void Free() { m_buffers.clear(); }
    // Every buffer not ready, its times 0.
    void Reset();

    uint8_t Count() const { return uint8_t(m_buffers.size()); }
    CFrameBuffer& operator[](uint8_t i) { return *m_buffers[i]; }

private:
    std::vector<std::unique_ptr<CFrameBuffer>> m_buffers;
};

/*
 * Builds a ring of up to three wave buffers, each with a header that points back to its own buffer
 * object. The buffers exist from construction on, while their data blocks come and go with
 * Allocate and Free.
 */
#include "engine/play/wave_buffer.h"

#include <algorithm>
#include <new>

CWaveBuffer::CWaveBuffer()
{
    m_header.dwUser = reinterpret_cast<DWORD_PTR>(this);
    m_header.dwFlags = WHDR_DONE;
}

CWaveBufferRing::CWaveBufferRing(uint8_t count) : m_count(std::min(count, kMaxCount))
{
    for (uint8_t i = 0; i < m_count; ++i) m_buffers[i] = std::make_unique<CWaveBuffer>();
}

bool CWaveBufferRing::Allocate(uint32_t bytes)
{
    Free();
    for (uint8_t i = 0; i < m_count; ++i) {
        CWaveBuffer& b = *m_buffers[i];
        b.m_data.reset(new (std::nothrow) uint8_t[bytes]);
        if (!b.m_data) {
            // Blocks already given to earlier buffers go too, so a failure leaves no header with a
            // data pointer or a length.
            Free();
            return false;
        }
        b.m_header.lpData = reinterpret_cast<char*>(b.m_data.get());
        b.m_header.dwBufferLength = bytes;
    }
    Reset();
    return true;
}

void CWaveBufferRing::Free()
{
    for (uint8_t i = 0; i < m_count; ++i) {
        CWaveBuffer& b = *m_buffers[i];
        b.m_data.reset();
        b.m_header.lpData = nullptr;
        b.m_header.dwBufferLength = 0;
    }
}

void CWaveBufferRing::Reset()
{
    for (uint8_t i = 0; i < m_count; ++i) {
        m_buffers[i]->m_place = i;
        m_buffers[i]->m_last = 0;
    }
}

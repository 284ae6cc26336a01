/*
 * Builds the ring's buffers, all or none, and marks them empty for reuse.
 */
#include "engine/play/frame_pool.h"

#include <new>

bool CFramePool::Allocate(uint8_t count, uint32_t bytes)
{
    Free();
    try {
        for (uint8_t i = 0; i < count; ++i)
            m_buffers.push_back(std::make_unique<CFrameBuffer>(bytes));
    } catch (const std::bad_alloc&) {
        // Buffers made before the failure go too, so Count() is 0.
        Free();
        return false;
    }
    return true;
}

void CFramePool::Reset()
{
    for (auto& b : m_buffers) {
        b->SetReady(false);
        b->m_start = b->m_end = 0;
    }
}

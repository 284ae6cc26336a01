#include "platform/win/window_surface.h"

#include "platform/win/internal.h"
#include "platform/win/messages.h"

#include <algorithm>

namespace mwkwin
{

WindowSurface::Pixels Surface::Lock()
{
    m_mutex.lock();
    m_changeReported = false;
    Pixels p;
    if (!m_pixels.empty()) p = {m_pixels.data(), m_width, m_height, m_width * 4};
    return p;
}

void Surface::Unlock()
{
    m_mutex.unlock();
}

void Surface::BeginPaint()
{
    std::lock_guard lock(m_mutex);
    if (m_paintDepth++ == 0) m_painter = std::this_thread::get_id();
}

void Surface::EndPaint()
{
    std::lock_guard lock(m_mutex);
    if (m_paintDepth > 0 && --m_paintDepth == 0) m_painter = {};
}

bool Surface::Draw(const std::function<bool(const Canvas&)>& draw)
{
    RECT client;
    if (!GetClientRect(m_hwnd, &client)) return false; // asked outside our lock: it calls the sink
    const int width = std::max<LONG>(client.right - client.left, 0);
    const int height = std::max<LONG>(client.bottom - client.top, 0);
    bool tell = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_detached) return false;
        if (width != m_width || height != m_height) {
            std::vector<uint32_t> resized(size_t(width) * size_t(height), 0);
            const int w = std::min(width, m_width), h = std::min(height, m_height);
            for (int y = 0; y < h; ++y)
                std::copy_n(&m_pixels[size_t(y) * size_t(m_width)], w,
                            &resized[size_t(y) * size_t(width)]);
            m_pixels.swap(resized);
            m_width = width;
            m_height = height;
        }
        if (!draw(Canvas{m_pixels.data(), m_width, m_height})) return true;
        const bool painting = m_paintDepth > 0 && m_painter == std::this_thread::get_id();
        if (!painting && !m_changeReported) tell = m_changeReported = true;
    }
    // Unlocked: the sink may look at the surface at once.
    if (tell) detail::NotifySurfaceChanged(m_hwnd);
    return true;
}

void Surface::Detach()
{
    std::lock_guard lock(m_mutex);
    m_detached = true;
}

} // namespace mwkwin

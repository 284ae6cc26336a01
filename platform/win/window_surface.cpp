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
    if (m_pixels.empty()) return p;
    const bool layered = std::any_of(m_layers.begin(), m_layers.end(),
                                     [](const Layer& l) { return l.visible && !l.pixels.empty(); });
    if (!layered) return {m_pixels.data(), m_width, m_height, m_width * 4};
    m_shown = m_pixels;
    for (const Layer& l : m_layers) {
        if (!l.visible || l.pixels.empty()) continue;
        const int lw = l.rect.right - l.rect.left;
        const int x0 = std::max<int>(l.rect.left, 0), x1 = std::min<int>(l.rect.right, m_width);
        const int y0 = std::max<int>(l.rect.top, 0), y1 = std::min<int>(l.rect.bottom, m_height);
        for (int y = y0; x0 < x1 && y < y1; ++y)
            std::copy_n(&l.pixels[size_t(y - l.rect.top) * size_t(lw) + size_t(x0 - l.rect.left)],
                        x1 - x0, &m_shown[size_t(y) * size_t(m_width) + size_t(x0)]);
    }
    return {m_shown.data(), m_width, m_height, m_width * 4};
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

bool Surface::ClientSize(int* width, int* height) const
{
    RECT client;
    if (!GetClientRect(m_hwnd, &client)) return false;
    *width = std::max<LONG>(client.right - client.left, 0);
    *height = std::max<LONG>(client.bottom - client.top, 0);
    return true;
}

void Surface::Fit(int width, int height)
{
    if (width == m_width && height == m_height) return;
    std::vector<uint32_t> resized(size_t(width) * size_t(height), 0);
    const int w = std::min(width, m_width), h = std::min(height, m_height);
    for (int y = 0; y < h; ++y)
        std::copy_n(&m_pixels[size_t(y) * size_t(m_width)], w, &resized[size_t(y) * size_t(width)]);
    m_pixels.swap(resized);
    m_width = width;
    m_height = height;
}

bool Surface::TakeChange()
{
    const bool painting = m_paintDepth > 0 && m_painter == std::this_thread::get_id();
    if (painting || m_changeReported) return false;
    m_changeReported = true;
    return true;
}

void Surface::Tell()
{
    // Unlocked: the sink may look at the surface at once.
    detail::NotifySurfaceChanged(m_hwnd);
}

bool Surface::Draw(const std::function<bool(const Canvas&)>& draw)
{
    int width, height;
    if (!ClientSize(&width, &height)) return false; // asked outside our lock: it calls the sink
    bool tell = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_detached) return false;
        Fit(width, height);
        if (!draw(Canvas{m_pixels.data(), m_width, m_height, 0, 0})) return true;
        tell = TakeChange();
    }
    if (tell) Tell();
    return true;
}

void Surface::Detach()
{
    std::lock_guard lock(m_mutex);
    m_detached = true;
}

Surface::Layer* Surface::FindLayer(int id)
{
    auto it =
        std::find_if(m_layers.begin(), m_layers.end(), [&](const Layer& l) { return l.id == id; });
    return it == m_layers.end() ? nullptr : &*it;
}

std::shared_ptr<SurfaceLayer> Surface::AddLayer()
{
    std::lock_guard lock(m_mutex);
    const int id = m_nextLayer++;
    Layer layer;
    layer.id = id;
    m_layers.push_back(std::move(layer));
    return std::shared_ptr<SurfaceLayer>(new SurfaceLayer(shared_from_this(), id));
}

SurfaceLayer::~SurfaceLayer()
{
    Surface& s = *m_surface;
    bool tell = false;
    {
        std::lock_guard lock(s.m_mutex);
        auto it = std::find_if(s.m_layers.begin(), s.m_layers.end(),
                               [&](const Surface::Layer& l) { return l.id == m_id; });
        if (it == s.m_layers.end()) return;
        const bool shown = it->visible && !it->pixels.empty();
        s.m_layers.erase(it);
        tell = shown && !s.m_detached && s.TakeChange();
    }
    if (tell) s.Tell();
}

void SurfaceLayer::SetRect(const RECT& rect)
{
    Surface& s = *m_surface;
    bool tell = false;
    {
        std::lock_guard lock(s.m_mutex);
        Surface::Layer* l = s.FindLayer(m_id);
        if (!l) return;
        const bool resized = rect.right - rect.left != l->rect.right - l->rect.left ||
                             rect.bottom - rect.top != l->rect.bottom - l->rect.top;
        l->rect = rect;
        if (resized) l->pixels.clear();
        tell = l->visible && !s.m_detached && s.TakeChange();
    }
    if (tell) s.Tell();
}

void SurfaceLayer::SetVisible(bool visible)
{
    Surface& s = *m_surface;
    bool tell = false;
    {
        std::lock_guard lock(s.m_mutex);
        Surface::Layer* l = s.FindLayer(m_id);
        if (!l || l->visible == visible) return;
        l->visible = visible;
        tell = !l->pixels.empty() && !s.m_detached && s.TakeChange();
    }
    if (tell) s.Tell();
}

bool SurfaceLayer::Draw(const std::function<bool(const Surface::Canvas&)>& draw)
{
    Surface& s = *m_surface;
    int width, height;
    if (!s.ClientSize(&width, &height)) return false;
    bool tell = false;
    {
        std::lock_guard lock(s.m_mutex);
        Surface::Layer* l = s.FindLayer(m_id);
        if (s.m_detached || !l) return false;
        const int w = std::max<int>(l->rect.right - l->rect.left, 0);
        const int h = std::max<int>(l->rect.bottom - l->rect.top, 0);
        if (w == 0 || h == 0) return false;
        s.Fit(width, height); // the layer is composited over a surface of the client's size
        if (l->pixels.empty()) l->pixels.assign(size_t(w) * size_t(h), 0);
        if (!draw(Surface::Canvas{l->pixels.data(), w, h, int(l->rect.left), int(l->rect.top)}))
            return true;
        tell = l->visible && s.TakeChange();
    }
    if (tell) s.Tell();
    return true;
}

} // namespace mwkwin

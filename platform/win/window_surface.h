// The window layer's side of a window's surface: what the GDI stand-in draws through. Not for
// GUIs, which see only WindowSurface (window_bridge.h).
#pragma once

#include "platform/win/win_types.h"
#include "platform/win/window_bridge.h"

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace mwkwin
{

class SurfaceLayer;

class Surface final : public WindowSurface, public std::enable_shared_from_this<Surface>
{
public:
    explicit Surface(HWND hwnd) : m_hwnd(hwnd) {}

    Pixels Lock() override;
    void Unlock() override;
    void BeginPaint() override;
    void EndPaint() override;

    // The pixels to draw into, at the window's current client size (a resize keeps what fits
    // and clears the rest to black); 0x00RRGGBB, top-down, stride width.
    struct Canvas {
        uint32_t* bits;
        int width;
        int height;
        int originX = 0; // where the canvas lies in the client area (a layer's rectangle)
        int originY = 0;
    };
    // Runs draw on the canvas under the surface's lock; draw says whether it changed anything.
    // Then the sink hears of the change, unless it already has and not yet looked, or the
    // drawing thread is the one painting this window. False, with draw not run, for a window
    // that is gone or has no geometry.
    bool Draw(const std::function<bool(const Canvas&)>& draw);

    // The window was unregistered: from now on Draw does nothing.
    void Detach();

    // A child layer over this surface (a child window's picture), hidden and empty at first.
    std::shared_ptr<SurfaceLayer> AddLayer();

private:
    friend class SurfaceLayer;
    struct Layer {
        int id = 0;
        RECT rect{0, 0, 0, 0};
        bool visible = false;
        std::vector<uint32_t> pixels; // rect's size once drawn, kept while hidden
    };
    Layer* FindLayer(int id);
    // Caller holds the mutex: the pixels take the client size, keeping what fits.
    void Fit(int width, int height);
    // Caller holds the mutex: whether the sink is to be told of a change now.
    bool TakeChange();
    // The client size, asked outside the lock (it calls the sink); false without geometry.
    bool ClientSize(int* width, int* height) const;
    void Tell();

    const HWND m_hwnd;
    std::mutex m_mutex;
    std::vector<uint32_t> m_pixels;
    int m_width = 0;
    int m_height = 0;
    bool m_detached = false;
    bool m_changeReported = false; // the sink was told and has not locked the surface since
    std::thread::id m_painter;     // the thread between BeginPaint and EndPaint, if any
    int m_paintDepth = 0;
    std::vector<Layer> m_layers;   // in the order they were added, the last on top
    std::vector<uint32_t> m_shown; // the composite that Lock hands out while a layer shows
    int m_nextLayer = 1;
};

// A rectangle of pixels of its own over a window's surface, composited over it while visible.
// Its picture is kept while it is hidden, and cleared to black when its size changes. Goes
// from the surface when the last reference is dropped. Any thread may call these.
class SurfaceLayer
{
public:
    ~SurfaceLayer();
    SurfaceLayer(const SurfaceLayer&) = delete;
    SurfaceLayer& operator=(const SurfaceLayer&) = delete;

    // In the owner's client coordinates.
    void SetRect(const RECT& rect);
    void SetVisible(bool visible);
    // Runs draw on the layer's own pixels (origin at its rectangle's top left), as
    // Surface::Draw does; false for an empty rectangle or a window that is gone.
    bool Draw(const std::function<bool(const Surface::Canvas&)>& draw);
    HWND Owner() const { return m_surface->m_hwnd; }

private:
    friend class Surface;
    SurfaceLayer(std::shared_ptr<Surface> surface, int id) : m_surface(std::move(surface)), m_id(id)
    {
    }
    const std::shared_ptr<Surface> m_surface;
    const int m_id;
};

// The surface of a registered window; null for 0, an unknown or an unregistered window.
std::shared_ptr<Surface> SurfaceOf(HWND hwnd);

} // namespace mwkwin

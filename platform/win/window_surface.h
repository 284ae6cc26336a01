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

class Surface final : public WindowSurface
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
    };
    // Runs draw on the canvas under the surface's lock; draw says whether it changed anything.
    // Then the sink hears of the change, unless it already has and not yet looked, or the
    // drawing thread is the one painting this window. False, with draw not run, for a window
    // that is gone or has no geometry.
    bool Draw(const std::function<bool(const Canvas&)>& draw);

    // The window was unregistered: from now on Draw does nothing.
    void Detach();

private:
    const HWND m_hwnd;
    std::mutex m_mutex;
    std::vector<uint32_t> m_pixels;
    int m_width = 0;
    int m_height = 0;
    bool m_detached = false;
    bool m_changeReported = false; // the sink was told and has not locked the surface since
    std::thread::id m_painter;     // the thread between BeginPaint and EndPaint, if any
    int m_paintDepth = 0;
};

// The surface of a registered window; null for 0, an unknown or an unregistered window.
std::shared_ptr<Surface> SurfaceOf(HWND hwnd);

} // namespace mwkwin

// The face of the window layer that a GUI uses to show a window's picture.
#pragma once

#include <cstdint>

namespace mwkwin
{

// A window's picture as the engine drew it: 0x00RRGGBB pixels, top-down, in client coordinates,
// with a stride of width x 4 bytes (the layout of QImage::Format_RGB32). The window layer keeps
// one per window, sized to the client rectangle, and hands it to the sink when the window is
// registered; it lives as long as anyone holds it, but after UnregisterWindow nothing draws
// into it any more. Any thread may call these.
class WindowSurface
{
public:
    struct Pixels {
        const uint32_t* bits = nullptr; // null while nothing has been drawn
        int width = 0;
        int height = 0;
        int stride = 0; // bytes
    };

    // Holds the surface against drawing until Unlock; the pixels stay valid until then. Locking
    // also re-arms the surface-changed call (see WindowSink::OnSurfaceChanged).
    virtual Pixels Lock() = 0;
    virtual void Unlock() = 0;
    // Bracket a paint: what the calling thread draws in between (a paint that asks the engine
    // to redraw) asks for no further paint. Do not hold the lock across a redraw request.
    virtual void BeginPaint() = 0;
    virtual void EndPaint() = 0;

protected:
    ~WindowSurface() = default;
};

// Lock and Unlock in a scope.
class SurfaceLock
{
public:
    explicit SurfaceLock(WindowSurface& surface) : m_surface(surface), m_pixels(surface.Lock()) {}
    ~SurfaceLock() { m_surface.Unlock(); }
    SurfaceLock(const SurfaceLock&) = delete;
    SurfaceLock& operator=(const SurfaceLock&) = delete;
    const WindowSurface::Pixels& pixels() const { return m_pixels; }

private:
    WindowSurface& m_surface;
    WindowSurface::Pixels m_pixels;
};

// BeginPaint and EndPaint in a scope.
class SurfacePaint
{
public:
    explicit SurfacePaint(WindowSurface& surface) : m_surface(surface) { m_surface.BeginPaint(); }
    ~SurfacePaint() { m_surface.EndPaint(); }
    SurfacePaint(const SurfacePaint&) = delete;
    SurfacePaint& operator=(const SurfacePaint&) = delete;

private:
    WindowSurface& m_surface;
};

} // namespace mwkwin

// The window bridge: what a window is to the engine, the surface it shows, and the two registry
// calls that make one known and forget it. This is the one header of the platform layer that the
// desktop program includes; it declares nothing else.
// - A window is a registered sink, named by a small id (an HWND). Posts to it never block, and
//   fail for an unknown or destroyed window; once UnregisterWindow has returned, no post reaches
//   the sink.
// - Delivery is FIFO per window.
#pragma once

#include "platform/win/win_types.h"

#include <cstdint>
#include <memory>

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time; // timeGetTime() when posted
};

struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};

// The flags RedrawWindow hands to WindowSink::OnRedraw.
constexpr UINT RDW_INVALIDATE = 0x0001;
constexpr UINT RDW_ERASE = 0x0004;
constexpr UINT RDW_NOERASE = 0x0020;
constexpr UINT RDW_UPDATENOW = 0x0100;
constexpr UINT RDW_FRAME = 0x0400;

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

// What a window is to the engine: something that takes posted messages, from any thread. OnPost
// must not block and must not call UnregisterWindow for its own window.
class WindowSink
{
public:
    virtual ~WindowSink() = default;
    virtual void OnPost(const MSG& msg) = 0;
    // Fills what is asked for (either may be null); FALSE when the window has no geometry.
    virtual BOOL GetRects(RECT* client, RECT* window)
    {
        (void)client;
        (void)window;
        return FALSE;
    }
    // RDW_UPDATENOW asks for a paint before RedrawWindow returns where the sink can do that
    // (on its own thread); otherwise a paint is only scheduled.
    virtual void OnRedraw(UINT flags) { (void)flags; }
    // At registration, before any other call: the window's surface, to paint from.
    virtual void OnSurface(std::shared_ptr<WindowSurface> surface) { (void)surface; }
    // The engine drew into the surface: schedule a paint. Runs on the drawing thread and must
    // not block. Coalesced: after one call, none until the surface has been locked again; and
    // none for what a thread draws between its own BeginPaint and EndPaint.
    virtual void OnSurfaceChanged() {}
};

// The two registry calls are all that libmwk.so exports of the platform layer (default
// visibility here, and the export map): the desktop program registers its windows in the one
// registry that the engine posts to, and links no copy of its own.
#define MWKWIN_EXPORT __attribute__((visibility("default")))

// Ids are never reused within a process, so a stale HWND can never reach a newer window.
MWKWIN_EXPORT HWND RegisterWindow(std::shared_ptr<WindowSink> sink);
// Waits for calls in flight to this window's sink (unless called from inside one), then
// forgets it. The desktop window cannot be unregistered.
MWKWIN_EXPORT BOOL UnregisterWindow(HWND hwnd);

} // namespace mwkwin

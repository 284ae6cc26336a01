// A headless window for tests and tools: it records every message posted to it and lets a
// thread wait for one. It has a settable geometry, counts redraws, and paints through an
// optional callback when a redraw with RDW_UPDATENOW comes from the thread that made it. Its
// surface (what the GDI stand-in drew) can be read at any time, or painted as a GUI would.
#pragma once

#include "platform/win/messages.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace mwkwin
{

// A copy of a window's surface: 0x00RRGGBB, top-down, width pixels a row.
struct SurfaceImage {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
    uint32_t At(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

class TestWindow
{
public:
    TestWindow();  // registers the window
    ~TestWindow(); // unregisters it; later posts to hwnd() fail
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    HWND hwnd() const { return m_hwnd; }

    // Every message so far, in posting order; msg.time is the timeGetTime stamp of the post.
    std::vector<MSG> Messages() const;
    std::vector<MSG> Messages(UINT message) const; // only those with this id
    int Count(UINT message) const;
    // True once at least `count` messages with this id have arrived; false after the timeout.
    bool WaitFor(UINT message, DWORD timeoutMs, int count = 1) const;
    void Clear();

    // The window rectangle in screen pixels; the client area is as large. 320 x 240 at first.
    void SetWindowRect(const RECT& rect);
    void SetPaintCallback(std::function<void()> paint);
    int RedrawCount() const;

    // The surface as it is now (empty before anything was drawn).
    SurfaceImage Surface() const;
    // A paint as a GUI makes it: inside BeginPaint/EndPaint, the paint callback (which may ask
    // the engine to redraw), then a copy of the surface.
    SurfaceImage Paint();
    // Surface-changed calls the window received.
    int SurfaceChangedCount() const;

private:
    class Recorder;
    std::shared_ptr<Recorder> m_recorder;
    HWND m_hwnd = 0;
};

} // namespace mwkwin

// Thread message queues, the window registry and window geometry.
// - A thread's queue is made by its first PeekMessage or GetMessage. PostThreadMessage to a
//   thread without a queue, or to one that has ended, fails; this is what makes "peek once
//   before telling the starter you run" meaningful.
// - A window is a registered sink, named by a small id. PostMessage never blocks, and fails for
//   an unknown or destroyed window; once UnregisterWindow has returned, no post reaches the sink.
// - Delivery is FIFO per queue and per window.
#pragma once

#include "platform/win/window_bridge.h"
#include "platform/win/win_types.h"

#include <memory>

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time; // timeGetTime() when posted
};

constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_USER = 0x0400;

constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;

// Thread messages only: hwnd must be 0 (the calling thread's queue holds no window messages).
// minFilter = maxFilter = 0 takes any message, else only ids in [minFilter, maxFilter].
BOOL PeekMessage(MSG* msg, HWND hwnd, UINT minFilter, UINT maxFilter, UINT removeFlags);
// Blocks until a matching message arrives; returns FALSE for WM_QUIT, TRUE otherwise, -1 when
// called with a window filter.
BOOL GetMessage(MSG* msg, HWND hwnd, UINT minFilter, UINT maxFilter);
BOOL PostThreadMessage(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);

BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
BOOL IsWindow(HWND hwnd);

struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};

constexpr UINT RDW_INVALIDATE = 0x0001;
constexpr UINT RDW_ERASE = 0x0004;
constexpr UINT RDW_UPDATENOW = 0x0100;

// The client rectangle is {0, 0, width, height}; the window rectangle is in screen pixels.
// Both fail for an unknown window and for a sink that has no geometry.
BOOL GetClientRect(HWND hwnd, RECT* rect);
BOOL GetWindowRect(HWND hwnd, RECT* rect);
// The screen, 1920 x 1080 unless a test set another size (mwkwin::SetDesktopRect).
HWND GetDesktopWindow();
// Hands the flags to the window's sink (see WindowSink::OnRedraw); the rectangle and region
// are ignored: a redraw always covers the whole client area.
BOOL RedrawWindow(HWND hwnd, const RECT* update, void* region, UINT flags);

namespace mwkwin
{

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

// Ids are never reused within a process, so a stale HWND can never reach a newer window.
HWND RegisterWindow(std::shared_ptr<WindowSink> sink);
// Waits for calls in flight to this window's sink (unless called from inside one), then
// forgets it. The desktop window cannot be unregistered.
BOOL UnregisterWindow(HWND hwnd);

// Test hooks for the desktop window's size, and for GetWindowRect failing on it.
void SetDesktopRect(const RECT& rect);
void FailDesktopRect(bool fail);

} // namespace mwkwin

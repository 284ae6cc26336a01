// The window bridge: what a window is to the engine, and the two registry calls that make one
// known and forget it. This is the one header of the platform layer that the desktop program
// includes; it declares nothing else.
// - A window is a registered sink, named by a small id (an HWND). Posts to it never block, and
//   fail for an unknown or destroyed window; once UnregisterWindow has returned, no post reaches
//   the sink.
// - Delivery is FIFO per window.
#pragma once

#include "platform/win/win_types.h"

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
constexpr UINT RDW_UPDATENOW = 0x0100;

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
};

// Ids are never reused within a process, so a stale HWND can never reach a newer window.
HWND RegisterWindow(std::shared_ptr<WindowSink> sink);
// Waits for calls in flight to this window's sink (unless called from inside one), then
// forgets it. The desktop window cannot be unregistered.
BOOL UnregisterWindow(HWND hwnd);

} // namespace mwkwin

// Thread message queues and window geometry; the window registry is in window_bridge.h.
// - A thread's queue is made by its first PeekMessage or GetMessage. PostThreadMessage to a
//   thread without a queue, or to one that has ended, fails; this is what makes "peek once
//   before telling the starter you run" meaningful.
// - PostMessage never blocks, and fails for an unknown or destroyed window.
// - Delivery is FIFO per queue and per window.
#pragma once

#include "platform/win/win_types.h"
#include "platform/win/window_bridge.h"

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

// The client rectangle is {0, 0, width, height}; the window rectangle is in screen pixels.
// Both fail for an unknown window and for a sink that has no geometry.
BOOL GetClientRect(HWND hwnd, RECT* rect);
BOOL GetWindowRect(HWND hwnd, RECT* rect);
// The screen, 1920 x 1080 unless a test set another size (mwkwin::SetDesktopRect).
HWND GetDesktopWindow();
// Hands the flags to the window's sink (see WindowSink::OnRedraw); the rectangle and region
// are ignored: a redraw always covers the whole client area.
BOOL RedrawWindow(HWND hwnd, const RECT* update, void* region, UINT flags);

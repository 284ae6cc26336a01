// Links between the layer's own files; not for callers.
#pragma once

#include "platform/win/win_types.h"

#include <atomic>

namespace mwkwin::detail
{

// Called on a thread that is ending: its queue goes, and later posts to its id fail.
void DropThreadQueue(DWORD threadId);

// Tells the window's sink that its surface changed; nothing for a window that is gone.
void NotifySurfaceChanged(HWND hwnd);

// Test fault injection: true, and one fewer to come, while the counter of failures asked for is
// above zero.
inline bool TakeFault(std::atomic<int>& counter)
{
    int n = counter.load();
    while (n > 0)
        if (counter.compare_exchange_weak(n, n - 1)) return true;
    return false;
}

} // namespace mwkwin::detail

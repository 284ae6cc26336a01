#include "platform/win/messages.h"

#include "platform/win/internal.h"
#include "platform/win/kernel.h"
#include "platform/win/mm_timer.h"
#include "platform/win/win_test_hooks.h"
#include "platform/win/window_surface.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <unordered_map>

namespace
{

struct Queue {
    std::deque<MSG> messages;
    std::condition_variable arrived;
};

struct Queues {
    std::mutex mutex;
    std::unordered_map<DWORD, std::shared_ptr<Queue>> byThread;
};

// Never destroyed: thread-local clean-up of late threads still reaches it during exit.
Queues& Q()
{
    static Queues* q = new Queues;
    return *q;
}

bool Matches(const MSG& m, UINT minFilter, UINT maxFilter)
{
    if (minFilter == 0 && maxFilter == 0) return true;
    return m.message >= minFilter && m.message <= maxFilter;
}

// Caller holds the queues' mutex. The queue is made here, by its own thread's first call.
std::shared_ptr<Queue> OwnQueue()
{
    auto& slot = Q().byThread[GetCurrentThreadId()];
    if (!slot) slot = std::make_shared<Queue>();
    return slot;
}

// Caller holds the queues' mutex; takes the first matching message out when there is one.
bool Take(Queue& q, MSG* msg, UINT minFilter, UINT maxFilter, bool remove)
{
    for (auto it = q.messages.begin(); it != q.messages.end(); ++it) {
        if (!Matches(*it, minFilter, maxFilter)) continue;
        if (msg) *msg = *it;
        if (remove) q.messages.erase(it);
        return true;
    }
    return false;
}

} // namespace

BOOL PeekMessage(MSG* msg, HWND hwnd, UINT minFilter, UINT maxFilter, UINT removeFlags)
{
    if (hwnd != 0) return FALSE;
    std::lock_guard lock(Q().mutex);
    return Take(*OwnQueue(), msg, minFilter, maxFilter, (removeFlags & PM_REMOVE) != 0) ? TRUE
                                                                                        : FALSE;
}

BOOL GetMessage(MSG* msg, HWND hwnd, UINT minFilter, UINT maxFilter)
{
    if (hwnd != 0 || !msg) return -1;
    std::unique_lock lock(Q().mutex);
    std::shared_ptr<Queue> q = OwnQueue(); // held: the map may rehash while we sleep
    while (!Take(*q, msg, minFilter, maxFilter, true)) q->arrived.wait(lock);
    return msg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL PostThreadMessage(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam)
{
    MSG m{0, message, wParam, lParam, timeGetTime()};
    std::lock_guard lock(Q().mutex);
    auto it = Q().byThread.find(threadId);
    if (it == Q().byThread.end()) return FALSE;
    it->second->messages.push_back(m);
    it->second->arrived.notify_one();
    return TRUE;
}

void PostQuitMessage(int exitCode)
{
    PostThreadMessage(GetCurrentThreadId(), WM_QUIT, WPARAM(exitCode), 0);
}

void mwkwin::detail::DropThreadQueue(DWORD threadId)
{
    std::shared_ptr<Queue> doomed;
    std::lock_guard lock(Q().mutex);
    auto it = Q().byThread.find(threadId);
    if (it == Q().byThread.end()) return;
    doomed = std::move(it->second);
    Q().byThread.erase(it);
}

// ---- windows -----------------------------------------------------------------------------

namespace
{

struct Window {
    std::shared_ptr<mwkwin::WindowSink> sink;
    std::shared_ptr<mwkwin::Surface> surface;
    int callsInFlight = 0;
    bool closing = false;
};

struct Windows {
    std::mutex mutex;
    std::condition_variable idle;
    std::unordered_map<HWND, std::shared_ptr<Window>> byId;
    HWND nextId = 1;
    HWND desktop = 0;
    RECT desktopRect{0, 0, 1920, 1080};
    bool failDesktopRect = false;
};

Windows& W()
{
    static Windows* w = new Windows;
    return *w;
}

thread_local HWND t_insideSinkOf = 0; // the window whose sink runs on this thread

// Runs fn on the window's sink outside the registry lock, counted as a call in flight so that
// UnregisterWindow can wait for it. FALSE for an unknown or closing window.
template <class Fn> BOOL WithSink(HWND hwnd, Fn&& fn)
{
    Windows& w = W();
    std::shared_ptr<Window> win;
    {
        std::lock_guard lock(w.mutex);
        auto it = w.byId.find(hwnd);
        if (it == w.byId.end() || it->second->closing) return FALSE;
        win = it->second;
        win->callsInFlight++;
    }
    HWND outer = t_insideSinkOf;
    t_insideSinkOf = hwnd;
    BOOL result = fn(*win->sink);
    t_insideSinkOf = outer;
    {
        std::lock_guard lock(w.mutex);
        if (--win->callsInFlight == 0) w.idle.notify_all();
    }
    return result;
}

// The screen: a window of its own, sized by a test hook.
class DesktopSink : public mwkwin::WindowSink
{
public:
    void OnPost(const MSG&) override {}
    BOOL GetRects(RECT* client, RECT* window) override
    {
        std::lock_guard lock(W().mutex);
        if (W().failDesktopRect) return FALSE;
        RECT r = W().desktopRect;
        if (client) *client = {0, 0, r.right - r.left, r.bottom - r.top};
        if (window) *window = r;
        return TRUE;
    }
};

} // namespace

BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    MSG m{hwnd, message, wParam, lParam, timeGetTime()};
    return WithSink(hwnd, [&](mwkwin::WindowSink& sink) {
        sink.OnPost(m);
        return TRUE;
    });
}

void mwkwin::detail::NotifySurfaceChanged(HWND hwnd)
{
    WithSink(hwnd, [](mwkwin::WindowSink& sink) {
        sink.OnSurfaceChanged();
        return TRUE;
    });
}

BOOL IsWindow(HWND hwnd)
{
    std::lock_guard lock(W().mutex);
    auto it = W().byId.find(hwnd);
    return it != W().byId.end() && !it->second->closing;
}

BOOL GetClientRect(HWND hwnd, RECT* rect)
{
    if (!rect) return FALSE;
    return WithSink(hwnd, [&](mwkwin::WindowSink& sink) { return sink.GetRects(rect, nullptr); });
}

BOOL GetWindowRect(HWND hwnd, RECT* rect)
{
    if (!rect) return FALSE;
    return WithSink(hwnd, [&](mwkwin::WindowSink& sink) { return sink.GetRects(nullptr, rect); });
}

HWND GetDesktopWindow()
{
    {
        std::lock_guard lock(W().mutex);
        if (W().desktop) return W().desktop;
    }
    HWND made = mwkwin::RegisterWindow(std::make_shared<DesktopSink>());
    std::lock_guard lock(W().mutex);
    if (!W().desktop) {
        W().desktop = made;
        return made;
    }
    HWND desktop = W().desktop; // another thread was first; ours is dropped unused
    W().byId.erase(made);
    return desktop;
}

BOOL RedrawWindow(HWND hwnd, const RECT*, void*, UINT flags)
{
    return WithSink(hwnd, [&](mwkwin::WindowSink& sink) {
        sink.OnRedraw(flags);
        return TRUE;
    });
}

namespace mwkwin
{

HWND RegisterWindow(std::shared_ptr<WindowSink> sink)
{
    if (!sink) return 0;
    Windows& w = W();
    auto win = std::make_shared<Window>();
    win->sink = std::move(sink);
    HWND id;
    {
        std::lock_guard lock(w.mutex);
        id = w.nextId++;
    }
    win->surface = std::make_shared<Surface>(id);
    win->sink->OnSurface(win->surface); // before the window is known: no other call can race it
    std::lock_guard lock(w.mutex);
    w.byId.emplace(id, std::move(win));
    return id;
}

BOOL UnregisterWindow(HWND hwnd)
{
    Windows& w = W();
    std::shared_ptr<Window> doomed;
    std::unique_lock lock(w.mutex);
    auto it = w.byId.find(hwnd);
    if (it == w.byId.end() || it->second->closing || hwnd == w.desktop) return FALSE;
    doomed = it->second;
    doomed->closing = true; // new calls fail from here on
    // A call from this very thread (its sink unregistering itself) cannot be waited for.
    int own = (t_insideSinkOf == hwnd) ? 1 : 0;
    w.idle.wait(lock, [&] { return doomed->callsInFlight <= own; });
    w.byId.erase(hwnd);
    lock.unlock();
    doomed->surface->Detach(); // waits for a drawing in progress
    return TRUE;
}

std::shared_ptr<Surface> SurfaceOf(HWND hwnd)
{
    std::lock_guard lock(W().mutex);
    auto it = W().byId.find(hwnd);
    if (it == W().byId.end() || it->second->closing) return nullptr;
    return it->second->surface;
}

void SetDesktopRect(const RECT& rect)
{
    std::lock_guard lock(W().mutex);
    W().desktopRect = rect;
}

void FailDesktopRect(bool fail)
{
    std::lock_guard lock(W().mutex);
    W().failDesktopRect = fail;
}

} // namespace mwkwin

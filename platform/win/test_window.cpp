#include "platform/win/test_window.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace mwkwin
{

class TestWindow::Recorder : public WindowSink
{
public:
    void OnPost(const MSG& msg) override
    {
        std::lock_guard lock(mutex);
        messages.push_back(msg);
        arrived.notify_all();
    }

    BOOL GetRects(RECT* client, RECT* window) override
    {
        std::lock_guard lock(mutex);
        if (client) *client = {0, 0, rect.right - rect.left, rect.bottom - rect.top};
        if (window) *window = rect;
        return TRUE;
    }

    void OnRedraw(UINT flags) override
    {
        bool paintNow;
        {
            std::lock_guard lock(mutex);
            redraws++;
            paintNow = (flags & RDW_UPDATENOW) && std::this_thread::get_id() == owner && paint;
        }
        if (paintNow) Paint(); // unlocked: a paint may well ask for the geometry
    }

    void OnSurface(std::shared_ptr<WindowSurface> s) override { surface = std::move(s); }

    void OnSurfaceChanged() override
    {
        std::lock_guard lock(mutex);
        surfaceChanges++;
    }

    SurfaceImage Copy() const
    {
        SurfaceLock lock(*surface);
        const WindowSurface::Pixels& p = lock.pixels();
        SurfaceImage image;
        if (!p.bits) return image;
        image.width = p.width;
        image.height = p.height;
        image.pixels.assign(p.bits, p.bits + size_t(p.width) * size_t(p.height));
        return image;
    }

    SurfaceImage Paint()
    {
        SurfacePaint painting(*surface);
        std::function<void()> callback;
        {
            std::lock_guard lock(mutex);
            callback = paint;
        }
        if (callback) callback();
        return Copy();
    }

    int CountLocked(UINT message) const
    {
        return int(std::count_if(messages.begin(), messages.end(),
                                 [&](const MSG& m) { return m.message == message; }));
    }

    mutable std::mutex mutex;
    mutable std::condition_variable arrived;
    std::vector<MSG> messages;
    RECT rect{0, 0, 320, 240};
    std::function<void()> paint;
    int redraws = 0;
    int surfaceChanges = 0;
    std::shared_ptr<WindowSurface> surface; // set at registration, before any other call
    const std::thread::id owner = std::this_thread::get_id();
};

TestWindow::TestWindow() : m_recorder(std::make_shared<Recorder>())
{
    m_hwnd = RegisterWindow(m_recorder);
}

TestWindow::~TestWindow()
{
    UnregisterWindow(m_hwnd);
}

std::vector<MSG> TestWindow::Messages() const
{
    std::lock_guard lock(m_recorder->mutex);
    return m_recorder->messages;
}

std::vector<MSG> TestWindow::Messages(UINT message) const
{
    std::vector<MSG> out;
    std::lock_guard lock(m_recorder->mutex);
    for (const MSG& m : m_recorder->messages)
        if (m.message == message) out.push_back(m);
    return out;
}

int TestWindow::Count(UINT message) const
{
    std::lock_guard lock(m_recorder->mutex);
    return m_recorder->CountLocked(message);
}

bool TestWindow::WaitFor(UINT message, DWORD timeoutMs, int count) const
{
    std::unique_lock lock(m_recorder->mutex);
    return m_recorder->arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                        [&] { return m_recorder->CountLocked(message) >= count; });
}

void TestWindow::Clear()
{
    std::lock_guard lock(m_recorder->mutex);
    m_recorder->messages.clear();
}

void TestWindow::SetWindowRect(const RECT& rect)
{
    std::lock_guard lock(m_recorder->mutex);
    m_recorder->rect = rect;
}

void TestWindow::SetPaintCallback(std::function<void()> paint)
{
    std::lock_guard lock(m_recorder->mutex);
    m_recorder->paint = std::move(paint);
}

int TestWindow::RedrawCount() const
{
    std::lock_guard lock(m_recorder->mutex);
    return m_recorder->redraws;
}

SurfaceImage TestWindow::Surface() const
{
    return m_recorder->Copy();
}

SurfaceImage TestWindow::Paint()
{
    return m_recorder->Paint();
}

int TestWindow::SurfaceChangedCount() const
{
    std::lock_guard lock(m_recorder->mutex);
    return m_recorder->surfaceChanges;
}

} // namespace mwkwin

#include "platform/win/test_window.h"
#include "platform/win/win32.h"
#include "platform/win/win_test_hooks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{

// A thread that makes its queue only when told to, then echoes every message it gets to a test
// window until WM_QUIT.
struct QueueThread {
    HANDLE makeQueue = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HANDLE queueMade = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HWND echo = 0;
    DWORD id = 0;
    HANDLE thread = nullptr;

    explicit QueueThread(HWND echoTo) : echo(echoTo)
    {
        thread = CreateThread(nullptr, 0, Body, this, 0, &id);
    }
    ~QueueThread()
    {
        SetEvent(makeQueue);
        WaitForSingleObject(queueMade, 5000);
        PostThreadMessage(id, WM_QUIT, 0, 0);
        WaitForSingleObject(thread, 5000);
        CloseHandle(thread);
        CloseHandle(makeQueue);
        CloseHandle(queueMade);
    }
    static DWORD Body(void* p)
    {
        auto* self = static_cast<QueueThread*>(p);
        WaitForSingleObject(self->makeQueue, INFINITE);
        MSG m;
        PeekMessage(&m, 0, 0, 0, PM_NOREMOVE);
        SetEvent(self->queueMade);
        while (GetMessage(&m, 0, 0, 0) > 0) PostMessage(self->echo, m.message, m.wParam, m.lParam);
        return 0;
    }
};

TEST(MessageQueues, PostThreadMessageNeedsTheQueueAndFailsAfterTheThreadEnded)
{
    mwkwin::TestWindow echo;
    DWORD id;
    {
        QueueThread t(echo.hwnd());
        id = t.id;
        EXPECT_FALSE(PostThreadMessage(t.id, WM_USER, 1, 0)) << "posted before the first peek";
        SetEvent(t.makeQueue);
        ASSERT_EQ(WaitForSingleObject(t.queueMade, 5000), WAIT_OBJECT_0);
        EXPECT_TRUE(PostThreadMessage(t.id, WM_USER, 2, 0));
        ASSERT_TRUE(echo.WaitFor(WM_USER, 5000));
        EXPECT_EQ(echo.Messages(WM_USER).at(0).wParam, 2u);
    }
    EXPECT_FALSE(PostThreadMessage(id, WM_USER, 3, 0)) << "posted to an ended thread";
    EXPECT_FALSE(PostThreadMessage(0, WM_USER, 3, 0));
    EXPECT_FALSE(PostThreadMessage(0xFFFFFFF0u, WM_USER, 3, 0));
}

TEST(MessageQueues, OwnQueueIsFifoWithFiltersPeekAndQuit)
{
    std::thread([] {
        MSG m{};
        EXPECT_FALSE(PeekMessage(&m, 0, 0, 0, PM_REMOVE)); // makes the queue, finds nothing
        DWORD me = GetCurrentThreadId();
        int marker = 0;
        for (UINT i = 0; i < 5; ++i)
            ASSERT_TRUE(PostThreadMessage(me, WM_USER + i, i, i == 4 ? intptr_t(&marker) : -1));
        ASSERT_TRUE(PeekMessage(&m, 0, 0, 0, PM_NOREMOVE));
        EXPECT_EQ(m.message, WM_USER);
        ASSERT_TRUE(PeekMessage(&m, 0, WM_USER + 3, WM_USER + 4, PM_REMOVE));
        EXPECT_EQ(m.message, WM_USER + 3);
        EXPECT_EQ(m.lParam, -1) << "lParam is signed";
        EXPECT_FALSE(PeekMessage(&m, 1, 0, 0, PM_REMOVE)) << "no window messages here";
        for (UINT want : {0u, 1u, 2u, 4u}) {
            ASSERT_EQ(GetMessage(&m, 0, 0, 0), TRUE);
            EXPECT_EQ(m.message, WM_USER + want);
            EXPECT_EQ(m.wParam, want);
        }
        EXPECT_EQ(reinterpret_cast<int*>(m.lParam), &marker) << "a pointer survives in lParam";
        PostQuitMessage(3);
        EXPECT_EQ(GetMessage(&m, 0, 0, 0), FALSE);
        EXPECT_EQ(m.wParam, 3u);
        EXPECT_FALSE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
    }).join();
}

TEST(MessageQueues, GetMessageBlocksUntilAPostArrives)
{
    std::atomic<DWORD> id{0};
    std::atomic<bool> got{false};
    std::thread receiver([&] {
        MSG m;
        PeekMessage(&m, 0, 0, 0, PM_NOREMOVE);
        id = GetCurrentThreadId();
        GetMessage(&m, 0, 0, 0);
        got = m.message == WM_USER + 9;
    });
    while (id == 0) Sleep(1);
    Sleep(30);
    EXPECT_FALSE(got.load());
    EXPECT_TRUE(PostThreadMessage(id, WM_USER + 9, 0, 0));
    receiver.join();
    EXPECT_TRUE(got.load());
}

TEST(Windows, PostToAnUnknownOrDestroyedWindowFails)
{
    EXPECT_FALSE(PostMessage(0, WM_USER, 0, 0));
    EXPECT_FALSE(PostMessage(HWND(0xDEAD0000u), WM_USER, 0, 0));
    HWND gone;
    {
        mwkwin::TestWindow w;
        gone = w.hwnd();
        EXPECT_TRUE(IsWindow(gone));
        EXPECT_TRUE(PostMessage(gone, WM_USER + 1, 5, -5));
        ASSERT_EQ(w.Count(WM_USER + 1), 1);
        MSG m = w.Messages().at(0);
        EXPECT_EQ(m.hwnd, gone);
        EXPECT_EQ(m.wParam, 5u);
        EXPECT_EQ(m.lParam, -5);
    }
    EXPECT_FALSE(IsWindow(gone));
    EXPECT_FALSE(PostMessage(gone, WM_USER, 0, 0));
    mwkwin::TestWindow next;
    EXPECT_NE(next.hwnd(), gone) << "ids are not reused";
    EXPECT_FALSE(mwkwin::UnregisterWindow(gone));
    EXPECT_EQ(mwkwin::RegisterWindow(nullptr), 0u);
}

TEST(Windows, MessagesArriveInOrderAndCanBeWaitedFor)
{
    mwkwin::TestWindow w;
    std::thread poster([&] {
        for (WPARAM i = 0; i < 100; ++i) PostMessage(w.hwnd(), WM_USER, i, 0);
        PostMessage(w.hwnd(), WM_USER + 1, 0, 0);
    });
    EXPECT_TRUE(w.WaitFor(WM_USER + 1, 5000));
    poster.join();
    auto all = w.Messages(WM_USER);
    ASSERT_EQ(all.size(), 100u);
    for (WPARAM i = 0; i < 100; ++i) EXPECT_EQ(all[i].wParam, i);
    EXPECT_TRUE(w.WaitFor(WM_USER, 0, 100));
    EXPECT_FALSE(w.WaitFor(WM_USER, 20, 101));
    EXPECT_FALSE(w.WaitFor(WM_USER + 2, 20));
    w.Clear();
    EXPECT_EQ(w.Count(WM_USER), 0);
}

// A sink that is slow to take a message, to show that unregistering waits for it.
class SlowSink : public mwkwin::WindowSink
{
public:
    std::atomic<bool> inside{false};
    std::atomic<int> taken{0};
    void OnPost(const MSG&) override
    {
        inside = true;
        Sleep(50);
        taken++;
        inside = false;
    }
};

TEST(Windows, NoPostReachesASinkAfterUnregisterReturned)
{
    auto sink = std::make_shared<SlowSink>();
    HWND w = mwkwin::RegisterWindow(sink);
    std::atomic<bool> stop{false};
    std::thread poster([&] {
        while (!stop) PostMessage(w, WM_USER, 0, 0);
    });
    while (sink->taken == 0) Sleep(1);
    ASSERT_TRUE(mwkwin::UnregisterWindow(w));
    EXPECT_FALSE(sink->inside.load());
    int after = sink->taken;
    Sleep(80);
    EXPECT_EQ(sink->taken.load(), after);
    stop = true;
    poster.join();
}

class SelfClosingSink : public mwkwin::WindowSink
{
public:
    HWND self = 0;
    BOOL result = FALSE;
    void OnPost(const MSG&) override { result = mwkwin::UnregisterWindow(self); }
};

TEST(Windows, ASinkMayUnregisterItselfWithoutDeadlock)
{
    auto sink = std::make_shared<SelfClosingSink>();
    sink->self = mwkwin::RegisterWindow(sink);
    EXPECT_TRUE(PostMessage(sink->self, WM_USER, 0, 0));
    EXPECT_TRUE(sink->result);
    EXPECT_FALSE(PostMessage(sink->self, WM_USER, 0, 0));
}

TEST(Windows, GeometryOfATestWindowAndOfTheDesktop)
{
    RECT r{};
    {
        mwkwin::TestWindow w;
        w.SetWindowRect({100, 50, 356, 242});
        ASSERT_TRUE(GetClientRect(w.hwnd(), &r));
        EXPECT_EQ(r.left, 0);
        EXPECT_EQ(r.right, 256);
        EXPECT_EQ(r.bottom, 192);
        ASSERT_TRUE(GetWindowRect(w.hwnd(), &r));
        EXPECT_EQ(r.left, 100);
        EXPECT_EQ(r.top, 50);
        EXPECT_FALSE(GetClientRect(w.hwnd(), nullptr));
    }
    EXPECT_FALSE(GetClientRect(HWND(0xBAD0000u), &r));

    HWND desk = GetDesktopWindow();
    EXPECT_EQ(GetDesktopWindow(), desk);
    ASSERT_TRUE(GetWindowRect(desk, &r));
    EXPECT_EQ(r.right - r.left, 1920);
    mwkwin::SetDesktopRect({0, 0, 800, 600});
    ASSERT_TRUE(GetClientRect(desk, &r));
    EXPECT_EQ(r.right, 800);
    mwkwin::FailDesktopRect(true);
    EXPECT_FALSE(GetWindowRect(desk, &r));
    mwkwin::FailDesktopRect(false);
    mwkwin::SetDesktopRect({0, 0, 1920, 1080});
    EXPECT_FALSE(mwkwin::UnregisterWindow(desk));
}

TEST(Windows, RedrawIsCountedAndPaintsNowOnlyOnTheWindowsThread)
{
    mwkwin::TestWindow w;
    int paints = 0;
    w.SetPaintCallback([&] {
        paints++;
        RECT r;
        EXPECT_TRUE(GetClientRect(w.hwnd(), &r)); // a paint may ask for the geometry
    });
    EXPECT_TRUE(RedrawWindow(w.hwnd(), nullptr, nullptr, RDW_INVALIDATE));
    EXPECT_EQ(paints, 0);
    EXPECT_TRUE(RedrawWindow(w.hwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW));
    EXPECT_EQ(paints, 1);
    std::thread([&] { RedrawWindow(w.hwnd(), nullptr, nullptr, RDW_UPDATENOW); }).join();
    EXPECT_EQ(paints, 1);
    EXPECT_EQ(w.RedrawCount(), 3);
    EXPECT_FALSE(RedrawWindow(0, nullptr, nullptr, RDW_UPDATENOW));
}

} // namespace

// The window bridge: engine threads post to Qt windows through the registry, in order per
// thread, also while a window is being destroyed; the geometry the engine reads; redraws; and
// the dialogs' hand-over of the buffering message to the main frame.
#include "app/bridge/qt_window.h"
#include "app/scaled_dialog.h"
#include "engine/api/mwk_types.h"
#include "platform/gdi/gdi.h"
#include "platform/win/messages.h"
#include "tests/app/support/app_test.h"

#include <QCoreApplication>
#include <QObject>

#include <atomic>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace
{

using apptest::AppTest;
using apptest::WaitUntil;

// A Qt object that keeps every engine message it gets.
class Recorder : public QObject
{
public:
    Recorder() : window(this) {}
    bool event(QEvent* e) override
    {
        if (e->type() != CEngineEvent::Type()) return QObject::event(e);
        received.push_back(static_cast<CEngineEvent*>(e)->Msg());
        return true;
    }
    std::vector<MSG> received;
    CQtWindow window;
};

class QtWindowBridge : public AppTest
{
};

TEST_F(QtWindowBridge, PostsArriveOnTheGuiThreadInOrderPerThread)
{
    Recorder r;
    ASSERT_NE(r.window.hwnd(), HWND(0));
    constexpr int kThreads = 4, kPosts = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPosts; ++i)
                EXPECT_TRUE(PostMessage(r.window.hwnd(), WM_USER + UINT(t), WPARAM(i), 0));
        });
    for (auto& th : threads) th.join();
    ASSERT_TRUE(WaitUntil([&] { return r.received.size() == size_t(kThreads * kPosts); }));
    std::map<UINT, WPARAM> next;
    for (const MSG& m : r.received) {
        EXPECT_EQ(m.hwnd, r.window.hwnd());
        EXPECT_EQ(m.wParam, next[m.message]++) << "thread " << m.message - WM_USER;
    }
}

TEST_F(QtWindowBridge, WindowsDestroyedWhileThreadsPostDoNotCrash)
{
    for (int round = 0; round < 20; ++round) {
        auto r = std::make_unique<Recorder>();
        const HWND hwnd = r->window.hwnd();
        std::atomic<bool> go{true};
        std::atomic<int> failedAfter{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 3; ++t)
            threads.emplace_back([&] {
                while (go) PostMessage(hwnd, WM_USER, 0, 0);
            });
        QCoreApplication::processEvents();
        r.reset(); // unregisters first, with posts in flight
        for (int i = 0; i < 100; ++i)
            if (!PostMessage(hwnd, WM_USER, 0, 0)) ++failedAfter;
        go = false;
        for (auto& th : threads) th.join();
        EXPECT_EQ(failedAfter, 100) << "a post after the window has gone fails";
        EXPECT_FALSE(IsWindow(hwnd));
        QCoreApplication::processEvents(); // nothing queued for the dead object is delivered
    }
}

TEST_F(QtWindowBridge, GeometryAndRedrawsReachTheEngine)
{
    Recorder r;
    RECT rc{};
    EXPECT_FALSE(GetClientRect(r.window.hwnd(), &rc)) << "no geometry yet";
    r.window.SetGeometry(QRect(30, 40, 352, 288));
    ASSERT_TRUE(GetClientRect(r.window.hwnd(), &rc));
    EXPECT_EQ(rc.left, 0);
    EXPECT_EQ(rc.right, 352);
    EXPECT_EQ(rc.bottom, 288);
    ASSERT_TRUE(GetWindowRect(r.window.hwnd(), &rc));
    EXPECT_EQ(rc.left, 30);
    EXPECT_EQ(rc.top, 40);
    EXPECT_EQ(rc.right, 382);
    EXPECT_EQ(rc.bottom, 328);

    std::thread([&] { RedrawWindow(r.window.hwnd(), nullptr, nullptr, RDW_INVALIDATE); }).join();
    ASSERT_TRUE(WaitUntil([&] { return !r.received.empty(); }));
    EXPECT_EQ(r.received[0].message, WM_PAINT);
    EXPECT_EQ(r.received[0].wParam, WPARAM(RDW_INVALIDATE));
}

TEST_F(QtWindowBridge, TheSurfaceShowsWhatTheEngineDrew)
{
    Recorder r;
    r.window.SetGeometry(QRect(0, 0, 4, 2));
    const std::shared_ptr<mwkwin::WindowSurface> surface = r.window.Surface();
    ASSERT_TRUE(surface) << "the window layer hands every window its surface";

    // A 2 x 1 top-down 24-bit bitmap: blue-green-red bytes, rows padded to 4.
    const uint8_t bits[8] = {0x30, 0x20, 0x10, 0xFF, 0x00, 0x80, 0, 0};
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = 2;
    info.bmiHeader.biHeight = -1;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    std::thread([&] {
        HDC dc = GetDC(r.window.hwnd());
        EXPECT_EQ(
            SetDIBitsToDevice(dc, 1, 1, 2, 1, 0, 0, 0, 1, bits, sizeof bits, &info, DIB_RGB_COLORS),
            1);
        ReleaseDC(r.window.hwnd(), dc);
    }).join();
    ASSERT_TRUE(WaitUntil([&] { return !r.received.empty(); }));
    EXPECT_EQ(r.received[0].message, WM_PAINT);
    const mwkwin::SurfaceLock lock(*surface);
    const auto& px = lock.pixels();
    ASSERT_TRUE(px.bits);
    ASSERT_EQ(px.width, 4);
    const uint32_t* row = px.bits + px.stride / 4 * 1;
    EXPECT_EQ(row[1] & 0xFFFFFF, 0x102030u);
    EXPECT_EQ(row[2] & 0xFFFFFF, 0x8000FFu);
}

// A dialog that keeps the engine messages its base hands on.
class Pane : public CScaledDialog
{
public:
    Pane() : CScaledDialog(IDD_SETTINGS, nullptr) {}
    std::vector<MSG> messages;

protected:
    void OnEngineMessage(const MSG& m) override { messages.push_back(m); }
};

TEST_F(QtWindowBridge, BufferingGoesToTheMainFrame)
{
    std::vector<WPARAM> buffering;
    CScaledDialog::SetBufferingHandler([&](WPARAM w) { buffering.push_back(w); });
    Pane pane;
    std::thread([&] {
        PostMessage(pane.hwnd(), WM_PLAYER_BUFFERING, 1, 0);
        PostMessage(pane.hwnd(), WM_PLAYER_POSITION, 1500, 0);
        PostMessage(pane.hwnd(), WM_PLAYER_BUFFERING, 0, 0);
    }).join();
    ASSERT_TRUE(WaitUntil([&] { return buffering.size() == 2 && pane.messages.size() == 1; }));
    EXPECT_EQ(buffering, (std::vector<WPARAM>{1, 0}));
    EXPECT_EQ(pane.messages[0].message, WM_PLAYER_POSITION);
    EXPECT_EQ(pane.messages[0].wParam, 1500u);
    CScaledDialog::SetBufferingHandler(nullptr);
}

} // namespace

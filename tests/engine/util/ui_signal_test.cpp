#include "engine/util/ui_signal.h"

#include "platform/win/test_window.h"
#include "platform/win/win32.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace
{

struct Call {
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
    uintptr_t user;
};

// Callback receivers record here; one test at a time uses it.
std::mutex g_callsMutex;
std::vector<Call> g_calls;

void Record(uint32_t message, uintptr_t wParam, intptr_t lParam, uintptr_t user)
{
    std::lock_guard lock(g_callsMutex);
    g_calls.push_back({message, wParam, lParam, user});
}

uintptr_t AsTarget(UISignalCallback f)
{
    return reinterpret_cast<uintptr_t>(f);
}

class UISignalTest : public ::testing::Test
{
protected:
    void SetUp() override { g_calls.clear(); }

    // Progress positions posted by one step reported after each unit 0..length-1.
    std::vector<uintptr_t> Positions(CUISignal& s, uint64_t length, int granularity)
    {
        g_calls.clear();
        s.SetProgressParameters(AsTarget(Record), UISIGNAL_CALLBACK, granularity, 0);
        s.StartStep(length, CONVERSION_STEP_ENCODE_VIDEO);
        for (uint64_t p = 0; p < length; ++p) s.Progress(p);
        s.EndStep();
        std::vector<uintptr_t> out;
        for (const Call& c : g_calls)
            if (c.message == WM_CONVERSION_PROGRESS) out.push_back(c.wParam);
        return out;
    }
};

TEST_F(UISignalTest, StepOf150PostsAtEveryTenthAndAtTheLastPosition)
{
    CUISignal s;
    EXPECT_EQ(Positions(s, 150, 15), (std::vector<uintptr_t>{10, 20, 30, 40, 50, 60, 70, 80, 90,
                                                             100, 110, 120, 130, 140, 149}));
    EXPECT_EQ(Positions(s, 10, 15), (std::vector<uintptr_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(Positions(s, 150, 0).size(), 15u) << "granularity 0 means 15";
    EXPECT_EQ(s.GetGranularity(), 15u);
    EXPECT_EQ(Positions(s, 100, 4), (std::vector<uintptr_t>{25, 50, 75, 99}));
    // A negative granularity is taken as the unsigned word it is: a message at every unit.
    EXPECT_EQ(Positions(s, 5, -1), (std::vector<uintptr_t>{0, 1, 2, 3, 4}));
}

TEST_F(UISignalTest, StepMessagesCarryLengthBitAndEnd)
{
    CUISignal s;
    s.SetProgressParameters(AsTarget(Record), UISIGNAL_CALLBACK, 15, 0x5EED);
    s.StartStep(300, CONVERSION_STEP_FILTER_AUDIO);
    s.EndStep();
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0].message, WM_CONVERSION_STEP_BEGIN);
    EXPECT_EQ(g_calls[0].wParam, 300u);
    EXPECT_EQ(g_calls[0].lParam, CONVERSION_STEP_FILTER_AUDIO);
    EXPECT_EQ(g_calls[0].user, 0x5EEDu) << "the progress callback gets the user word";
    EXPECT_EQ(g_calls[1].message, WM_CONVERSION_STEP_END);
    EXPECT_EQ(g_calls[1].wParam, 0u);
    EXPECT_EQ(g_calls[1].lParam, 0);
}

TEST_F(UISignalTest, HugeStepIsScaledIntoSigned32Bits)
{
    CUISignal s;
    s.SetProgressParameters(AsTarget(Record), UISIGNAL_CALLBACK, 15, 0);
    const uint64_t length = 3000000000u;
    s.StartStep(length, CONVERSION_STEP_ENCODE_AUDIO);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].wParam, 2147483647u);
    for (uint64_t p = 0; p < length; p += 1000) s.Progress(p);
    s.Progress(length - 1);
    std::vector<uintptr_t> posted;
    for (const Call& c : g_calls)
        if (c.message == WM_CONVERSION_PROGRESS) posted.push_back(c.wParam);
    ASSERT_EQ(posted.size(), 15u);
    EXPECT_LE(posted.back(), 2147483646u);
    EXPECT_GE(posted.back(), 2147483640u);
    for (size_t i = 1; i < posted.size(); ++i) EXPECT_GT(posted[i], posted[i - 1]);

    // An exact fit is not scaled.
    g_calls.clear();
    s.StartStep(2147483647u, CONVERSION_STEP_ENCODE_AUDIO);
    s.Progress(2147483646u);
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0].wParam, 2147483647u);
    EXPECT_EQ(g_calls[1].wParam, 2147483646u);
}

TEST_F(UISignalTest, SetRangeRescalesAndMovesTheThresholdOnByTheNewIncrement)
{
    CUISignal s;
    s.SetProgressParameters(AsTarget(Record), UISIGNAL_CALLBACK, 10, 0);
    s.StartStep(100, CONVERSION_STEP_ENCODE_VIDEO); // increment 10, threshold 10
    s.SetRange(200);                                // increment 20, threshold 30
    s.Progress(29);
    s.Progress(30);
    ASSERT_EQ(g_calls.size(), 3u);
    EXPECT_EQ(g_calls[1].message, WM_CONVERSION_SET_RANGE);
    EXPECT_EQ(g_calls[1].wParam, 200u);
    EXPECT_EQ(g_calls[2].message, WM_CONVERSION_PROGRESS);
    EXPECT_EQ(g_calls[2].wParam, 30u);
    s.SetRange(4000000000u);
    EXPECT_EQ(g_calls.back().wParam, 2147483647u);
}

TEST_F(UISignalTest, ProgressThroughAWindowAndAThread)
{
    mwkwin::TestWindow window;
    CUISignal s;
    s.SetProgressParameters(window.hwnd(), UISIGNAL_WINDOW, 15, 0);
    s.StartStep(30, CONVERSION_STEP_ENCODE_VIDEO);
    for (int p = 0; p < 30; ++p) s.Progress(p);
    s.EndStep();
    ASSERT_TRUE(window.WaitFor(WM_CONVERSION_STEP_END, 1000));
    auto all = window.Messages();
    ASSERT_EQ(all.size(), 17u); // begin, 15 progress (2, 4, ..., 28, 29), end
    EXPECT_EQ(all.front().message, WM_CONVERSION_STEP_BEGIN);
    EXPECT_EQ(all.front().wParam, 30u);
    EXPECT_EQ(all[1].wParam, 2u);
    EXPECT_EQ(all[15].wParam, 29u);

    std::atomic<DWORD> tid{0};
    std::vector<MSG> got;
    std::thread receiver([&] {
        MSG m;
        PeekMessage(&m, 0, 0, 0, PM_NOREMOVE);
        tid = GetCurrentThreadId();
        while (GetMessage(&m, 0, 0, 0) > 0) got.push_back(m);
    });
    while (tid == 0) Sleep(1);
    s.SetProgressParameters(tid, UISIGNAL_THREAD, 2, 0);
    s.StartStep(4, CONVERSION_STEP_ENCODE_AUDIO);
    for (int p = 0; p < 4; ++p) s.Progress(p);
    s.EndStep();
    PostThreadMessage(tid, WM_QUIT, 0, 0);
    receiver.join();
    ASSERT_EQ(got.size(), 4u); // begin, 2, 3, end
    EXPECT_EQ(got[0].lParam, CONVERSION_STEP_ENCODE_AUDIO);
    EXPECT_EQ(got[1].wParam, 2u);
    EXPECT_EQ(got[2].wParam, 3u);
    EXPECT_EQ(got[3].message, WM_CONVERSION_STEP_END);
}

TEST_F(UISignalTest, WithoutAProgressReceiverNothingIsPostedButTheEndIsRaised)
{
    mwkwin::TestWindow window;
    CUISignal s; // progress parameters never set
    s.SetEndOfConversionSignal(window.hwnd(), UISIGNAL_WINDOW, 2555);
    s.StartStep(150, CONVERSION_STEP_ENCODE_VIDEO);
    for (int p = 0; p < 150; ++p) s.Progress(p);
    s.EndStep();
    s.SignalEnd(CNV_OK, 0);
    ASSERT_TRUE(window.WaitFor(2555, 1000));
    EXPECT_EQ(window.Messages().size(), 1u);

    // A type that names no receiver clears the one before.
    CUISignal t;
    t.SetProgressParameters(window.hwnd(), UISIGNAL_WINDOW, 15, 0);
    t.SetProgressParameters(window.hwnd(), UISIGNAL_EVENT, 15, 0);
    t.StartStep(10, CONVERSION_STEP_ENCODE_VIDEO);
    t.Post(WM_USER, 0, 0);
    EXPECT_EQ(window.Messages().size(), 1u);
}

TEST_F(UISignalTest, EndSignalThroughEachType)
{
    // Event.
    {
        HANDLE e = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        CUISignal s;
        s.SetEndOfConversionSignal(reinterpret_cast<uintptr_t>(e), UISIGNAL_EVENT, 2555);
        s.SignalEnd(CNV_ERR_INTERNAL, 0);
        EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
        CloseHandle(e);
    }
    // Window.
    {
        mwkwin::TestWindow window;
        CUISignal s;
        s.SetEndOfConversionSignal(window.hwnd(), UISIGNAL_WINDOW, 2555);
        s.SignalEnd(CNV_ERR_OUT_OF_MEMORY, 77);
        ASSERT_EQ(window.Count(2555), 1);
        EXPECT_EQ(window.Messages()[0].wParam, uintptr_t(CNV_ERR_OUT_OF_MEMORY));
        EXPECT_EQ(window.Messages()[0].lParam, 77);
    }
    // Thread.
    {
        std::atomic<DWORD> tid{0};
        MSG got{};
        std::thread receiver([&] {
            MSG m;
            PeekMessage(&m, 0, 0, 0, PM_NOREMOVE);
            tid = GetCurrentThreadId();
            GetMessage(&got, 0, 0, 0);
        });
        while (tid == 0) Sleep(1);
        CUISignal s;
        s.SetEndOfConversionSignal(tid, UISIGNAL_THREAD, 2555);
        s.SignalEnd(CNV_ERR_CORRUPTED_FILE, 0);
        receiver.join();
        EXPECT_EQ(got.message, 2555u);
        EXPECT_EQ(got.wParam, uintptr_t(CNV_ERR_CORRUPTED_FILE));
    }
    // Callback: its fourth argument is 0, not the progress user word.
    {
        CUISignal s;
        s.SetProgressParameters(AsTarget(Record), UISIGNAL_CALLBACK, 15, 0xFACE);
        s.SetEndOfConversionSignal(AsTarget(Record), UISIGNAL_CALLBACK, 2555);
        g_calls.clear();
        s.SignalEnd(CNV_OK, 5);
        ASSERT_EQ(g_calls.size(), 1u);
        EXPECT_EQ(g_calls[0].message, 2555u);
        EXPECT_EQ(g_calls[0].wParam, 0u);
        EXPECT_EQ(g_calls[0].lParam, 5);
        EXPECT_EQ(g_calls[0].user, 0u);
    }
    // No end signal set, or an unknown type: nothing happens.
    {
        CUISignal s;
        s.SignalEnd(CNV_OK, 0);
        s.SetEndOfConversionSignal(AsTarget(Record), _UISignalType(9), 2555);
        g_calls.clear();
        s.SignalEnd(CNV_OK, 0);
        EXPECT_TRUE(g_calls.empty());
    }
}

TEST_F(UISignalTest, CancelIsSeenByTheConversionThread)
{
    CUISignal s;
    EXPECT_FALSE(s.IsCancelled());
    std::atomic<int> polls{0};
    std::thread conversion([&] {
        while (!s.IsCancelled()) polls++;
    });
    while (polls == 0) std::this_thread::yield();
    s.SetCancel(true);
    conversion.join();
    EXPECT_TRUE(s.IsCancelled());
    s.SetCancel(false);
    EXPECT_FALSE(s.IsCancelled());
}

} // namespace

#include "engine/util/thread_start.h"
#include "platform/win/win_test_hooks.h"

#include <gtest/gtest.h>

#include <atomic>

namespace
{

// Runs a message loop until WM_QUIT and counts what it received before.
class Looper
{
public:
    void Loop(uintptr_t argument)
    {
        seenArgument = argument;
        seenPriority = GetThreadPriority(GetCurrentThread());
        MSG m;
        while (GetMessage(&m, 0, 0, 0) > 0)
            if (m.message == WM_USER) received++;
    }
    std::atomic<uintptr_t> seenArgument{0};
    std::atomic<int> seenPriority{99};
    std::atomic<int> received{0};
};

void Join(ThreadStartInfo& info)
{
    ASSERT_EQ(WaitForSingleObject(info.thread, 5000), WAIT_OBJECT_0);
    CloseHandle(info.thread);
}

TEST(ThreadStart, AMessagePostedRightAfterTheStartIsReceived)
{
    // A race would show only now and then, so start many threads.
    for (int i = 0; i < 200; ++i) {
        Looper looper;
        ThreadStartInfo info;
        info.Set(&looper, &Looper::Loop, THREAD_PRIORITY_NORMAL);
        ASSERT_NE(StartThread(info), nullptr);
        ASSERT_NE(info.threadId, 0u);
        EXPECT_EQ(info.readyEvent, nullptr);
        ASSERT_TRUE(PostThreadMessage(info.threadId, WM_USER, 0, 0)) << "start " << i;
        ASSERT_TRUE(PostThreadMessage(info.threadId, WM_QUIT, 0, 0));
        Join(info);
        ASSERT_EQ(looper.received.load(), 1);
    }
}

TEST(ThreadStart, PriorityAndArgumentReachTheThread)
{
    for (int priority :
         {THREAD_PRIORITY_BELOW_NORMAL, THREAD_PRIORITY_NORMAL, THREAD_PRIORITY_ABOVE_NORMAL}) {
        Looper looper;
        ThreadStartInfo info;
        info.Set(&looper, &Looper::Loop, priority, 0xABCD);
        ASSERT_NE(StartThread(info), nullptr);
        EXPECT_EQ(info.argumentPassed, 0xABCDu);
        PostThreadMessage(info.threadId, WM_QUIT, 0, 0);
        Join(info);
        EXPECT_EQ(looper.seenPriority.load(), priority);
        EXPECT_EQ(looper.seenArgument.load(), 0xABCDu);
    }
}

TEST(ThreadStart, AFailedStartReturnsAtOnceAndLeavesNoEventOpen)
{
    int events = mwkwin::LiveHandleCount(mwkwin::HandleKind::Event);
    int threads = mwkwin::LiveHandleCount(mwkwin::HandleKind::Thread);
    Looper looper;
    ThreadStartInfo info;
    info.Set(&looper, &Looper::Loop, THREAD_PRIORITY_NORMAL);

    mwkwin::FailNextThreadCreations(1);
    EXPECT_EQ(StartThread(info), nullptr);
    EXPECT_EQ(info.thread, nullptr);
    EXPECT_EQ(info.readyEvent, nullptr);
    EXPECT_EQ(mwkwin::LiveHandleCount(mwkwin::HandleKind::Event), events);
    EXPECT_EQ(mwkwin::LiveHandleCount(mwkwin::HandleKind::Thread), threads);

    mwkwin::FailNextEventCreations(1); // no ready event: no thread either
    EXPECT_EQ(StartThread(info), nullptr);
    EXPECT_EQ(mwkwin::LiveHandleCount(mwkwin::HandleKind::Thread), threads);
}

// The record serves a class with several bases, whose member pointers are not plain.
struct TimerBase {
    virtual ~TimerBase() = default;
    int timerWord = 1;
};
struct PlayerBase {
    virtual ~PlayerBase() = default;
    int playerWord = 2;
};
class Monitor : public PlayerBase, public TimerBase
{
public:
    void Run(uintptr_t) { sum = playerWord + timerWord * 10; }
    std::atomic<int> sum{0};
};

TEST(ThreadStart, ExRecordRunsAMemberOfAClassWithSeveralBases)
{
    Monitor monitor;
    ThreadStartInfoEx info;
    info.Set(&monitor, &Monitor::Run, THREAD_PRIORITY_NORMAL);
    EXPECT_EQ(info.owner, &monitor);
    ASSERT_NE(StartThread(info), nullptr);
    Join(info);
    EXPECT_EQ(monitor.sum.load(), 12);
}

} // namespace

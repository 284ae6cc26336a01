#include "platform/win/win32.h"
#include "platform/win/win_test_hooks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace
{

TEST(TimeGetTime, CountsMillisecondsAndWrapsAt32Bits)
{
    DWORD a = timeGetTime();
    Sleep(20);
    DWORD b = timeGetTime();
    EXPECT_GE(b - a, 20u);
    EXPECT_LT(b - a, 2000u);

    mwkwin::SetTimeGetTime(0xFFFFFFFFu - 15);
    DWORD before = timeGetTime();
    EXPECT_GE(before, 0xFFFFFFFFu - 15);
    Sleep(40);
    DWORD after = timeGetTime();
    EXPECT_LT(after, 2000u) << "did not wrap";
    EXPECT_GE(DWORD(after - before), 40u) << "unsigned differences span the wrap";
    mwkwin::ResetTimeGetTime();
}

TEST(TimeDevice, CapsPeriodsAndFaultHook)
{
    TIMECAPS caps{};
    ASSERT_EQ(timeGetDevCaps(&caps, sizeof caps), TIMERR_NOERROR);
    EXPECT_EQ(caps.wPeriodMin, 1u);
    EXPECT_GE(caps.wPeriodMax, 1000u);
    mwkwin::FailTimeGetDevCaps(true);
    EXPECT_NE(timeGetDevCaps(&caps, sizeof caps), TIMERR_NOERROR);
    mwkwin::FailTimeGetDevCaps(false);

    int balance = mwkwin::TimePeriodBalance();
    EXPECT_EQ(timeBeginPeriod(50), TIMERR_NOERROR);
    EXPECT_EQ(mwkwin::TimePeriodBalance(), balance + 1);
    EXPECT_EQ(timeEndPeriod(50), TIMERR_NOERROR);
    EXPECT_EQ(mwkwin::TimePeriodBalance(), balance);
    EXPECT_EQ(timeBeginPeriod(0), TIMERR_NOCANDO);
}

struct Counter {
    std::atomic<int> calls{0};
    std::atomic<UINT> lastId{0};
    std::atomic<bool> inside{false};
    int sleepMs = 0;
};

void CountCallback(UINT id, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR)
{
    auto* c = reinterpret_cast<Counter*>(user);
    c->inside = true;
    c->lastId = id;
    if (c->sleepMs) Sleep(DWORD(c->sleepMs));
    c->calls++;
    c->inside = false;
}

TEST(TimeSetEvent, OneShotFiresOnceWithItsIdAndUserWord)
{
    Counter c;
    UINT id = timeSetEvent(10, 0, CountCallback, DWORD_PTR(&c), TIME_ONESHOT);
    ASSERT_NE(id, 0u);
    for (int i = 0; i < 500 && c.calls == 0; ++i) Sleep(2);
    Sleep(40);
    EXPECT_EQ(c.calls.load(), 1);
    EXPECT_EQ(c.lastId.load(), id);
    EXPECT_EQ(timeKillEvent(id), TIMERR_NOCANDO) << "a fired one-shot is gone";
}

TEST(TimeSetEvent, PeriodicKeepsItsScheduleUntilKilled)
{
    Counter c;
    c.sleepMs = 15; // a schedule that restarts after each call would space them 35 ms apart
    auto t0 = std::chrono::steady_clock::now();
    UINT id = timeSetEvent(20, 5, CountCallback, DWORD_PTR(&c), TIME_PERIODIC);
    ASSERT_NE(id, 0u);
    while (c.calls < 10) Sleep(1);
    auto elapsed = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(timeKillEvent(id), TIMERR_NOERROR);
    // The tenth call is due at 200 ms and done 15 ms later; drifting, it would end at 350 ms.
    EXPECT_GE(elapsed, std::chrono::milliseconds(210));
    EXPECT_LT(elapsed, std::chrono::milliseconds(300));
    int n = c.calls;
    Sleep(60);
    EXPECT_EQ(c.calls.load(), n);
    EXPECT_EQ(timeKillEvent(id), TIMERR_NOCANDO);
}

TEST(TimeSetEvent, AfterKillReturnsNoCallbackRunsOrIsRunning)
{
    for (int round = 0; round < 10; ++round) {
        Counter c;
        c.sleepMs = 15;
        UINT id = timeSetEvent(1, 0, CountCallback, DWORD_PTR(&c), TIME_PERIODIC);
        ASSERT_NE(id, 0u);
        while (!c.inside) std::this_thread::yield(); // kill while one is in flight
        ASSERT_EQ(timeKillEvent(id), TIMERR_NOERROR);
        EXPECT_FALSE(c.inside.load()) << "round " << round;
        int n = c.calls;
        Sleep(25);
        EXPECT_EQ(c.calls.load(), n) << "round " << round;
    }
}

struct SelfKiller {
    std::atomic<UINT> id{0};
    std::atomic<int> calls{0};
    std::atomic<MMRESULT> result{12345};
};

void KillSelf(UINT id, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR)
{
    auto* s = reinterpret_cast<SelfKiller*>(user);
    s->calls++;
    s->result = timeKillEvent(id);
}

TEST(TimeSetEvent, ACallbackMayKillItsOwnTimer)
{
    SelfKiller s;
    s.id = timeSetEvent(5, 0, KillSelf, DWORD_PTR(&s), TIME_PERIODIC);
    ASSERT_NE(s.id.load(), 0u);
    for (int i = 0; i < 500 && s.calls == 0; ++i) Sleep(2);
    Sleep(50);
    EXPECT_EQ(s.calls.load(), 1);
    EXPECT_EQ(s.result.load(), TIMERR_NOERROR);
}

TEST(TimeSetEvent, RefusedRequestsAndFaultHook)
{
    Counter c;
    EXPECT_EQ(timeSetEvent(0, 0, CountCallback, 0, TIME_ONESHOT), 0u);
    EXPECT_EQ(timeSetEvent(10, 0, nullptr, 0, TIME_ONESHOT), 0u);
    EXPECT_EQ(timeSetEvent(10, 0, CountCallback, 0, 0x10), 0u); // event callbacks: not ours
    mwkwin::FailNextTimerCreations(1);
    EXPECT_EQ(timeSetEvent(10, 0, CountCallback, DWORD_PTR(&c), TIME_ONESHOT), 0u);
    UINT id = timeSetEvent(1000, 0, CountCallback, DWORD_PTR(&c), TIME_ONESHOT);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(timeKillEvent(id), TIMERR_NOERROR);
    EXPECT_EQ(timeKillEvent(id), TIMERR_NOCANDO);
    EXPECT_EQ(timeKillEvent(0), TIMERR_NOCANDO);
    EXPECT_EQ(c.calls.load(), 0);
}

} // namespace

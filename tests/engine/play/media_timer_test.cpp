/*
 * Runs CMediaTimer against the real clock through two small subclasses whose OnTimer counts its
 * calls. The tests start a timer, sleep or poll, and compare the counters, which are atomic so
 * that the callback may run on another thread. Both subclasses stop the timer in their own
 * destructors, because the override and the counters are gone by the time the base destructor
 * runs. Hooks from mwkwin inject failures, and the balance of begun and ended timer periods must
 * return to its starting value.
 */
#include "engine/play/media_timer.h"

#include "platform/win/win32.h"
#include "platform/win/win_test_hooks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

namespace
{

class CountingTimer : public CMediaTimer
{
public:
    explicit CountingTimer(UINT resolution = 50) : CMediaTimer(resolution) {}
    ~CountingTimer() override { Stop(); } // before the counter goes
    std::atomic<int> calls{0};

protected:
    void OnTimer() override { calls++; }
};

// A player's shape: the timer is its second base, at a non-zero offset.
struct FirstBase {
    virtual ~FirstBase() = default;
    int words[7] = {};
};
class TwoBasePlayer : public FirstBase, public CMediaTimer
{
public:
    TwoBasePlayer() : CMediaTimer(50) {}
    ~TwoBasePlayer() override { Stop(); }
    // Checked in the callback: if the timer's pointer were turned into the object without allowing
    // for the base's offset, this read would land elsewhere and count as a bad call.
    const int marker = 0x5EED;
    std::atomic<int> goodCalls{0};
    std::atomic<int> badCalls{0};

protected:
    void OnTimer() override { (marker == 0x5EED ? goodCalls : badCalls)++; }
};

bool WaitUntil(const std::function<bool()>& done, DWORD timeoutMs = 10000)
{
    const DWORD start = timeGetTime();
    while (!done()) {
        if (timeGetTime() - start > timeoutMs) return false;
        Sleep(5);
    }
    return true;
}

TEST(MediaTimer, PeriodicTimerFiresTwiceASecondAndNeverAfterStop)
{
    CountingTimer timer;
    EXPECT_EQ(timer.Resolution(), 50u);
    ASSERT_TRUE(timer.Start(500, false));
    Sleep(2000 + 250); // due at 500, 1000, 1500 and 2000 ms
    const int calls = timer.calls.load();
    // Four calls are due; one more or less is allowed for scheduling.
    EXPECT_GE(calls, 3);
    EXPECT_LE(calls, 5);
    EXPECT_TRUE(timer.Stop());
    const int atStop = timer.calls.load();
    Sleep(700);
    EXPECT_EQ(timer.calls.load(), atStop);
    EXPECT_FALSE(timer.Stop()) << "nothing left to stop";
}

TEST(MediaTimer, OneShotFiresOnce)
{
    CountingTimer timer;
    ASSERT_TRUE(timer.Start(30, true));
    ASSERT_TRUE(WaitUntil([&] { return timer.calls.load() >= 1; }));
    // Five times the delay, so a timer that repeats would have fired again.
    Sleep(150);
    EXPECT_EQ(timer.calls.load(), 1);
}

TEST(MediaTimer, StartReplacesARunningTimer)
{
    CountingTimer timer;
    ASSERT_TRUE(timer.Start(40, false));
    ASSERT_TRUE(timer.Start(40, false));
    Sleep(420); // one timer: about 10 calls; two would give about 20
    ASSERT_TRUE(timer.Stop());
    EXPECT_LE(timer.calls.load(), 13);
    const int atStop = timer.calls.load();
    Sleep(150);
    EXPECT_EQ(timer.calls.load(), atStop) << "the first timer still runs";
}

TEST(MediaTimer, UnreadableCapabilitiesGiveResolutionZeroAndTheTimerStillStarts)
{
    const int balance = mwkwin::TimePeriodBalance();
    mwkwin::FailTimeGetDevCaps(true);
    {
        CountingTimer timer;
        // Ends the failure as soon as the constructor has run, since that is where the
        // capabilities are read.
        mwkwin::FailTimeGetDevCaps(false);
        EXPECT_EQ(timer.Resolution(), 0u);
        EXPECT_EQ(mwkwin::TimePeriodBalance(), balance) << "no period was begun";
        ASSERT_TRUE(timer.Start(20, false));
        EXPECT_TRUE(WaitUntil([&] { return timer.calls.load() >= 2; }));
    }
    EXPECT_EQ(mwkwin::TimePeriodBalance(), balance);
}

TEST(MediaTimer, ResolutionIsClampedAndItsPeriodEndsWithTheTimer)
{
    const int balance = mwkwin::TimePeriodBalance();
    TIMECAPS caps{};
    ASSERT_EQ(timeGetDevCaps(&caps, sizeof caps), TIMERR_NOERROR);
    {
        CountingTimer low(0);
        EXPECT_EQ(low.Resolution(), caps.wPeriodMin);
        CountingTimer high(0xFFFFFFFFu);
        EXPECT_EQ(high.Resolution(), caps.wPeriodMax);
        // Each of the two timers begins a period of its own, even though both requests were out of
        // range.
        EXPECT_EQ(mwkwin::TimePeriodBalance(), balance + 2);
    }
    EXPECT_EQ(mwkwin::TimePeriodBalance(), balance);
}

TEST(MediaTimer, AFailedTimerCreationIsReported)
{
    CountingTimer timer;
    mwkwin::FailNextTimerCreations(1);
    EXPECT_FALSE(timer.Start(500, false));
    // The failed Start leaves nothing to stop, and the Start after it works on the same object.
    EXPECT_FALSE(timer.Stop());
    EXPECT_TRUE(timer.Start(500, false));
}

TEST(MediaTimer, TheCallbackReachesTheTimerSubobjectOfAPlayerWithTwoBases)
{
    TwoBasePlayer player;
    ASSERT_TRUE(player.Start(10, false));
    ASSERT_TRUE(WaitUntil([&] { return player.goodCalls.load() >= 3; }));
    player.Stop();
    EXPECT_EQ(player.badCalls.load(), 0);
}

} // namespace

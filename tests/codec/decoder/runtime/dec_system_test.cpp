/*
 * Tests the decoder's system layer: the tick clock, timeouts, the timer thread, and the wrappers
 * for threads, events and locks. Clock and timeout tests replace the performance counter and move
 * it by hand, so their limits are exact to one tick. Timer and thread tests run on real time and
 * allow some slack. Test hooks force failures, and handle counts taken before and after show
 * whether the failed paths released what they had opened.
 */
#include "codec/decoder/decoder_test_hooks.h"
#include "codec/decoder/runtime/dec_system.h"
#include "platform/win/win_test_hooks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace
{

// A counter that the test moves by hand, at a frequency the test chooses.
struct InjectedClock {
    explicit InjectedClock(int64_t frequency)
    {
        // The counter must be in place before clockInit, and the reset first drops what an earlier
        // clock set up. The callback captures this, so the destructor removes it before the
        // counter member goes away.
        mwkwin::InjectPerformanceCounter(frequency, [this] { return counter.load(); });
        dectest::clockReset();
        clockInit();
    }
    ~InjectedClock()
    {
        mwkwin::RestorePerformanceCounter();
        dectest::clockReset();
    }
    std::atomic<int64_t> counter{0};
};

TEST(DecSystemTest, TicksAreTenThousandPerSecond)
{
    InjectedClock clock(3579545);
    // 100 seconds' worth of counts give 1000000 ticks, and one more second adds 10000.
    clock.counter = 3579545ll * 100;
    const uint32_t t0 = clockTicks();
    clock.counter += 3579545;
    EXPECT_EQ(clockTicks() - t0, 10000u);
    EXPECT_EQ(t0, 1000000u);
    // Long past 2^32 ticks the count wraps instead of overflowing a conversion.
    EXPECT_EQ(ticksFromCounter(int64_t(3579545) * 429497, 3579545.0), uint32_t(4294970000ull));
    EXPECT_EQ(ticksFromCounter(-5, 3579545.0), 0u);
}

TEST(DecSystemTest, ClockFallsBackWithoutCounter)
{
    InjectedClock clock(0); // no usable counter
    mwkwin::SetTimeGetTime(1234);
    // The fallback takes milliseconds times 10: 1234 ms is 12340 ticks. The upper bound leaves a
    // second for time that passes before the read.
    const uint32_t t = clockTicks();
    mwkwin::ResetTimeGetTime();
    EXPECT_GE(t, 12340u);
    EXPECT_LT(t, 12340u + 10000u);
}

TEST(DecSystemTest, TimeoutCountTimeAndWrap)
{
    InjectedClock clock(10000); // one count per tick
    clock.counter = 1000;
    Timeout* t = timeoutCreate();
    ASSERT_NE(t, nullptr);

    // 5 countdowns end it before the time is up
    timeoutStart(t, 5, 5000);
    for (int i = 0; i < 4; ++i) {
        timeoutCountDown(t);
        EXPECT_EQ(timeoutPoll(t), 1);
    }
    timeoutCountDown(t);
    EXPECT_EQ(timeoutPoll(t), 0);

    // 5000 ms end it with counts left
    timeoutStart(t, 5, 5000);
    timeoutCountDown(t);
    // 5000 ms are 50000 ticks, so 49999 is the last tick at which the timeout still runs.
    clock.counter += 49999;
    EXPECT_EQ(timeoutPoll(t), 1);
    clock.counter += 1;
    EXPECT_EQ(timeoutPoll(t), 0);
    EXPECT_EQ(t->active, 0);

    // started where now + 10 x ms passes 2^32: runs across the wrap until the end
    clock.counter = 0xFFFFFFFFll - 100;
    timeoutStart(t, 5, 50); // 500 ticks, ends at 399 after the wrap
    EXPECT_EQ(t->wrap, 1);
    // The start tick is 4294967195, so 300 more is tick 199 after the wrap, still short of 399.
    clock.counter += 300;
    EXPECT_EQ(timeoutPoll(t), 1);
    clock.counter = int64_t(1) << 32; // tick 0 after the wrap
    EXPECT_EQ(timeoutPoll(t), 1);
    clock.counter += 398;
    EXPECT_EQ(timeoutPoll(t), 1);
    clock.counter += 1;
    EXPECT_EQ(timeoutPoll(t), 0);

    // stop, and null timeouts
    timeoutStart(t, 5, 50);
    timeoutStop(t);
    EXPECT_EQ(timeoutPoll(t), 0);
    // Start, count down and stop accept null and do nothing visible, and polling null reads as
    // ended.
    timeoutStart(nullptr, 1, 1);
    timeoutCountDown(nullptr);
    EXPECT_EQ(timeoutPoll(nullptr), 0);
    timeoutStop(nullptr);
    timeoutDestroy(t);
    // 5 lies 261 ticks after 0xFFFFFF00 across the wrap, so the order follows the shorter distance
    // and not the plain values.
    EXPECT_TRUE(ticksBefore(0xFFFFFF00u, 5u));
    EXPECT_FALSE(ticksBefore(5u, 0xFFFFFF00u));
}

void countCall(void* p)
{
    static_cast<std::atomic<int>*>(p)->fetch_add(1);
}

struct Calls {
    std::atomic<int> count{0};
    std::atomic<int64_t> lastNs{0};
};

void recordCall(void* p)
{
    auto* c = static_cast<Calls*>(p);
    // The time is stored before the count goes up, so a reader that sees the new count also sees
    // its time.
    c->lastNs = std::chrono::steady_clock::now().time_since_epoch().count();
    c->count.fetch_add(1);
}

TEST(DecSystemTest, TimerCallsBackOnceAfterTheLastTrigger)
{
    using namespace std::chrono;
    Calls calls;
    TimerThread* t = timerCreate(recordCall, &calls, 300);
    ASSERT_NE(t, nullptr);
    steady_clock::time_point lastTrigger;
    for (int i = 0; i < 12; ++i) {
        // Taken just before the trigger, so the measured delay cannot come out shorter than the
        // timer's own.
        lastTrigger = steady_clock::now();
        timerTrigger(t);
        std::this_thread::sleep_for(milliseconds(20));
    }
    EXPECT_EQ(calls.count.load(), 0) << "triggers closer than the period never call back";
    // The wait is well over twice the 300 ms period, so a timer that repeated without a new
    // trigger would show a count above 1.
    std::this_thread::sleep_for(milliseconds(800));
    EXPECT_EQ(calls.count.load(), 1);
    EXPECT_GE(calls.lastNs.load() - lastTrigger.time_since_epoch().count(),
              duration_cast<nanoseconds>(milliseconds(290)).count());
    timerTrigger(t);
    std::this_thread::sleep_for(milliseconds(800));
    EXPECT_EQ(calls.count.load(), 2);
    EXPECT_EQ(timerDestroy(t), 0);
    EXPECT_EQ(timerDestroy(nullptr), 0);
    timerTrigger(nullptr);
}

TEST(DecSystemTest, TimerThatNeverAnswersIsLeftBehind)
{
    std::atomic<int> calls{0};
    const int liveThreads = mwkwin::LiveHandleCount(mwkwin::HandleKind::Thread);
    dectest::timerStallOnQuit(true);
    TimerThread* t = timerCreate(countCall, &calls, 1000);
    ASSERT_NE(t, nullptr);
    const auto start = std::chrono::steady_clock::now();
    // The stalled thread does not answer the quit request, so destroy gives up after about 3
    // seconds and reports -1 instead of blocking forever.
    EXPECT_EQ(timerDestroy(t), -1);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2900));
    dectest::timerReleaseStalled(); // the stuck thread ends and frees its record
    EXPECT_EQ(mwkwin::LiveHandleCount(mwkwin::HandleKind::Thread), liveThreads);
    EXPECT_EQ(calls.load(), 0);
}

TEST(DecSystemTest, TimerCreateFailureUnwinds)
{
    // The count is taken before the forced failure, so an event created ahead of the thread and
    // not closed again would show as a difference.
    const int events = mwkwin::LiveHandleCount(mwkwin::HandleKind::Event);
    mwkwin::FailNextThreadCreations(1);
    std::atomic<int> calls{0};
    EXPECT_EQ(timerCreate(countCall, &calls, 10), nullptr);
    EXPECT_EQ(mwkwin::LiveHandleCount(mwkwin::HandleKind::Event), events);
}

TEST(DecSystemTest, ThreadStartHandsShake)
{
    struct Arg {
        std::atomic<int> seen{0};
    } arg;
    DWORD id = 0;
    HANDLE h = threadStart(
        [](ThreadStartRecord* s) -> DWORD {
            // threadEnter takes the start record and gives back the argument passed to
            // threadStart.
            auto* a = static_cast<Arg*>(threadEnter(s));
            a->seen = 1;
            return 7;
        },
        &arg, &id);
    ASSERT_NE(h, nullptr);
    EXPECT_NE(id, 0u);
    // The thread handle is signalled when the thread ends, so seen is final by the time it is
    // read.
    EXPECT_EQ(waitOne(h, 5000), 0);
    EXPECT_EQ(arg.seen.load(), 1);
    EXPECT_EQ(handleClose(h), 0);

    HANDLE e[2] = {eventCreate(), eventCreate()};
    // With neither event set the wait times out with -1; otherwise the result is the index of the
    // signalled handle.
    EXPECT_EQ(waitAny(2, e, 10), -1);
    eventSet(e[1]);
    EXPECT_EQ(waitAny(2, e, 10), 1);
    eventReset(e[1]);
    EXPECT_EQ(waitOne(e[1], 0), -1);
    handleClose(e[0]);
    handleClose(e[1]);
    DecLock* l = lockCreate();
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(lockEnter(l), 0);
    EXPECT_EQ(lockEnter(l), 0) << "recursive for its owner";
    // Each enter needs its own leave before the lock is free again.
    lockLeave(l);
    lockLeave(l);
    EXPECT_EQ(lockDestroy(l), 0);
}

} // namespace

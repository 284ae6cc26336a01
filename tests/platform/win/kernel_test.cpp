#include "platform/win/win32.h"
#include "platform/win/win_test_hooks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace
{

using mwkwin::HandleKind;

struct Handles {
    std::vector<HANDLE> h;
    ~Handles()
    {
        for (HANDLE x : h) CloseHandle(x);
    }
    HANDLE Event(bool manual, bool initial = false)
    {
        h.push_back(CreateEvent(nullptr, manual, initial, nullptr));
        return h.back();
    }
};

TEST(KernelHandles, StaleAndForgedHandlesFailCleanly)
{
    HANDLE e = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(CloseHandle(e));
    EXPECT_FALSE(CloseHandle(e));
    EXPECT_FALSE(SetEvent(e));
    EXPECT_FALSE(ResetEvent(e));
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_FAILED);

    // The slot is reused by the next object, but the old handle's generation no longer matches.
    HANDLE f = CreateEvent(nullptr, TRUE, TRUE, nullptr);
    EXPECT_FALSE(SetEvent(e));
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForSingleObject(f, 0), WAIT_OBJECT_0);
    CloseHandle(f);

    for (uintptr_t forged : {uintptr_t(0), uintptr_t(1), uintptr_t(0x12345678), ~uintptr_t(0),
                             uintptr_t(0xFFFFFFFF00000001u)}) {
        HANDLE x = reinterpret_cast<HANDLE>(forged);
        EXPECT_FALSE(SetEvent(x)) << forged;
        EXPECT_FALSE(CloseHandle(x)) << forged;
        EXPECT_EQ(WaitForSingleObject(x, 0), WAIT_FAILED) << forged;
    }
}

TEST(KernelHandles, KindIsChecked)
{
    DWORD id = 0;
    HANDLE t = CreateThread(
        nullptr, 0, [](void*) -> DWORD { return 5; }, nullptr, 0, &id);
    ASSERT_NE(t, nullptr);
    EXPECT_FALSE(SetEvent(t)); // a thread is no event
    ASSERT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
    HANDLE e = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    EXPECT_EQ(GetThreadPriority(e), THREAD_PRIORITY_ERROR_RETURN);
    CloseHandle(e);
    CloseHandle(t);
}

TEST(KernelEvents, AutoResetStaysSignalledUntilOneWaitConsumesIt)
{
    Handles hs;
    HANDLE a = hs.Event(false);
    EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_TIMEOUT);
    SetEvent(a);
    SetEvent(a); // no count: still one wake
    EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_TIMEOUT);

    HANDLE m = hs.Event(true);
    SetEvent(m);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    ResetEvent(m);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(hs.Event(true, true), 0), WAIT_OBJECT_0);
}

TEST(KernelEvents, AutoResetSetWakesExactlyOneOfSeveralWaiters)
{
    Handles hs;
    HANDLE a = hs.Event(false);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            if (WaitForSingleObject(a, 3000) == WAIT_OBJECT_0) woken++;
        });
    Sleep(50);
    SetEvent(a);
    Sleep(100);
    EXPECT_EQ(woken.load(), 1);
    SetEvent(a);
    Sleep(100);
    EXPECT_EQ(woken.load(), 2);
    SetEvent(a);
    for (auto& t : waiters) t.join();
    EXPECT_EQ(woken.load(), 3);
}

TEST(KernelWaits, WaitAnyReportsTheLowestSignalledIndexAndConsumesOnlyIt)
{
    Handles hs;
    HANDLE e[3] = {hs.Event(false), hs.Event(false), hs.Event(false)};
    SetEvent(e[2]);
    SetEvent(e[1]);
    EXPECT_EQ(WaitForMultipleObjects(3, e, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(3, e, FALSE, 0), WAIT_OBJECT_0 + 2);
    EXPECT_EQ(WaitForMultipleObjects(3, e, FALSE, 0), WAIT_TIMEOUT);

    // Also when the signals come while the thread waits.
    std::thread setter([&] {
        Sleep(30);
        SetEvent(e[0]);
    });
    EXPECT_EQ(WaitForMultipleObjects(3, e, FALSE, 3000), WAIT_OBJECT_0);
    setter.join();
}

TEST(KernelWaits, WaitAllConsumesNothingUntilAllAreSignalledTogether)
{
    Handles hs;
    HANDLE ab[2] = {hs.Event(false), hs.Event(false)};
    SetEvent(ab[0]);
    EXPECT_EQ(WaitForMultipleObjects(2, ab, TRUE, 30), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(ab[0], 0), WAIT_OBJECT_0) << "a partial wait-all consumed";

    // A wait-all that sees only a must leave it to a single waiter on a.
    std::atomic<DWORD> all{WAIT_FAILED};
    std::thread waitAll([&] { all = WaitForMultipleObjects(2, ab, TRUE, 5000); });
    Sleep(30);
    SetEvent(ab[0]);
    EXPECT_EQ(WaitForSingleObject(ab[0], 1000), WAIT_OBJECT_0);
    SetEvent(ab[1]);
    Sleep(50);
    EXPECT_EQ(all.load(), WAIT_FAILED) << "wait-all ended with only b signalled";
    SetEvent(ab[0]);
    waitAll.join();
    EXPECT_EQ(all.load(), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForMultipleObjects(2, ab, FALSE, 0), WAIT_TIMEOUT) << "both consumed at once";
}

TEST(KernelWaits, BadArgumentsFail)
{
    Handles hs;
    HANDLE e = hs.Event(true, true);
    HANDLE twice[2] = {e, e};
    EXPECT_EQ(WaitForMultipleObjects(2, twice, TRUE, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForMultipleObjects(2, twice, FALSE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForMultipleObjects(0, twice, FALSE, 0), WAIT_FAILED);
    std::vector<HANDLE> many(MAXIMUM_WAIT_OBJECTS + 1, e);
    EXPECT_EQ(WaitForMultipleObjects(DWORD(many.size()), many.data(), FALSE, 0), WAIT_FAILED);
    HANDLE mixed[2] = {e, reinterpret_cast<HANDLE>(uintptr_t(77))};
    EXPECT_EQ(WaitForMultipleObjects(2, mixed, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(CreateEvent(nullptr, TRUE, FALSE, "named"), nullptr);
}

TEST(KernelWaits, TimeoutIsHonoured)
{
    Handles hs;
    HANDLE e = hs.Event(false);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForSingleObject(e, 60), WAIT_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(60));
}

TEST(KernelWaits, ClosingAHandleWhileAnotherThreadWaitsOnItIsSafe)
{
    HANDLE e = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    std::thread waiter([&] { EXPECT_EQ(WaitForSingleObject(e, 100), WAIT_TIMEOUT); });
    Sleep(20);
    CloseHandle(e);
    waiter.join();
}

DWORD ReturnParameter(void* p)
{
    return DWORD(reinterpret_cast<uintptr_t>(p));
}

TEST(KernelThreads, ThreadHandleSignalsAtTheEndWithTheExitCode)
{
    DWORD id = 0;
    HANDLE gate = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    struct Args {
        HANDLE gate;
        DWORD seenId;
    } args{gate, 0};
    HANDLE t = CreateThread(
        nullptr, 0,
        [](void* p) -> DWORD {
            auto* a = static_cast<Args*>(p);
            a->seenId = GetCurrentThreadId();
            WaitForSingleObject(a->gate, INFINITE);
            return 42;
        },
        &args, 0, &id);
    ASSERT_NE(t, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(WaitForSingleObject(t, 30), WAIT_TIMEOUT);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    SetEvent(gate);
    EXPECT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0) << "a thread stays signalled";
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, 42u);
    EXPECT_EQ(args.seenId, id);
    EXPECT_NE(id, GetCurrentThreadId());
    CloseHandle(t);
    CloseHandle(gate);
}

TEST(KernelThreads, WaitAnyOverEventAndThread)
{
    Handles hs;
    HANDLE quit = hs.Event(true);
    HANDLE t = CreateThread(nullptr, 0, ReturnParameter, reinterpret_cast<void*>(7), 0, nullptr);
    HANDLE both[2] = {quit, t};
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 5000), WAIT_OBJECT_0 + 1);
    CloseHandle(t);
}

TEST(KernelThreads, PriorityIsRecordedAndBadValuesRefused)
{
    std::atomic<int> seen{99};
    HANDLE gate = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    struct Args {
        HANDLE gate;
        std::atomic<int>* seen;
    } args{gate, &seen};
    HANDLE t = CreateThread(
        nullptr, 0,
        [](void* p) -> DWORD {
            auto* a = static_cast<Args*>(p);
            WaitForSingleObject(a->gate, INFINITE);
            *a->seen = GetThreadPriority(GetCurrentThread());
            return 0;
        },
        &args, 0, nullptr);
    EXPECT_EQ(GetThreadPriority(t), THREAD_PRIORITY_NORMAL);
    EXPECT_TRUE(SetThreadPriority(t, THREAD_PRIORITY_BELOW_NORMAL));
    EXPECT_FALSE(SetThreadPriority(t, 7));
    EXPECT_EQ(GetThreadPriority(t), THREAD_PRIORITY_BELOW_NORMAL);
    SetEvent(gate);
    WaitForSingleObject(t, 5000);
    EXPECT_EQ(seen.load(), THREAD_PRIORITY_BELOW_NORMAL);
    CloseHandle(t);
    CloseHandle(gate);
}

TEST(KernelThreads, FaultHooksFailTheNextCreations)
{
    int threads = mwkwin::LiveHandleCount(HandleKind::Thread);
    int events = mwkwin::LiveHandleCount(HandleKind::Event);
    mwkwin::FailNextThreadCreations(2);
    DWORD id = 123;
    EXPECT_EQ(CreateThread(nullptr, 0, ReturnParameter, nullptr, 0, &id), nullptr);
    EXPECT_EQ(CreateThread(nullptr, 0, ReturnParameter, nullptr, 0, &id), nullptr);
    EXPECT_EQ(mwkwin::LiveHandleCount(HandleKind::Thread), threads);
    HANDLE t = CreateThread(nullptr, 0, ReturnParameter, nullptr, 0, &id);
    EXPECT_NE(t, nullptr);
    WaitForSingleObject(t, 5000);
    CloseHandle(t);

    mwkwin::FailNextEventCreations(1);
    EXPECT_EQ(CreateEvent(nullptr, TRUE, FALSE, nullptr), nullptr);
    HANDLE e = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    EXPECT_NE(e, nullptr);
    EXPECT_EQ(mwkwin::LiveHandleCount(HandleKind::Event), events + 1);
    CloseHandle(e);
    EXPECT_EQ(mwkwin::LiveHandleCount(HandleKind::Event), events);
}

TEST(KernelCriticalSection, IsRecursiveForItsOwnerAndExcludesOthers)
{
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EnterCriticalSection(&cs);
    auto otherCanEnter = [&] {
        bool got = false;
        std::thread([&] {
            got = TryEnterCriticalSection(&cs);
            if (got) LeaveCriticalSection(&cs);
        }).join();
        return got;
    };
    EXPECT_FALSE(otherCanEnter());
    LeaveCriticalSection(&cs);
    EXPECT_FALSE(otherCanEnter());
    LeaveCriticalSection(&cs);
    EXPECT_TRUE(otherCanEnter());
    DeleteCriticalSection(&cs);
}

TEST(KernelPerformanceCounter, DefaultsToNanosecondsAndTakesAnInjectedCounter)
{
    LARGE_INTEGER f{}, a{}, b{};
    ASSERT_TRUE(QueryPerformanceFrequency(&f));
    EXPECT_EQ(f.QuadPart, 1000000000);
    QueryPerformanceCounter(&a);
    Sleep(10);
    QueryPerformanceCounter(&b);
    EXPECT_GE(b.QuadPart - a.QuadPart, 10000000);

    int64_t fake = 3579545;
    mwkwin::InjectPerformanceCounter(3579545, [&] { return fake; });
    ASSERT_TRUE(QueryPerformanceFrequency(&f));
    EXPECT_EQ(f.QuadPart, 3579545);
    QueryPerformanceCounter(&a);
    EXPECT_EQ(a.QuadPart, 3579545);
    fake = 2 * 3579545;
    QueryPerformanceCounter(&a);
    EXPECT_EQ(a.QuadPart, 2 * 3579545);

    mwkwin::InjectPerformanceCounter(0, nullptr); // a machine without a counter
    EXPECT_FALSE(QueryPerformanceFrequency(&f));
    EXPECT_FALSE(QueryPerformanceCounter(&a));
    mwkwin::RestorePerformanceCounter();
    ASSERT_TRUE(QueryPerformanceFrequency(&f));
    EXPECT_EQ(f.QuadPart, 1000000000);
}

} // namespace

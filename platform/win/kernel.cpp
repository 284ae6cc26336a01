#include "platform/win/kernel.h"

#include "platform/win/internal.h"
#include "platform/win/win_test_hooks.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <thread>
#include <vector>

namespace
{

using mwkwin::HandleKind;

// One waiting thread. Every object it waits on lists it, so that a signal wakes exactly the
// threads that may care. All object state is guarded by the one kernel mutex, which is what
// lets wait-all test and consume several events atomically.
struct Waiter {
    std::condition_variable cv;
};

struct Object {
    explicit Object(HandleKind k) : kind(k) {}
    virtual ~Object() = default;
    HandleKind kind;
    std::vector<Waiter*> waiters;

    void WakeWaiters()
    {
        for (Waiter* w : waiters) w->cv.notify_one();
    }
};

struct EventObject : Object {
    EventObject(bool manual, bool initial)
        : Object(HandleKind::Event), manualReset(manual), signalled(initial)
    {
    }
    bool manualReset;
    bool signalled;
};

struct ThreadObject : Object {
    ThreadObject() : Object(HandleKind::Thread) {}
    DWORD id = 0;
    bool ended = false;
    DWORD exitCode = STILL_ACTIVE;
    std::atomic<int> priority{THREAD_PRIORITY_NORMAL};
    std::atomic<pid_t> tid{0}; // the kernel's id once the thread runs
};

struct Slot {
    uint32_t generation = 1;
    std::shared_ptr<Object> object;
};

struct Kernel {
    std::mutex mutex;
    std::vector<Slot> slots;
    std::vector<uint32_t> freeSlots;
    int live[2] = {0, 0};
    std::atomic<int> failThreads{0};
    std::atomic<int> failEvents{0};
};

// Never destroyed: threads that outlive main may still close handles during exit.
Kernel& K()
{
    static Kernel* k = new Kernel;
    return *k;
}

static_assert(sizeof(HANDLE) == 8, "handles pack a 32-bit index and a 32-bit generation");

HANDLE PackHandle(uint32_t index, uint32_t generation)
{
    return reinterpret_cast<HANDLE>((uint64_t(generation) << 32) | (uint64_t(index) + 1));
}

HANDLE const kCurrentThreadPseudo = reinterpret_cast<HANDLE>(~uintptr_t(1)); // -2, as on Windows

// Caller holds the kernel mutex.
HANDLE Insert(std::shared_ptr<Object> object)
{
    Kernel& k = K();
    uint32_t index;
    if (!k.freeSlots.empty()) {
        index = k.freeSlots.back();
        k.freeSlots.pop_back();
    } else {
        index = uint32_t(k.slots.size());
        k.slots.emplace_back();
    }
    Slot& s = k.slots[index];
    k.live[int(object->kind)]++;
    s.object = std::move(object);
    return PackHandle(index, s.generation);
}

// Caller holds the kernel mutex. Null for anything that is not a live handle.
Slot* FindSlot(HANDLE h)
{
    uint64_t v = reinterpret_cast<uint64_t>(h);
    uint64_t index1 = v & 0xFFFFFFFFu;
    auto generation = uint32_t(v >> 32);
    Kernel& k = K();
    if (index1 == 0 || index1 > k.slots.size()) return nullptr;
    Slot& s = k.slots[index1 - 1];
    if (!s.object || s.generation != generation) return nullptr;
    return &s;
}

// What every thread knows about itself. Threads that CreateThread did not start get a record
// too, the first time they ask, so that ids and priorities work for them alike.
struct ThreadSelf {
    std::shared_ptr<ThreadObject> object;
    ~ThreadSelf()
    {
        if (object) mwkwin::detail::DropThreadQueue(object->id);
    }
};
thread_local ThreadSelf t_self;

std::atomic<DWORD> g_nextThreadId{1};

DWORD NewThreadId()
{
    DWORD id;
    do id = g_nextThreadId.fetch_add(1);
    while (id == 0);
    return id;
}

ThreadObject& Self()
{
    if (!t_self.object) {
        auto t = std::make_shared<ThreadObject>();
        t->id = NewThreadId();
        t->tid = pid_t(syscall(SYS_gettid));
        t_self.object = std::move(t);
    }
    return *t_self.object;
}

// Caller holds the kernel mutex; null for an invalid handle or a handle of another kind.
std::shared_ptr<ThreadObject> FindThread(HANDLE h)
{
    if (h == kCurrentThreadPseudo) return nullptr; // handled by the callers without the lock
    Slot* s = FindSlot(h);
    if (!s || s->object->kind != HandleKind::Thread) return nullptr;
    return std::static_pointer_cast<ThreadObject>(s->object);
}

void ApplyNice(pid_t tid, int priority)
{
    // Best effort: lowering a thread always works, raising it needs CAP_SYS_NICE.
    if (tid != 0) (void)setpriority(PRIO_PROCESS, id_t(tid), -5 * priority);
}

bool IsSignalled(const Object& o)
{
    if (o.kind == HandleKind::Event) return static_cast<const EventObject&>(o).signalled;
    return static_cast<const ThreadObject&>(o).ended;
}

void Consume(Object& o)
{
    if (o.kind == HandleKind::Event) {
        auto& e = static_cast<EventObject&>(o);
        if (!e.manualReset) e.signalled = false;
    }
}

} // namespace

BOOL CloseHandle(HANDLE h)
{
    if (h == kCurrentThreadPseudo) return TRUE;
    Kernel& k = K();
    std::shared_ptr<Object> doomed; // released after the lock
    std::lock_guard lock(k.mutex);
    Slot* s = FindSlot(h);
    if (!s) return FALSE;
    k.live[int(s->object->kind)]--;
    doomed = std::move(s->object);
    if (++s->generation == 0) s->generation = 1;
    k.freeSlots.push_back(uint32_t(s - k.slots.data()));
    return TRUE;
}

HANDLE CreateEvent(void* security, BOOL manualReset, BOOL initialState, const char* name)
{
    if (security || name) return nullptr;
    if (mwkwin::detail::TakeFault(K().failEvents)) return nullptr;
    auto e = std::make_shared<EventObject>(manualReset != FALSE, initialState != FALSE);
    std::lock_guard lock(K().mutex);
    return Insert(std::move(e));
}

static BOOL SetEventState(HANDLE h, bool signalled)
{
    std::lock_guard lock(K().mutex);
    Slot* s = FindSlot(h);
    if (!s || s->object->kind != HandleKind::Event) return FALSE;
    auto& e = static_cast<EventObject&>(*s->object);
    e.signalled = signalled;
    if (signalled) e.WakeWaiters();
    return TRUE;
}

BOOL SetEvent(HANDLE event)
{
    return SetEventState(event, true);
}
BOOL ResetEvent(HANDLE event)
{
    return SetEventState(event, false);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms)
{
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) return WAIT_FAILED;
    Kernel& k = K();
    std::unique_lock lock(k.mutex);
    // The wait holds the objects, so a handle closed meanwhile cannot free one under it.
    std::shared_ptr<Object> objects[MAXIMUM_WAIT_OBJECTS];
    for (DWORD i = 0; i < count; ++i) {
        Slot* s = FindSlot(handles[i]);
        if (!s) return WAIT_FAILED;
        objects[i] = s->object;
        // Windows refuses one object twice in a wait-all: it could not be consumed twice.
        if (waitAll)
            for (DWORD j = 0; j < i; ++j)
                if (objects[j] == objects[i]) return WAIT_FAILED;
    }

    Waiter self;
    for (DWORD i = 0; i < count; ++i) objects[i]->waiters.push_back(&self);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    DWORD result = WAIT_TIMEOUT;
    for (;;) {
        if (waitAll) {
            bool all = std::all_of(objects, objects + count,
                                   [](const auto& o) { return IsSignalled(*o); });
            if (all) {
                for (DWORD i = 0; i < count; ++i) Consume(*objects[i]);
                result = WAIT_OBJECT_0;
                break;
            }
        } else {
            auto* hit = std::find_if(objects, objects + count,
                                     [](const auto& o) { return IsSignalled(*o); });
            if (hit != objects + count) {
                Consume(**hit);
                result = WAIT_OBJECT_0 + DWORD(hit - objects);
                break;
            }
        }
        if (ms == 0) break;
        if (ms == INFINITE) {
            self.cv.wait(lock);
        } else if (self.cv.wait_until(lock, deadline) == std::cv_status::timeout &&
                   std::chrono::steady_clock::now() >= deadline) {
            ms = 0; // one last look, then time out
        }
    }
    for (DWORD i = 0; i < count; ++i) {
        auto& w = objects[i]->waiters;
        w.erase(std::find(w.begin(), w.end(), &self));
    }
    return result;
}

DWORD WaitForSingleObject(HANDLE h, DWORD ms)
{
    return WaitForMultipleObjects(1, &h, FALSE, ms);
}

void InitializeCriticalSection(CRITICAL_SECTION*) {}
void DeleteCriticalSection(CRITICAL_SECTION*) {}
void EnterCriticalSection(CRITICAL_SECTION* cs)
{
    cs->mutex.lock();
}
BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs)
{
    return cs->mutex.try_lock() ? TRUE : FALSE;
}
void LeaveCriticalSection(CRITICAL_SECTION* cs)
{
    cs->mutex.unlock();
}

HANDLE CreateThread(void* security, size_t, LPTHREAD_START_ROUTINE start, void* parameter,
                    DWORD creationFlags, DWORD* threadId)
{
    if (security || !start || creationFlags != 0) return nullptr;
    Kernel& k = K();
    if (mwkwin::detail::TakeFault(k.failThreads)) return nullptr;

    auto t = std::make_shared<ThreadObject>();
    t->id = NewThreadId();
    HANDLE h;
    {
        std::lock_guard lock(k.mutex);
        h = Insert(t);
    }
    if (threadId) *threadId = t->id;
    try {
        std::thread([t, start, parameter] {
            t->tid = pid_t(syscall(SYS_gettid));
            t_self.object = t;
            ApplyNice(t->tid, t->priority);
            DWORD code = start(parameter);
            // The queue goes before the handle signals: whoever saw the end cannot post any more.
            mwkwin::detail::DropThreadQueue(t->id);
            std::lock_guard lock(K().mutex);
            t->exitCode = code;
            t->ended = true;
            t->WakeWaiters();
        }).detach();
    } catch (...) {
        CloseHandle(h);
        if (threadId) *threadId = 0;
        return nullptr;
    }
    return h;
}

HANDLE GetCurrentThread()
{
    return kCurrentThreadPseudo;
}
DWORD GetCurrentThreadId()
{
    return Self().id;
}

BOOL SetThreadPriority(HANDLE thread, int priority)
{
    if (priority < THREAD_PRIORITY_LOWEST || priority > THREAD_PRIORITY_HIGHEST) return FALSE;
    if (thread == kCurrentThreadPseudo) {
        ThreadObject& self = Self();
        self.priority = priority;
        ApplyNice(self.tid, priority);
        return TRUE;
    }
    std::shared_ptr<ThreadObject> t;
    {
        std::lock_guard lock(K().mutex);
        t = FindThread(thread);
    }
    if (!t) return FALSE;
    t->priority = priority;
    ApplyNice(t->tid, priority); // a thread not yet running applies it when it starts
    return TRUE;
}

DWORD GetUsableProcessorCount()
{
    cpu_set_t cores;
    if (sched_getaffinity(0, sizeof cores, &cores) != 0) return 1;
    return DWORD(std::max(CPU_COUNT(&cores), 1));
}

int GetThreadPriority(HANDLE thread)
{
    if (thread == kCurrentThreadPseudo) return Self().priority;
    std::lock_guard lock(K().mutex);
    auto t = FindThread(thread);
    return t ? t->priority.load() : THREAD_PRIORITY_ERROR_RETURN;
}

BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode)
{
    if (!exitCode) return FALSE;
    if (thread == kCurrentThreadPseudo) {
        *exitCode = STILL_ACTIVE;
        return TRUE;
    }
    std::lock_guard lock(K().mutex);
    auto t = FindThread(thread);
    if (!t) return FALSE;
    *exitCode = t->exitCode;
    return TRUE;
}

void Sleep(DWORD ms)
{
    if (ms == 0)
        std::this_thread::yield();
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// ---- performance counter -----------------------------------------------------------------

namespace
{

struct CounterHook {
    std::mutex mutex;
    std::atomic<bool> injected{false};
    int64_t frequency = 0;
    std::function<int64_t()> counter;
};

CounterHook& Hook()
{
    static CounterHook* h = new CounterHook;
    return *h;
}

} // namespace

BOOL QueryPerformanceCounter(LARGE_INTEGER* count)
{
    if (!count) return FALSE;
    CounterHook& h = Hook();
    if (h.injected) {
        std::lock_guard lock(h.mutex);
        if (h.frequency <= 0 || !h.counter) return FALSE;
        count->QuadPart = h.counter();
        return TRUE;
    }
    count->QuadPart = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency)
{
    if (!frequency) return FALSE;
    CounterHook& h = Hook();
    if (h.injected) {
        std::lock_guard lock(h.mutex);
        if (h.frequency <= 0) return FALSE;
        frequency->QuadPart = h.frequency;
        return TRUE;
    }
    frequency->QuadPart = 1000000000;
    return TRUE;
}

namespace mwkwin
{

int LiveHandleCount(HandleKind kind)
{
    std::lock_guard lock(K().mutex);
    return K().live[int(kind)];
}

void FailNextThreadCreations(int count)
{
    K().failThreads = count;
}
void FailNextEventCreations(int count)
{
    K().failEvents = count;
}

void InjectPerformanceCounter(int64_t frequency, std::function<int64_t()> counter)
{
    CounterHook& h = Hook();
    std::lock_guard lock(h.mutex);
    h.frequency = frequency;
    h.counter = std::move(counter);
    h.injected = true;
}

void RestorePerformanceCounter()
{
    CounterHook& h = Hook();
    std::lock_guard lock(h.mutex);
    h.injected = false;
    h.counter = nullptr;
    h.frequency = 0;
}

} // namespace mwkwin

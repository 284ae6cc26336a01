// A bound on calls that could hang: a hang is a failure, never a stalled run.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace mwktest
{

constexpr unsigned kWaitMs = 10000; // every wait is bounded by this

// Aborts the test program when a call does not return in time: a hang is a failure, never a
// stalled run.
class Watchdog
{
public:
    explicit Watchdog(const char* what) : m_what(what)
    {
        m_thread = std::thread([this] {
            std::unique_lock<std::mutex> lock(m_lock);
            if (!m_done.wait_for(lock, std::chrono::milliseconds(kWaitMs),
                                 [this] { return m_over; })) {
                std::fprintf(stderr, "watchdog: %s did not return within %u ms\n", m_what, kWaitMs);
                std::abort();
            }
        });
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_over = true;
        }
        m_done.notify_one();
        m_thread.join();
    }

private:
    const char* m_what;
    std::mutex m_lock;
    std::condition_variable m_done;
    bool m_over = false;
    std::thread m_thread;
};

} // namespace mwktest

// A first-in first-out hand-over between threads that holds at most a fixed number of items, so
// that a thread working ahead of another stays a bounded distance ahead: Push waits while the
// queue is full, Pop while it is empty. Close ends the hand-over from either side, whatever the
// other is waiting for: from then on Push refuses, and Pop gives what is left, then refuses.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>

namespace mwkwin
{

template <class T> class BoundedQueue
{
public:
    explicit BoundedQueue(size_t capacity) : m_capacity(capacity > 0 ? capacity : 1) {}
    BoundedQueue(const BoundedQueue&) = delete;
    BoundedQueue& operator=(const BoundedQueue&) = delete;

    // False, without taking the item, once the queue is closed.
    bool Push(T item)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_notFull.wait(lock, [this] { return m_closed || m_items.size() < m_capacity; });
        if (m_closed) return false;
        m_items.push_back(std::move(item));
        m_notEmpty.notify_one();
        return true;
    }

    // False once the queue is closed and empty.
    bool Pop(T* item)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_notEmpty.wait(lock, [this] { return m_closed || !m_items.empty(); });
        if (m_items.empty()) return false;
        *item = std::move(m_items.front());
        m_items.pop_front();
        m_notFull.notify_one();
        return true;
    }

    void Close()
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_closed = true;
        }
        m_notFull.notify_all();
        m_notEmpty.notify_all();
    }

private:
    const size_t m_capacity;
    std::mutex m_lock;
    std::condition_variable m_notFull, m_notEmpty;
    std::deque<T> m_items;
    bool m_closed = false;
};

} // namespace mwkwin

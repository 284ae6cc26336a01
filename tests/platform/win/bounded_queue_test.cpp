/*
 * Runs a producer and a consumer against BoundedQueue to check order, the capacity limit and
 * closing. Push blocks while the queue is full and Pop while it is empty, until Close ends both
 * waits.
 */
#include "platform/win/bounded_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace
{

using mwkwin::BoundedQueue;
using namespace std::chrono_literals;

TEST(BoundedQueue, KeepsOrderAndHoldsNoMoreThanItsCapacity)
{
    BoundedQueue<int> queue(3);
    std::atomic<int> pushed{0};
    std::thread producer([&] {
        for (int i = 0; i < 200; ++i) {
            ASSERT_TRUE(queue.Push(i));
            ++pushed;
        }
    });
    std::this_thread::sleep_for(50ms);
    // Nobody takes: the producer waits with the queue full.
    EXPECT_EQ(pushed.load(), 3);
    for (int i = 0; i < 200; ++i) {
        int item = -1;
        ASSERT_TRUE(queue.Pop(&item));
        EXPECT_EQ(item, i);
        // The limit is the items taken plus the three that fit: after the first Pop at most 4. The
        // counter rises after Push returns, so it can lag but not run ahead.
        EXPECT_LE(pushed.load(), i + 1 + 3);
    }
    producer.join();
}

TEST(BoundedQueue, CloseWakesBothSidesAndLeavesWhatIsQueuedToTake)
{
    {
        BoundedQueue<int> queue(1);
        int item = 0;
        std::thread taker([&] { EXPECT_FALSE(queue.Pop(&item)); });
        std::this_thread::sleep_for(20ms);
        queue.Close();
        taker.join();
    }
    {
        BoundedQueue<int> queue(1);
        ASSERT_TRUE(queue.Push(1));
        std::thread giver([&] { EXPECT_FALSE(queue.Push(2)); });
        std::this_thread::sleep_for(20ms);
        queue.Close();
        giver.join();
        EXPECT_FALSE(queue.Push(3));
        int item = 0;
        ASSERT_TRUE(queue.Pop(&item));
        EXPECT_EQ(item, 1);
        // Items queued before the close can still be taken; Pop fails once they are gone.
        EXPECT_FALSE(queue.Pop(&item));
    }
}

} // namespace

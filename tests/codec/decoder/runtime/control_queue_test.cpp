// The queue of control messages that setters post and the next decode call drains.
#include "codec/decoder/runtime/control_queue.h"

#include "codec/decoder/decoder_test_hooks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace
{

struct Handled {
    std::vector<std::pair<int, uintptr_t>> calls;
    int failOn = -1;
};

int recordHandler(void* owner, int type, void* record)
{
    auto* h = static_cast<Handled*>(owner);
    const auto value = reinterpret_cast<uintptr_t>(record);
    h->calls.emplace_back(type, value);
    return int(value) == h->failOn ? -1 : 0;
}

TEST(ControlQueueTest, DrainsByTypeThenPostingOrder)
{
    Handled h;
    ControlQueue* q = cqCreate(&h);
    ASSERT_NE(q, nullptr);
    const std::pair<int, uintptr_t> posts[] = {{10, 1}, {2, 2}, {0, 3}, {2, 4}, {12, 5}, {0, 6}};
    for (auto [type, value] : posts)
        ASSERT_EQ(cqPost(q, type, reinterpret_cast<void*>(value), nullptr), 0);
    EXPECT_EQ(cqDrain(q, recordHandler), 0);
    const std::vector<std::pair<int, uintptr_t>> order = {{0, 3}, {0, 6},  {2, 2},
                                                          {2, 4}, {10, 1}, {12, 5}};
    EXPECT_EQ(h.calls, order);

    // A failing handler's message is consumed; the later ones stay for the next drain.
    h.calls.clear();
    h.failOn = 8;
    for (auto [type, value] : {std::pair<int, uintptr_t>{4, 7}, {4, 8}, {4, 9}, {11, 10}})
        ASSERT_EQ(cqPost(q, type, reinterpret_cast<void*>(value), nullptr), 0);
    EXPECT_EQ(cqDrain(q, recordHandler), -1);
    EXPECT_EQ(h.calls.size(), 2u);
    h.calls.clear();
    EXPECT_EQ(cqDrain(q, recordHandler), 0);
    const std::vector<std::pair<int, uintptr_t>> rest = {{4, 9}, {11, 10}};
    EXPECT_EQ(h.calls, rest);

    // A node that cannot be made frees the record and queues nothing.
    dectest::failNextControlNodes(1);
    static int freed = 0;
    EXPECT_EQ(cqPost(q, 3, &freed, [](void* r) { ++*static_cast<int*>(r); }), -1);
    EXPECT_EQ(freed, 1);
    // Close frees what is still queued, with its free function.
    ASSERT_EQ(cqPost(q, 3, &freed, [](void* r) { ++*static_cast<int*>(r); }), 0);
    EXPECT_EQ(cqDestroy(q), 0);
    EXPECT_EQ(freed, 2);
}

} // namespace

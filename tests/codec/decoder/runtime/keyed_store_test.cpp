// The store of values by picture size and layer behind the renderers and the start and end
// callbacks.
#include "codec/decoder/runtime/keyed_store.h"

#include <gtest/gtest.h>

namespace
{

TEST(KeyedStoreTest, ScopesAndFallback)
{
    KeyedStore s;
    ksInit(&s);
    int a, b, c, d;
    void* v = nullptr;
    EXPECT_EQ(ksLookup(&s, {KEY_SCOPE_ALL, 176, 144, 0}, &v), KEYED_NOT_FOUND);
    EXPECT_EQ(v, nullptr);
    EXPECT_EQ(ksSet(&s, {KEY_SCOPE_SIZE, 176, 144, 0}, &a, nullptr), 0);
    EXPECT_EQ(ksLookup(&s, {KEY_SCOPE_ALL, 176, 144, 0}, &v), 0);
    EXPECT_EQ(v, &a);
    // A snapshot picture (layer 1) is not the scope-1 item's; without a default: not found.
    EXPECT_EQ(ksLookup(&s, {KEY_SCOPE_ALL, 176, 144, 1}, &v), KEYED_NOT_FOUND);
    EXPECT_EQ(ksSet(&s, {KEY_SCOPE_DEFAULT, 0, 0, 0}, &b, nullptr), 0);
    EXPECT_EQ(ksLookup(&s, {KEY_SCOPE_ALL, 352, 288, 0}, &v), 0);
    EXPECT_EQ(v, &b);
    EXPECT_EQ(ksSet(&s, {KEY_SCOPE_SIZE_LAYER, 176, 144, 1}, &c, nullptr), 0);
    EXPECT_EQ(ksLookup(&s, {KEY_SCOPE_ALL, 176, 144, 1}, &v), 0);
    EXPECT_EQ(v, &c);
    EXPECT_EQ(ksSet(&s, {KEY_SCOPE_SIZE, 176, 144, 0}, &d, nullptr), 0); // replaces
    EXPECT_EQ(ksLookup(&s, {KEY_SCOPE_SIZE, 176, 144, 0}, &v), 0);
    EXPECT_EQ(v, &d);
    // Scope 1 matches any layer: set replaced the newest item of the size (the layer-1 one),
    // and remove takes that one away, which leaves the older scope-1 item.
    EXPECT_EQ(ksLookup(&s, {KEY_SCOPE_ALL, 176, 144, 1}, &v), 0);
    EXPECT_EQ(v, &d);
    EXPECT_EQ(ksRemove(&s, {KEY_SCOPE_SIZE, 176, 144, 0}), 0);
    EXPECT_EQ(ksLookup(&s, {KEY_SCOPE_SIZE, 176, 144, 0}, &v), 0);
    EXPECT_EQ(v, &a);
    EXPECT_EQ(ksLookup(&s, {KEY_SCOPE_ALL, 176, 144, 1}, &v), 0);
    EXPECT_EQ(v, &b); // the default
    EXPECT_EQ(ksRemove(&s, {KEY_SCOPE_DEFAULT, 0, 0, 0}), 0);
    EXPECT_EQ(ksLookup(&s, {KEY_SCOPE_DEFAULT, 0, 0, 0}, &v), KEYED_NOT_FOUND);
    // Scope 2 is refused by all three.
    EXPECT_EQ(ksSet(&s, {2, 176, 144, 0}, &a, nullptr), -1);
    EXPECT_EQ(ksRemove(&s, {2, 176, 144, 0}), -1);
    EXPECT_EQ(ksLookup(&s, {2, 176, 144, 0}, &v), -1);
    // Everything: one default item.
    EXPECT_EQ(ksSet(&s, {KEY_SCOPE_ALL, 1, 2, 0}, &a, nullptr), 0);
    EXPECT_EQ(s.items.count, 1u);
    EXPECT_EQ(ksLookup(&s, {KEY_SCOPE_ALL, 176, 144, 1}, &v), 0);
    EXPECT_EQ(v, &a);
    ksClear(&s);
}

} // namespace

// Values chosen by picture size and layer: the renderer contexts and the start and end callbacks
// of a decoder instance. The default item (width 0, height 0) is kept last.
#pragma once

#include "codec/decoder/api/h263d_types.h"
#include "codec/decoder/runtime/dec_lists.h"

#include <cstdint>

constexpr int KEYED_NOT_FOUND = 10;

using KeyedReleaseFn = void (*)(void* value);

struct KeyedItem {
    ListLink link;
    uint32_t width, height;
    uint8_t layer;
    void* value;
    KeyedReleaseFn release;
};

struct KeyedStore {
    CursorList items;
};

void ksInit(KeyedStore* store);
// 0, or -1 for an unknown scope or when memory runs out.
int ksSet(KeyedStore* store, const StoreKey& key, void* value, KeyedReleaseFn release);
int ksRemove(KeyedStore* store, const StoreKey& key);
// 0 with the value; KEYED_NOT_FOUND with null when neither the item nor a default exists; -1
// for an unknown scope.
int ksLookup(KeyedStore* store, const StoreKey& key, void** value);
// Releases every value and frees the items.
void ksClear(KeyedStore* store);

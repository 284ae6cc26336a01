#include "codec/decoder/runtime/keyed_store.h"

#include <cstdlib>

namespace
{

KeyedItem* item(ListLink* link)
{
    return fromLink<KeyedItem>(link);
}

bool isDefault(const KeyedItem* i)
{
    return i->width == 0 && i->height == 0;
}

bool matches(const KeyedItem* i, const StoreKey& key, bool withLayer)
{
    return i->width == key.width && i->height == key.height &&
           (!withLayer || i->layer == key.layer);
}

void releaseValue(KeyedItem* i)
{
    if (i->release && i->value) i->release(i->value);
    i->value = nullptr;
}

// Leaves the cursor on the first matching item; null when none.
KeyedItem* find(KeyedStore* store, const StoreKey& key, bool withLayer)
{
    for (ListLink* n = clFirst(&store->items); n; n = clNext(&store->items))
        if (!isDefault(item(n)) && matches(item(n), key, withLayer)) return item(n);
    return nullptr;
}

// The default item, with the cursor on it.
KeyedItem* findDefault(KeyedStore* store)
{
    clToEnd(&store->items);
    ListLink* last = clLast(&store->items);
    return last && isDefault(item(last)) ? item(last) : nullptr;
}

KeyedItem* newItem(uint32_t width, uint32_t height, uint8_t layer, void* value,
                   KeyedReleaseFn release)
{
    auto* i = static_cast<KeyedItem*>(std::calloc(1, sizeof(KeyedItem)));
    if (!i) return nullptr;
    i->width = width;
    i->height = height;
    i->layer = layer;
    i->value = value;
    i->release = release;
    return i;
}

bool known(uint32_t scope)
{
    return scope == KEY_SCOPE_DEFAULT || scope == KEY_SCOPE_SIZE || scope == KEY_SCOPE_SIZE_LAYER ||
           scope == KEY_SCOPE_ALL;
}

int appendDefault(KeyedStore* store, void* value, KeyedReleaseFn release)
{
    KeyedItem* d = newItem(0, 0, 0, value, release);
    if (!d) return -1;
    clToEnd(&store->items);
    clInsert(&store->items, asLink(d));
    return 0;
}

} // namespace

void ksInit(KeyedStore* store)
{
    clInit(&store->items);
}

int ksSet(KeyedStore* store, const StoreKey& key, void* value, KeyedReleaseFn release)
{
    if (!known(key.scope)) return -1;
    if (key.scope == KEY_SCOPE_ALL) {
        ksClear(store);
        return appendDefault(store, value, release);
    }
    if (key.scope == KEY_SCOPE_DEFAULT) {
        if (KeyedItem* d = findDefault(store)) {
            releaseValue(d);
            d->value = value;
            d->release = release;
            return 0;
        }
        return appendDefault(store, value, release);
    }
    const bool withLayer = key.scope == KEY_SCOPE_SIZE_LAYER;
    if (KeyedItem* i = find(store, key, withLayer)) {
        releaseValue(i);
        i->value = value;
        i->release = release;
        return 0;
    }
    KeyedItem* i = newItem(key.width, key.height, withLayer ? key.layer : 0, value, release);
    if (!i) return -1;
    clFirst(&store->items);
    clInsert(&store->items, asLink(i));
    return 0;
}

int ksRemove(KeyedStore* store, const StoreKey& key)
{
    if (!known(key.scope)) return -1;
    if (key.scope == KEY_SCOPE_ALL) {
        ksClear(store);
        return 0;
    }
    KeyedItem* i = key.scope == KEY_SCOPE_DEFAULT
                       ? findDefault(store)
                       : find(store, key, key.scope == KEY_SCOPE_SIZE_LAYER);
    if (!i) return 0;
    clRemove(&store->items);
    releaseValue(i);
    std::free(i);
    return 0;
}

int ksLookup(KeyedStore* store, const StoreKey& key, void** value)
{
    *value = nullptr;
    if (!known(key.scope)) return -1;
    KeyedItem* i =
        key.scope == KEY_SCOPE_DEFAULT ? nullptr : find(store, key, key.scope != KEY_SCOPE_SIZE);
    if (!i) i = findDefault(store);
    if (!i) return KEYED_NOT_FOUND;
    *value = i->value;
    return 0;
}

void ksClear(KeyedStore* store)
{
    clFirst(&store->items);
    while (ListLink* n = clRemove(&store->items)) {
        releaseValue(item(n));
        std::free(item(n));
    }
    clInit(&store->items);
}

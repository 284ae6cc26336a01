/*
 * Keeps, for each macroblock cell, a ring of pointers to the reference pictures it last received,
 * and ties a picture's stay in the picture store to the number of cells holding it. Adding a
 * picture first retires outdated ones, then enters it in every ring; whatever a full ring pushes
 * out loses one count and is released at zero. A lookup then finds a picture that a whole run of
 * macroblocks shares. The rings hold bare pointers, so a change to a slot needs the matching
 * change in segmentRefCount.
 */
#include "codec/decoder/recon/segment_ref_store.h"

#include <cstdlib>
#include <new>

// ---- ring queue --------------------------------------------------------------------------

int rqInit(RingQueue* q, uint32_t capacity)
{
    *q = {};
    // The queue is already zeroed here, so rqFree is harmless after either failure.
    if (capacity == 0) return -1;
    q->items = static_cast<FrameItem**>(std::calloc(capacity, sizeof(FrameItem*)));
    if (!q->items) return -1;
    q->capacity = capacity;
    return 0;
}

void rqFree(RingQueue* q)
{
    std::free(q->items);
    *q = {};
}

namespace
{

// The slot after i: every picture pushes to each macroblock's queue, so no division.
uint32_t nextSlot(const RingQueue* q, uint32_t i)
{
    return i + 1 == q->capacity ? 0 : i + 1;
}

} // namespace

// Needs a queue for which rqInit returned 0: with capacity 0 the ring would count as full and its
// missing array would be read.
void rqPush(RingQueue* q, FrameItem* item, FrameItem** dropped)
{
    *dropped = nullptr;
    if (q->count == q->capacity) {
        *dropped = q->items[q->head];
        // In a full ring head and tail name the same slot. With capacity 3 and both at 1, slot 1
        // is handed back, head moves to 2, and the new item then lands in slot 1 as the newest.
        q->head = nextSlot(q, q->head);
        --q->count;
    }
    q->items[q->tail] = item;
    q->tail = nextSlot(q, q->tail);
    ++q->count;
}

int rqPop(RingQueue* q, FrameItem** item)
{
    *item = nullptr;
    if (q->count == 0) return -1;
    *item = q->items[q->head];
    q->head = nextSlot(q, q->head);
    --q->count;
    return 0;
}

namespace
{

// Turns a position counted from the oldest into an array index, or -1 outside the filled part.
// With capacity 4, head 3 and count 3, position -1 becomes 2 and gives slot (3 + 2) % 4 = 1. On an
// empty ring -1 stays -1 and is refused.
int slotOf(const RingQueue* q, int32_t i)
{
    if (i == -1) i = int32_t(q->count) - 1;
    if (i < 0 || uint32_t(i) >= q->count) return -1;
    return int((q->head + uint32_t(i)) % q->capacity);
}

} // namespace

int rqGet(const RingQueue* q, int32_t i, FrameItem** item)
{
    *item = nullptr;
    const int s = slotOf(q, i);
    if (s < 0) return -1;
    *item = q->items[s];
    return 0;
}

int rqSet(RingQueue* q, int32_t i, FrameItem* item)
{
    const int s = slotOf(q, i);
    if (s < 0) return -1;
    q->items[s] = item;
    return 0;
}

// ---- segment reference store -------------------------------------------------------------

namespace
{

// One cell fewer holds the picture; at none it leaves the picture store.
void dropCount(SegmentRefStore* s, FrameItem* item)
{
    if (!item) return;
    if (item->frame->segmentRefCount > 0) --item->frame->segmentRefCount;
    if (item->frame->segmentRefCount == 0) psReleaseReference(s->pictures, item);
}

bool queueHolds(const RingQueue* q, const FrameItem* item)
{
    for (uint32_t i = 0; i < q->count; ++i)
        if (q->items[(q->head + i) % q->capacity] == item) return true;
    return false;
}

void freeGrid(SegmentRefStore* s)
{
    for (uint32_t i = 0; s->queues && i < s->cells; ++i) rqFree(&s->queues[i]);
    delete[] s->queues;
    s->queues = nullptr;
    // Zero dimensions together with the null pointer make the next srsAddPicture build a new grid.
    s->columns = s->rows = s->cells = 0;
}

int makeGrid(SegmentRefStore* s, uint32_t columns, uint32_t rows)
{
    // Multiplied in 64 bits: 65536 x 65536 would wrap to 0 in 32 bits. The limit below also keeps
    // the later narrowing to uint32_t exact.
    const uint64_t cells = uint64_t(columns) * rows;
    if (cells == 0 || cells > 0x100000) return -1;
    s->queues = new (std::nothrow) RingQueue[cells]{};
    if (!s->queues) return -1;
    for (uint32_t i = 0; i < cells; ++i) {
        if (rqInit(&s->queues[i], s->capacity) < 0) {
            // Only the first i rings own an array, so freeGrid must visit just those.
            s->cells = i;
            freeGrid(s);
            return -1;
        }
    }
    s->columns = columns;
    s->rows = rows;
    s->cells = uint32_t(cells);
    return 0;
}

// Releases the buffered references that are too old for a picture at time `now`.
void ageOut(SegmentRefStore* s, uint32_t now)
{
    for (;;) {
        FrameItem* oldest = nullptr;
        psFindFrame(s->pictures, PS_FIND_OLDEST, 0, &oldest);
        if (!oldest) return;
        if (oldest->frame->segmentRefCount == 0) { // no cell holds it
            // A release that fails ends the loop, as the same picture could otherwise be found
            // again without end.
            if (psReleaseReference(s->pictures, oldest) < 0) return;
            continue;
        }
        // With now at 300, a picture of time 45 is 255 units old and stays, while one of time 44
        // has reached 256 and goes. The search runs from the oldest, so the first one young enough
        // ends it.
        if (now - oldest->frame->image->time < SRS_MAX_AGE) return;
        // Rings are filled in the order pictures are added, so the oldest picture is looked for
        // only at their fronts.
        for (uint32_t i = 0; i < s->cells; ++i) {
            FrameItem* front = nullptr;
            if (rqGet(&s->queues[i], 0, &front) == 0 && front == oldest) {
                rqPop(&s->queues[i], &front);
                --oldest->frame->segmentRefCount;
            }
        }
        if (oldest->frame->segmentRefCount != 0) return; // held further back: counts are off
        if (psReleaseReference(s->pictures, oldest) < 0) return;
    }
}

} // namespace

SegmentRefStore* srsCreate(uint32_t capacity, PictureStore* pictures)
{
    if (capacity == 0 || !pictures) return nullptr;
    auto* s = new (std::nothrow) SegmentRefStore{};
    if (!s) return nullptr;
    s->capacity = capacity;
    s->pictures = pictures;
    return s;
}

void srsDestroy(SegmentRefStore* s)
{
    if (!s) return;
    freeGrid(s);
    delete s;
}

// Enters a reference picture in every cell, so that its count ends equal to the number of cells. A
// changed picture size discards the grid and all buffered references first. A picture that is not
// a reference leaves with count 0 and touches no ring.
int srsAddPicture(SegmentRefStore* s, uint32_t columns, uint32_t rows, FrameItem* item,
                  int replaceNewest)
{
    item->frame->segmentRefCount = 0;
    if (!item->frame->isReference) return 0;
    if (columns != s->columns || rows != s->rows || !s->queues) {
        srsClear(s);
        if (makeGrid(s, columns, rows) < 0) return -1;
    }
    // Must come before the search for the newest picture, which could otherwise be one that ageing
    // is about to release.
    ageOut(s, item->frame->image->time);
    FrameItem* newest = nullptr;
    psFindFrame(s->pictures, PS_FIND_NEWEST, 0, &newest);
    // Replacement is honoured only for a picture with the same temporal reference; otherwise the
    // new one is pushed as usual.
    if (!newest || newest->frame->tr != item->frame->tr) replaceNewest = 0;
    for (uint32_t i = 0; i < s->cells; ++i) {
        RingQueue* q = &s->queues[i];
        FrameItem* last = nullptr;
        // Checked cell by cell: a ring whose last entry is some other picture gets a push instead,
        // so no unrelated reference is overwritten.
        if (replaceNewest && rqGet(q, -1, &last) == 0 && last == newest) {
            rqSet(q, -1, item);
            dropCount(s, last);
        } else {
            FrameItem* dropped = nullptr;
            rqPush(q, item, &dropped);
            dropCount(s, dropped);
        }
        ++item->frame->segmentRefCount;
    }
    return 0;
}

// Swaps the pointers in place, so each ring keeps its order and length. The old picture is not
// released here, even when its count falls to 0.
int srsReplacePicture(SegmentRefStore* s, FrameItem* oldItem, FrameItem* newItem)
{
    if (!oldItem || !newItem || oldItem == newItem) return -1;
    uint32_t places = 0;
    for (uint32_t i = 0; i < s->cells; ++i) {
        RingQueue* q = &s->queues[i];
        for (uint32_t k = 0; k < q->count; ++k) {
            FrameItem*& slot = q->items[(q->head + k) % q->capacity];
            if (slot == oldItem) {
                slot = newItem;
                ++places;
            }
        }
    }
    oldItem->frame->segmentRefCount -=
        places <= oldItem->frame->segmentRefCount ? places : oldItem->frame->segmentRefCount;
    // Assigned rather than added, so newItem is expected to be in no cell beforehand.
    newItem->frame->segmentRefCount = places;
    return 0;
}

int srsFindCommon(SegmentRefStore* s, uint32_t firstMb, uint32_t lastMb, FrameItem** item)
{
    *item = nullptr;
    // Both ends are inclusive, and lastMb below the cell count keeps every index in the loop
    // within the grid.
    if (!s->queues || firstMb > lastMb || lastMb >= s->cells) return -1;
    // The first match wins, so the order of the buffered list decides which shared picture is
    // returned.
    for (ListLink* n = s->pictures->buffered.head; n; n = n->next) {
        FrameItem* candidate = fromLink<FrameItem>(n);
        if (candidate->frame->segmentRefCount == 0) continue;
        bool all = true;
        for (uint32_t mb = firstMb; mb <= lastMb && all; ++mb)
            all = queueHolds(&s->queues[mb], candidate);
        if (all) {
            *item = candidate;
            return 0;
        }
    }
    return -1;
}

void srsClear(SegmentRefStore* s)
{
    freeGrid(s);
    for (;;) {
        FrameItem* oldest = nullptr;
        psFindFrame(s->pictures, PS_FIND_OLDEST, 0, &oldest);
        if (!oldest) break;
        // The rings are gone by now, so no cell holds the picture and its old count means nothing.
        oldest->frame->segmentRefCount = 0;
        if (psReleaseReference(s->pictures, oldest) < 0) break;
    }
}

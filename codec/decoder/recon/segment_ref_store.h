// Which decoded pictures each macroblock still holds as a reference, for the back channel's
// requested temporal reference. A picture's segmentRefCount counts the cells that hold it; at 0
// it is released from the picture store.
#pragma once

#include "codec/decoder/output/picture_store.h"

#include <cstdint>

struct RingQueue {
    FrameItem** items;
    uint32_t capacity;
    uint32_t tail; // next write
    uint32_t head; // oldest
    uint32_t count;
};

int rqInit(RingQueue* q, uint32_t capacity);
void rqFree(RingQueue* q);
// When full, the oldest is dropped and handed back (else dropped is null).
void rqPush(RingQueue* q, FrameItem* item, FrameItem** dropped);
int rqPop(RingQueue* q, FrameItem** item);
// i counts from the oldest; -1 is the newest.
int rqGet(const RingQueue* q, int32_t i, FrameItem** item);
int rqSet(RingQueue* q, int32_t i, FrameItem* item);

struct SegmentRefStore {
    uint32_t capacity; // pictures remembered per macroblock
    PictureStore* pictures;
    uint32_t columns, rows, cells;
    RingQueue* queues; // one per cell, oldest first
};

SegmentRefStore* srsCreate(uint32_t capacity, PictureStore* pictures);
void srsDestroy(SegmentRefStore* store);
// Pictures this many time units (the core's accumulated picture time) older than a new one
// leave the store.
constexpr uint32_t SRS_MAX_AGE = 256;
int srsAddPicture(SegmentRefStore* store, uint32_t columns, uint32_t rows, FrameItem* item,
                  int replaceNewest);
int srsReplacePicture(SegmentRefStore* store, FrameItem* oldItem, FrameItem* newItem);
// The newest buffered reference held by every macroblock from firstMb to lastMb; -1 (null) for
// none.
int srsFindCommon(SegmentRefStore* store, uint32_t firstMb, uint32_t lastMb, FrameItem** item);
void srsClear(SegmentRefStore* store);

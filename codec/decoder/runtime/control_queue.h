// Settings that change what a decoder instance does while it runs: each setter posts a message,
// and the next decode call drains them between pictures, by type first and posting order second.
#pragma once

#include "codec/decoder/runtime/dec_lists.h"
#include "codec/decoder/runtime/dec_system.h"

#include <cstdint>

enum ControlMessageType : int {
    CTL_START_OR_END_CALLBACK = 0,
    CTL_START_OR_END_SNAPSHOT_CALLBACK = 1,
    CTL_RENDERER = 2,
    CTL_ERROR_RESILIENCE = 3,
    CTL_RETURN_IMAGE_BUFFER = 4,
    CTL_FAST_UPDATE_GOB_CALLBACK = 5,
    CTL_FAST_UPDATE_PICTURE_CALLBACK = 6,
    CTL_FAST_UPDATE_MBS_CALLBACK = 7,
    CTL_IND_NOT_DECODED_MBS_CALLBACK = 8,
    CTL_BACK_CHANNEL_USAGE = 9,
    CTL_POST_FILTER = 10,
    CTL_TEMPORAL_SCALABILITY_LEVEL = 11,
    CTL_REPORT_PICTURE_SIZE_CALLBACK = 12,
};
constexpr int CTL_TYPE_COUNT = 13;

using ControlFreeFn = void (*)(void* record);

struct ControlMessage {
    ListLink link;
    void* record;             // a heap record, or a plain value in the pointer's place
    ControlFreeFn freeRecord; // null for plain values
};

// The handler of one message: negative stops the drain.
using ControlHandlerFn = int (*)(void* owner, int type, void* record);

struct ControlQueue {
    void* owner;
    DecLock* lock;
    FifoList lists[CTL_TYPE_COUNT];
};

ControlQueue* cqCreate(void* owner);
// Frees the messages still queued (each record with its free function), then the queue.
int cqDestroy(ControlQueue* queue);
// 0, or -1 when the node cannot be made or the lock fails; the record is freed then.
int cqPost(ControlQueue* queue, int type, void* record, ControlFreeFn freeRecord);
// Runs the handler over the messages, types 0 to 12, each in posting order. The first negative
// handler result stops the drain: that message is consumed, the later ones stay queued.
int cqDrain(ControlQueue* queue, ControlHandlerFn handler);

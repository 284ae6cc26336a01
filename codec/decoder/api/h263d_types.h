// The records and callback types that a caller of the decoder's APIs (h263d… and mdc…) fills
// or provides. The decoder's own state stays behind the opaque DecoderInstance.
#pragma once

#include <cstdint>

struct DecoderInstance;
struct RenderImage;

// Called on the decoder's timer thread when no data came for a while (open word 5).
using NoDataCallbackFn = void (*)(void* argument);

// The open record: 74 numeric words, and beside them the callback that word 5 switches on.
struct DecoderOpenParams {
    uint32_t words[74];
    NoDataCallbackFn noDataCallback; // called on the timer thread when word 5 is nonzero
};
// Indices into DecoderOpenParams::words.
constexpr int OPEN_FRAMES = 0;
constexpr int OPEN_WIDTH = 1;
constexpr int OPEN_HEIGHT = 2;
constexpr int OPEN_BUFFERING = 3;
constexpr int OPEN_REFERENCES = 4;
constexpr int OPEN_TIMER = 5;
constexpr int OPEN_TIMER_PERIOD = 6;
constexpr int OPEN_EXTRA_BYTES = 73;

// Which pictures a renderer or a start or end callback is set for.
constexpr uint32_t KEY_SCOPE_DEFAULT = 0;    // the stream default
constexpr uint32_t KEY_SCOPE_SIZE = 1;       // a picture size, any layer
constexpr uint32_t KEY_SCOPE_SIZE_LAYER = 3; // a picture size and layer
constexpr uint32_t KEY_SCOPE_ALL = 0xFFFFFFFFu;

struct StoreKey {
    uint32_t scope;
    uint32_t width;
    uint32_t height;
    uint8_t layer; // 1 for pictures that carry a snapshot tag
};

// The application's callbacks. Their return values are ignored.
using CallbackFn = int (*)(void* argument);
using GobUpdateFn = int (*)(void* instance, int32_t firstGob, int32_t gobCount);
using PictureUpdateFn = int (*)(void* instance);
using MbUpdateFn = int (*)(void* instance, int32_t minusOne, int32_t firstMb, int32_t mbCount);
using NotDecodedFn = int (*)(void* instance, int32_t firstMb, int32_t mbCount, uint32_t tr);
using SnapshotCallbackFn = int (*)(uint32_t tag, int32_t startOrEnd, void* instance);
using PictureSizeCallbackFn = int (*)(void* instance, uint32_t width, uint32_t height);

// The open record as the engine fills it: 10 frames preallocated, reference-picture buffering
// with 8 pictures, and no no-data timer (word 6 holds its period, 5000 ms, all the same).
inline DecoderOpenParams decEngineOpenParams(uint32_t width, uint32_t height)
{
    DecoderOpenParams p{};
    p.words[OPEN_FRAMES] = 10;
    p.words[OPEN_WIDTH] = width;
    p.words[OPEN_HEIGHT] = height;
    p.words[OPEN_BUFFERING] = 1;
    p.words[OPEN_REFERENCES] = 8;
    p.words[OPEN_TIMER] = 0;
    p.words[OPEN_TIMER_PERIOD] = 5000;
    return p;
}

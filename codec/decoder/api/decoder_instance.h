// One open decoder for one stream: its parts, the renderer it draws through, and the driver of
// one decode call.
#pragma once

#include "codec/decoder/api/h263d_types.h"
#include "codec/decoder/core/decoder_core.h"
#include "codec/decoder/h263/bit_buffer.h"
#include "codec/decoder/output/output_stage.h"
#include "codec/decoder/output/picture_store.h"
#include "codec/decoder/runtime/control_queue.h"
#include "codec/decoder/runtime/dec_system.h"
#include "codec/decoder/runtime/keyed_store.h"
#include "codec/decoder/runtime/user_callbacks.h"

#include <cstdint>

// Largest picture side an instance accepts.
constexpr uint32_t DEC_MAX_SIDE = 4096;

enum DecodeState : int {
    DEC_STATE_NEW = 0,
    DEC_STATE_DECODING = 1,
    DEC_STATE_END = 2,
    DEC_STATE_ERROR = 3,         // waits for an intra picture
    DEC_STATE_LEVEL_CHANGED = 4, // waits for an intra picture after the level went back to 0
};

struct DecoderInstance {
    DecoderCore* core;
    BitBuffer* bitstream; // of the current call
    PictureStore pictures;
    KeyedStore renderers, startCallbacks, endCallbacks;
    ControlQueue* controls;
    UserCallbacks* callbacks;
    OutputStage* output;
    Timeout* freezeTimeout;
    TimerThread* timer;
    int state;
    uint8_t isMpeg4;
    uint32_t width, height;
    uint32_t level;
    int delivered;
    int previousDelivered; // `delivered` of the call before, for the level handler
};

DecoderInstance* instOpen(DecoderOpenParams* params);
int instClose(DecoderInstance* instance);

// One decode call after stream detection: results as h263dDecodeFrame's.
int instDecode(DecoderInstance* instance);

// The return path of every picture handed to a renderer: posts the image to the instance's
// control queue, so that the picture store takes it back at the next decode call. The queue's
// result.
int instReturnImageBuffer(void* instance, RenderImage* image);

int instLinkRenderer(const char* name);
int instFreeRenderer();

// The newest buffered picture; 0 or negative.
int instLatestFrame(DecoderInstance* instance, uint8_t** y, uint8_t** u, uint8_t** v,
                    uint32_t* width, uint32_t* height, uint32_t* time);

// Peeks at the start of a data block; no state changes.
int instPeekH263Intra(const uint8_t* bits, uint32_t length);
int instPeekH263PB(const uint8_t* bits, uint32_t length);
int instPeekM4Intra(const uint8_t* bits, uint32_t length);

// Temporal levels: 0 before the first decode call, else the layer count + 1 (0 without layer
// messages).
uint32_t instLevelCount(const DecoderInstance* instance);

// The handler of every control message type.
int instHandleControl(void* owner, int type, void* record);

// Records of the control messages that carry more than one value.
struct CallbackRecord {
    uint32_t which; // 1 start, 2 end
    StoreKey key;
    void* callback;
    void* argument;
};
struct SnapshotCallbackRecord {
    uint32_t which;
    SnapshotCallbackFn callback;
};
struct RendererRecord {
    void* context;
    StoreKey key;
};
struct ErrorResilienceRecord {
    uint32_t a, b;
};
// What the start and end callback stores hold.
struct StoredCallback {
    void* callback;
    void* argument;
};

// Rounds a picture side up to a multiple of 16.
inline uint32_t decRoundUp16(uint32_t v)
{
    return v % 16 ? (v / 16 + 1) * 16 : v;
}

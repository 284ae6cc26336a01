// The decoder core: what lives from picture to picture inside one decoder instance. This part
// holds the picture layer's fields (picture state, stored header and GFID, reference picture
// selection, SEI, the snapshot lock) and the stores of the macroblock layer.
#pragma once

#include "codec/decoder/api/h263d_types.h"
#include "codec/decoder/h263/bit_buffer.h"
#include "codec/decoder/h263/h263_picture_header.h"
#include "codec/decoder/h263/mv_decode.h"
#include "codec/decoder/recon/aic_pred.h"
#include "codec/decoder/recon/h263_picture_setup.h"
#include "codec/decoder/recon/h263_segment_decode.h"

#include <cstdint>

struct BackChannel;
struct DecLock;
struct ErrorTracker;
struct FrameItem;
struct M4CoreState;
struct PictureStore;
struct SegmentRefStore;
struct UserCallbacks;

struct DecoderCore {
    // Picture layer.
    H263PictureState picture{};         // the current picture
    H263PictureState previousPicture{}; // saved before each update
    uint32_t accumulatedTime = 0;       // picture clock ticks, kept in 0..2^31-1
    int32_t bTime = -1;                 // the B picture's time, or -1
    int32_t havePicture = 0;
    int32_t rpsInForce = 0; // Annex N reference picture selection
    int32_t rpsMessageMode = 0;
    int32_t sliceMode = 0;
    H263PictureHeader storedHeader{};
    int32_t haveStoredHeader = 0;
    int32_t parametersChanged = 0; // the picture header differs from the stored one
    int32_t storedGfid = -1;

    // Supplemental information of the current picture.
    int32_t freezeRequest = 0;
    int32_t snapshot = 0;
    uint32_t snapshotTag = 0;
    int32_t snapshotLevel = -1; // progress of a snapshot under way, -1 when none; under lock
    int32_t layer = -1;
    int32_t layerCount = -1; // -1 until a layer message was seen
    DecLock* lock = nullptr; // the snapshot lock (may be absent)

    // Frames: the picture being decoded and the B picture of a PB frame.
    PictureStore* pictureStore = nullptr;
    FrameItem* current = nullptr;
    FrameItem* currentB = nullptr;

    // Stores of the macroblock layer.
    DecMvStore mvStore;
    AicPredStore aicStore;

    // ---- The picture driver: lifecycle, the loop over a picture's segments, the end of a
    // picture (error policy, QUANT maps, in-loop deblocking, references).
    ErrorTracker* errorTracker = nullptr;
    BackChannel* backChannel = nullptr;     // only with more than one reference
    SegmentRefStore* segmentRefs = nullptr; // likewise
    UserCallbacks* callbacks = nullptr;
    void* owner = nullptr;
    SnapshotCallbackFn snapshotStart = nullptr;
    SnapshotCallbackFn snapshotEnd = nullptr;
    PictureSizeCallbackFn pictureSizeCallback = nullptr;
    int32_t temporalReference = 0;
    int32_t deblocking = 0;    // Annex J in the loop
    int32_t modifiedQuant = 0; // Annex T chroma QUANT
    int32_t dbquant = 0;
    uint32_t trP = 0, trB = 0; // times given to the P and B images
    uint32_t pictureCounter = 0;
    uint8_t haveReference = 0;
    uint8_t endOfSequence = 0;
    int32_t noSegmentBuffering = 0;
    int32_t backChannelUsage = 0;
    int32_t changeSequence = -1;
    int32_t pictureCount = 0; // pictures the last call produced
    GobDecodeState gob{};
    SliceDecodeState slice{};
    uint8_t* reachedMap = nullptr; // macroblocks the segments reached, for concealment
    int32_t reachedMapSize = 0;
    M4CoreState* m4 = nullptr; // MPEG-4 Visual streams: configuration and VOP state
};

// Process-wide: the transform kernels by the processor test.
int coreGlobalInit();
int coreGlobalFree();

DecoderCore* coreCreate(PictureStore* pictures, uint32_t referenceCount, UserCallbacks* callbacks,
                        void* owner);
int coreDestroy(DecoderCore* core);

// One H.263 picture from its start code: -1 error, 0 or 1 pictures for display, 2 nothing to
// show (a picture that decoded macroblocks is kept as a reference).
int coreDecodeH263Picture(DecoderCore* core, BitBuffer* bits);
// 0, 1, or 2 for a PB frame; picture 0 is then the B picture and 1 the P picture.
int corePictureCount(const DecoderCore* core);
FrameItem* corePicture(const DecoderCore* core, int index);

int32_t coreLayerCount(const DecoderCore* core); // -1 until a layer message was seen
int coreEndOfSequence(const DecoderCore* core);
int32_t coreSnapshotStatus(DecoderCore* core); // under the core's lock

void coreSetSegmentBuffering(DecoderCore* core, int on);
void coreSetBackChannelUsage(DecoderCore* core, int on);
// which: 1 start, 2 end, 3 both.
void coreSetSnapshotCallbacks(DecoderCore* core, uint32_t which, SnapshotCallbackFn callback);
void coreSetPictureSizeCallback(DecoderCore* core, PictureSizeCallbackFn callback);

// The decoded picture (core->current) and the segment reference store, at the end of a picture
// that is kept: with segment buffering it joins the store on a grid of columns x rows
// macroblocks; without, a picture to show takes the place of the buffered reference that is not
// kept for segments, which leaves the picture store, and a store-only one changes nothing (it
// goes back to its pool, as without a store). Nothing without a store.
void coreKeepSegmentReference(DecoderCore* core, uint32_t columns, uint32_t rows, bool storeOnly);

// The end-of-picture QUANT map rule: entries before the first positive one take it, later zeros
// the entry before them; a map without a positive entry takes fallback.
void coreCompleteQuantMap(uint32_t* map, int32_t count, int32_t fallback);

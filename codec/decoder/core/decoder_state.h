// The state of one decoder core, below the drivers and the layers that read it: the picture
// layer's fields (picture state, stored header and GFID, reference picture selection, SEI, the
// snapshot lock), the stores of the macroblock layer and what the GOB and slice loops share.
#pragma once

#include "codec/decoder/api/h263d_types.h"
#include "codec/decoder/core/picture_state.h"
#include "codec/decoder/h263/h263_picture_header.h"
#include "codec/decoder/h263/mv_decode.h"
#include "codec/decoder/recon/aic_pred.h"
#include "codec/decoder/recon/mb_decode.h"
#include "codec/decoder/recon/mc_obmc.h"

#include <cstdint>

struct ErrorTracker;
struct PictureStore;

// What the GOB and the slice loops share; set up by the picture driver for each picture.
struct SegmentDecodeState {
    int32_t storedGfid; // -1 when none
    int32_t quant;      // kept across GOBs without a header
    int32_t pictureTrp; // the picture header's TRP, or -1
    int32_t storedTrp;  // the TRP the held reference was found by, or -1
    int32_t haveReference;
    uint32_t referenceId;
    int32_t damaged;   // the previous segment was damaged
    int32_t lostCount; // skipped GOBs or damaged slices
    PictureStore* frames;
    ErrorTracker* errorTracker;
    SegmentMbState mb; // planes, maps, stores
    PendingMbStore pending;
};

struct GobDecodeState {
    SegmentDecodeState common;
    int32_t firstGn;   // of the current run
    int32_t currentGn; // -1 before the first GOB
};

struct SliceDecodeState {
    SegmentDecodeState common;
    int32_t lastSliceMbs;  // macroblocks decoded in (or accounted to) the last slice
    int32_t decodedBefore; // macroblocks of the picture decoded before this slice
};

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

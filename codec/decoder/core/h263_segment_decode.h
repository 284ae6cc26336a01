// The GOB and slice loops of one H.263 picture: each GOB or slice header is checked against the
// picture, the reference a segment names is found, the macroblocks go to the segment loops,
// and every decoded, skipped or damaged run is reported to the error tracker. A damaged segment
// never stops the picture: decoding resumes at the next start code.
#pragma once

#include "codec/decoder/core/decoder_state.h"
#include "codec/decoder/h263/bit_buffer.h"
#include "codec/decoder/h263/h263_segment_header.h"

#include <cstdint>

struct DecoderCore;
struct ErrorTracker;
struct PictureStore;

struct H263SegmentArgs {
    DecoderCore* core;
    BitBuffer* br;
    uint16_t* err;
    int32_t isFirstSlice; // the slice that follows the picture header
};

// Results of h263DecodeGob. Each segment decoder has results of its own: a 2 or a 3 means
// something different to each.
constexpr int GOB_CLEAN = 0;
constexpr int GOB_DAMAGED = 1;     // a run was damaged or skipped (resynchronised)
constexpr int GOB_NEW_PICTURE = 2; // the GOB number went back: the read position is restored, a
                                   // new picture starts here
constexpr int GOB_FAILED = -1;
int h263DecodeGob(const H263SegmentArgs* args, GobDecodeState* state);

// Results of h263DecodeGobData, for GOB currentGn and the GOBs without header after it.
constexpr int GOB_DATA_CLEAN = 0;
constexpr int GOB_DATA_DAMAGED = 1; // the run ended in damage
constexpr int GOB_DATA_NO_REFERENCE = 3;
constexpr int GOB_DATA_FAILED = -1;
int h263DecodeGobData(const H263SegmentArgs* args, int newReference, int32_t gquant,
                      GobDecodeState* state);

// Results of h263DecodeSlices.
constexpr int SLICE_MORE = 0;             // slice decoded and more follow
constexpr int SLICE_DAMAGED = 1;          // damaged slice, more follow
constexpr int SLICE_PICTURE_COMPLETE = 2; // slice decoded and the picture is complete
constexpr int SLICE_NOT_ADJACENT = 4;     // the next slice does not start after this one
constexpr int SLICE_FAILED = -1;
int h263DecodeSlices(const H263SegmentArgs* args, SliceDecodeState* state);

// Parse-only entries: the GOB or slice header at the read position (after stuffing bits), read
// with the parameters of the picture set up in the core, as the segment decoders above read
// it. Nothing is decoded and the core does not change; the header reader's result.
int h263ReadGobHeader(const DecoderCore* core, BitBuffer* br, uint16_t* err, uint32_t stuffing,
                      GobHeader* header, uint32_t* status);
int h263ReadSliceHeader(const DecoderCore* core, BitBuffer* br, uint16_t* err, uint32_t stuffing,
                        int isFirstSlice, SliceHeader* header, uint32_t* status);

// Look-aheads that never read: there is never enough data reserved for them.
int h263PeekGobHeader(const H263SegmentArgs* args);
int h263PeekSliceHeader(const H263SegmentArgs* args);

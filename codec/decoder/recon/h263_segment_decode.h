// The GOB and slice loops of one H.263 picture: each GOB or slice header is checked against the
// picture, the reference a segment names is found, the macroblocks go to the segment loops,
// and every decoded, skipped or damaged run is reported to the error tracker. A damaged segment
// never stops the picture: decoding resumes at the next start code.
#pragma once

#include "codec/decoder/h263/bit_buffer.h"
#include "codec/decoder/recon/decoder_state.h"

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

// 0 run decoded cleanly; 1 a run was damaged or skipped (resynchronised); 2 the GOB number went
// back (the read position is restored: a new picture starts here); -1 failure.
int h263DecodeGob(const H263SegmentArgs* args, GobDecodeState* state);
// The GOB data of GOB currentGn and the GOBs without header after it: 0, 1 (the run ended in
// damage), 3 (no reference picture), -1.
int h263DecodeGobData(const H263SegmentArgs* args, int newReference, int32_t gquant,
                      GobDecodeState* state);
// 0 slice decoded and more follow; 2 slice decoded and the picture is complete; 1 damaged slice,
// more follow; 4 the next slice does not start after this one; -1 failure.
int h263DecodeSlices(const H263SegmentArgs* args, SliceDecodeState* state);

// Look-aheads that never read: there is never enough data reserved for them.
int h263PeekGobHeader(const H263SegmentArgs* args);
int h263PeekSliceHeader(const H263SegmentArgs* args);

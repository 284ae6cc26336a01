// The H.263 GOB header (clause 5.2) and the Annex K slice header, and the slice header's field
// widths.
//
// Both readers clear the header and the status word, then return 0, 1 (refused: status
// DEC_STATUS_DAMAGED; the fields after the refused one are not read) or -3 (the bit reader
// failed, running out of data included). err is the bit reader's error word.
#pragma once

#include "codec/decoder/h263/bit_buffer.h"

#include <cstdint>

struct GobHeaderArgs {
    int32_t bitsToSkip;
    int32_t customClockInForce;
    int32_t cpmInForce;
    int32_t rpsInForce;
};

struct GobHeader {
    int32_t gn = 0;
    int32_t gfid = 0;
    int32_t gquant = 0;
    int32_t gsbi = 0;
    int32_t tri = 0;
    int32_t trpi = 0;
    int32_t tr = 0;
    int32_t trp = 0;
};

struct SliceHeaderArgs {
    int32_t isFirstSlice; // the slice that follows the picture header: no SSC, SQUANT or GFID
    int32_t bitsToSkip;
    int32_t cpmInForce;
    int32_t rpsInForce;
    int32_t mbaBits;
    int32_t mbaMax;
    int32_t rectangularSlices;
    int32_t swiBits;
    int32_t swiMax;
    // The picture's geometry: a slice must start inside the picture, and a rectangular one must
    // end inside its first row.
    int32_t mbCount;
    int32_t mbsPerRow;
};

struct SliceHeader {
    int32_t ssbi = 0;
    int32_t mba = 0;
    int32_t squant = 0;
    int32_t swi = 0;
    int32_t gfid = 0;
    int32_t tri = 0;
    int32_t trpi = 0;
    int32_t tr = 0;
    int32_t trp = 0;
};

int h263GetGobHeader(BitBuffer* br, uint16_t* err, const GobHeaderArgs* args, GobHeader* header,
                     uint32_t* status);
int h263GetSliceHeader(BitBuffer* br, uint16_t* err, const SliceHeaderArgs* args,
                       SliceHeader* header, uint32_t* status);

// H.263 Tables K.2 and K.3: the MBA width and maximum follow the picture's macroblock count (of
// 32 x 32 blocks with RRU), the SWI width and maximum its width class. Sizes outside the tables
// set nothing.
void h263SliceFieldWidths(int32_t width, int32_t height, int32_t rru, int32_t* mbaBits,
                          int32_t* mbaMax, int32_t* swiBits, int32_t* swiMax);
// Width classes up to 128, 176, 352, 704, 1408 and 2048 pixels: 0..5; wider: -1.
int h263SizeClass(int32_t width);

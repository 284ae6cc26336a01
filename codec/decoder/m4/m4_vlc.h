// MPEG-4 Visual texture codes of the decoder: dct_dc_size and the intra DC difference, intra
// (Table B-16) and inter (Table B-17) coefficients with the three escape modes.
//
// Every reader returns 0, 1 when the data is damaged (DEC_STATUS_DAMAGED set in *status, except
// for a mode-3 escape whose marker is 0) or -3 when the bit reader failed; -3 becomes 1 when
// *status already holds a bit, as in the H.263 readers. err is the bit reader's error word.
#pragma once

#include "codec/decoder/h263/bit_buffer.h"

#include <cstdint>

// dct_dc_size of block 0..3 (luminance) or 4..5 (chrominance).
int vlcGetDcSize(BitBuffer* br, uint16_t* err, int block, int32_t* size, uint32_t* status);
// dct_dc_size, dct_dc_differential and, above size 8, the marker bit.
int vlcGetIntraDc(BitBuffer* br, uint16_t* err, int block, int32_t* difference, uint32_t* status);

// Coefficients from firstIndex (scan order) to the LAST event, written to the 64 raster
// positions through the zigzag scan; every position from firstIndex on that no event reaches is 0.
int tcoefGetM4Block(BitBuffer* br, uint16_t* err, int firstIndex, int32_t* block, uint32_t* status);
int tcoefGetM4InterBlock(BitBuffer* br, uint16_t* err, int firstIndex, int32_t* block,
                         uint32_t* status);

// One event of the intra table from a 12-bit look-ahead; length 0 when no code starts there.
struct M4TcoefEntry {
    uint8_t last; // 2 for ESCAPE
    uint8_t run;
    uint8_t level;
    uint8_t length; // without the sign bit
};
M4TcoefEntry m4LookupIntra(uint32_t look12);

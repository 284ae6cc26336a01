// Transform coefficients of one 8x8 block into 64 levels in raster order: the H.263 INTRADC and
// TCOEF codes (with the Annex T extended escape) and the Annex I intra codes.
//
// Each reader fills the positions from its first index (in scan order) to 63 and returns 0, 1
// when the block is damaged (DEC_STATUS_DAMAGED set in *status), or -3 when the bit reader
// failed; -3 becomes 1 when *status already holds a bit. err is the bit reader's error word.
#pragma once

#include "codec/common/kernels/idct.h"
#include "codec/common/scan_tables.h"

#include "codec/decoder/h263/bit_buffer.h"
#include "codec/decoder/h263/tcoef_table.h"

#include <cstdint>

// INTRADC, then TCOEF from index 1 when coded, else zeros.
int tcoefGetIntraBlock(BitBuffer* br, uint16_t* err, int coded, int32_t* block, uint32_t* status,
                       int mq, int quant);
// The H.263 readers fused with the inverse quantiser: each level is dequantised at `dequant`
// (the rule of blkDequantIdct: clipped to -2048..2047; an intra DC keeps its INTRADC value) as it
// is read, into 64 16-bit coefficients in raster order, zero elsewhere, 16-byte aligned. quant
// is the reader's QUANT (it limits the extended escape). *dcOnly is set to 1 when no coefficient
// but the first (raster position 0) can be nonzero.
int tcoefGetDequantBlock(BitBuffer* br, uint16_t* err, int16_t* coefs, uint32_t* status, int mq,
                         int quant, int dequant, int* dcOnly);
int tcoefGetDequantIntraBlock(BitBuffer* br, uint16_t* err, int coded, int16_t* coefs,
                              uint32_t* status, int mq, int quant, int dequant, int* dcOnly);
// The H.263 inverse quantisation of one level; even is 1 for an even quantiser.
constexpr int32_t tcoefDequantLevel(int32_t l, int32_t quant, int32_t even)
{
    return dqLevel(l, quant, even);
}
// Annex I coefficients from index 0 in the intra mode's scan, or a zero block.
int tcoefGetAicBlock(BitBuffer* br, uint16_t* err, int coded, int32_t* block, uint32_t* status,
                     int intraMode, int mq, int quant);
// H.263 TCOEF from firstIndex in zigzag order. isMpeg4 reads MPEG-4 inter coefficients instead
// (Table B-17 and the three escape modes, as tcoefGetM4InterBlock; MQ and QUANT play no part).
int tcoefGetBlock(BitBuffer* br, uint16_t* err, int firstIndex, int isMpeg4, int32_t* block,
                  uint32_t* status, int mq, int quant);
// Annex I coefficients from firstIndex: mode 0 zigzag, 1 alternate horizontal, 2 alternate
// vertical, anything else zigzag.
int tcoefGetAicVlc(BitBuffer* br, uint16_t* err, int firstIndex, int32_t* block, uint32_t* status,
                   int intraMode, int mq, int quant);

// 1 when (LAST, RUN, |LEVEL|) has a code of its own in H.263 Table 16 or Table I.2.
int tcoefInterInTable(int last, int run, int level);
int tcoefAicInTable(int last, int run, int level);

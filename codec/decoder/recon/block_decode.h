// Decoding of the six 8x8 blocks of an H.263 macroblock (four luma blocks in raster order, then
// Cb and Cr) and their reconstruction into the picture: intra blocks are stored clipped, inter
// residuals are added to the prediction already made (or, with overlapped motion compensation,
// kept until the macroblock's prediction is final).
//
// Each decoder returns 0, 1 (a block was damaged: the macroblock is damaged; the blocks before
// it stay written) or -1 (the bit reader failed).
#pragma once

#include "codec/decoder/h263/bit_buffer.h"

#include <cstdint>

struct AicPredStore;
struct PendingMbStore;

struct BlockDecodeArgs {
    BitBuffer* br;
    uint16_t* err;
    int32_t cbpy;         // bit 8 block 0 .. bit 1 block 3; for a B block the whole CBPB
    int32_t cbpc;         // 2 Cb, 1 Cr
    int32_t quant;        // QUANT, or BQUANT for a B block
    int32_t mq;           // Annex T: chroma blocks use the chroma QUANT
    int32_t chromaStride; // luma stride is twice it
    uint8_t* dstY;
    uint8_t* dstU;
    uint8_t* dstV;
    // Inter macroblocks.
    int32_t advancedPrediction;
    int32_t obmcPosition;
    PendingMbStore* pending;
    // Annex I.
    AicPredStore* aicStore;
    int32_t mbx, mby, mbsPerRow;
    int32_t intraMode;
    int32_t leftUnavailable, topUnavailable, firstRowFlag;
    uint32_t* status; // DEC_STATUS_DAMAGED and the readers' bits
};

int blkDecodeIntra(BlockDecodeArgs* a);
int blkDecodeAdvIntra(BlockDecodeArgs* a);
int blkDecodeInterP(BlockDecodeArgs* a);
// The B part of a PB macroblock: cbpy holds CBPB (32, 16, 8, 4 luma, 2 Cb, 1 Cr), quant BQUANT.
int blkDecodeInter(BlockDecodeArgs* a);

// H.263 inverse quantisation of positions firstIndex..63 (raster order) and the inverse
// transform, in place.
void blkDequantIdct(int32_t block[64], int quant, int firstIndex);
// The inverse transform, in place.
void blkIdct(int32_t block[64]);
// Chooses the inverse transform once, by the processor test.
void blkSelectIdct();

// Prediction of the B block of a PB frame (H.263 Annex G) or improved PB frame (Annex M):
// forward from the previous P picture, backward from the P macroblock just reconstructed, merged
// over the part of the block whose backward footprint lies inside that P macroblock.
#pragma once

#include "codec/decoder/recon/mc_predict.h"

#include <cstdint>

struct McPbParams {
    const uint8_t* fwdRefY; // the previous P picture
    const uint8_t* fwdRefU;
    const uint8_t* fwdRefV;
    const uint8_t* bwdRefY; // the P picture being reconstructed
    const uint8_t* bwdRefU;
    const uint8_t* bwdRefV;
    uint8_t* dstY; // the macroblock's first samples in the B picture
    uint8_t* dstU;
    uint8_t* dstV;
    int32_t chromaX;
    int32_t chromaY;
    int32_t chromaWidth; // chroma plane width and stride; luma twice it
    int32_t chromaHeight;
    DecMvStore* mvStore;
    const int32_t* fwdMvX;
    const int32_t* fwdMvY;
    const int32_t* bwdMvX;
    const int32_t* bwdMvY;
    int32_t obmcPosition;
    int32_t advancedPrediction;
    int32_t extendedVectors;
    int32_t fourVectors;
    PendingMbStore* pendingStore;
    int32_t bPrediction; // 0 bidirectional, 1 forward only, 2 backward only
};

// 0, or -1 when the forward prediction leaves the picture without extendedVectors (the
// macroblock is then damaged).
int mcPredictPbBlock(const McPbParams* p);

// Finishes the B block still pending at the macroblock at chroma (chromaX, chromaY) of the
// request when its segment ends: its pass with the vectors the store holds, then its residual.
int mcPbSegmentEnd(const McPbParams* p);

int mcPredictMb(McPredictor predictor, const int32_t* mvX, const int32_t* mvY, uint8_t* dstY,
                uint8_t* dstU, uint8_t* dstV, const uint8_t* refY, const uint8_t* refU,
                const uint8_t* refV, int lumaX, int lumaY, int dstStrideY, int planeWidthY,
                int planeHeightY, int chromaX, int chromaY, int dstStrideC, int planeWidthC,
                int planeHeightC, int fourVectors, int extendedVectors, int roundingType);

// The columns (or rows) [first, last] of a block whose backward footprint lies inside the P
// macroblock; empty when last < first.
struct PbSpan {
    int first, last;
};
PbSpan pbLumaSpan(int32_t v, int32_t half, int size);
// The same for one 8x8 block of a four-vector macroblock at offset 0 or 8 within it: the part
// whose backward footprint lies inside the 16x16 P macroblock.
PbSpan pbBlockSpan(int32_t v, int32_t half, int offset);

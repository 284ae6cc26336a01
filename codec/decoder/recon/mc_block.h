// The block step of the decoder's motion compensation, below the macroblock predictor and the
// overlapped scheme that both use it: a vector in tenths of a luma sample to a sample position
// and half flags, one block predicted from it, and the residual and intra stores.
#pragma once

#include "codec/common/kernels/block_predictor.h"

#include <cstdint>

using McPredictor = void (*)(const McBlockArgs&);

struct McPosition {
    int32_t x, y;   // integer sample position
    int32_t hx, hy; // half-sample flags
};

// Integer position and half flags of a block at (x, y) displaced by (mvx, mvy) tenths.
McPosition mcSplitMv(int32_t mvx, int32_t mvy, int32_t x, int32_t y);

// Predicts one block of width x height at (x, y) with the given position: 0, or -1 when the
// footprint leaves the plane and extendedVectors is 0.
int mcPredictBlock(McPredictor predictor, const uint8_t* plane, uint8_t* dst, McPosition p,
                   int width, int height, int dstStride, int planeWidth, int planeHeight,
                   int extendedVectors, int roundingType);

// Adds the saved 8x8 residual blocks k = 0..3 whose cbp bit (8 >> k) is set to the luma at dst.
void mcAddResidual(const int32_t blocks[4][64], int cbp, uint8_t* dst, int stride);

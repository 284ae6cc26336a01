// Motion-compensated prediction of one P macroblock in the decoder: vectors (tenths of a luma
// sample) to sample positions and half flags, chroma and luma predicted straight into the
// picture being decoded, residual addition, and the clipped store of intra blocks.
#pragma once

#include "codec/decoder/recon/mc_block.h"

#include <cstdint>

struct DecMvStore;
struct PendingMbStore;

struct McMbParams {
    const uint8_t* refY;
    const uint8_t* refU;
    const uint8_t* refV;
    uint8_t* dstY; // the macroblock's first sample in the picture being decoded
    uint8_t* dstU;
    uint8_t* dstV;
    int32_t chromaX;     // macroblock column x 8
    int32_t chromaY;     // macroblock row x 8
    int32_t chromaWidth; // chroma plane width and stride; luma is twice it
    int32_t chromaHeight;
    DecMvStore* mvStore;
    const int32_t* mvX; // four vectors, one per luma block in raster order
    const int32_t* mvY;
    int32_t obmcPosition; // -1, 0, 1 or 2 (see mc_obmc.h)
    int32_t advancedPrediction;
    int32_t extendedVectors;
    PendingMbStore* pendingStore;
    int32_t roundingType;
    int32_t fourVectors;
};

using McChromaRule = McPosition (*)(int32_t chromaX, int32_t chromaY, const int32_t* mvX,
                                    const int32_t* mvY);

// Chroma position of a one-vector macroblock (slot 0) and of a four-vector one.
McPosition mcChromaPos1Mv(int32_t chromaX, int32_t chromaY, const int32_t* mvX, const int32_t* mvY);
McPosition mcChromaPos4Mv(int32_t chromaX, int32_t chromaY, const int32_t* mvX, const int32_t* mvY);
// Chroma displacement (integer part and half flags) from four luma vectors.
McPosition mcChromaMvFromFour(const int32_t* mvX, const int32_t* mvY);

int mcPredictChroma(McChromaRule rule, McPredictor predictor, const int32_t* mvX,
                    const int32_t* mvY, uint8_t* dstU, uint8_t* dstV, const uint8_t* refU,
                    const uint8_t* refV, int chromaX, int chromaY, int dstStride, int planeWidth,
                    int planeHeight, int extendedVectors, int roundingType);
int mcPredictLuma1Mv(McPredictor predictor, const int32_t* mvX, const int32_t* mvY, uint8_t* dst,
                     const uint8_t* ref, int x, int y, int dstStride, int planeWidth,
                     int planeHeight, int extendedVectors, int roundingType);
int mcPredictLuma4Mv(McPredictor predictor, const int32_t* mvX, const int32_t* mvY, uint8_t* dst,
                     const uint8_t* ref, int x, int y, int dstStride, int planeWidth,
                     int planeHeight, int extendedVectors, int roundingType);

// Chroma, then luma (one or four vectors, or the overlapped scheme with advanced prediction).
// 0, or -1 when a vector leaves the picture without extendedVectors.
int mcPredictInterMb(const McMbParams* p);

// Writes 64 values as samples clamped to 0..255.
void mcStoreClipped(const int32_t block[64], uint8_t* dst, int stride);

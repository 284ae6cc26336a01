// Overlapped block motion compensation of the decoder (H.263 Annex F). The right neighbour's
// vector is known only once the next macroblock is decoded, so each macroblock's luma is
// finished one macroblock late: its residual waits here, and the next macroblock, the end of
// the row or the end of the segment completes it. PB B blocks follow the same delay.
//
// obmcPosition: -1 nothing pending on the left, the current macroblock becomes pending; 0 finish
// the left one, the current one becomes pending; 1 finish the left one, then the current one;
// 2 finish the current one.
#pragma once

#include <cstdint>

struct DecMvStore;

struct PendingMbStore {
    int32_t pLuma[4][64]; // residuals of the pending P macroblock's luma blocks
    int32_t pCbp;         // bits 8, 4, 2, 1: luma blocks 0..3 coded
    int32_t bLuma[4][64]; // the pending B block's residuals
    int32_t bU[64];
    int32_t bV[64];
    int32_t bCbp; // CBPB: 32, 16, 8, 4 luma blocks 0..3, 2 U, 1 V
    // The pending B block's prediction type (improved PB: 0 bidirectional, 1 forward, 2
    // backward), which its delayed pass needs.
    int32_t bPrediction;
};

// Overlapped luma of the macroblock at luma (x, y), written at dst with stride planeWidth.
void mcObmcLuma(int planeWidth, int planeHeight, uint8_t* dst, int x, int y, const uint8_t* ref,
                const int32_t ownX[4], const int32_t ownY[4], const int32_t remoteX[6],
                const int32_t remoteY[6], int roundingType);

// One width x height prediction at (x, y) with one vector; the border always extends.
void mcObmcFetch(int width, int height, const uint8_t* ref, int planeWidth, int planeHeight, int x,
                 int y, int dstStride, int32_t mvx, int32_t mvy, uint8_t* dst, int roundingType);

// Finishes the macroblock left of the one at (x, y), whose first luma sample is dst.
void mcObmcPendingMb(const uint8_t* ref, int x, int y, int planeWidth, int planeHeight,
                     DecMvStore* mvStore, PendingMbStore* store, uint8_t* dst, int roundingType);

// For a macroblock that is not an inter macroblock: finishes the pending left one.
void mcFinishPendingMb(const uint8_t* ref, uint8_t* dst, int x, int y, int planeWidth,
                       int planeHeight, DecMvStore* mvStore, PendingMbStore* store,
                       int advancedPrediction, int obmcPosition, int roundingType);

// The luma of an inter macroblock with advanced prediction (after its chroma).
void mcObmcInterMb(const uint8_t* ref, uint8_t* dst, int x, int y, int planeWidth, int planeHeight,
                   DecMvStore* mvStore, PendingMbStore* store, const int32_t* ownX,
                   const int32_t* ownY, int obmcPosition, int roundingType);

// Finishes the pending macroblock at (x, y) and dst when its segment ends before its row does
// (its right neighbour is outside the segment). firstMbOfSlice as for mvNeighbourAvailability.
void mcObmcSegmentEnd(PendingMbStore* store, DecMvStore* mvStore, int planeWidth, int planeHeight,
                      uint8_t* dst, int x, int y, const uint8_t* ref, int roundingType,
                      int firstMbOfSlice);

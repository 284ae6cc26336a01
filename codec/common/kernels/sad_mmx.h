// The vector twins of the pixel and SAD kernels of sad.h: the same arguments and exactly the same
// results (the same interpolation, the same limit rule). Reentrant.
#pragma once

#include "codec/common/kernels/block_sums.h"

#include <cstdint>

int sad16x16Mmx(const uint8_t* a, const uint8_t* b, int strideA, int strideB, int limit);
int sad8x8Mmx(const uint8_t* a, const uint8_t* b, int strideA, int strideB, int limit);

// Half-pel: (ref, cur, strideRef, strideCur, limit); sadHalfPel is the 16x16 horizontal one.
int sadHalfPel(const uint8_t* ref, const uint8_t* cur, int strideRef, int strideCur, int limit);
int sad8x8HMmx(const uint8_t* ref, const uint8_t* cur, int strideRef, int strideCur, int limit);
int sad16x16VMmx(const uint8_t* ref, const uint8_t* cur, int strideRef, int strideCur, int limit);
int sad8x8VMmx(const uint8_t* ref, const uint8_t* cur, int strideRef, int strideCur, int limit);
int sad16x16HvMmx(const uint8_t* ref, const uint8_t* cur, int strideRef, int strideCur, int limit);
int sad8x8HvMmx(const uint8_t* ref, const uint8_t* cur, int strideRef, int strideCur, int limit);

// The exact SADs of cur against the eight half-pel neighbours of the whole-pel 16x16 block at
// ref, in the order (-1,-1) (0,-1) (1,-1) (-1,0) (1,0) (-1,1) (0,1) (1,1) (x, y in half-pels),
// no limit: the sums of sad16x16Hv, sad16x16V, sadHalfPel (H) from the matching corner. Reads the
// rows -1..16 and columns -1..16 around ref, as those eight kernels together do.
void sadHalfPelNeighbours16Mmx(const uint8_t* ref, const uint8_t* cur, int strideRef, int strideCur,
                               int sums[8]);

int blockDeviationMmx(const uint8_t* block, int value, int stride);

void mbResidualMmx(int32_t out[384], const uint8_t* curY, const uint8_t* curU, const uint8_t* curV,
                   const uint8_t* predY, const uint8_t* predU, const uint8_t* predV, int stride);

void addClippedRowsMmx(uint8_t* dst, int dstStride, const int32_t* values, int valuesStride,
                       int width, int rows);
void storeClipped8x8Mmx(const int32_t block[64], uint8_t* dst, int stride);
void predictBlock8Mmx(const uint8_t* src, uint8_t* dst, int height, intptr_t srcStride,
                      intptr_t dstStride, int hx, int hy, int roundingType);
// predictBlock8Mmx of two 8x8 blocks at the same offsets in two planes of one stride: the rows
// of both in one register, each byte computed as predictBlock8Mmx computes it.
void predictBlock8x2Mmx(const uint8_t* srcA, const uint8_t* srcB, uint8_t* dstA, uint8_t* dstB,
                        intptr_t srcStride, intptr_t dstStride, int hx, int hy, int roundingType);
void predictBlock16Mmx(const uint8_t* src, uint8_t* dst, int height, intptr_t srcStride,
                       intptr_t dstStride, int hx, int hy, int roundingType);
int blockSum16Mmx(const uint8_t* p, int stride);
uint32_t planeHistogramDiffMmx(const uint8_t* a, const uint8_t* b, uint32_t count);

BlockSums blockSums8x8Mmx(const int32_t* values, int strideBytes);
BlockSums pixelSums8x8Mmx(const uint8_t* pixels, int stride);

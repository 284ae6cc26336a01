// The plain pixel and SAD kernels: the motion search's and macroblock coder's measures (SAD
// against an integer-position or a half-pel reference, the deviation from a value, the
// macroblock residual, pixel sums, plane histograms), residual adds, clipped stores and the
// half-sample block predictions. Blocks are unsigned bytes addressed by their top-left pixel and
// a stride in bytes.
#pragma once

#include "codec/common/kernels/block_sums.h"

#include <cstdint>

// The half-sample rule of motion compensation for the taps a (own), b (right), c (below) and
// d (below right). Rounding type 1 drops the rounding term of the two-sample averages and lowers
// that of the four-sample average from 2 to 1.
template <int Hx, int Hy, int Rt> inline uint8_t halfSample(int a, int b, int c, int d)
{
    if constexpr (Hx && Hy)
        return static_cast<uint8_t>((a + b + c + d + 2 - Rt) >> 2);
    else if constexpr (Hx)
        return static_cast<uint8_t>((a + b + 1 - Rt) >> 1);
    else if constexpr (Hy)
        return static_cast<uint8_t>((a + c + 1 - Rt) >> 1);
    else
        return static_cast<uint8_t>(a);
}

// What a SAD kernel returns when the sum exceeds the caller's limit.
inline constexpr int kSadOverLimit = 0x40000000;

// Sum of |a - b| over the block; a sum greater than limit gives kSadOverLimit.
int sad16x16(const uint8_t* a, const uint8_t* b, int strideA, int strideB, int limit);
int sad8x8(const uint8_t* a, const uint8_t* b, int strideA, int strideB, int limit);

// SAD of cur against the half-pel interpolation of ref (rounding type 0): horizontal reads
// one column more, vertical one row more, diagonal both.
int sad16x16H(const uint8_t* ref, const uint8_t* cur, int strideRef, int strideCur, int limit);
int sad8x8H(const uint8_t* ref, const uint8_t* cur, int strideRef, int strideCur, int limit);
int sad16x16V(const uint8_t* ref, const uint8_t* cur, int strideRef, int strideCur, int limit);
int sad8x8V(const uint8_t* ref, const uint8_t* cur, int strideRef, int strideCur, int limit);
int sad16x16Hv(const uint8_t* ref, const uint8_t* cur, int strideRef, int strideCur, int limit);
int sad8x8Hv(const uint8_t* ref, const uint8_t* cur, int strideRef, int strideCur, int limit);

// Sum of |pixel - value| over a 16x16 block.
int blockDeviation(const uint8_t* block, int value, int stride);

// out = current - prediction: 256 luma values, then 64 Cb, then 64 Cr (chroma stride
// stride / 2); current and prediction share the strides.
void mbResidual(int32_t out[384], const uint8_t* curY, const uint8_t* curU, const uint8_t* curV,
                const uint8_t* predY, const uint8_t* predU, const uint8_t* predV, int stride);

// dst = clip(dst + values) to 0..255 over rows x width pixels, width 8 or 16; dstStride in bytes,
// valuesStride in values.
void addClippedRows(uint8_t* dst, int dstStride, const int32_t* values, int valuesStride, int width,
                    int rows);

// The 8x8 values clamped to 0..255 into dst.
void storeClipped8x8(const int32_t block[64], uint8_t* dst, int stride);

// The prediction of height rows of 8 (16) samples from src at the half-sample offset (hx, hy),
// each 0 or 1, under rounding type 0 or 1: reads height + hy rows of 8 + hx (16 + hx) samples.
void predictBlock8(const uint8_t* src, uint8_t* dst, int height, intptr_t srcStride,
                   intptr_t dstStride, int hx, int hy, int roundingType);
// predictBlock8 of two 8x8 blocks at the same offsets in two planes of one stride.
void predictBlock8x2(const uint8_t* srcA, const uint8_t* srcB, uint8_t* dstA, uint8_t* dstB,
                     intptr_t srcStride, intptr_t dstStride, int hx, int hy, int roundingType);
void predictBlock16(const uint8_t* src, uint8_t* dst, int height, intptr_t srcStride,
                    intptr_t dstStride, int hx, int hy, int roundingType);

// Sum of the pixels of a 16x16 block.
int blockSum16(const uint8_t* p, int stride);

// Sum over the 32 bins (8 levels each) of |histogram of a - histogram of b|, count pixels each.
uint32_t planeHistogramDiff(const uint8_t* a, const uint8_t* b, uint32_t count);
// The same from pixel `from` on, onto the counts h already holds: a pixel of a adds to h[2t] and
// one of b takes from h[2t + 1] of its bin, t any of 0..3; the bins' sums over t are summed.
uint32_t planeHistogramDiffFrom(int32_t h[8][32], const uint8_t* a, const uint8_t* b, uint32_t from,
                                uint32_t count);

// The sum and the sum of squares of the 8x8 values (-4095..4095, as residuals of pixels are)
// at values, rows strideBytes apart.
BlockSums blockSums8x8(const int32_t* values, int strideBytes);
// The sum and the sum of squares of the 8x8 pixels at pixels.
BlockSums pixelSums8x8(const uint8_t* pixels, int stride);

// The motion search's and macroblock coder's measures: SAD against an integer-position or a
// half-pel reference, the deviation from a value, and the macroblock residual. Blocks are
// unsigned bytes addressed by their top-left pixel and a stride in bytes.
#pragma once

#include "codec/common/kernels/kernels.h"

#include <cstdint>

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

// The sum and the sum of squares of the 8x8 values (-4095..4095, as residuals of pixels are)
// at values, rows strideBytes apart.
BlockSums blockSums8x8(const int32_t* values, int strideBytes);
// The sum and the sum of squares of the 8x8 pixels at pixels.
BlockSums pixelSums8x8(const uint8_t* pixels, int stride);

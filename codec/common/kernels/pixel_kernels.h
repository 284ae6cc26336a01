// Small pixel kernels of block reconstruction. The processor test behind every choice between
// an MMX kernel and its plain twin (cpuHasMmx) is declared with the kernel records.
#pragma once

#include "codec/common/kernels/kernels.h"

#include <algorithm>
#include <cstdint>

// Clip table: bytes for indices -2049..2302, 0 below 0, 255 above 255.
inline constexpr int kClipTableMin = -2049;
inline constexpr int kClipTableMax = 2302;
extern const uint8_t* const clipTable; // points at index 0

// Clip to 0..255 through the table. The value is clamped into the table's range first: the
// inverse transforms neither clip nor saturate, so crafted coefficients reach any value.
inline uint8_t clipPixel(int v)
{
    return clipTable[std::clamp(v, kClipTableMin, kClipTableMax)];
}

// prediction = clip(prediction + residual), 8x8, in place. With keep set and position <= 0
// the residual goes to keepBuffer instead (overlapped motion compensation adds it later).
void blkAddResidual8x8(const int32_t residual[64], uint8_t* prediction, int stride, int position,
                       int keep, int32_t keepBuffer[64]);

// destination = floor((destination + source) / 2) over rows x width bytes (width 0..16).
void mcAverageRegion(uint8_t* dst, const uint8_t* src, int rows, int width, int dstStride,
                     int srcStride);

// H.263 overlapped block motion compensation weighting of one 8x8 luma block.
// pred: bytes 0..63 the block's own prediction q; 64..95 the 4 left columns predicted with the
// left neighbour's vector (8 rows of 4); 96..127 the 4 right columns with the right
// neighbour's vector; 128..191 r, rows 0..3 from the upper and 4..7 from the lower neighbour.
void mcObmcWeight8x8(const uint8_t pred[192], uint8_t* out, int outStride);

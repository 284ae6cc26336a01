// The residual of a macroblock together with the sum and the sum of squares of each of its six
// 8x8 blocks, taken while the differences are still in registers: the inter blocks' all-zero test
// reads the sums, so it needs no second pass over the 384 values. All forms give the same
// results: the residual of mbResidual and the sums of blockSums8x8 over each block.
#pragma once

#include "codec/common/kernels/block_sums.h"

#include <cstdint>

// out as mbResidual (luma rows of 16 values, then the U and V blocks of 8); sums[k] for block k
// (luma in raster order, then U, V).
void mbResidualSums(int32_t out[384], BlockSums sums[6], const uint8_t* curY, const uint8_t* curU,
                    const uint8_t* curV, const uint8_t* predY, const uint8_t* predU,
                    const uint8_t* predV, int stride);
void mbResidualSumsMmx(int32_t out[384], BlockSums sums[6], const uint8_t* curY,
                       const uint8_t* curU, const uint8_t* curV, const uint8_t* predY,
                       const uint8_t* predU, const uint8_t* predV, int stride);
// Only where cpuProbeAvx2() allows it.
void mbResidualSumsAvx2(int32_t out[384], BlockSums sums[6], const uint8_t* curY,
                        const uint8_t* curU, const uint8_t* curV, const uint8_t* predY,
                        const uint8_t* predU, const uint8_t* predV, int stride);

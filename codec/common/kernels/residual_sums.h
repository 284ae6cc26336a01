// The sum and the sum of squares of each of the six 8x8 blocks of a macroblock's residual, taken
// from the pixels without storing the residual: the inter blocks' all-zero test needs only these,
// and the blocks that still need their transform take their differences from the pixels too. All
// forms give the same results: blockSums8x8 of each block of mbResidual's output.
#pragma once

#include "codec/common/kernels/block_sums.h"

#include <cstdint>

// sums[k] for block k of cur - pred (luma in raster order, then U, V), planes as mbResidual's.
void mbResidualSums(BlockSums sums[6], const uint8_t* curY, const uint8_t* curU,
                    const uint8_t* curV, const uint8_t* predY, const uint8_t* predU,
                    const uint8_t* predV, int stride);
void mbResidualSumsMmx(BlockSums sums[6], const uint8_t* curY, const uint8_t* curU,
                       const uint8_t* curV, const uint8_t* predY, const uint8_t* predU,
                       const uint8_t* predV, int stride);
// Only where cpuProbeAvx2() allows it.
void mbResidualSumsAvx2(BlockSums sums[6], const uint8_t* curY, const uint8_t* curU,
                        const uint8_t* curV, const uint8_t* predY, const uint8_t* predU,
                        const uint8_t* predV, int stride);

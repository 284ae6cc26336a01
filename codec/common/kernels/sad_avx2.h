// The 256-bit forms of kernels of sad_mmx.h: the same arguments and the same results. Call them
// only where cpuHasAvx2() (kernels.h) answers 1; the records' vector slots choose them so.
#pragma once

#include <cstdint>

void mbResidualAvx2(int32_t out[384], const uint8_t* curY, const uint8_t* curU, const uint8_t* curV,
                    const uint8_t* predY, const uint8_t* predU, const uint8_t* predV, int stride);

void sadHalfPelNeighbours16Avx2(const uint8_t* ref, const uint8_t* cur, int strideRef,
                                int strideCur, int sums[8]);

uint32_t planeHistogramDiffAvx2(const uint8_t* a, const uint8_t* b, uint32_t count);

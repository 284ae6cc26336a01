// The vector record's fused forward transforms and quantisers two blocks at a time, in the two
// halves of 256-bit registers: every step of the 128-bit forms (fdct_quant_mmx.h) stays inside its
// half, so each block gets exactly what its 128-bit form gives it. The two blocks share the
// quantiser and the flags. Call them only where cpuHasAvx2() (kernels.h) answers 1.
#pragma once

#include <cstdint>

void fdctQuantInts2Avx2(const int32_t* srcA, int strideBytesA, const int32_t* srcB,
                        int strideBytesB, int8_t levelsA[64], int8_t levelsB[64], int quant,
                        int intra, int chroma, int modQuant);

// fdctQuantDiffMmx of two blocks.
void fdctQuantDiff2Avx2(const uint8_t* curA, const uint8_t* predA, int strideA, const uint8_t* curB,
                        const uint8_t* predB, int strideB, int8_t levelsA[64], int8_t levelsB[64],
                        int quant, int chroma, int modQuant);

void fdctQuantPixels2Avx2(const uint8_t* srcA, int strideA, const uint8_t* srcB, int strideB,
                          int8_t levelsA[64], int8_t levelsB[64], int quant, int intra, int chroma,
                          int modQuant);

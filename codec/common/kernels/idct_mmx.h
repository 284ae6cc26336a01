// The fixed-point twins of the inverse quantisers and the inverse DCT: 16-bit arithmetic in
// place of the double-precision transform, the same interfaces as the plain forms of idct.h.
// Results differ from the plain transform by at most 1 in about one sample in a hundred; the
// dequantisers do not clip to -2048..2047. Flags are tested on bit 0. Reentrant: all scratch is
// in registers or on the stack.
#pragma once

#include <cstdint>

// Inverse quantisation (plain intra rule) of byte levels, transform and int store.
void dqIdctStoreMmx(const int8_t levels[64], int32_t* dst, int strideBytes, int Q, int intra,
                    int chroma, int modifiedQuant);
// The same with a saturated byte store (0..255 when intra, else -128..127 as signed bytes).
void dqIdctClipStoreMmx(const int8_t levels[64], uint8_t* dst, int strideBytes, int Q, int intra,
                        int chroma, int modifiedQuant);
// The inter block's dqIdctStoreMmx added to the 8x8 pixels at pred, clamped to 0..255: the pixels
// addClippedRowsMmx gives for that residual.
void dqIdctAddMmx(const int8_t levels[64], uint8_t* pred, int stride, int Q, int chroma,
                  int modifiedQuant);
// Transform c into dst (row r at dst + r * strideBytes); c is unchanged unless dst is c. Inputs
// must lie in -4096..4095; flag is ignored.
void idctMmx(int32_t c[64], int32_t* dst, int strideBytes, int flag);
// Transform and saturated byte store; c is left unchanged.
void idctClipStoreMmx(int32_t c[64], uint8_t* dst, int strideBytes, int intra);
// Transform and add to the 8x8 bytes at pred, clamped to 0..255: the same bytes as idctMmx into
// ints followed by blkAddResidual8x8. c is left unchanged.
void idctAddStoreMmx(const int32_t c[64], uint8_t* pred, int strideBytes);
// The same transforms of 16-bit coefficients (16-byte aligned, in -4096..4095): an intra store
// (0..255) and the add to the prediction.
void idctClipStore16Mmx(const int16_t c[64], uint8_t* dst, int strideBytes);
void idctAddStore16Mmx(const int16_t c[64], uint8_t* pred, int strideBytes);
// idctAddStore16Mmx of two distinct blocks, a onto predA and b onto predB, the blocks' results
// alike; the AVX2 form (idct_avx2.cpp) takes both in one pass, and needs cpuHasAvx2().
void idctAddStore16x2Mmx(const int16_t a[64], uint8_t* predA, int strideA, const int16_t b[64],
                         uint8_t* predB, int strideB);
void idctAddStore16x2Avx2(const int16_t a[64], uint8_t* predA, int strideA, const int16_t b[64],
                          uint8_t* predB, int strideB);
// dqIdctStoreMmx and dqIdctClipStoreMmx of two blocks under the same quantiser and flags, in one
// pass of the AVX2 form (idct_avx2.cpp, needs cpuHasAvx2()).
void dqIdctStore2Avx2(const int8_t levelsA[64], const int8_t levelsB[64], int32_t* dstA,
                      int strideBytesA, int32_t* dstB, int strideBytesB, int quant, int intra,
                      int chroma, int modQuant);
void dqIdctClipStore2Avx2(const int8_t levelsA[64], const int8_t levelsB[64], uint8_t* dstA,
                          int strideBytesA, uint8_t* dstB, int strideBytesB, int quant, int intra,
                          int chroma, int modQuant);
// dqIdctAddMmx of two blocks under the same quantiser and flags (needs cpuHasAvx2()).
void dqIdctAdd2Avx2(const int8_t levelsA[64], const int8_t levelsB[64], uint8_t* predA, int strideA,
                    uint8_t* predB, int strideB, int quant, int chroma, int modQuant);
// A block whose only nonzero coefficient is the first (dc in -4096..4095) transforms to one
// value in every sample; the byte store and the add of that block, equal to the full forms.
int idctDcValueMmx(int dc);
void idctDcClipStoreMmx(int dc, uint8_t* dst, int strideBytes);
void idctDcAddStoreMmx(int dc, uint8_t* pred, int strideBytes);
// Inverse quantisation of byte levels into ints, products kept to 16 bits, not clipped.
void dqBlockBytesMmx(const int8_t levels[64], int32_t out[64], int Q, int intra, int advancedIntra,
                     int chroma, int modifiedQuant);

// The decoder's in-place inverse quantisation (dqInPlace), four levels at a time: the same
// results, clipped as the plain form clips.
void dqInPlaceMmx(int32_t block[64], int quant, int first);
// Clears of a coefficient block.
void clearInts64Mmx(int32_t block[64]);
void clearWords64Mmx(int16_t block[64]);

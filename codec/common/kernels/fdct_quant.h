// The encoder's plain forward 8x8 DCT, its loaders, the H.263 quantisers and the fused
// transform-and-quantise kernels.
//
// Coefficient blocks are 64 int32 in raster order. Byte levels are signed (-127..127), except
// position 0 of an intra block without advanced intra: the DC level 1..254 as an unsigned
// byte. Strides are in bytes. The effective quantiser is QUANT, or chromaQuantTable[QUANT]
// when chroma and modQuant are both set (for quantToInts: when chromaTable is set).
#pragma once

#include <cstdint>

// Entry k (1..31) is 1 / (2k); entry 0 is never read. Filled when the program starts;
// encQuantReciprocals fills it again (idempotent) as encoders are created.
extern double quantReciprocals[32];
void encQuantReciprocals();

// Orthonormal 2-D DCT-II in place (DC = sum / 8), results truncated toward zero.
void encForwardDct(int32_t c[64]);

// Load 8 rows of 8 bytes (zero-extended when unsignedPixels is set, else sign-extended) and
// transform them into out.
void fdctPixels(const uint8_t* src, int32_t out[64], int stride, int unsignedPixels);
// Load 8 rows of 8 ints and transform them into out; flag has no effect.
void fdctInts(const int32_t* src, int32_t out[64], int strideBytes, int flag);

// Load pixels (unsigned when intra), transform, quantise by division (no dead zone).
void fdctQuantPixels(const uint8_t* src, int8_t levels[64], int stride, int quant, int intra,
                     int chroma, int modQuant);
// The DC level fdctQuantPixels gives the intra block at src: the transform's DC path alone.
int8_t fdctIntraDc(const uint8_t* src, int stride);
// Load ints, transform, quantise with the inter dead zone.
void fdctQuantInts(const int32_t* src, int8_t levels[64], int strideBytes, int quant, int intra,
                   int chroma, int modQuant);
// fdctQuantInts of the inter block of differences cur - pred (two blocks of pixels, one stride).
void fdctQuantDiff(const uint8_t* cur, const uint8_t* pred, int stride, int8_t levels[64],
                   int quant, int chroma, int modQuant);

// Quantise: inter blocks by the reciprocal table with the dead zone, intra blocks by division.
void quantRecip(const int32_t c[64], int8_t levels[64], int quant, int intra, int advIntra,
                int chroma, int modQuant);
// Quantise intra blocks by division; writes nothing when intra is clear.
void quantIntraDiv(const int32_t c[64], int8_t levels[64], int quant, int intra, int advIntra,
                   int chroma, int modQuant);
// Rounding quantiser into 32-bit levels, not clipped.
void quantToInts(const int32_t c[64], int32_t levels[64], int quant, int intra, int advIntra,
                 int chromaTable);

// Bit i set when level i (raster order) is nonzero.
uint64_t nonzeroLevels8(const int8_t levels[64]);

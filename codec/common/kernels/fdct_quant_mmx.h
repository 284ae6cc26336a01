// The fixed-point twins of the forward DCT and the quantisers: 16x16 -> 32-bit multiply-adds
// with 1.15 cosine pairs, the same interfaces as the plain forms of fdct_quant.h. Coefficients
// are rounded to nearest (the plain transform truncates) and may differ from the plain ones by
// 1; quantisation multiplies by 16-bit reciprocals. Flags are tested on bit 0. Reentrant.
#pragma once

#include <cstdint>

// Entry Q (1..31): 32768 / Q rounded to nearest, capped at 32767, four times; entry 0 is 0.
extern const int16_t quantReciprocals16[32][4];

void fdctPixelsMmx(const uint8_t* src, int32_t out[64], int stride, int unsignedPixels);
void fdctIntsMmx(const int32_t* src, int32_t out[64], int strideBytes, int flag);

// Transform and quantise. Inter blocks take the dead zone; the intra DC level is c0 / 8 rounded
// down, clamped to 1..254.
void fdctQuantPixelsMmx(const uint8_t* src, int8_t levels[64], int stride, int quant, int intra,
                        int chroma, int modQuant);
void fdctQuantIntsMmx(const int32_t* src, int8_t levels[64], int strideBytes, int quant, int intra,
                      int chroma, int modQuant);
// fdctQuantIntsMmx of the inter block of differences cur - pred, taken from the pixels.
void fdctQuantDiffMmx(const uint8_t* cur, const uint8_t* pred, int stride, int8_t levels[64],
                      int quant, int chroma, int modQuant);
// The DC level fdctQuantPixelsMmx gives the intra block at src: the transform's DC path alone.
int8_t fdctIntraDcMmx(const uint8_t* src, int stride);

// The one quantiser of both quantiser slots: inter with the dead zone, intra AC by the
// reciprocal, intra DC (c0 + 4) / 8 clamped to 1..254, or the advanced intra rule.
void quantMmx(const int32_t c[64], int8_t levels[64], int quant, int intra, int advIntra,
              int chroma, int modQuant);

// Bit i set when level i (raster order) is nonzero. The levels are read in the 16-byte pieces
// the quantisers store them in (a load pieced together from smaller or overlapping stores would
// wait for them).
uint64_t nonzeroLevels8Mmx(const int8_t levels[64]);

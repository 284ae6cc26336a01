// H.263 inverse quantisation and the double-precision inverse DCT of one 8x8 block, with the
// stores that write the result as 32-bit residuals or as clipped bytes.
//
// Blocks are 64 values in raster order (zigzag already undone). Level bytes hold signed AC
// levels; position 0 of an intra block holds the DC level as an unsigned byte. Int-destination
// strides are in bytes, rounded down to a multiple of 4; byte-destination strides in bytes.
// Q is QUANT 1..31. Flags are ints, nonzero meaning set.
#pragma once

#include <cstdint>

// H.263 Annex T chrominance quantiser QUANT_C by QUANT 0..31 (entry 0 is 0).
extern const int32_t chromaQuantTable[32];

// Inverse quantisation of 32-bit levels; chromaModified selects the chroma table. The intra
// DC level is the low 16 bits of levels[0] read as a signed number.
void dqBlock(const int32_t levels[64], int32_t out[64], int Q, int intra, int advancedIntra,
             int chromaModified);

// Inverse quantisation of byte levels; the chroma table applies when chroma and
// modifiedQuant are both set.
void dqBlockBytes(const int8_t levels[64], int32_t out[64], int Q, int intra, int advancedIntra,
                  int chroma, int modifiedQuant);
// The same as dqBlockBytes, as a function of its own: the encoder's kernel table holds two
// dequantiser pairs for byte levels (slots 21 and 22, one MMX form for both), each with a plain
// form of its own; the intra paths use slot 22 and call its plain form by this name.
void dqBlockBytes2(const int8_t levels[64], int32_t out[64], int Q, int intra, int advancedIntra,
                   int chroma, int modifiedQuant);

// Inverse quantisation (plain intra rule), transform and int store; levels are not changed.
void dqIdctStore(const int8_t levels[64], int32_t* dst, int strideBytes, int Q, int intra,
                 int chroma, int modifiedQuant);
// The same with a clipped byte store (0..255 when intra, else -128..127 as signed bytes).
void dqIdctClipStore(const int8_t levels[64], uint8_t* dst, int strideBytes, int Q, int intra,
                     int chroma, int modifiedQuant);
// The inter block's dqIdctStore added to the 8x8 pixels at pred, clipped to 0..255: the pixels
// addClippedRows gives for that residual.
void dqIdctAdd(const int8_t levels[64], uint8_t* pred, int stride, int Q, int chroma,
               int modifiedQuant);

// The decoder's transform entry: in place.
void idctC(int32_t c[64]);
// idctC of two blocks of 16-bit coefficients, each added to its 8x8 prediction (clamped to
// 0..255): the decoder's inter reconstruction of two blocks.
void idctAdd16x2(const int16_t a[64], uint8_t* predA, int strideA, const int16_t b[64],
                 uint8_t* predB, int strideB);
// Transform c in place, then store it to dst; flag is ignored.
void idctStore(int32_t c[64], int32_t* dst, int strideBytes, int flag);
// Transform c in place (c keeps the transformed values), then clipped byte store to dst.
void idctClipStore(int32_t c[64], uint8_t* dst, int strideBytes, int intra);

// The H.263 inverse quantisation of one nonzero level (clause 6.2.1): QUANT x (2|l| + 1), less
// one for an even QUANT, with the sign of l, clipped to -2048..2047; even is 1 for an even QUANT.
// A zero level stays zero.
constexpr int32_t dqLevel(int32_t l, int32_t quant, int32_t even)
{
    // In 64 bits, so that no level of a crafted stream overflows on the way to the clip.
    const int64_t m = int64_t{quant} * (2 * (l < 0 ? -int64_t{l} : int64_t{l}) + 1) - even;
    const int64_t v = l < 0 ? -m : m;
    return l == 0 ? 0 : static_cast<int32_t>(v < -2048 ? -2048 : (v > 2047 ? 2047 : v));
}

// The decoder's inverse quantisation of positions first..63 (raster order) by dqLevel, in place;
// positions before first (an intra DC) keep their values.
void dqInPlace(int32_t block[64], int quant, int first);

// A block of 64 coefficients set to zero.
void clearInts64(int32_t block[64]);
void clearWords64(int16_t block[64]);

// The separable double-precision inverse DCT itself, rows then columns, results rounded half
// away from zero; no clipping.
void idctFloat(int32_t c[64]);

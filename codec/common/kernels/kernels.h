// The codec's kernel families, one record each, as pairs: a plain record and a vector one, each
// constant data holding what its init fills in. cpuHasMmx() (with its override) picks the record
// the codec objects use; both halves of the codec read the same records, so the encoder's
// reconstruction and the decoder's stay alike. The vector and plain forms of a slot give the same
// results except where a family says otherwise (the fixed-point transforms round differently from
// the plain ones).
#pragma once

#include "codec/common/kernels/block_sums.h"
#include "codec/common/kernels/colour_kernels.h"

#include <atomic>
#include <cstdint>

using MbResidualFn = void (*)(int32_t out[384], const uint8_t* curY, const uint8_t* curU,
                              const uint8_t* curV, const uint8_t* predY, const uint8_t* predU,
                              const uint8_t* predV, int stride);
// The sum and the sum of squares of each of the six blocks of mbResidual's residual, without
// storing it (see residual_sums.h).
using MbResidualSumsFn = void (*)(BlockSums sums[6], const uint8_t* curY, const uint8_t* curU,
                                  const uint8_t* curV, const uint8_t* predY, const uint8_t* predU,
                                  const uint8_t* predV, int stride);
using DeviationFn = int (*)(const uint8_t* block, int value, int stride);
using BlockSumsFn = BlockSums (*)(const int32_t* values, int strideBytes);
using PixelSumsFn = BlockSums (*)(const uint8_t* pixels, int stride);
// Also the half-pel SADs: (reference, current, reference stride, current stride, limit).
using SadFn = int (*)(const uint8_t* a, const uint8_t* b, int strideA, int strideB, int limit);
using FdctQuantIntsFn = void (*)(const int32_t* src, int8_t levels[64], int stride, int quant,
                                 int intra, int chroma, int modQuant);
// fdctQuantInts of two blocks under the same quantiser and flags.
using FdctQuantInts2Fn = void (*)(const int32_t* srcA, int strideBytesA, const int32_t* srcB,
                                  int strideBytesB, int8_t levelsA[64], int8_t levelsB[64],
                                  int quant, int intra, int chroma, int modQuant);
using FdctQuantPixelsFn = void (*)(const uint8_t* src, int8_t levels[64], int stride, int quant,
                                   int intra, int chroma, int modQuant);
// fdctQuantPixels of two blocks under the same quantiser and flags.
using FdctQuantPixels2Fn = void (*)(const uint8_t* srcA, int strideA, const uint8_t* srcB,
                                    int strideB, int8_t levelsA[64], int8_t levelsB[64], int quant,
                                    int intra, int chroma, int modQuant);
// fdctQuantInts of the inter block of differences cur - pred, taken from the pixels (cur and
// pred one stride apart per row).
using FdctQuantDiffFn = void (*)(const uint8_t* cur, const uint8_t* pred, int stride,
                                 int8_t levels[64], int quant, int chroma, int modQuant);
// fdctQuantDiff of two blocks under the same quantiser and flags.
using FdctQuantDiff2Fn = void (*)(const uint8_t* curA, const uint8_t* predA, int strideA,
                                  const uint8_t* curB, const uint8_t* predB, int strideB,
                                  int8_t levelsA[64], int8_t levelsB[64], int quant, int chroma,
                                  int modQuant);
// The DC level the same record's fdctQuantPixels gives an intra block.
using IntraDcLevelFn = int8_t (*)(const uint8_t* src, int stride);
using FdctIntsFn = void (*)(const int32_t* src, int32_t out[64], int stride, int flag);
using FdctPixelsFn = void (*)(const uint8_t* src, int32_t out[64], int stride, int unsignedPixels);
using QuantFn = void (*)(const int32_t c[64], int8_t levels[64], int quant, int intra, int advIntra,
                         int chroma, int modQuant);
using DqIdctStoreFn = void (*)(const int8_t levels[64], int32_t* dst, int strideBytes, int quant,
                               int intra, int chroma, int modQuant);
// dqIdctStore of two blocks under the same quantiser and flags.
using DqIdctStore2Fn = void (*)(const int8_t levelsA[64], const int8_t levelsB[64], int32_t* dstA,
                                int strideBytesA, int32_t* dstB, int strideBytesB, int quant,
                                int intra, int chroma, int modQuant);
using DqIdctClipStoreFn = void (*)(const int8_t levels[64], uint8_t* dst, int strideBytes,
                                   int quant, int intra, int chroma, int modQuant);
// dqIdctClipStore of two blocks under the same quantiser and flags.
using DqIdctClipStore2Fn = void (*)(const int8_t levelsA[64], const int8_t levelsB[64],
                                    uint8_t* dstA, int strideBytesA, uint8_t* dstB,
                                    int strideBytesB, int quant, int intra, int chroma,
                                    int modQuant);
// The inter block's dqIdctStore added to the 8x8 pixels at pred, clipped to 0..255 (the pixels
// addClipped gives for that residual), and the same for two blocks.
using DqIdctAddFn = void (*)(const int8_t levels[64], uint8_t* pred, int stride, int quant,
                             int chroma, int modQuant);
using DqIdctAdd2Fn = void (*)(const int8_t levelsA[64], const int8_t levelsB[64], uint8_t* predA,
                              int strideA, uint8_t* predB, int strideB, int quant, int chroma,
                              int modQuant);
using IdctStoreFn = void (*)(int32_t c[64], int32_t* dst, int strideBytes, int flag);
using IdctClipStoreFn = void (*)(int32_t c[64], uint8_t* dst, int strideBytes, int intra);
using DqBytesFn = void (*)(const int8_t levels[64], int32_t out[64], int quant, int intra,
                           int advancedIntra, int chroma, int modifiedQuant);

using IdctInPlaceFn = void (*)(int32_t c[64]);
// H.263 inverse quantisation in place of positions first..63 (see dequantInPlace).
using DequantInPlaceFn = void (*)(int32_t block[64], int quant, int first);
using ClearIntsFn = void (*)(int32_t block[64]);
using ClearWordsFn = void (*)(int16_t block[64]);
// The decoder's transform of two blocks of 16-bit coefficients (16-byte aligned, in
// -4096..4095), each added to its 8x8 prediction, clamped to 0..255; the blocks are distinct.
using IdctAdd16x2Fn = void (*)(const int16_t a[64], uint8_t* predA, int strideA,
                               const int16_t b[64], uint8_t* predB, int strideB);
// A block's levels in zigzag order into scanned, and the mask of the nonzero ones (see
// zigzag_levels.h).
using ZigzagLevelsFn = uint64_t (*)(const int8_t levels[64], int8_t scanned[64]);
// Bit i set when level i (raster order) is nonzero.
using LevelMaskFn = uint64_t (*)(const int8_t levels[64]);
// dst = clip(dst + values) over rows x width pixels (width 8 or 16); strides in elements.
using AddClippedFn = void (*)(uint8_t* dst, int dstStride, const int32_t* values, int valuesStride,
                              int width, int rows);
// The 8x8 block clipped to 0..255 into dst.
using StoreClippedFn = void (*)(const int32_t block[64], uint8_t* dst, int stride);
// The prediction of a block of the slot's width (8 or 16) and height rows at a half-sample
// offset (hx, hy each 0 or 1) under rounding type 0 or 1 (see mcBlockInside).
using BlockPredictFn = void (*)(const uint8_t* src, uint8_t* dst, int height, intptr_t srcStride,
                                intptr_t dstStride, int hx, int hy, int roundingType);
// predict8 of two 8x8 blocks at the same offsets in two planes of one stride (the chroma of a
// macroblock), one block from srcA into dstA and one from srcB into dstB.
using BlockPredictPairFn = void (*)(const uint8_t* srcA, const uint8_t* srcB, uint8_t* dstA,
                                    uint8_t* dstB, intptr_t srcStride, intptr_t dstStride, int hx,
                                    int hy, int roundingType);
// Sum of the 16x16 pixels at p.
using BlockSumFn = int (*)(const uint8_t* p, int stride);
// Sum over the 32 bins of |histogram of a - histogram of b| (bins of 8 levels), count pixels.
using HistogramDiffFn = uint32_t (*)(const uint8_t* a, const uint8_t* b, uint32_t count);
// Annex J across one edge of eight positions (see pfEdgeHorizontal and pfEdgeVertical).
using EdgeHorizontal8Fn = void (*)(const uint8_t* a, const uint8_t* b, const uint8_t* c,
                                   const uint8_t* d, uint8_t* outA, uint8_t* outB, uint8_t* outC,
                                   uint8_t* outD, int strength);
using EdgeVertical8Fn = void (*)(const uint8_t* in, uint8_t* out, int strength, int stride);

// Pixel kernels: residuals, deviation and sums of pictures being coded, residual adds, clipped
// stores, the half-sample predictions of blocks 8 and 16 wide, the sums and sums of squares of a
// block of residuals or of pixels, and those of the six blocks of a macroblock's residual.
struct PixelKernels {
    MbResidualFn mbResidual;
    DeviationFn blockDeviation;
    AddClippedFn addClipped;
    StoreClippedFn storeClipped;
    BlockPredictFn predict8;
    BlockPredictFn predict16;
    BlockSumFn sum16;
    HistogramDiffFn histogramDiff;
    BlockSumsFn blockSums;
    PixelSumsFn pixelSums;
    BlockPredictPairFn predict8x2;
    MbResidualSumsFn mbResidualSums;
};

// Sums of absolute differences, whole- and half-sample.
struct SadKernels {
    SadFn sad16, sad8;
    SadFn sad16H, sad8H;
    SadFn sad16V, sad8V;
    SadFn sad16Hv, sad8Hv;
};

// Forward transform and quantisation.
struct ForwardKernels {
    FdctQuantIntsFn fdctQuantInts;
    FdctQuantPixelsFn fdctQuantPixels;
    FdctIntsFn fdctInts;
    FdctPixelsFn fdctPixels;
    QuantFn quantRecip;
    QuantFn quantIntraDiv;
    LevelMaskFn nonzeroLevels;
    IntraDcLevelFn intraDcLevel;
    FdctQuantInts2Fn fdctQuantInts2;
    FdctQuantPixels2Fn fdctQuantPixels2;
    ZigzagLevelsFn zigzagLevels;
    FdctQuantDiffFn fdctQuantDiff;
    FdctQuantDiff2Fn fdctQuantDiff2;
};

// Dequantisation and inverse transform; idctInPlace, dequantInPlace and the clears of
// coefficient blocks are the decoder's.
struct InverseKernels {
    DqIdctStoreFn dqIdctStore;
    DqIdctClipStoreFn dqIdctClipStore;
    IdctStoreFn idctStore;
    IdctClipStoreFn idctClipStore;
    DqBytesFn dqBytes1;
    DqBytesFn dqBytes2;
    IdctInPlaceFn idctInPlace;
    DequantInPlaceFn dequantInPlace;
    ClearIntsFn clearInts;
    ClearWordsFn clearWords;
    IdctAdd16x2Fn idctAdd16x2;
    DqIdctStore2Fn dqIdctStore2;
    DqIdctClipStore2Fn dqIdctClipStore2;
    DqIdctAddFn dqIdctAdd;
    DqIdctAdd2Fn dqIdctAdd2;
};

// The deblocking filter's edges of eight positions (shorter runs take the plain counted forms).
struct EdgeKernels {
    EdgeHorizontal8Fn edgeHorizontal8;
    EdgeVertical8Fn edgeVertical8;
};

struct CodecKernels {
    bool vector; // the vector record
    PixelKernels pixel;
    SadKernels sad;
    ForwardKernels forward;
    InverseKernels inverse;
    EdgeKernels edge;
    ColourKernels colour;
};

// 1 when the MMX kernels are to be used: the processor and the system support MMX and the
// process has not asked for plain kernels. The encoder, the decoder and the colour converter all
// ask this one function, so they always make the same choice.
int cpuHasMmx();

// The processor test alone (CPUID leaf 1, EDX bit 23), without the override; taken once.
int cpuProbeMmx();

// 1 when 256-bit AVX2 forms may be used: the processor and the system support AVX2 and the process
// has not asked for plain kernels (the same override as cpuHasMmx, so a plain run is plain
// throughout). A kernel's AVX2 form gives its SSE2 form's results.
int cpuHasAvx2();

// The processor test alone (CPUID leaf 7 with the system's YMM state), without the override.
int cpuProbeAvx2();

// Process-wide override: with noMmx set, cpuHasMmx answers 0. Set it before any codec object
// exists: the transforms, which round differently in the two records, are chosen when encoders
// and decoders are made; the kernels whose two forms give the same results read codecKernels()
// as they run.
void cpuSetNoMmx(bool noMmx);

void kernelsInitPlain(CodecKernels* k);
void kernelsInitMmx(CodecKernels* k);

namespace kernels_detail
{
extern const CodecKernels plain, mmx;
}

// The two records, constant before the program starts.
inline const CodecKernels& codecKernelsPlain()
{
    return kernels_detail::plain;
}
inline const CodecKernels& codecKernelsMmx()
{
    return kernels_detail::mmx;
}

namespace kernels_detail
{
// The record cpuHasMmx() picks: null until the first codecKernels() or cpuSetNoMmx().
extern std::atomic<const CodecKernels*> chosen;
const CodecKernels& choose();
} // namespace kernels_detail

// The record cpuHasMmx() picks now: one load, so that a kernel may ask per block.
inline const CodecKernels& codecKernels()
{
    const CodecKernels* k = kernels_detail::chosen.load(std::memory_order_relaxed);
    return k ? *k : kernels_detail::choose();
}

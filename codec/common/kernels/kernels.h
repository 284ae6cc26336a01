// The codec's kernel families, one record each, as pairs: a plain record and a vector one, each
// filled once by its init. cpuHasMmx() (with its override) picks the record the codec objects
// use; both halves of the codec read the same records, so the encoder's reconstruction and the
// decoder's stay alike. The vector and plain forms of a slot give the same results except where
// a family says otherwise (the fixed-point transforms round differently from the plain ones).
#pragma once

#include "codec/common/kernels/colour_kernels.h"

#include <cstdint>

using MbResidualFn = void (*)(int32_t out[384], const uint8_t* curY, const uint8_t* curU,
                              const uint8_t* curV, const uint8_t* predY, const uint8_t* predU,
                              const uint8_t* predV, int stride);
using DeviationFn = int (*)(const uint8_t* block, int value, int stride);
// The sum and the sum of squares of an 8x8 block of values.
struct BlockSums {
    int32_t sum, squares;
};
using BlockSumsFn = BlockSums (*)(const int32_t* values, int strideBytes);
using PixelSumsFn = BlockSums (*)(const uint8_t* pixels, int stride);
// Also the half-pel SADs: (reference, current, reference stride, current stride, limit).
using SadFn = int (*)(const uint8_t* a, const uint8_t* b, int strideA, int strideB, int limit);
using FdctQuantIntsFn = void (*)(const int32_t* src, int8_t levels[64], int stride, int quant,
                                 int intra, int chroma, int modQuant);
using FdctQuantPixelsFn = void (*)(const uint8_t* src, int8_t levels[64], int stride, int quant,
                                   int intra, int chroma, int modQuant);
// The DC level the same record's fdctQuantPixels gives an intra block.
using IntraDcLevelFn = int8_t (*)(const uint8_t* src, int stride);
using FdctIntsFn = void (*)(const int32_t* src, int32_t out[64], int stride, int flag);
using FdctPixelsFn = void (*)(const uint8_t* src, int32_t out[64], int stride, int unsignedPixels);
using QuantFn = void (*)(const int32_t c[64], int8_t levels[64], int quant, int intra, int advIntra,
                         int chroma, int modQuant);
using DqIdctStoreFn = void (*)(const int8_t levels[64], int32_t* dst, int strideBytes, int quant,
                               int intra, int chroma, int modQuant);
using DqIdctClipStoreFn = void (*)(const int8_t levels[64], uint8_t* dst, int strideBytes,
                                   int quant, int intra, int chroma, int modQuant);
using IdctStoreFn = void (*)(int32_t c[64], int32_t* dst, int strideBytes, int flag);
using IdctClipStoreFn = void (*)(int32_t c[64], uint8_t* dst, int strideBytes, int intra);
using DqBytesFn = void (*)(const int8_t levels[64], int32_t out[64], int quant, int intra,
                           int advancedIntra, int chroma, int modifiedQuant);

using IdctInPlaceFn = void (*)(int32_t c[64]);
// Annex J across one edge of eight positions (see pfEdgeHorizontal and pfEdgeVertical).
using EdgeHorizontal8Fn = void (*)(const uint8_t* a, const uint8_t* b, const uint8_t* c,
                                   const uint8_t* d, uint8_t* outA, uint8_t* outB, uint8_t* outC,
                                   uint8_t* outD, int strength);
using EdgeVertical8Fn = void (*)(const uint8_t* in, uint8_t* out, int strength, int stride);

// Residuals and deviation of pictures being coded, and the sums of a block of residuals or of
// pixels.
struct PixelKernels {
    MbResidualFn mbResidual;
    DeviationFn blockDeviation;
    BlockSumsFn blockSums;
    PixelSumsFn pixelSums;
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
    IntraDcLevelFn intraDcLevel;
};

// Dequantisation and inverse transform; idctInPlace is the decoder's.
struct InverseKernels {
    DqIdctStoreFn dqIdctStore;
    DqIdctClipStoreFn dqIdctClipStore;
    IdctStoreFn idctStore;
    IdctClipStoreFn idctClipStore;
    DqBytesFn dqBytes1;
    DqBytesFn dqBytes2;
    IdctInPlaceFn idctInPlace;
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

void kernelsInitPlain(CodecKernels* k);
void kernelsInitMmx(CodecKernels* k);

// The two records, each filled once.
const CodecKernels& codecKernelsPlain();
const CodecKernels& codecKernelsMmx();
// The record cpuHasMmx() picks now.
const CodecKernels& codecKernels();

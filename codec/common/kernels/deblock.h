// Picture filters that smooth block edges of decoded pictures: the H.263 Annex J deblocking
// filter (mode 1, in the coding loop of encoder and decoder, bit-exact), and two display-only
// post-filters, a weaker edge smoother (mode 2) and a floating-point adaptive smoother
// (mode 3).
#pragma once

#include "codec/common/kernels/deblock_edge.h"

#include <cstdint>

// Edges between macroblocks with different values are not filtered.
struct DeblockSegmentMap {
    int32_t columns;
    int32_t rows;
    const int32_t* values; // one per macroblock
};

struct DeblockPlanes {
    uint8_t* Y;
    uint8_t* U;
    uint8_t* V;
    int32_t width; // luma size in pixels; chroma is half of each
    int32_t height;
    int32_t stride;                // bytes per luma row (chroma: stride / 2); macroblocks per row
                                   // are (stride + 15) / 16
    int32_t strideHeight;          // luma rows in the buffer
    const uint8_t* mbCoded;        // nonzero for a coded macroblock
    const int32_t* quantMap;       // QUANT per macroblock
    const int32_t* chromaQuantMap; // chroma QUANT per macroblock, or null for quantMap
    const DeblockSegmentMap* segmentMap; // or null
};

// Output planes (with the input's strides). Naming the input planes filters in place.
struct DeblockOutput {
    uint8_t* Y;
    uint8_t* U;
    uint8_t* V;
};

// Mode 1: the Annex J deblocking filter.
void pfDeblock(const DeblockPlanes& in, const DeblockOutput& out);

// 0 without a map or at the last row (column), else 1 when the macroblock below (right of)
// (column, row) has another value.
int pfSegmentDiffersBelow(const DeblockSegmentMap* map, int column, int row);
int pfSegmentDiffersRight(const DeblockSegmentMap* map, int column, int row);

// Mode 2: the weaker edge smoother. Returns 0, or -1 when its scratch plane cannot be had
// (the output then holds an unfiltered copy).
int pfWeakSmooth(const DeblockPlanes& in, const DeblockOutput& out);

// Mode 3 on one plane of width x height bytes (rows packed); quantMap has one QUANT per
// macroblock of 16 x 16 (8 x 8 for chroma). src and dst must not overlap.
void pfAdaptiveSmooth(const uint8_t* src, int width, int height, const int32_t* quantMap,
                      int isChroma, uint8_t* dst);

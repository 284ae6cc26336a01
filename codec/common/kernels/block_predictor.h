// The motion-compensation kernel: the prediction of one block of 8-bit samples from a
// reference plane at an integer position plus optional half-sample offsets, for both
// interpolation rounding types (H.263 RTYPE, MPEG-4 vop_rounding_type). mcBlockEdge also
// serves blocks that overhang the plane: samples outside take the nearest border sample, as
// in prediction from an infinitely extended plane (H.263 Annex D).
#pragma once

#include <cstdint>

struct McBlockArgs {
    const uint8_t* src;   // reference sample at the block's position after mcBlockOverhang
    uint8_t* dst;         // first prediction sample
    int32_t left;         // output columns left of the plane (mcBlockEdge only)
    int32_t insideWidth;  // columns whose footprint lies inside; for mcBlock the block width
    int32_t right;        // columns right of the plane (mcBlockEdge only)
    int32_t top;          // rows above the plane (mcBlockEdge only)
    int32_t insideHeight; // rows whose footprint lies inside; for mcBlock the block height
    int32_t bottom;       // rows below the plane (mcBlockEdge only)
    int32_t hx;           // 1 with a horizontal half-sample offset
    int32_t hy;           // 1 with a vertical half-sample offset
    int32_t srcStride;
    int32_t dstStride;
    int32_t width;        // block width (mcBlockEdge only)
    int32_t height;       // block height (mcBlockEdge only)
    int32_t roundingType; // 0 or 1
};

// Reads insideHeight + hy rows of insideWidth + hx samples at src and writes insideHeight
// rows of insideWidth samples at dst (widths up to 16).
void mcBlock(const McBlockArgs& args);

// The same for a block of width x height samples (1..16 each) at src: what mcBlock does with
// insideWidth = width and insideHeight = height, without the argument block.
void mcBlockInside(const uint8_t* src, uint8_t* dst, int width, int height, int hx, int hy,
                   intptr_t srcStride, intptr_t dstStride, int roundingType);

// Writes height rows of width samples (up to 16 x 16) and reads only samples inside the
// plane, as described by left, insideWidth, right, top, insideHeight and bottom.
void mcBlockEdge(const McBlockArgs& args);

// Splits a block at (x, y) of a planeWidth x planeHeight plane into the parts left, inside and
// right of it (and above, inside, below), and clamps x and y to the sample that src must
// address. The overhang on the right (bottom) is measured from the position before clamping,
// so that a block left of (above) a plane no wider (higher) than itself splits correctly.
void mcBlockOverhang(int width, int height, int planeWidth, int planeHeight, int hx, int hy, int* x,
                     int* y, int* left, int* insideWidth, int* right, int* top, int* insideHeight,
                     int* bottom);

// 1 when the block's footprint is not wholly inside the plane.
inline int mcBlockOutside(int width, int height, int planeWidth, int planeHeight, int hx, int hy,
                          int x, int y)
{
    return x < 0 || y < 0 || x + hx > planeWidth - width || y + hy > planeHeight - height;
}

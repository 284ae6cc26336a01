// The colour conversion family of decoded pictures: the luma stretch, and YUV 4:2:0 to RGB with
// the fixed-point formula (red 1.596 dv, blue about 2 du, green -0.336 du - 0.813 dv, from
// 16-bit multiplies with flooring shifts), packed to 24 bits (B, G, R), 32 bits (B, G, R, 0),
// RGB555 or RGB565 (truncating). The plain and vector forms of each slot give the same bytes.
// Reentrant: the kernels keep no state.
#pragma once

#include <cstddef>
#include <cstdint>

enum class RgbPacking { Bgr24, Bgr32, Rgb555, Rgb565 };

struct YuvToRgbPicture {
    const uint8_t* y; // luma rows of yStride bytes, already stretched
    const uint8_t* u;
    const uint8_t* v; // chroma rows of cStride bytes, cWidth x cHeight samples; the last
                      // sample of a row or column serves an odd last pixel column or row
    int width, height;
    int yStride, cStride, cWidth, cHeight;
    uint8_t* dst; // rows of dstStride bytes; nothing is written past width pixels of a row
    int dstStride;
};

// The stretch as a table, and the same mapping as
// min(((((max(v - low, 0) << shift) x mul) >> 16) + 1) >> 1, 255), a rounded slope of
// mul x 2^(shift - 17), where lumaStretchFit found that form for every v: the vector form uses
// it, the plain form (and the vector form without it) the table.
struct LumaStretch {
    uint8_t table[256];
    bool linear;
    uint8_t low;
    uint16_t mul;
    int shift;
};

// Looks for the linear form of s->table (every byte checked) and sets s->linear accordingly.
void lumaStretchFit(LumaStretch* s);

using YuvToRgbFn = void (*)(const YuvToRgbPicture& p, RgbPacking packing);
// n bytes of src through the stretch into dst.
using LumaStretchFn = void (*)(const uint8_t* src, uint8_t* dst, size_t n, const LumaStretch& s);

struct ColourKernels {
    YuvToRgbFn yuvToRgb;
    LumaStretchFn lumaStretch;
};

void yuvToRgbPlain(const YuvToRgbPicture& p, RgbPacking packing);
void yuvToRgbMmx(const YuvToRgbPicture& p, RgbPacking packing);
void lumaStretchPlain(const uint8_t* src, uint8_t* dst, size_t n, const LumaStretch& s);
void lumaStretchMmx(const uint8_t* src, uint8_t* dst, size_t n, const LumaStretch& s);

// The family's part of the plain record and of the vector record.
inline constexpr ColourKernels kColourKernelsPlain = {yuvToRgbPlain, lumaStretchPlain};
inline constexpr ColourKernels kColourKernelsMmx = {yuvToRgbMmx, lumaStretchMmx};

// The MMX colour kernel of the converter: fixed-point YUV 4:2:0 to RGB (red 1.596 dv, blue about
// 2 du, green -0.336 du - 0.813 dv from 16-bit multiplies), eight pixels of two rows per step,
// other widths and a last odd row with the same formula in scalar code. Packs to 24 bits
// (B, G, R), 32 bits (B, G, R, 0), RGB555 or RGB565 (truncating). Reentrant.
#pragma once

#include <cstdint>

enum class CcvtMmxPacking { Bgr24, Bgr32, Rgb555, Rgb565 };

struct CcvtMmxPicture {
    const uint8_t* y; // luma rows of yStride bytes, already stretched
    const uint8_t* u;
    const uint8_t* v; // chroma rows of cStride bytes, cWidth x cHeight samples
    int width, height;
    int yStride, cStride, cWidth, cHeight;
    uint8_t* dst; // rows of dstStride bytes; nothing is written past width pixels of a row
    int dstStride;
};

void ccvtConvertMmx(const CcvtMmxPicture& p, CcvtMmxPacking packing);

// The built-in renderer of the mdc… face: draws each picture the decoder hands it into the RGB
// buffer of the handle whose target it was given, then gives the image back. Below both the
// decoder instance, which binds it when no renderer library is named, and the mdc… face, which
// fills the target for every call.
#pragma once

#include "codec/decoder/output/colour_converter.h"

#include <cstdint>

struct RenderImage;

// The renderer context of one handle.
struct RgbTarget {
    ColourConverter* converter;
    uint32_t bitDepth;  // 8, 16, 24 or 32; 15-bit layouts are depth 16
    uint32_t pbPending; // the next picture drawn is a PB frame's B picture
    uint8_t* out;
    uint32_t* outTime;
    uint8_t* outB;
    uint32_t* outTimeB;
    uint32_t width, height; // the caller's bitmap: only pictures of this size are drawn
};

// Converts the picture into the target's buffer and gives the image back. 1, or -1 after a
// failure.
int mdcRgbRendererDraw(void* target, RenderImage* image);

// What an mdc… handle is: the decoder instance it wraps and the RGB target that its renderer
// draws into. Internal to the decoder; callers see MdcHandle only as an opaque pointer.
#pragma once

#include "codec/decoder/api/h263d_types.h"
#include "codec/decoder/output/colour_converter.h"

#include <cstdint>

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

struct MdcHandle {
    RgbTarget* target;
    DecoderInstance* instance;
    uint8_t firstCall;
    uint32_t width, height; // as the caller gave them, before the decoder's rounding
};

// The built-in renderer's draw: converts the picture into the target's buffer and gives the
// image back. 1, or -1 after a failure.
int mdcRgbRendererDraw(void* target, RenderImage* image);

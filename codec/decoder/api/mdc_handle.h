// What an mdc… handle is: the decoder instance it wraps and the RGB target that its renderer
// (rgb_renderer.h) draws into. Internal to the decoder; callers see MdcHandle only as an opaque
// pointer.
#pragma once

#include "codec/decoder/api/h263d_types.h"
#include "codec/decoder/api/rgb_renderer.h"

#include <cstdint>

struct MdcHandle {
    RgbTarget* target;
    DecoderInstance* instance;
    uint8_t firstCall;
    uint32_t width, height; // as the caller gave them, before the decoder's rounding
};

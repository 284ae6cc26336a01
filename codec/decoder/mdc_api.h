// The decode-to-RGB API that the engine uses: one coded picture in, an RGB bitmap in the caller's
// buffer out. It wraps the decoder API and draws every shown picture through its own renderer,
// the RGB target, with the colour converter.
#pragma once

#include "codec/decoder/colour_converter.h"
#include "codec/decoder/dec_export.h"
#include "codec/decoder/decoder_instance.h"
#include "codec/decoder/render_image.h"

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

MWK_DEC_EXPORT int mdcLoad(const char* rendererName, const char* decoderLibraryName);
MWK_DEC_EXPORT MdcHandle* mdcOpen(DecoderOpenParams* params, uint32_t outputBitDepth);
MWK_DEC_EXPORT int mdcDecodeFrame(MdcHandle* handle, const uint8_t* bits, uint32_t length,
                                  uint8_t* out, uint32_t* outTime, uint8_t* outB,
                                  uint32_t* outTimeB, uint32_t* bytesConsumed);
MWK_DEC_EXPORT int mdcIsPB(MdcHandle* handle, const uint8_t* bits);
MWK_DEC_EXPORT int mdcClose(MdcHandle* handle);
MWK_DEC_EXPORT int mdcFree();
MWK_DEC_EXPORT int mdcCorrectLuminance(int on, uint32_t low, int high);
MWK_DEC_EXPORT int mdcSet16BitRGBMask(uint32_t redMask, uint32_t greenMask, uint32_t blueMask);
MWK_DEC_EXPORT void mdcCreateGammaLookupTable(double gamma);
MWK_DEC_EXPORT void mdcDestroyGammaLookupTable();

// The built-in renderer's draw: converts the picture into the target's buffer and gives the
// image back. 1, or -1 after a failure.
int mdcRgbRendererDraw(void* target, RenderImage* image);

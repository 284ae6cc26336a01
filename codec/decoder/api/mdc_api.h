// The decode-to-RGB API that the engine uses: one coded picture in, an RGB bitmap in the caller's
// buffer out. It wraps the decoder API and draws every shown picture through its own renderer,
// the RGB target, with the colour converter.
// Threads: one thread at a time uses a handle. mdcLoad, mdcOpen, mdcFree and the gamma and mask
// functions set process-wide state that mdcDecodeFrame reads without a lock: set it up before
// decoding starts.
// Ownership: the handle is opaque and goes with mdcClose; the output bitmaps are the caller's.
#pragma once

#include "codec/decoder/api/dec_export.h"
#include "codec/decoder/api/h263d_types.h"

#include <cstdint>

struct MdcHandle;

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

// The decoder's own API: open an instance for a picture size, feed it coded data call by call,
// and receive the pictures through a renderer. Setters post control messages that the next
// decode call applies between pictures.
// Threads: one thread at a time drives an instance; the setters and h263dGetSnapshotStatus may
// be called from any thread, also while another is inside h263dDecodeFrame.
// Ownership: the instance is opaque and goes with h263dClose. h263dOpen reads the caller's open
// record and writes the rounded picture size back into it; the coded data stays the caller's.
#pragma once

#include "codec/decoder/api/dec_export.h"
#include "codec/decoder/api/h263d_types.h"

#include <cstdint>

// Results of h263dDecodeFrame.
constexpr int H263D_OK = 0;          // pictures delivered, or the call was skipped
constexpr int H263D_END = 1;         // end of sequence
constexpr int H263D_NOTHING = 2;     // no picture start, or reference only
constexpr int H263D_FAILED = -1;     // memory, bitstream, stream detection
constexpr int H263D_WAIT_INTRA = -2; // decoding error: waits for an intra picture

MWK_DEC_EXPORT int h263dLoadAndLinkRenderer(const char* rendererName);
MWK_DEC_EXPORT int h263dLoad();
MWK_DEC_EXPORT int h263dFree();
MWK_DEC_EXPORT DecoderInstance* h263dOpen(DecoderOpenParams* params);
MWK_DEC_EXPORT int h263dClose(DecoderInstance* instance);
MWK_DEC_EXPORT int h263dDecodeFrame(DecoderInstance* instance, const uint8_t* bits, uint32_t length,
                                    uint8_t* firstCall, uint32_t* bytesConsumed);
MWK_DEC_EXPORT int h263dIsPB(DecoderInstance* instance, const uint8_t* bits, uint32_t length);
MWK_DEC_EXPORT int h263dIsIntra(DecoderInstance* instance, const uint8_t* bits, uint32_t length);
MWK_DEC_EXPORT uint32_t h263dGetNumberOfTemporalScalabilityLevels(DecoderInstance* instance);
MWK_DEC_EXPORT int32_t h263dGetSnapshotStatus(DecoderInstance* instance);
MWK_DEC_EXPORT int h263dSetReferenceSegmentBuffering(DecoderInstance* instance, int on);
// Also the release callback of every picture handed to a renderer (argument: the instance).
MWK_DEC_EXPORT int h263dReturnImageBuffer(void* instance, RenderImage* image);
MWK_DEC_EXPORT int h263dSetBackChannelUsage(DecoderInstance* instance, uint32_t value);
MWK_DEC_EXPORT int h263dSetErrorResilience(DecoderInstance* instance, uint32_t a, uint32_t b);
MWK_DEC_EXPORT int h263dSetFastUpdateGOBCallback(DecoderInstance* instance, GobUpdateFn callback);
MWK_DEC_EXPORT int h263dSetFastUpdatePictureCallback(DecoderInstance* instance,
                                                     PictureUpdateFn callback);
MWK_DEC_EXPORT int h263dSetFastUpdateMBsCallback(DecoderInstance* instance, MbUpdateFn callback);
MWK_DEC_EXPORT int h263dSetIndNotDecodedMBsCallback(DecoderInstance* instance,
                                                    NotDecodedFn callback);
MWK_DEC_EXPORT int h263dSetPostFilter(DecoderInstance* instance, uint32_t mode);
MWK_DEC_EXPORT int h263dSetRenderer(DecoderInstance* instance, void* rendererContext,
                                    const StoreKey* key);
// which: 1 start, 2 end, 3 both. A null callback removes the key's entries.
MWK_DEC_EXPORT int h263dSetStartOrEndCallback(DecoderInstance* instance, uint32_t which,
                                              const StoreKey* key, CallbackFn callback,
                                              void* argument);
MWK_DEC_EXPORT int h263dSetStartOrEndSnapshotCallback(DecoderInstance* instance, uint32_t which,
                                                      SnapshotCallbackFn callback);
MWK_DEC_EXPORT int h263dSetTemporalScalabilityLevel(DecoderInstance* instance, uint32_t level);
MWK_DEC_EXPORT int h263dSetReportPictureSizeCallback(DecoderInstance* instance,
                                                     PictureSizeCallbackFn callback);
MWK_DEC_EXPORT int h263dReportSyncInEveryGOB(DecoderInstance* instance, int on);
MWK_DEC_EXPORT int h263dSetMaxDisplayingDelay(DecoderInstance* instance, uint32_t delay);
MWK_DEC_EXPORT void h263dSetLogFile(const char* name);
MWK_DEC_EXPORT void h263dSetOutputFile(const char* name);

// The newest buffered picture's planes, buffer size and time; 0, or negative when there is none.
// Not exported: the decode-to-RGB layer binds it by name.
int h263dGetLatestFrame(DecoderInstance* instance, uint8_t** y, uint8_t** u, uint8_t** v,
                        uint32_t* width, uint32_t* height, uint32_t* time);

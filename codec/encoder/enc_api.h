// The H.263 encoder's interface: one context per coded sequence, set up by the setters before
// the first picture, then one YUV 4:2:0 picture in and one coded picture out per call.
// Internal to the engine (not exported from the shared library). One thread at a time uses a
// context; it is opaque and goes with encClose. The pictures and output buffers are the caller's.
#pragma once

#include "codec/encoder/enc_types.h"

#include <cstdint>

struct EncContext;

// Null when the encoder cannot be made (or for the MPEG-4 mode, which has no writer yet).
EncContext* encOpen(uint8_t mpeg4);
void encClose(EncContext* context);

// Codes one picture into at most `output->size` bytes. 0 on success; 1 when an allocation failed,
// -1 when the picture did not fit (or could not be written); `size` is then 0 and the context
// accepts nothing but encClose. `nextTimeStamp` gets 0 after each coded picture.
int encEncodeFrame(EncContext* context, EncInputFrame* input, EncOutputBuffer* output,
                   uint32_t timeStamp, uint32_t* nextTimeStamp);

// The rate setters remake the rate-control state: 0, or 1 when it could not be made (the encoder
// then codes without rate control). A value the encoder cannot use (0 or not finite for a frame
// rate) leaves everything unchanged and returns 0.
int encSetSourceFrameRate(EncContext* context, float rate);
int encSetTargetFrameRate(EncContext* context, float rate);
int encSetTargetBitRate(EncContext* context, int32_t bitsPerSecond);

// Quantisers outside 1..31 are ignored.
void encSetIntraQuantizer(EncContext* context, uint32_t qp);
void encSetInterQuantizer(EncContext* context, uint32_t qp);
void encSetGobHeaderInterval(EncContext* context, uint32_t interval);

// Format codes 1..6 (EncSourceFormat); the size is read for 6 only. 1 on success; 0 when the
// size or code is refused (nothing changed), when an allocation failed (close the encoder), or
// after the first picture (the buffers are in use).
int encSetPictureFormat(EncContext* context, uint32_t format, uint32_t width, uint32_t height);
void encSetSceneChangeDetection(EncContext* context, uint32_t on);

// Option setters (ignored in MPEG-4 mode). 1 and 2 switch unrestricted vectors on; 2 asks for
// the extended header's form.
void encSetUnrestrictedMv(EncContext* context, uint8_t value);
void encSetAdvancedPrediction(EncContext* context, uint8_t on);
void encSetDeblockingFilter(EncContext* context, uint8_t on);
void encSetAdvancedIntraCoding(EncContext* context, uint8_t on);
void encSetModifiedQuantization(EncContext* context, uint8_t on);
void encSetReferencePictureSelection(EncContext* context, uint8_t on, uint32_t pictureCount);
// Six bytes: unrestricted vectors, advanced prediction, advanced intra, deblocking, reference
// picture selection, modified quantisation.
void encSetOptions(EncContext* context, const uint8_t* options);

// Longest distance between intra pictures in time-stamp units, floored at one second of the
// current target rate; 0 never forces one.
void encSetIntraPeriod(EncContext* context, uint32_t period);
// Up to four levels; `divisors` holds four words, of which the first `levels` must be nonzero.
// A refused value changes nothing.
void encSetTemporalScalability(EncContext* context, int32_t levels, const uint32_t* divisors);

// The decoder core: what lives from picture to picture inside one decoder instance, its life
// cycle and its two picture drivers (the state itself is in decoder_state.h; the drivers are in
// h263_picture_driver.cpp and m4_vop_driver.cpp, the steps they share in picture_steps.h).
#pragma once

#include "codec/decoder/core/decoder_state.h"

#include <cstdint>

// Process-wide: the transform kernels by the processor test.
int coreGlobalInit();
int coreGlobalFree();

DecoderCore* coreCreate(PictureStore* pictures, uint32_t referenceCount, UserCallbacks* callbacks,
                        void* owner);
int coreDestroy(DecoderCore* core);

// One H.263 picture from its start code: -1 error, 0 or 1 pictures for display, 2 nothing to
// show (a picture that decoded macroblocks is kept as a reference).
int coreDecodeH263Picture(DecoderCore* core, BitBuffer* bits);
// One MPEG-4 Visual VOP from the read position, results as coreDecodeH263Picture's (always one
// picture).
int coreDecodeM4Frame(DecoderCore* core, BitBuffer* bits);
// 0, 1, or 2 for a PB frame; picture 0 is then the B picture and 1 the P picture.
int corePictureCount(const DecoderCore* core);
FrameItem* corePicture(const DecoderCore* core, int index);

int32_t coreLayerCount(const DecoderCore* core); // -1 until a layer message was seen
int coreEndOfSequence(const DecoderCore* core);
int32_t coreSnapshotStatus(DecoderCore* core); // under the core's lock

void coreSetSegmentBuffering(DecoderCore* core, int on);
void coreSetBackChannelUsage(DecoderCore* core, int on);
// which: 1 start, 2 end, 3 both.
void coreSetSnapshotCallbacks(DecoderCore* core, uint32_t which, SnapshotCallbackFn callback);
void coreSetPictureSizeCallback(DecoderCore* core, PictureSizeCallbackFn callback);

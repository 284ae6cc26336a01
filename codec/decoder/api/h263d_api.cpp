#include "codec/decoder/api/h263d_api.h"

#include "codec/decoder/api/decoder_instance.h"
#include "codec/decoder/h263/bit_buffer.h"
#include "codec/decoder/m4/m4_decode.h"
#include "codec/decoder/output/render_image.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace
{

int postValue(DecoderInstance* d, int type, uintptr_t value)
{
    if (!d) return -1;
    return cqPost(d->controls, type, reinterpret_cast<void*>(value), nullptr);
}

template <typename Fn> int postFunction(DecoderInstance* d, int type, Fn callback)
{
    return postValue(d, type, reinterpret_cast<uintptr_t>(callback));
}

template <typename Record> int postRecord(DecoderInstance* d, int type, const Record& r)
{
    if (!d) return -1;
    auto* copy = static_cast<Record*>(std::malloc(sizeof(Record)));
    if (!copy) return -1;
    std::memcpy(copy, &r, sizeof(Record));
    return cqPost(d->controls, type, copy, std::free);
}

bool isMpeg4Start(uint32_t code)
{
    return code == 0x1B0 || code == 0x1B5 || (code >= 0x100 && code <= 0x12F);
}

} // namespace

int h263dLoadAndLinkRenderer(const char* rendererName)
{
    return instLinkRenderer(rendererName);
}

int h263dLoad()
{
    return h263dLoadAndLinkRenderer("librenderer.so");
}

int h263dFree()
{
    return instFreeRenderer();
}

DecoderInstance* h263dOpen(DecoderOpenParams* params)
{
    if (!params) return nullptr;
    params->words[OPEN_EXTRA_BYTES] = 0;
    return instOpen(params);
}

int h263dClose(DecoderInstance* instance)
{
    return instClose(instance);
}

int h263dDecodeFrame(DecoderInstance* d, const uint8_t* bits, uint32_t length, uint8_t* firstCall,
                     uint32_t* bytesConsumed)
{
    if (!d || !firstCall || (!bits && length)) return -1;
    uint16_t status = 0;
    BitBuffer* b = bitsCreate(bits, length, &status);
    if (!b) return -1;
    d->bitstream = b;
    int r = 0;
    if (*firstCall) {
        status = 0;
        const uint32_t head = bitsShow(32, b, nullptr, nullptr, &status);
        if (status != 0) {
            r = -1; // fewer than 32 bits: the next call detects again
        } else if ((head & 0xFFFFFC00u) == 0x8000u) {
            d->isMpeg4 = 0;
        } else if (isMpeg4Start(head)) {
            // The configuration headers: a stream they refuse is not decoded at all.
            d->isMpeg4 = 1;
            if (m4GetConfig(d->core, b) != 0) {
                d->isMpeg4 = 0;
                r = -1;
            }
        } else {
            d->isMpeg4 = 0;
        }
        if (r == 0) *firstCall = 0;
    }
    if (r == 0) {
        r = instDecode(d);
        if (r >= 0 && bytesConsumed) *bytesConsumed = b->bytesConsumed + (b->bitOffset ? 1 : 0);
    }
    d->bitstream = nullptr;
    bitsDestroy(b);
    return r;
}

int h263dIsPB(DecoderInstance* d, const uint8_t* bits, uint32_t length)
{
    if (!d || d->state == DEC_STATE_NEW || d->isMpeg4) return 0;
    return instPeekH263PB(bits, length);
}

int h263dIsIntra(DecoderInstance* d, const uint8_t* bits, uint32_t length)
{
    if (!d || !bits) return 0;
    return d->isMpeg4 ? instPeekM4Intra(bits, length) : instPeekH263Intra(bits, length);
}

uint32_t h263dGetNumberOfTemporalScalabilityLevels(DecoderInstance* d)
{
    return d ? instLevelCount(d) : 0;
}

int32_t h263dGetSnapshotStatus(DecoderInstance* d)
{
    return d ? coreSnapshotStatus(d->core) : -1;
}

int h263dSetReferenceSegmentBuffering(DecoderInstance* d, int on)
{
    if (d) coreSetSegmentBuffering(d->core, on);
    return 0;
}

int h263dReturnImageBuffer(void* instance, RenderImage* image)
{
    return instReturnImageBuffer(instance, image);
}

int h263dSetBackChannelUsage(DecoderInstance* d, uint32_t value)
{
    return postValue(d, CTL_BACK_CHANNEL_USAGE, value);
}

int h263dSetErrorResilience(DecoderInstance* d, uint32_t a, uint32_t b)
{
    return postRecord(d, CTL_ERROR_RESILIENCE, ErrorResilienceRecord{a, b});
}

int h263dSetFastUpdateGOBCallback(DecoderInstance* d, GobUpdateFn callback)
{
    return postFunction(d, CTL_FAST_UPDATE_GOB_CALLBACK, callback);
}

int h263dSetFastUpdatePictureCallback(DecoderInstance* d, PictureUpdateFn callback)
{
    return postFunction(d, CTL_FAST_UPDATE_PICTURE_CALLBACK, callback);
}

int h263dSetFastUpdateMBsCallback(DecoderInstance* d, MbUpdateFn callback)
{
    return postFunction(d, CTL_FAST_UPDATE_MBS_CALLBACK, callback);
}

int h263dSetIndNotDecodedMBsCallback(DecoderInstance* d, NotDecodedFn callback)
{
    return postFunction(d, CTL_IND_NOT_DECODED_MBS_CALLBACK, callback);
}

int h263dSetPostFilter(DecoderInstance* d, uint32_t mode)
{
    return postValue(d, CTL_POST_FILTER, mode);
}

int h263dSetRenderer(DecoderInstance* d, void* rendererContext, const StoreKey* key)
{
    if (!key) return -1;
    return postRecord(d, CTL_RENDERER, RendererRecord{rendererContext, *key});
}

int h263dSetStartOrEndCallback(DecoderInstance* d, uint32_t which, const StoreKey* key,
                               CallbackFn callback, void* argument)
{
    if (!key) return -1;
    return postRecord(d, CTL_START_OR_END_CALLBACK,
                      CallbackRecord{which, *key, reinterpret_cast<void*>(callback), argument});
}

int h263dSetStartOrEndSnapshotCallback(DecoderInstance* d, uint32_t which,
                                       SnapshotCallbackFn callback)
{
    return postRecord(d, CTL_START_OR_END_SNAPSHOT_CALLBACK,
                      SnapshotCallbackRecord{which, callback});
}

int h263dSetTemporalScalabilityLevel(DecoderInstance* d, uint32_t level)
{
    return postValue(d, CTL_TEMPORAL_SCALABILITY_LEVEL, level);
}

int h263dSetReportPictureSizeCallback(DecoderInstance* d, PictureSizeCallbackFn callback)
{
    return postFunction(d, CTL_REPORT_PICTURE_SIZE_CALLBACK, callback);
}

int h263dReportSyncInEveryGOB(DecoderInstance*, int)
{
    return 0;
}

int h263dSetMaxDisplayingDelay(DecoderInstance*, uint32_t)
{
    return 0;
}

void h263dSetLogFile(const char*) {}

void h263dSetOutputFile(const char*) {}

int h263dGetLatestFrame(DecoderInstance* d, uint8_t** y, uint8_t** u, uint8_t** v, uint32_t* width,
                        uint32_t* height, uint32_t* time)
{
    return instLatestFrame(d, y, u, v, width, height, time);
}

#include "codec/decoder/api/decoder_instance.h"

#include "codec/decoder/api/rgb_renderer.h"
#include "codec/decoder/h263/h263_picture_header.h"
#include "codec/decoder/h263/sync_search.h"
#include "codec/decoder/m4/m4_decode.h"
#include "codec/decoder/output/render_image.h"
#include "platform/dynlib/dynlib.h"

#include <algorithm>
#include <cstdlib>

namespace
{

DynLib* g_rendererLibrary = nullptr;

constexpr uint32_t kPeekBytes = 20;
constexpr uint32_t kFreezePictures = 5;
constexpr uint32_t kFreezeMs = 5000;

struct H263Peek {
    H263PictureHeader header;
    SeiInfo sei;
};

// Reads a picture header (and with sei its supplemental information) from a copy of the
// reader, so the position does not move.
bool peekHeader(BitBuffer copy, int32_t layerCount, bool sei, H263Peek* out)
{
    uint16_t err = 0;
    uint32_t status = 0;
    const HeaderReadArgs args{0, 0, 0, 0, bitsFlush, bitsGet, bitsShow};
    if (h263GetPictureHeader(&copy, &err, &args, &out->header, &status) != 0) return false;
    h263ClearSei(&out->sei);
    if (sei && h263GetSei(&copy, &err, out->header.plusPtype, layerCount, &out->sei, &status) != 0)
        h263ClearSei(&out->sei);
    return true;
}

int peekType(const uint8_t* bits, uint32_t length)
{
    if (!bits || length == 0) return -1;
    BitBuffer b;
    bitsInit(&b, bits, std::min(length, kPeekBytes));
    H263Peek p;
    return peekHeader(b, -1, false, &p) ? p.header.pictureType : -1;
}

// The stream's own intra test on the first bytes of the call's data.
bool callStartsIntra(const DecoderInstance* d)
{
    const BitBuffer* b = d->bitstream;
    return d->isMpeg4 ? instPeekM4Intra(b->data, b->length) == 1
                      : instPeekH263Intra(b->data, b->length) == 1;
}

// The next picture start: 1 PSC, 2 GBSC first, 4 end of sequence, 0 out of data, -1 error.
int findPictureStart(DecoderInstance* d)
{
    uint16_t status = 0;
    const int code = syncNextH263(d->bitstream, &status);
    if (code == SYNC_H263_PSC || code == SYNC_H263_GBSC || code == SYNC_H263_EOS) return code;
    if (status == 0 || status == BITS_OUT_OF_DATA) return 0;
    return -1;
}

// Pictures of a failed call that were not handed over go back to their pools.
void recycleFrom(DecoderInstance* d, int first, int count)
{
    for (int i = first; i < count; ++i)
        if (FrameItem* f = corePicture(d->core, i)) psRecycleFrame(&d->pictures, f);
}

int fail(DecoderInstance* d)
{
    d->state = DEC_STATE_ERROR;
    return -2;
}

} // namespace

DecoderInstance* instOpen(DecoderOpenParams* p)
{
    if (!p) return nullptr;
    uint32_t* w = p->words;
    if (w[OPEN_WIDTH] == 0 || w[OPEN_HEIGHT] == 0 || w[OPEN_WIDTH] > DEC_MAX_SIDE ||
        w[OPEN_HEIGHT] > DEC_MAX_SIDE)
        return nullptr;
    if (w[OPEN_TIMER] && !p->noDataCallback) return nullptr;
    auto* d = static_cast<DecoderInstance*>(
        std::calloc(1, sizeof(DecoderInstance) + w[OPEN_EXTRA_BYTES]));
    if (!d) return nullptr;
    w[OPEN_WIDTH] = decRoundUp16(w[OPEN_WIDTH]);
    w[OPEN_HEIGHT] = decRoundUp16(w[OPEN_HEIGHT]);
    const uint32_t width = w[OPEN_WIDTH], height = w[OPEN_HEIGHT];
    const uint32_t references = w[OPEN_BUFFERING] ? std::max<uint32_t>(w[OPEN_REFERENCES], 1) : 1;

    int made = 0; // parts made, for the unwinding
    if (psInit(&d->pictures, w[OPEN_FRAMES], width, height,
               psBufferingWanted(w[OPEN_BUFFERING], references)) < 0)
        goto unwind;
    made = 1;
    if (!(d->callbacks = ucCreate(d))) goto unwind;
    made = 2;
    if (!(d->core = coreCreate(&d->pictures, references, d->callbacks, d))) goto unwind;
    made = 3;
    ksInit(&d->renderers);
    ksInit(&d->startCallbacks);
    ksInit(&d->endCallbacks);
    if (!(d->controls = cqCreate(d))) goto unwind;
    made = 4;
    if (!(d->output = osCreate(width, height))) goto unwind;
    made = 5;
    if (!(d->freezeTimeout = timeoutCreate())) goto unwind;
    made = 6;
    if (w[OPEN_TIMER] && !(d->timer = timerCreate(p->noDataCallback, d, w[OPEN_TIMER_PERIOD])))
        goto unwind;
    d->width = width;
    d->height = height;
    return d;

unwind:
    if (made >= 6) timeoutDestroy(d->freezeTimeout);
    if (made >= 5) osDestroy(d->output);
    if (made >= 4) cqDestroy(d->controls);
    if (made >= 3) coreDestroy(d->core);
    if (made >= 2) ucDestroy(d->callbacks);
    if (made >= 1) psDestroy(&d->pictures);
    std::free(d);
    return nullptr;
}

int instClose(DecoderInstance* d)
{
    if (!d) return 0;
    int failed = 0;
    // The timer goes first: its callback runs on its own thread with the instance.
    if (d->timer && timerDestroy(d->timer) < 0) failed = 1;
    if (coreDestroy(d->core) < 0) failed = 1;
    timeoutDestroy(d->freezeTimeout);
    if (osDestroy(d->output) < 0) failed = 1;
    if (cqDestroy(d->controls) < 0) failed = 1;
    ksClear(&d->endCallbacks);
    ksClear(&d->startCallbacks);
    ksClear(&d->renderers);
    ucDestroy(d->callbacks);
    if (psDestroy(&d->pictures) < 0) failed = 1;
    std::free(d);
    return failed ? -1 : 0;
}

uint32_t instLevelCount(const DecoderInstance* d)
{
    if (d->state == DEC_STATE_NEW) return 0;
    const int32_t layers = coreLayerCount(d->core);
    return layers < 1 ? 0 : uint32_t(layers) + 1;
}

int instHandleControl(void* owner, int type, void* record)
{
    auto* d = static_cast<DecoderInstance*>(owner);
    const uintptr_t value = reinterpret_cast<uintptr_t>(record);
    switch (type) {
    case CTL_START_OR_END_CALLBACK: {
        const auto* r = static_cast<const CallbackRecord*>(record);
        KeyedStore* stores[2] = {r->which & 1 ? &d->startCallbacks : nullptr,
                                 r->which & 2 ? &d->endCallbacks : nullptr};
        for (KeyedStore* s : stores) {
            if (!s) continue;
            if (!r->callback) {
                if (ksRemove(s, r->key) < 0) return -1;
                continue;
            }
            auto* c = static_cast<StoredCallback*>(std::malloc(sizeof(StoredCallback)));
            if (!c) return -1;
            *c = {r->callback, r->argument};
            if (ksSet(s, r->key, c, std::free) < 0) {
                std::free(c);
                return -1;
            }
        }
        return 0;
    }
    case CTL_START_OR_END_SNAPSHOT_CALLBACK: {
        const auto* r = static_cast<const SnapshotCallbackRecord*>(record);
        coreSetSnapshotCallbacks(d->core, r->which, r->callback);
        return 0;
    }
    case CTL_RENDERER: {
        const auto* r = static_cast<const RendererRecord*>(record);
        return r->context ? ksSet(&d->renderers, r->key, r->context, nullptr)
                          : ksRemove(&d->renderers, r->key);
    }
    case CTL_ERROR_RESILIENCE:
        return 0;
    case CTL_RETURN_IMAGE_BUFFER:
        return psReturnImage(&d->pictures, static_cast<RenderImage*>(record));
    case CTL_FAST_UPDATE_GOB_CALLBACK:
        ucSetGobUpdate(d->callbacks, reinterpret_cast<GobUpdateFn>(record));
        return 0;
    case CTL_FAST_UPDATE_PICTURE_CALLBACK:
        ucSetPictureUpdate(d->callbacks, reinterpret_cast<PictureUpdateFn>(record));
        return 0;
    case CTL_FAST_UPDATE_MBS_CALLBACK:
        ucSetMbUpdate(d->callbacks, reinterpret_cast<MbUpdateFn>(record));
        return 0;
    case CTL_IND_NOT_DECODED_MBS_CALLBACK:
        ucSetNotDecoded(d->callbacks, reinterpret_cast<NotDecodedFn>(record));
        return 0;
    case CTL_BACK_CHANNEL_USAGE:
        coreSetBackChannelUsage(d->core, value != 0);
        return 0;
    case CTL_POST_FILTER:
        psSetPostFilter(&d->pictures, d->output, int(value));
        return 0;
    case CTL_TEMPORAL_SCALABILITY_LEVEL: {
        const uint32_t levels = instLevelCount(d);
        uint32_t level = uint32_t(value);
        if (level >= levels) level = 0;
        if (level) {
            d->level = level;
            return 0;
        }
        if (d->level == 1 && levels == 2 && !d->previousDelivered)
            d->state = DEC_STATE_LEVEL_CHANGED;
        d->level = 0;
        return 0;
    }
    case CTL_REPORT_PICTURE_SIZE_CALLBACK:
        coreSetPictureSizeCallback(d->core, reinterpret_cast<PictureSizeCallbackFn>(record));
        return 0;
    default:
        return -1;
    }
}

int instDecode(DecoderInstance* d)
{
    d->previousDelivered = d->delivered;
    d->delivered = 0;
    if (d->timer) timerTrigger(d->timer);

    if (d->state == DEC_STATE_END && d->isMpeg4) return 1;
    if (d->state == DEC_STATE_ERROR) {
        if (!callStartsIntra(d)) return -2;
        d->state = DEC_STATE_DECODING;
    }
    if (d->state == DEC_STATE_LEVEL_CHANGED) {
        if (!callStartsIntra(d)) return 0;
        d->state = DEC_STATE_DECODING;
    }

    // MPEG-4 Visual: the VOP driver finds its own start codes.
    const int start = d->isMpeg4 ? SYNC_H263_PSC : findPictureStart(d);
    if (start < 0) return start;
    if (start == 0) return 2;
    d->state = DEC_STATE_DECODING;
    if (start == SYNC_H263_EOS) {
        d->state = DEC_STATE_END;
        return 1;
    }

    if (cqDrain(d->controls, instHandleControl) < 0) return fail(d);
    if (d->state == DEC_STATE_LEVEL_CHANGED) {
        if (!callStartsIntra(d)) return 0;
        d->state = DEC_STATE_DECODING;
    }

    // Temporal skipping: pictures of layers above the level are not decoded; intra pictures
    // always are.
    if (d->level && !d->isMpeg4) {
        H263Peek p;
        if (peekHeader(*d->bitstream, coreLayerCount(d->core), true, &p) &&
            p.header.pictureType != 0) {
            const bool layered = p.sei.layerCount >= 1;
            if ((!layered && d->level == 1) || (layered && uint32_t(p.sei.layer + 2) > d->level))
                return 0;
        }
    }

    const int r = d->isMpeg4 ? coreDecodeM4Frame(d->core, d->bitstream)
                             : coreDecodeH263Picture(d->core, d->bitstream);
    if (r < 0) return fail(d);
    if (coreEndOfSequence(d->core)) {
        d->state = DEC_STATE_END;
        // The VOP driver met the end code before any VOP: the end, as for the H.263 EOS.
        if (d->isMpeg4 && r == 2 && corePictureCount(d->core) == 0) return 1;
    }
    const bool storeOnly = r == 2;
    if (!storeOnly) d->delivered = 1;

    const int count = corePictureCount(d->core);
    bool frozen = false;
    if (!storeOnly && count > 0) {
        FrameItem* first = corePicture(d->core, 0);
        switch (first ? first->frame->freezeMode : 0) {
        case 1:
            timeoutStop(d->freezeTimeout);
            break;
        case 2:
            timeoutStart(d->freezeTimeout, kFreezePictures, kFreezeMs);
            frozen = true;
            break;
        default:
            timeoutCountDown(d->freezeTimeout);
            frozen = timeoutPoll(d->freezeTimeout) != 0;
            break;
        }
    }

    for (int i = 0; i < count; ++i) {
        FrameItem* item = corePicture(d->core, i);
        if (!item) continue;
        int result;
        if (storeOnly) {
            result = item->frame->segmentRefCount > 0 ? psStoreDecoded(&d->pictures, item, nullptr)
                                                      : psRecycleFrame(&d->pictures, item);
        } else if (frozen) {
            result = psStoreDecoded(&d->pictures, item, nullptr);
        } else {
            RenderImage* image = item->frame->image;
            const uint32_t h = image->header->height < 0 ? uint32_t(-int64_t(image->header->height))
                                                         : uint32_t(image->header->height);
            const StoreKey key{KEY_SCOPE_ALL, uint32_t(image->header->width), h,
                               uint8_t(item->frame->snapshotFlag ? 1 : 0)};
            void* context = nullptr;
            if (ksLookup(&d->renderers, key, &context) < 0) {
                recycleFrom(d, i, count);
                return fail(d);
            }
            image->release = instReturnImageBuffer;
            image->releaseArg = d;
            result = psStoreDecoded(&d->pictures, item, context);
        }
        if (result < 0) {
            recycleFrom(d, i + 1, count);
            return fail(d);
        }
    }
    return storeOnly ? 2 : 0;
}

int instReturnImageBuffer(void* instance, RenderImage* image)
{
    auto* d = static_cast<DecoderInstance*>(instance);
    if (!d) return -1;
    return cqPost(d->controls, CTL_RETURN_IMAGE_BUFFER, image, nullptr);
}

int instLinkRenderer(const char* name)
{
    RendererFunctions f{};
    if (name) {
        DynLib* lib = dynLoad(name);
        if (!lib) return -1;
        g_rendererLibrary = lib; // stays loaded until the decoder's free, even when incomplete
        f.draw = reinterpret_cast<RenDrawFn>(dynSymbol(lib, "renDraw"));
        if (!f.draw) return -1;
        f.alloc = reinterpret_cast<RenAllocFn>(dynSymbol(lib, "renDriAlloc"));
        if (!f.alloc) return -1;
        f.copyParameters =
            reinterpret_cast<RenCopyParametersFn>(dynSymbol(lib, "renDriCopyParameters"));
        if (!f.copyParameters) return -1;
        f.free = reinterpret_cast<RenFreeFn>(dynSymbol(lib, "renDriFree"));
        if (!f.free) return -1;
        f.yuv = reinterpret_cast<RenYuvFn>(dynSymbol(lib, "renDriYUV"));
        if (!f.yuv) return -1;
    } else {
        f = {mdcRgbRendererDraw, renBuiltinAlloc, renBuiltinCopyParameters, renBuiltinFree,
             renBuiltinYuv};
    }
    renBind(f);
    if (coreGlobalInit() < 0) return -1;
    clockInit();
    return 0;
}

int instFreeRenderer()
{
    int r = coreGlobalFree() < 0 ? -1 : 0;
    if (g_rendererLibrary) {
        // The built-in functions again, so nothing calls into the unloaded library.
        renBind({mdcRgbRendererDraw, renBuiltinAlloc, renBuiltinCopyParameters, renBuiltinFree,
                 renBuiltinYuv});
        if (dynFree(g_rendererLibrary) < 0) r = -1;
        g_rendererLibrary = nullptr;
    }
    return r;
}

int instLatestFrame(DecoderInstance* d, uint8_t** y, uint8_t** u, uint8_t** v, uint32_t* width,
                    uint32_t* height, uint32_t* time)
{
    if (!d || !y || !u || !v || !width || !height || !time) return -1;
    *width = d->width;
    *height = d->height;
    FrameItem* item = nullptr;
    const int r = psFindFrame(&d->pictures, PS_FIND_NEWEST, 0, &item);
    if (r < 0) return r;
    if (!item) return -1;
    if (renDriYUV(item->frame->image, y, u, v, width, height) < 0) return -1;
    *time = item->frame->image->time;
    return 0;
}

int instPeekH263Intra(const uint8_t* bits, uint32_t length)
{
    return peekType(bits, length) == 0 ? 1 : 0;
}

int instPeekH263PB(const uint8_t* bits, uint32_t length)
{
    const int t = peekType(bits, length);
    return t == 8 || t == 2 ? 1 : 0;
}

int instPeekM4Intra(const uint8_t* bits, uint32_t length)
{
    // The VOP start code and vop_coding_type 0, after whatever configuration (VOS, VO, VOL),
    // user data and GOV headers come first: ffmpeg repeats them all before every I-VOP, and a
    // peek that stopped short of the VOP would wait for an intra picture for ever.
    for (uint32_t i = 0; i + 4 < length; ++i) {
        if (bits[i] != 0 || bits[i + 1] != 0 || bits[i + 2] != 1) continue;
        const uint8_t code = bits[i + 3];
        if (code == 0xB6) return (bits[i + 4] >> 6) == 0 ? 1 : 0;
        const bool passOver =
            code <= 0x2F || code == 0xB0 || code == 0xB2 || code == 0xB3 || code == 0xB5;
        if (!passOver) return 0;
        i += 3;
    }
    return 0;
}

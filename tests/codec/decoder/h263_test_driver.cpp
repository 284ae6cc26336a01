#include "tests/codec/decoder/h263_test_driver.h"

#include "codec/decoder/core/decoder_core.h"
#include "codec/decoder/decoder_test_hooks.h"
#include "codec/decoder/h263/sync_search.h"
#include "codec/decoder/output/picture_store.h"
#include "codec/decoder/runtime/user_callbacks.h"

namespace dectest
{

DriverRun decodeH263(const std::vector<uint8_t>& stream, const DriverOptions& options)
{
    DriverRun run;
    coreGlobalInit();
    PictureStore store;
    psInit(&store, 2, 176, 144,
           psBufferingWanted(options.buffering ? 1 : 0, options.referenceCount));
    UserCallbacks* own = options.callbacks ? nullptr : ucCreate(nullptr);
    UserCallbacks* callbacks = options.callbacks ? options.callbacks : own;
    DecoderCore* core = coreCreate(&store, options.referenceCount, callbacks, nullptr);
    if (!core) {
        if (own) ucDestroy(own);
        psDestroy(&store);
        return run;
    }
    BitBuffer br;
    bitsInit(&br, stream.data(), uint32_t(stream.size()));
    for (int call = 0; call < options.maxCalls; ++call) {
        uint16_t e = 0;
        if (syncNextH263(&br, &e) == SYNC_NONE) break;
        const uint32_t before = bitsPosition(&br);
        const int r = coreDecodeH263Picture(core, &br);
        run.results.push_back(r);
        for (int i = 0; i < corePictureCount(core); ++i) {
            FrameItem* item = corePicture(core, i);
            DriverPicture p;
            p.result = r;
            p.bPicture = corePictureCount(core) == 2 && i == 0;
            p.shown = item->frame->displayState == FRAME_TO_SHOW;
            p.pictureType = core->picture.pictureType;
            uint8_t *y, *u, *v;
            uint32_t w, h;
            renDriYUV(item->frame->image, &y, &u, &v, &w, &h);
            p.frame = mwktest::cropFrame(y, int(w), u, v, int(w / 2), core->picture.width,
                                         core->picture.height);
            const RenderParams& rp = item->frame->image->params;
            p.mbMap.assign(rp.mbMap, rp.mbMap + rp.mbCount);
            p.quantMap.assign(item->frame->quantMap, item->frame->quantMap + rp.mbCount);
            run.pictures.push_back(std::move(p));
        }
        for (int i = 0; i < corePictureCount(core); ++i)
            psStoreDecoded(&store, corePicture(core, i), nullptr);
        // A picture that failed at once: search on from past its start code.
        if (bitsPosition(&br) <= before) bitsFlush(1, &br, nullptr, nullptr, &e);
    }
    run.endOfSequence = coreEndOfSequence(core) != 0;
    coreDestroy(core);
    if (own) ucDestroy(own);
    psDestroy(&store);
    run.liveFramesAfter = liveFrameCount();
    return run;
}

} // namespace dectest

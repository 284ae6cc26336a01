#include "codec/decoder/core/decoder_core.h"

#include "codec/decoder/m4/m4_decode.h"
#include "codec/decoder/recon/back_channel.h"
#include "codec/decoder/recon/block_decode.h"
#include "codec/decoder/recon/error_tracker.h"
#include "codec/decoder/recon/segment_ref_store.h"
#include "codec/decoder/runtime/dec_system.h"

#include <cstdlib>
#include <new>

int coreGlobalInit()
{
    blkSelectIdct();
    return 0;
}

int coreGlobalFree()
{
    return 0;
}

DecoderCore* coreCreate(PictureStore* pictures, uint32_t referenceCount, UserCallbacks* callbacks,
                        void* owner)
{
    auto* core = new (std::nothrow) DecoderCore{};
    if (!core) return nullptr;
    core->pictureStore = pictures;
    core->callbacks = callbacks;
    core->owner = owner;
    core->layerCount = -1;
    core->pictureCounter = 0;
    core->changeSequence = -1;
    core->snapshotLevel = -1;
    bool ok = true;
    if (referenceCount > 1) {
        core->backChannel = bcCreate(1);
        core->segmentRefs = srsCreate(referenceCount, pictures);
        ok = core->backChannel && core->segmentRefs;
    }
    if (ok) {
        core->errorTracker = etCreate(EtSettings{}, nullptr, core->backChannel, core->segmentRefs,
                                      callbacks, pictures);
        core->lock = lockCreate();
        ok = core->errorTracker && core->lock;
    }
    if (!ok) {
        coreDestroy(core);
        return nullptr;
    }
    return core;
}

int coreDestroy(DecoderCore* core)
{
    if (!core) return 0;
    int r = 0;
    // Frames a call handed out belong to the picture store by now.
    aicStoreFree(&core->aicStore);
    m4StateFree(core);
    mvsFree(&core->mvStore.store);
    std::free(core->reachedMap);
    if (core->segmentRefs) srsDestroy(core->segmentRefs);
    if (core->backChannel && bcDestroy(core->backChannel) != 0) r = -1;
    if (core->errorTracker) etDestroy(core->errorTracker);
    if (core->lock && lockDestroy(core->lock) != 0) r = -1;
    delete core;
    return r;
}

int corePictureCount(const DecoderCore* core)
{
    return core->pictureCount;
}

FrameItem* corePicture(const DecoderCore* core, int index)
{
    if (core->pictureCount == 2)
        return index == 0 ? core->currentB : (index == 1 ? core->current : nullptr);
    return core->pictureCount == 1 && index == 0 ? core->current : nullptr;
}

int32_t coreLayerCount(const DecoderCore* core)
{
    return core->layerCount;
}

int coreEndOfSequence(const DecoderCore* core)
{
    return core->endOfSequence;
}

int32_t coreSnapshotStatus(DecoderCore* core)
{
    if (core->lock) lockEnter(core->lock);
    const int32_t s = core->snapshotLevel;
    if (core->lock) lockLeave(core->lock);
    return s;
}

void coreSetSegmentBuffering(DecoderCore* core, int on)
{
    core->noSegmentBuffering = !on;
}

void coreSetBackChannelUsage(DecoderCore* core, int on)
{
    core->backChannelUsage = on;
    if (core->backChannel) bcSetEnabled(core->backChannel, on);
}

void coreSetSnapshotCallbacks(DecoderCore* core, uint32_t which, SnapshotCallbackFn callback)
{
    if (which & 1) core->snapshotStart = callback;
    if (which & 2) core->snapshotEnd = callback;
}

void coreSetPictureSizeCallback(DecoderCore* core, PictureSizeCallbackFn callback)
{
    core->pictureSizeCallback = callback;
}

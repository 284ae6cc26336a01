#include "codec/decoder/core/decoder_core.h"
#include "codec/decoder/core/h263_picture_setup.h"
#include "codec/decoder/core/h263_segment_decode.h"
#include "codec/decoder/core/picture_end.h"

#include "codec/common/kernels/deblock.h"
#include "codec/common/kernels/idct.h"
#include "codec/decoder/h263/sync_search.h"
#include "codec/decoder/m4/m4_decode.h"
#include "codec/decoder/output/picture_store.h"
#include "codec/decoder/output/render_image.h"
#include "codec/decoder/recon/back_channel.h"
#include "codec/decoder/recon/block_decode.h"
#include "codec/decoder/recon/error_tracker.h"
#include "codec/decoder/recon/segment_ref_store.h"
#include "codec/decoder/runtime/dec_system.h"
#include "codec/decoder/runtime/user_callbacks.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace
{

bool isPbType(int32_t t)
{
    return t == 8 || t == 2;
}

int32_t mbCountOf(const H263PictureState& s)
{
    return s.mbsPerRow * (s.paddedHeight / 16);
}

void releaseFrames(DecoderCore* core)
{
    if (core->current) psRecycleFrame(core->pictureStore, core->current);
    if (core->currentB) psRecycleFrame(core->pictureStore, core->currentB);
    core->current = core->currentB = nullptr;
}

// Drops every reference picture: a new size starts the stream afresh.
void dropReferences(DecoderCore* core)
{
    PictureStore* ps = core->pictureStore;
    if (core->segmentRefs) srsClear(core->segmentRefs);
    if (ps->buffering) {
        FrameItem* item = nullptr;
        while (psFindFrame(ps, PS_FIND_NEWEST, 0, &item) == 0 && item)
            if (psReleaseReference(ps, item) != 0) break;
    } else if (ps->currentRef) {
        FrameItem* ref = ps->currentRef;
        ps->currentRef = nullptr;
        if (ref->frame->displayState == FRAME_TO_SHOW) {
            clFirst(&ps->lent);
            clInsert(&ps->lent, &ref->link);
        } else {
            psRecycleFrame(ps, ref);
        }
    }
    core->haveReference = 0;
}

bool planesOf(FrameItem* item, uint8_t** y, uint8_t** u, uint8_t** v)
{
    uint32_t w = 0, h = 0;
    return item && renDriYUV(item->frame->image, y, u, v, &w, &h) >= 0;
}

// The picture header was lost: the picture is set up again from the previous one.
int rebuildPicture(DecoderCore* core, SetupOutput* out)
{
    if (!core->haveStoredHeader || !core->havePicture) return 1;
    H263PictureState& s = core->picture;
    if (s.pictureType == 0) s.pictureType = 1; // a picture after the first predicts
    uint16_t mvErr = 0;
    mvsSetup(&core->mvStore, s.mbsPerRow - 1, s.paddedWidth, s.paddedHeight, &mvErr);
    if (mvErr) return -1;
    if (s.aic && aicStoreAlloc(&core->aicStore, s.paddedWidth, s.paddedHeight, mbCountOf(s)) != 0)
        return -1;
    *out = SetupOutput{};
    out->pquant = core->storedHeader.pquant > 0 ? core->storedHeader.pquant : 16;
    out->trp = -1;
    core->current = core->currentB = nullptr;
    if (psGetFrame(core->pictureStore, uint32_t(s.paddedWidth), uint32_t(s.paddedHeight),
                   &core->current) != 0 ||
        !planesOf(core->current, &out->y, &out->u, &out->v))
        return -1;
    frameClearItems(core->current->frame);
    if (isPbType(s.pictureType)) {
        if (psGetFrame(core->pictureStore, uint32_t(s.paddedWidth), uint32_t(s.paddedHeight),
                       &core->currentB) != 0 ||
            !planesOf(core->currentB, &out->bY, &out->bU, &out->bV))
            return -1;
        frameClearItems(core->currentB->frame);
    }
    return 0;
}

// Past the start code at the read position to the next one; to the end when none follows.
void skipToNextStartCode(BitBuffer* br, uint16_t* se)
{
    const uint32_t at = bitsPosition(br);
    bitsFlush(1, br, nullptr, nullptr, se);
    uint16_t ne = 0;
    syncNextH263(br, &ne);
    if (bitsPosition(br) <= at) bitsSeek(br, 8 * br->length); // no progress: the end
}

// Where the H.263 picture driver stands: at the picture header, in GOBs, in slices, or past the
// last segment.
enum PicturePhase : int {
    PHASE_HEADER = 0,
    PHASE_GOBS = 1,
    PHASE_SLICES = 2,
    PHASE_END = 3,
};

struct PictureRun {
    int phase = PHASE_HEADER;
    bool started = false;
    int32_t lostGobs = 0;
    int32_t lastGn = -1;
    int32_t segments = 0;
    int32_t lostSegments = 0;
    int32_t decodedMbs = 0;
    bool sliceReportedEnd = false;
    bool sliceCountStopped = false;
    uint32_t pictureStart = 0;
};

void prepareSegments(DecoderCore* core, const SetupOutput& so)
{
    const H263PictureState& s = core->picture;
    auto init = [&](SegmentDecodeState& c) {
        c.storedGfid = core->storedGfid;
        c.quant = so.pquant;
        c.pictureTrp = so.trp;
        c.storedTrp = so.trp;
        c.haveReference = 0;
        c.referenceId = 0;
        c.damaged = 0;
        c.lostCount = 0;
        c.frames = core->pictureStore;
        c.errorTracker = core->errorTracker;
        SegmentMbState& m = c.mb;
        m = SegmentMbState{};
        m.codedMap = core->current->frame->image->params.mbMap;
        m.y = so.y, m.u = so.u, m.v = so.v;
        m.bY = so.bY, m.bU = so.bU, m.bV = so.bV;
        m.mvStore = &core->mvStore;
        m.pending = &c.pending;
        m.aicStore = &core->aicStore;
        m.quantMap = core->current->frame->quantMap;
        m.tag = s.tr & 1023;
        m.pendingP = m.pendingB = -1;
        m.reachedMap = core->reachedMap;
        std::memset(&c.pending, 0, sizeof(c.pending));
    };
    init(core->gob.common);
    core->gob.firstGn = 0;
    core->gob.currentGn = -1;
    init(core->slice.common);
    core->slice.lastSliceMbs = 0;
    core->slice.decodedBefore = 0;
}

void startPicture(DecoderCore* core)
{
    const H263PictureState& s = core->picture;
    etStartPicture(core->errorTracker, uint32_t(s.tr), uint32_t(s.width), uint32_t(s.height), s.ss,
                   uint32_t(s.gobCount), uint32_t(s.mbsPerGob), uint32_t(s.mbsPerRow),
                   core->rpsInForce, core->backChannelUsage ? 3u : 0u);
    DecFrame* f = core->current->frame;
    const int32_t n = mbCountOf(s);
    std::memset(f->image->params.mbMap, 0,
                size_t(std::min<uint32_t>(uint32_t(n), f->image->params.mbCount)));
    std::memset(f->quantMap, 0, size_t(n) * sizeof(uint32_t));
    std::memset(f->chromaQuantMap, 0, size_t(n) * sizeof(uint32_t));
    if (core->currentB) {
        DecFrame* b = core->currentB->frame;
        std::memset(b->image->params.mbMap, 0,
                    size_t(std::min<uint32_t>(uint32_t(n), b->image->params.mbCount)));
    }
    if (core->reachedMap) std::memset(core->reachedMap, 0, size_t(core->reachedMapSize));
    if (core->pictureCounter == 0 && core->pictureSizeCallback)
        core->pictureSizeCallback(core->owner, uint32_t(s.width), uint32_t(s.height));
}

void snapshotCallbacks(DecoderCore* core, bool wasUnderWay)
{
    if (!wasUnderWay && core->snapshot) {
        if (core->snapshotStart) core->snapshotStart(core->snapshotTag, 1, core->owner);
        if (core->lock) lockEnter(core->lock);
        core->snapshotLevel = std::max(core->snapshotLevel, 0);
        if (core->lock) lockLeave(core->lock);
    } else if (wasUnderWay && !core->snapshot) {
        if (core->snapshotEnd) core->snapshotEnd(core->snapshotTag, 2, core->owner);
        if (core->lock) lockEnter(core->lock);
        core->snapshotLevel = -1;
        if (core->lock) lockLeave(core->lock);
    } else if (!core->snapshot) {
        if (core->lock) lockEnter(core->lock);
        core->snapshotLevel = -1;
        if (core->lock) lockLeave(core->lock);
    }
}

// Macroblocks no segment reached keep the co-located reference samples rather than whatever
// the frame held before.
void concealUnreached(DecoderCore* core)
{
    const H263PictureState& s = core->picture;
    const uint8_t* reached = core->reachedMap;
    if (!reached) return;
    uint8_t *y, *u, *v;
    if (!planesOf(core->current, &y, &u, &v)) return;
    const uint8_t *ry = nullptr, *ru = nullptr, *rv = nullptr;
    FrameItem* ref = nullptr;
    psFindFrame(core->pictureStore, PS_FIND_NEWEST, 0, &ref);
    uint8_t *a, *b, *c;
    if (ref && ref != core->current && planesOf(ref, &a, &b, &c) &&
        ref->frame->image->header->width == core->current->frame->image->header->width &&
        ref->frame->image->header->height == core->current->frame->image->header->height)
        ry = a, ru = b, rv = c;
    const int pw = s.paddedWidth, cw = pw / 2;
    for (int i = 0; i < mbCountOf(s); ++i) {
        if (reached[i]) continue;
        const int mbx = i % s.mbsPerRow, mby = i / s.mbsPerRow;
        for (int r = 0; r < 16; ++r) {
            uint8_t* d = y + intptr_t(16 * mby + r) * pw + 16 * mbx;
            if (ry)
                std::memcpy(d, ry + (d - y), 16);
            else
                std::memset(d, 128, 16);
        }
        for (int r = 0; r < 8; ++r) {
            const intptr_t o = intptr_t(8 * mby + r) * cw + 8 * mbx;
            if (ru) {
                std::memcpy(u + o, ru + o, 8);
                std::memcpy(v + o, rv + o, 8);
            } else {
                std::memset(u + o, 128, 8);
                std::memset(v + o, 128, 8);
            }
        }
    }
}

void completeMaps(DecoderCore* core, int32_t pquant)
{
    const H263PictureState& s = core->picture;
    const int32_t n = mbCountOf(s);
    DecFrame* f = core->current->frame;
    coreCompleteQuantMap(f->quantMap, n, pquant);
    for (int32_t i = 0; i < n; ++i)
        f->chromaQuantMap[i] = core->modifiedQuant
                                   ? uint32_t(chromaQuantTable[std::min(f->quantMap[i], 31u)])
                                   : f->quantMap[i];
    if (core->currentB) {
        DecFrame* b = core->currentB->frame;
        for (int32_t i = 0; i < n; ++i) {
            const uint32_t q = uint32_t(mbBquant(core->dbquant, int32_t(f->quantMap[i])));
            b->quantMap[i] = q;
            b->chromaQuantMap[i] = core->modifiedQuant ? uint32_t(chromaQuantTable[q]) : q;
        }
    }
}

void imageParams(DecoderCore* core, FrameItem* item, bool isB, bool show, uint32_t status)
{
    const H263PictureState& s = core->picture;
    DecFrame* f = item->frame;
    RenderImage* img = f->image;
    img->user = 0;
    img->time = isB ? core->trB : core->trP;
    img->params.flags =
        (s.freezeRelease ? RENDER_FLAG_FREEZE_RELEASE : 0u) | (isB ? RENDER_FLAG_B_PICTURE : 0u);
    img->params.clockNumerator = 30000;
    img->params.clockDenominator = 1001;
    img->params.status = status;
    img->params.pictureWidth = uint32_t(s.width);
    img->params.pictureHeight = uint32_t(s.height);
    f->isReference = !isB;
    f->displayState = show ? FRAME_TO_SHOW : FRAME_SHOWN;
    f->tr = uint32_t(s.tr);
    f->keepAsSegmentRef = !isB && !core->noSegmentBuffering;
    f->freezeMode = s.freezeRelease ? 1 : (core->freezeRequest ? 2 : 0);
    f->snapshotFlag = core->snapshot;
}

void deblockPicture(DecoderCore* core)
{
    const H263PictureState& s = core->picture;
    DecFrame* f = core->current->frame;
    uint8_t *y, *u, *v;
    if (!planesOf(core->current, &y, &u, &v)) return;
    DeblockPlanes in{};
    in.Y = y, in.U = u, in.V = v;
    in.width = s.width;
    in.height = s.height;
    in.stride = s.paddedWidth;
    in.strideHeight = s.paddedHeight;
    in.mbCoded = f->image->params.mbMap;
    in.quantMap = reinterpret_cast<const int32_t*>(f->quantMap);
    in.chromaQuantMap = reinterpret_cast<const int32_t*>(f->chromaQuantMap);
    pfDeblock(in, DeblockOutput{y, u, v});
}

} // namespace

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

int coreDecodeH263Picture(DecoderCore* core, BitBuffer* br)
{
    core->pictureCount = 0;
    core->current = core->currentB = nullptr;
    uint16_t err = 0;
    PictureRun run;
    SetupOutput so{};
    int r = 0;
    H263SegmentArgs args{core, br, &err, 0};

    // Sets the picture's segment machinery up once its frames exist.
    auto begin = [&]() -> bool {
        const H263PictureState& s = core->picture;
        const int32_t n = mbCountOf(s);
        if (n > core->reachedMapSize) {
            std::free(core->reachedMap);
            core->reachedMap = static_cast<uint8_t*>(std::calloc(size_t(n), 1));
            core->reachedMapSize = core->reachedMap ? n : 0;
            if (!core->reachedMap) return false;
        }
        core->temporalReference = s.tr;
        core->deblocking = s.df;
        core->modifiedQuant = s.mq;
        core->dbquant = s.dbquant;
        core->trP = core->accumulatedTime;
        core->trB = core->bTime < 0 ? 0 : uint32_t(core->bTime);
        startPicture(core);
        prepareSegments(core, so);
        run.started = true;
        return true;
    };

    bool done = false;
    while (!done) {
        uint32_t stuffing = 0;
        uint16_t se = 0;
        const int code = syncCheckH263(br, &stuffing, &se);
        if (se && se != BITS_OUT_OF_DATA) {
            r = -1;
            break;
        }
        // Fewer bits than a start code that are not all zero are data, not the end.
        const bool outOfData = code == SYNC_STUFFING_TO_END || br->bitsLeft == 0;
        if (code == SYNC_H263_EOS) core->endOfSequence = 1;
        const H263PictureState& s = core->picture;

        if (run.phase <= PHASE_SLICES && code == SYNC_H263_EOS) {
            r = 2;
            break;
        }
        if (run.phase <= PHASE_SLICES && outOfData) {
            r = 1;
            break;
        }
        if (run.phase == PHASE_END) {
            if (code == SYNC_STUFFING_TO_END) bitsFlush(stuffing, br, nullptr, nullptr, &se);
            if (code != SYNC_H263_PSC && code != SYNC_H263_EOS && !outOfData) r = 1;
            break;
        }
        if (run.phase == PHASE_HEADER) {
            if (code == SYNC_H263_PSC) {
                run.pictureStart = bitsPosition(br) + stuffing;
                const uint32_t noted = bitsPosition(br);
                const SetupMode mode{int32_t(stuffing), 1};
                uint32_t status = 0;
                int sr = h263SetupPicture(&mode, core, br, &err, &so, &status);
                if (sr == SETUP_NEW_SIZE) {
                    // A new size: the old references cannot serve, the state is sized afresh.
                    dropReferences(core);
                    core->havePicture = 0;
                    bitsSeek(br, noted);
                    err = 0;
                    sr = h263SetupPicture(&mode, core, br, &err, &so, &status);
                }
                if (sr < 0) {
                    r = -1;
                    break;
                }
                if (sr == SETUP_REFUSED) {
                    r = 2;
                    break;
                }
                if (!begin()) {
                    r = -1;
                    break;
                }
                const bool wasUnderWay = core->snapshotLevel >= 0;
                const int sei = h263ApplySei(core, br, &err, &status);
                if (sei < 0) {
                    r = -1;
                    break;
                }
                snapshotCallbacks(core, wasUnderWay);
                if (sei == 1) {
                    uint16_t ne = 0;
                    syncNextH263(br, &ne);
                    run.phase = s.ss ? PHASE_SLICES : PHASE_GOBS;
                    continue;
                }
                if (!s.ss) {
                    core->gob.currentGn = core->gob.firstGn = 0;
                    const int gr =
                        h263DecodeGobData(&args, s.pictureType != 0, so.pquant, &core->gob);
                    if (gr < 0) {
                        r = -1;
                        break;
                    }
                    if (gr == GOB_DATA_NO_REFERENCE || gr == GOB_DATA_DAMAGED) ++run.lostGobs;
                    if (gr == GOB_DATA_NO_REFERENCE) {
                        uint16_t re = 0;
                        syncRescanH263(br, run.pictureStart, true, &re);
                    }
                    if (gr != GOB_DATA_NO_REFERENCE) run.lastGn = core->gob.currentGn;
                    if (gr == GOB_DATA_CLEAN && core->parametersChanged)
                        core->parametersChanged = 0;
                    run.phase = run.lastGn == s.gobCount - 1 ? PHASE_END : PHASE_GOBS;
                } else {
                    args.isFirstSlice = 1;
                    SliceDecodeState& sl = core->slice;
                    sl.common.quant = so.pquant;
                    sl.decodedBefore = 0;
                    const int sr2 = h263DecodeSlices(&args, &sl);
                    args.isFirstSlice = 0;
                    if (sr2 < 0) {
                        r = -1;
                        break;
                    }
                    ++run.segments;
                    run.lostSegments += sl.common.lostCount;
                    run.decodedMbs += sl.lastSliceMbs;
                    if (sr2 == SLICE_PICTURE_COMPLETE) run.sliceReportedEnd = true;
                    if (sr2 == SLICE_MORE && core->parametersChanged) core->parametersChanged = 0;
                    run.phase = run.sliceReportedEnd || run.decodedMbs >= mbCountOf(s)
                                    ? PHASE_END
                                    : PHASE_SLICES;
                }
            } else if (code == SYNC_H263_GBSC) {
                const int rb = rebuildPicture(core, &so);
                if (rb != 0) {
                    releaseFrames(core);
                    r = rb < 0 ? -1 : 2;
                    break;
                }
                if (!begin()) {
                    r = -1;
                    break;
                }
                if (s.ss) {
                    ++run.segments;
                    ++run.lostSegments;
                    run.phase = PHASE_SLICES;
                } else {
                    run.phase = PHASE_GOBS;
                }
            } else {
                skipToNextStartCode(br, &se);
            }
            continue;
        }

        if (code == SYNC_H263_PSC) {
            // A new picture begins when its header reads as one (not a GOB 0 of this one).
            const uint32_t at = bitsPosition(br);
            H263PictureHeader ph;
            const HeaderReadArgs ha{int32_t(stuffing), s.customClockInForce, 0,
                                    core->rpsInForce,  bitOps.flush,         bitOps.get,
                                    bitOps.show};
            uint16_t pe = 0;
            uint32_t pst = 0;
            const int pr = h263GetPictureHeader(br, &pe, &ha, &ph, &pst);
            bitsSeek(br, at);
            if (pr >= 0) {
                if (run.phase == PHASE_GOBS) {
                    const int32_t from = run.lastGn + 1;
                    if (from < s.gobCount) {
                        etMarkGobsLost(core->errorTracker, uint32_t(from),
                                       uint32_t(s.gobCount - from));
                        run.lostGobs += s.gobCount - from;
                    }
                } else {
                    ++run.lostSegments;
                    if (run.decodedMbs < mbCountOf(s))
                        etMarkMbsLost(core->errorTracker, uint32_t(run.decodedMbs),
                                      uint32_t(mbCountOf(s) - run.decodedMbs));
                    run.sliceCountStopped = true;
                }
                r = 1;
                break;
            }
            skipToNextStartCode(br, &se);
            continue;
        }
        if (code != SYNC_H263_GBSC) {
            skipToNextStartCode(br, &se);
            continue;
        }

        if (run.phase == PHASE_GOBS) {
            const int gr = h263DecodeGob(&args, &core->gob);
            if (gr < 0) {
                r = -1;
                break;
            }
            if (gr == GOB_NEW_PICTURE) {
                const int32_t from = run.lastGn + 1;
                if (from < s.gobCount) {
                    etMarkGobsLost(core->errorTracker, uint32_t(from), uint32_t(s.gobCount - from));
                    run.lostGobs += s.gobCount - from;
                }
                r = 1;
                break;
            }
            run.lostGobs += core->gob.common.lostCount;
            if (gr == GOB_CLEAN || (gr == GOB_DAMAGED && !core->gob.common.damaged))
                run.lastGn = std::max(run.lastGn, core->gob.currentGn);
            if (gr == GOB_CLEAN && core->parametersChanged) core->parametersChanged = 0;
            if (core->gob.currentGn == s.gobCount - 1) run.phase = PHASE_END;
        } else {
            SliceDecodeState& sl = core->slice;
            sl.decodedBefore = run.decodedMbs;
            const int sr = h263DecodeSlices(&args, &sl);
            if (sr < 0) {
                r = -1;
                break;
            }
            ++run.segments;
            if (sr == SLICE_NOT_ADJACENT) {
                run.sliceCountStopped = true;
            } else if (!run.sliceCountStopped) {
                run.lostSegments += sl.common.lostCount;
                run.decodedMbs += sl.lastSliceMbs;
            }
            if (sr == SLICE_PICTURE_COMPLETE) run.sliceReportedEnd = true;
            if (sr == SLICE_MORE && core->parametersChanged) core->parametersChanged = 0;
            if (run.sliceReportedEnd || run.decodedMbs >= mbCountOf(s)) run.phase = PHASE_END;
        }
    }

    if (!run.started) {
        releaseFrames(core);
        return r < 0 ? -1 : 2;
    }

    // Ending the picture.
    const H263PictureState& s = core->picture;
    const int32_t mbCount = mbCountOf(s);
    if (r == 0 || r == 1) {
        if (!s.ss && run.lastGn >= 0 && run.lastGn < s.gobCount - 1 && r == 1) {
            // The data ended before the last GOBs came.
            const int32_t from = run.lastGn + 1;
            if (run.phase != PHASE_END) {
                etMarkGobsLost(core->errorTracker, uint32_t(from), uint32_t(s.gobCount - from));
                run.lostGobs += s.gobCount - from;
            }
        }
        if (s.ss && run.decodedMbs < mbCount && !run.sliceReportedEnd) {
            etMarkMbsLost(core->errorTracker, uint32_t(run.decodedMbs),
                          uint32_t(mbCount - run.decodedMbs));
            ++run.lostSegments;
        }
        const bool lost = s.ss ? run.lostSegments > 0 : run.lostGobs > 0;
        const bool decoded = s.ss ? run.decodedMbs > 0 || run.segments > 0
                                  : run.lastGn > 0 || (run.lastGn == 0 && s.gobCount == 1);
        if (!lost && decoded) {
            r = 0;
        } else if (!s.ss) {
            if (run.lastGn < 0 || run.lostGobs >= s.gobCount - 1) r = 2;
        } else if (run.decodedMbs == 0 || run.lostSegments >= run.segments - 1) {
            r = 2;
        }
    }
    if (!core->rpsInForce && core->pictureCounter == 0 && (r == -1 || r == 2))
        core->haveReference = 0;
    if (etEndPicture(core->errorTracker) < 0) r = -1;

    // Macroblocks of the picture the segments decoded.
    int32_t decodedAny = 0;
    for (int32_t i = 0; i < mbCount && !decodedAny; ++i) decodedAny = core->reachedMap[i];
    const bool keep = r == 0 || r == 1 || (r == 2 && decodedAny);
    if (keep && core->current) {
        if (s.pictureType != 0) {
            // Overlapped predictions still pending when the picture ended.
            SegmentPosition at{br, &err, -1, 0, &s, 0, 0, 0, -1};
            mbFinishSegment(&at, &core->gob.common.mb);
            mbFinishSegment(&at, &core->slice.common.mb);
        }
        if (r != 2 && core->pictureCounter != 0xFFFFFFFFu) ++core->pictureCounter;
        concealUnreached(core);
        completeMaps(core, so.pquant);
        const uint32_t status = core->gob.common.mb.status | core->slice.common.mb.status;
        imageParams(core, core->current, false, r != 2, status);
        if (core->currentB) imageParams(core, core->currentB, true, r != 2, status);
        if (core->deblocking) deblockPicture(core);
        coreKeepSegmentReference(core, uint32_t(s.paddedWidth / 16), uint32_t(s.paddedHeight / 16),
                                 r == 2);
        core->haveReference = 1;
        core->pictureCount = core->currentB ? 2 : 1;
    } else {
        releaseFrames(core);
    }
    if (r == 2) core->changeSequence = -1;
    return r;
}

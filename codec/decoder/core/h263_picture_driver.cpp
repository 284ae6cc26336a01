// The H.263 picture driver: one coded picture from its picture start code through its GOBs or
// slices to its end. The loop looks at the next start code without consuming it and hands it
// to the step of the phase it is in: the picture's start (from its header, or rebuilt from the
// previous one when a GOB or slice start comes first), the next segment, or the picture's
// completion. Every step either goes on or ends the picture with the driver's result, which
// the end-of-picture step settles.
#include "codec/decoder/core/decoder_core.h"
#include "codec/decoder/core/h263_picture_setup.h"
#include "codec/decoder/core/h263_segment_decode.h"
#include "codec/decoder/core/picture_steps.h"

#include "codec/common/kernels/deblock.h"
#include "codec/decoder/h263/sync_search.h"
#include "codec/decoder/output/picture_store.h"
#include "codec/decoder/output/render_image.h"
#include "codec/decoder/recon/error_tracker.h"
#include "codec/decoder/recon/segment_ref_store.h"
#include "codec/decoder/runtime/dec_system.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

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

// Where the driver stands: at the picture header, in GOBs, in slices, or past the last segment.
enum PicturePhase : int {
    PHASE_HEADER = 0,
    PHASE_GOBS = 1,
    PHASE_SLICES = 2,
    PHASE_END = 3,
};

// One picture under way: the reader, the picture's set-up and what the segments counted.
struct PictureRun {
    DecoderCore* core;
    BitBuffer* br;
    uint16_t err = 0;
    H263SegmentArgs args;
    SetupOutput so{};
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

    PictureRun(DecoderCore* c, BitBuffer* b) : core(c), br(b), args{c, b, &err, 0} {}
    PictureRun(const PictureRun&) = delete;
    PictureRun& operator=(const PictureRun&) = delete;
};

// What a step decided: nothing when the loop goes on, else the picture's result.
using StepEnd = std::optional<int>;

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
        !corePlanes(core->current, &out->y, &out->u, &out->v))
        return -1;
    frameClearItems(core->current->frame);
    if (isPbType(s.pictureType)) {
        if (psGetFrame(core->pictureStore, uint32_t(s.paddedWidth), uint32_t(s.paddedHeight),
                       &core->currentB) != 0 ||
            !corePlanes(core->currentB, &out->bY, &out->bU, &out->bV))
            return -1;
        frameClearItems(core->currentB->frame);
    }
    return 0;
}

// Past the start code at the read position to the next one; to the end when none follows.
void skipToNextStartCode(BitBuffer* br)
{
    const uint32_t at = bitsPosition(br);
    uint16_t se = 0;
    bitsFlush(1, br, nullptr, nullptr, &se);
    uint16_t ne = 0;
    syncNextH263(br, &ne);
    if (bitsPosition(br) <= at) bitsSeek(br, 8 * br->length); // no progress: the end
}

// A GOB or slice loop of the picture starts from the picture's quantiser, planes and maps.
void prepareSegment(DecoderCore* core, const SetupOutput& so, SegmentDecodeState& c)
{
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
    m.tag = core->picture.tr & 1023;
    m.pendingP = m.pendingB = -1;
    m.reachedMap = core->reachedMap;
    std::memset(&c.pending, 0, sizeof(c.pending));
}

// Starts the picture once its frames exist: the reached map, the picture-level parameters of
// the end steps, the shared start and the segment loops. False when memory ran out.
bool beginPicture(PictureRun& run)
{
    DecoderCore* core = run.core;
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
    coreStartPicture(core, core->reachedMap, core->reachedMapSize);
    prepareSegment(core, run.so, core->gob.common);
    core->gob.firstGn = 0;
    core->gob.currentGn = -1;
    prepareSegment(core, run.so, core->slice.common);
    core->slice.lastSliceMbs = 0;
    core->slice.decodedBefore = 0;
    run.started = true;
    return true;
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

// The GOBs after the last decoded one never came.
void loseRemainingGobs(PictureRun& run)
{
    const H263PictureState& s = run.core->picture;
    const int32_t from = run.lastGn + 1;
    if (from >= s.gobCount) return;
    etMarkGobsLost(run.core->errorTracker, uint32_t(from), uint32_t(s.gobCount - from));
    run.lostGobs += s.gobCount - from;
}

// The macroblocks after the decoded ones never came.
void loseRemainingMbs(PictureRun& run)
{
    const int32_t mbCount = mbCountOf(run.core->picture);
    if (run.decodedMbs < mbCount)
        etMarkMbsLost(run.core->errorTracker, uint32_t(run.decodedMbs),
                      uint32_t(mbCount - run.decodedMbs));
}

// GOB 0, whose data follows the picture header.
StepEnd decodeFirstGob(PictureRun& run)
{
    DecoderCore* core = run.core;
    const H263PictureState& s = core->picture;
    core->gob.currentGn = core->gob.firstGn = 0;
    const int gr = h263DecodeGobData(&run.args, s.pictureType != 0, run.so.pquant, &core->gob);
    if (gr < 0) return -1;
    if (gr == GOB_DATA_NO_REFERENCE || gr == GOB_DATA_DAMAGED) ++run.lostGobs;
    if (gr == GOB_DATA_NO_REFERENCE) {
        uint16_t re = 0;
        syncRescanH263(run.br, run.pictureStart, true, &re);
    }
    if (gr != GOB_DATA_NO_REFERENCE) run.lastGn = core->gob.currentGn;
    if (gr == GOB_DATA_CLEAN && core->parametersChanged) core->parametersChanged = 0;
    run.phase = run.lastGn == s.gobCount - 1 ? PHASE_END : PHASE_GOBS;
    return std::nullopt;
}

// A GOB from its GBSC.
StepEnd decodeNextGob(PictureRun& run)
{
    DecoderCore* core = run.core;
    const H263PictureState& s = core->picture;
    const int gr = h263DecodeGob(&run.args, &core->gob);
    if (gr < 0) return -1;
    if (gr == GOB_NEW_PICTURE) {
        loseRemainingGobs(run);
        return 1;
    }
    run.lostGobs += core->gob.common.lostCount;
    if (gr == GOB_CLEAN || (gr == GOB_DAMAGED && !core->gob.common.damaged))
        run.lastGn = std::max(run.lastGn, core->gob.currentGn);
    if (gr == GOB_CLEAN && core->parametersChanged) core->parametersChanged = 0;
    if (core->gob.currentGn == s.gobCount - 1) run.phase = PHASE_END;
    return std::nullopt;
}

// A slice: the first one follows the picture header, the others their slice start codes.
StepEnd decodeSlice(PictureRun& run, bool first)
{
    DecoderCore* core = run.core;
    SliceDecodeState& sl = core->slice;
    if (first) {
        run.args.isFirstSlice = 1;
        sl.common.quant = run.so.pquant;
        sl.decodedBefore = 0;
    } else {
        sl.decodedBefore = run.decodedMbs;
    }
    const int sr = h263DecodeSlices(&run.args, &sl);
    run.args.isFirstSlice = 0;
    if (sr < 0) return -1;
    ++run.segments;
    if (!first && sr == SLICE_NOT_ADJACENT) {
        run.sliceCountStopped = true;
    } else if (!run.sliceCountStopped) {
        run.lostSegments += sl.common.lostCount;
        run.decodedMbs += sl.lastSliceMbs;
    }
    if (sr == SLICE_PICTURE_COMPLETE) run.sliceReportedEnd = true;
    if (sr == SLICE_MORE && core->parametersChanged) core->parametersChanged = 0;
    run.phase = run.sliceReportedEnd || run.decodedMbs >= mbCountOf(core->picture) ? PHASE_END
                                                                                   : PHASE_SLICES;
    return std::nullopt;
}

// A picture start code: the header, the picture's frames, its SEI and its first segment.
StepEnd startFromHeader(PictureRun& run, uint32_t stuffing)
{
    DecoderCore* core = run.core;
    BitBuffer* br = run.br;
    run.pictureStart = bitsPosition(br) + stuffing;
    const uint32_t noted = bitsPosition(br);
    const SetupMode mode{int32_t(stuffing), 1};
    uint32_t status = 0;
    int sr = h263SetupPicture(&mode, core, br, &run.err, &run.so, &status);
    if (sr == SETUP_NEW_SIZE) {
        // A new size: the old references cannot serve, the state is sized afresh.
        dropReferences(core);
        core->havePicture = 0;
        bitsSeek(br, noted);
        run.err = 0;
        sr = h263SetupPicture(&mode, core, br, &run.err, &run.so, &status);
    }
    if (sr < 0) return -1;
    if (sr == SETUP_REFUSED) return 2;
    if (!beginPicture(run)) return -1;
    const bool wasUnderWay = core->snapshotLevel >= 0;
    const int sei = h263ApplySei(core, br, &run.err, &status);
    if (sei < 0) return -1;
    snapshotCallbacks(core, wasUnderWay);
    const H263PictureState& s = core->picture;
    if (sei == 1) {
        uint16_t ne = 0;
        syncNextH263(br, &ne);
        run.phase = s.ss ? PHASE_SLICES : PHASE_GOBS;
        return std::nullopt;
    }
    return s.ss ? decodeSlice(run, true) : decodeFirstGob(run);
}

// A GOB or slice start where the picture header was expected: the header was lost, the
// picture is rebuilt from the previous one and the segment is decoded by the next pass.
StepEnd startWithoutHeader(PictureRun& run)
{
    DecoderCore* core = run.core;
    const int rb = rebuildPicture(core, &run.so);
    if (rb != 0) {
        coreReleaseFrames(core);
        return rb < 0 ? -1 : 2;
    }
    if (!beginPicture(run)) return -1;
    if (core->picture.ss) {
        ++run.segments;
        ++run.lostSegments;
        run.phase = PHASE_SLICES;
    } else {
        run.phase = PHASE_GOBS;
    }
    return std::nullopt;
}

// A PSC inside the picture reads like a GBSC of GOB 0 (or a slice start): it starts a new picture
// only when a picture header reads there. The read position is restored.
bool newPictureAhead(PictureRun& run, uint32_t stuffing)
{
    BitBuffer* br = run.br;
    const uint32_t at = bitsPosition(br);
    H263PictureHeader ph;
    const HeaderReadArgs ha{int32_t(stuffing),
                            run.core->picture.customClockInForce,
                            0,
                            run.core->rpsInForce,
                            bitOps.flush,
                            bitOps.get,
                            bitOps.show};
    uint16_t pe = 0;
    uint32_t pst = 0;
    const int pr = h263GetPictureHeader(br, &pe, &ha, &ph, &pst);
    bitsSeek(br, at);
    return pr >= 0;
}

// Phase 0: a picture start code, or a segment start whose picture header was lost.
StepEnd expectPicture(PictureRun& run, int code, uint32_t stuffing)
{
    if (code == SYNC_H263_PSC) return startFromHeader(run, stuffing);
    if (code == SYNC_H263_GBSC) return startWithoutHeader(run);
    skipToNextStartCode(run.br);
    return std::nullopt;
}

// Phases 1 and 2: the next GOB or slice, or the start of the next picture.
StepEnd expectSegment(PictureRun& run, int code, uint32_t stuffing)
{
    if (code == SYNC_H263_PSC) {
        if (!newPictureAhead(run, stuffing)) {
            skipToNextStartCode(run.br);
            return std::nullopt;
        }
        if (run.phase == PHASE_GOBS) {
            loseRemainingGobs(run);
        } else {
            ++run.lostSegments;
            loseRemainingMbs(run);
            run.sliceCountStopped = true;
        }
        return 1;
    }
    if (code != SYNC_H263_GBSC) {
        skipToNextStartCode(run.br);
        return std::nullopt;
    }
    return run.phase == PHASE_GOBS ? decodeNextGob(run) : decodeSlice(run, false);
}

// The loop over the picture's start codes: the driver's result before the end of the picture.
int decodeSegments(PictureRun& run)
{
    DecoderCore* core = run.core;
    BitBuffer* br = run.br;
    for (;;) {
        uint32_t stuffing = 0;
        uint16_t se = 0;
        const int code = syncCheckH263(br, &stuffing, &se);
        if (se && se != BITS_OUT_OF_DATA) return -1;
        // Fewer bits than a start code that are not all zero are data, not the end.
        const bool outOfData = code == SYNC_STUFFING_TO_END || br->bitsLeft == 0;
        if (code == SYNC_H263_EOS) core->endOfSequence = 1;
        if (run.phase == PHASE_END) {
            // Phase 3: the picture is complete; only a next picture or the end may follow.
            if (code == SYNC_STUFFING_TO_END) bitsFlush(stuffing, br, nullptr, nullptr, &se);
            return code != SYNC_H263_PSC && code != SYNC_H263_EOS && !outOfData ? 1 : 0;
        }
        if (code == SYNC_H263_EOS) return 2;
        if (outOfData) return 1;
        const StepEnd end = run.phase == PHASE_HEADER ? expectPicture(run, code, stuffing)
                                                      : expectSegment(run, code, stuffing);
        if (end) return *end;
    }
}

// The error policy: what was lost and decoded turns a decoded picture's result into 0, or into
// 2 when too little of it came.
int settleResult(PictureRun& run, int r)
{
    if (r != 0 && r != 1) return r;
    const H263PictureState& s = run.core->picture;
    const int32_t mbCount = mbCountOf(s);
    // The data ended before the last GOBs came.
    if (!s.ss && run.lastGn >= 0 && run.lastGn < s.gobCount - 1 && r == 1 && run.phase != PHASE_END)
        loseRemainingGobs(run);
    if (s.ss && run.decodedMbs < mbCount && !run.sliceReportedEnd) {
        loseRemainingMbs(run);
        ++run.lostSegments;
    }
    const bool lost = s.ss ? run.lostSegments > 0 : run.lostGobs > 0;
    const bool decoded = s.ss ? run.decodedMbs > 0 || run.segments > 0
                              : run.lastGn > 0 || (run.lastGn == 0 && s.gobCount == 1);
    if (!lost && decoded) return 0;
    if (!s.ss) return run.lastGn < 0 || run.lostGobs >= s.gobCount - 1 ? 2 : r;
    return run.decodedMbs == 0 || run.lostSegments >= run.segments - 1 ? 2 : r;
}

void deblockPicture(DecoderCore* core)
{
    const H263PictureState& s = core->picture;
    DecFrame* f = core->current->frame;
    uint8_t *y, *u, *v;
    if (!corePlanes(core->current, &y, &u, &v)) return;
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

ImageMarks imageMarks(const DecoderCore* core, bool bPicture)
{
    const H263PictureState& s = core->picture;
    ImageMarks k{};
    k.time = bPicture ? core->trB : core->trP;
    k.flags = (s.freezeRelease ? RENDER_FLAG_FREEZE_RELEASE : 0u) |
              (bPicture ? RENDER_FLAG_B_PICTURE : 0u);
    k.freezeMode = s.freezeRelease ? 1 : (core->freezeRequest ? 2 : 0);
    k.snapshot = core->snapshot;
    k.bPicture = bPicture;
    return k;
}

// Ends the picture with the loop's result r: the error policy, the tracker, and for a kept
// picture its pixels, maps, images, in-loop filter and place as the reference.
int endPicture(PictureRun& run, int r)
{
    DecoderCore* core = run.core;
    if (!run.started) {
        coreReleaseFrames(core);
        return r < 0 ? -1 : 2;
    }
    const H263PictureState& s = core->picture;
    r = coreEndTracking(core, settleResult(run, r));
    if (coreKeepsPicture(r, core->reachedMap, mbCountOf(s)) && core->current) {
        if (s.pictureType != 0) {
            // Overlapped predictions still pending when the picture ended.
            SegmentPosition at{run.br, &run.err, -1, 0, &s, 0, 0, 0, -1};
            mbFinishSegment(&at, &core->gob.common.mb);
            mbFinishSegment(&at, &core->slice.common.mb);
        }
        coreCompletePicture(core, r, core->reachedMap, run.so.pquant, core->modifiedQuant);
        const uint32_t status = core->gob.common.mb.status | core->slice.common.mb.status;
        coreMarkImage(core, core->current, imageMarks(core, false), r != 2, status);
        if (core->currentB)
            coreMarkImage(core, core->currentB, imageMarks(core, true), r != 2, status);
        if (core->deblocking) deblockPicture(core);
        coreKeepPicture(core, r);
    } else {
        coreReleaseFrames(core);
    }
    if (r == 2) core->changeSequence = -1;
    return r;
}

} // namespace

int coreDecodeH263Picture(DecoderCore* core, BitBuffer* br)
{
    core->pictureCount = 0;
    core->current = core->currentB = nullptr;
    PictureRun run(core, br);
    const int r = decodeSegments(run);
    return endPicture(run, r);
}

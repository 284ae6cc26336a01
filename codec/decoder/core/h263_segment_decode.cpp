#include "codec/decoder/core/h263_segment_decode.h"

#include "codec/decoder/core/decoder_state.h"
#include "codec/decoder/h263/h263_segment_header.h"
#include "codec/decoder/h263/sync_search.h"
#include "codec/decoder/output/picture_store.h"
#include "codec/decoder/output/render_image.h"
#include "codec/decoder/recon/error_tracker.h"

#include <algorithm>

namespace
{

bool isIntraPicture(const H263PictureState& s)
{
    return s.pictureType == 0;
}

int32_t mbCountOf(const H263PictureState& s)
{
    return s.mbsPerRow * (s.paddedHeight / 16);
}

// The reference a segment predicts from: the buffered picture of TR trp, or the newest one.
bool findReference(SegmentDecodeState* c, int32_t trp)
{
    FrameItem* item = nullptr;
    psFindFrame(c->frames, trp < 0 ? PS_FIND_NEWEST : PS_FIND_BY_TR, uint32_t(trp), &item);
    if (!item) return false;
    uint8_t *y = nullptr, *u = nullptr, *v = nullptr;
    uint32_t w = 0, h = 0;
    if (renDriYUV(item->frame->image, &y, &u, &v, &w, &h) < 0) return false;
    c->mb.refY = y, c->mb.refU = u, c->mb.refV = v;
    c->referenceId = item->frame->tr;
    c->haveReference = 1;
    return true;
}

// Annex N: the TRP a segment asks for; one without TRP keeps the picture's reference.
bool wantsNewReference(SegmentDecodeState* c, const DecoderCore* core, int32_t trpi, int32_t trp)
{
    if (!core->rpsInForce) return false;
    const int32_t wanted = trpi ? trp : c->pictureTrp;
    if (wanted == c->storedTrp) return false;
    c->storedTrp = wanted;
    return true;
}

int runSegment(const H263SegmentArgs* args, SegmentDecodeState* c, SegmentPosition* pos)
{
    const H263PictureState& s = args->core->picture;
    c->mb.quant = c->quant;
    c->mb.stop = 0;
    const int r = isIntraPicture(s) ? mbDecodeIntraSegment(pos, &c->mb, c->mb.quantMap)
                                    : mbDecodeInterSegment(pos, &c->mb, c->mb.quantMap);
    c->quant = c->mb.quant;
    return r;
}

// A slice header ahead of the read position, which is restored.
int peekSlice(const H263SegmentArgs* args, uint32_t stuffing, SliceHeader* h)
{
    const uint32_t at = bitsPosition(args->br);
    uint16_t e = 0;
    uint32_t status = 0;
    const int r = h263ReadSliceHeader(args->core, args->br, &e, stuffing, 0, h, &status);
    bitsSeek(args->br, at);
    return r;
}

// A GOB that cannot be decoded: the search resumes after its start code, and the GOB counts as
// lost.
int resyncGob(const H263SegmentArgs* args, SegmentDecodeState* c, uint32_t segmentStart)
{
    uint16_t re = 0;
    syncRescanH263(args->br, segmentStart, true, &re);
    c->damaged = 1;
    ++c->lostCount;
    return re && re != BITS_OUT_OF_DATA ? GOB_FAILED : GOB_DAMAGED;
}

// A slice whose header was refused: the search resumes after its start code (the first slice
// has none of its own), and the slice counts as lost.
int resyncSlice(const H263SegmentArgs* args, SliceDecodeState* st, uint32_t segmentStart)
{
    uint16_t re = 0;
    syncRescanH263(args->br, segmentStart, !args->isFirstSlice, &re);
    ++st->common.lostCount;
    st->lastSliceMbs = 0;
    return re && re != BITS_OUT_OF_DATA ? SLICE_FAILED : SLICE_DAMAGED;
}

// A macroblock left pending by an earlier slice whose successor never came is finished before
// the slice starting at mba.
void finishEarlierPending(const H263SegmentArgs* args, SegmentDecodeState* c, int32_t mba)
{
    const H263PictureState& s = args->core->picture;
    if (c->mb.pendingP < 0 && c->mb.pendingB < 0) return;
    const int32_t pending = std::max(c->mb.pendingP, c->mb.pendingB);
    if (pending == mba - 1 && mba % s.mbsPerRow != 0) return;
    SegmentPosition at{args->br, args->err, -1, 0, &s, 0, 0, 0, -1};
    mbFinishSegment(&at, &c->mb);
}

// Where a slice's macroblocks ended.
struct SliceRun {
    int32_t mba;           // the slice's first macroblock
    int32_t end;           // where the next slice starts: the picture's count when none does
    int32_t decoded = 0;   // macroblocks decoded
    bool syncSeen = false; // the macroblocks ran up to a start code
};

// The slice's macroblocks up to the next start code: SLICE_MORE or SLICE_PICTURE_COMPLETE when
// they fill the slice up to where the next one starts, SLICE_DAMAGED when not (what was
// pending is finished), SLICE_FAILED when a reader failed.
int decodeSliceMbs(const H263SegmentArgs* args, SliceDecodeState* st, const SliceHeader& h,
                   SliceRun* run)
{
    const H263PictureState& s = args->core->picture;
    SegmentDecodeState* c = &st->common;
    BitBuffer* br = args->br;
    const int32_t mbCount = mbCountOf(s);
    const int32_t mba = run->mba;
    const bool inter = !isIntraPicture(s);
    if (!s.arbitrarySliceOrder && st->decodedBefore == 0 && mba > 0) {
        etMarkSegment(c->errorTracker, 0, mba, 1);
        if (!inter) etMarkMbsLost(c->errorTracker, 0, uint32_t(mba));
    }
    SegmentPosition pos{br,
                        args->err,
                        mba % s.mbsPerRow,
                        mba / s.mbsPerRow,
                        &s,
                        0,
                        0,
                        s.rectangularSlices ? h.swi + 1 : 1,
                        mba};
    bool damaged = false;
    for (;;) {
        if (runSegment(args, c, &pos) < 0) return SLICE_FAILED;
        run->decoded = pos.mby * s.mbsPerRow + pos.mbx - mba;
        if (c->mb.stop) {
            damaged = true;
            break;
        }
        uint32_t stuffing = 0;
        uint16_t se = 0;
        const int code = syncCheckH263(br, &stuffing, &se);
        if (code == SYNC_H263_GBSC) {
            // A header refused for a later field (SQUANT 0, say) still names its MBA: that
            // is this slice's end, or a sound slice before it would count as damaged.
            SliceHeader next;
            run->end =
                peekSlice(args, stuffing, &next) >= 0 ? std::min(next.mba, mbCount) : mbCount;
            run->syncSeen = true;
            break;
        }
        if (code != SYNC_NONE || br->bitsLeft == 0) {
            run->end = mbCount;
            run->syncSeen = true;
            break;
        }
        if (se && se != BITS_OUT_OF_DATA) return SLICE_FAILED;
        if (s.rectangularSlices || mba + run->decoded >= mbCount ||
            st->decodedBefore + run->decoded >= mbCount) {
            run->end = mbCount;
            damaged = true;
            break;
        }
        pos.count = 1;
    }
    if (!damaged && mba + run->decoded == run->end) {
        // A last macroblock inside a row stays pending for the next slice's first vector
        // (see obmcPosition in mb_decode.cpp), not finished here.
        etMarkSegment(c->errorTracker, uint32_t(mba), run->decoded, 0);
        st->lastSliceMbs = run->decoded;
        return run->end == mbCount ? SLICE_PICTURE_COMPLETE : SLICE_MORE;
    }
    if (inter) mbFinishSegment(&pos, &c->mb);
    return SLICE_DAMAGED;
}

// Where the next slice after a damaged one starting at mba begins, searched from the read
// position: the picture's count when no slice follows, mba itself when a slice repeats it.
int32_t findSliceEnd(const H263SegmentArgs* args, int32_t mba, uint32_t segmentStart)
{
    BitBuffer* br = args->br;
    const int32_t mbCount = mbCountOf(args->core->picture);
    for (;;) {
        uint16_t se = 0;
        const int code = syncNextH263(br, &se);
        if (code != SYNC_H263_GBSC) return mbCount;
        const uint32_t here = bitsPosition(br);
        SliceHeader next;
        const int r = peekSlice(args, 0, &next);
        if (r < 0) return mbCount;
        if (next.mba > mba && next.mba <= mbCount && r == 0) return next.mba;
        if (next.mba > mbCount || (next.mba < mba && r == 0) ||
            (next.mba == mba && here <= segmentStart))
            return mbCount;
        if (next.mba == mba && r == 0) return mba;
        bitsSeek(br, here + 1);
    }
}

// A damaged slice: the run up to the next slice is lost.
int loseSlice(const H263SegmentArgs* args, SliceDecodeState* st, SliceRun run,
              uint32_t segmentStart)
{
    const H263PictureState& s = args->core->picture;
    SegmentDecodeState* c = &st->common;
    const int32_t mbCount = mbCountOf(s);
    const int32_t mba = run.mba;
    if (s.arbitrarySliceOrder) {
        etMarkSegment(c->errorTracker, uint32_t(mba), 0, 1);
        st->lastSliceMbs = run.decoded;
        ++c->lostCount;
        return run.end >= mbCount ? SLICE_PICTURE_COMPLETE : SLICE_DAMAGED;
    }
    const int32_t end = run.syncSeen ? run.end : findSliceEnd(args, mba, segmentStart);
    if (end <= mba) return SLICE_NOT_ADJACENT;
    etMarkSegment(c->errorTracker, uint32_t(mba), end - mba, 1);
    if (isIntraPicture(s)) etMarkMbsLost(c->errorTracker, uint32_t(mba), uint32_t(end - mba));
    st->lastSliceMbs = end - mba;
    ++c->lostCount;
    return end == mbCount ? SLICE_PICTURE_COMPLETE : SLICE_DAMAGED;
}

} // namespace

int h263ReadGobHeader(const DecoderCore* core, BitBuffer* br, uint16_t* err, uint32_t stuffing,
                      GobHeader* header, uint32_t* status)
{
    const H263PictureState& s = core->picture;
    const GobHeaderArgs a{int32_t(stuffing), s.customClockInForce, s.cpm, core->rpsInForce};
    return h263GetGobHeader(br, err, &a, header, status);
}

int h263ReadSliceHeader(const DecoderCore* core, BitBuffer* br, uint16_t* err, uint32_t stuffing,
                        int isFirstSlice, SliceHeader* header, uint32_t* status)
{
    const H263PictureState& s = core->picture;
    SliceHeaderArgs a{};
    a.isFirstSlice = isFirstSlice;
    a.bitsToSkip = int32_t(stuffing);
    a.cpmInForce = s.cpm;
    a.rpsInForce = core->rpsInForce;
    a.mbaBits = s.mbaBits;
    a.mbaMax = s.mbaMax;
    a.rectangularSlices = s.rectangularSlices;
    a.swiBits = s.swiBits;
    a.swiMax = s.swiMax;
    a.mbCount = mbCountOf(s);
    a.mbsPerRow = s.mbsPerRow;
    return h263GetSliceHeader(br, err, &a, header, status);
}

int h263PeekGobHeader(const H263SegmentArgs*)
{
    return 0;
}

int h263PeekSliceHeader(const H263SegmentArgs*)
{
    return 0;
}

int h263DecodeGobData(const H263SegmentArgs* args, int newReference, int32_t gquant,
                      GobDecodeState* st)
{
    DecoderCore* core = args->core;
    const H263PictureState& s = core->picture;
    SegmentDecodeState* c = &st->common;
    if (!isIntraPicture(s) && newReference && !findReference(c, c->storedTrp)) {
        etMarkGobsLost(c->errorTracker, uint32_t(st->currentGn), 1);
        return GOB_DATA_NO_REFERENCE;
    }
    c->quant = gquant;
    SegmentPosition pos{args->br, args->err, 0, 0, &s, 1, 0, 0, -1};
    bool damaged = false;
    for (;;) {
        const int gn = st->currentGn;
        pos.mbx = 0;
        pos.mby = pos.firstRow = gn * s.mbRowsPerGob;
        pos.count = gn == s.gobCount - 1 && s.lastGobPartial ? s.mbsInLastGob : s.mbsPerGob;
        if (runSegment(args, c, &pos) < 0) return GOB_DATA_FAILED;
        if (c->mb.stop) {
            damaged = true;
            break;
        }
        uint16_t e = 0;
        const int code = syncCheckH263(args->br, nullptr, &e);
        // Fewer bits than a start code are more macroblocks unless they are all zero.
        if (code != SYNC_NONE || args->br->bitsLeft == 0) break;
        if (e && e != BITS_OUT_OF_DATA) return GOB_DATA_FAILED;
        // The next GOB follows without a header.
        if (gn + 1 >= s.gobCount) {
            damaged = true;
            break;
        }
        st->currentGn = gn + 1;
        pos.firstRowFlag = 0;
    }
    etGobSegmentDone(c->errorTracker, uint32_t(st->firstGn),
                     uint32_t(st->currentGn - st->firstGn + 1), damaged);
    if (!damaged) return GOB_DATA_CLEAN;
    // The GOB where the damaged run stopped is the lost one, in inter pictures too: otherwise
    // nothing would ever ask for its repair.
    etMarkGobsLost(c->errorTracker, uint32_t(st->currentGn), 1);
    c->damaged = 1;
    return GOB_DATA_DAMAGED;
}

int h263DecodeGob(const H263SegmentArgs* args, GobDecodeState* st)
{
    DecoderCore* core = args->core;
    const H263PictureState& s = core->picture;
    SegmentDecodeState* c = &st->common;
    c->lostCount = 0;
    BitBuffer* br = args->br;
    const uint32_t start = bitsPosition(br);
    uint32_t stuffing = 0;
    uint16_t e = 0;
    syncCheckH263(br, &stuffing, &e);
    GobHeader h;
    uint32_t status = 0;
    const int read = h263ReadGobHeader(core, br, args->err, stuffing, &h, &status);
    if (read < 0) return GOB_FAILED;

    if (h.gn >= s.gobCount || (h.trpi && h.trp > 255)) return resyncGob(args, c, start + stuffing);
    const int expected = st->currentGn + 1;
    if (h.gn < expected) {
        if (read == 0) {
            bitsSeek(br, start);
            return GOB_NEW_PICTURE;
        }
        return resyncGob(args, c, start + stuffing);
    }
    if (h.gn > expected && read != 0 && !c->damaged) return resyncGob(args, c, start + stuffing);
    int skipped = 0;
    for (int g = expected; g < h.gn; ++g) {
        st->currentGn = g;
        ++c->lostCount;
        ++skipped;
        etMarkGobsLost(c->errorTracker, uint32_t(g), 1);
        if (!isIntraPicture(s) && !c->haveReference && !findReference(c, -1))
            return resyncGob(args, c, start + stuffing);
    }
    if (c->storedGfid >= 0 && status != 0) {
        const bool ok = core->parametersChanged ? h.gfid != c->storedGfid : h.gfid == c->storedGfid;
        if (!ok) return resyncGob(args, c, start + stuffing);
    }
    c->damaged = 0;
    st->firstGn = st->currentGn = h.gn;
    c->storedGfid = h.gfid;
    bool newRef = !isIntraPicture(s) && !c->haveReference;
    if (wantsNewReference(c, core, h.trpi, h.trp)) newRef = true;
    const int32_t gquant = h.gquant > 0 ? h.gquant : c->quant;
    const int r = h263DecodeGobData(args, newRef, gquant, st);
    if (r < 0) return GOB_FAILED;
    if (r == GOB_DATA_NO_REFERENCE) return resyncGob(args, c, start + stuffing);
    if (r == GOB_DATA_DAMAGED) {
        ++c->lostCount;
        return GOB_DAMAGED;
    }
    return skipped ? GOB_DAMAGED : GOB_CLEAN;
}

int h263DecodeSlices(const H263SegmentArgs* args, SliceDecodeState* st)
{
    DecoderCore* core = args->core;
    const H263PictureState& s = core->picture;
    SegmentDecodeState* c = &st->common;
    BitBuffer* br = args->br;
    c->lostCount = 0;
    st->lastSliceMbs = 0;
    const uint32_t start = bitsPosition(br);
    uint32_t stuffing = 0;
    uint16_t e = 0;
    if (!args->isFirstSlice) syncCheckH263(br, &stuffing, &e);
    SliceHeader h;
    uint32_t status = 0;
    const int read =
        h263ReadSliceHeader(core, br, args->err, stuffing, args->isFirstSlice, &h, &status);
    if (read < 0) return SLICE_FAILED;

    // A refused slice header names no usable macroblock address.
    if (read != 0 || (h.trpi && h.trp > 255)) return resyncSlice(args, st, start + stuffing);
    if (args->isFirstSlice) {
        if (h.mba != 0 && !s.arbitrarySliceOrder) return resyncSlice(args, st, start + stuffing);
    } else {
        c->storedGfid = h.gfid;
        c->quant = h.squant;
    }
    const bool inter = !isIntraPicture(s);
    if (inter) finishEarlierPending(args, c, h.mba);
    bool newRef = inter && (args->isFirstSlice || !c->haveReference);
    if (wantsNewReference(c, core, h.trpi, h.trp)) newRef = inter;
    SliceRun run{h.mba, mbCountOf(s)};
    if (!newRef || findReference(c, c->storedTrp)) {
        const int r = decodeSliceMbs(args, st, h, &run);
        if (r != SLICE_DAMAGED) return r;
    }
    return loseSlice(args, st, run, start);
}

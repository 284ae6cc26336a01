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
    const H263PictureState& s = args->core->picture;
    const uint32_t at = bitsPosition(args->br);
    SliceHeaderArgs a{};
    a.bitsToSkip = int32_t(stuffing);
    a.cpmInForce = s.cpm;
    a.rpsInForce = args->core->rpsInForce;
    a.mbaBits = s.mbaBits;
    a.mbaMax = s.mbaMax;
    a.rectangularSlices = s.rectangularSlices;
    a.swiBits = s.swiBits;
    a.swiMax = s.swiMax;
    a.mbCount = mbCountOf(s);
    a.mbsPerRow = s.mbsPerRow;
    uint16_t e = 0;
    uint32_t status = 0;
    const int r = h263GetSliceHeader(args->br, &e, &a, h, &status);
    bitsSeek(args->br, at);
    return r;
}

} // namespace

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
    const GobHeaderArgs a{int32_t(stuffing), s.customClockInForce, s.cpm, core->rpsInForce};
    GobHeader h;
    uint32_t status = 0;
    const int read = h263GetGobHeader(br, args->err, &a, &h, &status);
    if (read < 0) return GOB_FAILED;

    auto resync = [&] {
        uint16_t re = 0;
        syncRescanH263(br, start + stuffing, true, &re);
        c->damaged = 1;
        ++c->lostCount;
        return re && re != BITS_OUT_OF_DATA ? GOB_FAILED : GOB_DAMAGED;
    };
    if (h.gn >= s.gobCount || (h.trpi && h.trp > 255)) return resync();
    const int expected = st->currentGn + 1;
    if (h.gn < expected) {
        if (read == 0) {
            bitsSeek(br, start);
            return GOB_NEW_PICTURE;
        }
        return resync();
    }
    if (h.gn > expected && read != 0 && !c->damaged) return resync();
    int skipped = 0;
    for (int g = expected; g < h.gn; ++g) {
        st->currentGn = g;
        ++c->lostCount;
        ++skipped;
        etMarkGobsLost(c->errorTracker, uint32_t(g), 1);
        if (!isIntraPicture(s) && !c->haveReference && !findReference(c, -1)) return resync();
    }
    if (c->storedGfid >= 0 && status != 0) {
        const bool ok = core->parametersChanged ? h.gfid != c->storedGfid : h.gfid == c->storedGfid;
        if (!ok) return resync();
    }
    c->damaged = 0;
    st->firstGn = st->currentGn = h.gn;
    c->storedGfid = h.gfid;
    bool newRef = !isIntraPicture(s) && !c->haveReference;
    if (wantsNewReference(c, core, h.trpi, h.trp)) newRef = true;
    const int32_t gquant = h.gquant > 0 ? h.gquant : c->quant;
    const int r = h263DecodeGobData(args, newRef, gquant, st);
    if (r < 0) return GOB_FAILED;
    if (r == GOB_DATA_NO_REFERENCE) return resync();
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
    const int32_t mbCount = mbCountOf(s);
    c->lostCount = 0;
    st->lastSliceMbs = 0;
    const uint32_t start = bitsPosition(br);
    uint32_t stuffing = 0;
    uint16_t e = 0;
    if (!args->isFirstSlice) syncCheckH263(br, &stuffing, &e);
    SliceHeaderArgs a{};
    a.isFirstSlice = args->isFirstSlice;
    a.bitsToSkip = int32_t(stuffing);
    a.cpmInForce = s.cpm;
    a.rpsInForce = core->rpsInForce;
    a.mbaBits = s.mbaBits;
    a.mbaMax = s.mbaMax;
    a.rectangularSlices = s.rectangularSlices;
    a.swiBits = s.swiBits;
    a.swiMax = s.swiMax;
    a.mbCount = mbCount;
    a.mbsPerRow = s.mbsPerRow;
    SliceHeader h;
    uint32_t status = 0;
    const int read = h263GetSliceHeader(br, args->err, &a, &h, &status);
    if (read < 0) return SLICE_FAILED;

    auto resync = [&] {
        uint16_t re = 0;
        syncRescanH263(br, start + stuffing, !args->isFirstSlice, &re);
        ++c->lostCount;
        st->lastSliceMbs = 0;
        return re && re != BITS_OUT_OF_DATA ? SLICE_FAILED : SLICE_DAMAGED;
    };
    // A refused slice header names no usable macroblock address.
    if (read != 0 || (h.trpi && h.trp > 255)) return resync();
    if (args->isFirstSlice) {
        if (h.mba != 0 && !s.arbitrarySliceOrder) return resync();
    } else {
        c->storedGfid = h.gfid;
        c->quant = h.squant;
    }
    const bool inter = !isIntraPicture(s);
    // A macroblock left pending by an earlier slice whose successor never came is finished now.
    if (inter && (c->mb.pendingP >= 0 || c->mb.pendingB >= 0)) {
        const int32_t pending = std::max(c->mb.pendingP, c->mb.pendingB);
        if (pending != h.mba - 1 || h.mba % s.mbsPerRow == 0) {
            SegmentPosition at{br, args->err, -1, 0, &s, 0, 0, 0, -1};
            mbFinishSegment(&at, &c->mb);
        }
    }
    bool newRef = inter && (args->isFirstSlice || !c->haveReference);
    if (wantsNewReference(c, core, h.trpi, h.trp)) newRef = inter;
    const int32_t mba = h.mba;
    bool damaged = false;
    bool syncSeen = false;
    int32_t end = mbCount;
    int32_t decoded = 0;

    if (newRef && !findReference(c, c->storedTrp)) {
        damaged = true;
    } else {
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
        for (;;) {
            if (runSegment(args, c, &pos) < 0) return SLICE_FAILED;
            decoded = pos.mby * s.mbsPerRow + pos.mbx - mba;
            if (c->mb.stop) {
                damaged = true;
                break;
            }
            uint32_t stuff2 = 0;
            uint16_t se = 0;
            const int code = syncCheckH263(br, &stuff2, &se);
            if (code == SYNC_H263_GBSC) {
                // A header refused for a later field (SQUANT 0, say) still names its MBA: that
                // is this slice's end, or a sound slice before it would count as damaged.
                SliceHeader next;
                end = peekSlice(args, stuff2, &next) >= 0 ? std::min(next.mba, mbCount) : mbCount;
                syncSeen = true;
                break;
            }
            if (code != SYNC_NONE || br->bitsLeft == 0) {
                end = mbCount;
                syncSeen = true;
                break;
            }
            if (se && se != BITS_OUT_OF_DATA) return SLICE_FAILED;
            if (s.rectangularSlices || mba + decoded >= mbCount ||
                st->decodedBefore + decoded >= mbCount) {
                end = mbCount;
                damaged = true;
                break;
            }
            pos.count = 1;
        }
        if (!damaged && mba + decoded == end) {
            // A last macroblock inside a row stays pending for the next slice's first vector
            // (see obmcPosition in mb_decode.cpp), not finished here.
            etMarkSegment(c->errorTracker, uint32_t(mba), decoded, 0);
            st->lastSliceMbs = decoded;
            return end == mbCount ? SLICE_PICTURE_COMPLETE : SLICE_MORE;
        }
        damaged = true;
        if (inter) mbFinishSegment(&pos, &c->mb);
    }

    if (s.arbitrarySliceOrder) {
        etMarkSegment(c->errorTracker, uint32_t(mba), 0, 1);
        st->lastSliceMbs = decoded;
        ++c->lostCount;
        return end >= mbCount ? SLICE_PICTURE_COMPLETE : SLICE_DAMAGED;
    }
    if (!syncSeen) {
        end = mbCount;
        for (;;) {
            uint16_t se = 0;
            const int code = syncNextH263(br, &se);
            if (code != SYNC_H263_GBSC) break;
            const uint32_t here = bitsPosition(br);
            SliceHeader next;
            const int r = peekSlice(args, 0, &next);
            if (r < 0) break;
            if (next.mba > mba && next.mba <= mbCount && r == 0) {
                end = next.mba;
                break;
            }
            if (next.mba > mbCount || (next.mba < mba && r == 0) ||
                (next.mba == mba && here <= start))
                break;
            if (next.mba == mba && r == 0) {
                end = mba;
                break;
            }
            bitsSeek(br, here + 1);
        }
    }
    if (end <= mba) return SLICE_NOT_ADJACENT;
    etMarkSegment(c->errorTracker, uint32_t(mba), end - mba, 1);
    if (!inter) etMarkMbsLost(c->errorTracker, uint32_t(mba), uint32_t(end - mba));
    st->lastSliceMbs = end - mba;
    ++c->lostCount;
    return end == mbCount ? SLICE_PICTURE_COMPLETE : SLICE_DAMAGED;
}

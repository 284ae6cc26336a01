#include "codec/encoder/coding/picture_coding.h"

#include "codec/encoder/bitstream/h263_header_writer.h"
#include "codec/encoder/bitstream/m4_writer.h"
#include "codec/encoder/coding/adv_intra.h"
#include "codec/encoder/coding/intra_refresh.h"
#include "codec/encoder/coding/m4_coding.h"
#include "codec/encoder/coding/mb_coding.h"
#include "codec/encoder/coding/picture_steps.h"
#include "codec/encoder/enc_context.h"
#include "codec/encoder/enc_instance.h"
#include "codec/encoder/motion/motion_search.h"
#include "codec/encoder/motion/search_control.h"
#include "codec/encoder/rate_control.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace
{

uint32_t bitPosition(const EncContext* c)
{
    return bwBitPosition(c->bitstream->writer);
}

uint32_t intraFloor(const EncContext* c, uint32_t qp)
{
    const EncParams* p = c->params;
    // Advanced intra coding needs a quantiser of 8 or more unless modified quantisation extends
    // the levels.
    return p->advancedIntraCoding && !p->modifiedQuantization ? std::max(qp, 8u) : qp;
}

int32_t* aicStoreAlloc(const EncContext* c, bool* failed)
{
    *failed = false;
    if (!c->params->advancedIntraCoding) return nullptr;
    auto* store = static_cast<int32_t*>(
        std::calloc(static_cast<size_t>(c->mbsPerRow) * AIC_ENTRY_VALUES, sizeof(int32_t)));
    *failed = store == nullptr;
    return store;
}

// The macroblocks of a count slice that starts at macroblock m: at most the slice length, and
// never past the end of the row.
uint32_t sliceWidth(const EncContext* c, uint32_t m)
{
    return std::min(c->params->mbsPerSlice, c->mbsPerRow - m % c->mbsPerRow);
}

struct SearchResult {
    int mode = 0;
    int32_t vx[4], vy[4], dx[4], dy[4], px[4], py[4];
};

int search(EncContext* c, uint32_t m, uint32_t k, SearchResult* r)
{
    const size_t w = c->params->codedWidth;
    uint8_t* recon = c->recon.y.data + (m / c->mbsPerRow) * 16 * w + (m % c->mbsPerRow) * 16;
    return encMacroblockMotion(c, recon, c->curY, r->vx, r->vy, r->dx, r->dy, r->px, r->py, m, k,
                               &r->mode, 0);
}

// The segments of an H.263 inter picture as its macroblock loop meets them: GOBs, slices of a
// macroblock count or of a bit budget, each with its quantiser; and, under advanced prediction,
// the search of the next macroblock before this one is coded.
struct InterSegments {
    EncContext* c;
    EncParams* p;
    SearchControl* s;
    bool byBits, byCount, ahead;
    uint32_t segLen;
    int budget;
    uint32_t wantQp, prevQp;
    uint32_t k = 0, coded = 0, segStart = 0;
    bool pendingStart = false;

    InterSegments(EncContext* context, uint32_t qp)
        : c(context), p(context->params), s(context->searchControl), byBits(p->slicesByBits != 0),
          byCount(!byBits && p->slicesByMbCount != 0), ahead(p->advancedPrediction != 0),
          segLen(p->gobHeaderInterval * context->mbsPerGob),
          budget(static_cast<int>(p->bitsPerSlice)), wantQp(qp), prevQp(qp)
    {
    }

    int startSegment(uint32_t m)
    {
        if (p->bitRate != 0 && c->rateControl)
            wantQp =
                intraFloor(c, encUpdateQuantizer(c, bitPosition(c), m, p->noLocalQpAdjustment));
        if (h263PutAlign(c->bitstream) < 0) return -1;
        const uint32_t swi = byCount ? sliceWidth(c, m) - 1 : 0;
        if (h263PutSliceHeader(c, m, wantQp, swi, 0) < 0) return -1;
        airSegmentStart(s->intraRefresh, static_cast<int>(m));
        k = coded = 0;
        prevQp = wantQp;
        segStart = bitPosition(c);
        return 0;
    }

    // Whether macroblock m + 1, in the same row as m, starts a segment (known before it is coded
    // in every mode but bit-budget slices, whose decision is taken at m under advanced
    // prediction).
    bool nextStarts() const
    {
        if (byBits) return pendingStart;
        if (byCount) return k + 1 == p->mbsPerSlice;
        return false;
    }

    // Before macroblock m (not the first): whether a slice starts there, or starts should the
    // search make the macroblock intra. A GOB that starts there is begun here, its header
    // written. 0, or -1 when a write fails.
    int boundary(uint32_t m, bool* start, bool* startIfIntra)
    {
        int rc = 0;
        if (byBits) {
            if (ahead) {
                *start = pendingStart;
            } else if (k >= 1 && budget > 0) {
                const int b = static_cast<int>(bitPosition(c) - segStart);
                const EncSegmentFit fit = encSegmentFit(b, budget, k, coded, wantQp, c->mbsPerRow);
                if (fit == SEGMENT_FITS_IF_INTER)
                    *startIfIntra = true;
                else if (fit == SEGMENT_FULL)
                    *start = true;
            }
        } else if (byCount) {
            *start = m % c->mbsPerRow == 0 || k == p->mbsPerSlice;
        } else if (m % c->mbsPerGob == 0) {
            ++c->gobNumber;
            if (p->bitRate != 0 && c->rateControl)
                wantQp =
                    intraFloor(c, encUpdateQuantizer(c, bitPosition(c), m, p->noLocalQpAdjustment));
            if (segLen && k >= segLen) {
                if (h263PutGobHeader(c, wantQp) < 0) rc = -1;
                airSegmentStart(s->intraRefresh, static_cast<int>(m));
                k = coded = 0;
                prevQp = wantQp;
                segStart = bitPosition(c);
            }
        }
        return rc;
    }

    // The search result of macroblock m: searched now, or taken from the search ahead; then the
    // slice that starts should the macroblock be intra, and under advanced prediction the search
    // of the next macroblock of the row into `next`. 0, or -1 when a search or a write fails.
    int searchMb(uint32_t m, bool startIfIntra, SearchResult* cur, SearchResult* next)
    {
        const bool rowStart = m % c->mbsPerRow == 0;
        if (!ahead || rowStart) {
            if (search(c, m, k, cur) < 0) return -1;
        } else {
            *cur = *next;
        }
        if (startIfIntra && (cur->mode & 15) == MB_MODE_INTRA && startSegment(m) < 0) return -1;
        if (ahead) {
            if (byBits && k >= 1 && budget > 0) {
                // Under advanced prediction the next macroblock is searched before this one is
                // coded, so the segment decision is taken here, for the next macroblock.
                const int b = static_cast<int>(bitPosition(c) - segStart);
                const int base = encMbBitsBase(wantQp);
                const int kind = cur->mode & 15;
                const int e = kind == MB_MODE_INTRA       ? 8 * base
                              : kind == MB_MODE_NOT_CODED ? 1
                              : coded                     ? b / static_cast<int>(coded)
                                                          : 2 * base;
                if (!(b + e <= budget && k <= 3 * c->mbsPerRow)) pendingStart = true;
            }
            if ((m + 1) % c->mbsPerRow != 0) {
                const uint32_t k1 = nextStarts() ? 0 : k + 1;
                if (search(c, m + 1, k1, next) < 0) return -1;
            }
        }
        return 0;
    }
};

// Temporal levels before an inter picture: the picture coded last goes into its level's entry
// of the frame store, and a picture on a lower level than that one is predicted from the latest
// stored picture of its own level or below, copied into the reconstruction that becomes the
// reference.
void takeLevelReference(EncContext* c, uint32_t timeStamp)
{
    const uint32_t w = c->params->codedWidth, h = c->params->codedHeight;
    const uint32_t previous = timeStamp - c->tsDelta;
    const uint32_t lp = encTemporalLevel(c, previous), lc = encTemporalLevel(c, timeStamp);
    if (EncStoredPicture* e = encFrameStorePicture(&c->frameStore, static_cast<int>(lp))) {
        encPlaneCopy(c->recon.y.data, e->y, static_cast<int>(w), static_cast<int>(h));
        encPlaneCopy(c->recon.u.data, e->u, static_cast<int>(w / 2), static_cast<int>(h / 2));
        encPlaneCopy(c->recon.v.data, e->v, static_cast<int>(w / 2), static_cast<int>(h / 2));
        e->temporalReference = static_cast<int32_t>(c->temporalReference);
        e->timeStamp = previous;
    }
    if (lp > lc) {
        EncStoredPicture* best = nullptr;
        for (uint32_t i = 0; i <= lc; ++i) {
            EncStoredPicture* e = encFrameStorePicture(&c->frameStore, static_cast<int>(i));
            if (e && e->temporalReference >= 0 && (!best || e->timeStamp > best->timeStamp))
                best = e;
        }
        if (best) {
            encPlaneCopy(best->y, c->recon.y.data, static_cast<int>(w), static_cast<int>(h));
            encPlaneCopy(best->u, c->recon.u.data, static_cast<int>(w / 2),
                         static_cast<int>(h / 2));
            encPlaneCopy(best->v, c->recon.v.data, static_cast<int>(w / 2),
                         static_cast<int>(h / 2));
            c->frameStore.pictureRefFlag = 1;
            c->frameStore.pictureRefTr = static_cast<uint32_t>(best->temporalReference);
        }
    }
    c->temporalLevel = lc;
}

// Asks for a plane's cache lines ahead of use.
void prefetchPlane(const uint8_t* plane, size_t bytes)
{
    for (size_t offset = 0; offset < bytes; offset += 64) __builtin_prefetch(plane + offset);
}

} // namespace

void encFitSource(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dy, uint8_t* du,
                  uint8_t* dv, uint32_t sw, uint32_t sh, uint32_t cw, uint32_t ch)
{
    auto fit = [](const uint8_t* src, uint8_t* dst, uint32_t sw, uint32_t sh, uint32_t cw,
                  uint32_t ch) {
        if (sw == 0 || sh == 0) return;
        const uint32_t rows = std::min(sh, ch), cols = std::min(sw, cw);
        for (uint32_t r = 0; r < ch; ++r) {
            const uint8_t* s = src + static_cast<size_t>(std::min(r, rows - 1)) * sw;
            uint8_t* d = dst + static_cast<size_t>(r) * cw;
            std::memcpy(d, s, cols);
            std::memset(d + cols, s[cols - 1], cw - cols);
        }
    };
    fit(y, dy, sw, sh, cw, ch);
    fit(u, du, sw / 2, sh / 2, cw / 2, ch / 2);
    fit(v, dv, sw / 2, sh / 2, cw / 2, ch / 2);
}

int encIntraPicture(EncContext* c)
{
    if (c->mpeg4) return encM4IntraPicture(c);
    EncParams* p = c->params;
    bool failed;
    int32_t* aic = aicStoreAlloc(c, &failed);
    if (failed) return 1;
    c->roundingType = 0;
    c->gobNumber = 0;
    c->mbModeCounts[0] = c->mbCount;
    c->mbModeCounts[1] = c->mbModeCounts[2] = c->mbModeCounts[3] = 0;
    encBitCountersClear(c->bitstream->counters);
    const uint32_t qp = intraFloor(c, c->intraQpNow);
    c->intraQpNow = qp;
    int rc = h263PutPictureHeader(c) < 0 ? -1 : 0;

    const bool byBits = p->slicesByBits != 0, byCount = !byBits && p->slicesByMbCount != 0;
    if (byCount) p->mbsPerSlice = std::min(p->mbsPerSlice, c->mbsPerRow);
    const uint32_t segLen = byCount ? p->mbsPerSlice : p->gobHeaderInterval * c->mbsPerGob;
    if (rc == 0 && byBits && h263PutSliceHeader(c, 0, qp, 0, 1) < 0) rc = -1;
    if (rc == 0 && byCount && h263PutSliceHeader(c, 0, qp, sliceWidth(c, 0) - 1, 1) < 0) rc = -1;
    uint32_t k = 0, segStart = bitPosition(c);
    for (uint32_t m = 0; rc == 0 && m < c->mbCount; ++m) {
        if (!byBits && k > 0 && (m % c->mbsPerRow == 0 || (byCount && k == segLen))) {
            if (m % c->mbsPerGob == 0) ++c->gobNumber;
            if (byCount) {
                // A count slice also ends at the end of its row.
                if (h263PutAlign(c->bitstream) < 0 ||
                    h263PutSliceHeader(c, m, qp, sliceWidth(c, m) - 1, 0) < 0)
                    rc = -1;
                k = 0;
            } else if (segLen && k >= segLen) {
                if (h263PutGobHeader(c, qp) < 0) rc = -1;
                k = 0;
            }
        }
        if (byBits && k > 0) {
            const uint32_t bits = bitPosition(c) - segStart;
            if ((p->bitsPerSlice > 0 && bits >= p->bitsPerSlice) || k > 3 * c->mbsPerRow) {
                if (h263PutAlign(c->bitstream) < 0 || h263PutSliceHeader(c, m, qp, 0, 0) < 0)
                    rc = -1;
                k = 0;
            }
        }
        if (k == 0) segStart = bitPosition(c);
        if (rc == 0) rc = encIntraPictureMbs(c, m, k, qp, aic);
        ++k;
    }
    std::free(aic);
    if (rc != 0) return rc;
    if (p->deblockingFilter) encDeblockPicture(c);
    if (c->codedPictures == 0) c->qpMean = static_cast<float>(qp);
    if (h263PutAlign(c->bitstream) < 0) return -1;
    encAccumulateStatistics(c, 0.0f, 0.0f, 0.0f);
    encWriteReconstruction(c);
    if (c->searchControl) airReset(c->searchControl->intraRefresh);
    return 0;
}

int encInterPicture(EncContext* c)
{
    if (c->mpeg4) return encM4InterPicture(c);
    EncParams* p = c->params;
    bool failed;
    int32_t* aic = aicStoreAlloc(c, &failed);
    if (failed) return 1;
    c->gobNumber = 0;
    std::memset(c->mbModeCounts, 0, sizeof c->mbModeCounts);
    encBitCountersClear(c->bitstream->counters);

    uint32_t qp = (p->bitRate != 0 && c->rateControl) ? encFrameQuantizer(c) : c->interQpNow;
    qp = intraFloor(c, qp);
    // The padded plane and the search record follow the header form this picture gets.
    if (!encReferenceEnsure(c)) {
        std::free(aic);
        return 1;
    }
    SearchControl* s = c->searchControl;
    airPlanPicture(s->intraRefresh);
    if (!c->paddedRef) s->reference = c->reference.y.data;
    encMakePaddedReference(c);
    c->interQpNow = qp;
    if (p->alternateRounding) s->roundingType ^= 1;
    c->roundingType = s->roundingType;
    int rc = h263PutPictureHeader(c) < 0 ? -1 : 0;

    InterSegments seg(c, qp);
    if (seg.byCount) p->mbsPerSlice = std::min(p->mbsPerSlice, c->mbsPerRow);
    if (rc == 0 && seg.byBits && h263PutSliceHeader(c, 0, qp, 0, 1) < 0) rc = -1;
    if (rc == 0 && seg.byCount && h263PutSliceHeader(c, 0, qp, sliceWidth(c, 0) - 1, 1) < 0)
        rc = -1;
    seg.segStart = bitPosition(c);

    float qpSum = 0.0f;
    SearchResult cur, next;
    for (uint32_t m = 0; rc == 0 && m < c->mbCount; ++m) {
        bool start = false, startIfIntra = false;
        if (m > 0) rc = seg.boundary(m, &start, &startIfIntra);
        seg.pendingStart = false;
        if (rc == 0 && start) rc = seg.startSegment(m);
        if (rc != 0 || seg.searchMb(m, startIfIntra, &cur, &next) < 0) {
            rc = -1;
            break;
        }
        encTraceMb(c, m, cur.mode, cur.vx, cur.vy);
        rc = encInterPictureMbs(c, m, seg.k, &seg.prevQp, seg.wantQp, cur.mode, cur.vx, cur.vy,
                                cur.dx, cur.dy, cur.px, cur.py, aic, nullptr, &seg.coded);
        qpSum += static_cast<float>(seg.prevQp);
        ++seg.k;
    }
    std::free(aic);
    if (rc != 0) return rc;
    if (p->deblockingFilter) encDeblockPicture(c);
    c->qpMean = qpSum / static_cast<float>(c->mbCount);
    if (h263PutAlign(c->bitstream) < 0) return -1;
    encInterPictureStatistics(c);
    encWriteReconstruction(c);
    return 0;
}

int encEncodePicture(EncContext* c, const uint8_t* y, const uint8_t* u, const uint8_t* v,
                     uint32_t timeStamp, uint32_t* nextTimeStamp)
{
    EncParams* p = c->params;
    if (!encStatisticsEnsure(c)) return 1;
    const bool first = c->codedPictures == 0;
    // MPEG-4 Visual cannot signal another reference than the previous VOP: temporal levels
    // never switch references there.
    const bool levels = !c->mpeg4 && p->referencePictureSelection && p->temporalLevels > 0;
    if (first) {
        c->timeStamp = timeStamp;
        c->intraQpNow = p->intraQp;
        c->tsDelta = 0;
        if (c->mpeg4 && m4PutVolHeaders(c) < 0) return -1;
        if (p->temporalLevels > 0) {
            if (EncStoredPicture* e = encFrameStorePicture(&c->frameStore, 0)) {
                e->temporalReference =
                    static_cast<int32_t>((c->temporalReference + c->tsDelta) & 0xFF);
                e->timeStamp = timeStamp;
            }
            c->temporalLevel = 0;
        }
    } else {
        c->tsDelta = timeStamp - c->timeStamp;
        c->timeStamp = timeStamp;
    }

    if (c->fitSource) {
        encFitSource(y, u, v, c->source.y.data, c->source.u.data, c->source.v.data, p->sourceWidth,
                     p->sourceHeight, p->codedWidth, p->codedHeight);
        c->curY = c->source.y.data;
        c->curU = c->source.u.data;
        c->curV = c->source.v.data;
    } else {
        // The caller's planes are only read.
        c->curY = const_cast<uint8_t*>(y);
        c->curU = const_cast<uint8_t*>(u);
        c->curV = const_cast<uint8_t*>(v);
    }

    // The source's chroma is first read block by block, eight rows far apart for each
    // macroblock, where the processor's own prefetching falls behind; its luma is read plane-wise
    // first (the scene-change test) or is ahead of the chroma by the time it is coded.
    const size_t chromaBytes = static_cast<size_t>(p->codedWidth / 2) * (p->codedHeight / 2);
    prefetchPlane(c->curU, chromaBytes);
    prefetchPlane(c->curV, chromaBytes);

    bool intra = first;
    if (!intra && p->intraPeriod != 0 &&
        timeStamp - c->lastIntraTimeStamp >= static_cast<uint32_t>(p->intraPeriod))
        intra = true;
    if (!intra && c->sceneChangeDetection &&
        encSceneChange(c->curY, c->curU, c->curV, c->recon.y.data, c->recon.u.data, c->recon.v.data,
                       p->codedWidth, p->codedHeight, 4))
        intra = true;

    int rc;
    if (intra) {
        c->lastIntraTimeStamp = timeStamp;
        c->temporalReference = (c->temporalReference + c->tsDelta) & 0xFF;
        c->pictureType = 0;
        if (levels) c->frameStore.pictureRefFlag = 0;
        c->temporalLevel = 0; // an intra picture belongs to the base level
        rc = encIntraPicture(c);
    } else {
        c->pictureType = 1;
        if (levels) takeLevelReference(c, timeStamp);
        std::swap(c->recon, c->reference);
        c->temporalReference = (c->temporalReference + c->tsDelta) & 0xFF;
        rc = encInterPicture(c);
    }
    if (rc != 0) return rc;
    ++c->codedPictures;
    if (first && timeStamp == p->statisticsTimeStamp) {
        if (c->mpeg4 && m4PutEndCode(c->bitstream) < 0) return -1;
        encPrintStatistics(c);
        return ENC_PICTURE_STATISTICS;
    }
    if (nextTimeStamp) *nextTimeStamp = 0;
    return 0;
}

/*
 * Builds a B macroblock by writing the forward prediction into the B picture, predicting backward
 * into scratch buffers, and merging the part whose backward footprint stays inside the matching P
 * macroblock. runPass does this for one macroblock described by a Pass. mcPredictPbBlock applies
 * it to the current macroblock, to the pending left one, or to both, and mcPbSegmentEnd to a
 * pending one with no successor. The P macroblock must be reconstructed before its pass, because
 * the backward reference is the picture still being decoded.
 */
#include "codec/decoder/recon/mc_pb.h"

#include "codec/common/kernels/pixel_kernels.h"
#include "codec/decoder/h263/mv_decode.h"
#include "codec/decoder/recon/mc_obmc.h"

#include <algorithm>
#include <cstring>

// v is the whole-sample displacement and half adds one more sample to the right or below. For size
// 16, v = 2 with half = 1 gives [0, 12], since sample 12 reads 14 and 15. v = -3 gives [3, 15],
// and v = 16 gives an empty span ending at -1.
PbSpan pbLumaSpan(int32_t v, int32_t half, int size)
{
    const int l = std::clamp(-v, 0, size), r = std::clamp(v + half, 0, size);
    return {l, size - 1 - r};
}

// Positions are counted from the macroblock edge by adding offset. With v = 2 and no half, the
// block at offset 0 keeps [0, 7], while the one at offset 8 keeps [0, 5], as its sample 5 already
// reads column 15.
PbSpan pbBlockSpan(int32_t v, int32_t half, int offset)
{
    // The footprint may reach into the other half of the macroblock: only the macroblock's
    // edges bound it.
    const int l = std::clamp(-(v + offset), 0, 8), r = std::clamp(v + offset + half - 8, 0, 8);
    return {l, 7 - r};
}

namespace
{

void merge(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, PbSpan cols, PbSpan rows,
           int bPrediction)
{
    const int w = cols.last - cols.first + 1, h = rows.last - rows.first + 1;
    // A vector that points wholly outside the P macroblock leaves an empty span, and the
    // destination stays as it is.
    if (w <= 0 || h <= 0) return;
    uint8_t* d = dst + intptr_t(rows.first) * dstStride + cols.first;
    const uint8_t* s = src + intptr_t(rows.first) * srcStride + cols.first;
    // Bidirectional blocks average with the forward prediction already in dst. Otherwise the
    // backward samples replace it; forward-only blocks do not get here, because runPass returns
    // earlier.
    if (bPrediction == 0) {
        mcAverageRegion(d, s, h, w, dstStride, srcStride);
        return;
    }
    for (int y = 0; y < h; ++y)
        std::memcpy(d + intptr_t(y) * dstStride, s + intptr_t(y) * srcStride, size_t(w));
}

// The inputs of one pass. The vector pointers refer to arrays of four owned by the caller, which
// must outlive the runPass call.
struct Pass {
    uint8_t *dstY, *dstU, *dstV;
    int chromaX, chromaY;
    const int32_t *fx, *fy, *bx, *by;
    int fourVectors;
    int bPrediction;
};

int runPass(const McPbParams* p, const Pass& m)
{
    const int cw = p->chromaWidth, ch = p->chromaHeight;
    const int lx = 2 * m.chromaX, ly = 2 * m.chromaY;
    // Forward prediction goes first because the merge averages into dst. Backward-only blocks skip
    // it, so they cannot fail here.
    if (m.bPrediction != 2 &&
        mcPredictMb(mcBlockEdge, m.fx, m.fy, m.dstY, m.dstU, m.dstV, p->fwdRefY, p->fwdRefU,
                    p->fwdRefV, lx, ly, 2 * cw, 2 * cw, 2 * ch, m.chromaX, m.chromaY, cw, cw, ch,
                    m.fourVectors, p->extendedVectors, 0) < 0)
        return -1;
    if (m.bPrediction == 1) return 0;
    uint8_t by[256], bu[64], bv[64];
    // The backward prediction always extends the border, so it has no failure to check. It fills a
    // 16x16 luma and two 8x8 chroma scratch blocks, which is why the strides are 16 and 8.
    mcPredictMb(mcBlockEdge, m.bx, m.by, by, bu, bv, p->bwdRefY, p->bwdRefU, p->bwdRefV, lx, ly, 16,
                2 * cw, 2 * ch, m.chromaX, m.chromaY, 8, cw, ch, m.fourVectors, 1, 0);
    if (!m.fourVectors) {
        // Splitting at position (0, 0) yields the bare displacement that the spans need.
        const McPosition v = mcSplitMv(m.bx[0], m.by[0], 0, 0);
        merge(m.dstY, 2 * cw, by, 16, pbLumaSpan(v.x, v.hx, 16), pbLumaSpan(v.y, v.hy, 16),
              m.bPrediction);
    } else {
        for (int k = 0; k < 4; ++k) {
            const int ox = 8 * (k & 1), oy = 8 * (k >> 1);
            const McPosition v = mcSplitMv(m.bx[k], m.by[k], 0, 0);
            merge(m.dstY + intptr_t(oy) * 2 * cw + ox, 2 * cw, by + 16 * oy + ox, 16,
                  pbBlockSpan(v.x, v.hx, ox), pbBlockSpan(v.y, v.hy, oy), m.bPrediction);
        }
    }
    // The sum covers all four slots even for a one-vector macroblock, so callers must fill all of
    // them with the same vector in that case.
    const McPosition c = mcChromaMvFromFour(m.bx, m.by);
    const PbSpan cols = pbLumaSpan(c.x, c.hx, 8), rows = pbLumaSpan(c.y, c.hy, 8);
    merge(m.dstU, cw, bu, 8, cols, rows, m.bPrediction);
    merge(m.dstV, cw, bv, 8, cols, rows, m.bPrediction);
    return 0;
}

void addPendingResidual(const McPbParams* p, uint8_t* dstY, uint8_t* dstU, uint8_t* dstV)
{
    PendingMbStore* s = p->pendingStore;
    const int cw = p->chromaWidth;
    // Shifting by 2 moves the luma bits 32, 16, 8, 4 to the 8, 4, 2, 1 that mcAddResidual tests.
    mcAddResidual(s->bLuma, s->bCbp >> 2, dstY, 2 * cw);
    if (s->bCbp & 2) blkAddResidual8x8(s->bU, dstU, cw, 1, 0, nullptr);
    if (s->bCbp & 1) blkAddResidual8x8(s->bV, dstV, cw, 1, 0, nullptr);
    s->bCbp = 0;
}

} // namespace

int mcPredictMb(McPredictor predictor, const int32_t* mvX, const int32_t* mvY, uint8_t* dstY,
                uint8_t* dstU, uint8_t* dstV, const uint8_t* refY, const uint8_t* refU,
                const uint8_t* refV, int lumaX, int lumaY, int dstStrideY, int planeWidthY,
                int planeHeightY, int chromaX, int chromaY, int dstStrideC, int planeWidthC,
                int planeHeightC, int fourVectors, int extendedVectors, int roundingType)
{
    if (mcPredictChroma(fourVectors ? mcChromaPos4Mv : mcChromaPos1Mv, predictor, mvX, mvY, dstU,
                        dstV, refU, refV, chromaX, chromaY, dstStrideC, planeWidthC, planeHeightC,
                        extendedVectors, roundingType) < 0)
        return -1;
    return (fourVectors ? mcPredictLuma4Mv : mcPredictLuma1Mv)(
        predictor, mvX, mvY, dstY, refY, lumaX, lumaY, dstStrideY, planeWidthY, planeHeightY,
        extendedVectors, roundingType);
}

int mcPredictPbBlock(const McPbParams* p)
{
    const Pass current{p->dstY,   p->dstU,   p->dstV,   p->chromaX,     p->chromaY,    p->fwdMvX,
                       p->fwdMvY, p->bwdMvX, p->bwdMvY, p->fourVectors, p->bPrediction};
    if (!p->advancedPrediction) return runPass(p, current);
    PendingMbStore* s = p->pendingStore;
    const int pos = p->obmcPosition;
    int result = 0;
    // The B block stays pending with its P macroblock; a pending block of an earlier segment
    // was finished at that segment's end.
    if ((pos == 0 || pos == 1) && p->chromaX > 0) {
        int32_t fx[4], fy[4], bx[4], by[4];
        int fourMv = 0;
        uint16_t status = 0;
        mvsPbVectorsLeft(p->mvStore, fx, fy, bx, by, &fourMv, &status);
        if (status) fourMv = 0; // the vectors read as zero
        const Pass left{p->dstY - 16, p->dstU - 8, p->dstV - 8, p->chromaX - 8, p->chromaY,    fx,
                        fy,           bx,          by,          fourMv,         s->bPrediction};
        result = runPass(p, left);
        addPendingResidual(p, p->dstY - 16, p->dstU - 8, p->dstV - 8);
    }
    // Positions -1 and 0 leave the current block pending. A failed left pass also skips it, and
    // the failure is returned.
    if (pos >= 1 && result == 0) result = runPass(p, current);
    // Must follow the left pass, which still needs the pending block's own prediction type from
    // this field.
    s->bPrediction = p->bPrediction;
    return result;
}

int mcPbSegmentEnd(const McPbParams* p)
{
    const MvStore& st = p->mvStore->store;
    const MvBSet& set = st.bSets[st.bToggle];
    const int mbx = p->chromaX / 8, mby = p->chromaY / 8;
    int32_t fx[4], fy[4], bx[4], by[4];
    int fourMv = 0;
    // The stored set is used only if it belongs to this very macroblock and segment; otherwise the
    // block is finished with zero vectors.
    if (set.mbx == mbx && set.mby == mby && set.segment == st.curSegment) {
        for (int i = 0; i < 4; ++i) {
            fx[i] = set.forward[i].x, fy[i] = set.forward[i].y;
            bx[i] = set.backward[i].x, by[i] = set.backward[i].y;
        }
        fourMv = set.fourVectors;
    } else {
        for (int i = 0; i < 4; ++i) fx[i] = fy[i] = bx[i] = by[i] = 0;
    }
    const Pass pending{p->dstY,
                       p->dstU,
                       p->dstV,
                       p->chromaX,
                       p->chromaY,
                       fx,
                       fy,
                       bx,
                       by,
                       fourMv,
                       p->pendingStore->bPrediction};
    // The residual is added and its bits cleared even if the pass fails; the caller still receives
    // the failure.
    const int r = runPass(p, pending);
    addPendingResidual(p, p->dstY, p->dstU, p->dstV);
    return r;
}

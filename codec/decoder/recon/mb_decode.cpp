#include "codec/decoder/recon/mb_decode.h"

#include "codec/common/kernels/kernels.h"
#include "codec/decoder/core/picture_state.h"
#include "codec/decoder/h263/mb_header.h"
#include "codec/decoder/h263/mv_decode.h"
#include "codec/decoder/h263/vlc_util.h"
#include "codec/decoder/recon/aic_pred.h"
#include "codec/decoder/recon/block_decode.h"
#include "codec/decoder/recon/mc_pb.h"
#include "codec/decoder/recon/mc_predict.h"

namespace
{

bool isPbPicture(const H263PictureState& s)
{
    return s.pictureType == 8 || s.pictureType == 2;
}

struct MbPlaces {
    int32_t address;
    int32_t lumaStride, chromaStride;
    uint8_t *y, *u, *v;
    uint8_t *bY, *bU, *bV;
};

MbPlaces places(const SegmentPosition* p, const SegmentMbState* st)
{
    const H263PictureState& s = *p->picture;
    MbPlaces m{};
    m.address = p->mby * s.mbsPerRow + p->mbx;
    m.lumaStride = s.paddedWidth;
    m.chromaStride = s.paddedWidth / 2;
    const intptr_t luma = intptr_t(16) * p->mby * m.lumaStride + 16 * p->mbx;
    const intptr_t chroma = intptr_t(8) * p->mby * m.chromaStride + 8 * p->mbx;
    m.y = st->y + luma, m.u = st->u + chroma, m.v = st->v + chroma;
    if (st->bY) m.bY = st->bY + luma, m.bU = st->bU + chroma, m.bV = st->bV + chroma;
    return m;
}

// Every row is one pending run, also with slices. A slice that ends inside a row could finish
// its last macroblock's overlapped prediction at once, its own vector standing in for the right
// neighbour's; this decoder keeps it pending for the next slice's first vector instead, because
// that is the prediction the encoder made (its reconstruction takes the right macroblock's
// vector across slice edges), and finishing early would drift from the encoder's reference.
// A successor that never comes (damage, a lost slice, the picture's end) finishes it with its
// own vector. The vector store still treats a slice's left and top edges as the picture's.
int obmcPosition(const SegmentPosition* p)
{
    const int last = p->picture->mbsPerRow - 1;
    if (p->mbx == 0 && p->mbx == last) return 2;
    return p->mbx == 0 ? -1 : (p->mbx == last ? 1 : 0);
}

// Annex I needs the macroblock's left and top availability and the first-row flag.
void intraArgs(const SegmentPosition* p, SegmentMbState* st, const MbPlaces& m, BlockDecodeArgs* a,
               int leftUn, int topUn)
{
    const H263PictureState& s = *p->picture;
    a->br = p->br;
    a->err = p->err;
    a->mq = s.mq;
    a->chromaStride = m.chromaStride;
    a->dstY = m.y, a->dstU = m.u, a->dstV = m.v;
    a->aicStore = st->aicStore;
    a->mbx = p->mbx, a->mby = p->mby, a->mbsPerRow = s.mbsPerRow;
    a->leftUnavailable = leftUn, a->topUnavailable = topUn;
    // A slice's own availability flags say where it starts; a GOB's first row (after a header)
    // sees no row above.
    a->firstRowFlag = s.ss ? 1 : int(p->firstRowFlag && p->mby == p->firstRow);
    a->status = &st->status;
}

int decodeIntraBlocks(const SegmentPosition* p, SegmentMbState* st, const MbPlaces& m, int cbpy,
                      int cbpc, int intraMode, int leftUn, int topUn)
{
    BlockDecodeArgs a{};
    intraArgs(p, st, m, &a, leftUn, topUn);
    a.cbpy = cbpy, a.cbpc = cbpc, a.quant = st->quant, a.intraMode = intraMode;
    return p->picture->aic ? blkDecodeAdvIntra(&a) : blkDecodeIntra(&a);
}

McPbParams pbParams(const SegmentPosition* p, SegmentMbState* st, const MbPlaces& m,
                    const int32_t* fx, const int32_t* fy, const int32_t* bx, const int32_t* by,
                    int fourVectors, int bPrediction)
{
    const H263PictureState& s = *p->picture;
    McPbParams q{};
    q.fwdRefY = st->refY, q.fwdRefU = st->refU, q.fwdRefV = st->refV;
    q.bwdRefY = st->y, q.bwdRefU = st->u, q.bwdRefV = st->v;
    q.dstY = m.bY, q.dstU = m.bU, q.dstV = m.bV;
    q.chromaX = 8 * p->mbx, q.chromaY = 8 * p->mby;
    q.chromaWidth = s.paddedWidth / 2, q.chromaHeight = s.paddedHeight / 2;
    q.mvStore = st->mvStore;
    q.fwdMvX = fx, q.fwdMvY = fy, q.bwdMvX = bx, q.bwdMvY = by;
    q.obmcPosition = obmcPosition(p);
    q.advancedPrediction = s.ap;
    q.extendedVectors = s.extendedVectors;
    q.fourVectors = fourVectors;
    q.pendingStore = st->pending;
    q.bPrediction = bPrediction;
    return q;
}

// A damaged macroblock counts as not decoded: 1, the macroblock decoders' damage result.
int dropDamaged(SegmentMbState* st, int32_t address)
{
    if (st->codedMap[address]) {
        st->codedMap[address] = 0;
        --st->decodedCount;
    }
    return 1;
}

// The end of a macroblock whose step did not give 0: a failure (-1) stays one, damage (1) drops
// the macroblock.
int abandonMb(SegmentMbState* st, int32_t address, int r)
{
    return r < 0 ? -1 : dropDamaged(st, address);
}

// The vectors of an inter macroblock: the P picture's, one per block, and for a PB frame the B
// block's forward and backward ones with its prediction mode (cleared by clearBVectors in PB
// frames only, as only they use them).
struct MbVectors {
    int32_t vx[4] = {}, vy[4] = {};
    int32_t fx[4], fy[4], bx[4], by[4];
    int bPrediction = 0;
    int fourMv = 0;
};

void clearBVectors(MbVectors* v)
{
    for (int i = 0; i < 4; ++i) v->fx[i] = v->fy[i] = v->bx[i] = v->by[i] = 0;
}

int readInterHeader(const SegmentPosition* p, SegmentMbState* st, int32_t address, InterMbHeader* h)
{
    const InterMbHeaderArgs args = mbInterHeaderArgs(*p->picture, st->quant, address);
    return mbGetInterHeader(p->br, p->err, &args, h, &st->status);
}

// The P vectors of a coded macroblock (a PB frame's macroblock without any still has the one
// its B block's direct prediction scales), or the not-coded mark: 0, 1 damaged, -1 failure.
int decodePVectors(const SegmentPosition* p, SegmentMbState* st, int32_t address,
                   const InterMbHeader& h, MbVectors* v)
{
    const H263PictureState& s = *p->picture;
    DecMvStore* mv = st->mvStore;
    if (!h.coded) {
        mvsSetNotCoded(&mv->store, p->mbx, p->mby, st->tag);
        st->codedMap[address] = 0;
        return 0;
    }
    st->codedMap[address] = 1;
    ++st->decodedCount;
    const bool intra = h.mbClass == 2;
    const int count = isPbPicture(s) && h.mvCount == 0 ? 1 : h.mvCount;
    const int topBorder = s.ss ? 1 : int(p->firstRowFlag && p->mby == p->firstRow);
    for (int i = 0; i < count; ++i) {
        uint16_t e = 0;
        mvDecodeH263(mv, h.mvdX[i], h.mvdY[i], &v->vx[i], &v->vy[i], v->fourMv ? i : 0, v->fourMv,
                     s.umv, topBorder, p->mbx, p->mby, st->tag, intra ? 2 : 1, &e, s.plusPtype,
                     s.uui);
        if (e == kMvsDiffXRange || e == kMvsDiffYRange) {
            st->status |= DEC_STATUS_DAMAGED;
            return 1;
        }
        if (e && e != kMvsOutOfRange) return -1;
    }
    if (!v->fourMv)
        for (int i = 1; i < 4; ++i) v->vx[i] = v->vx[0], v->vy[i] = v->vy[0];
    return 0;
}

// The B block's vectors of a PB frame: direct (scaled from the P vectors, with MVDB), or in an
// improved PB frame forward or backward alone.
void decodeBVectors(const SegmentPosition* p, SegmentMbState* st, const InterMbHeader& h,
                    MbVectors* v)
{
    const H263PictureState& s = *p->picture;
    DecMvStore* mv = st->mvStore;
    const int blocks = v->fourMv ? 4 : 1;
    const int mvdbX = h.mvdbPresent ? h.mvdbX : 0, mvdbY = h.mvdbPresent ? h.mvdbY : 0;
    if (s.pictureType == 8 || !h.coded) {
        mvDirectPb(mv, v->fx, v->fy, v->bx, v->by, v->vx, v->vy, mvdbX, mvdbY, s.trb, s.trDelta,
                   blocks, s.umv, p->mbx, p->mby, st->tag);
    } else {
        v->bPrediction = h.bPrediction;
        if (v->bPrediction == 0) {
            mvDirectPb(mv, v->fx, v->fy, v->bx, v->by, v->vx, v->vy, 0, 0, s.trb, s.trDelta, blocks,
                       s.umv, p->mbx, p->mby, st->tag);
        } else if (v->bPrediction == 1) {
            mvForwardImprovedPb(mv, v->fx, v->fy, v->bx, v->by, mvdbX, mvdbY, p->mbx, p->mby,
                                s.umv);
        } else {
            const int32_t zero[4] = {};
            mvDirectPb(mv, v->fx, v->fy, v->bx, v->by, zero, zero, 0, 0, s.trb, s.trDelta, 1, s.umv,
                       p->mbx, p->mby, st->tag);
            for (int i = 0; i < 4; ++i) v->bx[i] = v->by[i] = 0;
        }
    }
    mv->store.leftBPredType = h.coded ? v->bPrediction : 3;
}

// An intra macroblock of an inter picture: the overlapped prediction pending on its left is
// finished first, then its blocks decode as in an intra picture. 0, 1 damaged, -1 failure.
int decodeIntraInInter(const SegmentPosition* p, SegmentMbState* st, const MbPlaces& m,
                       const InterMbHeader& h, int leftUn, int topUn)
{
    const H263PictureState& s = *p->picture;
    DecMvStore* mv = st->mvStore;
    if (s.pictureType != 8) mvsSetIntra(&mv->store, p->mbx, p->mby, st->tag);
    mcFinishPendingMb(st->refY, m.y, 16 * p->mbx, 16 * p->mby, s.paddedWidth, s.paddedHeight, mv,
                      st->pending, s.ap, obmcPosition(p), s.roundingType);
    st->pending->pCbp = 0;
    st->pendingP = -1;
    return decodeIntraBlocks(p, st, m, h.cbpy, h.cbpc, h.intraMode, leftUn, topUn);
}

// The P macroblock's prediction from the reference and its coded residual blocks: 0, 1
// damaged, -1 failure.
int decodePBlocks(const SegmentPosition* p, SegmentMbState* st, const MbPlaces& m,
                  const InterMbHeader& h, const MbVectors& v)
{
    const H263PictureState& s = *p->picture;
    const int pos = obmcPosition(p);
    McMbParams q{};
    q.refY = st->refY, q.refU = st->refU, q.refV = st->refV;
    q.dstY = m.y, q.dstU = m.u, q.dstV = m.v;
    q.chromaX = 8 * p->mbx, q.chromaY = 8 * p->mby;
    q.chromaWidth = s.paddedWidth / 2, q.chromaHeight = s.paddedHeight / 2;
    q.mvStore = st->mvStore;
    q.mvX = v.vx, q.mvY = v.vy;
    q.obmcPosition = pos;
    q.advancedPrediction = s.ap;
    q.extendedVectors = s.extendedVectors;
    q.pendingStore = st->pending;
    q.roundingType = s.roundingType;
    q.fourVectors = v.fourMv;
    if (mcPredictInterMb(&q) < 0) {
        st->status |= DEC_STATUS_DAMAGED;
        return 1;
    }
    if (s.ap) st->pendingP = pos <= 0 ? m.address : -1;
    const int cbpy = h.coded ? h.cbpy : 0, cbpc = h.coded ? h.cbpc : 0;
    st->pending->pCbp = cbpy;
    if (!(cbpy | cbpc)) return 0;
    BlockDecodeArgs a{};
    a.br = p->br, a.err = p->err;
    a.cbpy = cbpy, a.cbpc = cbpc, a.quant = st->quant, a.mq = s.mq;
    a.chromaStride = m.chromaStride;
    a.dstY = m.y, a.dstU = m.u, a.dstV = m.v;
    a.advancedPrediction = s.ap, a.obmcPosition = pos, a.pending = st->pending;
    a.status = &st->status;
    return blkDecodeInterP(&a);
}

// A PB frame's B block: its bidirectional prediction and its coded residual at BQUANT: 0, 1
// damaged, -1 failure.
int decodeBBlock(const SegmentPosition* p, SegmentMbState* st, const MbPlaces& m,
                 const InterMbHeader& h, const MbVectors& v)
{
    const H263PictureState& s = *p->picture;
    const int pos = obmcPosition(p);
    const McPbParams q = pbParams(p, st, m, v.fx, v.fy, v.bx, v.by, v.fourMv, v.bPrediction);
    if (mcPredictPbBlock(&q) < 0) {
        st->status |= DEC_STATUS_DAMAGED;
        return 1;
    }
    if (s.ap) st->pendingB = pos <= 0 ? m.address : -1;
    const int cbpb = h.coded ? h.cbpb : 0;
    st->pending->bCbp = cbpb;
    if (!cbpb) return 0;
    BlockDecodeArgs a{};
    a.br = p->br, a.err = p->err;
    a.cbpy = cbpb, a.quant = mbBquant(s.dbquant, st->quant), a.mq = s.mq;
    a.chromaStride = m.chromaStride;
    a.dstY = m.bY, a.dstU = m.bU, a.dstV = m.bV;
    a.advancedPrediction = s.ap, a.obmcPosition = pos, a.pending = st->pending;
    a.status = &st->status;
    return blkDecodeInter(&a);
}

// A macroblock of a plain P picture (no PB frame, overlapped prediction, advanced intra coding
// or extended vectors) whose COD bit is 1: the steps the general path takes for it, without its
// records: the COD bit, the vector store's neighbour state and not-coded mark, and the copy of
// the reference at the zero vector. False, having read nothing, for any other macroblock.
bool decodeSkippedMb(const SegmentPosition* p, SegmentMbState* st, const MbPlaces& m)
{
    const H263PictureState& s = *p->picture;
    BitBuffer* br = p->br;
    if (s.pictureType != 1 || s.ap || s.aic || s.extendedVectors || br->bitsLeft == 0 ||
        vlcPeek(1, br) != 1)
        return false;
    vlcConsume(1, br, p->err);
    int leftUn = 0, topUn = 0;
    mvNeighbourAvailability(st->mvStore, p->mbx, p->mby, s.ss ? p->firstMbOfSlice : -1, s.mbsPerRow,
                            &leftUn, &topUn);
    mvsSetNotCoded(&st->mvStore->store, p->mbx, p->mby, st->tag);
    st->codedMap[m.address] = 0;
    const PixelKernels& k = codecKernels().pixel;
    const int rt = s.roundingType ? 1 : 0;
    const intptr_t luma = m.y - st->y, chroma = m.u - st->u;
    k.predict8x2(st->refU + chroma, st->refV + chroma, m.u, m.v, m.chromaStride, m.chromaStride, 0,
                 0, rt);
    k.predict16(st->refY + luma, m.y, 16, m.lumaStride, m.lumaStride, 0, 0, rt);
    st->pending->pCbp = 0;
    return true;
}

void advance(SegmentPosition* p)
{
    if (++p->mbx == p->picture->mbsPerRow) {
        p->mbx = 0;
        ++p->mby;
    }
}

} // namespace

InterMbHeaderArgs mbInterHeaderArgs(const H263PictureState& s, int32_t quant, int32_t address)
{
    InterMbHeaderArgs args{};
    args.pictureType = s.pictureType;
    args.plusPtype = s.plusPtype;
    args.umv = s.umv;
    args.fourMvAllowed = s.ap;
    args.df = s.df;
    args.mq = s.mq;
    args.customFormat = s.customFormat;
    args.quant = quant;
    args.firstMbOfPicture = address == 0;
    args.aic = s.aic;
    return args;
}

int mbDecodeIntra(SegmentPosition* p, SegmentMbState* st)
{
    const H263PictureState& s = *p->picture;
    const MbPlaces m = places(p, st);
    st->codedMap[m.address] = 1;
    ++st->decodedCount;
    IntraMbHeader h{};
    const IntraMbHeaderArgs args{s.mq, st->quant, s.aic, 0};
    int r = mbGetIntraHeader(p->br, p->err, &args, &h, &st->status);
    if (r < 0) return -1;
    if (r == 1) return dropDamaged(st, m.address);
    st->quant = h.quant;
    int leftUn = 0, topUn = 0;
    mvNeighbourAvailability(st->mvStore, p->mbx, p->mby, s.ss ? p->firstMbOfSlice : -1, s.mbsPerRow,
                            &leftUn, &topUn);
    if (s.aic && st->aicStore->mbTypes) st->aicStore->mbTypes[m.address] = h.mbType;
    r = decodeIntraBlocks(p, st, m, h.cbpy, h.cbpc, h.intraMode, leftUn, topUn);
    if (r < 0) return -1;
    return r == 1 ? dropDamaged(st, m.address) : 0;
}

int mbDecodeInter(SegmentPosition* p, SegmentMbState* st)
{
    const H263PictureState& s = *p->picture;
    const MbPlaces m = places(p, st);
    if (decodeSkippedMb(p, st, m)) return 0;

    InterMbHeader h; // the reader clears it first
    int r = readInterHeader(p, st, m.address, &h);
    if (r != 0) return abandonMb(st, m.address, r);
    st->quant = h.quant;
    int leftUn = 0, topUn = 0;
    mvNeighbourAvailability(st->mvStore, p->mbx, p->mby, s.ss ? p->firstMbOfSlice : -1, s.mbsPerRow,
                            &leftUn, &topUn);

    MbVectors v;
    v.fourMv = h.coded && h.mvCount == 4;
    if ((r = decodePVectors(p, st, m.address, h, &v)) != 0) return abandonMb(st, m.address, r);
    if (isPbPicture(s)) {
        clearBVectors(&v);
        decodeBVectors(p, st, h, &v);
    }
    if (s.aic && st->aicStore->mbTypes) st->aicStore->mbTypes[m.address] = h.coded ? h.mbType : 0;

    const bool intra = h.coded && h.mbClass == 2;
    r = intra ? decodeIntraInInter(p, st, m, h, leftUn, topUn) : decodePBlocks(p, st, m, h, v);
    if (r != 0) return abandonMb(st, m.address, r);
    if (isPbPicture(s) && m.bY && (r = decodeBBlock(p, st, m, h, v)) != 0)
        return abandonMb(st, m.address, r);
    return 0;
}

void mbFinishSegment(SegmentPosition* p, SegmentMbState* st)
{
    const H263PictureState& s = *p->picture;
    if (!s.ap || s.pictureType == 0) return;
    const int current = p->mby * s.mbsPerRow + p->mbx;
    if (st->pendingP >= 0) {
        const int mbx = st->pendingP % s.mbsPerRow, mby = st->pendingP / s.mbsPerRow;
        // A macroblock that failed after its prediction leaves no usable residual.
        if (st->pendingP == current) st->pending->pCbp = 0;
        SegmentPosition at = *p;
        at.mbx = mbx, at.mby = mby;
        const MbPlaces m = places(&at, st);
        mcObmcSegmentEnd(st->pending, st->mvStore, s.paddedWidth, s.paddedHeight, m.y, 16 * mbx,
                         16 * mby, st->refY, s.roundingType, -1);
        st->pendingP = -1;
    }
    if (st->pendingB >= 0 && st->bY) {
        const int mbx = st->pendingB % s.mbsPerRow, mby = st->pendingB / s.mbsPerRow;
        if (st->pendingB == current) st->pending->bCbp = 0;
        SegmentPosition at = *p;
        at.mbx = mbx, at.mby = mby;
        const MbPlaces m = places(&at, st);
        const McPbParams q = pbParams(&at, st, m, nullptr, nullptr, nullptr, nullptr, 0, 0);
        mcPbSegmentEnd(&q);
        st->pendingB = -1;
    }
    st->pending->pCbp = st->pending->bCbp = 0;
}

namespace
{

int segmentLoop(SegmentPosition* p, SegmentMbState* st, uint32_t* perMbQuant, bool intra)
{
    const H263PictureState& s = *p->picture;
    const int rows = s.paddedHeight / 16;
    for (int i = 0; i < p->count; ++i) {
        if (p->mby >= rows) {
            st->stop = 1;
            return 0;
        }
        const int address = p->mby * s.mbsPerRow + p->mbx;
        const int r = intra ? mbDecodeIntra(p, st) : mbDecodeInter(p, st);
        if (r < 0) return -1;
        if (r == 1) {
            mbFinishSegment(p, st);
            st->stop = 1;
            return 0;
        }
        if (perMbQuant) perMbQuant[address] = uint32_t(st->quant);
        if (st->reachedMap) st->reachedMap[address] = 1;
        advance(p);
    }
    return 0;
}

} // namespace

int mbDecodeIntraSegment(SegmentPosition* p, SegmentMbState* st, uint32_t* perMbQuant)
{
    return segmentLoop(p, st, perMbQuant, true);
}

int mbDecodeInterSegment(SegmentPosition* p, SegmentMbState* st, uint32_t* perMbQuant)
{
    return segmentLoop(p, st, perMbQuant, false);
}

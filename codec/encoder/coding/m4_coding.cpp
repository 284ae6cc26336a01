#include "codec/encoder/coding/m4_coding.h"

#include "codec/common/acdc_pred.h"
#include "codec/common/kernels/fdct_quant.h"
#include "codec/common/kernels/idct.h"
#include "codec/common/kernels/pixel_kernels.h"
#include "codec/common/mv_store.h"
#include "codec/encoder/bitstream/h263_mb_writer.h"
#include "codec/encoder/bitstream/m4_writer.h"
#include "codec/encoder/coding/mb_coding.h"
#include "codec/encoder/coding/picture_steps.h"
#include "codec/encoder/coding/recon_predict.h"
#include "codec/encoder/enc_context.h"
#include "codec/encoder/enc_instance.h"
#include "codec/encoder/motion/motion_search.h"
#include "codec/encoder/motion/search_control.h"
#include "codec/encoder/rate_control.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace
{

void copyBlock(const uint8_t* src, uint8_t* dst, int stride, int size)
{
    for (int r = 0; r < size; ++r)
        std::memcpy(dst + static_cast<ptrdiff_t>(r) * stride,
                    src + static_cast<ptrdiff_t>(r) * stride, static_cast<size_t>(size));
}

bool partitioned(const EncContext* c)
{
    return c->params->dataPartitioning != 0;
}

// Intra block k from the source into the reconstruction: AC levels by division, the DC level by
// the block's DC scaler. Returns the reconstructed DC (level x scaler).
int intraBlock(EncContext* c, int k, uint32_t qp, int scaler, const uint8_t* src, uint8_t* dst,
               int stride)
{
    const KernelTable* kt = &c->kernels;
    const int q = static_cast<int>(qp), chroma = k >= 4 ? 1 : 0;
    int8_t* levels = c->levelBytes + 64 * k;
    int32_t coef[64], rec[64];
    KCALL(kt, fdctPixels, src, coef, stride, 1);
    // The fine quantisers never reach the fused or MMX forms.
    if (qp <= 3)
        quantIntraDiv(coef, levels, q, 1, 0, chroma, 0);
    else
        KCALL(kt, quantIntraDiv, coef, levels, q, 1, 0, chroma, 0);
    const int dc = std::clamp((scaler / 2 + coef[0]) / scaler, 1, 254);
    levels[0] = static_cast<int8_t>(static_cast<uint8_t>(dc));
    if (qp <= 3)
        dqBlockBytes2(levels, rec, q, 1, 0, chroma, 0);
    else
        KCALL(kt, dqBytes2, levels, rec, q, 1, 0, chroma, 0);
    rec[0] = dc * scaler;
    KCALL(kt, idctClipStore, rec, dst, stride, 1);
    return dc * scaler;
}

void levelsToInts(const int8_t* bytes, int32_t* ints)
{
    for (int i = 0; i < 384; ++i) ints[i] = bytes[i];
}

int putHeader(EncContext* c, int type, int notCoded, uint32_t cbp, int dquant, int acPred)
{
    return partitioned(c) ? m4PutMbHeaderDp(c, type, notCoded, cbp, dquant, acPred)
                          : m4PutMbHeader(c, type, notCoded, cbp, dquant, acPred);
}

// An intra macroblock of an I- or P-VOP at quantiser qp; dquant is the change carried by an
// INTRA+Q macroblock (0: none).
int intraMb(EncContext* c, uint32_t mbIndex, uint32_t k, uint32_t qp, int dquant)
{
    AcdcPredStore* store = c->acdcStore;
    const MbPlaces m = encMbPlaces(c, mbIndex);
    const int q = static_cast<int>(qp);
    const int scalerLuma = acdcDcScaler(q, 1), scalerChroma = acdcDcScaler(q, 2);
    for (int b = 0; b < 6; ++b) {
        int plane;
        size_t off;
        encBlockPlace(m, b, &plane, &off);
        const int dcRecon =
            intraBlock(c, b, qp, b < 4 ? scalerLuma : scalerChroma, m.source[plane] + off,
                       m.recon[plane] + off, m.stride[plane]);
        // The neighbours predict from the quantised levels, before any AC prediction.
        acdcStoreLevels(store, static_cast<int>(mbIndex), b, c->levelBytes + 64 * b, q, dcRecon);
    }
    const int dcAsAc = dcVlcSwitch(static_cast<int>(c->dcVlcThreshold), q);
    uint32_t cbp = cbpFromLevels(dcAsAc, c->levelBytes, MB_INTRA, 64, 6);

    // Neighbours in an earlier video packet are out of reach; in a P-VOP also those that hold
    // no predictors (not intra), and AC prediction is not tried there.
    const uint32_t w = c->mbsPerRow, mbx = mbIndex % w;
    const int mb = static_cast<int>(mbIndex), wi = static_cast<int>(w);
    const bool inter = c->pictureType == 1;
    int leftOut = k == 0, topOut = k < w, topLeftOut = k <= w;
    if (inter) {
        leftOut = leftOut || mbx == 0 || !acdcQpValid(store, mb - 1);
        topOut = topOut || !acdcQpValid(store, mb - wi);
        topLeftOut = topLeftOut || mbx == 0 || !acdcQpValid(store, mb - wi - 1);
    }
    int32_t dcDiff[6] = {}, direction[6] = {};
    int newCbp = 0;
    encAcdcPredict(store, q, c->levelBytes, dcDiff, &newCbp, mb, topOut, leftOut, topLeftOut,
                   scalerLuma, scalerChroma, direction, inter ? 0 : 1);
    const int acPred = store->acPredFlag ? 1 : 0;
    if (acPred) cbp = static_cast<uint32_t>(newCbp);

    const int type = dquant != 0 ? MB_INTRA_Q : MB_INTRA;
    if (putHeader(c, type, 0, cbp, dquant, acPred) < 0) return -1;
    int32_t levels[384];
    levelsToInts(c->levelBytes, levels);
    // Coded with the AC table, the DC is the first coefficient and carries its difference.
    if (dcAsAc)
        for (int b = 0; b < 6; ++b) levels[64 * b] = dcDiff[b];
    int dirs[6];
    for (int b = 0; b < 6; ++b) dirs[b] = static_cast<int>(direction[b]);
    return m4PutTexture(c, levels, type, dcDiff, cbp, dcAsAc, dirs, partitioned(c) ? 1 : 0) < 0 ? -1
                                                                                                : 0;
}

void notIntra(EncContext* c, uint32_t mbIndex)
{
    acdcStoreLevels(c->acdcStore, static_cast<int>(mbIndex), 0, nullptr, 0, 0);
}

// Bits of the picture so far, the partitions still to be appended included.
uint32_t pictureBits(const EncContext* c)
{
    uint32_t bits = bwBitPosition(c->bitstream->writer);
    if (partitioned(c))
        for (const EncBitWriter* w : c->partitionWriters)
            if (w) bits += bwBitPosition(w);
    return bits;
}

// Ends the video packet before macroblock m and starts the next: partitions, stuffing, the
// packet header (with the header extension on the picture's first packet header).
int startPacket(EncContext* c, uint32_t m, uint32_t qp, bool headerExtension)
{
    if (partitioned(c) && m4PutPartitions(c) < 0) return -1;
    if (m4PutStuffing(c->bitstream) < 0) return -1;
    return m4PutVideoPacketHeader(c, m, headerExtension ? 1 : 0, qp) < 0 ? -1 : 0;
}

int endPicture(EncContext* c)
{
    // With data partitioning the picture's last (or only) packet carries its partitions too.
    if (partitioned(c) && m4PutPartitions(c) < 0) return -1;
    return m4PutStuffing(c->bitstream) < 0 ? -1 : 0;
}

// The buffers an MPEG-4 picture needs: the predictor store emptied for the row, the partition
// writers when partitioning.
bool pictureBuffers(EncContext* c)
{
    if (!c->acdcStore || acdcStoreInit(c->acdcStore, static_cast<int>(c->mbsPerRow)) != 0)
        return false;
    if (partitioned(c))
        for (EncBitWriter* w : c->partitionWriters)
            if (!w) return false;
    return true;
}

} // namespace

int encM4IntraPictureMb(EncContext* c, uint32_t mbIndex, uint32_t k, uint32_t qp)
{
    return intraMb(c, mbIndex, k, qp, 0);
}

int encM4InterPictureMb(EncContext* c, uint32_t mbIndex, uint32_t k, uint32_t* previousQp,
                        uint32_t qp, int mode, const int32_t* vx, const int32_t* vy,
                        const int32_t* dx, const int32_t* dy, uint8_t** mbAddress,
                        uint32_t* codedInSegment)
{
    const EncParams* p = c->params;
    const bool four = (mode & MB_MODE_FOUR_VECTORS) != 0;
    const int kind = mode & 15;
    const MbPlaces m = encMbPlaces(c, mbIndex);
    if (mbAddress) *mbAddress = m.recon[0];

    // The quantiser moves by at most 2 per macroblock, and never with four vectors.
    const uint32_t prev = *previousQp;
    int d = 0;
    if (p->bitRate != 0 && !four)
        d = std::clamp(static_cast<int>(qp) - static_cast<int>(prev), -2, 2);
    const uint32_t q = static_cast<uint32_t>(static_cast<int>(prev) + d);

    auto notCoded = [&]() {
        if (putHeader(c, MB_INTER, 1, 0, 0, 0) < 0) return -1;
        ++c->mbModeCounts[2];
        notIntra(c, mbIndex);
        return 0;
    };

    if (kind == MB_MODE_NOT_CODED) {
        const size_t lo = static_cast<size_t>(m.recon[0] - c->recon.y.data);
        const size_t co = static_cast<size_t>(m.recon[1] - c->recon.u.data);
        copyBlock(c->reference.y.data + lo, m.recon[0], m.stride[0], 16);
        copyBlock(c->reference.u.data + co, m.recon[1], m.stride[1], 8);
        copyBlock(c->reference.v.data + co, m.recon[2], m.stride[2], 8);
        return notCoded();
    }

    if (kind == MB_MODE_INTRA) {
        if (intraMb(c, mbIndex, k, q, d) < 0) return -1;
        ++c->mbModeCounts[0];
        ++*codedInSegment;
        *previousQp = q;
        return 0;
    }

    encPredictMacroblock(c, m.recon[0], m.recon[1], m.recon[2], vx, vy, mbIndex, four ? 1 : 0);
    int32_t* res = c->residual;
    for (int b = 0; b < 4; ++b) encInterBlock(c, b, q, res + (b >> 1) * 128 + (b & 1) * 8, 16, 0);
    encInterBlock(c, 4, q, res + 256, 8, 0);
    encInterBlock(c, 5, q, res + 320, 8, 0);
    for (int r = 0; r < 16; ++r) {
        uint8_t* row = m.recon[0] + r * m.stride[0];
        for (int x = 0; x < 16; ++x) row[x] = clipPixel(row[x] + res[r * 16 + x]);
    }
    for (int plane = 1; plane < 3; ++plane)
        for (int r = 0; r < 8; ++r) {
            uint8_t* row = m.recon[plane] + r * m.stride[plane];
            const int32_t* v = res + 256 + 64 * (plane - 1) + r * 8;
            for (int x = 0; x < 8; ++x) row[x] = clipPixel(row[x] + v[x]);
        }
    const uint32_t cbp = cbpFromLevels(0, c->levelBytes, MB_INTER, 64, 6);
    // Nothing to send: a not-coded macroblock, and the quantiser stays.
    if (cbp == 0 && !four && vx[0] == 0 && vy[0] == 0) return notCoded();

    const int type = four ? MB_INTER4V : (d != 0 ? MB_INTER_Q : MB_INTER);
    const int dp = partitioned(c) ? 1 : 0;
    if (putHeader(c, type, 0, cbp, d, 0) < 0) return -1;
    if (m4PutMvs(c, four ? MVS_FOUR_VECTORS : 0, dx, dy, c->mvStore->range, dp) < 0) return -1;
    int32_t levels[384];
    levelsToInts(c->levelBytes, levels);
    if (m4PutTexture(c, levels, type, nullptr, cbp, 0, nullptr, dp) < 0) return -1;
    ++c->mbModeCounts[four ? 3 : 1];
    ++*codedInSegment;
    *previousQp = q;
    notIntra(c, mbIndex);
    return 0;
}

int encM4IntraPicture(EncContext* c)
{
    EncParams* p = c->params;
    if (!pictureBuffers(c)) return 1;
    c->gobNumber = 0;
    c->mbModeCounts[0] = c->mbCount;
    c->mbModeCounts[1] = c->mbModeCounts[2] = c->mbModeCounts[3] = 0;
    // The first VOP keeps the bits of the sequence headers written before it.
    if (!(c->codedPictures == 0 && c->timeStamp == p->firstTimeStamp))
        encBitCountersClear(c->bitstream->counters);
    // A group of VOPs opens every intra VOP but the first; written after the counters are
    // cleared so that its bits count with the picture.
    if (p->govHeaders && c->codedPictures > 0 && m4PutGovHeader(c) < 0) return -1;
    const uint32_t qp = c->intraQpNow;
    if (m4PutVopHeader(c) < 0) return -1;

    const int budget = p->videoPacketBits;
    bool firstHeader = true;
    uint32_t k = 0, segStart = pictureBits(c);
    for (uint32_t m = 0; m < c->mbCount; ++m) {
        if (budget > 0 && k > 0) {
            const uint32_t bits = pictureBits(c) - segStart;
            if (bits >= static_cast<uint32_t>(budget) || k > 3 * c->mbsPerRow) {
                if (startPacket(c, m, qp, firstHeader) < 0) return -1;
                firstHeader = false;
                k = 0;
            }
        }
        if (k == 0) segStart = pictureBits(c);
        if (encM4IntraPictureMb(c, m, k, qp) < 0) return -1;
        ++k;
    }
    if (endPicture(c) < 0) return -1;
    if (c->codedPictures == 0) c->qpMean = static_cast<float>(qp);
    encAccumulateStatistics(c, 0.0f, 0.0f, 0.0f);
    encWriteReconstruction(c);
    return 0;
}

int encM4InterPicture(EncContext* c)
{
    EncParams* p = c->params;
    if (!pictureBuffers(c)) return 1;
    c->gobNumber = 0;
    std::memset(c->mbModeCounts, 0, sizeof c->mbModeCounts);
    encBitCountersClear(c->bitstream->counters);

    const bool rateControl = p->bitRate != 0 && c->rateControl;
    const uint32_t qp = rateControl ? encFrameQuantizer(c) : c->interQpNow;
    if (!encReferenceEnsure(c)) return 1;
    SearchControl* s = c->searchControl;
    if (!c->paddedRef) s->reference = c->reference.y.data;
    encMakePaddedReference(c);
    c->interQpNow = qp;
    // Every P-VOP flips the rounding of motion compensation.
    s->roundingType ^= 1;
    c->roundingType = s->roundingType;
    if (m4PutVopHeader(c) < 0) return -1;

    const int budget = p->videoPacketBits;
    const bool packets = budget > 0;
    bool firstHeader = true;
    uint32_t wantQp = qp, prevQp = qp;
    uint32_t k = 0, coded = 0, segStart = pictureBits(c);
    float qpSum = 0.0f;

    auto packet = [&](uint32_t m) -> int {
        if (rateControl)
            wantQp = encUpdateQuantizer(c, encBitCountersTotal(c->bitstream->counters), m,
                                        p->noLocalQpAdjustment);
        if (startPacket(c, m, wantQp, firstHeader) < 0) return -1;
        firstHeader = false;
        k = coded = 0;
        prevQp = wantQp;
        segStart = pictureBits(c);
        return 0;
    };

    const size_t w = p->codedWidth;
    for (uint32_t m = 0; m < c->mbCount; ++m) {
        bool start = false, startIfIntra = false;
        if (m > 0 && packets && k >= 1) {
            // The macroblock joins the packet when its estimate fits the budget; one that only
            // fits as an inter macroblock starts a packet should the search make it intra.
            const int b = static_cast<int>(pictureBits(c) - segStart);
            const EncSegmentFit fit = encSegmentFit(b, budget, k, coded, wantQp, c->mbsPerRow);
            if (fit == SEGMENT_FITS_IF_INTER)
                startIfIntra = true;
            else if (fit == SEGMENT_FULL)
                start = true;
        }
        if (start && packet(m) < 0) return -1;

        int mode = 0;
        int32_t vx[4], vy[4], dx[4], dy[4], px[4], py[4];
        uint8_t* recon = c->recon.y.data + (m / c->mbsPerRow) * 16 * w + (m % c->mbsPerRow) * 16;
        if (encMacroblockMotion(c, recon, c->curY, vx, vy, dx, dy, px, py, m, k, &mode, 0) < 0)
            return -1;
        if (startIfIntra && (mode & 15) == MB_MODE_INTRA && packet(m) < 0) return -1;
        encTraceMb(c, m, mode, vx, vy);
        if (encM4InterPictureMb(c, m, k, &prevQp, wantQp, mode, vx, vy, dx, dy,
                                /*mbAddress=*/nullptr, &coded) < 0)
            return -1;
        qpSum += static_cast<float>(prevQp);
        ++k;
    }
    if (endPicture(c) < 0) return -1;
    c->qpMean = qpSum / static_cast<float>(c->mbCount);
    encInterPictureStatistics(c);
    encWriteReconstruction(c);
    return 0;
}

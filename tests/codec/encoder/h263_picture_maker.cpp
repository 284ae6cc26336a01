#include "tests/codec/encoder/h263_picture_maker.h"

#include "codec/common/kernels/idct.h"
#include "codec/encoder/bitstream/h263_header_writer.h"
#include "codec/encoder/bitstream/h263_mb_writer.h"
#include "codec/encoder/bitstream/h263_vlc_tables.h"
#include "codec/encoder/coding/adv_intra.h"
#include "codec/encoder/enc_instance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace
{

int median3(int a, int b, int c)
{
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

uint8_t clip255(int v)
{
    return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

// Annex T Table T.1: the new QUANT of the two-bit DQUANT codes "10" (2) and "11" (3).
uint32_t annexTQuant(uint32_t q, int code)
{
    if (code == 2) return q == 1 ? 3 : (q < 11 ? q - 1 : (q < 21 ? q - 2 : q - 3));
    return q < 11 ? q + 1 : (q < 21 ? q + 2 : (q < 31 ? std::min(q + 3, 31u) : 26));
}

// Half-pel prediction of a size x size block at vector (vx, vy), rounding type 0; positions
// outside the reference repeat its edge pixels.
void predictBlock(const std::vector<uint8_t>& ref, std::vector<uint8_t>& dst, int stride,
                  int height, int x0, int y0, int size, int vx, int vy)
{
    const int ix = x0 + (vx >> 1), iy = y0 + (vy >> 1);
    const int fx = vx & 1, fy = vy & 1;
    auto at = [&](int x, int y) {
        return ref[static_cast<size_t>(std::clamp(y, 0, height - 1)) * stride +
                   std::clamp(x, 0, stride - 1)];
    };
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const int a = at(ix + x, iy + y), b = at(ix + x + 1, iy + y);
            const int c = at(ix + x, iy + y + 1), d = at(ix + x + 1, iy + y + 1);
            int v;
            if (fx && fy)
                v = (a + b + c + d + 2) >> 2;
            else if (fx)
                v = (a + b + 1) >> 1;
            else if (fy)
                v = (a + c + 1) >> 1;
            else
                v = a;
            dst[static_cast<size_t>(y0 + y) * stride + x0 + x] = static_cast<uint8_t>(v);
        }
}

} // namespace

PictureMaker::PictureMaker(const PictureOptions& o) : m_opt(o)
{
    m_ctx = encCreate(0);
    if (!m_ctx) return;
    EncParams* p = m_ctx->params;
    p->sourceFormat = o.format;
    p->codedWidth = o.width;
    p->codedHeight = o.height;
    p->advancedIntraCoding = o.aic;
    p->modifiedQuantization = o.mq;
    p->unrestrictedMv = o.umv;
    p->gobHeaderInterval = o.gobHeaderInterval;
    p->slicesByBits = o.slicesByBits;
    if (!encFramesAlloc(m_ctx) || !encReferenceRemake(m_ctx)) {
        encDestroy(m_ctx);
        m_ctx = nullptr;
        return;
    }
    const size_t luma = static_cast<size_t>(p->codedWidth) * p->codedHeight;
    m_rec[0].assign(luma, 0);
    m_rec[1].assign(luma / 4, 0);
    m_rec[2].assign(luma / 4, 0);
    setCapacity(0);
}

PictureMaker::~PictureMaker()
{
    encDestroy(m_ctx);
    std::free(m_buffer);
}

void PictureMaker::setCapacity(size_t capacity)
{
    std::free(m_buffer);
    m_capacity = capacity ? capacity : static_cast<size_t>(m_ctx->mbCount) * 1600 + 4096;
    m_buffer = static_cast<uint8_t*>(std::malloc(m_capacity));
    std::memset(m_buffer, 0, m_capacity);
}

int PictureMaker::beginPicture(bool intra, uint32_t qp)
{
    EncContext* c = m_ctx;
    std::memset(m_buffer, 0, m_capacity);
    bwAttach(c->bitstream->writer, m_buffer, static_cast<uint32_t>(m_capacity));
    encBitCountersClear(c->bitstream->counters);
    if (c->params->advancedIntraCoding && !c->params->modifiedQuantization) qp = std::max(qp, 8u);
    m_qp = qp;
    m_intra = intra;
    c->pictureType = intra ? 0 : 1;
    c->intraQpNow = c->interQpNow = qp;
    c->temporalReference = static_cast<uint32_t>(m_tr++ & 0xFF);
    c->gobNumber = 0;
    m_mb = 0;
    m_segmentStart = 0;
    for (int p = 0; p < 3; ++p) m_ref[p] = m_rec[p];
    std::memset(c->mbMode, 0, c->mbCount);
    m_aicStore.assign(static_cast<size_t>(c->mbsPerRow) * AIC_ENTRY_VALUES, 0);
    m_mvx.assign(static_cast<size_t>(c->mbCount) * 4, 0);
    m_mvy.assign(static_cast<size_t>(c->mbCount) * 4, 0);
    int r = h263PutPictureHeader(c);
    if (r >= 0 && c->params->slicesByBits) r = h263PutSliceHeader(c, 0, m_qp, 0, 1);
    return r < 0 ? r : 0;
}

void PictureMaker::startSegmentIfDue()
{
    EncContext* c = m_ctx;
    if (m_mb == 0) return;
    auto nextQuant = [&]() {
        if (m_opt.segmentQuantStep)
            m_qp = (m_qp - 1 + static_cast<uint32_t>(m_opt.segmentQuantStep)) % 31 + 1;
    };
    if (m_opt.gobHeaderInterval && m_mb % c->mbsPerGob == 0) {
        const uint32_t g = m_mb / c->mbsPerGob;
        if (g % m_opt.gobHeaderInterval == 0 && g < c->gobCount) {
            nextQuant();
            c->gobNumber = g;
            h263PutGobHeader(c, m_qp);
            m_segmentStart = m_mb;
        }
    }
    if (m_opt.slicesByBits && m_opt.sliceMbs && m_mb % m_opt.sliceMbs == 0) {
        nextQuant();
        h263PutAlign(c->bitstream);
        h263PutSliceHeader(c, m_mb, m_qp, 0, 0);
        m_segmentStart = m_mb;
    }
}

void PictureMaker::aicReconstructBlock(int mode, int block, const int32_t* levels, int32_t rec[384])
{
    EncContext* c = m_ctx;
    const int mbx = static_cast<int>(m_mb % c->mbsPerRow);
    const int mby = static_cast<int>(m_mb / c->mbsPerRow);
    const int32_t* above = &m_aicStore[static_cast<size_t>(mbx) * AIC_ENTRY_VALUES];
    const int32_t* left = mbx > 0 ? above - AIC_ENTRY_VALUES : nullptr;
    const int aboveUnavailable = m_mb < m_segmentStart + c->mbsPerRow;
    const int leftUnavailable = m_mb == m_segmentStart;
    int32_t zero[64] = {};
    dqBlock(levels ? levels : zero, rec + 64 * block, static_cast<int>(m_qp), 1, 1,
            block >= 4 && c->params->modifiedQuantization);
    aicAddPrediction(c->mbMode, mbx, mby, aboveUnavailable, leftUnavailable,
                     static_cast<int>(c->params->codedWidth), above, left, rec, block, mode);
}

void PictureMaker::addResidual(const int32_t* levels, int block, int mbx, int mby, bool intra,
                               int qp)
{
    const uint32_t w = m_ctx->params->codedWidth;
    const bool chroma = block >= 4;
    int32_t coef[64];
    int32_t lv[64];
    std::memcpy(lv, levels + 64 * block, sizeof lv);
    dqBlock(lv, coef, qp, intra, 0, chroma && m_opt.mq);
    idctFloat(coef);
    const int stride = chroma ? static_cast<int>(w / 2) : static_cast<int>(w);
    const int x0 = chroma ? 8 * mbx : 16 * mbx + 8 * (block & 1);
    const int y0 = chroma ? 8 * mby : 16 * mby + 8 * ((block >> 1) & 1);
    std::vector<uint8_t>& plane = m_rec[chroma ? block - 3 : 0];
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            uint8_t& px = plane[static_cast<size_t>(y0 + y) * stride + x0 + x];
            px = clip255((intra ? 0 : px) + coef[8 * y + x]);
        }
}

int PictureMaker::intraMb(int mbType, const MbLevels& in, int aicMode, int dquant, bool escape)
{
    EncContext* c = m_ctx;
    const EncParams* p = c->params;
    startSegmentIfDue();
    const int mbx = static_cast<int>(m_mb % c->mbsPerRow),
              mby = static_cast<int>(m_mb / c->mbsPerRow);
    if (mbType == MB_INTRA_Q) {
        if (!p->modifiedQuantization)
            m_qp = static_cast<uint32_t>(static_cast<int>(m_qp) + dquant);
        else if (escape)
            m_qp = static_cast<uint32_t>(dquant);
        else
            m_qp = annexTQuant(m_qp, dquant);
        c->dquantKind = escape ? 0 : 2;
    }
    const bool aic = p->advancedIntraCoding;
    c->aicMode = aic ? static_cast<uint32_t>(aicMode) : 0;
    uint32_t cbp = 0;
    for (int k = 0; k < 6; ++k)
        for (int i = aic ? 0 : 1; i < 64; ++i)
            if (in.level[64 * k + i]) cbp |= 32u >> k;
    int r = h263PutMbHeader(c, mbType, 0, cbp, 0, dquant);
    const bool ints = p->modifiedQuantization && m_qp < 8;
    if (r >= 0) {
        if (ints) {
            r = h263PutBlocksInt(c, in.level, mbType, cbp, 0);
        } else {
            int8_t bytes[384];
            for (int i = 0; i < 384; ++i) bytes[i] = static_cast<int8_t>(in.level[i]);
            r = h263PutBlocks(c, bytes, mbType, cbp, 0);
        }
    }
    if (aic) {
        // Reconstructed coefficients: 2 QP L plus the prediction; then the pixels.
        int32_t rec[384];
        const int32_t* above = &m_aicStore[static_cast<size_t>(mbx) * AIC_ENTRY_VALUES];
        const int32_t* left = mbx > 0 ? above - AIC_ENTRY_VALUES : nullptr;
        const int aboveUnavailable = m_mb < m_segmentStart + c->mbsPerRow;
        const int leftUnavailable = m_mb == m_segmentStart;
        for (int k = 0; k < 6; ++k) {
            dqBlock(in.level + 64 * k, rec + 64 * k, static_cast<int>(m_qp), 1, 1,
                    k >= 4 && p->modifiedQuantization);
            aicAddPrediction(c->mbMode, mbx, mby, aboveUnavailable, leftUnavailable,
                             static_cast<int>(p->codedWidth), above, left, rec, k, aicMode);
            int32_t copy[64];
            std::memcpy(copy, rec + 64 * k, sizeof copy);
            const bool chroma = k >= 4;
            const uint32_t w = p->codedWidth;
            const int stride = chroma ? static_cast<int>(w / 2) : static_cast<int>(w);
            const int x0 = chroma ? 8 * mbx : 16 * mbx + 8 * (k & 1);
            const int y0 = chroma ? 8 * mby : 16 * mby + 8 * ((k >> 1) & 1);
            uint8_t* dst = &m_rec[chroma ? k - 3 : 0][static_cast<size_t>(y0) * stride + x0];
            idctClipStore(copy, dst, stride, 1);
        }
        aicSaveEdges(rec, &m_aicStore[static_cast<size_t>(mbx) * AIC_ENTRY_VALUES]);
    } else {
        for (int k = 0; k < 6; ++k)
            addResidual(in.level, k, mbx, mby, true, static_cast<int>(m_qp));
    }
    c->mbMode[m_mb] = 2;
    setMbVector(0, 0);
    finishMb();
    return r < 0 ? r : 0;
}

void PictureMaker::reconstructInter(int mbx, int mby, int mvx, int mvy)
{
    const int w = static_cast<int>(m_ctx->params->codedWidth);
    const int h = static_cast<int>(m_ctx->params->codedHeight);
    predictBlock(m_ref[0], m_rec[0], w, h, 16 * mbx, 16 * mby, 16, mvx, mvy);
    const int cvx = (mvx >> 1) | (mvx & 1), cvy = (mvy >> 1) | (mvy & 1);
    predictBlock(m_ref[1], m_rec[1], w / 2, h / 2, 8 * mbx, 8 * mby, 8, cvx, cvy);
    predictBlock(m_ref[2], m_rec[2], w / 2, h / 2, 8 * mbx, 8 * mby, 8, cvx, cvy);
}

void PictureMaker::setMbVector(int vx, int vy)
{
    const int perRow = static_cast<int>(m_ctx->mbsPerRow);
    const int gx = 2 * (static_cast<int>(m_mb) % perRow),
              gy = 2 * (static_cast<int>(m_mb) / perRow);
    for (int b = 0; b < 4; ++b) {
        m_mvx[gridIndex(gx + (b & 1), gy + (b >> 1))] = vx;
        m_mvy[gridIndex(gx + (b & 1), gy + (b >> 1))] = vy;
    }
}

// H.263 vector prediction of luma block `block` of the next macroblock: the median of the
// block to the left, the one above and the one above-right (above-left for block 3); the row
// above is missing in the first macroblock row, and candidates outside the picture or past its
// right edge count as zero. No GOB headers or slices.
int PictureMaker::blockPredictor(int block, int* px, int* py) const
{
    const int perRow = static_cast<int>(m_ctx->mbsPerRow);
    const int mbx = static_cast<int>(m_mb) % perRow, mby = static_cast<int>(m_mb) / perRow;
    const int gx = 2 * mbx + (block & 1), gy = 2 * mby + (block >> 1);
    auto at = [&](int x, int y, int* vx, int* vy) {
        if (x < 0 || x >= 2 * perRow || y < 0) {
            *vx = *vy = 0;
            return;
        }
        *vx = m_mvx[gridIndex(x, y)];
        *vy = m_mvy[gridIndex(x, y)];
    };
    int ax, ay, bx, by, cx, cy;
    at(gx - 1, gy, &ax, &ay);
    if (gy == 0) {
        *px = ax;
        *py = ay;
        return 0;
    }
    at(gx, gy - 1, &bx, &by);
    const int cxPos = block == 0 ? gx + 2 : (block == 3 ? gx - 1 : gx + 1);
    at(cxPos, gy - 1, &cx, &cy);
    *px = median3(ax, bx, cx);
    *py = median3(ay, by, cy);
    return 0;
}

void PictureMaker::nextPredictor(int* px, int* py) const
{
    blockPredictor(0, px, py);
}

bool PictureMaker::blockInside(int block, int vx, int vy) const
{
    const int w = static_cast<int>(m_ctx->params->codedWidth);
    const int h = static_cast<int>(m_ctx->params->codedHeight);
    const int mbx = static_cast<int>(m_mb % m_ctx->mbsPerRow);
    const int mby = static_cast<int>(m_mb / m_ctx->mbsPerRow);
    const int x = 16 * mbx + 8 * (block & 1) + (vx >> 1),
              y = 16 * mby + 8 * (block >> 1) + (vy >> 1);
    return x >= 0 && y >= 0 && x + 8 + (vx & 1) <= w && y + 8 + (vy & 1) <= h;
}

int PictureMaker::inter4vMb(const VectorChooser& choose, const MbLevels& in)
{
    EncContext* c = m_ctx;
    startSegmentIfDue();
    const int perRow = static_cast<int>(c->mbsPerRow);
    const int mbx = static_cast<int>(m_mb) % perRow, mby = static_cast<int>(m_mb) / perRow;
    int32_t vx[4], vy[4], dx[4], dy[4], pxs[4], pys[4];
    for (int b = 0; b < 4; ++b) {
        int px, py;
        blockPredictor(b, &px, &py);
        const std::pair<int, int> v = choose(b, px, py);
        vx[b] = v.first;
        vy[b] = v.second;
        dx[b] = vx[b] - px;
        dy[b] = vy[b] - py;
        pxs[b] = px;
        pys[b] = py;
        m_mvx[gridIndex(2 * mbx + (b & 1), 2 * mby + (b >> 1))] = vx[b];
        m_mvy[gridIndex(2 * mbx + (b & 1), 2 * mby + (b >> 1))] = vy[b];
    }
    uint32_t cbp = 0;
    for (int k = 0; k < 6; ++k)
        for (int i = 0; i < 64; ++i)
            if (in.level[64 * k + i]) cbp |= 32u >> k;
    int r = h263PutMbHeader(c, MB_INTER4V, 0, cbp, 0, 0);
    if (r >= 0) r = h263PutMvs(c, MVS_FOUR_VECTORS, dx, dy, pxs, pys, 0, 0);
    if (r >= 0) {
        int8_t bytes[384];
        for (int i = 0; i < 384; ++i) bytes[i] = static_cast<int8_t>(in.level[i]);
        r = h263PutBlocks(c, bytes, MB_INTER4V, cbp, 0);
    }
    // Luma block by block; chroma from the sum of the four vectors (H.263 Table 16 rounding).
    const int w = static_cast<int>(c->params->codedWidth);
    const int h = static_cast<int>(c->params->codedHeight);
    for (int b = 0; b < 4; ++b)
        predictBlock(m_ref[0], m_rec[0], w, h, 16 * mbx + 8 * (b & 1), 16 * mby + 8 * (b >> 1), 8,
                     vx[b], vy[b]);
    auto chroma = [](int sum) {
        static const int round[16] = {0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2};
        const int mag = sum < 0 ? -sum : sum;
        const int v = round[mag & 15] + ((mag >> 3) & ~1);
        return sum < 0 ? -v : v;
    };
    const int cvx = chroma(vx[0] + vx[1] + vx[2] + vx[3]);
    const int cvy = chroma(vy[0] + vy[1] + vy[2] + vy[3]);
    predictBlock(m_ref[1], m_rec[1], w / 2, h / 2, 8 * mbx, 8 * mby, 8, cvx, cvy);
    predictBlock(m_ref[2], m_rec[2], w / 2, h / 2, 8 * mbx, 8 * mby, 8, cvx, cvy);
    for (int k = 0; k < 6; ++k)
        if (cbp & (32u >> k)) addResidual(in.level, k, mbx, mby, false, static_cast<int>(m_qp));
    c->mbMode[m_mb] = 1;
    finishMb();
    return r < 0 ? r : 0;
}

bool PictureMaker::vectorInside(int mvx, int mvy) const
{
    const int w = static_cast<int>(m_ctx->params->codedWidth);
    const int h = static_cast<int>(m_ctx->params->codedHeight);
    const int mbx = static_cast<int>(m_mb % m_ctx->mbsPerRow);
    const int mby = static_cast<int>(m_mb / m_ctx->mbsPerRow);
    auto inside = [](int x0, int v, int size, int limit) {
        const int start = x0 + (v >> 1);
        return start >= 0 && start + size + (v & 1) <= limit;
    };
    const int cvx = (mvx >> 1) | (mvx & 1), cvy = (mvy >> 1) | (mvy & 1);
    return inside(16 * mbx, mvx, 16, w) && inside(16 * mby, mvy, 16, h) &&
           inside(8 * mbx, cvx, 8, w / 2) && inside(8 * mby, cvy, 8, h / 2);
}

int PictureMaker::interMb(int mbType, int mvx, int mvy, const MbLevels& in, int dquant)
{
    EncContext* c = m_ctx;
    startSegmentIfDue();
    const int mbx = static_cast<int>(m_mb % c->mbsPerRow),
              mby = static_cast<int>(m_mb / c->mbsPerRow);
    int px, py;
    nextPredictor(&px, &py);
    if (mbType == MB_INTER_Q) m_qp = static_cast<uint32_t>(static_cast<int>(m_qp) + dquant);
    uint32_t cbp = 0;
    for (int k = 0; k < 6; ++k)
        for (int i = 0; i < 64; ++i)
            if (in.level[64 * k + i]) cbp |= 32u >> k;
    int r = h263PutMbHeader(c, mbType, 0, cbp, 0, dquant);
    const int32_t dx[4] = {mvx - px}, dy[4] = {mvy - py}, pxs[4] = {px}, pys[4] = {py};
    if (r >= 0) r = h263PutMvs(c, 0, dx, dy, pxs, pys, 0, 0);
    if (r >= 0) {
        int8_t bytes[384];
        for (int i = 0; i < 384; ++i) bytes[i] = static_cast<int8_t>(in.level[i]);
        r = h263PutBlocks(c, bytes, mbType, cbp, 0);
    }
    reconstructInter(mbx, mby, mvx, mvy);
    for (int k = 0; k < 6; ++k)
        if (cbp & (32u >> k)) addResidual(in.level, k, mbx, mby, false, static_cast<int>(m_qp));
    c->mbMode[m_mb] = 1;
    setMbVector(mvx, mvy);
    finishMb();
    return r < 0 ? r : 0;
}

int PictureMaker::skipMb()
{
    EncContext* c = m_ctx;
    startSegmentIfDue();
    const int mbx = static_cast<int>(m_mb % c->mbsPerRow),
              mby = static_cast<int>(m_mb / c->mbsPerRow);
    const int r = h263PutMbHeader(c, MB_INTER, 1, 0, 0, 0);
    reconstructInter(mbx, mby, 0, 0);
    c->mbMode[m_mb] = 0;
    setMbVector(0, 0);
    finishMb();
    return r < 0 ? r : 0;
}

void PictureMaker::finishMb()
{
    ++m_mb;
}

int PictureMaker::endPicture()
{
    EncContext* c = m_ctx;
    const int r = h263PutAlign(c->bitstream);
    const EncBitWriter* w = c->bitstream->writer;
    m_done.insert(m_done.end(), w->start, w->start + w->bytes);
    const EncParams* p = c->params;
    m_expected.push_back(
        mwktest::cropFrame(m_rec[0].data(), static_cast<int>(p->codedWidth), m_rec[1].data(),
                           m_rec[2].data(), static_cast<int>(p->codedWidth / 2),
                           static_cast<int>(p->sourceWidth), static_cast<int>(p->sourceHeight)));
    m_intraPictures.push_back(m_intra);
    return r < 0 ? r : 0;
}

std::vector<uint8_t> PictureMaker::stream() const
{
    return m_done;
}

std::vector<std::vector<int32_t>> packEvents(const std::vector<TcoefEventSpec>& events,
                                             const uint8_t* scan, int first)
{
    std::vector<TcoefEventSpec> last0, last1;
    for (const TcoefEventSpec& e : events) (e.last ? last1 : last0).push_back(e);
    std::vector<std::vector<int32_t>> blocks;
    size_t next0 = 0;
    for (const TcoefEventSpec& e1 : last1) {
        std::vector<int32_t> block(64, 0);
        int pos = first;
        // As many LAST 0 events as fit before the closing LAST 1 event.
        while (next0 < last0.size() && pos + last0[next0].run + 1 + e1.run + 1 <= 64) {
            pos += last0[next0].run;
            block[scan[pos++]] = last0[next0].level;
            ++next0;
        }
        pos += e1.run;
        if (pos >= 64) continue;
        block[scan[pos]] = e1.level;
        blocks.push_back(block);
    }
    // LAST 0 events left over close with a plain LAST 1 event.
    while (next0 < last0.size()) {
        std::vector<int32_t> block(64, 0);
        int pos = first;
        while (next0 < last0.size() && pos + last0[next0].run + 2 <= 64) {
            pos += last0[next0].run;
            block[scan[pos++]] = last0[next0].level;
            ++next0;
        }
        block[scan[pos]] = 1;
        blocks.push_back(block);
    }
    return blocks;
}

std::vector<uint8_t> randomIntraPicture(PictureMaker& maker, std::mt19937& rng)
{
    EXPECT_EQ(maker.beginPicture(true, 6), 0);
    for (uint32_t mb = 0; mb < maker.mbCount(); ++mb) {
        MbLevels l;
        for (int b = 0; b < 6; ++b) {
            l.level[64 * b] = 40 + int32_t(rng() % 170);
            for (int k = 0; k < 4; ++k) l.level[64 * b + 1 + rng() % 20] = int32_t(rng() % 7) - 3;
        }
        EXPECT_EQ(maker.intraMb(3, l), 0);
    }
    EXPECT_EQ(maker.endPicture(), 0);
    return maker.stream();
}

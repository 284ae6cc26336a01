#include "codec/encoder/coding/recon_predict.h"

#include "codec/common/kernels/block_predictor.h"
#include "codec/common/kernels/pixel_kernels.h"
#include "codec/common/mv_store.h"
#include "codec/encoder/enc_context.h"
#include "codec/encoder/kernel_table.h"

#include <cstddef>
#include <cstdlib>

namespace
{

// An 8 x 8 (or w x h) prediction at whole position (x, y) plus half flags from a plane,
// repeating its edge pixels wherever the block reaches past it.
void predictBlock(const uint8_t* plane, int planeWidth, int planeHeight, int x, int y, int hx,
                  int hy, uint8_t* dst, int dstStride, int roundingType)
{
    McBlockArgs a{};
    a.dst = dst;
    a.hx = hx;
    a.hy = hy;
    a.srcStride = planeWidth;
    a.dstStride = dstStride;
    a.width = 8;
    a.height = 8;
    a.roundingType = roundingType;
    if (!mcBlockOutside(8, 8, planeWidth, planeHeight, hx, hy, x, y)) {
        a.src = plane + static_cast<ptrdiff_t>(y) * planeWidth + x;
        a.insideWidth = 8;
        a.insideHeight = 8;
        mcBlock(a);
        return;
    }
    mcBlockOverhang(8, 8, planeWidth, planeHeight, hx, hy, &x, &y, &a.left, &a.insideWidth,
                    &a.right, &a.top, &a.insideHeight, &a.bottom);
    a.src = plane + static_cast<ptrdiff_t>(y) * planeWidth + x;
    mcBlockEdge(a);
}

inline int32_t floorDiv(int32_t v, int32_t d)
{
    return v >= 0 ? v / d : -((-v + d - 1) / d);
}

} // namespace

void encChromaVector(const int32_t* luma, int fourVectors, int32_t* whole, int* half)
{
    if (!fourVectors) {
        *whole = floorDiv(luma[0], 4);
        *half = (luma[0] & 3) != 0;
        return;
    }
    // H.263 Table 16: sixteenths of the four-vector sum rounded to halves.
    const int32_t s = luma[0] + luma[1] + luma[2] + luma[3];
    int32_t w = s / 16;
    const int32_t r = s % 16;
    const int32_t ar = std::abs(r);
    int h = 0;
    if (ar >= 3 && ar <= 13)
        h = 1;
    else if (r >= 14)
        ++w;
    else if (r <= -14)
        --w;
    if (s < 0 && h) --w;
    *whole = w;
    *half = h;
}

void encPredictBlocks(uint8_t* reconU, uint8_t* reconV, const int32_t* vectorsX,
                      const int32_t* vectorsY, EncContext* c, int fourVectors, int outside,
                      int roundingType, uint32_t mbIndex)
{
    const int cw = static_cast<int>(c->params->codedWidth / 2);
    const int ch = static_cast<int>(c->params->codedHeight / 2);
    const int cx = static_cast<int>(mbIndex % c->mbsPerRow) * 8;
    const int cy = static_cast<int>(mbIndex / c->mbsPerRow) * 8;
    int32_t wx, wy;
    int hx, hy;
    encChromaVector(vectorsX, fourVectors, &wx, &hx);
    encChromaVector(vectorsY, fourVectors, &wy, &hy);
    // Blocks that reach past the plane always take the edge path: a vector that the window let
    // through must never read outside the reference.
    (void)outside;
    const int x = cx + wx, y = cy + wy;
    if (!mcBlockOutside(8, 8, cw, ch, hx, hy, x, y)) {
        // Both blocks at once: the pair kernel gives each what mcBlock gives it.
        const ptrdiff_t at = static_cast<ptrdiff_t>(y) * cw + x;
        kernelRecord(&c->kernels)
            .pixel.predict8x2(c->reference.u.data + at, c->reference.v.data + at, reconU, reconV,
                              cw, cw, hx, hy, roundingType ? 1 : 0);
        return;
    }
    predictBlock(c->reference.u.data, cw, ch, cx + wx, cy + wy, hx, hy, reconU, cw, roundingType);
    predictBlock(c->reference.v.data, cw, ch, cx + wx, cy + wy, hx, hy, reconV, cw, roundingType);
}

void encObmcLuma(int width, int height, uint8_t* reconY, int x, int y, const uint8_t* referenceY,
                 const int32_t* vx, const int32_t* vy, const int* remoteX, const int* remoteY,
                 int roundingType)
{
    auto own = [&](int b, int32_t* ox, int32_t* oy) {
        // A not-coded marker counts as the zero vector.
        const bool marker = vx[b] == kMvNotCoded || vx[b] == kMvIntra;
        *ox = marker ? 0 : vx[b];
        *oy = marker ? 0 : vy[b];
    };
    for (int b = 0; b < 4; ++b) {
        const int bx = b & 1, by = b >> 1;
        const int px = x + 8 * bx, py = y + 8 * by;
        int32_t v[5][2]; // own, above, below, left, right
        own(b, &v[0][0], &v[0][1]);
        if (by == 0) {
            v[1][0] = remoteX[2 + bx];
            v[1][1] = remoteY[2 + bx];
        } else {
            own(b - 2, &v[1][0], &v[1][1]);
        }
        // Below the lower blocks lies a macroblock not coded yet: its place takes the own vector.
        if (by == 0)
            own(b + 2, &v[2][0], &v[2][1]);
        else
            own(b, &v[2][0], &v[2][1]);
        if (bx == 0) {
            v[3][0] = remoteX[by];
            v[3][1] = remoteY[by];
            own(b + 1, &v[4][0], &v[4][1]);
        } else {
            own(b - 1, &v[3][0], &v[3][1]);
            v[4][0] = remoteX[4 + by];
            v[4][1] = remoteY[4 + by];
        }
        uint8_t p[5][64];
        for (int i = 0; i < 5; ++i)
            predictBlock(referenceY, width, height, px + (v[i][0] >> 1), py + (v[i][1] >> 1),
                         v[i][0] & 1, v[i][1] & 1, p[i], 8, roundingType);
        uint8_t pred[192];
        for (int i = 0; i < 64; ++i) pred[i] = p[0][i];
        for (int r = 0; r < 8; ++r)
            for (int col = 0; col < 4; ++col) {
                pred[64 + r * 4 + col] = p[3][r * 8 + col];
                pred[96 + r * 4 + col] = p[4][r * 8 + 4 + col];
            }
        for (int i = 0; i < 32; ++i) {
            pred[128 + i] = p[1][i];
            pred[160 + i] = p[2][32 + i];
        }
        mcObmcWeight8x8(pred, reconY + static_cast<ptrdiff_t>(8 * by) * width + 8 * bx, width);
    }
}

void encPredictMacroblockObmc(EncContext* c, uint8_t* reconY, const int32_t* vectorsX,
                              const int32_t* vectorsY, uint32_t mbIndex)
{
    MvStore* store = c->mvStore;
    int rx[6], ry[6];
    uint16_t status = 0;
    // Searching one macroblock ahead, the store's current macroblock is the next one, except at
    // the end of a row.
    if (mbIndex % c->mbsPerRow == c->mbsPerRow - 1) {
        mvsObmcVectorsEnc(store, rx, ry, &status);
    } else {
        int ownX[4], ownY[4], four = 0;
        mvsObmcVectorsLeftEnc(store, rx, ry, ownX, ownY, &four, &status);
    }
    const int w = static_cast<int>(c->params->codedWidth);
    const int h = static_cast<int>(c->params->codedHeight);
    encObmcLuma(w, h, reconY, static_cast<int>(mbIndex % c->mbsPerRow) * 16,
                static_cast<int>(mbIndex / c->mbsPerRow) * 16, c->reference.y.data, vectorsX,
                vectorsY, rx, ry, static_cast<int>(c->roundingType));
}

void encMacroblockResidual(EncContext* c, uint8_t* reconY, uint8_t* reconU, uint8_t* reconV,
                           uint32_t mbIndex)
{
    const size_t w = c->params->codedWidth;
    const size_t mbx = mbIndex % c->mbsPerRow, mby = mbIndex / c->mbsPerRow;
    const size_t lumaOffset = mby * 16 * w + mbx * 16;
    const size_t chromaOffset = mby * 8 * (w / 2) + mbx * 8;
    KCALL(&c->kernels, mbResidual, c->residual, c->curY + lumaOffset, c->curU + chromaOffset,
          c->curV + chromaOffset, reconY, reconU, reconV, static_cast<int>(w));
}

void encPredictMacroblockNoResidual(EncContext* c, uint8_t* reconY, uint8_t* reconU,
                                    uint8_t* reconV, const int32_t* vectorsX,
                                    const int32_t* vectorsY, uint32_t mbIndex, int fourVectors)
{
    const EncParams* p = c->params;
    // MPEG-4 derives the chroma vector from the one vector, or the four, that the macroblock
    // carries; H.263 with four-vector options always takes the sum of four.
    const int four =
        c->mpeg4 ? (fourVectors ? 1 : 0) : ((p->deblockingFilter || p->advancedPrediction) ? 1 : 0);
    encPredictBlocks(reconU, reconV, vectorsX, vectorsY, c, four, c->paddedRef,
                     static_cast<int>(c->roundingType), mbIndex);
    if (p->advancedPrediction) encPredictMacroblockObmc(c, reconY, vectorsX, vectorsY, mbIndex);
}

void encPredictMacroblock(EncContext* c, uint8_t* reconY, uint8_t* reconU, uint8_t* reconV,
                          const int32_t* vectorsX, const int32_t* vectorsY, uint32_t mbIndex,
                          int fourVectors)
{
    encPredictMacroblockNoResidual(c, reconY, reconU, reconV, vectorsX, vectorsY, mbIndex,
                                   fourVectors);
    encMacroblockResidual(c, reconY, reconU, reconV, mbIndex);
}

/*
 * Predicts a P macroblock by deriving the chroma position from the luma vectors, writing both
 * chroma blocks, and then producing the luma. mcPredictInterMb sends the plain one-vector case to
 * a direct path and the others through the general block predictor or the overlapped scheme.
 * Chroma comes first on every path, so a failure there leaves the luma untouched, while a later
 * luma failure leaves chroma already written.
 */
#include "codec/decoder/recon/mc_predict.h"

#include "codec/common/kernels/kernels.h"

#include "codec/decoder/h263/mv_decode.h"
#include "codec/decoder/recon/mc_obmc.h"

namespace
{

struct Split1 {
    int32_t integer, half;
};

// Luma tenths count double in chroma, so 20 make one chroma sample, and any remainder becomes a
// half. v = 25 gives 1.5; v = -25 gives -1 with a half, stepped down to -2, which is -1.5.
Split1 chroma1(int32_t v, int32_t p)
{
    Split1 s{p + v / 20, v % 20 != 0};
    if (v < 0 && s.half) --s.integer;
    return s;
}

// H.263 Table 16 (four-vector chroma rounding), indexed by the sixteenth k + 15.
constexpr int8_t kHalf[31] = {0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0,
                              0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0};
// Fourteen and fifteen sixteenths round to a whole sample: kHalf is 0 there and the carry moves
// the integer part by one, away from zero.
constexpr int8_t kCarry[31] = {-1, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                               0,  0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1};

// A sum of four luma vectors in tenths has 80 units to a chroma sample and 5 to a sixteenth. The
// remainder lies in -79..79, so k stays in -15..15 and the table index in 0..30. s = 70 gives k =
// 14, carry 1 and no half, so 1. s = -15 gives k = -3, a half, and the step down to -1, so -0.5.
Split1 chromaFromSum(int32_t s)
{
    const int32_t k = (s % 80) / 5;
    Split1 r{s / 80 + kCarry[k + 15], kHalf[k + 15]};
    if (s < 0 && r.half) --r.integer;
    return r;
}

} // namespace

// Reads slot 0 only; the other three vectors do not matter here.
McPosition mcChromaPos1Mv(int32_t chromaX, int32_t chromaY, const int32_t* mvX, const int32_t* mvY)
{
    const Split1 sx = chroma1(mvX[0], chromaX), sy = chroma1(mvY[0], chromaY);
    return {sx.integer, sy.integer, sx.half, sy.half};
}

McPosition mcChromaMvFromFour(const int32_t* mvX, const int32_t* mvY)
{
    const Split1 sx = chromaFromSum(mvX[0] + mvX[1] + mvX[2] + mvX[3]);
    const Split1 sy = chromaFromSum(mvY[0] + mvY[1] + mvY[2] + mvY[3]);
    return {sx.integer, sy.integer, sx.half, sy.half};
}

McPosition mcChromaPos4Mv(int32_t chromaX, int32_t chromaY, const int32_t* mvX, const int32_t* mvY)
{
    McPosition p = mcChromaMvFromFour(mvX, mvY);
    p.x += chromaX;
    p.y += chromaY;
    return p;
}

// U and V share one position and plane size, so the bounds check gives the same answer for both,
// and a failure is found before either is written.
int mcPredictChroma(McChromaRule rule, McPredictor predictor, const int32_t* mvX,
                    const int32_t* mvY, uint8_t* dstU, uint8_t* dstV, const uint8_t* refU,
                    const uint8_t* refV, int chromaX, int chromaY, int dstStride, int planeWidth,
                    int planeHeight, int extendedVectors, int roundingType)
{
    const McPosition p = rule(chromaX, chromaY, mvX, mvY);
    if (mcPredictBlock(predictor, refU, dstU, p, 8, 8, dstStride, planeWidth, planeHeight,
                       extendedVectors, roundingType) < 0)
        return -1;
    return mcPredictBlock(predictor, refV, dstV, p, 8, 8, dstStride, planeWidth, planeHeight,
                          extendedVectors, roundingType);
}

int mcPredictLuma1Mv(McPredictor predictor, const int32_t* mvX, const int32_t* mvY, uint8_t* dst,
                     const uint8_t* ref, int x, int y, int dstStride, int planeWidth,
                     int planeHeight, int extendedVectors, int roundingType)
{
    return mcPredictBlock(predictor, ref, dst, mcSplitMv(mvX[0], mvY[0], x, y), 16, 16, dstStride,
                          planeWidth, planeHeight, extendedVectors, roundingType);
}

// Each block is checked on its own, so a failure at block k leaves blocks 0 to k - 1 already
// written.
int mcPredictLuma4Mv(McPredictor predictor, const int32_t* mvX, const int32_t* mvY, uint8_t* dst,
                     const uint8_t* ref, int x, int y, int dstStride, int planeWidth,
                     int planeHeight, int extendedVectors, int roundingType)
{
    for (int k = 0; k < 4; ++k) {
        const int bx = 8 * (k & 1), by = 8 * (k >> 1);
        if (mcPredictBlock(predictor, ref, dst + intptr_t(by) * dstStride + bx,
                           mcSplitMv(mvX[k], mvY[k], x + bx, y + by), 8, 8, dstStride, planeWidth,
                           planeHeight, extendedVectors, roundingType) < 0)
            return -1;
    }
    return 0;
}

namespace
{

// The common macroblock: one vector, no overlapped prediction, every tap inside the planes. The
// record's predictors take each block straight, without the general predictor's steps; the
// order of the checks and stores is the general path's.
int predictOneVectorMb(const McMbParams* p)
{
    const PixelKernels& k = codecKernels().pixel;
    const int cw = p->chromaWidth, ch = p->chromaHeight, rt = p->roundingType ? 1 : 0;
    const McPosition c = mcChromaPos1Mv(p->chromaX, p->chromaY, p->mvX, p->mvY);
    // This path calls the kernels directly, so it must make the bounds checks that mcPredictBlock
    // would otherwise make.
    if (mcBlockOutside(8, 8, cw, ch, c.hx, c.hy, c.x, c.y)) return -1;
    const intptr_t chroma = intptr_t(c.y) * cw + c.x;
    // One call predicts both chroma blocks, using the same offset into refU and refV.
    k.predict8x2(p->refU + chroma, p->refV + chroma, p->dstU, p->dstV, cw, cw, c.hx, c.hy, rt);
    const int w = 2 * cw;
    const McPosition l = mcSplitMv(p->mvX[0], p->mvY[0], 2 * p->chromaX, 2 * p->chromaY);
    if (mcBlockOutside(16, 16, w, 2 * ch, l.hx, l.hy, l.x, l.y)) return -1;
    k.predict16(p->refY + intptr_t(l.y) * w + l.x, p->dstY, 16, w, w, l.hx, l.hy, rt);
    return 0;
}

} // namespace

int mcPredictInterMb(const McMbParams* p)
{
    if (!p->extendedVectors && !p->advancedPrediction && !p->fourVectors)
        return predictOneVectorMb(p);
    // mcBlock without extended vectors selects the direct branch in mcPredictBlock; mcBlockEdge
    // handles footprints that hang over the border.
    const McPredictor predictor = p->extendedVectors ? mcBlockEdge : mcBlock;
    const int cw = p->chromaWidth, ch = p->chromaHeight;
    if (mcPredictChroma(p->fourVectors ? mcChromaPos4Mv : mcChromaPos1Mv, predictor, p->mvX, p->mvY,
                        p->dstU, p->dstV, p->refU, p->refV, p->chromaX, p->chromaY, cw, cw, ch,
                        p->extendedVectors, p->roundingType) < 0)
        return -1;
    const int x = 2 * p->chromaX, y = 2 * p->chromaY, w = 2 * cw, h = 2 * ch;
    // The overlapped luma always extends the border and reports no status, so with advanced
    // prediction only chroma can make this function return -1.
    if (p->advancedPrediction) {
        mcObmcInterMb(p->refY, p->dstY, x, y, w, h, p->mvStore, p->pendingStore, p->mvX, p->mvY,
                      p->obmcPosition, p->roundingType);
        return 0;
    }
    return (p->fourVectors ? mcPredictLuma4Mv
                           : mcPredictLuma1Mv)(predictor, p->mvX, p->mvY, p->dstY, p->refY, x, y, w,
                                               w, h, p->extendedVectors, p->roundingType);
}

#include "codec/encoder/motion/motion_search.h"

#include "codec/common/kernels/block_predictor.h"
#include "codec/common/kernels/kernels.h"
#include "codec/common/kernels/sad.h"
#include "codec/common/kernels/sad_avx2.h"
#include "codec/common/kernels/sad_mmx.h"
#include "codec/common/mv_store.h"
#include "codec/encoder/coding/intra_refresh.h"
#include "codec/encoder/enc_context.h"
#include "codec/encoder/kernel_table.h"
#include "codec/encoder/motion/search_control.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace
{

constexpr int kNoLimit = 0x3FFFFFFF;

inline int32_t floorHalf(int32_t v)
{
    return v >> 1; // arithmetic shift: floor(v / 2)
}

// The reference pixel of vector (vx, vy) for the block at (x, y) of the search reference.
inline const uint8_t* refAt(const SearchControl* s, int32_t x, int32_t y, int32_t vx, int32_t vy)
{
    return s->reference + static_cast<ptrdiff_t>(y + floorHalf(vy)) * s->paddedWidth + x +
           floorHalf(vx);
}

// SAD at a half-pel vector with the kernel for its parity.
int sadAt(const SearchControl* s, const KernelTable* k, int size, int32_t x, int32_t y,
          const uint8_t* cur, int32_t vx, int32_t vy, int limit)
{
    const uint8_t* ref = refAt(s, x, y, vx, vy);
    const int rs = static_cast<int>(s->paddedWidth), cs = static_cast<int>(s->sourceStride);
    const bool hx = vx & 1, hy = vy & 1;
    if (size == 16) {
        if (hx && hy) return KCALL(k, sad16Hv, ref, cur, rs, cs, limit);
        if (hy) return KCALL(k, sad16V, ref, cur, rs, cs, limit);
        if (hx) return KCALL(k, sad16H, ref, cur, rs, cs, limit);
        return KCALL(k, sad16, ref, cur, rs, cs, limit);
    }
    if (hx && hy) return KCALL(k, sad8Hv, ref, cur, rs, cs, limit);
    if (hy) return KCALL(k, sad8V, ref, cur, rs, cs, limit);
    if (hx) return KCALL(k, sad8H, ref, cur, rs, cs, limit);
    return KCALL(k, sad8, ref, cur, rs, cs, limit);
}

// The eight half-pel neighbours, in the order they are tried.
constexpr int kHalfPelSteps[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0},
                                     {1, 0},   {-1, 1}, {0, 1},  {1, 1}};

struct Window {
    int32_t xMin, xMax, yMin, yMax;
    bool contains(int32_t x, int32_t y) const
    {
        return x >= xMin && x <= xMax && y >= yMin && y <= yMax;
    }
};

// Vectors of the extended header's unrestricted mode stay clear of the outermost pixels.
void clampExtended(const SearchControl* s, uint32_t codedWidth, int32_t* vx, int32_t* vy)
{
    auto clampComponent = [](int32_t pos, int32_t last, int32_t* v) {
        if (pos == 16) *v = std::max(*v, -30);
        if (pos == 32) *v = std::max(*v, -62);
        if (pos == last) *v = std::min(*v, 30);
        if (pos == last - 16) *v = std::min(*v, 62);
    };
    clampComponent(s->posX, static_cast<int32_t>(codedWidth), vx);
    clampComponent(s->posY, static_cast<int32_t>(s->paddedHeight) - 32, vy);
}

// The size x size prediction of vector (vx, vy) for the block at (x, y) of the search
// reference, into dst of stride dstStride.
void predictInto(const SearchControl* s, int size, int32_t x, int32_t y, int32_t vx, int32_t vy,
                 uint8_t* dst, int dstStride)
{
    encHalfPelInterpolate(refAt(s, x, y, vx, vy), vx, vy, dst, static_cast<int>(s->paddedWidth),
                          dstStride, size, s->roundingType);
}

uint32_t codedWidthOf(const SearchControl* s)
{
    return s->paddedWidth - 2 * s->border;
}

} // namespace

void encHalfPelInterpolate(const uint8_t* ref, int32_t vx, int32_t vy, uint8_t* dst, int stride,
                           int dstStride, int size, int roundingType)
{
    const int hx = vx & 1, hy = vy & 1;
    if (size == 16 || size == 8) {
        if (hx || hy) {
            // The half-sample predictions of whole blocks, straight from the record.
            const PixelKernels& k = codecKernels().pixel;
            (size == 16 ? k.predict16 : k.predict8)(ref, dst, size, stride, dstStride, hx, hy,
                                                    roundingType & 1);
        } else {
            for (int r = 0; r < size; ++r)
                std::memcpy(dst + static_cast<ptrdiff_t>(r) * dstStride,
                            ref + static_cast<ptrdiff_t>(r) * stride, static_cast<size_t>(size));
        }
        return;
    }
    mcBlockInside(ref, dst, size, size, hx, hy, stride, dstStride, roundingType & 1);
}

void encDiffHistogram(const uint8_t* a, const uint8_t* b, int strideA, int strideB, int size,
                      uint32_t bins[256])
{
    std::fill(bins, bins + 256, 0u);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) ++bins[std::abs(a[y * strideA + x] - b[y * strideB + x])];
}

int encDiamondSearch(const uint8_t* reference, int stride, int sourceStride, int32_t startX,
                     int32_t startY, int limit, const uint8_t* current, int32_t yMin, int32_t yMax,
                     int32_t xMin, int32_t xMax, int32_t* resultX, int32_t* resultY,
                     const KernelTable* k)
{
    // reference addresses whole-pel vector (0, 0); the window is in whole pels.
    constexpr int kSteps[4][2] = {{-1, 0}, {0, 1}, {1, 0}, {0, -1}};
    int32_t cx = floorHalf(startX), cy = floorHalf(startY);
    *resultX = startX;
    *resultY = startY;
    int best = limit;
    int previousRound = 65535;
    // Each round steps back onto the centre of the round before. Its kernel answer (the sum, or
    // the over-limit mark) was taken under a limit no smaller than today's, so today's answer
    // follows from it without summing the block again.
    bool backKnown = false;
    int32_t backX = 0, backY = 0;
    int backSad = 0, centreSad = 0;
    for (int round = 0; round < 30; ++round) {
        int roundBest = 65535;
        int32_t nx = cx, ny = cy;
        for (const auto& step : kSteps) {
            const int32_t x = cx + step[0], y = cy + step[1];
            if (x < xMin || x > xMax || y < yMin || y > yMax) continue;
            int sad;
            if (backKnown && x == backX && y == backY)
                sad = backSad <= best ? backSad : kSadOverLimit;
            else
                sad = KCALL(k, sad16, reference + static_cast<ptrdiff_t>(y) * stride + x, current,
                            stride, sourceStride, best);
            if (sad < best) {
                best = sad;
                *resultX = 2 * x;
                *resultY = 2 * y;
                if (sad == 0) return 0;
            }
            if (sad < roundBest) {
                roundBest = sad;
                nx = x;
                ny = y;
            }
        }
        if (roundBest >= previousRound) break;
        previousRound = roundBest;
        backKnown = round > 0;
        backX = cx;
        backY = cy;
        backSad = centreSad;
        centreSad = roundBest;
        cx = nx;
        cy = ny;
    }
    return best;
}

namespace
{

// The half-pel refinement of the 16 x 16 search at (x, y) around its whole-pel result
// (*resultX, *resultY) of SAD *bestSad: the eight neighbours inside the window w, each against
// the best so far. s0 is the zero vector's SAD less its head start, bias.
void refineHalfPel(const SearchControl* s, const KernelTable* k, const Window& w, int32_t x,
                   int32_t y, const uint8_t* cur, int s0, int bias, int* bestSad, int32_t* resultX,
                   int32_t* resultY)
{
    const int32_t pw = static_cast<int32_t>(s->paddedWidth);
    int best = *bestSad;
    int32_t rx = *resultX, ry = *resultY;
    // The zero vector's SAD carries the bias; unbiased half-pel SADs compete with its raw
    // value.
    int bound = (rx == 0 && ry == 0 && best == s0) ? s0 + bias : best;
    const int32_t vx = rx, vy = ry;
    if (k->selector == KERNELS_MMX && !((vx | vy) & 1) && w.contains(vx - 1, vy - 1) &&
        w.contains(vx + 1, vy + 1)) {
        // All eight neighbours in one pass over the block. A neighbour's kernel answer under
        // the bound of its turn is below that bound exactly when its sum is.
        int sums[8];
        (cpuHasAvx2() ? sadHalfPelNeighbours16Avx2 : sadHalfPelNeighbours16Mmx)(
            refAt(s, x, y, vx, vy), cur, pw, static_cast<int>(s->sourceStride), sums);
        // The first smallest sum under the bound, without a branch on each comparison.
        int pick = -1;
        for (int i = 0; i < 8; ++i) {
            const bool take = sums[i] < bound;
            bound = take ? sums[i] : bound;
            pick = take ? i : pick;
        }
        if (pick >= 0) {
            best = bound;
            rx = vx + kHalfPelSteps[pick][0];
            ry = vy + kHalfPelSteps[pick][1];
        }
    } else {
        for (const auto& step : kHalfPelSteps) {
            const int32_t hx = vx + step[0], hy = vy + step[1];
            if (!w.contains(hx, hy)) continue;
            const int sad = sadAt(s, k, 16, x, y, cur, hx, hy, bound);
            if (sad < bound) {
                bound = sad;
                best = sad;
                rx = hx;
                ry = hy;
            }
        }
    }
    *bestSad = best;
    *resultX = rx;
    *resultY = ry;
}

} // namespace

int encSearchMb16(SearchControl* s, int intraAllowed, int32_t* yMin, int32_t* yMax, int32_t* xMin,
                  int32_t* xMax, int32_t* resultX, int32_t* resultY, const KernelTable* k,
                  uint32_t mbIndex)
{
    const int32_t pw = static_cast<int32_t>(s->paddedWidth);
    const int32_t ph = static_cast<int32_t>(s->paddedHeight);
    const int32_t x = s->posX, y = s->posY;
    Window w{std::max(s->xMin, -2 * x), std::min(s->xMax, 2 * (pw - x) - 32),
             std::max(s->yMin, -2 * y), std::min(s->yMax, 2 * (ph - y) - 32)};
    *xMin = w.xMin;
    *xMax = w.xMax;
    *yMin = w.yMin;
    *yMax = w.yMax;
    const int bias = (s->flags & SEARCH_PB_BIAS) ? 50 : kSearchBias;
    const int inter = intraAllowed ? MB_MODE_INTER : 0;
    const uint8_t* cur = s->current;

    int s0 = kSadOverLimit;
    if (w.contains(0, 0)) s0 = sadAt(s, k, 16, x, y, cur, 0, 0, kNoLimit) - bias;
    *resultX = *resultY = 0;
    if (s0 < 1) {
        s->bestSad[0] = std::max(s0, 0);
        s->zeroSad = s0;
        return intraAllowed ? MB_MODE_NOT_CODED : 0;
    }
    s->zeroSad = s0;

    int32_t cx = 2 * floorHalf(s->predX), cy = 2 * floorHalf(s->predY + 1);
    cx = std::clamp(cx, w.xMin, w.xMax);
    cy = std::clamp(cy, w.yMin, w.yMax);
    int limit;
    if (cx == 0 && cy == 0) {
        limit = s0;
    } else {
        int sad = sadAt(s, k, 16, x, y, cur, cx, cy, kNoLimit);
        if (s->flags & SEARCH_PB_BIAS) sad -= 50;
        if (sad < 1) {
            *resultX = cx;
            *resultY = cy;
            s->bestSad[0] = std::max(sad, 0);
            return inter;
        }
        limit = sad;
    }

    // Whole-pel window: minimum rounded up, maximum rounded down.
    const int32_t wxMin = -floorHalf(-w.xMin), wxMax = floorHalf(w.xMax);
    const int32_t wyMin = -floorHalf(-w.yMin), wyMax = floorHalf(w.yMax);
    int32_t rx, ry;
    const uint8_t* origin = s->reference + static_cast<ptrdiff_t>(y) * pw + x;
    int best = encDiamondSearch(origin, pw, static_cast<int>(s->sourceStride), cx, cy, limit, cur,
                                wyMin, wyMax, wxMin, wxMax, &rx, &ry, k);
    const int s1 = best;

    // The deviation is never negative, so without the refresh scheduler a macroblock within the
    // margin of either sum stays inter whatever its deviation.
    if (intraAllowed && (s->intraRefresh || std::min(s0, s1) > kIntraMargin)) {
        const int mean = kernelRecord(k).pixel.sum16(cur, static_cast<int>(s->sourceStride)) / 256;
        const int d = KCALL(k, blockDeviation, cur, mean, static_cast<int>(s->sourceStride));
        // With adaptive intra refresh its scheduler decides (it keeps the same natural rule).
        const bool intra = s->intraRefresh ? airUpdateMb(s->intraRefresh, static_cast<int>(mbIndex),
                                                         s0, d, s1) == kAirIntra
                                           : d < s1 - kIntraMargin && d < s0 - kIntraMargin;
        if (intra) {
            *resultX = rx;
            *resultY = ry;
            s->bestSad[0] = s1;
            return MB_MODE_INTRA;
        }
    }

    if (((cx | cy) & 1) && rx == cx && ry == cy) {
        if (s0 < best) {
            rx = ry = 0;
            best = s0;
        }
        *resultX = rx;
        *resultY = ry;
        s->bestSad[0] = best;
        return inter;
    }

    if (s->flags & SEARCH_HALF_PEL) refineHalfPel(s, k, w, x, y, cur, s0, bias, &best, &rx, &ry);
    if (s0 < best) {
        rx = ry = 0;
        best = s0;
    }
    *resultX = rx;
    *resultY = ry;
    s->bestSad[0] = best;
    (void)mbIndex;
    return inter;
}

int encMotionSearch(SearchControl* s, int intraAllowed, int choose, const KernelTable* k,
                    uint32_t mbIndex)
{
    int32_t yMin, yMax, xMin, xMax, rx, ry;
    const int mode =
        encSearchMb16(s, intraAllowed, &yMin, &yMax, &xMin, &xMax, &rx, &ry, k, mbIndex);
    for (int b = 0; b < 4; ++b) {
        s->resultX[b] = rx;
        s->resultY[b] = ry;
    }
    if (intraAllowed && mode == MB_MODE_INTRA) return mode;
    const uint32_t codedWidth = codedWidthOf(s);
    const bool extended = (s->flags & SEARCH_UMV_EXTENDED) != 0;
    const bool notCoded = intraAllowed && mode == MB_MODE_NOT_CODED;
    if ((s->flags & SEARCH_FOUR_VECTORS) && !notCoded) {
        const Window w{xMin, xMax, yMin, yMax};
        const int sad16 = s->bestSad[0];
        int sum = 0;
        int32_t bx[4], by[4], bs[4];
        for (int b = 0; b < 4; ++b) {
            const int32_t x = s->posX + (b & 1) * 8, y = s->posY + (b >> 1) * 8;
            const uint8_t* cur = s->current + (b >> 1) * 8 * s->sourceStride + (b & 1) * 8;
            int best = sadAt(s, k, 8, x, y, cur, rx, ry, kNoLimit);
            bx[b] = rx;
            by[b] = ry;
            for (const auto& step : kHalfPelSteps) {
                const int32_t hx = rx + step[0], hy = ry + step[1];
                if (!w.contains(hx, hy)) continue;
                const int sad = sadAt(s, k, 8, x, y, cur, hx, hy, best);
                if (sad < best) {
                    best = sad;
                    bx[b] = hx;
                    by[b] = hy;
                }
            }
            bs[b] = best;
            sum += best;
        }
        if (!choose || sum < sad16 - kFourVectorMargin) {
            for (int b = 0; b < 4; ++b) {
                if (extended) clampExtended(s, codedWidth, &bx[b], &by[b]);
                s->resultX[b] = bx[b];
                s->resultY[b] = by[b];
                s->bestSad[b] = bs[b];
            }
            return intraAllowed ? MB_MODE_INTER + MB_MODE_FOUR_VECTORS : MB_MODE_FOUR_VECTORS;
        }
        s->bestSad[0] = sad16;
    }
    if (extended) clampExtended(s, codedWidth, &rx, &ry);
    for (int b = 0; b < 4; ++b) {
        s->resultX[b] = rx;
        s->resultY[b] = ry;
    }
    if (s->flags & SEARCH_HISTOGRAM) {
        // No encoder path asks for the histogram; its buffer would live in the record.
    }
    return mode;
}

namespace
{

// The vector predictors of one macroblock: its neighbours in the vector store as its segment
// leaves them available, by the rule of the syntax being coded.
struct MbPredictors {
    MvStore* store;
    int mbx, mby;
    uint8_t aboveUnavailable, leftUnavailable, aboveRightUnavailable;
    uint8_t sliceRule;
    bool mpeg4;
    uint16_t status = 0;

    MbPredictors(const EncContext* c, uint32_t mbIndex, uint32_t mbsInSegment)
        : store(c->mvStore), mbx(static_cast<int>(mbIndex % c->mbsPerRow)),
          mby(static_cast<int>(mbIndex / c->mbsPerRow)),
          aboveUnavailable(mbsInSegment < c->mbsPerRow), leftUnavailable(mbsInSegment == 0),
          aboveRightUnavailable(mbsInSegment + 1 < c->mbsPerRow),
          sliceRule((c->params->slicesByMbCount || c->params->slicesByBits) ? 1 : 0),
          mpeg4(c->mpeg4 != 0)
    {
    }

    // The predictor of block `block` (0 for the macroblock's one vector); status is set when the
    // store cannot give one.
    void predict(int block, int* outX, int* outY)
    {
        if (mpeg4)
            mvsPredictMpeg4(store, outX, outY, block, aboveUnavailable, leftUnavailable,
                            aboveRightUnavailable, mbx, mby, 0, &status);
        else
            mvsPredictH263(store, outX, outY, block, aboveUnavailable, leftUnavailable,
                           aboveRightUnavailable, sliceRule, mbx, mby, 0, &status);
    }
};

// The search window of the macroblock at the search's position, in half-pels: the MPEG-4
// f_code range (into the padded border as far as it reaches), the plain +-16 pixels, or the
// unrestricted vectors' window of the header form the pictures get, around the predictor
// (px, py) under the Annex D rule.
void setSearchWindow(const EncContext* c, SearchControl* s, int32_t px, int32_t py)
{
    const EncParams* p = c->params;
    if (c->mpeg4) {
        const int32_t range = 32 << (c->fCode - 1);
        if (c->paddedRef && c->wideBorder) {
            // As far into the padded border as the range reaches.
            auto window = [range](int32_t pos, int32_t size, int32_t* lo, int32_t* hi) {
                *lo = 1 - std::min(2 * pos, range);
                *hi = std::min(2 * (size - pos) + 96, range) - 1;
            };
            window(s->posX, static_cast<int32_t>(p->codedWidth), &s->xMin, &s->xMax);
            window(s->posY, static_cast<int32_t>(p->codedHeight), &s->yMin, &s->yMax);
        } else {
            s->xMin = s->yMin = 1 - range;
            s->xMax = s->yMax = range - 1;
        }
    } else if (!p->unrestrictedMv) {
        s->xMin = s->yMin = -32;
        s->xMax = s->yMax = 31;
    } else {
        bool annexDRule = true;
        if (s->flags & SEARCH_UMV_EXTENDED) {
            const uint32_t f = p->sourceFormat, width = p->codedWidth;
            const bool custom = f == ENC_FORMAT_CUSTOM;
            annexDRule = false;
            if (f == ENC_FORMAT_CIF || (custom && width >= 177 && width <= 352)) {
                s->xMin = s->yMin = -64;
                s->xMax = s->yMax = 63;
            } else if (f == ENC_FORMAT_4CIF || (custom && width >= 353 && width <= 704)) {
                s->xMin = s->yMin = -128;
                s->xMax = s->yMax = 127;
            } else if (f == ENC_FORMAT_SQCIF || f == ENC_FORMAT_QCIF || (custom && width <= 176)) {
                annexDRule = true;
            } else {
                s->xMin = s->yMin = -31;
                s->xMax = s->yMax = 31;
            }
        }
        if (annexDRule) {
            auto rule = [](int32_t pred, int32_t* lo, int32_t* hi) {
                if (pred <= -32) {
                    *lo = -63;
                    *hi = 0;
                } else if (pred <= 32) {
                    *lo = pred - 32;
                    *hi = pred + 31;
                } else {
                    *lo = 0;
                    *hi = 63;
                }
            };
            rule(px, &s->xMin, &s->xMax);
            rule(py, &s->yMin, &s->yMax);
        }
    }
}

// The six output arrays of encMacroblockMotion.
struct MbVectors {
    int32_t *vx, *vy, *dx, *dy, *px, *py;
};

// Takes the search's decision `mode` for the macroblock: its vectors into the store and the
// outputs, and the luma prediction into reconBlock. 0, or -1 when the store refuses a vector.
int takeSearchResult(const EncContext* c, SearchControl* s, MbPredictors& pred, int mode, int px,
                     int py, uint8_t* reconBlock, const MbVectors& out)
{
    const EncParams* p = c->params;
    MvStore* store = pred.store;
    const int mbx = pred.mbx, mby = pred.mby;
    uint16_t& status = pred.status;
    const int stride = static_cast<int>(p->codedWidth);
    auto fill = [](int32_t* a, int32_t v) { std::fill(a, a + 4, v); };
    switch (mode) {
    case MB_MODE_NOT_CODED:
        fill(out.vx, 0), fill(out.vy, 0), fill(out.dx, 0), fill(out.dy, 0);
        fill(out.px, px), fill(out.py, py);
        mvsSetNotCoded(store, mbx, mby, 0);
        if (p->advancedPrediction)
            predictInto(s, 16, s->posX, s->posY, s->resultX[0], s->resultY[0], reconBlock, stride);
        break;
    case MB_MODE_INTRA:
        fill(out.vx, 0), fill(out.vy, 0), fill(out.dx, 0), fill(out.dy, 0);
        fill(out.px, px), fill(out.py, py);
        mvsSetIntra(store, mbx, mby, 0);
        break;
    case MB_MODE_INTER + MB_MODE_FOUR_VECTORS:
        for (int b = 0; b < 4; ++b) {
            int bpx = px, bpy = py;
            if (b > 0) pred.predict(b, &bpx, &bpy);
            int dx = 0, dy = 0;
            if (!status)
                mvsStoreMb(store, s->resultX[b], s->resultY[b], bpx, bpy, &dx, &dy, b, 1, mbx, mby,
                           0, kMvModeInter, &status);
            if (status) return -1;
            out.vx[b] = s->resultX[b];
            out.vy[b] = s->resultY[b];
            out.dx[b] = dx;
            out.dy[b] = dy;
            out.px[b] = bpx;
            out.py[b] = bpy;
            predictInto(s, 8, s->posX + (b & 1) * 8, s->posY + (b >> 1) * 8, s->resultX[b],
                        s->resultY[b], reconBlock + (b >> 1) * 8 * stride + (b & 1) * 8, stride);
        }
        break;
    default: {
        int dx = 0, dy = 0;
        mvsStoreMb(store, s->resultX[0], s->resultY[0], px, py, &dx, &dy, 0, 0, mbx, mby, 0,
                   kMvModeInter, &status);
        if (status) return -1;
        fill(out.vx, s->resultX[0]), fill(out.vy, s->resultY[0]);
        fill(out.dx, dx), fill(out.dy, dy);
        fill(out.px, px), fill(out.py, py);
        predictInto(s, 16, s->posX, s->posY, s->resultX[0], s->resultY[0], reconBlock, stride);
        break;
    }
    }
    return 0;
}

} // namespace

int encMacroblockMotion(EncContext* c, uint8_t* reconBlock, const uint8_t* sourceLuma,
                        int32_t* vectorsX, int32_t* vectorsY, int32_t* differencesX,
                        int32_t* differencesY, int32_t* predictorsX, int32_t* predictorsY,
                        uint32_t mbIndex, uint32_t mbsInSegment, int* mode, int isPbPart)
{
    SearchControl* s = c->searchControl;
    const EncParams* p = c->params;
    // The B part of PB frames is not built (nothing turns PB frames on).
    if (!s || !c->mvStore || isPbPart) return -1;
    MbPredictors pred(c, mbIndex, mbsInSegment);
    int px = 0, py = 0;
    pred.predict(0, &px, &py);
    if (pred.status) return -1;

    if (mbIndex == 0)
        s->flags |= SEARCH_FIRST_MB;
    else
        s->flags &= ~static_cast<uint32_t>(SEARCH_FIRST_MB);
    s->posX = 16 * pred.mbx + static_cast<int32_t>(s->border);
    s->posY = 16 * pred.mby + static_cast<int32_t>(s->border);
    s->current = sourceLuma + static_cast<size_t>(16 * pred.mby) * p->codedWidth + 16 * pred.mbx;
    s->predX = px;
    s->predY = py;
    setSearchWindow(c, s, px, py);

    const int m = encMotionSearch(s, 1, 1, &c->kernels, mbIndex);
    if (m < 0) return -1;
    *mode = m;
    return takeSearchResult(
        c, s, pred, m, px, py, reconBlock,
        {vectorsX, vectorsY, differencesX, differencesY, predictorsX, predictorsY});
}

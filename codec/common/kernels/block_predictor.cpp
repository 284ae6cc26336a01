#include "codec/common/kernels/block_predictor.h"

#include "codec/common/kernels/kernels.h"
#include "codec/common/kernels/sad.h"

#include <algorithm>
#include <cstring>

namespace
{

constexpr int kMaxBlock = 16;

// W > 0 fixes the width at compile time so that the common block widths unroll fully. Blocks 8
// and 16 wide at a half-sample offset take the kernel record's predictors instead.
template <int Hx, int Hy, int Rt, int W = 0>
void predictInside(const uint8_t* src, uint8_t* dst, int width, int h, intptr_t srcStride,
                   intptr_t dstStride)
{
    const int w = W > 0 ? W : width;
    if (w <= 0) return;
    if constexpr (!Hx && !Hy) {
        // Full-sample positions are row copies.
        for (int j = 0; j < h; ++j)
            std::memcpy(dst + j * dstStride, src + j * srcStride, size_t(w));
        return;
    }
    for (int j = 0; j < h; ++j) {
        const uint8_t* r0 = src + j * srcStride;
        const uint8_t* r1 = Hy ? r0 + srcStride : r0;
        uint8_t* d = dst + j * dstStride;
        for (int i = 0; i < w; ++i)
            d[i] = halfSample<Hx, Hy, Rt>(r0[i], r0[i + Hx], r1[i], r1[i + Hx]);
    }
}

// Prediction through per-column and per-row offsets into the reference: an overhanging
// column or row reads the border sample for both of its taps.
template <int Hx, int Hy, int Rt>
void predictMapped(const uint8_t* src, uint8_t* dst, int w, int h, intptr_t srcStride,
                   intptr_t dstStride, const int* col0, const int* col1, const int* row0,
                   const int* row1)
{
    for (int j = 0; j < h; ++j) {
        const uint8_t* r0 = src + row0[j] * srcStride;
        const uint8_t* r1 = src + row1[j] * srcStride;
        uint8_t* d = dst + j * dstStride;
        for (int i = 0; i < w; ++i)
            d[i] = halfSample<Hx, Hy, Rt>(r0[col0[i]], r0[col1[i]], r1[col0[i]], r1[col1[i]]);
    }
}

using InsideFn = void (*)(const uint8_t*, uint8_t*, int, int, intptr_t, intptr_t);
using MappedFn = void (*)(const uint8_t*, uint8_t*, int, int, intptr_t, intptr_t, const int*,
                          const int*, const int*, const int*);

template <int Rt, int W> InsideFn insideFnOfWidth(int hx, int hy)
{
    if (hx && hy) return predictInside<1, 1, Rt, W>;
    if (hx) return predictInside<1, 0, Rt, W>;
    if (hy) return predictInside<0, 1, Rt, W>;
    return predictInside<0, 0, Rt, W>;
}

template <int Rt> InsideFn insideFn(int hx, int hy, int width)
{
    switch (width) {
    case 16: // full-sample positions only: the others take the record's predictors
        return predictInside<0, 0, Rt, 16>;
    case 8:
        return predictInside<0, 0, Rt, 8>;
    case 4:
        return insideFnOfWidth<Rt, 4>(hx, hy);
    default:
        return insideFnOfWidth<Rt, 0>(hx, hy);
    }
}

template <int Rt> MappedFn mappedFn(int hx, int hy)
{
    if (hx && hy) return predictMapped<1, 1, Rt>;
    if (hx) return predictMapped<1, 0, Rt>;
    if (hy) return predictMapped<0, 1, Rt>;
    return predictMapped<0, 0, Rt>;
}

// Taps of each output column (or row): before the plane both read the first sample, inside
// they read their own pair, after the plane both read the last sample.
void mapTaps(int before, int inside, int count, int half, int* tap0, int* tap1)
{
    const int last = inside > 0 ? inside - 1 + half : 0;
    for (int i = 0; i < count; ++i) {
        if (i < before) {
            tap0[i] = tap1[i] = 0;
        } else if (i < before + inside) {
            tap0[i] = i - before;
            tap1[i] = i - before + half;
        } else {
            tap0[i] = tap1[i] = last;
        }
    }
}

} // namespace

void mcBlockInside(const uint8_t* src, uint8_t* dst, int width, int height, int hx, int hy,
                   intptr_t srcStride, intptr_t dstStride, int roundingType)
{
    const int w = std::clamp(width, 0, kMaxBlock);
    const int h = std::clamp(height, 0, kMaxBlock);
    hx = hx ? 1 : 0, hy = hy ? 1 : 0;
    if ((w == 8 || w == 16) && (hx || hy)) {
        const PixelKernels& k = codecKernels().pixel;
        (w == 8 ? k.predict8 : k.predict16)(src, dst, h, srcStride, dstStride, hx, hy,
                                            roundingType ? 1 : 0);
        return;
    }
    const InsideFn fn = roundingType ? insideFn<1>(hx, hy, w) : insideFn<0>(hx, hy, w);
    fn(src, dst, w, h, srcStride, dstStride);
}

void mcBlock(const McBlockArgs& a)
{
    mcBlockInside(a.src, a.dst, a.insideWidth, a.insideHeight, a.hx, a.hy, a.srcStride, a.dstStride,
                  a.roundingType);
}

void mcBlockEdge(const McBlockArgs& a)
{
    const int width = std::clamp(a.width, 0, kMaxBlock);
    const int height = std::clamp(a.height, 0, kMaxBlock);
    const int hx = a.hx ? 1 : 0, hy = a.hy ? 1 : 0;
    // Counts that do not add up are trimmed so that no tap leaves the footprint they describe.
    const int left = std::clamp(a.left, 0, width);
    const int insideW = std::clamp(a.insideWidth, 0, width - left);
    const int top = std::clamp(a.top, 0, height);
    const int insideH = std::clamp(a.insideHeight, 0, height - top);
    if (insideW == width && insideH == height) {
        McBlockArgs inside = a;
        inside.insideWidth = width;
        inside.insideHeight = height;
        mcBlock(inside);
        return;
    }
    int col0[kMaxBlock], col1[kMaxBlock], row0[kMaxBlock], row1[kMaxBlock];
    mapTaps(left, insideW, width, hx, col0, col1);
    mapTaps(top, insideH, height, hy, row0, row1);
    const MappedFn fn = a.roundingType ? mappedFn<1>(hx, hy) : mappedFn<0>(hx, hy);
    fn(a.src, a.dst, width, height, a.srcStride, a.dstStride, col0, col1, row0, row1);
}

namespace
{

void overhang1d(int size, int planeSize, int half, int* pos, int* before, int* inside, int* after)
{
    const int orig = *pos;
    *before = orig < 0 ? std::min(-orig, size) : 0;
    if (orig < 0) *pos = 0;
    *after = std::clamp(orig + size + half - planeSize, 0, size - *before);
    if (*pos + half >= planeSize) *pos = std::max(planeSize - 1, 0);
    *inside = size - *before - *after;
}

} // namespace

void mcBlockOverhang(int width, int height, int planeWidth, int planeHeight, int hx, int hy, int* x,
                     int* y, int* left, int* insideWidth, int* right, int* top, int* insideHeight,
                     int* bottom)
{
    overhang1d(width, planeWidth, hx, x, left, insideWidth, right);
    overhang1d(height, planeHeight, hy, y, top, insideHeight, bottom);
}

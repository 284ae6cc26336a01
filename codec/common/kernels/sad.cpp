/*
 * Scalar loops that measure, subtract, add, clip and predict pixel blocks, one pixel at a time.
 * The SAD entry points are thin instances of one template, sadBlock, whose Ref policy decides how
 * a reference pixel is read; the block predictions likewise share predictRows through a function
 * table. With rounding type 0, the policies and halfSample interpolate alike, so a half-pel SAD
 * measures the block that predictBlock8 or predictBlock16 would build. No state is kept between
 * calls: the caller owns every buffer, including the histogram tables that planeHistogramDiffFrom
 * continues.
 */
#include "codec/common/kernels/sad.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace
{

// The four ways of reading the reference; each gives the pixel the search compares against.
struct Full {
    static int at(const uint8_t* r, intptr_t, int x) { return r[x]; }
};
// Halves round up: neighbours 10 and 11 give (10 + 11 + 1) >> 1 = 11.
struct Horizontal {
    static int at(const uint8_t* r, intptr_t, int x) { return (r[x] + r[x + 1] + 1) >> 1; }
};
struct Vertical {
    static int at(const uint8_t* r, intptr_t s, int x) { return (r[x] + r[x + s] + 1) >> 1; }
};
// The four taps are rounded once, together. Averaging two rounded averages would differ: taps 1,
// 0, 0, 0 give 3 >> 2 = 0 here, but 1 when rounded pairwise.
struct Diagonal {
    static int at(const uint8_t* r, intptr_t s, int x)
    {
        return (r[x] + r[x + 1] + r[x + s] + r[x + s + 1] + 2) >> 2;
    }
};

// The whole block is always summed; the limit only decides the answer.
template <int N, class Ref>
int sadBlock(const uint8_t* ref, const uint8_t* cur, int strideRef, int strideCur, int limit)
{
    // At most 16 x 16 x 255 = 65280, so the sum can't overflow and stays far below kSadOverLimit.
    int sum = 0;
    for (int y = 0; y < N; ++y) {
        // The row offset is widened before the multiplication, so it is formed at pointer width
        // and a negative stride also works.
        const uint8_t* r = ref + static_cast<intptr_t>(y) * strideRef;
        const uint8_t* c = cur + static_cast<intptr_t>(y) * strideCur;
        int row = 0;
        for (int x = 0; x < N; ++x) row += std::abs(c[x] - Ref::at(r, strideRef, x));
        sum += row;
    }
    // A sum equal to the limit still counts as within it and is returned unchanged.
    return sum > limit ? kSadOverLimit : sum;
}

} // namespace

int sad16x16(const uint8_t* a, const uint8_t* b, int strideA, int strideB, int limit)
{
    return sadBlock<16, Full>(a, b, strideA, strideB, limit);
}

int sad8x8(const uint8_t* a, const uint8_t* b, int strideA, int strideB, int limit)
{
    return sadBlock<8, Full>(a, b, strideA, strideB, limit);
}

int sad16x16H(const uint8_t* ref, const uint8_t* cur, int strideRef, int strideCur, int limit)
{
    return sadBlock<16, Horizontal>(ref, cur, strideRef, strideCur, limit);
}

int sad8x8H(const uint8_t* ref, const uint8_t* cur, int strideRef, int strideCur, int limit)
{
    return sadBlock<8, Horizontal>(ref, cur, strideRef, strideCur, limit);
}

int sad16x16V(const uint8_t* ref, const uint8_t* cur, int strideRef, int strideCur, int limit)
{
    return sadBlock<16, Vertical>(ref, cur, strideRef, strideCur, limit);
}

int sad8x8V(const uint8_t* ref, const uint8_t* cur, int strideRef, int strideCur, int limit)
{
    return sadBlock<8, Vertical>(ref, cur, strideRef, strideCur, limit);
}

int sad16x16Hv(const uint8_t* ref, const uint8_t* cur, int strideRef, int strideCur, int limit)
{
    return sadBlock<16, Diagonal>(ref, cur, strideRef, strideCur, limit);
}

int sad8x8Hv(const uint8_t* ref, const uint8_t* cur, int strideRef, int strideCur, int limit)
{
    return sadBlock<8, Diagonal>(ref, cur, strideRef, strideCur, limit);
}

int blockDeviation(const uint8_t* block, int value, int stride)
{
    int sum = 0;
    for (int y = 0; y < 16; ++y) {
        const uint8_t* p = block + static_cast<intptr_t>(y) * stride;
        for (int x = 0; x < 16; ++x) sum += std::abs(p[x] - value);
    }
    return sum;
}

namespace
{

// The strides apply to the pixel planes only; out is packed, n values per row, each in -255..255.
void residual(int32_t* out, const uint8_t* cur, const uint8_t* pred, int n, int stride)
{
    for (int y = 0; y < n; ++y) {
        const uint8_t* c = cur + static_cast<intptr_t>(y) * stride;
        const uint8_t* p = pred + static_cast<intptr_t>(y) * stride;
        for (int x = 0; x < n; ++x) out[n * y + x] = c[x] - p[x];
    }
}

} // namespace

// The three planes lie end to end in out: U starts at 16 x 16 = 256 and V at 256 + 8 x 8 = 320.
// mbResidualSums relies on this layout when it addresses the blocks by offset.
void mbResidual(int32_t out[384], const uint8_t* curY, const uint8_t* curU, const uint8_t* curV,
                const uint8_t* predY, const uint8_t* predU, const uint8_t* predV, int stride)
{
    residual(out, curY, predY, 16, stride);
    residual(out + 256, curU, predU, 8, stride / 2);
    residual(out + 320, curV, predV, 8, stride / 2);
}

void addClippedRows(uint8_t* dst, int dstStride, const int32_t* values, int valuesStride, int width,
                    int rows)
{
    for (int y = 0; y < rows; ++y) {
        uint8_t* d = dst + static_cast<intptr_t>(y) * dstStride;
        const int32_t* v = values + static_cast<intptr_t>(y) * valuesStride;
        // The sum is formed in 64 bits: crafted residuals reach any 32-bit value.
        for (int x = 0; x < width; ++x)
            d[x] = static_cast<uint8_t>(std::clamp<int64_t>(int64_t{d[x]} + v[x], 0, 255));
    }
}

void storeClipped8x8(const int32_t block[64], uint8_t* dst, int stride)
{
    for (int r = 0; r < 8; ++r) {
        uint8_t* d = dst + static_cast<intptr_t>(r) * stride;
        for (int c = 0; c < 8; ++c)
            d[c] = static_cast<uint8_t>(std::clamp(block[8 * r + c], 0, 255));
    }
}

namespace
{

// Hx, Hy and Rt are compile-time constants, so each instance holds a single interpolation without
// tests per pixel. Source and destination rows must not overlap, since the full-position case uses
// memcpy.
template <int W, int Hx, int Hy, int Rt>
void predictRows(const uint8_t* src, uint8_t* dst, int h, intptr_t srcStride, intptr_t dstStride)
{
    for (int j = 0; j < h; ++j) {
        const uint8_t* r0 = src + j * srcStride;
        // Without a vertical half step the lower taps alias the row itself, so the row after the
        // last one is never read.
        const uint8_t* r1 = Hy ? r0 + srcStride : r0;
        uint8_t* d = dst + j * dstStride;
        if constexpr (!Hx && !Hy) {
            std::memcpy(d, r0, W);
        } else {
            for (int i = 0; i < W; ++i)
                d[i] = halfSample<Hx, Hy, Rt>(r0[i], r0[i + Hx], r1[i], r1[i + Hx]);
        }
    }
}

template <int W>
void predictBlock(const uint8_t* src, uint8_t* dst, int h, intptr_t srcStride, intptr_t dstStride,
                  int hx, int hy, int rt)
{
    using Fn = void (*)(const uint8_t*, uint8_t*, int, intptr_t, intptr_t);
    // Indexed [hx][hy][rt]; the initialisers must keep that nesting. For example, hx 1, hy 0, rt 1
    // picks predictRows<W, 1, 0, 1>.
    static constexpr Fn kRows[2][2][2] = {{{predictRows<W, 0, 0, 0>, predictRows<W, 0, 0, 1>},
                                           {predictRows<W, 0, 1, 0>, predictRows<W, 0, 1, 1>}},
                                          {{predictRows<W, 1, 0, 0>, predictRows<W, 1, 0, 1>},
                                           {predictRows<W, 1, 1, 0>, predictRows<W, 1, 1, 1>}}};
    // Only the low bits count, which keeps the index in range; whole-pixel motion must already be
    // in src.
    kRows[hx & 1][hy & 1][rt & 1](src, dst, h, srcStride, dstStride);
}

} // namespace

void predictBlock8(const uint8_t* src, uint8_t* dst, int height, intptr_t srcStride,
                   intptr_t dstStride, int hx, int hy, int roundingType)
{
    predictBlock<8>(src, dst, height, srcStride, dstStride, hx, hy, roundingType);
}

void predictBlock8x2(const uint8_t* srcA, const uint8_t* srcB, uint8_t* dstA, uint8_t* dstB,
                     intptr_t srcStride, intptr_t dstStride, int hx, int hy, int roundingType)
{
    predictBlock<8>(srcA, dstA, 8, srcStride, dstStride, hx, hy, roundingType);
    predictBlock<8>(srcB, dstB, 8, srcStride, dstStride, hx, hy, roundingType);
}

void predictBlock16(const uint8_t* src, uint8_t* dst, int height, intptr_t srcStride,
                    intptr_t dstStride, int hx, int hy, int roundingType)
{
    predictBlock<16>(src, dst, height, srcStride, dstStride, hx, hy, roundingType);
}

int blockSum16(const uint8_t* p, int stride)
{
    int sum = 0;
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) sum += p[static_cast<intptr_t>(r) * stride + c];
    return sum;
}

// h is neither cleared nor normalised here, so a vector loop can count a prefix and pass its
// tables on. With from equal to count, only the final summing runs.
uint32_t planeHistogramDiffFrom(int32_t h[8][32], const uint8_t* a, const uint8_t* b, uint32_t from,
                                uint32_t count)
{
    uint32_t i = from;
    // Four pairs of tables by turns, so that neighbouring pixels of one bin do not wait on each
    // other's counts.
    for (; i + 4 <= count; i += 4) {
        for (int t = 0; t < 4; ++t) {
            // The shift maps 0..255 to bins 0..31: 7 falls in bin 0, 8 in bin 1, 255 in bin 31.
            ++h[2 * t][a[i + t] >> 3];
            --h[2 * t + 1][b[i + t] >> 3];
        }
    }
    // The last one to three pixels can all use the first pair of tables, because the pairs are
    // added together below.
    for (; i < count; ++i) {
        ++h[0][a[i] >> 3];
        --h[1][b[i] >> 3];
    }
    uint32_t d = 0;
    for (int bin = 0; bin < 32; ++bin) {
        int32_t v = 0;
        // All eight tables are added before the absolute value is taken, since those for b hold
        // negative counts. A bin with +5 from a and -3 from b contributes 2, not 8.
        for (int t = 0; t < 8; ++t) v += h[t][bin];
        d += static_cast<uint32_t>(v < 0 ? -v : v);
    }
    return d;
}

uint32_t planeHistogramDiff(const uint8_t* a, const uint8_t* b, uint32_t count)
{
    // The tables must start at zero, as counts are added to whatever they hold.
    int32_t h[8][32] = {};
    return planeHistogramDiffFrom(h, a, b, 0, count);
}

// The stride is in bytes, unlike addClippedRows' valuesStride: a block inside the 16-wide luma
// residual has rows 16 x 4 = 64 bytes apart. Copying each row out with memcpy puts no alignment
// demand on the address.
BlockSums blockSums8x8(const int32_t* values, int strideBytes)
{
    BlockSums s{0, 0};
    for (int y = 0; y < 8; ++y) {
        int32_t row[8];
        std::memcpy(row,
                    reinterpret_cast<const char*>(values) + static_cast<intptr_t>(y) * strideBytes,
                    sizeof row);
        for (int32_t v : row) {
            s.sum += v;
            // At the documented extreme of 4095 the total is 64 x 4095 x 4095 = 1073217600, which
            // still fits 32 signed bits; much larger values would overflow.
            s.squares += v * v;
        }
    }
    return s;
}

// Unlike blockSums8x8 this takes raw pixels, so the totals are at most 64 x 255 = 16320 and 64 x
// 255 x 255 = 4161600.
BlockSums pixelSums8x8(const uint8_t* pixels, int stride)
{
    BlockSums s{0, 0};
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const int v = pixels[static_cast<intptr_t>(y) * stride + x];
            s.sum += v;
            s.squares += v * v;
        }
    return s;
}

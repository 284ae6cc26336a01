#include "codec/common/kernels/sad_mmx.h"

#include "codec/common/kernels/histogram_count.h"
#include "codec/common/kernels/sad.h"
#include "codec/common/kernels/simd_util.h"

#include <emmintrin.h>

namespace
{

using simd::load128;
using simd::load64;

inline int total(__m128i sums)
{
    return _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8));
}

// The sum of the four 32-bit lanes.
inline int lanesTotal(__m128i v)
{
    v = _mm_add_epi32(v, _mm_srli_si128(v, 8));
    return _mm_cvtsi128_si32(_mm_add_epi32(v, _mm_srli_si128(v, 4)));
}

inline int limited(int sum, int limit)
{
    return sum > limit ? kSadOverLimit : sum;
}

// The rows of the interpolated reference, one vector per row.
template <int N> struct RowLoader {
    static __m128i load(const uint8_t* p) { return N == 16 ? load128(p) : load64(p); }
};

enum class Interp { Full, H, V, Hv };

// A row of the diagonal interpolation is kept as the rounded average of its horizontal pairs
// and their XOR: (a + b + c + d + 2) >> 2 is avg(avg(a, b), avg(c, d)) less one exactly where
// the two averages differ in their low bit and one of the pairs was odd (each avg rounds up).
struct PairAverage {
    __m128i avg, odd;
};
inline PairAverage pairAverage(__m128i a, __m128i b)
{
    return {_mm_avg_epu8(a, b), _mm_xor_si128(a, b)};
}
inline __m128i average4(const PairAverage& top, const PairAverage& bottom)
{
    const __m128i one = _mm_set1_epi8(1);
    const __m128i carry = _mm_and_si128(
        _mm_and_si128(_mm_xor_si128(top.avg, bottom.avg), _mm_or_si128(top.odd, bottom.odd)), one);
    return _mm_sub_epi8(_mm_avg_epu8(top.avg, bottom.avg), carry);
}

template <int N, Interp I>
int sadBlock(const uint8_t* ref, const uint8_t* cur, int strideRef, int strideCur, int limit)
{
    using L = RowLoader<N>;
    const intptr_t sr = strideRef, sc = strideCur;
    __m128i acc = _mm_setzero_si128();
    PairAverage prev{};
    __m128i prevRow{};
    if constexpr (I == Interp::Hv) prev = pairAverage(L::load(ref), L::load(ref + 1));
    if constexpr (I == Interp::V) prevRow = L::load(ref);
#pragma GCC unroll 4
    for (int g = 0; g < N / 4; ++g) {
#pragma GCC unroll 4
        for (int y = 0; y < 4; ++y) {
            __m128i p;
            if constexpr (I == Interp::Full) {
                p = L::load(ref);
            } else if constexpr (I == Interp::H) {
                p = _mm_avg_epu8(L::load(ref), L::load(ref + 1));
            } else if constexpr (I == Interp::V) {
                const __m128i next = L::load(ref + sr);
                p = _mm_avg_epu8(prevRow, next);
                prevRow = next;
            } else {
                const PairAverage next = pairAverage(L::load(ref + sr), L::load(ref + sr + 1));
                p = average4(prev, next);
                prev = next;
            }
            acc = _mm_add_epi64(acc, _mm_sad_epu8(L::load(cur), p));
            ref += sr;
            cur += sc;
        }
        // The sum only grows: once past the limit, the answer is known. One test, after the
        // first quarter of the rows, stops the candidates far off; the searches' other losers end
        // close to the limit, where later tests would mostly mispredict and save little.
        if (g == 0 && total(acc) > limit) return kSadOverLimit;
    }
    // 8-wide rows leave zeros in the high half of each SAD.
    return limited(total(acc), limit);
}

} // namespace

int sad16x16Mmx(const uint8_t* a, const uint8_t* b, int strideA, int strideB, int limit)
{
    return sadBlock<16, Interp::Full>(a, b, strideA, strideB, limit);
}

int sad8x8Mmx(const uint8_t* a, const uint8_t* b, int strideA, int strideB, int limit)
{
    return sadBlock<8, Interp::Full>(a, b, strideA, strideB, limit);
}

int sadHalfPel(const uint8_t* ref, const uint8_t* cur, int strideRef, int strideCur, int limit)
{
    return sadBlock<16, Interp::H>(ref, cur, strideRef, strideCur, limit);
}

int sad8x8HMmx(const uint8_t* ref, const uint8_t* cur, int strideRef, int strideCur, int limit)
{
    return sadBlock<8, Interp::H>(ref, cur, strideRef, strideCur, limit);
}

int sad16x16VMmx(const uint8_t* ref, const uint8_t* cur, int strideRef, int strideCur, int limit)
{
    return sadBlock<16, Interp::V>(ref, cur, strideRef, strideCur, limit);
}

int sad8x8VMmx(const uint8_t* ref, const uint8_t* cur, int strideRef, int strideCur, int limit)
{
    return sadBlock<8, Interp::V>(ref, cur, strideRef, strideCur, limit);
}

int sad16x16HvMmx(const uint8_t* ref, const uint8_t* cur, int strideRef, int strideCur, int limit)
{
    return sadBlock<16, Interp::Hv>(ref, cur, strideRef, strideCur, limit);
}

int sad8x8HvMmx(const uint8_t* ref, const uint8_t* cur, int strideRef, int strideCur, int limit)
{
    return sadBlock<8, Interp::Hv>(ref, cur, strideRef, strideCur, limit);
}

void sadHalfPelNeighbours16Mmx(const uint8_t* ref, const uint8_t* cur, int strideRef, int strideCur,
                               int sums[8])
{
    const intptr_t sr = strideRef, sc = strideCur;
    // Per reference row: the pair averages with the column to the left and to the right, and
    // the row itself. Per pair of rows: the diagonal and vertical interpolations.
    struct Row {
        PairAverage left, right;
        __m128i mid;
    };
    const auto row = [](const uint8_t* p) {
        const __m128i a = load128(p - 1), b = load128(p), c = load128(p + 1);
        return Row{pairAverage(a, b), pairAverage(b, c), b};
    };
    Row above = row(ref - sr), here = row(ref);
    __m128i upLeft = average4(above.left, here.left), upRight = average4(above.right, here.right);
    __m128i up = _mm_avg_epu8(above.mid, here.mid);
    // Four sums per accumulator, one per word of each half: a half of a 16x16 SAD is at most
    // 16 x 8 x 255, which fits a word.
    __m128i acc0 = _mm_setzero_si128(), acc1 = _mm_setzero_si128();
    for (int y = 0; y < 16; ++y) {
        const Row below = row(ref + (y + 1) * sr);
        const __m128i downLeft = average4(here.left, below.left);
        const __m128i downRight = average4(here.right, below.right);
        const __m128i down = _mm_avg_epu8(here.mid, below.mid);
        const __m128i c = load128(cur + y * sc);
        // (The SAD is symmetric; the rows that die here come first, so that they, not the
        // current row, take each result.)
        acc0 = _mm_add_epi64(acc0, _mm_sad_epu8(upLeft, c));
        acc0 = _mm_add_epi64(acc0, _mm_slli_epi64(_mm_sad_epu8(up, c), 16));
        acc0 = _mm_add_epi64(acc0, _mm_slli_epi64(_mm_sad_epu8(upRight, c), 32));
        acc0 = _mm_add_epi64(acc0, _mm_slli_epi64(_mm_sad_epu8(here.left.avg, c), 48));
        acc1 = _mm_add_epi64(acc1, _mm_sad_epu8(here.right.avg, c));
        acc1 = _mm_add_epi64(acc1, _mm_slli_epi64(_mm_sad_epu8(downLeft, c), 16));
        acc1 = _mm_add_epi64(acc1, _mm_slli_epi64(_mm_sad_epu8(down, c), 32));
        acc1 = _mm_add_epi64(acc1, _mm_slli_epi64(_mm_sad_epu8(c, downRight), 48));
        here = below;
        upLeft = downLeft;
        upRight = downRight;
        up = down;
    }
    // The two halves' words, added as 32-bit sums.
    const __m128i z = _mm_setzero_si128();
    const __m128i t0 = _mm_add_epi32(_mm_unpacklo_epi16(acc0, z), _mm_unpackhi_epi16(acc0, z));
    const __m128i t1 = _mm_add_epi32(_mm_unpacklo_epi16(acc1, z), _mm_unpackhi_epi16(acc1, z));
    simd::store128(sums, t0);
    simd::store128(sums + 4, t1);
}

int blockDeviationMmx(const uint8_t* block, int value, int stride)
{
    const __m128i v = _mm_set1_epi8(static_cast<char>(value));
    __m128i acc = _mm_setzero_si128();
    for (int y = 0; y < 16; ++y)
        acc =
            _mm_add_epi64(acc, _mm_sad_epu8(load128(block + static_cast<intptr_t>(y) * stride), v));
    return total(acc);
}

namespace
{

template <int N>
void residualRows(int32_t* out, const uint8_t* cur, const uint8_t* pred, intptr_t stride)
{
    const __m128i z = _mm_setzero_si128();
    for (int y = 0; y < N; ++y) {
        const __m128i c = RowLoader<N>::load(cur + y * stride);
        const __m128i p = RowLoader<N>::load(pred + y * stride);
        for (int h = 0; h < N / 8; ++h) {
            const __m128i c16 = h ? _mm_unpackhi_epi8(c, z) : _mm_unpacklo_epi8(c, z);
            const __m128i p16 = h ? _mm_unpackhi_epi8(p, z) : _mm_unpacklo_epi8(p, z);
            const __m128i d = _mm_sub_epi16(c16, p16);
            simd::store128(out + N * y + 8 * h, simd::widenLo(d));
            simd::store128(out + N * y + 8 * h + 4, simd::widenHi(d));
        }
    }
}

} // namespace

void mbResidualMmx(int32_t out[384], const uint8_t* curY, const uint8_t* curU, const uint8_t* curV,
                   const uint8_t* predY, const uint8_t* predU, const uint8_t* predV, int stride)
{
    residualRows<16>(out, curY, predY, stride);
    residualRows<8>(out + 256, curU, predU, stride / 2);
    residualRows<8>(out + 320, curV, predV, stride / 2);
}

namespace
{

// Eight values saturated to 16 bits beside eight pixels widened to 16 bits: their saturating sum
// packed to 0..255 is clip(pixel + value) for every 32-bit value.
inline __m128i addClipped8(__m128i pixels8, const int32_t* v)
{
    const __m128i p = _mm_unpacklo_epi8(pixels8, _mm_setzero_si128());
    const __m128i w = _mm_packs_epi32(load128(v), load128(v + 4));
    return _mm_adds_epi16(p, w);
}

} // namespace

void addClippedRowsMmx(uint8_t* dst, int dstStride, const int32_t* values, int valuesStride,
                       int width, int rows)
{
    for (int y = 0; y < rows; ++y) {
        uint8_t* d = dst + static_cast<intptr_t>(y) * dstStride;
        const int32_t* v = values + static_cast<intptr_t>(y) * valuesStride;
        if (width == 16) {
            const __m128i p = load128(d);
            const __m128i lo = addClipped8(p, v);
            const __m128i hi = addClipped8(_mm_srli_si128(p, 8), v + 8);
            simd::store128(d, _mm_packus_epi16(lo, hi));
        } else {
            const __m128i lo = addClipped8(load64(d), v);
            simd::store64(d, _mm_packus_epi16(lo, lo));
        }
    }
}

void storeClipped8x8Mmx(const int32_t block[64], uint8_t* dst, int stride)
{
    // Two saturating packs clamp to 0..255.
    for (int r = 0; r < 8; ++r) {
        const __m128i words = _mm_packs_epi32(load128(block + 8 * r), load128(block + 8 * r + 4));
        simd::store64(dst + static_cast<intptr_t>(r) * stride, _mm_packus_epi16(words, words));
    }
}

namespace
{

template <int N> inline __m128i loadRow(const uint8_t* p)
{
    if constexpr (N == 16) return load128(p);
    return load64(p);
}

template <int N> inline void storeRow(uint8_t* p, __m128i v)
{
    if constexpr (N == 16)
        simd::store128(p, v);
    else
        simd::store64(p, v);
}

// (a + b + 1 - r) >> 1 bytewise: the rounding average, less one where r is set and a + b is odd.
inline __m128i average2(__m128i a, __m128i b, __m128i roundDown)
{
    return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), roundDown));
}

// The loads reach no further than the taps do: N + Hx samples of h + Hy rows.
template <int N, int Hx, int Hy>
void predictRowsMmx(const uint8_t* src, uint8_t* dst, int h, intptr_t s, intptr_t ds, int r)
{
    if constexpr (Hx && Hy) {
        // The four-sample sums in 16-bit lanes, each row's pair sums used twice.
        const __m128i z = _mm_setzero_si128();
        const __m128i bias = _mm_set1_epi16(static_cast<int16_t>(2 - r));
        auto pairs = [&](const uint8_t* p, __m128i* lo, __m128i* hi) {
            const __m128i a = loadRow<N>(p), b = loadRow<N>(p + 1);
            *lo = _mm_add_epi16(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z));
            if constexpr (N == 16)
                *hi = _mm_add_epi16(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(b, z));
        };
        __m128i topLo, topHi = z;
        pairs(src, &topLo, &topHi);
        for (int y = 0; y < h; ++y) {
            __m128i botLo, botHi = z;
            pairs(src + (y + 1) * s, &botLo, &botHi);
            const __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(topLo, botLo), bias), 2);
            __m128i hi = lo;
            if constexpr (N == 16)
                hi = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(topHi, botHi), bias), 2);
            storeRow<N>(dst + y * ds, _mm_packus_epi16(lo, hi));
            topLo = botLo;
            topHi = botHi;
        }
    } else {
        const __m128i roundDown = _mm_set1_epi8(static_cast<char>(r));
        for (int y = 0; y < h; ++y) {
            const uint8_t* a = src + y * s;
            if constexpr (Hx)
                storeRow<N>(dst + y * ds, average2(loadRow<N>(a), loadRow<N>(a + 1), roundDown));
            else if constexpr (Hy)
                storeRow<N>(dst + y * ds, average2(loadRow<N>(a), loadRow<N>(a + s), roundDown));
            else
                storeRow<N>(dst + y * ds, loadRow<N>(a));
        }
    }
}

template <int N>
void predictBlockMmx(const uint8_t* src, uint8_t* dst, int h, intptr_t s, intptr_t ds, int hx,
                     int hy, int r)
{
    switch ((hx & 1) << 1 | (hy & 1)) {
    case 3:
        return predictRowsMmx<N, 1, 1>(src, dst, h, s, ds, r & 1);
    case 2:
        return predictRowsMmx<N, 1, 0>(src, dst, h, s, ds, r & 1);
    case 1:
        return predictRowsMmx<N, 0, 1>(src, dst, h, s, ds, r & 1);
    default:
        return predictRowsMmx<N, 0, 0>(src, dst, h, s, ds, r & 1);
    }
}

// The rows of two 8-wide blocks side by side: block a in the low half of each register, b in
// the high half, through predictRowsMmx<16>'s arithmetic, which treats every byte alike.
template <int Hx, int Hy>
void predictPairRowsMmx(const uint8_t* a, const uint8_t* b, uint8_t* da, uint8_t* db, intptr_t s,
                        intptr_t ds, int r)
{
    const auto row = [&](intptr_t at) {
        return _mm_unpacklo_epi64(load64(a + at), load64(b + at));
    };
    const auto put = [&](int y, __m128i v) {
        simd::store64(da + y * ds, v);
        simd::store64(db + y * ds, _mm_unpackhi_epi64(v, v));
    };
    if constexpr (Hx && Hy) {
        const __m128i z = _mm_setzero_si128();
        const __m128i bias = _mm_set1_epi16(static_cast<int16_t>(2 - r));
        auto pairs = [&](intptr_t at, __m128i* lo, __m128i* hi) {
            const __m128i p = row(at), q = row(at + 1);
            *lo = _mm_add_epi16(_mm_unpacklo_epi8(p, z), _mm_unpacklo_epi8(q, z));
            *hi = _mm_add_epi16(_mm_unpackhi_epi8(p, z), _mm_unpackhi_epi8(q, z));
        };
        __m128i topLo, topHi;
        pairs(0, &topLo, &topHi);
        for (int y = 0; y < 8; ++y) {
            __m128i botLo, botHi;
            pairs((y + 1) * s, &botLo, &botHi);
            const __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(topLo, botLo), bias), 2);
            const __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(topHi, botHi), bias), 2);
            put(y, _mm_packus_epi16(lo, hi));
            topLo = botLo;
            topHi = botHi;
        }
    } else {
        const __m128i roundDown = _mm_set1_epi8(static_cast<char>(r));
        for (int y = 0; y < 8; ++y) {
            const intptr_t at = y * s;
            if constexpr (Hx)
                put(y, average2(row(at), row(at + 1), roundDown));
            else if constexpr (Hy)
                put(y, average2(row(at), row(at + s), roundDown));
            else
                put(y, row(at));
        }
    }
}

} // namespace

void predictBlock8x2Mmx(const uint8_t* srcA, const uint8_t* srcB, uint8_t* dstA, uint8_t* dstB,
                        intptr_t srcStride, intptr_t dstStride, int hx, int hy, int roundingType)
{
    const int r = roundingType & 1;
    switch ((hx & 1) << 1 | (hy & 1)) {
    case 3:
        return predictPairRowsMmx<1, 1>(srcA, srcB, dstA, dstB, srcStride, dstStride, r);
    case 2:
        return predictPairRowsMmx<1, 0>(srcA, srcB, dstA, dstB, srcStride, dstStride, r);
    case 1:
        return predictPairRowsMmx<0, 1>(srcA, srcB, dstA, dstB, srcStride, dstStride, r);
    default:
        return predictPairRowsMmx<0, 0>(srcA, srcB, dstA, dstB, srcStride, dstStride, r);
    }
}

void predictBlock8Mmx(const uint8_t* src, uint8_t* dst, int height, intptr_t srcStride,
                      intptr_t dstStride, int hx, int hy, int roundingType)
{
    predictBlockMmx<8>(src, dst, height, srcStride, dstStride, hx, hy, roundingType);
}

void predictBlock16Mmx(const uint8_t* src, uint8_t* dst, int height, intptr_t srcStride,
                       intptr_t dstStride, int hx, int hy, int roundingType)
{
    predictBlockMmx<16>(src, dst, height, srcStride, dstStride, hx, hy, roundingType);
}

int blockSum16Mmx(const uint8_t* p, int stride)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i sums = zero;
    for (int r = 0; r < 16; ++r)
        sums =
            _mm_add_epi64(sums, _mm_sad_epu8(load128(p + static_cast<intptr_t>(r) * stride), zero));
    return total(sums);
}

uint32_t planeHistogramDiffMmx(const uint8_t* a, const uint8_t* b, uint32_t count)
{
    // The difference of the two histograms is kept as one signed count per bin: a pixel adds to
    // its bin in a and takes from its bin in b. Where both pixels of a position fall in the same
    // bin the two cancel, so only positions whose bins differ are counted; they are found 16 at
    // a time.
    const __m128i binBits = _mm_set1_epi8(static_cast<char>(0xF8));
    auto differ16 = [&](uint32_t i) {
        const __m128i same =
            _mm_cmpeq_epi8(_mm_and_si128(_mm_xor_si128(load128(a + i), load128(b + i)), binBits),
                           _mm_setzero_si128());
        return static_cast<uint32_t>(static_cast<uint16_t>(~_mm_movemask_epi8(same)));
    };
    return listedHistogramDiff(a, b, count,
                               [&](uint32_t i) { return differ16(i) | differ16(i + 16) << 16; });
}

BlockSums blockSums8x8Mmx(const int32_t* values, int strideBytes)
{
    // Values of -4095..4095 fit words, a column of eight of them too, and the pairs of squares
    // pmaddwd adds fit its 32-bit lanes.
    const char* base = reinterpret_cast<const char*>(values);
    __m128i columns = _mm_setzero_si128(), squares = _mm_setzero_si128();
    for (int y = 0; y < 8; ++y) {
        const char* row = base + static_cast<intptr_t>(y) * strideBytes;
        const __m128i w = _mm_packs_epi32(load128(row), load128(row + 16));
        columns = _mm_add_epi16(columns, w);
        squares = _mm_add_epi32(squares, _mm_madd_epi16(w, w));
    }
    const __m128i sums = _mm_madd_epi16(columns, _mm_set1_epi16(1));
    return {lanesTotal(sums), lanesTotal(squares)};
}

BlockSums pixelSums8x8Mmx(const uint8_t* pixels, int stride)
{
    const __m128i z = _mm_setzero_si128();
    __m128i sums = z, squares = z;
    for (int y = 0; y < 8; y += 2) {
        const __m128i two =
            _mm_unpacklo_epi64(load64(pixels + static_cast<intptr_t>(y) * stride),
                               load64(pixels + static_cast<intptr_t>(y + 1) * stride));
        sums = _mm_add_epi64(sums, _mm_sad_epu8(two, z));
        const __m128i lo = _mm_unpacklo_epi8(two, z), hi = _mm_unpackhi_epi8(two, z);
        squares =
            _mm_add_epi32(squares, _mm_add_epi32(_mm_madd_epi16(lo, lo), _mm_madd_epi16(hi, hi)));
    }
    return {total(sums), lanesTotal(squares)};
}

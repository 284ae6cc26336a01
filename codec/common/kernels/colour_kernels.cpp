#include "codec/common/kernels/colour_kernels.h"

#include "codec/common/kernels/simd_util.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{

using simd::load128;
using simd::load64;
using simd::store128;
using simd::store64;

constexpr int kUb = 32767, kVr = 26149, kGu = -11010, kGv = -16692;

// ---------------------------------------------------------------- plain forms

inline uint8_t sat(int v)
{
    return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

struct Rgb {
    uint8_t r, g, b;
};

// The formula for one pixel, with arithmetic (flooring) shifts.
inline Rgb pixel(int Y, int U, int V)
{
    const int du = U - 128, dv = V - 128;
    const int ub = (4 * du * kUb) >> 16;
    const int vr = ((dv * kVr) >> 16) * 4;
    const int gt = (ub * kGu + 2 * vr * kGv) >> 16;
    return {sat(Y + vr), sat(Y + gt), sat(Y + ub)};
}

inline void put(uint8_t* out, Rgb c, RgbPacking packing)
{
    switch (packing) {
    case RgbPacking::Bgr24:
        out[0] = c.b;
        out[1] = c.g;
        out[2] = c.r;
        break;
    case RgbPacking::Bgr32:
        out[0] = c.b;
        out[1] = c.g;
        out[2] = c.r;
        out[3] = 0;
        break;
    case RgbPacking::Rgb555: {
        const int w = (c.r & 0xF8) << 7 | (c.g & 0xF8) << 2 | c.b >> 3;
        out[0] = static_cast<uint8_t>(w);
        out[1] = static_cast<uint8_t>(w >> 8);
        break;
    }
    case RgbPacking::Rgb565: {
        const int w = (c.r & 0xF8) << 8 | (c.g & 0xFC) << 3 | c.b >> 3;
        out[0] = static_cast<uint8_t>(w);
        out[1] = static_cast<uint8_t>(w >> 8);
        break;
    }
    }
}

constexpr int bytesPerPixel(RgbPacking packing)
{
    return packing == RgbPacking::Bgr24 ? 3 : packing == RgbPacking::Bgr32 ? 4 : 2;
}

// Pixels from column x0 on of row r and, with pair, of row r + 1.
void rowPairPlain(const YuvToRgbPicture& p, RgbPacking packing, int r, bool pair, int x0)
{
    const int bpp = bytesPerPixel(packing);
    const ptrdiff_t c = static_cast<ptrdiff_t>(std::min(r >> 1, p.cHeight - 1)) * p.cStride;
    const uint8_t* y0 = p.y + static_cast<ptrdiff_t>(r) * p.yStride;
    uint8_t* o0 = p.dst + static_cast<ptrdiff_t>(r) * p.dstStride;
    for (int x = x0; x < p.width; ++x) {
        const int cx = std::min(x >> 1, p.cWidth - 1);
        const int u = p.u[c + cx], v = p.v[c + cx];
        put(o0 + x * bpp, pixel(y0[x], u, v), packing);
        if (pair) put(o0 + p.dstStride + x * bpp, pixel(y0[p.yStride + x], u, v), packing);
    }
}

} // namespace

void yuvToRgbPlain(const YuvToRgbPicture& p, RgbPacking packing)
{
    for (int r = 0; r < p.height; r += 2) rowPairPlain(p, packing, r, r + 1 < p.height, 0);
}

void lumaStretchPlain(const uint8_t* src, uint8_t* dst, size_t n, const LumaStretch& s)
{
    const uint8_t* table = s.table;
    for (size_t i = 0; i < n; ++i) dst[i] = table[src[i]];
}

// ---------------------------------------------------------------- vector forms

namespace
{

// Chroma terms of up to eight samples, one lane each: blue, red and green offsets. A sample
// serves two neighbouring pixels, so the pixels are taken as even and odd lanes of 16-bit words:
// the even pixel in the low byte, the odd one in the high byte, both beside their sample's lane.
struct Chroma {
    __m128i ub, vr, gt;
};

inline Chroma chroma(__m128i u8, __m128i v8)
{
    const __m128i z = _mm_setzero_si128(), c128 = _mm_set1_epi16(128);
    const __m128i du = _mm_sub_epi16(_mm_unpacklo_epi8(u8, z), c128);
    const __m128i dv = _mm_sub_epi16(_mm_unpacklo_epi8(v8, z), c128);
    const __m128i ub = _mm_mulhi_epi16(_mm_slli_epi16(du, 2), _mm_set1_epi16(kUb));
    const __m128i vr = _mm_slli_epi16(_mm_mulhi_epi16(dv, _mm_set1_epi16(kVr)), 2);
    const __m128i vr2 = _mm_add_epi16(vr, vr);
    const __m128i k = simd::pair16(kGu, kGv);
    const __m128i lo = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(ub, vr2), k), 16);
    const __m128i hi = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(ub, vr2), k), 16);
    return {ub, vr, _mm_packs_epi32(lo, hi)};
}

// Bytes 0..7 beside bytes 8..15: the even and odd pixels of a pack back in pixel order.
inline __m128i pixelOrder(__m128i evenOdd)
{
    return _mm_unpacklo_epi8(evenOdd, _mm_unpackhi_epi64(evenOdd, evenOdd));
}

inline void storeHigh64(uint8_t* p, __m128i v)
{
    _mm_storeh_pd(reinterpret_cast<double*>(p), _mm_castsi128_pd(v));
}

// 24 bits: N pixels (8 or 16) from the packs (even B, even R), (even G, odd B), (odd G, odd R).
// Interleaved they are the words (B0 G0) (R0 B1) (G1 R1) of each pixel pair, whose six bytes are
// stored as eight, the last two overwritten by the next pair; at the end of the row the last pair
// is stored two bytes early instead, so that nothing lands past it.
template <int N>
inline void storeBgr24(uint8_t* out, __m128i brE, __m128i gbEo, __m128i grO, bool end)
{
    const __m128i z = _mm_setzero_si128();
    const __m128i w0 = _mm_unpacklo_epi8(brE, gbEo), w1 = _mm_unpackhi_epi8(brE, gbEo);
    const __m128i w2 = pixelOrder(grO);
    __m128i q[N / 4];
    const __m128i a = _mm_unpacklo_epi16(w0, w1), c = _mm_unpacklo_epi16(w2, z);
    q[0] = _mm_unpacklo_epi32(a, c);
    q[1] = _mm_unpackhi_epi32(a, c);
    if constexpr (N == 16) {
        const __m128i a2 = _mm_unpackhi_epi16(w0, w1), c2 = _mm_unpackhi_epi16(w2, z);
        q[2] = _mm_unpacklo_epi32(a2, c2);
        q[3] = _mm_unpackhi_epi32(a2, c2);
    }
    for (int k = 0; k < N / 4 - 1; ++k) {
        store64(out + 12 * k, q[k]);
        storeHigh64(out + 12 * k + 6, q[k]);
    }
    const __m128i last = q[N / 4 - 1];
    uint8_t* at = out + 3 * N - 12;
    store64(at, last);
    if (end)
        store64(at + 4, _mm_or_si128(_mm_slli_epi64(_mm_unpackhi_epi64(last, last), 16),
                                     _mm_srli_epi64(last, 32)));
    else
        storeHigh64(at + 6, last);
}

// 15/16 bits: eight pixels of 16-bit b, g, r.
template <RgbPacking P> inline __m128i pack16(__m128i b16, __m128i g16, __m128i r16)
{
    if constexpr (P == RgbPacking::Rgb565) {
        const __m128i rp = _mm_slli_epi16(_mm_and_si128(r16, _mm_set1_epi16(0xF8)), 8);
        const __m128i gp = _mm_slli_epi16(_mm_and_si128(g16, _mm_set1_epi16(0xFC)), 3);
        return _mm_or_si128(rp, _mm_or_si128(gp, _mm_srli_epi16(b16, 3)));
    } else {
        const __m128i rp = _mm_slli_epi16(_mm_and_si128(r16, _mm_set1_epi16(0xF8)), 7);
        const __m128i gp = _mm_slli_epi16(_mm_and_si128(g16, _mm_set1_epi16(0xF8)), 2);
        return _mm_or_si128(rp, _mm_or_si128(gp, _mm_srli_epi16(b16, 3)));
    }
}

// N pixels (8 or 16) of one row: luma y and the chroma terms of its N / 2 samples.
template <RgbPacking P, int N>
inline void pixels(const uint8_t* y, const Chroma& c, uint8_t* out, bool end)
{
    const __m128i z = _mm_setzero_si128();
    const __m128i Y = N == 16 ? load128(y) : load64(y);
    const __m128i ye = _mm_and_si128(Y, _mm_set1_epi16(0x00FF)), yo = _mm_srli_epi16(Y, 8);
    const __m128i be = _mm_add_epi16(ye, c.ub), bo = _mm_add_epi16(yo, c.ub);
    const __m128i ge = _mm_add_epi16(ye, c.gt), go = _mm_add_epi16(yo, c.gt);
    const __m128i re = _mm_add_epi16(ye, c.vr), ro = _mm_add_epi16(yo, c.vr);
    if constexpr (P == RgbPacking::Bgr24) {
        storeBgr24<N>(out, _mm_packus_epi16(be, re), _mm_packus_epi16(ge, bo),
                      _mm_packus_epi16(go, ro), end);
        return;
    }
    const __m128i b = pixelOrder(_mm_packus_epi16(be, bo));
    const __m128i g = pixelOrder(_mm_packus_epi16(ge, go));
    const __m128i r = pixelOrder(_mm_packus_epi16(re, ro));
    if constexpr (P == RgbPacking::Bgr32) {
        const __m128i bg = _mm_unpacklo_epi8(b, g), r0 = _mm_unpacklo_epi8(r, z);
        store128(out, _mm_unpacklo_epi16(bg, r0));
        store128(out + 16, _mm_unpackhi_epi16(bg, r0));
        if constexpr (N == 16) {
            const __m128i bg1 = _mm_unpackhi_epi8(b, g), r1 = _mm_unpackhi_epi8(r, z);
            store128(out + 32, _mm_unpacklo_epi16(bg1, r1));
            store128(out + 48, _mm_unpackhi_epi16(bg1, r1));
        }
    } else {
        store128(out, pack16<P>(_mm_unpacklo_epi8(b, z), _mm_unpacklo_epi8(g, z),
                                _mm_unpacklo_epi8(r, z)));
        if constexpr (N == 16)
            store128(out + 16, pack16<P>(_mm_unpackhi_epi8(b, z), _mm_unpackhi_epi8(g, z),
                                         _mm_unpackhi_epi8(r, z)));
    }
}

// Sixteen pixels of two rows per step, then eight, then the plain form for what is left.
template <RgbPacking P> void yuvToRgbVector(const YuvToRgbPicture& p)
{
    constexpr int bpp = bytesPerPixel(P);
    for (int r = 0; r < p.height; r += 2) {
        const bool pair = r + 1 < p.height;
        const ptrdiff_t cRow = static_cast<ptrdiff_t>(std::min(r >> 1, p.cHeight - 1)) * p.cStride;
        const uint8_t* u = p.u + cRow;
        const uint8_t* v = p.v + cRow;
        const uint8_t* y0 = p.y + static_cast<ptrdiff_t>(r) * p.yStride;
        const uint8_t* y1 = y0 + p.yStride;
        uint8_t* o0 = p.dst + static_cast<ptrdiff_t>(r) * p.dstStride;
        uint8_t* o1 = o0 + p.dstStride;
        int x = 0;
        for (; x + 16 <= p.width; x += 16) {
            const Chroma c = chroma(load64(u + x / 2), load64(v + x / 2));
            const bool end = x + 16 == p.width;
            pixels<P, 16>(y0 + x, c, o0 + x * bpp, end);
            if (pair) pixels<P, 16>(y1 + x, c, o1 + x * bpp, end);
        }
        if (x + 8 <= p.width) {
            int32_t u4, v4;
            std::memcpy(&u4, u + x / 2, 4);
            std::memcpy(&v4, v + x / 2, 4);
            const Chroma c = chroma(_mm_cvtsi32_si128(u4), _mm_cvtsi32_si128(v4));
            const bool end = x + 8 == p.width;
            pixels<P, 8>(y0 + x, c, o0 + x * bpp, end);
            if (pair) pixels<P, 8>(y1 + x, c, o1 + x * bpp, end);
            x += 8;
        }
        if (x < p.width) rowPairPlain(p, P, r, pair, x);
    }
}

} // namespace

void yuvToRgbMmx(const YuvToRgbPicture& p, RgbPacking packing)
{
    switch (packing) {
    case RgbPacking::Bgr24:
        yuvToRgbVector<RgbPacking::Bgr24>(p);
        break;
    case RgbPacking::Bgr32:
        yuvToRgbVector<RgbPacking::Bgr32>(p);
        break;
    case RgbPacking::Rgb555:
        yuvToRgbVector<RgbPacking::Rgb555>(p);
        break;
    case RgbPacking::Rgb565:
        yuvToRgbVector<RgbPacking::Rgb565>(p);
        break;
    }
}

// Sixteen bytes per step through the linear form: d = max(v - low, 0), twice d x slope from one
// high multiply, rounded by the average with 0; the pack clamps to 255.
void lumaStretchMmx(const uint8_t* src, uint8_t* dst, size_t n, const LumaStretch& s)
{
    if (!s.linear) {
        lumaStretchPlain(src, dst, n, s);
        return;
    }
    const __m128i z = _mm_setzero_si128();
    const __m128i low = _mm_set1_epi8(static_cast<char>(s.low));
    const __m128i mul = _mm_set1_epi16(static_cast<int16_t>(s.mul));
    const __m128i shift = _mm_cvtsi32_si128(s.shift);
    const auto half = [&](__m128i d16) {
        return _mm_avg_epu16(_mm_mulhi_epu16(_mm_sll_epi16(d16, shift), mul), z);
    };
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i d = _mm_subs_epu8(load128(src + i), low);
        store128(dst + i,
                 _mm_packus_epi16(half(_mm_unpacklo_epi8(d, z)), half(_mm_unpackhi_epi8(d, z))));
    }
    lumaStretchPlain(src + i, dst + i, n - i, s);
}

namespace
{

// The linear form's value for v, as the vector form computes it.
int linearStretch(const LumaStretch& s, int v)
{
    const uint32_t d = static_cast<uint32_t>(std::max(v - s.low, 0)) << s.shift;
    return std::min(static_cast<int>((((d * s.mul) >> 16) + 1) >> 1), 255);
}

} // namespace

void lumaStretchFit(LumaStretch* s)
{
    s->linear = false;
    // The run of zeros from 0 is where d is 0.
    if (s->table[0] != 0) return;
    int low = 0;
    while (low < 255 && s->table[low + 1] == 0) ++low;
    s->low = static_cast<uint8_t>(low);
    // Each entry t bounds the multiplier: the doubled product's whole part p has to satisfy
    // (p + 1) >> 1 = t, so p is 2t - 1 or 2t (0 for t = 0, at least 509 for t = 255). The
    // smallest shift whose bounds meet keeps the most precision.
    for (int shift = 0; shift < 8 && !s->linear; ++shift) {
        int64_t lo = 0, hi = 65535;
        for (int v = low + 1; v < 256; ++v) {
            const int64_t x = int64_t(v - low) << shift, t = s->table[v];
            const int64_t pLow = t == 0 ? 0 : 2 * t - 1;
            const int64_t pHigh = t == 0 ? 0 : t == 255 ? INT32_MAX : 2 * t;
            lo = std::max(lo, (pLow * 65536 + x - 1) / x);
            hi = std::min(hi, ((pHigh + 1) * 65536 - 1) / x);
        }
        if (lo > hi) continue;
        s->mul = static_cast<uint16_t>(lo + (hi - lo) / 2);
        s->shift = shift;
        s->linear = true;
        for (int v = 0; v < 256 && s->linear; ++v) s->linear = linearStretch(*s, v) == s->table[v];
    }
}

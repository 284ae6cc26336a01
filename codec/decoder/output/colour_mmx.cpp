/*
 * Converts a 4:2:0 picture in strips of two luma rows that share one chroma row. ccvtConvertMmx
 * walks the strips: for each eight columns chroma turns four U and V samples into colour offsets,
 * and row8 adds these to the luma of one row and packs the result, so the chroma work is done once
 * for both rows. Columns left over after the last whole eight go through pixel and put. The two
 * paths must stay bit-identical, or the right edge of a picture would show a seam.
 */
#include "codec/decoder/output/colour_mmx.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace
{

constexpr int kUb = 32767, kVr = 26149, kGu = -11010, kGv = -16692;

inline uint8_t sat(int v)
{
    return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

struct Rgb {
    uint8_t r, g, b;
};

// The kernel's formula for one pixel, with arithmetic (flooring) shifts.
inline Rgb pixel(int Y, int U, int V)
{
    const int du = U - 128, dv = V - 128;
    // With U = V = 138 both differences are 10: ub = 1310680 >> 16 = 19, vr = 3 x 4 = 12 and gt =
    // (19 x -11010 + 24 x -16692) >> 16 = -10. Luma 100 then gives (112, 90, 119). The x 4 comes
    // before the shift in ub and after it in vr; chroma keeps the same order, since swapping
    // either changes the rounding.
    const int ub = (4 * du * kUb) >> 16;
    const int vr = ((dv * kVr) >> 16) * 4;
    const int gt = (ub * kGu + 2 * vr * kGv) >> 16;
    return {sat(Y + vr), sat(Y + gt), sat(Y + ub)};
}

inline void put(uint8_t* out, Rgb c, CcvtMmxPacking packing)
{
    switch (packing) {
    case CcvtMmxPacking::Bgr24:
        out[0] = c.b;
        out[1] = c.g;
        out[2] = c.r;
        break;
    case CcvtMmxPacking::Bgr32:
        out[0] = c.b;
        out[1] = c.g;
        out[2] = c.r;
        out[3] = 0;
        break;
    case CcvtMmxPacking::Rgb555: {
        const int w = (c.r & 0xF8) << 7 | (c.g & 0xF8) << 2 | c.b >> 3;
        out[0] = static_cast<uint8_t>(w);
        out[1] = static_cast<uint8_t>(w >> 8);
        break;
    }
    case CcvtMmxPacking::Rgb565: {
        // Colour (112, 90, 119) packs to 0x7000 | 0x2C0 | 0xE = 0x72CE, stored as CE 72, low byte
        // first.
        const int w = (c.r & 0xF8) << 8 | (c.g & 0xFC) << 3 | c.b >> 3;
        out[0] = static_cast<uint8_t>(w);
        out[1] = static_cast<uint8_t>(w >> 8);
        break;
    }
    }
}

int bytesPerPixel(CcvtMmxPacking packing)
{
    return packing == CcvtMmxPacking::Bgr24 ? 3 : packing == CcvtMmxPacking::Bgr32 ? 4 : 2;
}

// Chroma terms of four samples, each doubled for its two pixels: blue, red and green offsets.
struct Chroma {
    __m128i ub, vr, gt;
};

inline Chroma chroma(const uint8_t* u, const uint8_t* v)
{
    int32_t u4, v4;
    std::memcpy(&u4, u, 4);
    std::memcpy(&v4, v, 4);
    const __m128i z = _mm_setzero_si128(), c128 = _mm_set1_epi16(128);
    __m128i du = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(u4), z), c128);
    __m128i dv = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(v4), z), c128);
    // Duplicating each word gives both pixels of a pair the same chroma: a b c d becomes a a b b c
    // c d d.
    du = _mm_unpacklo_epi16(du, du);
    dv = _mm_unpacklo_epi16(dv, dv);
    // The high half of a signed 16 x 16 product equals the flooring >> 16 of pixel. The largest
    // input, 4 x 128 = 512 in size, stays well inside 16 bits.
    const __m128i ub = _mm_mulhi_epi16(_mm_slli_epi16(du, 2), _mm_set1_epi16(kUb));
    const __m128i vr = _mm_slli_epi16(_mm_mulhi_epi16(dv, _mm_set1_epi16(kVr)), 2);
    const __m128i vr2 = _mm_add_epi16(vr, vr);
    // Each 32-bit lane holds kGu in its low word and kGv in its high word, matching the ub, vr2
    // order of the unpacks. _mm_madd_epi16 adds both products before the shift, so green is
    // rounded once, as in pixel.
    const __m128i k = _mm_set1_epi32(static_cast<int32_t>(
        (static_cast<uint32_t>(kGv & 0xFFFF) << 16) | static_cast<uint32_t>(kGu & 0xFFFF)));
    const __m128i lo = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(ub, vr2), k), 16);
    const __m128i hi = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(ub, vr2), k), 16);
    return {ub, vr, _mm_packs_epi32(lo, hi)};
}

// Eight pixels of one row.
inline void row8(const uint8_t* y, const Chroma& c, uint8_t* out, CcvtMmxPacking packing)
{
    const __m128i Y = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(y)),
                                        _mm_setzero_si128());
    const __m128i r = _mm_packus_epi16(_mm_add_epi16(Y, c.vr), _mm_setzero_si128());
    const __m128i g = _mm_packus_epi16(_mm_add_epi16(Y, c.gt), _mm_setzero_si128());
    const __m128i b = _mm_packus_epi16(_mm_add_epi16(Y, c.ub), _mm_setzero_si128());
    switch (packing) {
    case CcvtMmxPacking::Bgr32: {
        const __m128i bg = _mm_unpacklo_epi8(b, g), r0 = _mm_unpacklo_epi8(r, _mm_setzero_si128());
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(bg, r0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi16(bg, r0));
        break;
    }
    case CcvtMmxPacking::Bgr24: {
        // A 16-byte store for the second half would run past the 24 bytes of the block, so the
        // bytes go out one at a time.
        alignas(16) uint8_t rb[16], gb[16], bb[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(rb), r);
        _mm_store_si128(reinterpret_cast<__m128i*>(gb), g);
        _mm_store_si128(reinterpret_cast<__m128i*>(bb), b);
        for (int k = 0; k < 8; ++k) {
            out[3 * k] = bb[k];
            out[3 * k + 1] = gb[k];
            out[3 * k + 2] = rb[k];
        }
        break;
    }
    case CcvtMmxPacking::Rgb555:
    case CcvtMmxPacking::Rgb565: {
        const bool six = packing == CcvtMmxPacking::Rgb565;
        const __m128i z = _mm_setzero_si128();
        const __m128i r16 = _mm_unpacklo_epi8(r, z), g16 = _mm_unpacklo_epi8(g, z),
                      b16 = _mm_unpacklo_epi8(b, z);
        const __m128i rp = six ? _mm_slli_epi16(_mm_and_si128(r16, _mm_set1_epi16(0xF8)), 8)
                               : _mm_slli_epi16(_mm_and_si128(r16, _mm_set1_epi16(0xF8)), 7);
        const __m128i gp = six ? _mm_slli_epi16(_mm_and_si128(g16, _mm_set1_epi16(0xFC)), 3)
                               : _mm_slli_epi16(_mm_and_si128(g16, _mm_set1_epi16(0xF8)), 2);
        const __m128i bp = _mm_srli_epi16(b16, 3);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(rp, _mm_or_si128(gp, bp)));
        break;
    }
    }
}

} // namespace

void ccvtConvertMmx(const CcvtMmxPicture& p, CcvtMmxPacking packing)
{
    const int bpp = bytesPerPixel(packing);
    const int whole = p.width & ~7;
    for (int r = 0; r < p.height; r += 2) {
        const bool pair = r + 1 < p.height;
        // An odd height may have one chroma row fewer than r >> 1 asks for: height 5 with cHeight
        // 2 reaches row 2 at r = 4 and reuses row 1. cHeight must be at least 1.
        const int cr = std::min(r >> 1, p.cHeight - 1);
        const uint8_t* u = p.u + static_cast<ptrdiff_t>(cr) * p.cStride;
        const uint8_t* v = p.v + static_cast<ptrdiff_t>(cr) * p.cStride;
        const uint8_t* y0 = p.y + static_cast<ptrdiff_t>(r) * p.yStride;
        uint8_t* o0 = p.dst + static_cast<ptrdiff_t>(r) * p.dstStride;
        // Chroma columns are not clamped in this loop, so each chroma row must hold at least whole
        // / 2 samples.
        for (int x = 0; x < whole; x += 8) {
            const Chroma c = chroma(u + x / 2, v + x / 2);
            row8(y0 + x, c, o0 + x * bpp, packing);
            if (pair) row8(y0 + p.yStride + x, c, o0 + p.dstStride + x * bpp, packing);
        }
        for (int x = whole; x < p.width; ++x) {
            const int cx = std::min(x >> 1, p.cWidth - 1);
            put(o0 + x * bpp, pixel(y0[x], u[cx], v[cx]), packing);
            if (pair)
                put(o0 + p.dstStride + x * bpp, pixel(y0[p.yStride + x], u[cx], v[cx]), packing);
        }
    }
}

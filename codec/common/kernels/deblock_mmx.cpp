/*
 * Filters eight positions of an edge in one go with SSE2 words. Both entry points bring their
 * pixels into an Edge, one register per line A to D, run the shared filter on it and pack the
 * words back to bytes. The horizontal form loads its rows directly, while the vertical one
 * transposes eight short rows into columns and back. All input is loaded before the first store,
 * so filtering in place works.
 */
#include "codec/common/kernels/deblock_mmx.h"

#include "codec/common/kernels/simd_util.h"

#include <emmintrin.h>

#include <cstring>

namespace
{

struct Edge {
    __m128i a, b, c, d; // eight positions as words
};

// x / 2^n truncated toward zero.
template <int N> inline __m128i divTrunc(__m128i x)
{
    // An arithmetic shift alone rounds down, unlike the scalar division, so negative words first
    // get 2^N - 1: for -9 / 8, (-9 + 7) >> 3 is -1, where -9 >> 3 would be -2.
    const __m128i bias = _mm_and_si128(_mm_srai_epi16(x, 15), _mm_set1_epi16((1 << N) - 1));
    return _mm_srai_epi16(_mm_add_epi16(x, bias), N);
}

// sign must be 0 or -1 in each word, as x >> 15 gives; xor and subtract then negate just the
// negative words.
inline __m128i absWords(__m128i x, __m128i sign)
{
    return _mm_sub_epi16(_mm_xor_si128(x, sign), sign);
}

inline Edge filter(const Edge& e, int strength)
{
    const __m128i zero = _mm_setzero_si128();
    // The whole sum stays within 255 + 4 * 255 = 1275 either way, so 16-bit words never overflow
    // here.
    const __m128i four = _mm_slli_epi16(_mm_sub_epi16(e.c, e.b), 2);
    const __m128i d = divTrunc<3>(_mm_add_epi16(_mm_sub_epi16(e.a, e.d), four));
    const __m128i sign = _mm_srai_epi16(d, 15);
    const __m128i m = absWords(d, sign);
    const __m128i over = _mm_max_epi16(
        zero, _mm_slli_epi16(_mm_sub_epi16(m, _mm_set1_epi16(static_cast<int16_t>(strength))), 1));
    // This is deblockRamp without its sign, which the next step puts back from d.
    const __m128i mag = _mm_max_epi16(zero, _mm_sub_epi16(m, over));
    const __m128i d1 = _mm_sub_epi16(_mm_xor_si128(mag, sign), sign);
    // mag is never negative, so a logical shift halves it just as the scalar abs(d1 / 2) does.
    const __m128i lim = _mm_srli_epi16(mag, 1);
    const __m128i d2 = _mm_max_epi16(_mm_sub_epi16(zero, lim),
                                     _mm_min_epi16(lim, divTrunc<2>(_mm_sub_epi16(e.a, e.d))));
    const __m128i lowByte = _mm_set1_epi16(0xFF);
    return {_mm_and_si128(_mm_sub_epi16(e.a, d2), lowByte), _mm_add_epi16(e.b, d1),
            _mm_sub_epi16(e.c, d1), _mm_and_si128(_mm_add_epi16(e.d, d2), lowByte)};
}

inline __m128i widen(const uint8_t* p)
{
    return _mm_unpacklo_epi8(simd::load64(p), _mm_setzero_si128());
}

inline __m128i load32(const uint8_t* p)
{
    // The copy reads exactly four bytes and needs no alignment.
    int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}

} // namespace

void pfEdgeHorizontalMmx(const uint8_t* a, const uint8_t* b, const uint8_t* c, const uint8_t* d,
                         uint8_t* outA, uint8_t* outB, uint8_t* outC, uint8_t* outD, int strength)
{
    const Edge f = filter({widen(a), widen(b), widen(c), widen(d)}, strength);
    // A and D already lie in 0..255; B and C saturate there.
    const __m128i ab = _mm_packus_epi16(f.a, f.b), cd = _mm_packus_epi16(f.c, f.d);
    simd::store64(outA, ab);
    simd::store64(outB, _mm_srli_si128(ab, 8));
    simd::store64(outC, cd);
    simd::store64(outD, _mm_srli_si128(cd, 8));
}

void pfEdgeVerticalMmx(const uint8_t* in, uint8_t* out, int strength, int stride)
{
    const intptr_t s = stride;
    // Eight rows of four bytes become the four columns A, B, C, D.
    const __m128i r01 = _mm_unpacklo_epi8(load32(in), load32(in + s));
    const __m128i r23 = _mm_unpacklo_epi8(load32(in + 2 * s), load32(in + 3 * s));
    const __m128i r45 = _mm_unpacklo_epi8(load32(in + 4 * s), load32(in + 5 * s));
    const __m128i r67 = _mm_unpacklo_epi8(load32(in + 6 * s), load32(in + 7 * s));
    // Each step doubles the run of one column: pairs from two rows, fours from four rows, then all
    // eight values of A and B in ab and of C and D in cd.
    const __m128i q03 = _mm_unpacklo_epi16(r01, r23), q47 = _mm_unpacklo_epi16(r45, r67);
    const __m128i ab = _mm_unpacklo_epi32(q03, q47), cd = _mm_unpackhi_epi32(q03, q47);
    const __m128i z = _mm_setzero_si128();
    const Edge f = filter({_mm_unpacklo_epi8(ab, z), _mm_unpackhi_epi8(ab, z),
                           _mm_unpacklo_epi8(cd, z), _mm_unpackhi_epi8(cd, z)},
                          strength);
    // Pairing A with C and B with D lets the byte interleave give AB and CD pairs, and the word
    // interleave then yields A B C D row by row.
    const __m128i x = _mm_packus_epi16(f.a, f.c), y = _mm_packus_epi16(f.b, f.d);
    const __m128i lo = _mm_unpacklo_epi8(x, y), hi = _mm_unpackhi_epi8(x, y);
    const __m128i rows03 = _mm_unpacklo_epi16(lo, hi), rows47 = _mm_unpackhi_epi16(lo, hi);
    alignas(16) uint8_t rows[32];
    simd::store128(rows, rows03);
    simd::store128(rows + 16, rows47);
    // Four bytes per row are written, so pixels outside the filtered columns stay untouched.
    for (int i = 0; i < 8; ++i) std::memcpy(out + i * s, rows + 4 * i, 4);
}

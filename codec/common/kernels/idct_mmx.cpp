/*
 * Computes the fixed-point inverse quantisation and inverse DCT of single 8x8 blocks with SSE2. A
 * transform entry loads coefficients, or dequantises byte levels, into eight registers of 16-bit
 * words, scales them by 8, runs the shared lane transform in place, then stores the rows as ints
 * or clipped bytes or adds them to a prediction. The DC entries skip the transform and spread one
 * computed sample over the block. Dequantising into ints and the in-place dequantiser stop before
 * any transform, the latter working on 32-bit lanes so that it can clip as dqLevel does. Nothing
 * is kept between calls.
 */
#include "codec/common/kernels/idct_mmx.h"

#include "codec/common/kernels/idct.h"
#include "codec/common/kernels/idct_lanes.h"
#include "codec/common/kernels/lanes_sse2.h"
#include "codec/common/kernels/simd_util.h"

#include <emmintrin.h>

namespace
{

// Takes rows already multiplied by 8 and replaces them with sample words that are not yet clipped
// to a byte range; the store or add that follows does the clipping.
[[gnu::always_inline]] inline void transform(__m128i rows[8])
{
    idct_lanes::transform<Sse2Lanes>(rows);
}

inline void loadInts(const int32_t c[64], __m128i rows[8])
{
    for (int r = 0; r < 8; ++r) {
        // The pack saturates to 16 bits, but the shift below does not: 4095 becomes 32760, while
        // 4096 would wrap to -32768. Hence the input range -4096..4095.
        const __m128i v = _mm_packs_epi32(simd::load128(c + 8 * r), simd::load128(c + 8 * r + 4));
        rows[r] = _mm_slli_epi16(v, 3);
    }
}

// The load is an aligned one, so c must lie on a 16-byte boundary, and the shift sets the same
// -4096..4095 limit as in loadInts.
inline void loadWords(const int16_t c[64], __m128i rows[8])
{
    for (int r = 0; r < 8; ++r)
        rows[r] = _mm_slli_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(c + 8 * r)), 3);
}

// Adds the 16-bit rows to the 8x8 bytes at pred, clamped to 0..255.
inline void addBytes(const __m128i rows[8], uint8_t* pred, int strideBytes)
{
    const __m128i zero = _mm_setzero_si128();
    for (int r = 0; r < 8; ++r) {
        uint8_t* p = pred + static_cast<intptr_t>(r) * strideBytes;
        // A saturated 16-bit sum lies outside 0..255 exactly when the true sum does.
        const __m128i sum = _mm_adds_epi16(_mm_unpacklo_epi8(simd::load64(p), zero), rows[r]);
        // Packing the sum with itself fills both halves alike; only the low eight bytes are
        // written.
        simd::store64(p, _mm_packus_epi16(sum, sum));
    }
}

inline char* intRow(int32_t* dst, int strideBytes, int r)
{
    // Clearing the two low bits rounds towards minus infinity, so a stride of 35 steps 32 bytes
    // and one of -6 steps -8.
    const intptr_t step = static_cast<intptr_t>(strideBytes) & ~static_cast<intptr_t>(3);
    return reinterpret_cast<char*>(dst) + r * step;
}

inline void storeInts(const __m128i rows[8], int32_t* dst, int strideBytes)
{
    for (int r = 0; r < 8; ++r) {
        char* d = intRow(dst, strideBytes, r);
        // A row of eight ints takes 32 bytes, so it goes out as two 16-byte halves.
        simd::store128(d, simd::widenLo(rows[r]));
        simd::store128(d + 16, simd::widenHi(rows[r]));
    }
}

inline void storeBytes(const __m128i rows[8], uint8_t* dst, int strideBytes, bool intra)
{
    for (int r = 0; r < 8; ++r) {
        const __m128i b =
            intra ? _mm_packus_epi16(rows[r], rows[r]) : _mm_packs_epi16(rows[r], rows[r]);
        simd::store64(dst + static_cast<intptr_t>(r) * strideBytes, b);
    }
}

// Dequantised words of the eight rows. advancedIntra applies to intra blocks only.
inline void dequantise(const int8_t levels[64], __m128i rows[8], int Q, bool intra,
                       bool advancedIntra, bool table)
{
    // The range test keeps the table index within its 32 entries; a Q outside it is used
    // unchanged, even when the table is asked for.
    const int q = table && Q >= 0 && Q < 32 ? chromaQuantTable[Q] : Q;
    // Advanced intra uses 2|l|q with neither the added one nor the even-quantiser correction.
    const bool doubled = intra && advancedIntra;
    const __m128i qv = _mm_set1_epi16(static_cast<int16_t>(q));
    const __m128i even = _mm_set1_epi16((q & 1) || doubled ? 0 : 1);
    const __m128i one = _mm_set1_epi16(1);
    const __m128i zero = _mm_setzero_si128();
    for (int r = 0; r < 8; ++r) {
        const __m128i bytes = simd::load64(levels + 8 * r);
        // Pairing each byte with itself and shifting right by 8 sign-extends it: 0xFD becomes
        // 0xFDFD, then 0xFFFD, which is -3.
        const __m128i L = _mm_srai_epi16(_mm_unpacklo_epi8(bytes, bytes), 8);
        const __m128i s = _mm_srai_epi16(L, 15);
        // s is 0 or -1, so xor and subtract give the magnitude; in 16 bits -128 correctly becomes
        // 128.
        const __m128i mag = _mm_sub_epi16(_mm_xor_si128(L, s), s);
        __m128i m = _mm_add_epi16(mag, mag);
        if (!doubled) m = _mm_add_epi16(m, one);
        // For level -3 and q 4 this gives 7 * 4 - 1 = 27, and the next line restores the sign to
        // -27.
        m = _mm_sub_epi16(_mm_mullo_epi16(m, qv), even);
        m = _mm_sub_epi16(_mm_xor_si128(m, s), s);
        // A zero level would otherwise come out as q less the even correction, for example 3 at q
        // 4, so its lanes are masked back to zero.
        rows[r] = _mm_andnot_si128(_mm_cmpeq_epi16(L, zero), m);
    }
    // Must follow the loop, since it replaces the value the loop made for position 0. The DC byte
    // is read unsigned and scaled by 8 whatever the quantiser: 0xFF gives 2040, not -8.
    if (intra && !advancedIntra) {
        const int dc = 8 * static_cast<uint8_t>(levels[0]);
        rows[0] = _mm_insert_epi16(rows[0], dc, 0);
    }
}

} // namespace

void dqIdctStoreMmx(const int8_t levels[64], int32_t* dst, int strideBytes, int Q, int intra,
                    int chroma, int modifiedQuant)
{
    __m128i rows[8];
    dequantise(levels, rows, Q, intra & 1, false, (chroma & modifiedQuant & 1) != 0);
    // Brings the dequantised words to the scale the transform expects, as the load helpers do for
    // ready coefficients.
    for (auto& r : rows) r = _mm_slli_epi16(r, 3);
    transform(rows);
    storeInts(rows, dst, strideBytes);
}

void dqIdctAddMmx(const int8_t levels[64], uint8_t* pred, int stride, int Q, int chroma,
                  int modifiedQuant)
{
    // The words dqIdctStoreMmx widens are what addClippedRowsMmx packs back before its add.
    __m128i rows[8];
    dequantise(levels, rows, Q, false, false, (chroma & modifiedQuant & 1) != 0);
    for (auto& r : rows) r = _mm_slli_epi16(r, 3);
    transform(rows);
    addBytes(rows, pred, stride);
}

void dqIdctClipStoreMmx(const int8_t levels[64], uint8_t* dst, int strideBytes, int Q, int intra,
                        int chroma, int modifiedQuant)
{
    __m128i rows[8];
    dequantise(levels, rows, Q, intra & 1, false, (chroma & modifiedQuant & 1) != 0);
    for (auto& r : rows) r = _mm_slli_epi16(r, 3);
    transform(rows);
    storeBytes(rows, dst, strideBytes, intra & 1);
}

// The whole block is in registers before the first store, which is what lets dst be c itself.
void idctMmx(int32_t c[64], int32_t* dst, int strideBytes, int /*flag*/)
{
    __m128i rows[8];
    loadInts(c, rows);
    transform(rows);
    storeInts(rows, dst, strideBytes);
}

void idctClipStoreMmx(int32_t c[64], uint8_t* dst, int strideBytes, int intra)
{
    __m128i rows[8];
    loadInts(c, rows);
    transform(rows);
    storeBytes(rows, dst, strideBytes, intra & 1);
}

void idctAddStoreMmx(const int32_t c[64], uint8_t* pred, int strideBytes)
{
    __m128i rows[8];
    loadInts(c, rows);
    transform(rows);
    addBytes(rows, pred, strideBytes);
}

void idctClipStore16Mmx(const int16_t c[64], uint8_t* dst, int strideBytes)
{
    __m128i rows[8];
    loadWords(c, rows);
    transform(rows);
    // The fixed true selects the 0..255 clip, so this entry serves intra blocks only.
    storeBytes(rows, dst, strideBytes, true);
}

void idctAddStore16Mmx(const int16_t c[64], uint8_t* pred, int strideBytes)
{
    __m128i rows[8];
    loadWords(c, rows);
    transform(rows);
    addBytes(rows, pred, strideBytes);
}

void idctAddStore16x2Mmx(const int16_t a[64], uint8_t* predA, int strideA, const int16_t b[64],
                         uint8_t* predB, int strideB)
{
    // Block a is fully written before the prediction of b is read.
    idctAddStore16Mmx(a, predA, strideA);
    idctAddStore16Mmx(b, predB, strideB);
}

int idctDcValueMmx(int dc)
{
    // Only the first lane of the first row is nonzero: every odd-part product is zero and each
    // stage passes C4 times its input to all eight outputs, with the transform's own roundings.
    using idct_lanes::C4;
    // The factor 16 is the load scale of 8 times the doubling in the first pass, which rounds
    // here; the second pass truncates at its shift by 16 and rounds only at the final shift by 4.
    // Merging these steps could change results against the full transform.
    const int32_t t = (16 * dc * C4 + 32768) >> 16;
    return (((t * C4) >> 16) + 8) >> 4;
}

void idctDcClipStoreMmx(int dc, uint8_t* dst, int strideBytes)
{
    const __m128i v = _mm_set1_epi16(static_cast<int16_t>(idctDcValueMmx(dc)));
    const __m128i b = _mm_packus_epi16(v, v);
    for (int r = 0; r < 8; ++r) simd::store64(dst + static_cast<intptr_t>(r) * strideBytes, b);
}

void idctDcAddStoreMmx(int dc, uint8_t* pred, int strideBytes)
{
    __m128i rows[8];
    // These are finished samples rather than coefficients, so they go straight to the add.
    for (auto& r : rows) r = _mm_set1_epi16(static_cast<int16_t>(idctDcValueMmx(dc)));
    addBytes(rows, pred, strideBytes);
}

void dqBlockBytesMmx(const int8_t levels[64], int32_t out[64], int Q, int intra, int advancedIntra,
                     int chroma, int modifiedQuant)
{
    __m128i rows[8];
    dequantise(levels, rows, Q, intra & 1, advancedIntra & 1, (chroma & modifiedQuant & 1) != 0);
    // No scaling by 8 here, because the caller wants the dequantised levels themselves.
    for (int r = 0; r < 8; ++r) {
        simd::store128(out + 8 * r, simd::widenLo(rows[r]));
        simd::store128(out + 8 * r + 4, simd::widenHi(rows[r]));
    }
}

void dqInPlaceMmx(int32_t block[64], int quant, int first)
{
    const int even = (quant & 1) == 0;
    // A negative first starts at 0; a first of 64 or more leaves the block untouched.
    int i = first < 0 ? 0 : first;
    // Any other quantiser skips the vector path, and the scalar loop at the end handles the whole
    // range.
    if (quant >= 1 && quant <= 31) {
        // Magnitudes above 1100 dequantise past 2048 at any quantiser and clamp alike, so
        // limiting them first keeps 2|l| + 1 in 16 bits for the multiply.
        const __m128i zero = _mm_setzero_si128();
        const __m128i q = _mm_set1_epi32(quant);
        const __m128i evenV = _mm_set1_epi32(even);
        const __m128i cap = _mm_set1_epi32(1100);
        const __m128i limit = _mm_set1_epi32(2047);
        const __m128i one = _mm_set1_epi32(1);
        // Up to a multiple of four one at a time.
        for (; i & 3 && i < 64; ++i) block[i] = dqLevel(block[i], quant, even);
        for (; i < 64; i += 4) {
            const __m128i l = simd::load128(block + i);
            const __m128i isZero = _mm_cmpeq_epi32(l, zero);
            // Zero levels stay zero, so a group of four zeros needs no store.
            if (_mm_movemask_epi8(isZero) == 0xFFFF) continue; // the common all-zero run
            const __m128i sign = _mm_srai_epi32(l, 31);
            __m128i a = _mm_sub_epi32(_mm_xor_si128(l, sign), sign);
            // Unsigned compare, so that the magnitude of INT32_MIN (itself) is capped as well.
            const __m128i big = _mm_cmpgt_epi32(_mm_xor_si128(a, _mm_set1_epi32(INT32_MIN)),
                                                _mm_xor_si128(cap, _mm_set1_epi32(INT32_MIN)));
            a = _mm_or_si128(_mm_andnot_si128(big, a), _mm_and_si128(big, cap));
            const __m128i t = _mm_add_epi32(_mm_add_epi32(a, a), one);
            // Both operands are below 32768 with zero upper halves, so the pairwise multiply
            // yields the plain 32-bit product, at most 2201 * 31 = 68231.
            __m128i m = _mm_sub_epi32(_mm_madd_epi16(t, q), evenV);
            const __m128i lim = _mm_sub_epi32(limit, sign); // 2047, or 2048 for negative levels
            // Clipping is done on the magnitude before the sign returns: at quantiser 20, level
            // 100 gives 201 * 20 - 1 = 4019 and ends as 2047, level -100 as -2048.
            const __m128i over = _mm_cmpgt_epi32(m, lim);
            m = _mm_or_si128(_mm_andnot_si128(over, m), _mm_and_si128(over, lim));
            m = _mm_sub_epi32(_mm_xor_si128(m, sign), sign);
            // In a mixed group the zero lanes hold quant less the even correction by now, so they
            // are masked out.
            simd::store128(block + i, _mm_andnot_si128(isZero, m));
        }
    }
    // After the vector path i is already at least 64 and this does nothing.
    for (; i < 64; ++i) block[i] = dqLevel(block[i], quant, even);
}

void clearInts64Mmx(int32_t block[64])
{
#pragma GCC unroll 16
    for (int i = 0; i < 64; i += 4) simd::store128(block + i, _mm_setzero_si128());
}

void clearWords64Mmx(int16_t block[64])
{
#pragma GCC unroll 8
    for (int i = 0; i < 64; i += 8) simd::store128(block + i, _mm_setzero_si128());
}

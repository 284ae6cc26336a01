#include "engine/proc/color_converter.h"

#include "engine/api/mwk_types.h"
#include "engine/proc/picture_buffer.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <tuple>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace
{

// Luma from red, green, blue; blue-difference from red, green, blue; red-difference from green
// and blue (its red weight is the blue-difference's 0.439).
constexpr float kWeights[] = {0.257f, 0.504f, 0.098f, 0.148f, 0.291f, 0.439f, 0.368f, 0.071f};

} // namespace

void CColorConverter::Init(int32_t width, int32_t height)
{
    const int64_t rows = std::llabs(static_cast<int64_t>(height));
    m_width = std::max<int32_t>(width, 0) & ~3;
    m_form = BestVectorForm();
    m_height = static_cast<int32_t>(std::min<int64_t>(rows, INT32_MAX) & ~3);
    for (int t = 0; t < kTables; ++t)
        for (int k = 0; k < 256; ++k)
            m_table[t][k] = static_cast<float>(static_cast<double>(kWeights[t]) * k);

    // Every table entry is 0 or at least 0.071, below 256, with a 24-bit mantissa: a whole
    // multiple of 2^-27. In those units the sums of three entries and an offset are the exact
    // integers that the sums in double are, so shifting right gives the same whole parts (floor
    // equals truncation, as no sum is negative).
    auto fixed = [](double value) { return static_cast<int64_t>(std::ldexp(value, kFraction)); };
    const int64_t lumaOffset = fixed(16.5);
    const int64_t chromaOffset = fixed(128.5);
    for (int k = 0; k < 256; ++k) {
        m_blue[k] = {fixed(m_table[YB][k]) + lumaOffset, fixed(m_table[UB][k]) + chromaOffset,
                     -fixed(m_table[VB][k])};
        m_green[k] = {fixed(m_table[YG][k]), -fixed(m_table[UG][k]), -fixed(m_table[VG][k])};
        m_red[k] = {fixed(m_table[YR][k]), -fixed(m_table[UR][k]),
                    fixed(m_table[UB][k]) + chromaOffset};
    }
#ifndef NDEBUG
    // Cb and Cr stay within 0..255 for every colour, so Convert leaves out their clamps: the
    // extremes of a sum are the sums of its shares' extremes.
    auto extremes = [this](int64_t Share::*c) {
        int64_t low = 0, high = 0;
        for (const Share* table : {m_blue, m_green, m_red}) {
            int64_t tableLow = INT64_MAX, tableHigh = INT64_MIN;
            for (int k = 0; k < 256; ++k) {
                tableLow = std::min(tableLow, table[k].*c);
                tableHigh = std::max(tableHigh, table[k].*c);
            }
            low += tableLow;
            high += tableHigh;
        }
        return low >= 0 && (high >> kFraction) <= 255;
    };
    assert(extremes(&Share::u) && extremes(&Share::v));
#endif
}

int CColorConverter::Convert(const CPictureBuffer& source, CPictureBuffer& destination) const
{
    if (source.Type() != CPictureBuffer::RGB24 || destination.Type() != CPictureBuffer::YUV420 ||
        !source.Pixels() || !destination.Pixels() || m_width <= 0 || m_height <= 0 ||
        source.Width() < m_width || source.Rows() < m_height || destination.Width() != m_width ||
        destination.Rows() != m_height)
        return CNV_ERR_INTERNAL;

    const int32_t x0 = source.Width() != m_width ? (source.Width() - m_width + 1) / 2 : 0;
    const int32_t y0 = source.Rows() != m_height ? (source.Rows() - m_height + 1) / 2 : 0;
    // The cropped rows are the same stored rows either way; only their order may turn over.
    const bool flip = source.IsTopDown() != destination.IsTopDown();

    for (int32_t k = 0; k < m_height / 2; ++k) {
        const int32_t a0 = 2 * k; // area rows 2k and 2k + 1
        const int32_t chromaRow = flip ? m_height / 2 - 1 - k : k;
        const Rows rows{source.Row(0, y0 + a0) + 3 * static_cast<ptrdiff_t>(x0),
                        source.Row(0, y0 + a0 + 1) + 3 * static_cast<ptrdiff_t>(x0),
                        destination.Row(0, flip ? m_height - 1 - a0 : a0),
                        destination.Row(0, flip ? m_height - 2 - a0 : a0 + 1),
                        destination.Row(1, chromaRow),
                        destination.Row(2, chromaRow)};
        switch (m_form) {
#if defined(__SSE2__)
        case Form::Avx512:
            ConvertRowsAvx512(rows);
            break;
        case Form::Avx2:
            ConvertRowsAvx2(rows, 0);
            break;
        case Form::Sse2:
            ConvertRowsSse2(rows, 0);
            break;
#endif
        default:
            ConvertRowsPlain(rows, 0, m_width);
        }
    }
    return CNV_OK;
}

inline CColorConverter::Pixel CColorConverter::ConvertPixel(const uint8_t* s) const
{
    // Cb and Cr need no clamping: they lie between 16 and 241 whatever the colour (see Init).
    const Share& b = m_blue[s[0]];
    const Share& g = m_green[s[1]];
    const Share& r = m_red[s[2]];
    return {static_cast<int32_t>((b.y + g.y + r.y) >> kFraction),
            static_cast<int32_t>((b.u + g.u + r.u) >> kFraction),
            static_cast<int32_t>((b.v + g.v + r.v) >> kFraction)};
}

void CColorConverter::SettleLanes(const uint8_t* s, uint32_t lanes, int count, int32_t* y,
                                  int32_t* cb, int32_t* cr) const
{
    for (int i = 0; i < count; ++i)
        if (lanes & (1u << (4 * i))) {
            const Pixel exact = ConvertPixel(s + 3 * i);
            y[i] = exact.y;
            cb[i] = exact.cb;
            cr[i] = exact.cr;
        }
}

void CColorConverter::ConvertRowsPlain(Rows rows, int32_t from, int32_t to) const
{
    // One pixel: its Y, and its Cb and Cr added to the block's sums.
    auto pixel = [this](const uint8_t* s, uint8_t* y, int32_t& cb, int32_t& cr) {
        const Pixel p = ConvertPixel(s);
        *y = static_cast<uint8_t>(p.y);
        cb += p.cb;
        cr += p.cr;
    };
    for (int32_t x = from; x < to; x += 2) {
        int32_t cb = 0;
        int32_t cr = 0;
        pixel(rows.src0 + 3 * x, rows.y0 + x, cb, cr);
        pixel(rows.src0 + 3 * x + 3, rows.y0 + x + 1, cb, cr);
        pixel(rows.src1 + 3 * x, rows.y1 + x, cb, cr);
        pixel(rows.src1 + 3 * x + 3, rows.y1 + x + 1, cb, cr);
        rows.u[x / 2] = static_cast<uint8_t>(cb >> 2);
        rows.v[x / 2] = static_cast<uint8_t>(cr >> 2);
    }
}

#if defined(__SSE2__)
namespace
{

// The four pixels at s as 32-bit lanes B | G << 8 | R << 16, with anything in the top byte. The
// last pixel is read from the word ending at its red, so no byte past the four is touched.
__m128i loadFour(const uint8_t* s)
{
    auto word = [](const uint8_t* p) {
        int32_t w;
        std::memcpy(&w, p, 4);
        return _mm_cvtsi32_si128(w);
    };
    const __m128i first = _mm_unpacklo_epi32(word(s), word(s + 3));
    const __m128i last = _mm_unpacklo_epi32(word(s + 6), _mm_srli_epi32(word(s + 8), 8));
    return _mm_unpacklo_epi64(first, last);
}

// One component of four pixels, from 32-bit lanes each holding two 16-bit values, (first,
// second) and (third, c), with weights in two-thousandths, some values turned to 255 - value so
// that every weight is positive, and c times its weight being 1 + twice (the component's offset
// plus 2816) in thousandths. The sum is 2N + 1 + 5632000, N = 1000 x (the component + its
// offset), exact in float. Its product with the float nearest 1/2000 lies in [2048, 4096), where
// floats are whole multiples of 2^-12, so the float's low 20 bits are 768 plus the component's
// whole part q (above) and 1/2000 plus its fraction (below) in units of 2^-12, to within 1.1 of
// them. The table entries differ from the thousandths by far less than a thousandth, so q is the
// tables' own, except where N is a multiple of 1000: there the tables' rounding decides. Those
// lanes, and only those, have fewer than 4 units below the point (1/2000 is 2.05 units, and
// elsewhere the fraction is at least 1/1000 more), and *nearWhole keeps the least such count.
__m128i component(__m128i pair, __m128i third, __m128i pairWeights, __m128i thirdWeights,
                  __m128i& fraction)
{
    const __m128i n =
        _mm_add_epi32(_mm_madd_epi16(pair, pairWeights), _mm_madd_epi16(third, thirdWeights));
    const __m128i bits = _mm_castps_si128(_mm_mul_ps(_mm_cvtepi32_ps(n), _mm_set1_ps(0.0005f)));
    // The units below the point are below 2^12, so 16-bit minima keep the least of them.
    fraction = _mm_min_epi16(fraction, _mm_and_si128(bits, _mm_set1_epi32(0xFFF)));
    return _mm_and_si128(_mm_srli_epi32(bits, 12), _mm_set1_epi32(0xFF));
}

struct FourPixels {
    __m128i y, u, v;
};

// The weights of each lane's pair of 16-bit values, (blue, red) and (green, c) for Y, and the
// same with 255 - value in place of the negatively weighted ones for Cb and Cr, as 32-bit lanes.
// c times its weight: for Y 719 x 7879 = 1 + 2 x (16500 + 2816000), for Cb and Cr 1889 x 2999 =
// 1 + 2 x (16555 + 2816000), where, for instance, 16555 = 128500 - 291 x 255 - 148 x 255.
constexpr int32_t weightPair(int32_t first, int32_t second)
{
    return first | second << 16;
}
constexpr int32_t kYBlueRed = weightPair(196, 514), kYGreenC = weightPair(1008, 7879);
constexpr int32_t kUBlueRed = weightPair(878, 296), kUGreenC = weightPair(582, 2999);
constexpr int32_t kVBlueRed = weightPair(142, 878), kVGreenC = weightPair(736, 2999);
constexpr int32_t kLumaC = 719 << 16, kChromaC = 1889 << 16;

} // namespace

void CColorConverter::ConvertRowsSse2(Rows rows, int32_t from) const
{
    const __m128i yBlueRed = _mm_set1_epi32(kYBlueRed), yGreenC = _mm_set1_epi32(kYGreenC);
    const __m128i uBlueRed = _mm_set1_epi32(kUBlueRed), uGreenC = _mm_set1_epi32(kUGreenC);
    const __m128i vBlueRed = _mm_set1_epi32(kVBlueRed), vGreenC = _mm_set1_epi32(kVGreenC);
    const __m128i lowBytes = _mm_set1_epi32(0x00FF00FF), lowByte = _mm_set1_epi32(0xFF);
    const __m128i lumaC = _mm_set1_epi32(kLumaC), chromaC = _mm_set1_epi32(kChromaC);
    const __m128i invertRed = _mm_set1_epi32(0x00FF0000);
    const __m128i ones = _mm_set1_epi16(1);

    // The plain form's values for the lanes marked, one bit in four, in lanes.
    auto settle = [this](const uint8_t* s, int lanes, FourPixels& p) {
        alignas(16) int32_t y[4], u[4], v[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(y), p.y);
        _mm_store_si128(reinterpret_cast<__m128i*>(u), p.u);
        _mm_store_si128(reinterpret_cast<__m128i*>(v), p.v);
        SettleLanes(s, static_cast<uint32_t>(lanes), 4, y, u, v);
        p = {_mm_load_si128(reinterpret_cast<const __m128i*>(y)),
             _mm_load_si128(reinterpret_cast<const __m128i*>(u)),
             _mm_load_si128(reinterpret_cast<const __m128i*>(v))};
    };
    const __m128i four = _mm_set1_epi32(4);
    auto convertFour = [&](const uint8_t* s, __m128i& fraction) {
        const __m128i bgr = loadFour(s);
        const __m128i blueRed = _mm_and_si128(bgr, lowBytes);
        const __m128i green = _mm_and_si128(_mm_srli_epi32(bgr, 8), lowByte);
        const __m128i chromaGreen = _mm_or_si128(_mm_xor_si128(green, lowByte), chromaC);
        return FourPixels{
            component(blueRed, _mm_or_si128(green, lumaC), yBlueRed, yGreenC, fraction),
            component(_mm_xor_si128(blueRed, invertRed), chromaGreen, uBlueRed, uGreenC, fraction),
            component(_mm_xor_si128(blueRed, lowByte), chromaGreen, vBlueRed, vGreenC, fraction)};
    };

    for (int32_t x = from; x < m_width; x += 4) {
        __m128i fraction0 = _mm_set1_epi16(0x7FFF), fraction1 = fraction0;
        FourPixels p0 = convertFour(rows.src0 + 3 * x, fraction0);
        FourPixels p1 = convertFour(rows.src1 + 3 * x, fraction1);
        // The low 16 bits of each lane hold the units below the point.
        const int ambiguous0 = _mm_movemask_epi8(_mm_cmplt_epi16(fraction0, four)) & 0x1111;
        const int ambiguous1 = _mm_movemask_epi8(_mm_cmplt_epi16(fraction1, four)) & 0x1111;
        if (ambiguous0 | ambiguous1) {
            settle(rows.src0 + 3 * x, ambiguous0, p0);
            settle(rows.src1 + 3 * x, ambiguous1, p1);
        }
        const __m128i luma = _mm_packus_epi16(_mm_packs_epi32(p0.y, p1.y), _mm_setzero_si128());
        const uint32_t luma0 = static_cast<uint32_t>(_mm_cvtsi128_si32(luma));
        const uint32_t luma1 = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(luma, 4)));
        std::memcpy(rows.y0 + x, &luma0, 4);
        std::memcpy(rows.y1 + x, &luma1, 4);
        // Both rows' samples, then each block's two columns: the sums of four, then / 4.
        const __m128i columns =
            _mm_packs_epi32(_mm_add_epi32(p0.u, p1.u), _mm_add_epi32(p0.v, p1.v));
        const __m128i blocks = _mm_srai_epi32(_mm_madd_epi16(columns, ones), 2);
        const __m128i chroma = _mm_packus_epi16(_mm_packs_epi32(blocks, blocks), blocks);
        const uint32_t uv = static_cast<uint32_t>(_mm_cvtsi128_si32(chroma));
        const uint16_t cb = static_cast<uint16_t>(uv), cr = static_cast<uint16_t>(uv >> 16);
        std::memcpy(rows.u + x / 2, &cb, 2);
        std::memcpy(rows.v + x / 2, &cr, 2);
    }
}

namespace
{

#define MWK_AVX2 __attribute__((target("avx2")))

// The eight pixels at s as 32-bit lanes (blue, red) and (green, 0) of 16-bit values, from two
// loads of 16 bytes that end with the last pixel's red.
MWK_AVX2 inline void loadEight(const uint8_t* s, __m256i& blueRed, __m256i& green)
{
    const __m256i bytes = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 8)), 1);
    // Pixels 0-3 from the first load's bytes 0-11, pixels 4-7 from the second's bytes 4-15.
    const __m256i pickBlueRed =
        _mm256_setr_epi8(0, -1, 2, -1, 3, -1, 5, -1, 6, -1, 8, -1, 9, -1, 11, -1, //
                         4, -1, 6, -1, 7, -1, 9, -1, 10, -1, 12, -1, 13, -1, 15, -1);
    const __m256i pickGreen =
        _mm256_setr_epi8(1, -1, -1, -1, 4, -1, -1, -1, 7, -1, -1, -1, 10, -1, -1, -1, //
                         5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1, 14, -1, -1, -1);
    blueRed = _mm256_shuffle_epi8(bytes, pickBlueRed);
    green = _mm256_shuffle_epi8(bytes, pickGreen);
}

// component() eight lanes wide: the same integers, the same float product, the same bits.
MWK_AVX2 inline __m256i component8(__m256i pair, __m256i third, __m256i pairWeights,
                                   __m256i thirdWeights, __m256i& fraction)
{
    const __m256i n = _mm256_add_epi32(_mm256_madd_epi16(pair, pairWeights),
                                       _mm256_madd_epi16(third, thirdWeights));
    const __m256i bits =
        _mm256_castps_si256(_mm256_mul_ps(_mm256_cvtepi32_ps(n), _mm256_set1_ps(0.0005f)));
    fraction = _mm256_min_epi16(fraction, _mm256_and_si256(bits, _mm256_set1_epi32(0xFFF)));
    return _mm256_and_si256(_mm256_srli_epi32(bits, 12), _mm256_set1_epi32(0xFF));
}

struct EightPixels {
    __m256i y, u, v;
};

MWK_AVX2 inline EightPixels convertEight(const uint8_t* s, __m256i& fraction)
{
    const __m256i lowByte = _mm256_set1_epi32(0xFF);
    const __m256i chromaC = _mm256_set1_epi32(kChromaC);
    __m256i blueRed, green;
    loadEight(s, blueRed, green);
    const __m256i chromaGreen = _mm256_or_si256(_mm256_xor_si256(green, lowByte), chromaC);
    return {component8(blueRed, _mm256_or_si256(green, _mm256_set1_epi32(kLumaC)),
                       _mm256_set1_epi32(kYBlueRed), _mm256_set1_epi32(kYGreenC), fraction),
            component8(_mm256_xor_si256(blueRed, _mm256_set1_epi32(0x00FF0000)), chromaGreen,
                       _mm256_set1_epi32(kUBlueRed), _mm256_set1_epi32(kUGreenC), fraction),
            component8(_mm256_xor_si256(blueRed, lowByte), chromaGreen,
                       _mm256_set1_epi32(kVBlueRed), _mm256_set1_epi32(kVGreenC), fraction)};
}

} // namespace

MWK_AVX2 void CColorConverter::ConvertRowsAvx2(Rows rows, int32_t from) const
{
    const __m256i four = _mm256_set1_epi32(4);
    const __m256i ones = _mm256_set1_epi16(1);
    // Each block's Cb of the four, then its Cr, from (Cb 0-1, Cb 2-3, Cr 0-1, Cr 2-3, Cb 4-5 ..).
    const __m128i cbThenCr = _mm_setr_epi8(0, 1, 4, 5, 2, 3, 6, 7, -1, -1, -1, -1, -1, -1, -1, -1);
    int32_t x = from;
    for (; x + 8 <= m_width; x += 8) {
        const uint8_t* s0 = rows.src0 + 3 * x;
        const uint8_t* s1 = rows.src1 + 3 * x;
        __m256i fraction0 = _mm256_set1_epi16(0x7FFF), fraction1 = fraction0;
        EightPixels p0 = convertEight(s0, fraction0);
        EightPixels p1 = convertEight(s1, fraction1);
        const uint32_t ambiguous0 =
            static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi16(four, fraction0))) &
            0x11111111u;
        const uint32_t ambiguous1 =
            static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi16(four, fraction1))) &
            0x11111111u;
        if (ambiguous0 | ambiguous1) {
            for (auto [s, lanes, p] : {std::tuple{s0, ambiguous0, &p0}, {s1, ambiguous1, &p1}}) {
                alignas(32) int32_t y[8], u[8], v[8];
                _mm256_store_si256(reinterpret_cast<__m256i*>(y), p->y);
                _mm256_store_si256(reinterpret_cast<__m256i*>(u), p->u);
                _mm256_store_si256(reinterpret_cast<__m256i*>(v), p->v);
                SettleLanes(s, lanes, 8, y, u, v);
                *p = {_mm256_load_si256(reinterpret_cast<const __m256i*>(y)),
                      _mm256_load_si256(reinterpret_cast<const __m256i*>(u)),
                      _mm256_load_si256(reinterpret_cast<const __m256i*>(v))};
            }
        }
        // (row 0's 0-3, row 1's 0-3 | row 0's 4-7, row 1's 4-7), put in order, then bytes.
        const __m256i words =
            _mm256_permute4x64_epi64(_mm256_packs_epi32(p0.y, p1.y), _MM_SHUFFLE(3, 1, 2, 0));
        const __m128i luma =
            _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(rows.y0 + x), luma);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(rows.y1 + x), _mm_unpackhi_epi64(luma, luma));
        // Both rows' samples, then each block's two columns: the sums of four, then / 4.
        const __m256i columns =
            _mm256_packs_epi32(_mm256_add_epi32(p0.u, p1.u), _mm256_add_epi32(p0.v, p1.v));
        const __m256i blocks = _mm256_srai_epi32(_mm256_madd_epi16(columns, ones), 2);
        const __m128i blockWords =
            _mm_packs_epi32(_mm256_castsi256_si128(blocks), _mm256_extracti128_si256(blocks, 1));
        const __m128i chroma = _mm_shuffle_epi8(_mm_packus_epi16(blockWords, blockWords), cbThenCr);
        const uint32_t cb = static_cast<uint32_t>(_mm_cvtsi128_si32(chroma));
        const uint32_t cr = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(chroma, 4)));
        std::memcpy(rows.u + x / 2, &cb, 4);
        std::memcpy(rows.v + x / 2, &cr, 4);
    }
    if (x < m_width) ConvertRowsSse2(rows, x);
}

// GCC 12's AVX-512 intrinsics start their results from an undefined register, which its
// warning takes for a variable used uninitialised.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace
{

#define MWK_AVX512 __attribute__((target("avx512f,avx512bw")))

// The sixteen pixels at s as loadEight lays out eight, from four loads of 16 bytes, the last of
// which ends with the last pixel's red.
MWK_AVX512 inline void loadSixteen(const uint8_t* s, __m512i& blueRed, __m512i& green)
{
    auto load = [](const uint8_t* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    };
    __m512i bytes = _mm512_castsi128_si512(load(s));
    bytes = _mm512_inserti32x4(bytes, load(s + 8), 1);
    bytes = _mm512_inserti32x4(bytes, load(s + 24), 2);
    bytes = _mm512_inserti32x4(bytes, load(s + 32), 3);
    const __m512i pickBlueRed = _mm512_broadcast_i64x4(
        _mm256_setr_epi8(0, -1, 2, -1, 3, -1, 5, -1, 6, -1, 8, -1, 9, -1, 11, -1, //
                         4, -1, 6, -1, 7, -1, 9, -1, 10, -1, 12, -1, 13, -1, 15, -1));
    const __m512i pickGreen = _mm512_broadcast_i64x4(
        _mm256_setr_epi8(1, -1, -1, -1, 4, -1, -1, -1, 7, -1, -1, -1, 10, -1, -1, -1, //
                         5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1, 14, -1, -1, -1));
    blueRed = _mm512_shuffle_epi8(bytes, pickBlueRed);
    green = _mm512_shuffle_epi8(bytes, pickGreen);
}

// component() sixteen lanes wide: the same integers, the same float product, the same bits.
MWK_AVX512 inline __m512i component16(__m512i pair, __m512i third, __m512i pairWeights,
                                      __m512i thirdWeights, __m512i& fraction)
{
    const __m512i n = _mm512_add_epi32(_mm512_madd_epi16(pair, pairWeights),
                                       _mm512_madd_epi16(third, thirdWeights));
    const __m512i bits =
        _mm512_castps_si512(_mm512_mul_ps(_mm512_cvtepi32_ps(n), _mm512_set1_ps(0.0005f)));
    fraction = _mm512_min_epi16(fraction, _mm512_and_si512(bits, _mm512_set1_epi32(0xFFF)));
    return _mm512_and_si512(_mm512_srli_epi32(bits, 12), _mm512_set1_epi32(0xFF));
}

struct SixteenPixels {
    __m512i y, u, v;
};

MWK_AVX512 inline SixteenPixels convertSixteen(const uint8_t* s, __m512i& fraction)
{
    const __m512i lowByte = _mm512_set1_epi32(0xFF);
    const __m512i chromaC = _mm512_set1_epi32(kChromaC);
    __m512i blueRed, green;
    loadSixteen(s, blueRed, green);
    const __m512i chromaGreen = _mm512_or_si512(_mm512_xor_si512(green, lowByte), chromaC);
    return {component16(blueRed, _mm512_or_si512(green, _mm512_set1_epi32(kLumaC)),
                        _mm512_set1_epi32(kYBlueRed), _mm512_set1_epi32(kYGreenC), fraction),
            component16(_mm512_xor_si512(blueRed, _mm512_set1_epi32(0x00FF0000)), chromaGreen,
                        _mm512_set1_epi32(kUBlueRed), _mm512_set1_epi32(kUGreenC), fraction),
            component16(_mm512_xor_si512(blueRed, lowByte), chromaGreen,
                        _mm512_set1_epi32(kVBlueRed), _mm512_set1_epi32(kVGreenC), fraction)};
}

// The lanes of eight pixels from `first` on whose fractions are ambiguous, one bit in four as
// SettleLanes takes them, from a mask of 16-bit elements (a lane's low half is its fraction).
inline uint32_t EightLanes(uint32_t elements, int first)
{
    uint32_t lanes = 0;
    for (int i = 0; i < 8; ++i) lanes |= ((elements >> (2 * (first + i))) & 1u) << (4 * i);
    return lanes;
}

} // namespace

MWK_AVX512 void CColorConverter::ConvertRowsAvx512(Rows rows) const
{
    const __m512i four = _mm512_set1_epi32(4);
    const __m512i ones = _mm512_set1_epi16(1);
    // (row 0's 0-3, row 1's 0-3, row 0's 4-7, ..) as 64-bit words: row 0's, then row 1's.
    const __m512i rowsInOrder = _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7);
    // Each block's Cb of the eight, then its Cr, from (Cb 0-1, Cr 0-1, Cb 2-3, Cr 2-3, ..).
    const __m128i cbThenCr = _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
    int32_t x = 0;
    for (; x + 16 <= m_width; x += 16) {
        const uint8_t* s0 = rows.src0 + 3 * x;
        const uint8_t* s1 = rows.src1 + 3 * x;
        __m512i fraction0 = _mm512_set1_epi16(0x7FFF), fraction1 = fraction0;
        SixteenPixels p0 = convertSixteen(s0, fraction0);
        SixteenPixels p1 = convertSixteen(s1, fraction1);
        // Seldom any lane: one test of both rows' least fractions.
        if (_mm512_cmpgt_epi16_mask(four, _mm512_min_epi16(fraction0, fraction1)) & 0x55555555u) {
            for (auto [s, fraction, p] :
                 {std::tuple{s0, fraction0, &p0}, std::tuple{s1, fraction1, &p1}}) {
                const uint32_t elements =
                    static_cast<uint32_t>(_mm512_cmpgt_epi16_mask(four, fraction));
                alignas(64) int32_t y[16], u[16], v[16];
                _mm512_store_si512(y, p->y);
                _mm512_store_si512(u, p->u);
                _mm512_store_si512(v, p->v);
                SettleLanes(s, EightLanes(elements, 0), 8, y, u, v);
                SettleLanes(s + 24, EightLanes(elements, 8), 8, y + 8, u + 8, v + 8);
                *p = {_mm512_load_si512(y), _mm512_load_si512(u), _mm512_load_si512(v)};
            }
        }
        // Whole parts of 0-255: the words and bytes keep them as the packs would.
        const __m512i words = _mm512_permutexvar_epi64(rowsInOrder, _mm512_packs_epi32(p0.y, p1.y));
        const __m256i luma = _mm512_cvtepi16_epi8(words);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rows.y0 + x), _mm256_castsi256_si128(luma));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rows.y1 + x),
                         _mm256_extracti128_si256(luma, 1));
        // Both rows' samples, then each block's two columns: the sums of four, then / 4.
        const __m512i columns =
            _mm512_packs_epi32(_mm512_add_epi32(p0.u, p1.u), _mm512_add_epi32(p0.v, p1.v));
        const __m512i blocks = _mm512_srai_epi32(_mm512_madd_epi16(columns, ones), 2);
        const __m128i chroma = _mm_shuffle_epi8(_mm512_cvtepi32_epi8(blocks), cbThenCr);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(rows.u + x / 2), chroma);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(rows.v + x / 2),
                         _mm_unpackhi_epi64(chroma, chroma));
    }
    if (x < m_width) ConvertRowsAvx2(rows, x);
}

#undef MWK_AVX512
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#undef MWK_AVX2
#endif

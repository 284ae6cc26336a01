#include "engine/proc/video_scaler.h"

#include "engine/api/mwk_types.h"
#include "engine/proc/picture_buffer.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <new>
#include <numbers>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace
{

// The presets' caps on a scaled picture, whatever the limits.
constexpr int32_t kCapHeight = 96;
constexpr int32_t kCapWidth = 128;

// Rows filtered together by the horizontal pass, one per SIMD lane: four vectors of four, so
// that four independent sums hide the latency of each addition.
constexpr int kLanes = 16;

// Mirror with the edge sample repeated: -1 -> 0, n -> n - 1.
inline int32_t reflect(int32_t k, int32_t n)
{
    while (k < 0 || k >= n) k = k < 0 ? -1 - k : 2 * n - 1 - k;
    return k;
}

// The vertical pass's rounding: negative sums give 0, sums above 255 give 255, the rest
// trunc(sum + 0.5).
inline uint8_t toByte(float s)
{
    return s < 0.0f ? 0 : s > 255.0f ? 255 : static_cast<uint8_t>(static_cast<int32_t>(s + 0.5f));
}

#if defined(__SSE2__)
// Bytes q .. q + 7 of eight rows as floats, lane by lane:
// out[pitch * k + lane] = rows[lane][q + k].
inline void interleaveEight(const uint8_t* const rows[8], int32_t q, float* out, size_t pitch)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i r[8];
    for (int lane = 0; lane < 8; ++lane)
        r[lane] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows[lane] + q));
    // Pairs of rows, then quads, then all eight: each step doubles the rows per position.
    const __m128i r01 = _mm_unpacklo_epi8(r[0], r[1]), r23 = _mm_unpacklo_epi8(r[2], r[3]);
    const __m128i r45 = _mm_unpacklo_epi8(r[4], r[5]), r67 = _mm_unpacklo_epi8(r[6], r[7]);
    const __m128i r0123a = _mm_unpacklo_epi16(r01, r23), r0123b = _mm_unpackhi_epi16(r01, r23);
    const __m128i r4567a = _mm_unpacklo_epi16(r45, r67), r4567b = _mm_unpackhi_epi16(r45, r67);
    const __m128i pairs[4] = {
        _mm_unpacklo_epi32(r0123a, r4567a), _mm_unpackhi_epi32(r0123a, r4567a),
        _mm_unpacklo_epi32(r0123b, r4567b), _mm_unpackhi_epi32(r0123b, r4567b)};
    // Each holds two positions of eight lanes; widen them to floats.
    for (int i = 0; i < 4; ++i) {
        const __m128i first = _mm_unpacklo_epi8(pairs[i], zero);
        const __m128i second = _mm_unpackhi_epi8(pairs[i], zero);
        float* o = out + 2 * i * pitch;
        _mm_storeu_ps(o, _mm_cvtepi32_ps(_mm_unpacklo_epi16(first, zero)));
        _mm_storeu_ps(o + 4, _mm_cvtepi32_ps(_mm_unpackhi_epi16(first, zero)));
        _mm_storeu_ps(o + pitch, _mm_cvtepi32_ps(_mm_unpacklo_epi16(second, zero)));
        _mm_storeu_ps(o + pitch + 4, _mm_cvtepi32_ps(_mm_unpackhi_epi16(second, zero)));
    }
}

// toByte on four sums at once: clamping to 0..255 first rounds the same way.
inline __m128i toBytes(__m128 s)
{
    s = _mm_min_ps(_mm_max_ps(s, _mm_setzero_ps()), _mm_set1_ps(255.0f));
    return _mm_cvttps_epi32(_mm_add_ps(s, _mm_set1_ps(0.5f)));
}

#define MWK_AVX2 __attribute__((target("avx2")))

// Two positions of eight lanes, bytes 0-7 and 8-15, as floats at out and out + pitch.
MWK_AVX2 __attribute__((always_inline)) inline void storeTwoPositions(__m128i two, float* out,
                                                                      size_t pitch)
{
    _mm256_storeu_ps(out, _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(two)));
    _mm256_storeu_ps(out + pitch, _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_srli_si128(two, 8))));
}

// interleaveEight with eight-float stores: the same floats in the same places.
MWK_AVX2 __attribute__((always_inline)) inline void
interleaveEightAvx2(const uint8_t* const rows[8], int32_t q, float* out, size_t pitch)
{
    // Named registers, not arrays, so that nothing goes through the stack.
    auto load = [&](int lane) {
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows[lane] + q));
    };
    const __m128i r01 = _mm_unpacklo_epi8(load(0), load(1));
    const __m128i r23 = _mm_unpacklo_epi8(load(2), load(3));
    const __m128i r45 = _mm_unpacklo_epi8(load(4), load(5));
    const __m128i r67 = _mm_unpacklo_epi8(load(6), load(7));
    const __m128i r0123a = _mm_unpacklo_epi16(r01, r23), r0123b = _mm_unpackhi_epi16(r01, r23);
    const __m128i r4567a = _mm_unpacklo_epi16(r45, r67), r4567b = _mm_unpackhi_epi16(r45, r67);
    storeTwoPositions(_mm_unpacklo_epi32(r0123a, r4567a), out, pitch);
    storeTwoPositions(_mm_unpackhi_epi32(r0123a, r4567a), out + 2 * pitch, pitch);
    storeTwoPositions(_mm_unpacklo_epi32(r0123b, r4567b), out + 4 * pitch, pitch);
    storeTwoPositions(_mm_unpackhi_epi32(r0123b, r4567b), out + 6 * pitch, pitch);
}

// The rows' bytes 0 .. inner - 1 rounded down to a multiple of 8, by interleaveEightAvx2, laid
// out lane by lane from out on. Returns the bytes done.
MWK_AVX2 int32_t interleaveRowsAvx2(const uint8_t* const rows[kLanes], int32_t inner, float* out)
{
    int32_t q = 0;
    for (; q + 8 <= inner; q += 8)
        for (int lane = 0; lane < kLanes; lane += 8)
            interleaveEightAvx2(rows + lane, q, out + q * kLanes + lane, kLanes);
    return q;
}

// toBytes on eight sums.
MWK_AVX2 inline __m256i toBytesAvx2(__m256 s)
{
    s = _mm256_min_ps(_mm256_max_ps(s, _mm256_setzero_ps()), _mm256_set1_ps(255.0f));
    return _mm256_cvttps_epi32(_mm256_add_ps(s, _mm256_set1_ps(0.5f)));
}

// The vertical pass's blocks of 16 samples as blocks of 32: each sample sums its column in tap
// order. Returns the samples done.
MWK_AVX2 int32_t scaleColumnsAvx2(const float* const* in, const float* taps, int32_t count,
                                  int32_t width, uint8_t* out)
{
    int32_t x = 0;
    for (; x + 32 <= width; x += 32) {
        __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
        for (int32_t k = 0; k < count; ++k) {
            const __m256 t = _mm256_set1_ps(taps[k]);
            const float* row = in[k] + x;
            a0 = _mm256_add_ps(a0, _mm256_mul_ps(_mm256_loadu_ps(row), t));
            a1 = _mm256_add_ps(a1, _mm256_mul_ps(_mm256_loadu_ps(row + 8), t));
            a2 = _mm256_add_ps(a2, _mm256_mul_ps(_mm256_loadu_ps(row + 16), t));
            a3 = _mm256_add_ps(a3, _mm256_mul_ps(_mm256_loadu_ps(row + 24), t));
        }
        // The packs work in halves: (0-3 of each block | 4-7 of each), put back in order.
        const __m256i words0 = _mm256_packs_epi32(toBytesAvx2(a0), toBytesAvx2(a1));
        const __m256i words1 = _mm256_packs_epi32(toBytesAvx2(a2), toBytesAvx2(a3));
        const __m256i bytes = _mm256_permutevar8x32_epi32(
            _mm256_packus_epi16(words0, words1), _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), bytes);
    }
    return x;
}

// One output sample's taps over the buffer: the first tap's sixteen lanes at in, the next one
// pitch floats on.
struct TapRun {
    const float* in;
    const float* taps;
    int32_t count;
};

// Item j's run (output sample j / channels, channel j % channels) over a block of rows laid out
// lane by lane.
inline TapRun itemRun(const CVideoScaler::Filter& h, const float* rows, int channels, int32_t j)
{
    const int32_t i = j / channels, c = j % channels;
    const int32_t start = h.start[i];
    return TapRun{rows + (static_cast<size_t>(start) * channels + c) * kLanes,
                  &h.taps[static_cast<size_t>(i) * h.maxTaps], h.end[i] - start};
}

// Tap k of the run added to its sums of lanes 0-7 and 8-15.
MWK_AVX2 __attribute__((always_inline)) inline void addTap(const TapRun& run, int32_t k,
                                                           size_t pitch, __m256 sums[2])
{
    const __m256 t = _mm256_set1_ps(run.taps[k]);
    const float* x = run.in + k * pitch;
    sums[0] = _mm256_add_ps(sums[0], _mm256_mul_ps(_mm256_loadu_ps(x), t));
    sums[1] = _mm256_add_ps(sums[1], _mm256_mul_ps(_mm256_loadu_ps(x + 8), t));
}

// Eight lanes of two items, a and b, to the lanes' rows from lane0 on: a's and b's sums side by
// side.
MWK_AVX2 __attribute__((always_inline)) inline void
storePairs(__m256 a, __m256 b, float* const* dst, int lane0, int lanes, int32_t item)
{
    // (a0 b0 a1 b1 | a4 b4 a5 b5) and (a2 b2 a3 b3 | a6 b6 a7 b7).
    const __m256 low = _mm256_unpacklo_ps(a, b), high = _mm256_unpackhi_ps(a, b);
    const __m128 pairs[4] = {_mm256_castps256_ps128(low), _mm256_castps256_ps128(high),
                             _mm256_extractf128_ps(low, 1), _mm256_extractf128_ps(high, 1)};
    auto to = [&](int k) { return reinterpret_cast<__m64*>(dst[lane0 + k] + item); };
    if (lane0 + 8 <= lanes) {
        _mm_storel_pi(to(0), pairs[0]);
        _mm_storeh_pi(to(1), pairs[0]);
        _mm_storel_pi(to(2), pairs[1]);
        _mm_storeh_pi(to(3), pairs[1]);
        _mm_storel_pi(to(4), pairs[2]);
        _mm_storeh_pi(to(5), pairs[2]);
        _mm_storel_pi(to(6), pairs[3]);
        _mm_storeh_pi(to(7), pairs[3]);
        return;
    }
    for (int k = 0; lane0 + k < lanes; ++k)
        if (k % 2)
            _mm_storeh_pi(to(k), pairs[k / 2]);
        else
            _mm_storel_pi(to(k), pairs[k / 2]);
}

#define MWK_AVX512 __attribute__((target("avx512f")))

// GCC 12's AVX-512 intrinsics start their results from an undefined register, which its warning
// takes for a variable used uninitialised.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// addTap with all sixteen lanes in one register.
MWK_AVX512 __attribute__((always_inline)) inline void addTap16(const TapRun& run, int32_t k,
                                                               size_t pitch, __m512& sums)
{
    sums = _mm512_add_ps(
        sums, _mm512_mul_ps(_mm512_loadu_ps(run.in + k * pitch), _mm512_set1_ps(run.taps[k])));
}

// storePairs of sixteen lanes.
MWK_AVX512 __attribute__((always_inline)) inline void
storePairs16(__m512 a, __m512 b, float* const* dst, int lanes, int32_t item)
{
    storePairs(_mm512_castps512_ps256(a), _mm512_castps512_ps256(b), dst, 0, lanes, item);
    storePairs(_mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(a), 1)),
               _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(b), 1)), dst, 8, lanes,
               item);
}
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

} // namespace

int CVideoScaler::SetSizes(int32_t srcWidth, int32_t srcHeight, int32_t maxWidth, int32_t maxHeight,
                           int keepAspect)
{
    Close();
    m_form = BestVectorForm();
    m_scaling = false;
    m_rowStep = srcHeight <= 0 ? 1 : -1;
    const int64_t height = srcHeight < 0 ? -static_cast<int64_t>(srcHeight) : srcHeight;
    if (srcWidth <= 0 || height <= 0 || height > INT32_MAX || maxWidth <= 0 || maxHeight <= 0)
        return CNV_ERR_INTERNAL;
    m_srcWidth = srcWidth;
    m_srcHeight = static_cast<int32_t>(height);
    m_outWidth = m_srcWidth;
    m_outHeight = m_srcHeight;
    if (m_srcWidth <= maxWidth && m_srcHeight <= maxHeight) return CNV_OK;

    m_scaling = true;
    const double a = static_cast<double>(m_srcWidth) / m_srcHeight;
    const double m = static_cast<double>(maxWidth) / maxHeight;
    if (keepAspect && std::fabs(a - m) < 0.1 && maxWidth <= 256 && maxHeight <= 192) {
        m_outWidth = maxWidth;
        m_outHeight = maxHeight;
    } else {
        const double pixels = static_cast<double>(maxWidth) * static_cast<double>(maxHeight);
        if (a <= m) {
            m_outHeight =
                std::min<int32_t>(static_cast<int32_t>(std::sqrt(pixels / a)), kCapHeight);
            m_outWidth = static_cast<int32_t>(m_outHeight * a);
        } else {
            m_outWidth = std::min<int32_t>(static_cast<int32_t>(std::sqrt(pixels * a)), kCapWidth);
            m_outHeight = static_cast<int32_t>(m_outWidth / a);
        }
    }
    m_outWidth &= ~3;
    m_outHeight &= ~3;
    if (m_outWidth < 4 || m_outHeight < 4) {
        // So thin a source leaves no picture at the source's aspect.
        m_scaling = false;
        return CNV_ERR_INTERNAL;
    }
    return CNV_OK;
}

bool CVideoScaler::BuildTaps(int32_t src, int32_t out, Filter& f)
{
    if (src <= 0 || out <= 0) return false;
    const float r = static_cast<float>(src) / static_cast<float>(out);
    f.maxTaps = static_cast<int32_t>(std::ceil(4.0f * r));
    f.margin = (f.maxTaps + 1) / 2;
    try {
        f.start.assign(static_cast<size_t>(out), 0);
        f.end.assign(static_cast<size_t>(out), 0);
        f.taps.assign(static_cast<size_t>(out) * static_cast<size_t>(f.maxTaps), 0.0f);
    } catch (const std::bad_alloc&) {
        return false;
    }
    const double rd = r;
    for (int32_t i = 0; i < out; ++i) {
        int32_t start = static_cast<int32_t>(std::floor((i - 1.5) * rd + 0.5)) + f.margin;
        int32_t end = static_cast<int32_t>(std::ceil((i + 2.5) * rd - 0.5)) + f.margin;
        start = std::max(start, 0);
        end = std::clamp(end, start + 1, start + f.maxTaps);
        float* taps = &f.taps[static_cast<size_t>(i) * f.maxTaps];
        double sum = 0.0;
        for (int32_t p = start; p < end; ++p) {
            const double d = (i + 0.5 - (p - f.margin + 0.5) / rd) * std::numbers::pi;
            const double sinc = d == 0.0 ? 1.0 : std::sin(d) / d;
            // Rounding can push the window a hair below zero at its very edge.
            const double window = std::sqrt(std::max(0.0, std::cos(d / 4.0)));
            taps[p - start] = static_cast<float>(sinc * window);
            sum += taps[p - start];
        }
        if (std::fabs(sum) < 1e-6) {
            // Only reachable when enlarging a lot: take the nearest sample.
            std::fill(taps, taps + f.maxTaps, 0.0f);
            const int32_t nearest = static_cast<int32_t>((i + 0.5) * rd) + f.margin;
            start = nearest;
            end = nearest + 1;
            taps[0] = 1.0f;
            sum = 1.0;
        }
        for (int32_t k = 0; k < end - start; ++k) taps[k] = static_cast<float>(taps[k] / sum);
        f.start[i] = start;
        f.end[i] = end;
    }
    return true;
}

int CVideoScaler::CreateBuffers(int32_t type)
{
    m_yuv = type == CPictureBuffer::YUV420;
    m_chromaDivX = m_chromaDivY = m_yuv ? 2 : 1;
    m_floatPicture = std::make_unique<CFloatPicture>();
    if (!m_floatPicture->Create(m_outWidth, m_srcHeight, type) ||
        !BuildTaps(m_srcWidth, m_outWidth, m_h) || !BuildTaps(m_srcHeight, m_outHeight, m_v)) {
        Close();
        return CNV_ERR_OUT_OF_MEMORY;
    }
    const int channels = m_yuv ? 1 : 3;
    try {
        m_hRow.assign(static_cast<size_t>(m_srcWidth + 2 * m_h.margin) * channels * kLanes, 0.0f);
    } catch (const std::bad_alloc&) {
        Close();
        return CNV_ERR_OUT_OF_MEMORY;
    }
    m_created = true;
    return CNV_OK;
}

int CVideoScaler::Scale(const CPictureBuffer& source, CPictureBuffer& destination)
{
    if (!m_scaling) return CNV_OK;
    const int32_t type = source.Type();
    if ((type != CPictureBuffer::YUV420 && type != CPictureBuffer::RGB24) ||
        destination.Type() != type || !source.Pixels() || !destination.Pixels() ||
        source.Width() != m_srcWidth || source.Rows() != m_srcHeight ||
        destination.Width() != m_outWidth || destination.Rows() != m_outHeight)
        return CNV_ERR_INTERNAL;
    if (m_created && m_yuv != (type == CPictureBuffer::YUV420)) Close();
    if (!m_created) {
        if (const int rc = CreateBuffers(type)) return rc;
    }
    // The stored order of the source is given by SetSizes' sign; the destination's by its own.
    const bool sourceTopDown = m_rowStep == 1;
    ScaleRows(source, sourceTopDown != destination.IsTopDown());
    ScaleColumns(destination);
    return CNV_OK;
}

void CVideoScaler::ScaleRows(const CPictureBuffer& source, bool reverse)
{
    const int channels = m_yuv ? 1 : 3;
    std::vector<int32_t>& mirror = m_hMirror;
    for (int plane = 0; plane < source.PlaneCount(); ++plane) {
        const int32_t div = plane == 0 ? 1 : m_chromaDivX;
        const int32_t n = m_srcWidth / div;
        const int32_t outCount = m_outWidth / div;
        const int32_t rows = m_srcHeight / (plane == 0 ? 1 : m_chromaDivY);
        const int32_t bufferLength = n + 2 * m_h.margin;
        mirror.resize(static_cast<size_t>(bufferLength));
        for (int32_t p = 0; p < bufferLength; ++p)
            mirror[p] = reflect(p - m_h.margin, n) * channels;
        for (int32_t row0 = 0; row0 < rows; row0 += kLanes) {
            const int lanes = static_cast<int>(std::min<int32_t>(kLanes, rows - row0));
            // Lay the rows out lane by lane, so that one multiply-add serves every row.
            const uint8_t* src[kLanes];
            for (int lane = 0; lane < kLanes; ++lane)
                src[lane] = source.Row(plane, row0 + std::min(lane, lanes - 1));
            float* dst[kLanes];
            for (int lane = 0; lane < lanes; ++lane) {
                const int32_t r = row0 + lane;
                dst[lane] = m_floatPicture->Row(plane, reverse ? rows - 1 - r : r);
            }
            // Inside the margins the buffer holds the rows' bytes in order; the margins mirror.
            const int32_t inner = n * channels;
            float* buffer = m_hRow.data();
            float* innerOut = buffer + static_cast<size_t>(m_h.margin) * channels * kLanes;
            int32_t q = 0;
#if defined(__SSE2__)
            if (m_form >= VectorForm::Avx2)
                q = interleaveRowsAvx2(src, inner, innerOut);
            else if (m_form == VectorForm::Sse2)
                for (; q + 8 <= inner; q += 8)
                    for (int lane = 0; lane < kLanes; lane += 8)
                        interleaveEight(src + lane, q, innerOut + q * kLanes + lane, kLanes);
#endif
            for (; q < inner; ++q)
                for (int lane = 0; lane < kLanes; ++lane)
                    innerOut[q * kLanes + lane] = src[lane][q];
            // Each margin position is a copy of the inner one it mirrors.
            auto fill = [&](int32_t p) {
                std::memcpy(buffer + static_cast<size_t>(p) * channels * kLanes,
                            innerOut + static_cast<size_t>(mirror[p]) * kLanes,
                            sizeof(float) * channels * kLanes);
            };
            for (int32_t p = 0; p < m_h.margin; ++p) fill(p);
            for (int32_t p = m_h.margin + n; p < bufferLength; ++p) fill(p);
#if defined(__SSE2__)
            if (m_form == VectorForm::Avx512) {
                FilterBlockAvx512(outCount * channels, dst, lanes);
                continue;
            }
            if (m_form == VectorForm::Avx2) {
                FilterBlockAvx2(outCount * channels, dst, lanes);
                continue;
            }
#endif
            FilterBlock(outCount * channels, dst, lanes);
        }
    }
}

void CVideoScaler::FilterBlock(int32_t items, float* const* dst, int lanes) const
{
    // Four lanes of floats; both compilers we build with turn these into SIMD operations, and
    // each lane sums its own row in tap order, exactly as a plain loop would.
    typedef float Lanes4 __attribute__((vector_size(16)));
    auto load4 = [](const float* p) {
        Lanes4 v;
        std::memcpy(&v, p, sizeof v);
        return v;
    };
    static_assert(kLanes == 16);
    const int channels = m_yuv ? 1 : 3;
    const size_t pitch = static_cast<size_t>(channels) * kLanes;
    for (int32_t item = 0; item < items; ++item) {
        const int32_t i = item / channels, c = item % channels;
        const int32_t start = m_h.start[i];
        const int32_t count = m_h.end[i] - start;
        const float* taps = &m_h.taps[static_cast<size_t>(i) * m_h.maxTaps];
        Lanes4 acc0 = {}, acc1 = {}, acc2 = {}, acc3 = {};
        const float* in = &m_hRow[(static_cast<size_t>(start) * channels + c) * kLanes];
        for (int32_t k = 0; k < count; ++k) {
            const float t = taps[k];
            const float* x = in + k * pitch;
            acc0 += load4(x) * t;
            acc1 += load4(x + 4) * t;
            acc2 += load4(x + 8) * t;
            acc3 += load4(x + 12) * t;
        }
        float sums[kLanes];
        std::memcpy(sums, &acc0, sizeof acc0);
        std::memcpy(sums + 4, &acc1, sizeof acc1);
        std::memcpy(sums + 8, &acc2, sizeof acc2);
        std::memcpy(sums + 12, &acc3, sizeof acc3);
        for (int lane = 0; lane < lanes; ++lane) dst[lane][item] = sums[lane];
    }
}

#if defined(__SSE2__)
MWK_AVX2 void CVideoScaler::FilterBlockAvx2(int32_t items, float* const* dst, int lanes) const
{
    // Four items at a time where they come in fours, else two, each summed in its own tap order
    // as FilterBlock sums it: eight (or four) independent sums of eight lanes hide the latency of
    // each addition.
    const int channels = m_yuv ? 1 : 3;
    const size_t pitch = static_cast<size_t>(channels) * kLanes;
    auto item = [&](int32_t j) { return itemRun(m_h, m_hRow.data(), channels, j); };
    // The output widths are multiples of 4, so the items come in pairs.
    assert(items % 2 == 0);
    int32_t j = 0;
    for (; j + 4 <= items; j += 4) {
        const TapRun a = item(j), b = item(j + 1), c = item(j + 2), d = item(j + 3);
        __m256 sa[2] = {_mm256_setzero_ps(), _mm256_setzero_ps()}, sb[2] = {sa[0], sa[1]},
               sc[2] = {sa[0], sa[1]}, sd[2] = {sa[0], sa[1]};
        const int32_t all = std::min(std::min(a.count, b.count), std::min(c.count, d.count));
        for (int32_t k = 0; k < all; ++k) {
            addTap(a, k, pitch, sa);
            addTap(b, k, pitch, sb);
            addTap(c, k, pitch, sc);
            addTap(d, k, pitch, sd);
        }
        for (int32_t k = all; k < a.count; ++k) addTap(a, k, pitch, sa);
        for (int32_t k = all; k < b.count; ++k) addTap(b, k, pitch, sb);
        for (int32_t k = all; k < c.count; ++k) addTap(c, k, pitch, sc);
        for (int32_t k = all; k < d.count; ++k) addTap(d, k, pitch, sd);
        storePairs(sa[0], sb[0], dst, 0, lanes, j);
        storePairs(sa[1], sb[1], dst, 8, lanes, j);
        storePairs(sc[0], sd[0], dst, 0, lanes, j + 2);
        storePairs(sc[1], sd[1], dst, 8, lanes, j + 2);
    }
    if (j < items) {
        const TapRun a = item(j), b = item(j + 1);
        __m256 sa[2] = {_mm256_setzero_ps(), _mm256_setzero_ps()}, sb[2] = {sa[0], sa[1]};
        const int32_t both = std::min(a.count, b.count);
        for (int32_t k = 0; k < both; ++k) {
            addTap(a, k, pitch, sa);
            addTap(b, k, pitch, sb);
        }
        for (int32_t k = both; k < a.count; ++k) addTap(a, k, pitch, sa);
        for (int32_t k = both; k < b.count; ++k) addTap(b, k, pitch, sb);
        storePairs(sa[0], sb[0], dst, 0, lanes, j);
        storePairs(sa[1], sb[1], dst, 8, lanes, j);
    }
}

#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// FilterBlockAvx2 with each item's sixteen lanes in one register: the same sums, in the same
// order, with half the operations.
MWK_AVX512 void CVideoScaler::FilterBlockAvx512(int32_t items, float* const* dst, int lanes) const
{
    const int channels = m_yuv ? 1 : 3;
    const size_t pitch = static_cast<size_t>(channels) * kLanes;
    auto item = [&](int32_t j) { return itemRun(m_h, m_hRow.data(), channels, j); };
    assert(items % 2 == 0);
    int32_t j = 0;
    for (; j + 4 <= items; j += 4) {
        const TapRun a = item(j), b = item(j + 1), c = item(j + 2), d = item(j + 3);
        __m512 sa = _mm512_setzero_ps(), sb = sa, sc = sa, sd = sa;
        const int32_t all = std::min(std::min(a.count, b.count), std::min(c.count, d.count));
        for (int32_t k = 0; k < all; ++k) {
            addTap16(a, k, pitch, sa);
            addTap16(b, k, pitch, sb);
            addTap16(c, k, pitch, sc);
            addTap16(d, k, pitch, sd);
        }
        for (int32_t k = all; k < a.count; ++k) addTap16(a, k, pitch, sa);
        for (int32_t k = all; k < b.count; ++k) addTap16(b, k, pitch, sb);
        for (int32_t k = all; k < c.count; ++k) addTap16(c, k, pitch, sc);
        for (int32_t k = all; k < d.count; ++k) addTap16(d, k, pitch, sd);
        storePairs16(sa, sb, dst, lanes, j);
        storePairs16(sc, sd, dst, lanes, j + 2);
    }
    if (j < items) {
        const TapRun a = item(j), b = item(j + 1);
        __m512 sa = _mm512_setzero_ps(), sb = sa;
        const int32_t both = std::min(a.count, b.count);
        for (int32_t k = 0; k < both; ++k) {
            addTap16(a, k, pitch, sa);
            addTap16(b, k, pitch, sb);
        }
        for (int32_t k = both; k < a.count; ++k) addTap16(a, k, pitch, sa);
        for (int32_t k = both; k < b.count; ++k) addTap16(b, k, pitch, sb);
        storePairs16(sa, sb, dst, lanes, j);
    }
}
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

void CVideoScaler::ScaleColumns(CPictureBuffer& destination)
{
    const int channels = m_yuv ? 1 : 3;
    std::vector<const float*>& in = m_vRows;
    in.resize(static_cast<size_t>(m_v.maxTaps));
    for (int plane = 0; plane < destination.PlaneCount(); ++plane) {
        const int32_t divY = plane == 0 ? 1 : m_chromaDivY;
        const int32_t n = m_srcHeight / divY;
        const int32_t outRows = m_outHeight / divY;
        const int32_t width = (m_outWidth / (plane == 0 ? 1 : m_chromaDivX)) * channels;
        for (int32_t j = 0; j < outRows; ++j) {
            const float* taps = &m_v.taps[static_cast<size_t>(j) * m_v.maxTaps];
            const int32_t count = m_v.end[j] - m_v.start[j];
            for (int32_t k = 0; k < count; ++k)
                in[k] = m_floatPicture->Row(plane, reflect(m_v.start[j] + k - m_v.margin, n));
            uint8_t* out = destination.Row(plane, j);
            // Every sample sums its column in tap order, a block of samples at a time.
            int32_t x = 0;
#if defined(__SSE2__)
            if (m_form >= VectorForm::Avx2)
                x = scaleColumnsAvx2(in.data(), taps, count, width, out);
            for (; m_form != VectorForm::Plain && x + 16 <= width; x += 16) {
                __m128 a0 = _mm_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
                for (int32_t k = 0; k < count; ++k) {
                    const __m128 t = _mm_set1_ps(taps[k]);
                    const float* row = in[k] + x;
                    a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_loadu_ps(row), t));
                    a1 = _mm_add_ps(a1, _mm_mul_ps(_mm_loadu_ps(row + 4), t));
                    a2 = _mm_add_ps(a2, _mm_mul_ps(_mm_loadu_ps(row + 8), t));
                    a3 = _mm_add_ps(a3, _mm_mul_ps(_mm_loadu_ps(row + 12), t));
                }
                const __m128i words0 = _mm_packs_epi32(toBytes(a0), toBytes(a1));
                const __m128i words1 = _mm_packs_epi32(toBytes(a2), toBytes(a3));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                                 _mm_packus_epi16(words0, words1));
            }
#endif
            for (; x < width; ++x) {
                float acc = 0.0f;
                for (int32_t k = 0; k < count; ++k) acc += in[k][x] * taps[k];
                out[x] = toByte(acc);
            }
        }
    }
}

int CVideoScaler::Close()
{
    if (m_created || m_floatPicture) {
        m_floatPicture.reset();
        m_h = Filter{};
        m_v = Filter{};
        m_hRow.clear();
        m_hRow.shrink_to_fit();
        m_vRows.clear();
        m_vRows.shrink_to_fit();
    }
    m_created = false;
    return CNV_OK;
}

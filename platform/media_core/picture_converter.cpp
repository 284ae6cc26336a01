#include "platform/media_core/picture_converter.h"

#include "platform/avguard/guard.h"
#include "platform/media_core/media_core_test_hooks.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace mcore
{
namespace
{

constexpr int kMaxSide = 16384;
// libswscale's widest vector stores and its row alignment.
constexpr size_t kScratchAlign = 64;
// Its converters write whole groups of 16 pixels: past a narrow last row by up to 15 of them.
constexpr size_t kLastRowOvershoot = 16 * 3;

// BT.601 in 16.16 fixed point: luma gain and offset, then the chroma weights of R, G and B.
struct Yuv444Weights {
    int32_t yGain, yBase, vr, ug, vg, ub;
};
constexpr Yuv444Weights kLimitedRange{76309, 16, 104597, 25675, 53279, 132201};
constexpr Yuv444Weights kFullRange{65536, 0, 91881, 22554, 46802, 116130};

// The form a test asked for, or Best.
std::atomic<Yuv444Form> g_yuv444Form{Yuv444Form::Best};

// The widest form this processor runs.
Yuv444Form Yuv444FormHere()
{
#if defined(__SSE2__)
    // The builtin also checks that the system saves the YMM (and ZMM) registers.
    static const Yuv444Form best =
        !__builtin_cpu_supports("avx2") ? Yuv444Form::Sse2
        : __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")
            ? Yuv444Form::Avx512
            : Yuv444Form::Avx2;
    return best;
#else
    return Yuv444Form::Plain;
#endif
}

// Pixels [from, to) of one row into BGR.
void Yuv444PixelsPlain(const uint8_t* py, const uint8_t* pu, const uint8_t* pv, uint8_t* d,
                       int from, int to, const Yuv444Weights& w)
{
    d += ptrdiff_t(from) * 3;
    for (int x = from; x < to; ++x, d += 3) {
        const int32_t l = (int32_t(py[x]) - w.yBase) * w.yGain + 32768;
        const int32_t u = int32_t(pu[x]) - 128, v = int32_t(pv[x]) - 128;
        const int32_t b = (l + w.ub * u) >> 16, g = (l - w.ug * u - w.vg * v) >> 16,
                      r = (l + w.vr * v) >> 16;
        d[0] = uint8_t(std::clamp(b, 0, 255));
        d[1] = uint8_t(std::clamp(g, 0, 255));
        d[2] = uint8_t(std::clamp(r, 0, 255));
    }
}

#if defined(__SSE2__)
// Two 16-bit weights for pmaddwd as a 32-bit lane: `low` multiplies the first of each pair,
// `high` the second.
constexpr int32_t WeightPair(int32_t low, int32_t high)
{
    return int32_t(uint32_t(uint16_t(int16_t(high))) << 16 | uint32_t(uint16_t(int16_t(low))));
}

// The plain form's arithmetic exactly, eight pixels a step. pmaddwd takes 16-bit operands, so
// each product is split: luma as (128 y, y) against (gain / 128, gain % 128), chroma as (256 c, c)
// against (weight / 256, weight % 256); the sums are the plain form's, and the saturating packs
// are its clamps. Each pixel is stored as 4 bytes, the fourth overwritten by the next pixel, so the
// last pixel of a row is left to the plain form. Starts at pixel from; returns the pixel where it
// stopped.
int Yuv444PixelsSse2(const uint8_t* py, const uint8_t* pu, const uint8_t* pv, uint8_t* d, int from,
                     int width, const Yuv444Weights& w)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i yBase = _mm_set1_epi16(int16_t(w.yBase));
    const __m128i chromaBase = _mm_set1_epi16(128);
    const __m128i round = _mm_set1_epi32(32768);
    const __m128i luma = _mm_set1_epi32(WeightPair(w.yGain / 128, w.yGain % 128));
    const __m128i ub = _mm_set1_epi32(WeightPair(w.ub / 256, w.ub % 256));
    const __m128i vr = _mm_set1_epi32(WeightPair(w.vr / 256, w.vr % 256));
    const __m128i ug = _mm_set1_epi32(WeightPair(-(w.ug / 256), -(w.ug % 256)));
    const __m128i vg = _mm_set1_epi32(WeightPair(-(w.vg / 256), -(w.vg % 256)));
    int x = from;
    for (; x + 8 < width; x += 8) {
        auto widen = [&](const uint8_t* p, __m128i base) {
            return _mm_sub_epi16(
                _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + x)), zero),
                base);
        };
        const __m128i y = widen(py, yBase), u = widen(pu, chromaBase), v = widen(pv, chromaBase);
        const __m128i y7 = _mm_slli_epi16(y, 7), u8 = _mm_slli_epi16(u, 8),
                      v8 = _mm_slli_epi16(v, 8);
        // Pixels 0-3, then 4-7: the component of four pixels as 32-bit sums, shifted down.
        __m128i b[2], g[2], r[2];
        for (int half = 0; half < 2; ++half) {
            const __m128i yy = half ? _mm_unpackhi_epi16(y7, y) : _mm_unpacklo_epi16(y7, y);
            const __m128i uu = half ? _mm_unpackhi_epi16(u8, u) : _mm_unpacklo_epi16(u8, u);
            const __m128i vv = half ? _mm_unpackhi_epi16(v8, v) : _mm_unpacklo_epi16(v8, v);
            const __m128i l = _mm_add_epi32(_mm_madd_epi16(yy, luma), round);
            b[half] = _mm_srai_epi32(_mm_add_epi32(l, _mm_madd_epi16(uu, ub)), 16);
            g[half] = _mm_srai_epi32(
                _mm_add_epi32(_mm_add_epi32(l, _mm_madd_epi16(uu, ug)), _mm_madd_epi16(vv, vg)),
                16);
            r[half] = _mm_srai_epi32(_mm_add_epi32(l, _mm_madd_epi16(vv, vr)), 16);
        }
        const __m128i b8 = _mm_packus_epi16(_mm_packs_epi32(b[0], b[1]), zero);
        const __m128i g8 = _mm_packus_epi16(_mm_packs_epi32(g[0], g[1]), zero);
        const __m128i r8 = _mm_packus_epi16(_mm_packs_epi32(r[0], r[1]), zero);
        const __m128i bg = _mm_unpacklo_epi8(b8, g8), r0 = _mm_unpacklo_epi8(r8, zero);
        __m128i bgrx[2] = {_mm_unpacklo_epi16(bg, r0), _mm_unpackhi_epi16(bg, r0)};
        uint8_t* out = d + ptrdiff_t(x) * 3;
        for (__m128i& four : bgrx)
            for (int i = 0; i < 4; ++i, out += 3) {
                const int32_t pixel = _mm_cvtsi128_si32(four);
                std::memcpy(out, &pixel, 4);
                four = _mm_srli_si128(four, 4);
            }
    }
    return x;
}

// The SSE2 form's arithmetic sixteen pixels a step, its 32-bit sums in the order (0-3, 8-11) and
// (4-7, 12-15), which the packs put back in order; each half of the register then holds eight
// pixels' B and G bytes, and their R, which two byte shuffles interleave into 24 bytes. The
// stores end at the last pixel's red. Returns the pixel where it stopped.
__attribute__((target("avx2"))) int Yuv444PixelsAvx2(const uint8_t* py, const uint8_t* pu,
                                                     const uint8_t* pv, uint8_t* d, int from,
                                                     int width, const Yuv444Weights& w)
{
    const __m256i yBase = _mm256_set1_epi16(int16_t(w.yBase));
    const __m256i chromaBase = _mm256_set1_epi16(128);
    const __m256i round = _mm256_set1_epi32(32768);
    const __m256i luma = _mm256_set1_epi32(WeightPair(w.yGain / 128, w.yGain % 128));
    const __m256i ub = _mm256_set1_epi32(WeightPair(w.ub / 256, w.ub % 256));
    const __m256i vr = _mm256_set1_epi32(WeightPair(w.vr / 256, w.vr % 256));
    const __m256i ug = _mm256_set1_epi32(WeightPair(-(w.ug / 256), -(w.ug % 256)));
    const __m256i vg = _mm256_set1_epi32(WeightPair(-(w.vg / 256), -(w.vg % 256)));
    // From (B 0-7, G 0-7) and (R 0-7, R 0-7): output bytes 0-15, then 16-23, of eight pixels.
    const __m256i bgHead = _mm256_broadcastsi128_si256(
        _mm_setr_epi8(0, 8, -1, 1, 9, -1, 2, 10, -1, 3, 11, -1, 4, 12, -1, 5));
    const __m256i rHead = _mm256_broadcastsi128_si256(
        _mm_setr_epi8(-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1));
    const __m256i bgTail = _mm256_broadcastsi128_si256(
        _mm_setr_epi8(13, -1, 6, 14, -1, 7, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1));
    const __m256i rTail = _mm256_broadcastsi128_si256(
        _mm_setr_epi8(-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1));
    int x = from;
    for (; x + 16 <= width; x += 16) {
        const __m256i y = _mm256_sub_epi16(
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(py + x))), yBase);
        const __m256i u = _mm256_sub_epi16(
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pu + x))),
            chromaBase);
        const __m256i v = _mm256_sub_epi16(
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pv + x))),
            chromaBase);
        const __m256i y7 = _mm256_slli_epi16(y, 7), u8 = _mm256_slli_epi16(u, 8),
                      v8 = _mm256_slli_epi16(v, 8);
        __m256i b[2], g[2], r[2];
        for (int half = 0; half < 2; ++half) {
            const __m256i yy = half ? _mm256_unpackhi_epi16(y7, y) : _mm256_unpacklo_epi16(y7, y);
            const __m256i uu = half ? _mm256_unpackhi_epi16(u8, u) : _mm256_unpacklo_epi16(u8, u);
            const __m256i vv = half ? _mm256_unpackhi_epi16(v8, v) : _mm256_unpacklo_epi16(v8, v);
            const __m256i l = _mm256_add_epi32(_mm256_madd_epi16(yy, luma), round);
            b[half] = _mm256_srai_epi32(_mm256_add_epi32(l, _mm256_madd_epi16(uu, ub)), 16);
            g[half] =
                _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(l, _mm256_madd_epi16(uu, ug)),
                                                   _mm256_madd_epi16(vv, vg)),
                                  16);
            r[half] = _mm256_srai_epi32(_mm256_add_epi32(l, _mm256_madd_epi16(vv, vr)), 16);
        }
        const __m256i bg =
            _mm256_packus_epi16(_mm256_packs_epi32(b[0], b[1]), _mm256_packs_epi32(g[0], g[1]));
        const __m256i r16 = _mm256_packs_epi32(r[0], r[1]);
        const __m256i rr = _mm256_packus_epi16(r16, r16);
        const __m256i head =
            _mm256_or_si256(_mm256_shuffle_epi8(bg, bgHead), _mm256_shuffle_epi8(rr, rHead));
        const __m256i tail =
            _mm256_or_si256(_mm256_shuffle_epi8(bg, bgTail), _mm256_shuffle_epi8(rr, rTail));
        uint8_t* out = d + ptrdiff_t(x) * 3;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(head));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_castsi256_si128(tail));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 24), _mm256_extracti128_si256(head, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 40), _mm256_extracti128_si256(tail, 1));
    }
    return x;
}

// GCC 12's AVX-512 intrinsics start their results from an undefined register, which its warning
// takes for a variable used uninitialised.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

// 32 bytes as 16-bit values, less base.
__attribute__((target("avx512f,avx512bw"))) inline __m512i Widen32(const uint8_t* p, __m512i base)
{
    return _mm512_sub_epi16(
        _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))), base);
}

// The AVX2 form's arithmetic 32 pixels a step: each 128-bit lane of the registers holds eight
// pixels, as each half does there, and is shuffled into its 24 bytes the same way.
__attribute__((target("avx512f,avx512bw"))) int
Yuv444PixelsAvx512(const uint8_t* py, const uint8_t* pu, const uint8_t* pv, uint8_t* d, int width,
                   const Yuv444Weights& w)
{
    const __m512i yBase = _mm512_set1_epi16(int16_t(w.yBase));
    const __m512i chromaBase = _mm512_set1_epi16(128);
    const __m512i round = _mm512_set1_epi32(32768);
    const __m512i luma = _mm512_set1_epi32(WeightPair(w.yGain / 128, w.yGain % 128));
    const __m512i ub = _mm512_set1_epi32(WeightPair(w.ub / 256, w.ub % 256));
    const __m512i vr = _mm512_set1_epi32(WeightPair(w.vr / 256, w.vr % 256));
    const __m512i ug = _mm512_set1_epi32(WeightPair(-(w.ug / 256), -(w.ug % 256)));
    const __m512i vg = _mm512_set1_epi32(WeightPair(-(w.vg / 256), -(w.vg % 256)));
    const __m512i bgHead = _mm512_broadcast_i32x4(
        _mm_setr_epi8(0, 8, -1, 1, 9, -1, 2, 10, -1, 3, 11, -1, 4, 12, -1, 5));
    const __m512i rHead = _mm512_broadcast_i32x4(
        _mm_setr_epi8(-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1));
    const __m512i bgTail = _mm512_broadcast_i32x4(
        _mm_setr_epi8(13, -1, 6, 14, -1, 7, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1));
    const __m512i rTail = _mm512_broadcast_i32x4(
        _mm_setr_epi8(-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1));
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        const __m512i y = Widen32(py + x, yBase), u = Widen32(pu + x, chromaBase),
                      v = Widen32(pv + x, chromaBase);
        const __m512i y7 = _mm512_slli_epi16(y, 7), u8 = _mm512_slli_epi16(u, 8),
                      v8 = _mm512_slli_epi16(v, 8);
        __m512i b[2], g[2], r[2];
        for (int half = 0; half < 2; ++half) {
            const __m512i yy = half ? _mm512_unpackhi_epi16(y7, y) : _mm512_unpacklo_epi16(y7, y);
            const __m512i uu = half ? _mm512_unpackhi_epi16(u8, u) : _mm512_unpacklo_epi16(u8, u);
            const __m512i vv = half ? _mm512_unpackhi_epi16(v8, v) : _mm512_unpacklo_epi16(v8, v);
            const __m512i l = _mm512_add_epi32(_mm512_madd_epi16(yy, luma), round);
            b[half] = _mm512_srai_epi32(_mm512_add_epi32(l, _mm512_madd_epi16(uu, ub)), 16);
            g[half] =
                _mm512_srai_epi32(_mm512_add_epi32(_mm512_add_epi32(l, _mm512_madd_epi16(uu, ug)),
                                                   _mm512_madd_epi16(vv, vg)),
                                  16);
            r[half] = _mm512_srai_epi32(_mm512_add_epi32(l, _mm512_madd_epi16(vv, vr)), 16);
        }
        const __m512i bg =
            _mm512_packus_epi16(_mm512_packs_epi32(b[0], b[1]), _mm512_packs_epi32(g[0], g[1]));
        const __m512i r16 = _mm512_packs_epi32(r[0], r[1]);
        const __m512i rr = _mm512_packus_epi16(r16, r16);
        const __m512i head =
            _mm512_or_si512(_mm512_shuffle_epi8(bg, bgHead), _mm512_shuffle_epi8(rr, rHead));
        const __m512i tail =
            _mm512_or_si512(_mm512_shuffle_epi8(bg, bgTail), _mm512_shuffle_epi8(rr, rTail));
        uint8_t* out = d + ptrdiff_t(x) * 3;
        const __m128i heads[4] = {_mm512_castsi512_si128(head), _mm512_extracti32x4_epi32(head, 1),
                                  _mm512_extracti32x4_epi32(head, 2),
                                  _mm512_extracti32x4_epi32(head, 3)};
        const __m128i tails[4] = {_mm512_castsi512_si128(tail), _mm512_extracti32x4_epi32(tail, 1),
                                  _mm512_extracti32x4_epi32(tail, 2),
                                  _mm512_extracti32x4_epi32(tail, 3)};
        for (int lane = 0; lane < 4; ++lane, out += 24) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), heads[lane]);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), tails[lane]);
        }
    }
    return x;
}

#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

// 8-bit 4:4:4 YUV (JPEG's usual output) at the output's own size straight into BGR rows
// (BT.601, the range the frame says): libswscale has no fast path for it and costs several
// times as much per picture. False when the frame is of another kind.
bool ConvertYuv444(const AVFrame* f, uint8_t* base, const PictureLayout& out)
{
    if (f->format != AV_PIX_FMT_YUV444P && f->format != AV_PIX_FMT_YUVJ444P) return false;
    if (out.quarterTurns != 0 || f->width != out.width || f->height != out.rows) return false;
    const bool full = f->format == AV_PIX_FMT_YUVJ444P || f->color_range == AVCOL_RANGE_JPEG;
    const Yuv444Weights& w = full ? kFullRange : kLimitedRange;
    Yuv444Form form = g_yuv444Form.load(std::memory_order_relaxed);
    if (form == Yuv444Form::Best) form = Yuv444FormHere();
    for (int y = 0; y < out.rows; ++y) {
        const uint8_t* py = f->data[0] + ptrdiff_t(y) * f->linesize[0];
        const uint8_t* pu = f->data[1] + ptrdiff_t(y) * f->linesize[1];
        const uint8_t* pv = f->data[2] + ptrdiff_t(y) * f->linesize[2];
        uint8_t* d = base + (out.topDown ? y : out.rows - 1 - y) * out.stride;
        int done = 0;
#if defined(__SSE2__)
        if (form == Yuv444Form::Avx512) done = Yuv444PixelsAvx512(py, pu, pv, d, f->width, w);
        if (form >= Yuv444Form::Avx2) done = Yuv444PixelsAvx2(py, pu, pv, d, done, f->width, w);
        if (form != Yuv444Form::Plain) done = Yuv444PixelsSse2(py, pu, pv, d, done, f->width, w);
#endif
        Yuv444PixelsPlain(py, pu, pv, d, done, f->width, w);
    }
    return true;
}

// JPEG's full-range formats as their plain twins, with the range said explicitly.
AVPixelFormat PlainFormat(AVPixelFormat format, int* fullRange)
{
    switch (format) {
    case AV_PIX_FMT_YUVJ420P:
        *fullRange = 1;
        return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P:
        *fullRange = 1;
        return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P:
        *fullRange = 1;
        return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P:
        *fullRange = 1;
        return AV_PIX_FMT_YUV440P;
    default:
        return format;
    }
}

// Packed B, G, R (a raw video's usual pictures) at the output's own size: its rows straight into
// the caller's, in the caller's order, as libswscale's unscaled copy would give them but without
// its scratch picture. False when the frame is of another kind.
bool CopyBgr24(const AVFrame* f, uint8_t* base, const PictureLayout& out)
{
    if (f->format != AV_PIX_FMT_BGR24) return false;
    if (out.quarterTurns != 0 || f->width != out.width || f->height != out.rows) return false;
    for (int y = 0; y < out.rows; ++y)
        std::memcpy(base + (out.topDown ? y : out.rows - 1 - y) * out.stride,
                    f->data[0] + ptrdiff_t(y) * f->linesize[0], size_t(out.width) * 3);
    return true;
}

} // namespace

Yuv444Form UseYuv444Form(Yuv444Form form)
{
    if (form > Yuv444FormHere()) form = Yuv444FormHere();
    g_yuv444Form.store(form);
    return form;
}

PictureConverter::~PictureConverter()
{
    sws_freeContext(m_sws);
    av_free(m_scratch);
}

bool PictureConverter::Prepare(const AVFrame* f, int width, int height)
{
    if (m_sws && m_srcWidth == f->width && m_srcHeight == f->height && m_srcFormat == f->format &&
        m_dstWidth == width && m_dstHeight == height)
        return true;
    sws_freeContext(m_sws);
    m_sws = nullptr;
    int fullRange = f->color_range == AVCOL_RANGE_JPEG;
    const AVPixelFormat format = PlainFormat(AVPixelFormat(f->format), &fullRange);
    m_sws = sws_getContext(f->width, f->height, format, width, height, AV_PIX_FMT_BGR24,
                           SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!m_sws) return false;
    const int* coefficients = sws_getCoefficients(SWS_CS_DEFAULT);
    sws_setColorspaceDetails(m_sws, coefficients, fullRange, coefficients, 1, 0, 1 << 16, 1 << 16);
    // Aligned rows whose padding takes libswscale's whole-vector stores, and a canary behind.
    const size_t stride = (size_t(width) * 3 + kScratchAlign - 1) & ~(kScratchAlign - 1);
    const size_t bytes = stride * size_t(height) + kLastRowOvershoot;
    if (bytes != m_scratchBytes) {
        av_freep(&m_scratch);
        m_scratchBytes = 0;
        m_scratch = static_cast<uint8_t*>(av_malloc(bytes + avguard::kCanaryBytes));
        if (!m_scratch) {
            sws_freeContext(m_sws);
            m_sws = nullptr;
            return false;
        }
        m_scratchBytes = bytes;
        avguard::Arm(m_scratch + bytes);
    }
    m_scratchStride = ptrdiff_t(stride);
    m_srcWidth = f->width;
    m_srcHeight = f->height;
    m_srcFormat = f->format;
    m_dstWidth = width;
    m_dstHeight = height;
    return true;
}

bool PictureConverter::Convert(const AVFrame* f, uint8_t* dst, const PictureLayout& out)
{
    if (!f || !dst || f->width <= 0 || f->height <= 0 || out.width <= 0 || out.rows <= 0 ||
        out.width > kMaxSide || out.rows > kMaxSide || out.stride < ptrdiff_t(out.width) * 3)
        return false;
    if (ConvertYuv444(f, dst, out) || CopyBgr24(f, dst, out)) return true;
    const int turns = out.quarterTurns & 3;
    // The picture before turning.
    const int w0 = turns & 1 ? out.rows : out.width, h0 = turns & 1 ? out.width : out.rows;
    if (!Prepare(f, w0, h0)) return false;
    uint8_t* planes[4] = {m_scratch, nullptr, nullptr, nullptr};
    int strides[4] = {int(m_scratchStride), 0, 0, 0};
    const int scaled = sws_scale(m_sws, f->data, f->linesize, 0, f->height, planes, strides);
    if (!avguard::Intact(m_scratch + m_scratchBytes) || scaled != h0) return false;

    auto pixel = [&](int row, int col) { return m_scratch + row * m_scratchStride + col * 3; };
    auto outRow = [&](int r) { return dst + (out.topDown ? r : out.rows - 1 - r) * out.stride; };
    if (turns == 0) {
        for (int r = 0; r < out.rows; ++r)
            std::memcpy(outRow(r), pixel(r, 0), size_t(out.width) * 3);
        return true;
    }
    // A quarter turn reads the scratch down its columns: in tiles, so that the rows a tile
    // reads stay in the cache.
    constexpr int kTile = 32;
    for (int r0 = 0; r0 < out.rows; r0 += kTile) {
        for (int c0 = 0; c0 < out.width; c0 += kTile) {
            const int r1 = std::min(r0 + kTile, out.rows), c1 = std::min(c0 + kTile, out.width);
            for (int r = r0; r < r1; ++r) {
                uint8_t* d = outRow(r) + c0 * 3;
                for (int c = c0; c < c1; ++c, d += 3) {
                    const uint8_t* s = turns == 1   ? pixel(h0 - 1 - c, r)
                                       : turns == 2 ? pixel(h0 - 1 - r, w0 - 1 - c)
                                                    : pixel(c, w0 - 1 - r);
                    d[0] = s[0];
                    d[1] = s[1];
                    d[2] = s[2];
                }
            }
        }
    }
    return true;
}

} // namespace mcore

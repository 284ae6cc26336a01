#include "platform/media_core/picture_converter.h"

#include "platform/avguard/guard.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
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
constexpr Yuv444Weights kFullRange{65536, 0, 91881, 22554, 46802, 116130};
constexpr Yuv444Weights kVideoRange{76309, 16, 104597, 25675, 53279, 132201};

void Yuv444Pixel(const Yuv444Weights& w, int32_t y, int32_t u, int32_t v, uint8_t* d)
{
    const int32_t l = (y - w.yBase) * w.yGain + 32768;
    u -= 128;
    v -= 128;
    d[0] = uint8_t(std::clamp((l + w.ub * u) >> 16, 0, 255));
    d[1] = uint8_t(std::clamp((l - w.ug * u - w.vg * v) >> 16, 0, 255));
    d[2] = uint8_t(std::clamp((l + w.vr * v) >> 16, 0, 255));
}

#if defined(__SSE2__)
// The same sums eight pixels at a time. A weight c is split as a × 2^15 + b with both halves in
// 16 bits, so that pmaddwd forms a·x + a'·x' and b·x + b'·x' exactly and the sum is their first
// shifted up 15 bits plus their second; saturating packs clamp as the plain form does.
class Yuv444Rows
{
public:
    explicit Yuv444Rows(const Yuv444Weights& w)
        : m_base(_mm_set1_epi16(int16_t(w.yBase))), m_bY(Pair(w.yGain, w.ub)),
          m_gY(Pair(w.yGain, -w.ug)), m_gV(Pair(-w.vg, 0)), m_rY(Pair(w.yGain, w.vr))
    {
    }
    // Pixels [0, width & ~7) of one row; the caller does the rest.
    void Row(const uint8_t* py, const uint8_t* pu, const uint8_t* pv, int width, uint8_t* d) const
    {
        const __m128i zero = _mm_setzero_si128(), half = _mm_set1_epi16(128);
        for (int x = 0; x + 8 <= width; x += 8, d += 24) {
            const __m128i y = _mm_sub_epi16(
                _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(py + x)), zero),
                m_base);
            const __m128i u = _mm_sub_epi16(
                _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pu + x)), zero),
                half);
            const __m128i v = _mm_sub_epi16(
                _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pv + x)), zero),
                half);
            const __m128i yuLo = _mm_unpacklo_epi16(y, u), yuHi = _mm_unpackhi_epi16(y, u);
            const __m128i yvLo = _mm_unpacklo_epi16(y, v), yvHi = _mm_unpackhi_epi16(y, v);
            const __m128i v0Lo = _mm_unpacklo_epi16(v, zero), v0Hi = _mm_unpackhi_epi16(v, zero);
            const __m128i b = Pack(Shift(Sum(yuLo, m_bY)), Shift(Sum(yuHi, m_bY)));
            const __m128i g = Pack(Shift(_mm_add_epi32(Sum(yuLo, m_gY), Sum(v0Lo, m_gV))),
                                   Shift(_mm_add_epi32(Sum(yuHi, m_gY), Sum(v0Hi, m_gV))));
            const __m128i r = Pack(Shift(Sum(yvLo, m_rY)), Shift(Sum(yvHi, m_rY)));
            // B, G, R and a spare byte per pixel, then each pixel's first three bytes: a
            // four-byte store whose spare byte the next pixel overwrites; the last stores three.
            const __m128i bg = _mm_unpacklo_epi8(b, g), r0 = _mm_unpacklo_epi8(r, zero);
            __m128i q = _mm_unpacklo_epi16(bg, r0);
            for (int i = 0; i < 8; ++i) {
                if (i == 4) q = _mm_unpackhi_epi16(bg, r0);
                const uint32_t pixel = uint32_t(_mm_cvtsi128_si32(q));
                std::memcpy(d + 3 * i, &pixel, i < 7 ? 4 : 3);
                q = _mm_srli_si128(q, 4);
            }
        }
    }

private:
    struct Split {
        __m128i high, low; // the halves a and b of both weights, as pmaddwd pairs
    };
    static Split Pair(int32_t first, int32_t second)
    {
        // Rounded down, so that b lies in [0, 2^15) and a in 16 bits for weights under 2^30.
        const int32_t a1 = first >> 15, a2 = second >> 15;
        const int32_t b1 = first - a1 * 32768, b2 = second - a2 * 32768;
        auto pack = [](int32_t lo, int32_t hi) {
            return _mm_set1_epi32(int32_t(uint32_t(uint16_t(lo)) | (uint32_t(uint16_t(hi)) << 16)));
        };
        return {pack(a1, a2), pack(b1, b2)};
    }
    static __m128i Sum(__m128i pairs, const Split& w)
    {
        return _mm_add_epi32(_mm_slli_epi32(_mm_madd_epi16(pairs, w.high), 15),
                             _mm_madd_epi16(pairs, w.low));
    }
    static __m128i Shift(__m128i sum)
    {
        return _mm_srai_epi32(_mm_add_epi32(sum, _mm_set1_epi32(32768)), 16);
    }
    static __m128i Pack(__m128i low, __m128i high)
    {
        const __m128i words = _mm_packs_epi32(low, high);
        return _mm_packus_epi16(words, words);
    }
    __m128i m_base;
    Split m_bY, m_gY, m_gV, m_rY;
};
#endif

// 8-bit 4:4:4 YUV (JPEG's usual output) at the output's own size straight into BGR rows
// (BT.601, the range the frame says): libswscale has no fast path for it and costs several
// times as much per picture. False when the frame is of another kind.
bool ConvertYuv444(const AVFrame* f, uint8_t* base, const PictureLayout& out)
{
    if (f->format != AV_PIX_FMT_YUV444P && f->format != AV_PIX_FMT_YUVJ444P) return false;
    if (out.quarterTurns != 0 || f->width != out.width || f->height != out.rows) return false;
    const bool full = f->format == AV_PIX_FMT_YUVJ444P || f->color_range == AVCOL_RANGE_JPEG;
    const Yuv444Weights& w = full ? kFullRange : kVideoRange;
#if defined(__SSE2__)
    const Yuv444Rows rows(w);
    const int vectored = f->width & ~7;
#else
    const int vectored = 0;
#endif
    for (int y = 0; y < out.rows; ++y) {
        const uint8_t* py = f->data[0] + ptrdiff_t(y) * f->linesize[0];
        const uint8_t* pu = f->data[1] + ptrdiff_t(y) * f->linesize[1];
        const uint8_t* pv = f->data[2] + ptrdiff_t(y) * f->linesize[2];
        uint8_t* d = base + (out.topDown ? y : out.rows - 1 - y) * out.stride;
#if defined(__SSE2__)
        rows.Row(py, pu, pv, f->width, d);
#endif
        for (int x = vectored; x < f->width; ++x) Yuv444Pixel(w, py[x], pu[x], pv[x], d + 3 * x);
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

} // namespace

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
    if (ConvertYuv444(f, dst, out)) return true;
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

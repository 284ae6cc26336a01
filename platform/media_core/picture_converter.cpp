#include "platform/media_core/picture_converter.h"

#include "platform/avguard/guard.h"

#include <algorithm>
#include <cstring>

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

// 8-bit 4:4:4 YUV (JPEG's usual output) at the output's own size straight into BGR rows
// (BT.601, the range the frame says): libswscale has no fast path for it and costs several
// times as much per picture. False when the frame is of another kind.
bool ConvertYuv444(const AVFrame* f, uint8_t* base, const PictureLayout& out)
{
    if (f->format != AV_PIX_FMT_YUV444P && f->format != AV_PIX_FMT_YUVJ444P) return false;
    if (out.quarterTurns != 0 || f->width != out.width || f->height != out.rows) return false;
    const bool full = f->format == AV_PIX_FMT_YUVJ444P || f->color_range == AVCOL_RANGE_JPEG;
    // 16.16 fixed point: luma gain and offset, then the chroma weights of R, G and B.
    const int32_t yGain = full ? 65536 : 76309, yBase = full ? 0 : 16;
    const int32_t vr = full ? 91881 : 104597, ug = full ? 22554 : 25675, vg = full ? 46802 : 53279,
                  ub = full ? 116130 : 132201;
    for (int y = 0; y < out.rows; ++y) {
        const uint8_t* py = f->data[0] + ptrdiff_t(y) * f->linesize[0];
        const uint8_t* pu = f->data[1] + ptrdiff_t(y) * f->linesize[1];
        const uint8_t* pv = f->data[2] + ptrdiff_t(y) * f->linesize[2];
        uint8_t* d = base + (out.topDown ? y : out.rows - 1 - y) * out.stride;
        for (int x = 0; x < f->width; ++x, d += 3) {
            const int32_t l = (int32_t(py[x]) - yBase) * yGain + 32768;
            const int32_t u = int32_t(pu[x]) - 128, v = int32_t(pv[x]) - 128;
            const int32_t b = (l + ub * u) >> 16, g = (l - ug * u - vg * v) >> 16,
                          r = (l + vr * v) >> 16;
            d[0] = uint8_t(std::clamp(b, 0, 255));
            d[1] = uint8_t(std::clamp(g, 0, 255));
            d[2] = uint8_t(std::clamp(r, 0, 255));
        }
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

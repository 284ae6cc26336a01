// The FFmpeg core's picture half: a decoded frame into packed 24-bit B, G, R rows of the
// caller's size, stride and row order, turned by quarter turns. libswscale scales and converts
// into a scratch picture of its own (it writes whole vector widths, past the end of tight or odd
// rows and aligned strides), from which exactly the caller's bytes are copied; a canary behind it
// shows an overwrite that the uninstrumented library would hide.
#pragma once

#include <cstddef>
#include <cstdint>

struct AVFrame;
struct SwsContext;

namespace mcore
{

struct PictureLayout {
    int width = 0, rows = 0; // the output picture, after turning
    ptrdiff_t stride = 0;    // bytes from one stored row to the next (at least width × 3)
    bool topDown = false;    // false: the first stored row is the bottom of the picture
    int quarterTurns = 0;    // clockwise, applied to the frame before scaling to width × rows
};

// Row bytes of a DIB row: 3 per pixel, padded to 4.
constexpr size_t DibStride(int width)
{
    return (size_t(width) * 3 + 3) & ~size_t(3);
}

class PictureConverter
{
public:
    PictureConverter() = default;
    ~PictureConverter();
    PictureConverter(const PictureConverter&) = delete;
    PictureConverter& operator=(const PictureConverter&) = delete;

    // False when the frame or the layout cannot be converted, or out of memory.
    bool Convert(const AVFrame* frame, uint8_t* dst, const PictureLayout& layout);

private:
    bool Prepare(const AVFrame* f, int width, int height);
    SwsContext* m_sws = nullptr;
    int m_srcWidth = 0, m_srcHeight = 0, m_srcFormat = -1, m_dstWidth = 0, m_dstHeight = 0;
    uint8_t* m_scratch = nullptr; // BGR24 at the unturned size, aligned rows, canary behind
    size_t m_scratchBytes = 0;    // with the last row's overshoot, without the canary
    ptrdiff_t m_scratchStride = 0;
};

} // namespace mcore

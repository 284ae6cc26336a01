/*
 * Adds residuals to predictions, averages one region into another and blends overlapped
 * predictions, and supplies a table that clips by lookup. The functions do not call each other and
 * keep no state. The residual add goes through codecKernels(), while the other two are plain
 * loops.
 */
#include "codec/common/kernels/pixel_kernels.h"

#include <algorithm>
#include <array>

namespace
{

constexpr std::array<uint8_t, kClipTableMax - kClipTableMin + 1> makeClipTable()
{
    std::array<uint8_t, kClipTableMax - kClipTableMin + 1> t{};
    for (int i = kClipTableMin; i <= kClipTableMax; ++i)
        t[i - kClipTableMin] = static_cast<uint8_t>(std::clamp(i, 0, 255));
    return t;
}

constexpr auto kClipTable = makeClipTable();

// Annex F weighting matrices: own vector, above/below neighbours, left/right neighbours.
constexpr uint8_t kH0[64] = {4, 5, 5, 5, 5, 5, 5, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 6, 6, 6, 6,
                             5, 5, 5, 5, 6, 6, 6, 6, 5, 5, 5, 5, 6, 6, 6, 6, 5, 5, 5, 5, 6, 6,
                             6, 6, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 4, 5, 5, 5, 5, 5, 5, 4};
constexpr uint8_t kH1[64] = {2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1,
                             1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                             1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2};
constexpr uint8_t kH2[64] = {2, 1, 1, 1, 1, 1, 1, 2, 2, 2, 1, 1, 1, 1, 2, 2, 2, 2, 1, 1, 1, 1,
                             2, 2, 2, 2, 1, 1, 1, 1, 2, 2, 2, 2, 1, 1, 1, 1, 2, 2, 2, 2, 1, 1,
                             1, 1, 2, 2, 2, 2, 1, 1, 1, 1, 2, 2, 2, 1, 1, 1, 1, 1, 1, 2};

} // namespace

// Shifted so that the value itself is the index: v reads element v - kClipTableMin. Valid from
// kClipTableMin to kClipTableMax.
const uint8_t* const clipTable = kClipTable.data() - kClipTableMin;

void blkAddResidual8x8(const int32_t residual[64], uint8_t* prediction, int stride, int position,
                       int keep, int32_t keepBuffer[64])
{
    // Here the residual is only saved and the prediction stays untouched; a position above 0 adds
    // it even with keep set.
    if (keep && position <= 0) {
        std::copy(residual, residual + 64, keepBuffer);
        return;
    }
    codecKernels().pixel.addClipped(prediction, stride, residual, 8, 8, 8);
}

void mcAverageRegion(uint8_t* dst, const uint8_t* src, int rows, int width, int dstStride,
                     int srcStride)
{
    width = std::clamp(width, 0, 16);
    for (int y = 0; y < rows; ++y) {
        uint8_t* d = dst + static_cast<intptr_t>(y) * dstStride;
        const uint8_t* s = src + static_cast<intptr_t>(y) * srcStride;
        // Halves round down: 3 and 4 give 3.
        for (int x = 0; x < width; ++x) d[x] = static_cast<uint8_t>((d[x] + s[x]) >> 1);
    }
}

void mcObmcWeight8x8(const uint8_t pred[192], uint8_t* out, int outStride)
{
    const uint8_t* q = pred;
    const uint8_t* left = pred + 64;
    const uint8_t* right = pred + 96;
    const uint8_t* r = pred + 128;
    for (int y = 0; y < 8; ++y) {
        uint8_t* o = out + static_cast<intptr_t>(y) * outStride;
        for (int x = 0; x < 8; ++x) {
            const int k = 8 * y + x;
            // Each side array holds four columns per row: y = 2, x = 5 reads right[9].
            const int s = x < 4 ? left[4 * y + x] : right[4 * y + x - 4];
            // The three weights add up to 8 at each position, 4 + 2 + 2 in the corner, so the
            // shift restores the scale and the 4 rounds to nearest. Inputs of 255 give (2040 + 4)
            // >> 3 = 255, so no clip is needed.
            o[x] = static_cast<uint8_t>((q[k] * kH0[k] + r[k] * kH1[k] + s * kH2[k] + 4) >> 3);
        }
    }
}

#include "codec/common/kernels/deblock.h"

#include "codec/common/kernels/kernels.h"
#include "codec/common/kernels/pixel_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace
{

int clampQuant(int q)
{
    return std::clamp(q, 0, 31);
}

struct PlaneView {
    uint8_t* in;
    uint8_t* out;
    int w, h, stride, mbSize;
    bool chroma;
};

void copyPlane(const uint8_t* src, uint8_t* dst, int w, int h, int stride)
{
    if (src == dst) return;
    for (int y = 0; y < h; ++y)
        std::memcpy(dst + static_cast<intptr_t>(y) * stride,
                    src + static_cast<intptr_t>(y) * stride, static_cast<size_t>(w));
}

void copyPlanes(const DeblockPlanes& in, const DeblockOutput& out)
{
    const int w = std::max(0, in.width), h = std::max(0, in.height);
    copyPlane(in.Y, out.Y, w, h, in.stride);
    copyPlane(in.U, out.U, w / 2, h / 2, in.stride / 2);
    copyPlane(in.V, out.V, w / 2, h / 2, in.stride / 2);
}

PlaneView planeView(const DeblockPlanes& in, const DeblockOutput& out, int p)
{
    const bool chroma = p > 0;
    uint8_t* src = p == 0 ? in.Y : p == 1 ? in.U : in.V;
    uint8_t* dst = p == 0 ? out.Y : p == 1 ? out.U : out.V;
    return {src,
            dst,
            chroma ? in.width / 2 : in.width,
            chroma ? in.height / 2 : in.height,
            chroma ? in.stride / 2 : in.stride,
            chroma ? 8 : 16,
            chroma};
}

int quantOf(const DeblockPlanes& in, bool chroma, int mb)
{
    const int32_t* map = chroma && in.chromaQuantMap ? in.chromaQuantMap : in.quantMap;
    return clampQuant(map[mb]);
}

void deblockPlane(const DeblockPlanes& in, const PlaneView& p, const EdgeKernels& edge)
{
    const int mbsPerRow = (in.stride + 15) / 16;
    const intptr_t s = p.stride;
    if (p.h > 8) {
        for (int y = 8; y + 1 < p.h; y += 8) {
            const int upper = (y - 2) / p.mbSize, lower = (y + 2) / p.mbSize;
            for (int x = 0; x < p.w; x += 8) {
                const int col = x / p.mbSize;
                const int mbUp = upper * mbsPerRow + col, mbDown = lower * mbsPerRow + col;
                if (!in.mbCoded[mbUp] && !in.mbCoded[mbDown]) continue;
                if (upper != lower && pfSegmentDiffersBelow(in.segmentMap, col, upper)) continue;
                const int quant = quantOf(in, p.chroma, in.mbCoded[mbDown] ? mbDown : mbUp);
                const intptr_t o = x;
                if (p.w - x >= 8) {
                    edge.edgeHorizontal8(
                        p.in + (y - 2) * s + o, p.in + (y - 1) * s + o, p.in + y * s + o,
                        p.in + (y + 1) * s + o, p.out + (y - 2) * s + o, p.out + (y - 1) * s + o,
                        p.out + y * s + o, p.out + (y + 1) * s + o, deblockStrength[quant]);
                    continue;
                }
                pfEdgeHorizontal(p.in + (y - 2) * s + o, p.in + (y - 1) * s + o, p.in + y * s + o,
                                 p.in + (y + 1) * s + o, p.out + (y - 2) * s + o,
                                 p.out + (y - 1) * s + o, p.out + y * s + o,
                                 p.out + (y + 1) * s + o, deblockStrength[quant],
                                 std::min(8, p.w - x));
            }
        }
    }
    if (p.w > 8) {
        for (int x = 8; x + 1 < p.w; x += 8) {
            const int leftCol = (x - 8) / p.mbSize, rightCol = x / p.mbSize;
            for (int y = 0; y < p.h; y += 8) {
                const int row = y / p.mbSize;
                const int mbLeft = row * mbsPerRow + leftCol, mbRight = row * mbsPerRow + rightCol;
                if (!in.mbCoded[mbLeft] && !in.mbCoded[mbRight]) continue;
                if (leftCol != rightCol && pfSegmentDiffersRight(in.segmentMap, leftCol, row))
                    continue;
                const int quant = quantOf(in, p.chroma, in.mbCoded[mbRight] ? mbRight : mbLeft);
                uint8_t* at = p.out + y * s + x - 2;
                if (p.h - y >= 8) {
                    edge.edgeVertical8(at, at, deblockStrength[quant], p.stride);
                    continue;
                }
                pfEdgeVertical(at, at, deblockStrength[quant], p.stride, std::min(8, p.h - y));
            }
        }
    }
}

} // namespace

int pfSegmentDiffersBelow(const DeblockSegmentMap* map, int column, int row)
{
    if (!map || row + 1 >= map->rows || column < 0 || column >= map->columns || row < 0) return 0;
    return map->values[row * map->columns + column] !=
           map->values[(row + 1) * map->columns + column];
}

int pfSegmentDiffersRight(const DeblockSegmentMap* map, int column, int row)
{
    if (!map || column + 1 >= map->columns || column < 0 || row < 0 || row >= map->rows) return 0;
    return map->values[row * map->columns + column] != map->values[row * map->columns + column + 1];
}

void pfDeblock(const DeblockPlanes& in, const DeblockOutput& out)
{
    copyPlanes(in, out);
    // Both records give identical bytes; their edge kernels take whole runs of eight.
    const EdgeKernels& edge = codecKernels().edge;
    for (int p = 0; p < 3; ++p) deblockPlane(in, planeView(in, out, p), edge);
}

// ---- mode 2 ----

namespace
{

constexpr uint8_t kWeakVertical[32] = {0, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3,
                                       3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4};
constexpr uint8_t kWeakHorizontal[32] = {0, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 3,
                                         3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3};

// Seven times the centre is subtracted from the sum of eight samples around it.
int weakStep(int sum, int centre, int threshold)
{
    return deblockRamp((sum - 7 * centre) / 8, threshold);
}

void weakPlane(const DeblockPlanes& in, const PlaneView& p, uint8_t* scratch)
{
    const int mbsPerRow = (in.stride + 15) / 16;
    const intptr_t s = p.stride;
    for (int y = 0; y < p.h; ++y)
        std::memcpy(scratch + y * s, p.in + y * s, static_cast<size_t>(p.w));
    const auto mbAt = [&](int x, int y) { return (y / p.mbSize) * mbsPerRow + x / p.mbSize; };
    if (p.h > 8) {
        for (int x = 0; x < p.w; ++x)
            for (int c = 3; c <= p.h - 6; ++c) {
                const int mb = mbAt(x, c);
                if (!in.mbCoded[mb]) continue;
                int sum = 0;
                for (int k = c - 3; k <= c + 4; ++k) sum += p.in[k * s + x];
                const int centre = p.in[c * s + x];
                const int t = kWeakVertical[quantOf(in, p.chroma, mb)];
                scratch[c * s + x] =
                    static_cast<uint8_t>(std::clamp(centre + weakStep(sum, centre, t), 0, 255));
            }
    }
    if (p.w > 8) {
        for (int y = 0; y < p.h; ++y) {
            const uint8_t* row = scratch + y * s;
            for (int c = 3; c <= p.w - 6; ++c) {
                const int mb = mbAt(c, y);
                if (!in.mbCoded[mb]) continue;
                int sum = 0;
                for (int k = c - 3; k <= c + 4; ++k) sum += row[k];
                const int t = kWeakHorizontal[quantOf(in, p.chroma, mb)];
                p.out[y * s + c] =
                    static_cast<uint8_t>(std::clamp(row[c] + weakStep(sum, row[c], t), 0, 255));
            }
        }
    }
}

} // namespace

int pfWeakSmooth(const DeblockPlanes& in, const DeblockOutput& out)
{
    // Filtering in place would feed the horizontal pass's results back into its own sums.
    const size_t size = static_cast<size_t>(std::max(0, in.stride)) * std::max(0, in.strideHeight);
    std::unique_ptr<uint8_t[]> scratch(new (std::nothrow) uint8_t[size ? size : 1]);
    copyPlanes(in, out);
    if (!scratch) return -1;
    for (int p = 0; p < 3; ++p) weakPlane(in, planeView(in, out, p), scratch.get());
    return 0;
}

// ---- mode 3 ----

namespace
{

struct SmoothTables {
    int32_t cls[32][256] = {};
    int32_t weight[32][9] = {};
    SmoothTables()
    {
        for (int q = 1; q < 32; ++q) {
            const double t = q * std::log(static_cast<double>(q));
            for (int d = 0; d < 256; ++d)
                cls[q][d] = d < 0.25 * t   ? 6
                            : d < 0.4 * t  ? 5
                            : d < 0.66 * t ? 4
                            : d < t        ? 3
                            : d < 1.5 * t  ? 2
                            : d < 2 * t    ? 1
                                           : 0;
            for (int k = 1; k <= 8; ++k)
                weight[q][k] =
                    static_cast<int32_t>(std::trunc(4 * std::log(static_cast<double>(q)) / k));
        }
    }
};

const SmoothTables& smoothTables()
{
    static const SmoothTables tables;
    return tables;
}

constexpr float kThird = 0.33333334f;
constexpr float kFifth = 0.2f;
constexpr float kSeventh = 0.14285715f;

uint8_t roundToByte(float v);

// One edge of a line (a row, or a column) at index x. p: the samples the class and the spans
// are measured on; m: the samples the means are taken over; write: where the results go;
// reuse: the values that the span-3 and span-5 means take again. In the horizontal pass m
// holds p and reuse is write itself; in the vertical pass m is the float plane and reuse the
// rounded destination, which every result also enters as it is made. Returns the first and
// last index written (first > last when the edge is left alone).
std::pair<int, int> smoothEdge(const int* p, const float* m, float* write, float* reuse, int x,
                               int q)
{
    const SmoothTables& t = smoothTables();
    const int level = std::min(t.cls[q][std::abs(p[x] - p[x - 1])], 6);
    int right = 1;
    while (right < level && std::abs(p[x + right] - p[x]) <= t.weight[q][right]) ++right;
    int left = 1;
    while (left < level && std::abs(p[x - 1 - left] - p[x - 1]) <= t.weight[q][left]) ++left;
    if (right <= 1 || left <= 1) return {x, x - 1};
    const auto sum = [&](int from, int to) {
        float s = 0;
        for (int i = from; i <= to; ++i) s += m[i];
        return s;
    };
    const auto put = [&](int i, float v) {
        write[i] = v;
        if (reuse != write) reuse[i] = roundToByte(v);
    };
    // Right side first.
    switch (right) {
    case 2:
    case 3:
        put(x, sum(x - 1, x + 1) * kThird);
        if (right == 3) put(x + 1, (reuse[x + 1] + reuse[x + 2] + reuse[x]) * kThird);
        break;
    case 4:
    case 5:
        put(x, sum(x - 2, x + 2) * kFifth);
        put(x + 1, write[x] + (m[x + 3] - m[x - 2]) * kFifth);
        if (right == 5)
            put(x + 2,
                (reuse[x + 2] + reuse[x + 3] + reuse[x + 4] + reuse[x] + reuse[x + 1]) * kFifth);
        break;
    default:
        if (left < 3) {
            put(x, sum(x - 2, x + 2) * kFifth);
            put(x + 1, sum(x - 2, x + 4) * kSeventh);
        } else {
            put(x, sum(x - 3, x + 3) * kSeventh);
            put(x + 1, write[x] + (m[x + 4] - m[x - 3]) * kSeventh);
        }
        put(x + 2, write[x + 1] + (m[x + 5] - m[x - 2]) * kSeventh);
        break;
    }
    const int last = x + (right == 2 ? 0 : right <= 4 ? 1 : 2);
    switch (left) {
    case 2:
    case 3:
        put(x - 1, sum(x - 2, x) * kThird);
        if (left == 3) put(x - 2, (reuse[x - 3] + reuse[x - 2] + reuse[x - 1]) * kThird);
        break;
    case 4:
    case 5:
        put(x - 1, sum(x - 3, x + 1) * kFifth);
        put(x - 2, write[x - 1] + (m[x - 4] - m[x + 1]) * kFifth);
        if (left == 5)
            put(x - 3, (reuse[x - 5] + reuse[x - 4] + reuse[x - 3] + reuse[x - 2] + reuse[x - 1]) *
                           kFifth);
        break;
    default:
        if (right < 3) {
            put(x - 1, sum(x - 3, x + 1) * kFifth);
            put(x - 2, sum(x - 5, x + 1) * kSeventh);
        } else {
            put(x - 1, sum(x - 4, x + 2) * kSeventh);
            put(x - 2, write[x - 1] + (m[x - 5] - m[x + 2]) * kSeventh);
        }
        put(x - 3, write[x - 2] + (m[x - 6] - m[x + 1]) * kSeventh);
        break;
    }
    return {x - 1 - (left == 2 ? 0 : left <= 4 ? 1 : 2), last};
}

uint8_t roundToByte(float v)
{
    return static_cast<uint8_t>(static_cast<int>(std::nearbyintf(std::clamp(v, -1e6f, 1e6f))));
}

} // namespace

void pfAdaptiveSmooth(const uint8_t* src, int width, int height, const int32_t* quantMap,
                      int isChroma, uint8_t* dst)
{
    if (width <= 0 || height <= 0) return;
    const int block = isChroma ? 8 : 16;
    const int mbsPerRow = std::max(1, width / block);
    const size_t n = static_cast<size_t>(width) * height;
    // Sized per call: a later, larger plane must never outgrow the buffers.
    std::vector<float> plane(n);
    for (size_t i = 0; i < n; ++i) plane[i] = src[i];
    const auto quantAt = [&](int x, int y) {
        return clampQuant(quantMap[(y / block) * mbsPerRow + std::min(x / block, mbsPerRow - 1)]);
    };

    const int lineLen = std::max(width, height);
    std::vector<int> p(lineLen);
    std::vector<float> m(lineLen), write(lineLen), reuse(lineLen);
    if (width >= 16) {
        for (int y = 0; y < height; ++y) {
            float* row = plane.data() + static_cast<size_t>(y) * width;
            for (int x = 0; x < width; ++x) {
                p[x] = src[static_cast<size_t>(y) * width + x];
                m[x] = static_cast<float>(p[x]);
            }
            for (int x = 8; x <= width - 8; x += 8) {
                const int q = std::min(quantAt(x - 1, y), quantAt(x, y));
                smoothEdge(p.data(), m.data(), row, row, x, q);
            }
        }
    }
    for (size_t i = 0; i < n; ++i) dst[i] = roundToByte(plane[i]);
    if (height >= 16) {
        for (int x = 0; x < width; ++x) {
            for (int y = 0; y < height; ++y) {
                const size_t i = static_cast<size_t>(y) * width + x;
                p[y] = src[i];
                m[y] = plane[i];
                reuse[y] = dst[i];
            }
            for (int y = 8; y <= height - 8; y += 8) {
                const int q = std::min(quantAt(x, y - 1), quantAt(x, y));
                const auto [first, last] =
                    smoothEdge(p.data(), m.data(), write.data(), reuse.data(), y, q);
                for (int k = first; k <= last; ++k)
                    dst[static_cast<size_t>(k) * width + x] = static_cast<uint8_t>(reuse[k]);
            }
        }
    }
}

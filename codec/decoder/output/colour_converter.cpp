#include "codec/decoder/output/colour_converter.h"

#include "codec/common/kernels/kernels.h"
#include "codec/decoder/decoder_test_hooks.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace
{

// Round half away from zero.
int roundAway(double x)
{
    return static_cast<int>(x < 0 ? std::trunc(x - 0.5) : std::trunc(x + 0.5));
}

// Index ranges of the clip and component tables (-384..639) and of the dither levels
// (-64..319). Every sum the kernels form stays inside them: Y + CbB spans -257..512.
constexpr int kClipLow = -384;
constexpr int kClipSize = 1024;
constexpr int kLevelLow = -64;
constexpr int kLevelSize = 384;

struct Tables {
    int32_t crR[256], crG[256], cbG[256], cbB[256];
    uint8_t yLum[256], yClamp[256];
    uint8_t clipStore[kClipSize];
    uint8_t yLevelStore[kLevelSize], uLevelStore[kLevelSize], vLevelStore[kLevelSize];

    const uint8_t* clip() const { return clipStore - kClipLow; }
    const uint8_t* yLevel() const { return yLevelStore - kLevelLow; }
    const uint8_t* uLevel() const { return uLevelStore - kLevelLow; }
    const uint8_t* vLevel() const { return vLevelStore - kLevelLow; }
};

int levelOf(int v, const int* bounds, int count)
{
    int level = 0;
    while (level < count && v >= bounds[level]) ++level;
    return level;
}

Tables buildTables()
{
    Tables t{};
    for (int v = 0; v < 256; ++v) {
        const double c = (std::min(std::max(v, 16), 240) - 16) * 255.0 / 224.0 - 127.5;
        t.crR[v] = roundAway(1.596 * c);
        t.cbG[v] = roundAway(-0.392 * c);
        t.crG[v] = roundAway(-0.813 * c);
        t.cbB[v] = roundAway(2.017 * c);
        t.yLum[v] = static_cast<uint8_t>(v <= 16    ? 0
                                         : v >= 235 ? 255
                                                    : roundAway((v - 16) * 255.0 / 219.0));
        t.yClamp[v] = static_cast<uint8_t>(std::clamp(v, 16, 235));
    }
    for (int i = 0; i < kClipSize; ++i)
        t.clipStore[i] = static_cast<uint8_t>(std::clamp(i + kClipLow, 0, 255));

    // Upper bounds of the levels: 9 luma levels, 5 chroma levels.
    static const int yBounds[] = {30, 57, 84, 112, 139, 167, 194, 221};
    static const int cBounds[] = {62, 107, 151, 196};
    for (int i = 0; i < kLevelSize; ++i) {
        const int v = std::clamp(i + kLevelLow, 0, 255);
        t.yLevelStore[i] = static_cast<uint8_t>(10 + levelOf(v, yBounds, 8));
        t.uLevelStore[i] = static_cast<uint8_t>(9 * levelOf(v, cBounds, 4));
        t.vLevelStore[i] = static_cast<uint8_t>(45 * levelOf(v, cBounds, 4));
    }
    return t;
}

const Tables& tables()
{
    static const Tables t = buildTables();
    return t;
}

// 4 x 4 ordered dither offsets by row and column.
constexpr int kDitherLuma[4][4] = {
    {-14, 1, -10, 5}, {8, -6, 12, -3}, {-8, 6, -12, 3}, {14, -1, 10, -5}};
constexpr int kDitherChroma[4][4] = {
    {-22, 1, -16, 7}, {13, -10, 19, -4}, {-13, 10, -19, 4}, {22, -1, 16, -7}};

struct Layout {
    int loss[3];
    int shift[3];
    uint16_t store[3][kClipSize]; // red, green, blue over -384..639
    const uint16_t* component(int i) const { return store[i] - kClipLow; }
};

void buildComponent(uint16_t* store, int loss, int shift)
{
    for (int i = 0; i < kClipSize; ++i) {
        const int v = std::clamp(i + kClipLow, 0, 255);
        int t = v + (loss > 0 ? 1 << (loss - 1) : 0);
        if (t > 255) t = 255;
        store[i] = static_cast<uint16_t>((t >> loss) << shift);
    }
}

// Process-wide state. The lock guards the kernel choice, the layout, the stretch and its cached
// luma buffer, and every kernel call; the counters have a lock of their own.
std::mutex g_lock;
std::mutex g_initLock;
int g_initCount = 0;
bool g_ready = false;
int g_mmx = 0;
const ColourKernels* g_kernels = &codecKernelsPlain().colour; // the record g_mmx names
int g_kernelChoice = 0;
Layout g_layout = [] {
    Layout l{{3, 3, 3}, {10, 5, 0}, {}};
    for (int i = 0; i < 3; ++i) buildComponent(l.store[i], l.loss[i], l.shift[i]);
    return l;
}();
bool g_stretchOn = false;
LumaStretch g_stretch;
std::vector<uint8_t> g_stretched; // the cached stretched luma

void setMmxLocked(int on)
{
    g_mmx = on;
    g_kernels = on ? &codecKernelsMmx().colour : &codecKernelsPlain().colour;
}

void setStretchLocked(int on, int low, double scale)
{
    g_stretchOn = on != 0;
    if (!on) return;
    for (int v = 0; v < 256; ++v) {
        if (v <= low) {
            g_stretch.table[v] = 0;
            continue;
        }
        // Clamped in double: a scale of infinity (high = low) or a negative one stays defined.
        const double s = std::clamp((v - low) * scale, 0.0, 255.0);
        g_stretch.table[v] = static_cast<uint8_t>(std::isnan(s) ? 0 : roundAway(s));
    }
    lumaStretchFit(&g_stretch);
}

// The picture and where its pixels go.
struct Job {
    const uint8_t* y;
    const uint8_t* u;
    const uint8_t* v;
    int width, height;
    int yStride, cStride;
    int cWidth, cHeight; // chroma plane size, for odd picture sizes
    uint8_t* dst;
    int bpp;
    int dstStride;
};

// Chroma of column x, row r: the last sample serves an odd last column or row.
inline int chromaIndex(const Job& j, int x, int r)
{
    return std::min(r >> 1, j.cHeight - 1) * j.cStride + std::min(x >> 1, j.cWidth - 1);
}

// One pixel of the plain table kernel.
template <int Bpp>
inline void plainPixel(uint8_t* out, int lum, int dr, int dg, int db, const uint8_t* clip,
                       const uint16_t* cr, const uint16_t* cg, const uint16_t* cb)
{
    if constexpr (Bpp == 2) {
        const uint16_t p = cr[lum + dr] | cg[lum + dg] | cb[lum + db];
        out[0] = static_cast<uint8_t>(p);
        out[1] = static_cast<uint8_t>(p >> 8);
    } else {
        out[0] = clip[lum + db];
        out[1] = clip[lum + dg];
        out[2] = clip[lum + dr];
        if constexpr (Bpp == 4) out[3] = 0;
    }
}

// The plain table kernel over the region [x0, x1) x [r0, r1), one depth per instance.
template <int Bpp> void plainRegionOf(const Job& j, int x0, int x1, int r0, int r1)
{
    const Tables& t = tables();
    const uint8_t* clip = t.clip();
    const uint16_t* cr = g_layout.component(0);
    const uint16_t* cg = g_layout.component(1);
    const uint16_t* cb = g_layout.component(2);
    for (int r = r0; r < r1; ++r) {
        const uint8_t* yRow = j.y + static_cast<ptrdiff_t>(r) * j.yStride;
        const ptrdiff_t cRow = static_cast<ptrdiff_t>(std::min(r >> 1, j.cHeight - 1)) * j.cStride;
        const uint8_t* uRow = j.u + cRow;
        const uint8_t* vRow = j.v + cRow;
        uint8_t* out = j.dst + static_cast<ptrdiff_t>(r) * j.dstStride + x0 * Bpp;
        for (int x = x0; x < x1; x += 2) {
            const int c = std::min(x >> 1, j.cWidth - 1);
            const int vv = vRow[c], uu = uRow[c];
            const int dr = t.crR[vv], dg = t.crG[vv] + t.cbG[uu], db = t.cbB[uu];
            plainPixel<Bpp>(out, yRow[x], dr, dg, db, clip, cr, cg, cb);
            out += Bpp;
            if (x + 1 < x1) {
                plainPixel<Bpp>(out, yRow[x + 1], dr, dg, db, clip, cr, cg, cb);
                out += Bpp;
            }
        }
    }
}

// Depth 16, 24 or 32.
void plainRegion(const Job& j, int x0, int x1, int r0, int r1)
{
    switch (j.bpp) {
    case 2:
        plainRegionOf<2>(j, x0, x1, r0, r1);
        break;
    case 3:
        plainRegionOf<3>(j, x0, x1, r0, r1);
        break;
    default:
        plainRegionOf<4>(j, x0, x1, r0, r1);
        break;
    }
}

// The fixed-palette dither: index 10 + luma level + 9 x U level + 45 x V level.
void ditherRegion(const Job& j, int x0, int x1, int r0, int r1)
{
    const Tables& t = tables();
    const uint8_t* yl = t.yLevel();
    const uint8_t* ul = t.uLevel();
    const uint8_t* vl = t.vLevel();
    for (int r = r0; r < r1; ++r) {
        const uint8_t* yRow = j.y + static_cast<ptrdiff_t>(r) * j.yStride;
        uint8_t* out = j.dst + static_cast<ptrdiff_t>(r) * j.dstStride;
        const int* dy = kDitherLuma[r & 3];
        const int* dc = kDitherChroma[r & 3];
        for (int x = x0; x < x1; ++x) {
            const int c = chromaIndex(j, x, r);
            out[x] = static_cast<uint8_t>(yl[yRow[x] + dy[x & 3]] + ul[j.u[c] + dc[x & 3]] +
                                          vl[j.v[c] + dc[x & 3]]);
        }
    }
}

// Grey output from Ylum (8 bits: Yclamp).
void greyRegion(const Job& j, int x0, int x1, int r0, int r1)
{
    const Tables& t = tables();
    const uint16_t* cr = g_layout.component(0);
    const uint16_t* cg = g_layout.component(1);
    const uint16_t* cb = g_layout.component(2);
    for (int r = r0; r < r1; ++r) {
        const uint8_t* yRow = j.y + static_cast<ptrdiff_t>(r) * j.yStride;
        uint8_t* out = j.dst + static_cast<ptrdiff_t>(r) * j.dstStride + x0 * j.bpp;
        for (int x = x0; x < x1; ++x) {
            if (j.bpp == 1) {
                *out++ = t.yClamp[yRow[x]];
                continue;
            }
            const uint8_t g = t.yLum[yRow[x]];
            if (j.bpp == 2) {
                const uint16_t p = cr[g] | cg[g] | cb[g];
                out[0] = static_cast<uint8_t>(p);
                out[1] = static_cast<uint8_t>(p >> 8);
            } else {
                out[0] = out[1] = out[2] = g;
                if (j.bpp == 4) out[3] = 0;
            }
            out += j.bpp;
        }
    }
}

void convertRegion(const Job& j, bool grey, int x0, int x1, int r0, int r1)
{
    if (grey)
        greyRegion(j, x0, x1, r0, r1);
    else if (j.bpp == 1)
        ditherRegion(j, x0, x1, r0, r1);
    else
        plainRegion(j, x0, x1, r0, r1);
}

// The MMX kernel takes whole pictures at 24 and 32 bits, and at 15/16 bits when the layout chose
// one of its two packers.
bool convertMmx(const Job& j)
{
    RgbPacking packing;
    if (j.bpp == 3)
        packing = RgbPacking::Bgr24;
    else if (j.bpp == 4)
        packing = RgbPacking::Bgr32;
    else if (j.bpp == 2 && g_kernelChoice == 1)
        packing = RgbPacking::Rgb555;
    else if (j.bpp == 2 && g_kernelChoice == 2)
        packing = RgbPacking::Rgb565;
    else
        return false;
    g_kernels->yuvToRgb({j.y, j.u, j.v, j.width, j.height, j.yStride, j.cStride, j.cWidth,
                         j.cHeight, j.dst, j.dstStride},
                        packing);
    return true;
}

// Whole-picture conversion even with a change map once most macroblocks changed.
bool mostChanged(uint32_t total, uint32_t changed)
{
    switch (total) {
    case 48:
        return changed >= 46;
    case 99:
        return changed >= 94;
    case 396:
        return changed >= 376;
    case 1584:
        return changed >= 1505;
    case 6336:
        return changed >= 6019;
    default:
        return changed >= 0.95 * total;
    }
}

void convertByMacroblock(const Job& j, bool grey, const CcvtChangeMap& map)
{
    const int mbColumns = (j.width + 15) / 16;
    const int mbRows = (j.height + 15) / 16;
    for (int my = 0; my < mbRows; ++my) {
        for (int mx = 0; mx < mbColumns; ++mx) {
            const uint32_t n = static_cast<uint32_t>(my * mbColumns + mx);
            const int x0 = mx * 16, x1 = std::min(x0 + 16, j.width);
            const int r0 = my * 16, r1 = std::min(r0 + 16, j.height);
            // Macroblocks the map does not cover are converted.
            const bool changed = n >= map.mbCount || !map.changed || map.changed[n];
            if (changed) {
                convertRegion(j, grey, x0, x1, r0, r1);
            } else if (map.previous && map.previous != j.dst) {
                for (int r = r0; r < r1; ++r) {
                    const ptrdiff_t at = static_cast<ptrdiff_t>(r) * j.dstStride + x0 * j.bpp;
                    std::memcpy(j.dst + at, map.previous + at,
                                static_cast<size_t>(x1 - x0) * j.bpp);
                }
            }
        }
    }
}

} // namespace

void ccvtGlobalInit(uint16_t* status)
{
    std::lock_guard<std::mutex> counted(g_initLock);
    if (g_initCount++ > 0) return;
    try {
        tables();
    } catch (const std::bad_alloc&) {
        --g_initCount;
        if (status) *status = CCVT_ERR_NO_MEMORY;
        return;
    }
    std::lock_guard<std::mutex> lock(g_lock);
    setStretchLocked(1, 16, 1.164);
    setMmxLocked(codecKernels().vector ? 1 : 0);
    g_ready = true;
}

void ccvtGlobalFree()
{
    std::lock_guard<std::mutex> counted(g_initLock);
    // A free without an outstanding init is ignored, so the count cannot go out of step.
    if (g_initCount == 0 || --g_initCount > 0) return;
    std::lock_guard<std::mutex> lock(g_lock);
    std::vector<uint8_t>().swap(g_stretched);
    g_ready = false;
}

ColourConverter* ccvtCreate(uint16_t* status)
{
    auto* c = static_cast<ColourConverter*>(std::calloc(1, sizeof(ColourConverter)));
    if (!c) {
        if (status) *status = CCVT_ERR_NO_MEMORY;
        return nullptr;
    }
    c->fixedPalette = 1;
    return c;
}

void ccvtDestroy(ColourConverter* instance, uint16_t*)
{
    // The palette words are never filled, so only the instance itself is freed.
    std::free(instance);
}

void ccvtSetRgbLayout(int redLoss, int greenLoss, int blueLoss, int redShift, int greenShift,
                      int blueShift)
{
    const int loss[3] = {std::clamp(redLoss, 0, 8), std::clamp(greenLoss, 0, 8),
                         std::clamp(blueLoss, 0, 8)};
    const int shift[3] = {std::clamp(redShift, 0, 15), std::clamp(greenShift, 0, 15),
                          std::clamp(blueShift, 0, 15)};
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_mmx) {
        // The MMX packers know only RGB555 and RGB565 at shifts 10/11, 5, 0: a layout with the
        // same losses but other shifts (BGR565) takes the table kernel.
        const bool shifts555 = shift[0] == 10 && shift[1] == 5 && shift[2] == 0;
        const bool shifts565 = shift[0] == 11 && shift[1] == 5 && shift[2] == 0;
        if (loss[0] == 3 && loss[1] == 3 && loss[2] == 3 && shifts555)
            g_kernelChoice = 1;
        else if (loss[0] == 3 && loss[1] == 2 && loss[2] == 3 && shifts565)
            g_kernelChoice = 2;
        else
            g_kernelChoice = 4;
    }
    for (int i = 0; i < 3; ++i) {
        g_layout.loss[i] = loss[i];
        g_layout.shift[i] = shift[i];
        buildComponent(g_layout.store[i], loss[i], shift[i]);
    }
}

void ccvtSetLuminanceStretch(int on, int low, double scale)
{
    std::lock_guard<std::mutex> lock(g_lock);
    setStretchLocked(on, low, scale);
}

void ccvtConvert(uint32_t depth, const uint8_t* y, const uint8_t* u, const uint8_t* v, int width,
                 int height, int strideWidth, int strideHeight, uint32_t flags,
                 uint8_t* destination, ColourConverter* instance, const CcvtChangeMap* changes,
                 uint16_t* status)
{
    int bpp;
    switch (depth) {
    case 8:
        bpp = 1;
        break;
    case 16:
        bpp = 2;
        break;
    case 24:
        bpp = 3;
        break;
    case 32:
        bpp = 4;
        break;
    default:
        if (status) *status = CCVT_ERR_DEPTH;
        return;
    }
    if (depth == 8 && !instance) {
        if (status) *status = CCVT_ERR_NO_INSTANCE;
        return;
    }
    if (!y || !u || !v || !destination) {
        if (status) *status = CCVT_ERR_NO_INSTANCE;
        return;
    }
    width = std::min(width, strideWidth);
    height = std::min(height, strideHeight);
    if (width <= 0 || height <= 0) return;

    const bool grey = (flags & CCVT_FLAG_GREY) != 0;
    Job job{y,
            u,
            v,
            width,
            height,
            strideWidth,
            strideWidth / 2,
            std::max(strideWidth / 2, 1),
            std::max(strideHeight / 2, 1),
            destination,
            bpp,
            width * bpp};

    std::lock_guard<std::mutex> lock(g_lock);

    // The stretch goes into the cached buffer under the lock: two decoders may convert at once.
    if (g_stretchOn) {
        const size_t n = static_cast<size_t>(strideWidth) * static_cast<size_t>(strideHeight);
        bool have = true;
        try {
            if (g_stretched.size() != n) g_stretched.assign(n, 0);
        } catch (const std::bad_alloc&) {
            have = false; // the luma is used unchanged
        }
        if (have) {
            g_kernels->lumaStretch(y, g_stretched.data(), n, g_stretch);
            job.y = g_stretched.data();
        }
    }

    bool whole = true;
    if (changes) {
        const bool byMacroblock =
            (depth == 8 && !grey && instance->fixedPalette) || (depth != 8 && !g_mmx);
        if (byMacroblock) whole = mostChanged(changes->mbCount, changes->changedCount);
    }
    if (whole && !grey && g_mmx && convertMmx(job)) return;
    if (whole)
        convertRegion(job, grey, 0, width, 0, height);
    else
        convertByMacroblock(job, grey, *changes);
}

void ccvtConvertFull(uint32_t depth, const uint8_t* y, const uint8_t* u, const uint8_t* v,
                     int width, int height, uint32_t flags, uint8_t* destination,
                     ColourConverter* instance, const CcvtChangeMap* changes, uint16_t* status)
{
    ccvtConvert(depth, y, u, v, width, height, width, height, flags, destination, instance, changes,
                status);
}

namespace dectest
{
int ccvtKernelChoice()
{
    std::lock_guard<std::mutex> lock(g_lock);
    return g_kernelChoice;
}

void ccvtSetMmxFlag(int on)
{
    std::lock_guard<std::mutex> lock(g_lock);
    setMmxLocked(on);
    if (!on) g_kernelChoice = 0;
}

int ccvtInitCount()
{
    std::lock_guard<std::mutex> counted(g_initLock);
    return g_initCount;
}
} // namespace dectest

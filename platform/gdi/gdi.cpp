#include "platform/gdi/gdi.h"

#include "platform/gdi/gdi_test_hooks.h"
#include "platform/win/mm_timer.h"
#include "platform/win/window_surface.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace
{

struct Dc {
    HWND hwnd = 0;
    std::shared_ptr<mwkwin::Surface> surface;    // null: a DC that draws nothing
    std::shared_ptr<mwkwin::SurfaceLayer> layer; // set: the DC draws into this child layer
    int stretchMode = COLORONCOLOR;
    uintptr_t palette = 0;
    int realized = 0;
};

struct Palette {
    std::vector<PALETTEENTRY> entries;
    int selections = 0; // DCs it is selected into
};

struct BlitLogState {
    bool keepPixels = false;
    std::vector<mwkgdi::BlitRecord> records;
};

// Ids are never reused, so a stale handle can never name a newer object.
struct Objects {
    std::mutex mutex;
    uintptr_t nextId = 1;
    std::unordered_map<uintptr_t, Dc> dcs;
    std::unordered_map<uintptr_t, Palette> palettes;
    std::unordered_map<HWND, BlitLogState> logs;
    int depth = 32;
};

Objects& G()
{
    static Objects* g = new Objects; // never destroyed: late threads may still draw at exit
    return *g;
}

uintptr_t Id(HDC hdc)
{
    return reinterpret_cast<uintptr_t>(hdc);
}
uintptr_t Id(HGDIOBJ obj)
{
    return reinterpret_cast<uintptr_t>(obj);
}

// Caller holds the mutex.
Dc* FindDc(HDC hdc)
{
    auto it = G().dcs.find(Id(hdc));
    return it == G().dcs.end() ? nullptr : &it->second;
}

// ---- the bitmap side of a blit -------------------------------------------------------------

struct Source {
    const uint8_t* bits;
    int width;
    int rows;     // |biHeight|
    bool topDown; // biHeight < 0
    int bitCount;
    size_t stride;         // bytes, rows padded to 4
    uint32_t colours[256]; // 8-bit bitmaps: the colour table as 0x00RRGGBB, black past its end
};

// Checks the header and fills src; false for a bitmap that is not drawn here.
bool ReadHeader(const void* bits, const BITMAPINFO* info, UINT colorUse, Source& src)
{
    if (!bits || !info || colorUse != DIB_RGB_COLORS) return false;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biCompression != BI_RGB) return false;
    if (h.biBitCount != 8 && h.biBitCount != 16 && h.biBitCount != 24 && h.biBitCount != 32)
        return false;
    if (h.biWidth <= 0 || h.biHeight == 0 || h.biWidth > 0x7FFF || h.biHeight < -0x7FFF ||
        h.biHeight > 0x7FFF)
        return false;
    src.bits = static_cast<const uint8_t*>(bits);
    src.width = h.biWidth;
    src.rows = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    src.topDown = h.biHeight < 0;
    src.bitCount = h.biBitCount;
    src.stride = (size_t(src.width) * src.bitCount + 31) / 32 * 4;
    if (src.bitCount == 8) {
        const uint32_t used = h.biClrUsed ? h.biClrUsed : 256;
        if (used > 256) return false;
        const auto* table =
            reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const uint8_t*>(info) + h.biSize);
        for (uint32_t i = 0; i < 256; ++i) {
            src.colours[i] = i < used ? (uint32_t(table[i].rgbRed) << 16) |
                                            (uint32_t(table[i].rgbGreen) << 8) | table[i].rgbBlue
                                      : 0;
        }
    }
    return true;
}

inline uint32_t Expand5(uint32_t v)
{
    return (v << 3) | (v >> 2);
}

// One row of the bitmap into 0x00RRGGBB pixels: dest[i] = pixel xs[i] of the row.
void ConvertRow(const Source& src, const uint8_t* row, const int* xs, int count, uint32_t* dest)
{
    switch (src.bitCount) {
    case 8:
        for (int i = 0; i < count; ++i) dest[i] = src.colours[row[xs[i]]];
        break;
    case 16:
        for (int i = 0; i < count; ++i) {
            const uint32_t v = uint32_t(row[2 * xs[i]]) | (uint32_t(row[2 * xs[i] + 1]) << 8);
            dest[i] =
                (Expand5((v >> 10) & 31) << 16) | (Expand5((v >> 5) & 31) << 8) | Expand5(v & 31);
        }
        break;
    case 24:
        for (int i = 0; i < count; ++i) {
            const uint8_t* p = row + 3 * size_t(xs[i]);
            dest[i] = (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
        }
        break;
    default:
        for (int i = 0; i < count; ++i) {
            const uint8_t* p = row + 4 * size_t(xs[i]);
            dest[i] = (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
        }
        break;
    }
}

// What a blit asks for, in destination terms: dest rectangle (dx, dy, dw, dh); for each
// destination column and row the source column and the source row in memory order (or -1 for
// a row that bits does not hold).
struct Mapping {
    int dx, dy, dw, dh;
    std::vector<int> columns;
    std::vector<int> memoryRows;
};

constexpr uint32_t kFnvBasis = 2166136261u;

uint32_t Fnv(uint32_t h, const uint32_t* pixels, size_t count)
{
    const auto* p = reinterpret_cast<const uint8_t*>(pixels);
    for (size_t i = 0; i < count * 4; ++i) h = (h ^ p[i]) * 16777619u;
    return h;
}

uint32_t ChecksumOf(const mwkwin::Surface::Canvas& c, const RECT& r)
{
    uint32_t h = kFnvBasis;
    for (LONG y = r.top; y < r.bottom; ++y)
        h = Fnv(h, c.bits + size_t(y) * size_t(c.width) + size_t(r.left), size_t(r.right - r.left));
    return h;
}

// Draws the mapping into the DC's surface; logs the blit when its window is logged.
bool Render(HDC hdc, const Source& src, const Mapping& m, int rowBase)
{
    std::shared_ptr<mwkwin::Surface> surface;
    std::shared_ptr<mwkwin::SurfaceLayer> layer;
    HWND hwnd;
    {
        std::lock_guard lock(G().mutex);
        Dc* dc = FindDc(hdc);
        if (!dc) return false;
        surface = dc->surface;
        layer = dc->layer;
        hwnd = dc->hwnd;
    }
    if (!surface && !layer) return true; // window 0: a valid DC that shows nothing
    const auto draw = [&](const mwkwin::Surface::Canvas& c) {
        const int x0 = std::max(m.dx, 0), x1 = std::min(m.dx + m.dw, c.width);
        const int y0 = std::max(m.dy, 0), y1 = std::min(m.dy + m.dh, c.height);
        RECT drawn{0, 0, 0, 0};
        bool any = false;
        if (x0 < x1 && y0 < y1) {
            drawn = {x0, y0, x1, y1};
            for (int y = y0; y < y1; ++y) {
                const int memRow = m.memoryRows[size_t(y - m.dy)];
                if (memRow < 0) continue;
                const uint8_t* row = src.bits + size_t(memRow - rowBase) * src.stride;
                ConvertRow(src, row, &m.columns[size_t(x0 - m.dx)], x1 - x0,
                           c.bits + size_t(y) * size_t(c.width) + size_t(x0));
                any = true;
            }
        }
        std::lock_guard lock(G().mutex);
        auto log = G().logs.find(hwnd);
        if (log != G().logs.end()) {
            // A layer's blits are logged in its owner's client coordinates.
            const RECT where{drawn.left + c.originX, drawn.top + c.originY, drawn.right + c.originX,
                             drawn.bottom + c.originY};
            mwkgdi::BlitRecord rec{timeGetTime(), where, ChecksumOf(c, drawn), {}};
            for (LONG y = drawn.top; log->second.keepPixels && y < drawn.bottom; ++y) {
                const uint32_t* line = c.bits + size_t(y) * size_t(c.width);
                rec.pixels.insert(rec.pixels.end(), line + drawn.left, line + drawn.right);
            }
            log->second.records.push_back(std::move(rec));
        }
        return any;
    };
    return layer ? layer->Draw(draw) : surface->Draw(draw);
}

int SetDIBits(HDC hdc, int xDest, int yDest, DWORD width, DWORD height, int xSrc, int ySrc,
              UINT startScan, UINT lines, const void* bits, size_t bitsBytes,
              const BITMAPINFO* info, UINT colorUse)
{
    Source src;
    if (!ReadHeader(bits, info, colorUse, src) || lines == 0 || width > 0x7FFF || height > 0x7FFF)
        return 0;
    if (uint64_t(startScan) + lines > uint64_t(src.rows)) return 0;
    if (uint64_t(lines) * src.stride > bitsBytes) return 0;
    Mapping m{xDest, yDest, int(width), int(height), {}, {}};
    // Only what lies inside the bitmap is drawn; the rest of the rectangle is left as it was.
    const int left = std::max(xSrc, 0), right = std::min<int64_t>(int64_t(xSrc) + width, src.width);
    if (left >= right) return int(lines);
    m.dx = xDest + (left - xSrc);
    m.dw = right - left;
    for (int x = left; x < right; ++x) m.columns.push_back(x);
    m.memoryRows.resize(height);
    // Destination rows run from the source rectangle's top row: ySrc + height - 1 from the
    // bottom of a bottom-up bitmap, ySrc from the top of a top-down one.
    for (DWORD r = 0; r < height; ++r) {
        const int64_t y = src.topDown ? int64_t(ySrc) + r : int64_t(ySrc) + height - 1 - r;
        // Source y is in memory order already, and so are scan lines.
        const bool held = y >= 0 && y >= startScan && y < int64_t(startScan) + lines;
        m.memoryRows[r] = held ? int(y) : -1;
    }
    return Render(hdc, src, m, int(startScan)) ? int(lines) : 0;
}

int Stretch(HDC hdc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc,
            int srcWidth, int srcHeight, const void* bits, size_t bitsBytes, const BITMAPINFO* info,
            UINT usage, DWORD rop)
{
    Source src;
    if (rop != SRCCOPY || !ReadHeader(bits, info, usage, src)) return 0;
    if (destWidth <= 0 || destHeight <= 0 || destWidth > 0x7FFF || destHeight > 0x7FFF ||
        srcWidth <= 0 || srcHeight <= 0 || xSrc < 0 || ySrc < 0 ||
        int64_t(xSrc) + srcWidth > src.width || int64_t(ySrc) + srcHeight > src.rows)
        return 0;
    if (uint64_t(src.rows) * src.stride > bitsBytes) return 0;
    Mapping m{xDest, yDest, destWidth, destHeight, {}, {}};
    // Nearest neighbour: each destination pixel takes the source pixel under its centre.
    m.columns.resize(size_t(destWidth));
    for (int i = 0; i < destWidth; ++i)
        m.columns[size_t(i)] =
            xSrc + int((int64_t(2 * i + 1) * srcWidth) / (2 * int64_t(destWidth)));
    m.memoryRows.resize(size_t(destHeight));
    for (int r = 0; r < destHeight; ++r) {
        const int k = int((int64_t(2 * r + 1) * srcHeight) / (2 * int64_t(destHeight)));
        // Row k of the rectangle from its top; for a bottom-up bitmap, whose y counts from the
        // bottom, that is ySrc + srcHeight - 1 - k.
        m.memoryRows[size_t(r)] = src.topDown ? ySrc + k : ySrc + srcHeight - 1 - k;
    }
    return Render(hdc, src, m, 0) ? src.rows : 0;
}

// An unbounded blit trusts the buffer to hold all the scan lines it is told of.
constexpr size_t kUnbounded = SIZE_MAX;

} // namespace

HDC GetDC(HWND hwnd)
{
    std::shared_ptr<mwkwin::Surface> surface;
    if (hwnd != 0 && !(surface = mwkwin::SurfaceOf(hwnd))) return nullptr;
    std::lock_guard lock(G().mutex);
    const uintptr_t id = G().nextId++;
    G().dcs[id] = Dc{hwnd, std::move(surface), nullptr, COLORONCOLOR, 0, 0};
    return reinterpret_cast<HDC>(id);
}

HDC GetLayerDC(std::shared_ptr<mwkwin::SurfaceLayer> layer)
{
    if (!layer) return nullptr;
    std::lock_guard lock(G().mutex);
    const uintptr_t id = G().nextId++;
    const HWND owner = layer->Owner();
    G().dcs[id] = Dc{owner, nullptr, std::move(layer), COLORONCOLOR, 0, 0};
    return reinterpret_cast<HDC>(id);
}

int ReleaseDC(HWND hwnd, HDC hdc)
{
    std::lock_guard lock(G().mutex);
    auto it = G().dcs.find(Id(hdc));
    if (it == G().dcs.end() || it->second.hwnd != hwnd) return 0;
    auto pal = G().palettes.find(it->second.palette);
    if (pal != G().palettes.end()) pal->second.selections--;
    G().dcs.erase(it);
    return 1;
}

int GetDeviceCaps(HDC hdc, int index)
{
    std::lock_guard lock(G().mutex);
    if (!FindDc(hdc)) return 0;
    if (index == BITSPIXEL) return G().depth;
    if (index == PLANES) return 1;
    return 0;
}

int SetStretchBltMode(HDC hdc, int mode)
{
    std::lock_guard lock(G().mutex);
    Dc* dc = FindDc(hdc);
    if (!dc || mode < 1 || mode > 4) return 0;
    const int old = dc->stretchMode;
    dc->stretchMode = mode;
    return old;
}

int SetDIBitsToDevice(HDC hdc, int xDest, int yDest, DWORD width, DWORD height, int xSrc, int ySrc,
                      UINT startScan, UINT lines, const void* bits, const BITMAPINFO* info,
                      UINT colorUse)
{
    return SetDIBits(hdc, xDest, yDest, width, height, xSrc, ySrc, startScan, lines, bits,
                     kUnbounded, info, colorUse);
}

int SetDIBitsToDevice(HDC hdc, int xDest, int yDest, DWORD width, DWORD height, int xSrc, int ySrc,
                      UINT startScan, UINT lines, const void* bits, size_t bitsBytes,
                      const BITMAPINFO* info, UINT colorUse)
{
    return SetDIBits(hdc, xDest, yDest, width, height, xSrc, ySrc, startScan, lines, bits,
                     bitsBytes, info, colorUse);
}

int StretchDIBits(HDC hdc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc,
                  int srcWidth, int srcHeight, const void* bits, const BITMAPINFO* info, UINT usage,
                  DWORD rop)
{
    return Stretch(hdc, xDest, yDest, destWidth, destHeight, xSrc, ySrc, srcWidth, srcHeight, bits,
                   kUnbounded, info, usage, rop);
}

int StretchDIBits(HDC hdc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc,
                  int srcWidth, int srcHeight, const void* bits, size_t bitsBytes,
                  const BITMAPINFO* info, UINT usage, DWORD rop)
{
    return Stretch(hdc, xDest, yDest, destWidth, destHeight, xSrc, ySrc, srcWidth, srcHeight, bits,
                   bitsBytes, info, usage, rop);
}

HPALETTE CreatePalette(const LOGPALETTE* palette)
{
    if (!palette || palette->palVersion != 0x300 || palette->palNumEntries == 0 ||
        palette->palNumEntries > 256)
        return nullptr;
    Palette p;
    p.entries.assign(palette->palPalEntry, palette->palPalEntry + palette->palNumEntries);
    std::lock_guard lock(G().mutex);
    const uintptr_t id = G().nextId++;
    G().palettes[id] = std::move(p);
    return reinterpret_cast<HPALETTE>(id);
}

HPALETTE SelectPalette(HDC hdc, HPALETTE palette, BOOL)
{
    std::lock_guard lock(G().mutex);
    Dc* dc = FindDc(hdc);
    auto pal = G().palettes.find(Id(palette));
    if (!dc || (palette && pal == G().palettes.end())) return nullptr;
    const uintptr_t old = dc->palette;
    auto previous = G().palettes.find(old);
    if (previous != G().palettes.end()) previous->second.selections--;
    if (palette) pal->second.selections++;
    dc->palette = Id(palette);
    return reinterpret_cast<HPALETTE>(old);
}

UINT RealizePalette(HDC hdc)
{
    std::lock_guard lock(G().mutex);
    Dc* dc = FindDc(hdc);
    if (!dc) return GDI_ERROR;
    auto pal = G().palettes.find(dc->palette);
    if (pal == G().palettes.end()) return 0;
    dc->realized++;
    return UINT(pal->second.entries.size());
}

BOOL DeleteObject(HGDIOBJ object)
{
    std::lock_guard lock(G().mutex);
    auto pal = G().palettes.find(Id(object));
    if (pal == G().palettes.end() || pal->second.selections > 0) return FALSE;
    G().palettes.erase(pal);
    return TRUE;
}

namespace mwkgdi
{

void SetDisplayDepth(int bitsPerPixel)
{
    std::lock_guard lock(G().mutex);
    G().depth = bitsPerPixel;
}

int LiveGdiObjectCount()
{
    std::lock_guard lock(G().mutex);
    return int(G().dcs.size() + G().palettes.size());
}

std::vector<PALETTEENTRY> PaletteEntries(HPALETTE palette)
{
    std::lock_guard lock(G().mutex);
    auto pal = G().palettes.find(Id(palette));
    return pal == G().palettes.end() ? std::vector<PALETTEENTRY>{} : pal->second.entries;
}

std::vector<HDC> WindowDcs(HWND hwnd)
{
    std::lock_guard lock(G().mutex);
    std::vector<uintptr_t> ids;
    for (const auto& [id, dc] : G().dcs)
        if (dc.hwnd == hwnd) ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    std::vector<HDC> out;
    for (uintptr_t id : ids) out.push_back(reinterpret_cast<HDC>(id));
    return out;
}

HPALETTE SelectedPalette(HDC hdc)
{
    std::lock_guard lock(G().mutex);
    Dc* dc = FindDc(hdc);
    return dc ? reinterpret_cast<HPALETTE>(dc->palette) : nullptr;
}

int RealizeCount(HDC hdc)
{
    std::lock_guard lock(G().mutex);
    Dc* dc = FindDc(hdc);
    return dc ? dc->realized : 0;
}

uint32_t Checksum(const uint32_t* pixels, size_t count)
{
    return Fnv(kFnvBasis, pixels, count);
}

void StartBlitLog(HWND hwnd, bool keepPixels)
{
    std::lock_guard lock(G().mutex);
    G().logs[hwnd] = BlitLogState{keepPixels, {}};
}

std::vector<BlitRecord> BlitLog(HWND hwnd)
{
    std::lock_guard lock(G().mutex);
    auto it = G().logs.find(hwnd);
    return it == G().logs.end() ? std::vector<BlitRecord>{} : it->second.records;
}

void StopBlitLog(HWND hwnd)
{
    std::lock_guard lock(G().mutex);
    G().logs.erase(hwnd);
}

} // namespace mwkgdi

// Drawing of device-independent bitmaps into a window's surface, with the GDI semantics that our
// callers rely on:
// - a DC names a window's surface (GetDC); for window 0 it is a valid DC whose blits draw
//   nothing, and once its window is gone its blits draw nothing and report 0;
// - SetDIBitsToDevice and StretchDIBits take BI_RGB bitmaps of 8 (colour table after the
//   header, biClrUsed 0 = 256 entries), 16 (5-5-5), 24 and 32 bits, bottom-up (biHeight > 0) or
//   top-down (biHeight < 0), rows padded to 4 bytes; anything else is refused (0);
// - blits are clipped to the surface; stretching is nearest-neighbour (COLORONCOLOR, the one
//   mode kept), whatever mode is set;
// - the display depth (BITSPIXEL) is one process-wide setting, 32 unless a test sets another;
//   palettes are kept and can be selected and realised, while drawing stays in true colour.
// The forms with a bitsBytes argument refuse (0) a blit that would read past the buffer.
#pragma once

#include "platform/riff/bitmap_info_header.h"
#include "platform/win/win_types.h"

#include <cstddef>
#include <memory>

namespace mwkwin
{
class SurfaceLayer;
}

struct RGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
};

struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1]; // biClrUsed entries (256 when 0) for 8-bit bitmaps; found at biSize
};

struct PALETTEENTRY {
    BYTE peRed;
    BYTE peGreen;
    BYTE peBlue;
    BYTE peFlags;
};

struct LOGPALETTE {
    WORD palVersion; // 0x300
    WORD palNumEntries;
    PALETTEENTRY palPalEntry[1]; // palNumEntries of them
};

// Opaque ids, checked on every call: a stale or forged one makes the call fail.
using HDC = struct MwkGdiDc*;
using HGDIOBJ = struct MwkGdiObject*;
using HPALETTE = HGDIOBJ;

constexpr int BITSPIXEL = 12;
constexpr int PLANES = 14;

constexpr int COLORONCOLOR = 3;
constexpr UINT DIB_RGB_COLORS = 0;
constexpr DWORD SRCCOPY = 0x00CC0020;

HDC GetDC(HWND hwnd);
int ReleaseDC(HWND hwnd, HDC hdc);
// A DC on a child layer of a window (platform/win/window_surface.h): it draws in the layer's
// own coordinates, and its blits are logged with the owner's, in the owner's coordinates.
// Released with ReleaseDC(owner, dc).
HDC GetLayerDC(std::shared_ptr<mwkwin::SurfaceLayer> layer);

// BITSPIXEL: the display depth; PLANES: 1; 0 for anything else or a bad DC.
int GetDeviceCaps(HDC hdc, int index);
// Returns the previous mode (COLORONCOLOR at first), 0 for a bad DC or a mode outside 1..4.
int SetStretchBltMode(HDC hdc, int mode);

// Source coordinates: y counts from the bottom row of a bottom-up bitmap and from the top row
// of a top-down one, and scan line numbers follow the same order (scan line 0 is the bitmap's
// first row in memory).
//
// Draws the part (xSrc, ySrc, width, height) of the bitmap at (xDest, yDest), as far as the
// scan lines startScan .. startScan + lines - 1 that bits holds reach. Returns the number of
// scan lines given, 0 when refused.
int SetDIBitsToDevice(HDC hdc, int xDest, int yDest, DWORD width, DWORD height, int xSrc, int ySrc,
                      UINT startScan, UINT lines, const void* bits, const BITMAPINFO* info,
                      UINT colorUse);
int SetDIBitsToDevice(HDC hdc, int xDest, int yDest, DWORD width, DWORD height, int xSrc, int ySrc,
                      UINT startScan, UINT lines, const void* bits, size_t bitsBytes,
                      const BITMAPINFO* info, UINT colorUse);
// Stretches the part (xSrc, ySrc, srcWidth, srcHeight) of the bitmap, which must lie inside it,
// onto (xDest, yDest, destWidth, destHeight); bits holds the whole bitmap. Sizes must be
// positive (no mirroring) and rop SRCCOPY. Returns the bitmap's scan lines, 0 when refused.
int StretchDIBits(HDC hdc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc,
                  int srcWidth, int srcHeight, const void* bits, const BITMAPINFO* info, UINT usage,
                  DWORD rop);
int StretchDIBits(HDC hdc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc,
                  int srcWidth, int srcHeight, const void* bits, size_t bitsBytes,
                  const BITMAPINFO* info, UINT usage, DWORD rop);

// Null for a null record, a version other than 0x300, or 0 or more than 256 entries.
HPALETTE CreatePalette(const LOGPALETTE* palette);
// Returns the DC's previous palette (null at first, or for a bad DC or palette). Null selects
// the DC's default palette back, so that the one selected before can be deleted.
HPALETTE SelectPalette(HDC hdc, HPALETTE palette, BOOL forceBackground);
// The number of entries of the selected palette (0 without one); GDI_ERROR for a bad DC.
UINT RealizePalette(HDC hdc);
constexpr UINT GDI_ERROR = 0xFFFFFFFFu;
// Deletes a palette; FALSE for a bad one, and for one still selected into a DC (select the old
// palette back first).
BOOL DeleteObject(HGDIOBJ object);

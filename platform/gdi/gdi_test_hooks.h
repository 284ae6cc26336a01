// Test hooks of the GDI stand-in: the display depth, the count of live GDI objects, palettes'
// entries and a log of the blits into a window.
#pragma once

#include "platform/gdi/gdi.h"
#include "platform/win/window_bridge.h"

#include <cstdint>
#include <vector>

namespace mwkgdi
{

// BITSPIXEL of every DC from now on (32 unless set).
void SetDisplayDepth(int bitsPerPixel);

// DCs not yet released plus palettes not yet deleted.
int LiveGdiObjectCount();

// The entries a palette was made with; empty for a bad handle.
std::vector<PALETTEENTRY> PaletteEntries(HPALETTE palette);
// The DCs of a window not yet released, oldest first.
std::vector<HDC> WindowDcs(HWND hwnd);
// The palette selected into a DC and the number of RealizePalette calls on it so far.
HPALETTE SelectedPalette(HDC hdc);
int RealizeCount(HDC hdc);

// FNV-1a over the pixels' little-endian bytes: what a blit record holds for what it drew.
uint32_t Checksum(const uint32_t* pixels, size_t count);

struct BlitRecord {
    DWORD time; // timeGetTime() when the blit drew
    RECT rect;  // the part of the surface it drew, in client coordinates (clipped; may be empty)
    uint32_t checksum;            // of the pixels of rect after the blit, rows top-down
    std::vector<uint32_t> pixels; // those pixels, when the log keeps them
};

// Starts (or restarts, emptying it) the log of blits that draw into the window.
void StartBlitLog(HWND hwnd, bool keepPixels = false);
std::vector<BlitRecord> BlitLog(HWND hwnd);
void StopBlitLog(HWND hwnd);

} // namespace mwkgdi

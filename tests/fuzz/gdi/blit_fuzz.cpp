// Any bytes as a bitmap and a blit: a header (its size field set to the 40 bytes it has), the
// blit's rectangles, a colour table, then the bits, drawn with both bounded blits into a small
// window. No blit may read past the bits or write past the surface.

#include "platform/gdi/gdi.h"
#include "platform/win/test_window.h"

#include <cstring>
#include <vector>

namespace
{

constexpr size_t kHeader = sizeof(BITMAPINFOHEADER);
constexpr size_t kParams = 10;
constexpr size_t kTable = 256 * sizeof(RGBQUAD);

mwkwin::TestWindow& Window()
{
    static mwkwin::TestWindow* w = [] {
        auto* window = new mwkwin::TestWindow;
        window->SetWindowRect({0, 0, 61, 47});
        return window;
    }();
    return *w;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kHeader + kParams) return 0;
    std::vector<uint8_t> info(kHeader + kTable, 0);
    std::memcpy(info.data(), data, kHeader);
    auto* header = reinterpret_cast<BITMAPINFOHEADER*>(info.data());
    header->biSize = kHeader;
    const uint8_t* p = data + kHeader;
    const size_t tableBytes = std::min(kTable, size - kHeader - kParams);
    std::memcpy(info.data() + kHeader, p + kParams, tableBytes);
    // The bits get a buffer of their own, exactly as long as they are.
    const std::vector<uint8_t> bits(p + kParams + tableBytes, data + size);
    const auto* bmi = reinterpret_cast<const BITMAPINFO*>(info.data());

    HDC dc = GetDC(Window().hwnd());
    const int xDest = int8_t(p[0]), yDest = int8_t(p[1]);
    SetDIBitsToDevice(dc, xDest, yDest, p[2], p[3], int8_t(p[4]), int8_t(p[5]), p[6], p[7],
                      bits.data(), bits.size(), bmi, DIB_RGB_COLORS);
    StretchDIBits(dc, xDest, yDest, p[2], p[3], p[4] & 15, p[5] & 15, p[8], p[9], bits.data(),
                  bits.size(), bmi, DIB_RGB_COLORS, SRCCOPY);
    ReleaseDC(Window().hwnd(), dc);
    return 0;
}

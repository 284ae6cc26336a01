// The GDI stand-in's blits of a 176 x 144 24-bit DIB into a window's surface, stretched
// (nearest neighbour) to the converted pane's 154 x 110 and to 352 x 288, and drawn unstretched,
// beside libswscale's point scaler doing the same conversion into a buffer of the same layout.
#include "platform/gdi/gdi.h"
#include "platform/win/test_window.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <vector>

namespace
{

constexpr int kWidth = 176, kHeight = 144;

struct Dib {
    BITMAPINFOHEADER header{40, kWidth, kHeight, 1, 24, BI_RGB, kWidth * 3 * kHeight, 0, 0, 0, 0};
    std::vector<uint8_t> bits;
    Dib() : bits(size_t(kWidth) * 3 * kHeight)
    {
        for (size_t i = 0; i < bits.size(); ++i) bits[i] = uint8_t(i * 7 + i / 528);
    }
    const BITMAPINFO* info() const { return reinterpret_cast<const BITMAPINFO*>(&header); }
};

void BM_StretchDIBits(benchmark::State& state)
{
    const int w = int(state.range(0)), h = int(state.range(1));
    mwkwin::TestWindow window;
    window.SetWindowRect({0, 0, w, h});
    Dib dib;
    HDC dc = GetDC(window.hwnd());
    SetStretchBltMode(dc, COLORONCOLOR);
    for (auto _ : state) {
        benchmark::DoNotOptimize(StretchDIBits(dc, 0, 0, w, h, 0, 0, kWidth, kHeight,
                                               dib.bits.data(), dib.bits.size(), dib.info(),
                                               DIB_RGB_COLORS, SRCCOPY));
    }
    ReleaseDC(window.hwnd(), dc);
}
BENCHMARK(BM_StretchDIBits)->Args({154, 110})->Args({352, 288});

void BM_SetDIBitsToDevice(benchmark::State& state)
{
    mwkwin::TestWindow window;
    window.SetWindowRect({0, 0, kWidth, kHeight});
    Dib dib;
    HDC dc = GetDC(window.hwnd());
    for (auto _ : state) {
        benchmark::DoNotOptimize(SetDIBitsToDevice(dc, 0, 0, kWidth, kHeight, 0, 0, 0, kHeight,
                                                   dib.bits.data(), dib.bits.size(), dib.info(),
                                                   DIB_RGB_COLORS));
    }
    ReleaseDC(window.hwnd(), dc);
}
BENCHMARK(BM_SetDIBitsToDevice);

// The same work by libswscale: bottom-up BGR24 to top-down 0x00RRGGBB (BGR0 bytes).
void BM_SwscalePoint(benchmark::State& state)
{
    const int w = int(state.range(0)), h = int(state.range(1));
    SwsContext* sws = sws_getContext(kWidth, kHeight, AV_PIX_FMT_BGR24, w, h, AV_PIX_FMT_BGR0,
                                     SWS_POINT, nullptr, nullptr, nullptr);
    if (!sws) {
        state.SkipWithError("no swscale context");
        return;
    }
    Dib dib;
    std::vector<uint32_t> out(size_t(w) * h);
    const int srcStride = -kWidth * 3; // bottom-up: the last row in memory comes first
    const uint8_t* src = dib.bits.data() + size_t(kHeight - 1) * kWidth * 3;
    uint8_t* dst = reinterpret_cast<uint8_t*>(out.data());
    const int dstStride = w * 4;
    for (auto _ : state) {
        benchmark::DoNotOptimize(sws_scale(sws, &src, &srcStride, 0, kHeight, &dst, &dstStride));
        benchmark::ClobberMemory();
    }
    sws_freeContext(sws);
}
BENCHMARK(BM_SwscalePoint)->Args({154, 110})->Args({352, 288})->Args({176, 144});

} // namespace

BENCHMARK_MAIN();

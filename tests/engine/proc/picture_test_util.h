// Picture fixtures shared by the preparation suites.
#pragma once

#include "engine/proc/picture_buffer.h"
#include "engine/proc/vector_form.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

// A vector form's name in gtest's messages and test names.
inline void PrintTo(VectorForm form, std::ostream* os)
{
    const char* const names[] = {"plain", "sse2", "avx2", "avx512"};
    *os << names[static_cast<int>(form)];
}

namespace proctest
{

struct Bgr {
    uint8_t b, g, r;
};

// An RGB24 picture whose image row y (0 = top) and column x hold colour(x, y), stored in the
// order the height's sign gives (negative: top-down).
inline std::unique_ptr<CPictureBuffer> makeRgb(int32_t width, int32_t signedHeight,
                                               const std::function<Bgr(int, int)>& colour,
                                               uint8_t padding = 0)
{
    auto pic = std::make_unique<CPictureBuffer>(width, signedHeight, nullptr, padding,
                                                CPictureBuffer::RGB24);
    const int32_t rows = pic->Rows();
    for (int32_t y = 0; y < rows; ++y) {
        uint8_t* row = pic->Row(0, pic->IsTopDown() ? y : rows - 1 - y);
        for (int32_t x = 0; x < width; ++x) {
            const Bgr c = colour(x, y);
            row[3 * x] = c.b;
            row[3 * x + 1] = c.g;
            row[3 * x + 2] = c.r;
        }
    }
    return pic;
}

// Sample of plane p at image row y (0 = top) of a picture in either row order.
inline uint8_t at(const CPictureBuffer& pic, int plane, int32_t x, int32_t y)
{
    const int32_t rows = pic.PlaneRows(plane);
    return pic.Row(plane, pic.IsTopDown() ? y : rows - 1 - y)[x];
}

inline double psnr(const uint8_t* a, const uint8_t* b, size_t n)
{
    double se = 0;
    for (size_t i = 0; i < n; ++i) se += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    if (se == 0) return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 * n / se);
}

} // namespace proctest

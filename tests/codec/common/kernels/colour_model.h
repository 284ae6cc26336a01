// The colour record's fixed-point YUV-to-RGB formula written from its definition, in doubles
// with explicit floors: 16-bit products, flooring shifts, saturation. rgb is red, green, blue.
#pragma once

#include <algorithm>
#include <cmath>

namespace colourmodel
{

inline void yuvToRgb(int Y, int U, int V, int rgb[3])
{
    const int du = U - 128, dv = V - 128;
    const int ub = static_cast<int>(std::floor(4.0 * du * 32767 / 65536));
    const int vr = static_cast<int>(std::floor(dv * 26149 / 65536.0)) * 4;
    const int gt = static_cast<int>(std::floor((ub * -11010.0 + 2.0 * vr * -16692) / 65536));
    rgb[0] = std::clamp(Y + vr, 0, 255);
    rgb[1] = std::clamp(Y + gt, 0, 255);
    rgb[2] = std::clamp(Y + ub, 0, 255);
}

} // namespace colourmodel

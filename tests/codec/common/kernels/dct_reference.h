// Double-precision orthonormal 8x8 DCT-II and its inverse, straight from the definition: the
// accuracy oracle for the codec's transforms.
#pragma once

#include <cmath>

namespace dctref
{

struct Basis {
    double c[8][8]; // c[u][x] = C(u) / 2 * cos((2x + 1) u pi / 16)
    Basis()
    {
        for (int u = 0; u < 8; ++u)
            for (int x = 0; x < 8; ++x)
                c[u][x] = (u == 0 ? std::sqrt(0.125) : 0.5) * std::cos((2 * x + 1) * u * M_PI / 16);
    }
};

inline const Basis& basis()
{
    static const Basis b;
    return b;
}

// out[v][u] = sum over y, x of in[y][x] c[v][y] c[u][x]
inline void forward(const double in[64], double out[64])
{
    const auto& c = basis().c;
    double t[64];
    for (int y = 0; y < 8; ++y)
        for (int u = 0; u < 8; ++u) {
            double s = 0;
            for (int x = 0; x < 8; ++x) s += in[8 * y + x] * c[u][x];
            t[8 * y + u] = s;
        }
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
            double s = 0;
            for (int y = 0; y < 8; ++y) s += t[8 * y + u] * c[v][y];
            out[8 * v + u] = s;
        }
}

inline void inverse(const double in[64], double out[64])
{
    const auto& c = basis().c;
    double t[64];
    for (int v = 0; v < 8; ++v)
        for (int x = 0; x < 8; ++x) {
            double s = 0;
            for (int u = 0; u < 8; ++u) s += in[8 * v + u] * c[u][x];
            t[8 * v + x] = s;
        }
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            double s = 0;
            for (int v = 0; v < 8; ++v) s += t[8 * v + x] * c[v][y];
            out[8 * y + x] = s;
        }
}

} // namespace dctref

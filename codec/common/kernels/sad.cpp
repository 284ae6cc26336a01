#include "codec/common/kernels/sad.h"

#include <cstdlib>
#include <cstring>

namespace
{

// The four ways of reading the reference; each gives the pixel the search compares against.
struct Full {
    static int at(const uint8_t* r, intptr_t, int x) { return r[x]; }
};
struct Horizontal {
    static int at(const uint8_t* r, intptr_t, int x) { return (r[x] + r[x + 1] + 1) >> 1; }
};
struct Vertical {
    static int at(const uint8_t* r, intptr_t s, int x) { return (r[x] + r[x + s] + 1) >> 1; }
};
struct Diagonal {
    static int at(const uint8_t* r, intptr_t s, int x)
    {
        return (r[x] + r[x + 1] + r[x + s] + r[x + s + 1] + 2) >> 2;
    }
};

// The whole block is always summed; the limit only decides the answer.
template <int N, class Ref>
int sadBlock(const uint8_t* ref, const uint8_t* cur, int strideRef, int strideCur, int limit)
{
    int sum = 0;
    for (int y = 0; y < N; ++y) {
        const uint8_t* r = ref + static_cast<intptr_t>(y) * strideRef;
        const uint8_t* c = cur + static_cast<intptr_t>(y) * strideCur;
        int row = 0;
        for (int x = 0; x < N; ++x) row += std::abs(c[x] - Ref::at(r, strideRef, x));
        sum += row;
    }
    return sum > limit ? kSadOverLimit : sum;
}

} // namespace

int sad16x16(const uint8_t* a, const uint8_t* b, int strideA, int strideB, int limit)
{
    return sadBlock<16, Full>(a, b, strideA, strideB, limit);
}

int sad8x8(const uint8_t* a, const uint8_t* b, int strideA, int strideB, int limit)
{
    return sadBlock<8, Full>(a, b, strideA, strideB, limit);
}

int sad16x16H(const uint8_t* ref, const uint8_t* cur, int strideRef, int strideCur, int limit)
{
    return sadBlock<16, Horizontal>(ref, cur, strideRef, strideCur, limit);
}

int sad8x8H(const uint8_t* ref, const uint8_t* cur, int strideRef, int strideCur, int limit)
{
    return sadBlock<8, Horizontal>(ref, cur, strideRef, strideCur, limit);
}

int sad16x16V(const uint8_t* ref, const uint8_t* cur, int strideRef, int strideCur, int limit)
{
    return sadBlock<16, Vertical>(ref, cur, strideRef, strideCur, limit);
}

int sad8x8V(const uint8_t* ref, const uint8_t* cur, int strideRef, int strideCur, int limit)
{
    return sadBlock<8, Vertical>(ref, cur, strideRef, strideCur, limit);
}

int sad16x16Hv(const uint8_t* ref, const uint8_t* cur, int strideRef, int strideCur, int limit)
{
    return sadBlock<16, Diagonal>(ref, cur, strideRef, strideCur, limit);
}

int sad8x8Hv(const uint8_t* ref, const uint8_t* cur, int strideRef, int strideCur, int limit)
{
    return sadBlock<8, Diagonal>(ref, cur, strideRef, strideCur, limit);
}

int blockDeviation(const uint8_t* block, int value, int stride)
{
    int sum = 0;
    for (int y = 0; y < 16; ++y) {
        const uint8_t* p = block + static_cast<intptr_t>(y) * stride;
        for (int x = 0; x < 16; ++x) sum += std::abs(p[x] - value);
    }
    return sum;
}

namespace
{

void residual(int32_t* out, const uint8_t* cur, const uint8_t* pred, int n, int stride)
{
    for (int y = 0; y < n; ++y) {
        const uint8_t* c = cur + static_cast<intptr_t>(y) * stride;
        const uint8_t* p = pred + static_cast<intptr_t>(y) * stride;
        for (int x = 0; x < n; ++x) out[n * y + x] = c[x] - p[x];
    }
}

} // namespace

void mbResidual(int32_t out[384], const uint8_t* curY, const uint8_t* curU, const uint8_t* curV,
                const uint8_t* predY, const uint8_t* predU, const uint8_t* predV, int stride)
{
    residual(out, curY, predY, 16, stride);
    residual(out + 256, curU, predU, 8, stride / 2);
    residual(out + 320, curV, predV, 8, stride / 2);
}

BlockSums blockSums8x8(const int32_t* values, int strideBytes)
{
    BlockSums s{0, 0};
    for (int y = 0; y < 8; ++y) {
        int32_t row[8];
        std::memcpy(row,
                    reinterpret_cast<const char*>(values) + static_cast<intptr_t>(y) * strideBytes,
                    sizeof row);
        for (int32_t v : row) {
            s.sum += v;
            s.squares += v * v;
        }
    }
    return s;
}

BlockSums pixelSums8x8(const uint8_t* pixels, int stride)
{
    BlockSums s{0, 0};
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const int v = pixels[static_cast<intptr_t>(y) * stride + x];
            s.sum += v;
            s.squares += v * v;
        }
    return s;
}

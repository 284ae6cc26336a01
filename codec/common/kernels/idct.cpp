#include "codec/common/kernels/idct.h"

#include "codec/common/kernels/sad.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

const int32_t chromaQuantTable[32] = {0,  1,  2,  3,  4,  5,  6,  6,  7,  8,  9,
                                      9,  10, 10, 11, 11, 12, 12, 12, 13, 13, 13,
                                      14, 14, 14, 14, 14, 15, 15, 15, 15, 15};

namespace
{

int effectiveQuant(int Q, bool table)
{
    return table && Q >= 0 && Q < 32 ? chromaQuantTable[Q] : Q;
}

int32_t saturate32(int64_t v)
{
    return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

// One level by the H.263 rules; L at an intra DC is the DC level as the form reads it.
int32_t dequantise(int64_t L, int k, int Qe, bool intra, bool advancedIntra)
{
    if (intra && k == 0 && !advancedIntra) return saturate32(8 * L);
    if (L == 0) return 0;
    int64_t rec;
    if (intra && advancedIntra) {
        rec = 2 * Qe * L;
    } else {
        const int64_t mag =
            std::max<int64_t>(0, Qe * (2 * (L < 0 ? -L : L) + 1) - ((Qe & 1) ? 0 : 1));
        rec = L < 0 ? -mag : mag;
    }
    if (intra && k == 0) return saturate32(rec); // the intra DC is never clipped
    return static_cast<int32_t>(std::clamp<int64_t>(rec, -2048, 2047));
}

void dequantiseBytes(const int8_t levels[64], int32_t out[64], int Q, bool intra,
                     bool advancedIntra, bool table)
{
    const int Qe = effectiveQuant(Q, table);
    for (int k = 0; k < 64; ++k) {
        const int64_t L = (intra && k == 0 && !advancedIntra) ? static_cast<uint8_t>(levels[0])
                                                              : static_cast<int64_t>(levels[k]);
        out[k] = dequantise(L, k, Qe, intra, advancedIntra);
    }
}

int32_t* intRow(int32_t* dst, int strideBytes, int r)
{
    const intptr_t step = static_cast<intptr_t>(strideBytes) & ~static_cast<intptr_t>(3);
    return reinterpret_cast<int32_t*>(reinterpret_cast<char*>(dst) + r * step);
}

void storeInts(const int32_t c[64], int32_t* dst, int strideBytes)
{
    for (int r = 0; r < 8; ++r)
        std::memcpy(intRow(dst, strideBytes, r), c + 8 * r, 8 * sizeof(int32_t));
}

void storeClipped(const int32_t c[64], uint8_t* dst, int strideBytes, bool intra)
{
    for (int r = 0; r < 8; ++r) {
        uint8_t* d = dst + static_cast<intptr_t>(r) * strideBytes;
        for (int x = 0; x < 8; ++x) {
            const int32_t v = c[8 * r + x];
            d[x] = intra ? static_cast<uint8_t>(std::clamp(v, 0, 255))
                         : static_cast<uint8_t>(static_cast<int8_t>(std::clamp(v, -128, 127)));
        }
    }
}

constexpr double f0 = 0.7071068;
constexpr double f1 = 0.4903926;
constexpr double f2 = 0.4619398;
constexpr double f3 = 0.4157348;
constexpr double f4 = 0.3535534;
constexpr double f5 = 0.2777851;
constexpr double f6 = 0.1913417;
constexpr double f7 = 0.0975452;

// One-dimensional stage on b[0], b[s], ..., b[7s], in place. The order of operations is part
// of the codec's definition: encoder and decoder must round identically.
void idctStage(double* b, int s)
{
    const double b0 = b[0], b1 = b[s], b2 = b[2 * s], b3 = b[3 * s];
    const double b4 = b[4 * s], b5 = b[5 * s], b6 = b[6 * s], b7 = b[7 * s];
    const double e = b1 * f7 - b7 * f1;
    const double h = b1 * f1 + b7 * f7;
    const double f = b5 * f3 - b3 * f5;
    const double g = b3 * f3 + b5 * f5;
    const double p0 = (b0 + b4) * f4;
    const double p1 = (b0 - b4) * f4;
    const double p2 = b2 * f6 - b6 * f2;
    const double p3 = b2 * f2 + b6 * f6;
    const double q4 = e + f;
    const double q5 = e - f;
    const double q6 = h - g;
    const double q7 = h + g;
    const double r5 = (q6 - q5) * f0;
    const double r6 = (q6 + q5) * f0;
    const double r0 = p0 + p3;
    const double r1 = p1 + p2;
    const double r2 = p1 - p2;
    const double r3 = p0 - p3;
    b[0] = r0 + q7;
    b[s] = r1 + r6;
    b[2 * s] = r2 + r5;
    b[3 * s] = r3 + q4;
    b[4 * s] = r3 - q4;
    b[5 * s] = r2 - r5;
    b[6 * s] = r1 - r6;
    b[7 * s] = r0 - q7;
}

int32_t roundHalfAway(double x)
{
    const double r = x >= 0 ? std::trunc(x + 0.5) : std::trunc(x - 0.5);
    // Crafted blocks can transform beyond the int range; saturate rather than overflow.
    return static_cast<int32_t>(std::clamp(r, -2147483648.0, 2147483647.0));
}

} // namespace

void idctFloat(int32_t c[64])
{
    double w[64];
    for (int k = 0; k < 64; ++k) w[k] = c[k];
    for (int r = 0; r < 8; ++r) idctStage(w + 8 * r, 1);
    for (int col = 0; col < 8; ++col) idctStage(w + col, 8);
    for (int k = 0; k < 64; ++k) c[k] = roundHalfAway(w[k]);
}

void dqBlock(const int32_t levels[64], int32_t out[64], int Q, int intra, int advancedIntra,
             int chromaModified)
{
    const int Qe = effectiveQuant(Q, chromaModified != 0);
    for (int k = 0; k < 64; ++k) {
        const int64_t L = (intra && k == 0 && !advancedIntra)
                              ? static_cast<int16_t>(static_cast<uint32_t>(levels[0]) & 0xFFFF)
                              : static_cast<int64_t>(levels[k]);
        out[k] = dequantise(L, k, Qe, intra != 0, advancedIntra != 0);
    }
}

void dqBlockBytes(const int8_t levels[64], int32_t out[64], int Q, int intra, int advancedIntra,
                  int chroma, int modifiedQuant)
{
    dequantiseBytes(levels, out, Q, intra != 0, advancedIntra != 0, chroma && modifiedQuant);
}

void dqBlockBytes2(const int8_t levels[64], int32_t out[64], int Q, int intra, int advancedIntra,
                   int chroma, int modifiedQuant)
{
    dequantiseBytes(levels, out, Q, intra != 0, advancedIntra != 0, chroma && modifiedQuant);
}

void dqIdctStore(const int8_t levels[64], int32_t* dst, int strideBytes, int Q, int intra,
                 int chroma, int modifiedQuant)
{
    int32_t block[64];
    dequantiseBytes(levels, block, Q, intra != 0, false, chroma && modifiedQuant);
    idctFloat(block);
    storeInts(block, dst, strideBytes);
}

void dqIdctAdd(const int8_t levels[64], uint8_t* pred, int stride, int Q, int chroma,
               int modifiedQuant)
{
    int32_t residual[64];
    dqIdctStore(levels, residual, 32, Q, 0, chroma, modifiedQuant);
    addClippedRows(pred, stride, residual, 8, 8, 8);
}

void dqIdctClipStore(const int8_t levels[64], uint8_t* dst, int strideBytes, int Q, int intra,
                     int chroma, int modifiedQuant)
{
    int32_t block[64];
    dequantiseBytes(levels, block, Q, intra != 0, false, chroma && modifiedQuant);
    idctFloat(block);
    storeClipped(block, dst, strideBytes, intra != 0);
}

void dqInPlace(int32_t block[64], int quant, int first)
{
    const int even = (quant & 1) == 0;
    // No branch on zero: most levels are zero, in no pattern a predictor could learn.
    for (int i = std::max(first, 0); i < 64; ++i) block[i] = dqLevel(block[i], quant, even);
}

void clearInts64(int32_t block[64])
{
    std::memset(block, 0, 64 * sizeof(int32_t));
}

void clearWords64(int16_t block[64])
{
    std::memset(block, 0, 64 * sizeof(int16_t));
}

void idctAdd16x2(const int16_t a[64], uint8_t* predA, int strideA, const int16_t b[64],
                 uint8_t* predB, int strideB)
{
    const int16_t* coefs[2] = {a, b};
    uint8_t* preds[2] = {predA, predB};
    const int strides[2] = {strideA, strideB};
    for (int k = 0; k < 2; ++k) {
        int32_t block[64];
        for (int i = 0; i < 64; ++i) block[i] = coefs[k][i];
        idctC(block);
        for (int i = 0; i < 64; ++i) {
            uint8_t& p = preds[k][intptr_t(i / 8) * strides[k] + i % 8];
            p = uint8_t(std::clamp<int64_t>(int64_t{p} + block[i], 0, 255));
        }
    }
}

void idctC(int32_t c[64])
{
    idctFloat(c);
}

void idctStore(int32_t c[64], int32_t* dst, int strideBytes, int /*flag*/)
{
    idctFloat(c);
    storeInts(c, dst, strideBytes);
}

void idctClipStore(int32_t c[64], uint8_t* dst, int strideBytes, int intra)
{
    int32_t block[64];
    idctStore(c, block, 32, 0);
    storeClipped(block, dst, strideBytes, intra != 0);
}

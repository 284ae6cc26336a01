/*
 * Turns 8x8 blocks into transform coefficients and quantised levels, in plain scalar code. Pixels
 * or ints are loaded into a float block, transform runs the row pass, then the column pass, and
 * truncates to ints, and a quantising rule makes the levels. Entry points differ in their input,
 * in stopping at coefficients or starting from them, and in dividing exactly or multiplying by the
 * shared quantReciprocals table. Their rounding and dead zones differ too, so one cannot simply
 * stand in for another.
 */
#include "codec/common/kernels/fdct_quant.h"

#include "codec/common/kernels/idct.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{

constexpr double reciprocal(int k)
{
    return k == 0 ? 0.0 : 1.0 / (2.0 * k);
}

// The float constants of the transform (the same set as the inverse transform's).
constexpr float f0 = 0.7071068f;
constexpr float f1 = 0.4903926f;
constexpr float f2 = 0.4619398f;
constexpr float f3 = 0.4157348f;
constexpr float f4 = 0.3535534f;
constexpr float f5 = 0.2777851f;
constexpr float f6 = 0.1913417f;
constexpr float f7 = 0.0975452f;

inline float fl(double v)
{
    return static_cast<float>(v);
}

inline double d(float v)
{
    return static_cast<double>(v);
}

// One-dimensional stage on x[0], x[s], ..., x[7s], in place. Every named value is rounded to
// a float as it is formed, each right-hand side evaluated in double; in the column pass s0 and
// s1 stay double. These rounding points define the coefficients the encoder writes.
template <bool RowPass> void fdctStage(float* x, int s)
{
    // Sums of mirrored inputs feed the even outputs and differences the odd ones. All inputs are
    // read here, before any result is stored, which is what allows working in place.
    const float b0 = fl(d(x[0]) + d(x[7 * s])), b7 = fl(d(x[0]) - d(x[7 * s]));
    const float b1 = fl(d(x[s]) + d(x[6 * s])), b6 = fl(d(x[s]) - d(x[6 * s]));
    const float b2 = fl(d(x[2 * s]) + d(x[5 * s])), b5 = fl(d(x[2 * s]) - d(x[5 * s]));
    const float b3 = fl(d(x[3 * s]) + d(x[4 * s])), b4 = fl(d(x[3 * s]) - d(x[4 * s]));
    double s0 = d(b0) + d(b3), s1 = d(b1) + d(b2);
    if constexpr (RowPass) {
        s0 = fl(s0);
        s1 = fl(s1);
    }
    const float s2 = fl(d(b1) - d(b2)), s3 = fl(d(b0) - d(b3));
    const float t5 = fl((d(b6) - d(b5)) * d(f0)), t6 = fl((d(b5) + d(b6)) * d(f0));
    const float y0 = fl((s0 + s1) * d(f4)), y4 = fl((s0 - s1) * d(f4));
    const float y2 = fl(d(s3) * d(f2) + d(s2) * d(f6)), y6 = fl(d(s3) * d(f6) - d(s2) * d(f2));
    const float u4 = fl(d(b4) + d(t5)), u5 = fl(d(b4) - d(t5));
    const float u6 = fl(d(b7) - d(t6)), u7 = fl(d(b7) + d(t6));
    const float y1 = fl(d(u7) * d(f1) + d(u4) * d(f7)), y7 = fl(d(u7) * d(f7) - d(u4) * d(f1));
    const float y5 = fl(d(u5) * d(f3) + d(u6) * d(f5)), y3 = fl(d(u6) * d(f3) - d(u5) * d(f5));
    x[0] = y0;
    x[s] = y1;
    x[2 * s] = y2;
    x[3 * s] = y3;
    x[4 * s] = y4;
    x[5 * s] = y5;
    x[6 * s] = y6;
    x[7 * s] = y7;
}

int32_t truncToInt(float v)
{
    // Inputs far outside pixel range (crafted int blocks) must not overflow the conversion.
    return static_cast<int32_t>(std::clamp(std::trunc(d(v)), -2147483648.0, 2147483647.0));
}

// Uses w up as scratch. The passes round differently, so swapping them could change coefficients.
// Each pass scales a sum by f4, making the DC about an eighth of the block's sum: a flat block of
// 100 gives about 800.
void transform(float w[64], int32_t out[64])
{
    for (int r = 0; r < 8; ++r) fdctStage<true>(w + 8 * r, 1);
    for (int col = 0; col < 8; ++col) fdctStage<false>(w + col, 8);
    for (int k = 0; k < 64; ++k) out[k] = truncToInt(w[k]);
}

void loadPixels(const uint8_t* src, float w[64], int stride, bool unsignedPixels)
{
    for (int r = 0; r < 8; ++r) {
        const uint8_t* row = src + static_cast<intptr_t>(r) * stride;
        // Without unsignedPixels the bytes are signed differences, so 200 is read as -56.
        for (int x = 0; x < 8; ++x)
            w[8 * r + x] = unsignedPixels ? row[x] : static_cast<int8_t>(row[x]);
    }
}

void loadInts(const int32_t* src, float w[64], int strideBytes)
{
    // The stride counts bytes, not ints, hence the char pointer; the copy also avoids any
    // alignment demand.
    const char* base = reinterpret_cast<const char*>(src);
    for (int r = 0; r < 8; ++r) {
        int32_t row[8];
        std::memcpy(row, base + static_cast<intptr_t>(r) * strideBytes, sizeof row);
        for (int x = 0; x < 8; ++x) w[8 * r + x] = static_cast<float>(row[x]);
    }
}

int effectiveQuant(int quant, bool table)
{
    // A quant outside 0..31 skips the table and is returned unchanged, so the lookup stays in
    // bounds.
    return table && quant >= 0 && quant < 32 ? chromaQuantTable[quant] : quant;
}

int8_t clipLevel(int64_t v)
{
    return static_cast<int8_t>(std::clamp<int64_t>(v, -127, 127));
}

int64_t magnitude(int32_t c)
{
    // Widening before the negation keeps the most negative int32_t valid.
    return c < 0 ? -static_cast<int64_t>(c) : c;
}

int sign(int32_t c)
{
    return c < 0 ? -1 : 1;
}

// (c0 + 4) / 8 clamped to 1..254, stored as an unsigned byte.
int dcLevel(int32_t c0)
{
    return static_cast<int>(std::clamp<int64_t>((static_cast<int64_t>(c0) + 4) / 8, 1, 254));
}

// Levels above 127 come out negative as int8_t: c0 = 1600 gives 200, stored as -56. Readers must
// take this byte as unsigned.
int8_t dcByte(int32_t c0)
{
    return static_cast<int8_t>(static_cast<uint8_t>(dcLevel(c0)));
}

// The division rules shared by the intra paths.
void quantiseIntraDivision(const int32_t c[64], int8_t levels[64], int q, bool advIntra)
{
    // q must not be 0, since both branches divide by twoQ.
    const int64_t twoQ = 2 * static_cast<int64_t>(q);
    if (advIntra) {
        // Here the DC follows the same rule as the other coefficients, and q / 2 is added away
        // from zero: with q = 8, -30 becomes -34 / 16 = -2, where the plain rule below gives -1.
        for (int k = 0; k < 64; ++k)
            levels[k] = clipLevel((static_cast<int64_t>(c[k]) + sign(c[k]) * (q / 2)) / twoQ);
        return;
    }
    for (int k = 1; k < 64; ++k) levels[k] = clipLevel(sign(c[k]) * (magnitude(c[k]) / twoQ));
    levels[0] = dcByte(c[0]);
}

} // namespace

// The entries are constant expressions, so the table is filled before any code runs. Entry 0 is
// 0.0, which turns every product with it into 0.
double quantReciprocals[32] = {
    reciprocal(0),  reciprocal(1),  reciprocal(2),  reciprocal(3),  reciprocal(4),  reciprocal(5),
    reciprocal(6),  reciprocal(7),  reciprocal(8),  reciprocal(9),  reciprocal(10), reciprocal(11),
    reciprocal(12), reciprocal(13), reciprocal(14), reciprocal(15), reciprocal(16), reciprocal(17),
    reciprocal(18), reciprocal(19), reciprocal(20), reciprocal(21), reciprocal(22), reciprocal(23),
    reciprocal(24), reciprocal(25), reciprocal(26), reciprocal(27), reciprocal(28), reciprocal(29),
    reciprocal(30), reciprocal(31)};

void encQuantReciprocals()
{
    // Starts at 1 to leave entry 0 alone and avoid dividing by zero.
    for (int k = 1; k < 32; ++k) quantReciprocals[k] = 1.0 / (2.0 * k);
}

void encForwardDct(int32_t c[64])
{
    float w[64];
    for (int k = 0; k < 64; ++k) w[k] = static_cast<float>(c[k]);
    transform(w, c);
}

void fdctPixels(const uint8_t* src, int32_t out[64], int stride, int unsignedPixels)
{
    float w[64];
    loadPixels(src, w, stride, unsignedPixels != 0);
    transform(w, out);
}

void fdctInts(const int32_t* src, int32_t out[64], int strideBytes, int /*flag*/)
{
    float w[64];
    loadInts(src, w, strideBytes);
    transform(w, out);
}

// intra also selects how pixels are read: unsigned for intra, signed differences otherwise. Inter
// levels get no dead zone here, unlike in fdctQuantInts: with quant 8, a coefficient of 18 gives
// 18 / 16 = 1 here but (18 - 4) / 16 = 0 there. The quant in effect must not be 0.
void fdctQuantPixels(const uint8_t* src, int8_t levels[64], int stride, int quant, int intra,
                     int chroma, int modQuant)
{
    float w[64];
    int32_t c[64];
    loadPixels(src, w, stride, intra != 0);
    transform(w, c);
    const int64_t twoQ = 2 * static_cast<int64_t>(effectiveQuant(quant, chroma && modQuant));
    for (int k = 0; k < 64; ++k) levels[k] = clipLevel(sign(c[k]) * (magnitude(c[k]) / twoQ));
    // Replaces the level the loop has just stored at 0, because the intra DC has its own step of 8
    // and range.
    if (intra) levels[0] = dcByte(c[0]);
}

// Gives the same byte as levels[0] of an intra fdctQuantPixels call without computing the other 63
// coefficients. A change to the rounding in fdctStage has to be repeated here.
int8_t fdctIntraDc(const uint8_t* src, int stride)
{
    // The DC of each row as the row pass forms it (its sums are whole numbers, exact in floats),
    // then the DC of those as the column pass forms it, with the same rounding points.
    float rowDc[8];
    for (int r = 0; r < 8; ++r) {
        const uint8_t* x = src + static_cast<intptr_t>(r) * stride;
        const double s0 = fl(d(fl(x[0] + x[7])) + d(fl(x[3] + x[4])));
        const double s1 = fl(d(fl(x[1] + x[6])) + d(fl(x[2] + x[5])));
        rowDc[r] = fl((s0 + s1) * d(f4));
    }
    const float b0 = fl(d(rowDc[0]) + d(rowDc[7])), b1 = fl(d(rowDc[1]) + d(rowDc[6]));
    const float b2 = fl(d(rowDc[2]) + d(rowDc[5])), b3 = fl(d(rowDc[3]) + d(rowDc[4]));
    const double s0 = d(b0) + d(b3), s1 = d(b1) + d(b2);
    return dcByte(truncToInt(fl((s0 + s1) * d(f4))));
}

void fdctQuantInts(const int32_t* src, int8_t levels[64], int strideBytes, int quant, int intra,
                   int chroma, int modQuant)
{
    float w[64];
    int32_t c[64];
    loadInts(src, w, strideBytes);
    transform(w, c);
    const int q = effectiveQuant(quant, chroma && modQuant);
    if (intra) {
        quantiseIntraDivision(c, levels, q, false);
        return;
    }
    const int64_t twoQ = 2 * static_cast<int64_t>(q);
    for (int k = 0; k < 64; ++k) {
        // The dead zone: magnitudes below q / 2 stop at 0 instead of changing sign.
        const int64_t m = std::max<int64_t>(0, magnitude(c[k]) - q / 2);
        levels[k] = clipLevel(sign(c[k]) * (m / twoQ));
    }
}

void fdctQuantDiff(const uint8_t* cur, const uint8_t* pred, int stride, int8_t levels[64],
                   int quant, int chroma, int modQuant)
{
    int32_t d[64];
    for (int r = 0; r < 8; ++r)
        for (int x = 0; x < 8; ++x) {
            const intptr_t at = static_cast<intptr_t>(r) * stride + x;
            d[8 * r + x] = cur[at] - pred[at];
        }
    // 32 is the byte stride of the packed differences, eight ints of four bytes.
    fdctQuantInts(d, levels, 32, quant, 0, chroma, modQuant);
}

void quantRecip(const int32_t c[64], int8_t levels[64], int quant, int intra, int advIntra,
                int chroma, int modQuant)
{
    const int q = effectiveQuant(quant, chroma && modQuant);
    if (intra) {
        quantiseIntraDivision(c, levels, q, advIntra != 0);
        return;
    }
    // The mask bounds the table index. For inter blocks q = 0 picks the 0.0 entry and all levels
    // become 0; the intra branch above divides and needs a nonzero q.
    const double r = quantReciprocals[q & 31];
    for (int k = 0; k < 64; ++k) {
        const int64_t m = std::max<int64_t>(0, magnitude(c[k]) - q / 2);
        levels[k] = clipLevel(sign(c[k]) * static_cast<int64_t>(std::trunc(m * r)));
    }
}

void quantIntraDiv(const int32_t c[64], int8_t levels[64], int quant, int intra, int advIntra,
                   int chroma, int modQuant)
{
    // For inter blocks levels is left as the caller had it.
    if (!intra) return;
    quantiseIntraDivision(c, levels, effectiveQuant(quant, chroma && modQuant), advIntra != 0);
}

void quantToInts(const int32_t c[64], int32_t levels[64], int quant, int intra, int advIntra,
                 int chromaTable)
{
    const int q = effectiveQuant(quant, chromaTable != 0);
    const double r = quantReciprocals[q & 31];
    for (int k = 0; k < 64; ++k) {
        const double v = (intra && !advIntra) ? static_cast<double>(c[k])
                                              : static_cast<double>(c[k]) + sign(c[k]) * (q / 2);
        // These levels are not clipped to -127..127 as the byte versions are.
        levels[k] = static_cast<int32_t>(std::trunc(v * r));
    }
    // Kept as a plain int in 1..254, without the wrap to a signed byte.
    if (intra && !advIntra) levels[0] = dcLevel(c[0]);
}

uint64_t nonzeroLevels8(const int8_t levels[64])
{
    uint64_t m = 0;
    // Bit i stands for levels[i], so nonzero levels at 0 and 3 alone give 9. The cast comes before
    // the shift because an int could not hold bits 32 to 63.
    for (int i = 0; i < 64; ++i) m |= static_cast<uint64_t>(levels[i] != 0) << i;
    return m;
}

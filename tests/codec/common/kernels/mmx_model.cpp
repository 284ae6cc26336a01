/*
 * Computes 8x8 inverse and forward transforms, quantisation, its inverse and block differences in
 * plain integer code. Each transform runs a one-dimensional stage over eight lines one way, then
 * eight the other: the inverse starts with columns, the forward with rows. Transform sums are
 * taken in 64 bits and cut back by w32, w16 or sat16, so where each cut falls decides the result.
 * No state outlives a call.
 */
#include "mmx_model.h"

#include <algorithm>

namespace mmxmodel
{
namespace
{

constexpr int C1 = 32138, C2 = 30274, C3 = 27246, C4 = 23170, C5 = 18205, C6 = 12540, C7 = 6393;

int32_t w32(int64_t v)
{
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}
int16_t w16(int64_t v)
{
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(v)));
}
// Clamps 40000 to 32767, where w16 keeps the low word and gives -25536, so the two are not
// interchangeable.
int16_t sat16(int64_t v)
{
    return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767));
}
// pmaddwd on one lane: two 16x16 products summed in 32 bits.
int32_t madd(int16_t a, int16_t b, int ka, int kb)
{
    return w32(static_cast<int64_t>(a) * ka + static_cast<int64_t>(b) * kb);
}
// Ties go upward: rnd(3, 1) is 2 and rnd(-3, 1) is -1. The sum wraps before the shift, and n must
// be at least 1.
int32_t rnd(int32_t v, int n)
{
    return w32(static_cast<int64_t>(v) + (int64_t{1} << (n - 1))) >> n;
}

void idctStage(const int16_t x[8], int32_t y[8])
{
    const int32_t a0 = madd(x[0], x[4], C4, C4), a1 = madd(x[0], x[4], C4, -C4);
    const int32_t a2 = madd(x[2], x[6], C6, -C2), a3 = madd(x[2], x[6], C2, C6);
    const int32_t b0 = madd(x[7], x[1], -C1, C7), b1 = madd(x[7], x[1], C7, C1);
    const int32_t b2 = madd(x[3], x[5], -C5, C3), b3 = madd(x[3], x[5], C3, C5);
    const int32_t d02 = w32(int64_t{b0} - b2), d13 = w32(int64_t{b1} - b3);
    // Dropping 15 bits first makes a 16-bit multiply operand; the product with C4 then returns to
    // the scale of the other terms. Multiplying before shifting would keep low bits that the
    // result must lose.
    const int32_t u = w32(int64_t{w32(int64_t{d02} + d13)} + 16384) >> 15;
    const int32_t w = w32(int64_t{w32(int64_t{d13} - d02)} + 16384) >> 15;
    const int32_t U = madd(w16(u), 0, C4, 0), W = madd(w16(w), 0, C4, 0);
    const int64_t e03 = w32(int64_t{a0} + a3), f03 = w32(int64_t{a0} - a3);
    const int64_t e12 = w32(int64_t{a1} + a2), f12 = w32(int64_t{a1} - a2);
    const int64_t s13 = w32(int64_t{b1} + b3), s02 = w32(int64_t{b0} + b2);
    y[0] = w32(e03 + s13);
    y[7] = w32(e03 - s13);
    y[1] = w32(e12 + U);
    y[6] = w32(e12 - U);
    y[2] = w32(f12 + W);
    y[5] = w32(f12 - W);
    y[3] = w32(f03 + s02);
    y[4] = w32(f03 - s02);
}

// The forward stage on exact 32-bit values; operands reach the multiplies as their low words.
void fdctStage(const int32_t x[8], int32_t y[8], bool rowPass)
{
    const int sEven = rowPass ? 13 : 19, sT = rowPass ? 13 : 16, sOdd = rowPass ? 16 : 19;
    const auto add = [](int64_t a, int64_t b) { return w32(a + b); };
    const int32_t b0 = add(x[0], x[7]), b7 = add(x[0], -int64_t{x[7]});
    const int32_t b1 = add(x[1], x[6]), b6 = add(x[1], -int64_t{x[6]});
    const int32_t b2 = add(x[2], x[5]), b5 = add(x[2], -int64_t{x[5]});
    const int32_t b3 = add(x[3], x[4]), b4 = add(x[3], -int64_t{x[4]});
    const int32_t s0 = add(b0, b3), s1 = add(b1, b2), s2 = add(b1, -int64_t{b2}),
                  s3 = add(b0, -int64_t{b3});
    const int16_t b6x2 = w16(2 * int64_t{b6}), b5x2 = w16(2 * int64_t{b5});
    const int32_t t5 = rnd(madd(b6x2, b5x2, C4, -C4), sT);
    const int32_t t6 = rnd(madd(b6x2, b5x2, C4, C4), sT);
    // With b6 and b5 doubled, a shift of 13 leaves t5 and t6 at eight times the input scale and 16
    // leaves them at one; f brings b4 and b7 to match.
    const int64_t f = rowPass ? 8 : 1;
    const int32_t u4 = w32(f * b4 + t5), u5 = w32(f * b4 - t5);
    const int32_t u6 = w32(f * b7 - t6), u7 = w32(f * b7 + t6);
    y[0] = rnd(madd(w16(s0), w16(s1), C4, C4), sEven);
    y[4] = rnd(madd(w16(s0), w16(s1), C4, -C4), sEven);
    y[2] = rnd(madd(w16(s3), w16(s2), C2, C6), sEven);
    y[6] = rnd(madd(w16(s3), w16(s2), C6, -C2), sEven);
    y[1] = rnd(madd(w16(u7), w16(u4), C1, C7), sOdd);
    y[7] = rnd(madd(w16(u7), w16(u4), C7, -C1), sOdd);
    y[5] = rnd(madd(w16(u6), w16(u5), C5, C3), sOdd);
    y[3] = rnd(madd(w16(u6), w16(u5), C3, -C5), sOdd);
}

// Rounded 65536 / (2q), letting quant multiply instead of divide: q = 5 gives 6554. For q = 1 the
// result 32768 is capped to fit a signed word.
int reciprocal(int q)
{
    return q == 0 ? 0 : std::min(32767, (65536 + q) / (2 * q));
}

int avg2(int a, int b)
{
    return ((a >> 1) & 0x7F) + ((b >> 1) & 0x7F) + ((a | b) & 1);
}
// Equals (a + b + c + d + 2) >> 2 for bytes: the high nibbles divide by 4 exactly, so only the low
// ones need rounding.
int avg4(int a, int b, int c, int d)
{
    const int high = ((a & 0xF0) >> 2) + ((b & 0xF0) >> 2) + ((c & 0xF0) >> 2) + ((d & 0xF0) >> 2);
    const int low = (((a & 0x0F) + (b & 0x0F) + (c & 0x0F) + (d & 0x0F) + 2) >> 2) & 0x3F;
    return high + low;
}
int subus(int a, int b)
{
    return std::max(0, a - b);
}

} // namespace

// A lone c[0] of 8 becomes 64, then 45 down column 0, then 15 along each row, and finally 1
// everywhere. The column pass doubles and rounds; the row pass truncates, then rounds in the last
// shift.
void idct(const int32_t c[64], int32_t out[64])
{
    int16_t x[8];
    int32_t y[8];
    int16_t mid[64];
    for (int col = 0; col < 8; ++col) {
        // Saturation comes before the scaling, which wraps: inputs outside -4096..4095 change
        // value here.
        for (int k = 0; k < 8; ++k) x[k] = w16(8 * int64_t{sat16(c[8 * k + col])});
        idctStage(x, y);
        for (int k = 0; k < 8; ++k)
            mid[8 * k + col] = sat16(w32(int64_t{w32(2 * int64_t{y[k]})} + 32768) >> 16);
    }
    for (int r = 0; r < 8; ++r) {
        idctStage(mid + 8 * r, y);
        for (int k = 0; k < 8; ++k) out[8 * r + k] = w16(int64_t{sat16(y[k] >> 16)} + 8) >> 4;
    }
}

void dequant(const int8_t levels[64], int16_t out[64], int Q, bool intra, bool advancedIntra,
             bool table)
{
    static const int chroma[32] = {0,  1,  2,  3,  4,  5,  6,  6,  7,  8,  9,  9,  10, 10, 11, 11,
                                   12, 12, 12, 13, 13, 13, 14, 14, 14, 14, 14, 15, 15, 15, 15, 15};
    const int q = table ? chroma[Q & 31] : Q;
    for (int k = 0; k < 64; ++k) {
        const int L = levels[k];
        // Zero needs its own case, since the magnitude formula below would give q or q - 1.
        if (L == 0) {
            out[k] = 0;
        } else if (intra && advancedIntra) {
            out[k] = w16(2 * L * q);
        } else {
            // For q = 4, level -3 gives 7 * 4 - 1 = 27, hence -27.
            const int mag = (2 * std::abs(L) + 1) * q - (q % 2 == 0 ? 1 : 0);
            out[k] = w16(L < 0 ? -mag : mag);
        }
    }
    // Replaces the loop's value: the first level is an unsigned byte here, so a stored -56 means
    // 200 and gives 1600.
    if (intra && !advancedIntra) out[0] = w16(8 * static_cast<uint8_t>(levels[0]));
}

void fdct(const int32_t x[64], int32_t out[64])
{
    int32_t work[64];
    for (int r = 0; r < 8; ++r) fdctStage(x + 8 * r, work + 8 * r, true);
    int32_t col[8], y[8];
    for (int c = 0; c < 8; ++c) {
        for (int k = 0; k < 8; ++k) col[k] = work[8 * k + c];
        fdctStage(col, y, false);
        for (int k = 0; k < 8; ++k) out[8 * k + c] = y[k];
    }
}

void quant(const int32_t c[64], int8_t levels[64], int q, bool intra, bool advIntra, bool fusedDc)
{
    const int64_t R = reciprocal(q);
    for (int k = 0; k < 64; ++k) {
        const int v = sat16(c[k]);
        int64_t m = std::abs(v);
        // With q = 5, -27 shrinks to 25, and 25 * 6554 >> 16 is 2, so the level is -2.
        if (!intra) m = std::max<int64_t>(0, m - q / 2);
        if (intra && advIntra) m += q / 2;
        const int level = static_cast<int>(std::min<int64_t>((m * R) >> 16, 127));
        levels[k] = static_cast<int8_t>(v < 0 ? -level : level);
    }
    if (intra && !advIntra) {
        const int c0 = sat16(c[0]);
        // The fused form truncates where the other rounds: 20 gives 2 or 3.
        const int dc = std::clamp(fusedDc ? c0 >> 3 : (c0 + 4) >> 3, 1, 254);
        levels[0] = static_cast<int8_t>(static_cast<uint8_t>(dc));
    }
}

int sad(const uint8_t* ref, const uint8_t* cur, int strideRef, int strideCur, int n, int interp,
        int limit)
{
    uint16_t lanes[4] = {};
    for (int y = 0; y < n; ++y) {
        const uint8_t* r = ref + static_cast<intptr_t>(y) * strideRef;
        const uint8_t* s = r + strideRef;
        // Modes 1 and 3 read one column past the block, and modes 2 and 3 one row below it.
        for (int x = 0; x < n; ++x) {
            int p = r[x];
            if (interp == 1) p = avg2(r[x], r[x + 1]);
            if (interp == 2) p = avg2(r[x], s[x]);
            if (interp == 3) p = avg4(r[x], r[x + 1], s[x], s[x + 1]);
            const int a = cur[static_cast<intptr_t>(y) * strideCur + x];
            // One of the two differences is always zero, so the OR yields the absolute difference.
            lanes[x % 4] = static_cast<uint16_t>(lanes[x % 4] + (subus(a, p) | subus(p, a)));
        }
    }
    const int sum = lanes[0] + lanes[1] + lanes[2] + lanes[3];
    return sum > limit ? 0x40000000 : sum;
}

} // namespace mmxmodel

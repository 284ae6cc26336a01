// The harness for the colour record: both records' YUV-to-RGB slots against a scalar model of the
// fixed-point formula, at every packing and at widths and heights around the vector steps, into
// rows with guard bytes past each row's end; both records' stretch slots against the table, for
// stretches that have a linear form and for tables that do not.
#include "codec/common/kernels/kernels.h"
#include "colour_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace
{

const ColourKernels& kV = codecKernelsMmx().colour;
const ColourKernels& kP = codecKernelsPlain().colour;

struct Record {
    const char* name;
    const ColourKernels& k;
};
const Record kRecords[] = {{"vector", kV}, {"plain", kP}};

void modelPixel(RgbPacking packing, const int rgb[3], uint8_t out[4])
{
    switch (packing) {
    case RgbPacking::Bgr24:
    case RgbPacking::Bgr32:
        out[0] = static_cast<uint8_t>(rgb[2]);
        out[1] = static_cast<uint8_t>(rgb[1]);
        out[2] = static_cast<uint8_t>(rgb[0]);
        out[3] = 0;
        break;
    case RgbPacking::Rgb555:
    case RgbPacking::Rgb565: {
        const int w = packing == RgbPacking::Rgb555
                          ? (rgb[0] & 0xF8) << 7 | (rgb[1] & 0xF8) << 2 | rgb[2] >> 3
                          : (rgb[0] & 0xF8) << 8 | (rgb[1] & 0xFC) << 3 | rgb[2] >> 3;
        out[0] = static_cast<uint8_t>(w);
        out[1] = static_cast<uint8_t>(w >> 8);
        break;
    }
    }
}

int bytesOf(RgbPacking packing)
{
    return packing == RgbPacking::Bgr24 ? 3 : packing == RgbPacking::Bgr32 ? 4 : 2;
}

constexpr uint8_t kGuard = 0xA5;

TEST(MmxKernels, ColourYuvToRgbEqualsModelAtEveryPacking)
{
    std::mt19937 rng(21);
    const RgbPacking packings[] = {RgbPacking::Bgr24, RgbPacking::Bgr32, RgbPacking::Rgb555,
                                   RgbPacking::Rgb565};
    for (const int w : {1, 2, 7, 8, 9, 15, 16, 17, 23, 24, 31, 32, 33, 40, 47, 48, 100, 176}) {
        for (const int h : {1, 2, 3, 16, 17}) {
            // Luma and chroma rows wider than the picture, as the decoder's buffers are; the
            // chroma planes of an odd picture end at its last whole pair.
            const int yStride = w + static_cast<int>(rng() % 3) * 16;
            const int cWidth = std::max(yStride / 2, 1), cHeight = std::max(h / 2, 1);
            std::vector<uint8_t> y(static_cast<size_t>(yStride) * h), u(size_t(cWidth) * cHeight),
                v(u.size());
            for (auto* plane : {&y, &u, &v})
                for (auto& b : *plane) b = static_cast<uint8_t>(rng());
            // Extremes in some pictures, where the saturation decides.
            if (h == 3)
                for (size_t i = 0; i < u.size(); ++i) u[i] = v[i] = i & 1 ? 255 : 0;
            for (const RgbPacking packing : packings) {
                const int bpp = bytesOf(packing), stride = w * bpp + 5;
                std::vector<uint8_t> want(static_cast<size_t>(stride) * h, kGuard);
                for (int r = 0; r < h; ++r)
                    for (int x = 0; x < w; ++x) {
                        const size_t c = size_t(std::min(r / 2, cHeight - 1)) * cWidth +
                                         size_t(std::min(x / 2, cWidth - 1));
                        int rgb[3];
                        colourmodel::yuvToRgb(y[size_t(r) * yStride + x], u[c], v[c], rgb);
                        uint8_t px[4];
                        modelPixel(packing, rgb, px);
                        std::copy(px, px + bpp, &want[size_t(r) * stride + size_t(x) * bpp]);
                    }
                for (const Record& rec : kRecords) {
                    std::vector<uint8_t> got(want.size(), kGuard);
                    rec.k.yuvToRgb({y.data(), u.data(), v.data(), w, h, yStride, cWidth, cWidth,
                                    cHeight, got.data(), stride},
                                   packing);
                    ASSERT_EQ(got, want) << rec.name << " " << w << "x" << h << " packing "
                                         << static_cast<int>(packing);
                }
            }
        }
    }
}

// r((v - low) x scale) limited to 0..255, 0 up to low: the stretch as the converter defines it.
LumaStretch stretchOf(int low, double scale)
{
    LumaStretch s{};
    for (int v = 0; v < 256; ++v) {
        const double x = std::clamp((v - low) * scale, 0.0, 255.0);
        s.table[v] = static_cast<uint8_t>(v <= low || std::isnan(x) ? 0 : std::trunc(x + 0.5));
    }
    lumaStretchFit(&s);
    return s;
}

void expectStretchesAsTable(const LumaStretch& s, const char* what)
{
    std::mt19937 rng(23);
    std::vector<uint8_t> src(16 * 40 + 13);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i < 512 ? i : rng());
    for (const size_t n : {size_t(0), size_t(1), size_t(15), size_t(16), size_t(17), src.size()}) {
        std::vector<uint8_t> want(n + 1, kGuard);
        for (size_t i = 0; i < n; ++i) want[i] = s.table[src[i]];
        for (const Record& rec : kRecords) {
            std::vector<uint8_t> got(n + 1, kGuard);
            rec.k.lumaStretch(src.data(), got.data(), n, s);
            ASSERT_EQ(got, want) << rec.name << " " << what << " n " << n;
        }
    }
}

TEST(MmxKernels, ColourStretchEqualsItsTable)
{
    // The default stretch has the linear form, so the vector slot runs its own arithmetic on it;
    // so do most of the decode-to-RGB API's (low, high) corrections, and the rest take the table.
    EXPECT_TRUE(stretchOf(16, 1.164).linear);
    struct Case {
        int low;
        double scale;
    };
    std::vector<Case> cases = {{16, 1.164}, {0, 1.0},   {0, 0.5},      {16, 255.0 / 219},
                               {40, 2.0},   {100, 255}, {0, 0.0},      {16, -2.0},
                               {255, 1.0},  {0, 60.0},  {16, INFINITY}};
    for (int low = 0; low < 128; low += 9)
        for (int high = low + 1; high < 256; high += 13)
            cases.push_back({low, 255.0 / (high - low)});
    int linear = 0;
    for (const Case& c : cases) {
        const LumaStretch s = stretchOf(c.low, c.scale);
        linear += s.linear;
        expectStretchesAsTable(s, "stretch");
    }
    EXPECT_GT(linear, static_cast<int>(cases.size()) * 3 / 4);
    // Tables the linear form cannot give take the table in both slots.
    LumaStretch gamma{};
    for (int v = 0; v < 256; ++v)
        gamma.table[v] = static_cast<uint8_t>(std::lround(255 * std::pow(v / 255.0, 0.45)));
    lumaStretchFit(&gamma);
    EXPECT_FALSE(gamma.linear);
    expectStretchesAsTable(gamma, "gamma");
    LumaStretch noise{};
    std::mt19937 rng(29);
    for (auto& t : noise.table) t = static_cast<uint8_t>(rng());
    lumaStretchFit(&noise);
    EXPECT_FALSE(noise.linear);
    expectStretchesAsTable(noise, "noise");
}

} // namespace

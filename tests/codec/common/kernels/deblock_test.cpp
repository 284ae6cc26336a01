/*
 * Tests the post-filter routines in two ways. The edge kernels and whole-picture deblocking are
 * compared with a second implementation that applies the edge formula one position at a time,
 * while the smoothing filters are held to invariants and hand-worked samples. Random pictures
 * carry their own coded and QUANT maps; the filter gets them as raw pointers and the model reads
 * the vectors. Expected planes are computed before the filter runs, because an in-place call
 * overwrites the picture they come from. The generators use fixed seeds, so a failure repeats.
 */
#include "codec/common/kernels/deblock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

namespace
{

// ITU-T H.263 Table J.2.
constexpr int kTableJ2[32] = {0, 1, 1, 2, 2, 3, 3, 4,  4,  4,  5,  5,  6,  6,  7,  7,
                              7, 8, 8, 8, 9, 9, 9, 10, 10, 10, 11, 11, 11, 12, 12, 12};

// Returns x unchanged up to strength, then falls at the same slope to zero at twice strength and
// stays there, keeping the sign of x. Small steps are thus smoothed and large ones left as picture
// content. With strength 12, 8 gives 8, 16 gives 16 - 8 = 8, and 24 or more gives 0. Strength 0
// gives 0 for every x.
int upDownRamp(int x, int strength)
{
    const int s = x < 0 ? -1 : 1;
    return s * std::max(0, std::abs(x) - std::max(0, 2 * (std::abs(x) - strength)));
}

// H.263 Annex J.3 for one position across an edge.
void annexJ(int& A, int& B, int& C, int& D, int strength)
{
    // The division truncates towards zero, so both signs behave alike: -9 / 8 is -1, where an
    // arithmetic shift by 3 would give -2.
    const int d = (A - 4 * B + 4 * C - D) / 8;
    const int d1 = upDownRamp(d, strength);
    // The outer samples move at most half as far as the inner ones. For 100, 100, 108, 108 at
    // strength 12, d = 24 / 8 = 3 and d1 = 3, so -8 / 4 = -2 is limited to -1 and the result is
    // 101, 103, 105, 107.
    const int d2 = std::clamp((A - D) / 4, -std::abs(d1 / 2), std::abs(d1 / 2));
    // Only B and C need the clamp. d2 is at most a quarter of A - D and has its sign, so A and D
    // move towards each other and cannot leave the byte range.
    const int a = A - d2, b = std::clamp(B + d1, 0, 255), c = std::clamp(C - d1, 0, 255),
              e = D + d2;
    A = a;
    B = b;
    C = c;
    D = e;
}

TEST(AnnexJ, EdgeKernelsMatchTheFormulaForEveryStrength)
{
    std::mt19937 rng(12);
    for (int n = 0; n < 20000; ++n) {
        uint8_t rows[4][8];
        // Samples fall within spread of a common base, so the passes range from nearly flat
        // blocks, where the ramp is still rising, to rough ones, where it has dropped to zero.
        const int base = rng() % 256, spread = 1 + rng() % 64;
        for (auto& r : rows)
            for (auto& v : r)
                v = static_cast<uint8_t>(
                    std::clamp(base + static_cast<int>(rng() % (2 * spread)) - spread, 0, 255));
        // Cycling through the table gives each QUANT index 625 of the 20000 passes.
        const int strength = kTableJ2[n % 32];
        // Left uninitialised: the kernel has to write all four rows, including samples it does not
        // alter.
        uint8_t out[4][8];
        pfEdgeHorizontal(rows[0], rows[1], rows[2], rows[3], out[0], out[1], out[2], out[3],
                         strength, 8);
        // The same positions across a vertical edge: rows of four around the edge.
        uint8_t across[8][6], acrossOut[8][6];
        // Transposes the block, so that column i of rows becomes row i here and both kernels must
        // give the same four results. The two filler bytes after them show a write past the fourth
        // sample.
        for (int i = 0; i < 8; ++i)
            for (int k = 0; k < 6; ++k) across[i][k] = acrossOut[i][k] = k < 4 ? rows[k][i] : 0x5A;
        pfEdgeVertical(&across[0][0], &acrossOut[0][0], strength, 6, 8);
        for (int i = 0; i < 8; ++i) {
            int A = rows[0][i], B = rows[1][i], C = rows[2][i], D = rows[3][i];
            annexJ(A, B, C, D, strength);
            const int want[4] = {A, B, C, D};
            for (int k = 0; k < 4; ++k) {
                ASSERT_EQ(out[k][i], want[k]) << "strength " << strength;
                ASSERT_EQ(acrossOut[i][k], want[k]);
            }
            ASSERT_EQ(acrossOut[i][4], 0x5A);
        }
    }
}

TEST(AnnexJ, WorkedExamples)
{
    EXPECT_EQ(deblockStrength[31], 12);
    for (int q = 0; q < 32; ++q) EXPECT_EQ(deblockStrength[q], kTableJ2[q]);
    // The step of 64 gives d = 192 / 8 = 24, exactly twice the strength of 12, so the ramp is zero
    // and the edge stays. The step of 8 is small enough to be smoothed.
    const struct {
        int step, a, b, c, d;
    } cases[] = {{64, 100, 100, 164, 164}, {8, 101, 103, 105, 107}};
    for (const auto& t : cases) {
        uint8_t A = 100, B = 100, C = static_cast<uint8_t>(100 + t.step), D = C;
        // Inputs and outputs are the same bytes, so this also requires the kernel to read all four
        // samples before it stores a result that it still needs as input.
        pfEdgeHorizontal(&A, &B, &C, &D, &A, &B, &C, &D, 12, 1);
        EXPECT_EQ(std::vector<int>({A, B, C, D}), std::vector<int>({t.a, t.b, t.c, t.d}))
            << "step " << t.step;
    }
}

// A 4:2:0 picture with its per-macroblock maps. The chroma planes have half the luma stride and
// half its height.
struct Picture {
    int width, height, stride, strideHeight;
    std::vector<uint8_t> y, u, v;
    std::vector<uint8_t> coded;
    std::vector<int32_t> quant, chromaQuant;
    // Counted from the stride, not the visible width, because the maps cover the padding too: a 48
    // wide picture with stride 64 has 4 entries per row, not 3.
    int mbsPerRow() const { return (stride + 15) / 16; }
    // The pointers refer to this picture's vectors, so they hold only while it lives and the
    // vectors are not resized. Without a chroma map, the model expects chroma to use the luma
    // QUANT.
    DeblockPlanes planes(bool chromaMap)
    {
        return {y.data(),     u.data(),
                v.data(),     width,
                height,       stride,
                strideHeight, coded.data(),
                quant.data(), chromaMap ? chromaQuant.data() : nullptr,
                nullptr};
    }
};

// codedPercent 0 marks no macroblock as coded and 100 marks all of them, since the draw is 0 to
// 99. QUANT stays within 1 to 31.
Picture randomPicture(std::mt19937& rng, int w, int h, int stride, int codedPercent)
{
    Picture p{w, h, stride, h, {}, {}, {}, {}, {}, {}};
    p.y.resize(static_cast<size_t>(stride) * h);
    p.u.resize(static_cast<size_t>(stride / 2) * (h / 2));
    p.v.resize(p.u.size());
    // Smooth content with small steps, so that the filter has something to do.
    for (auto* plane : {&p.y, &p.u, &p.v}) {
        int level = 128;
        for (auto& s : *plane) {
            level = std::clamp(level + static_cast<int>(rng() % 7) - 3, 0, 255);
            s = static_cast<uint8_t>(std::clamp(level + static_cast<int>(rng() % 13) - 6, 0, 255));
        }
    }
    // Rows round up, so a height of 24 has two macroblock rows and its lower half-row still has
    // map entries.
    const int mbs = p.mbsPerRow() * ((h + 15) / 16);
    for (int i = 0; i < mbs; ++i) {
        p.coded.push_back(static_cast<int>(rng() % 100) < codedPercent);
        p.quant.push_back(1 + rng() % 31);
        p.chromaQuant.push_back(1 + rng() % 31);
    }
    return p;
}

// The filter written per pixel: every horizontal edge of every plane from the input, then
// every vertical edge in place.
void modelDeblock(const Picture& in, bool chromaMap, std::vector<uint8_t> out[3])
{
    // out must arrive as a copy of the input, because only samples beside a filtered edge are
    // written below. The maps are indexed with the same row length for luma and chroma.
    const int mpr = in.mbsPerRow();
    const std::vector<uint8_t>* src[3] = {&in.y, &in.u, &in.v};
    for (int p = 0; p < 3; ++p) {
        const int w = p ? in.width / 2 : in.width, h = p ? in.height / 2 : in.height;
        const int s = p ? in.stride / 2 : in.stride, mb = p ? 8 : 16;
        const auto& quant = p && chromaMap ? in.chromaQuant : in.quant;
        std::vector<uint8_t>& o = out[p];
        const std::vector<uint8_t>& i0 = *src[p];
        // The block below or to the right supplies QUANT when it is coded; otherwise the one above
        // or to the left does.
        const auto edgeQuant = [&](int first, int second) {
            return kTableJ2[in.coded[second] ? quant[second] : quant[first]];
        };
        // Edges are 8 rows apart and each touches rows y - 2 to y + 1, so no two overlap and
        // reading from the input is the same as filtering in place. The bound keeps row y + 1
        // inside the plane.
        for (int y = 8; h > 8 && y + 1 < h; y += 8)
            for (int x = 0; x < w; ++x) {
                // In luma, row 8 lies inside a macroblock, so both indices agree (6 / 16 and 10 /
                // 16 are 0); row 16 separates two. In chroma, every edge is a macroblock edge. One
                // coded side is enough to filter.
                const int up = (y - 2) / mb * mpr + x / mb, down = (y + 2) / mb * mpr + x / mb;
                if (!in.coded[up] && !in.coded[down]) continue;
                int A = i0[(y - 2) * s + x], B = i0[(y - 1) * s + x], C = i0[y * s + x],
                    D = i0[(y + 1) * s + x];
                annexJ(A, B, C, D, edgeQuant(up, down));
                o[(y - 2) * s + x] = static_cast<uint8_t>(A);
                o[(y - 1) * s + x] = static_cast<uint8_t>(B);
                o[y * s + x] = static_cast<uint8_t>(C);
                o[(y + 1) * s + x] = static_cast<uint8_t>(D);
            }
        // Reads from the output, so samples near a crossing of edges enter this pass already
        // filtered by the first. Swapping the passes would change them.
        for (int x = 8; w > 8 && x + 1 < w; x += 8)
            for (int y = 0; y < h; ++y) {
                const int l = y / mb * mpr + (x - 8) / mb, r = y / mb * mpr + x / mb;
                if (!in.coded[l] && !in.coded[r]) continue;
                uint8_t* row = &o[y * s + x - 2];
                int A = row[0], B = row[1], C = row[2], D = row[3];
                annexJ(A, B, C, D, edgeQuant(l, r));
                row[0] = static_cast<uint8_t>(A);
                row[1] = static_cast<uint8_t>(B);
                row[2] = static_cast<uint8_t>(C);
                row[3] = static_cast<uint8_t>(D);
            }
    }
}

TEST(PfDeblock, WholePicturesMatchThePerPixelModel)
{
    std::mt19937 rng(40);
    const struct {
        int w, h, stride;
    } sizes[] = {{16, 16, 16}, {176, 144, 176}, {112, 80, 112}, {48, 32, 64}, {40, 24, 48}};
    for (const auto& sz : sizes)
        for (int codedPercent : {0, 40, 100})
            for (int mode = 0; mode < 4; ++mode) { // in place or not, chroma map or not
                Picture pic = randomPicture(rng, sz.w, sz.h, sz.stride, codedPercent);
                const bool inPlace = mode & 1, chromaMap = mode & 2;
                // Taken before the filter runs, and seeded with the input as modelDeblock
                // requires.
                std::vector<uint8_t> want[3] = {pic.y, pic.u, pic.v};
                modelDeblock(pic, chromaMap, want);
                // Starting from zeros means the separate-output case also checks that unfiltered
                // samples are copied across.
                std::vector<uint8_t> out[3] = {std::vector<uint8_t>(pic.y.size(), 0),
                                               std::vector<uint8_t>(pic.u.size(), 0),
                                               std::vector<uint8_t>(pic.v.size(), 0)};
                const std::vector<uint8_t> before[3] = {pic.y, pic.u, pic.v};
                if (inPlace) {
                    pfDeblock(pic.planes(chromaMap), {pic.y.data(), pic.u.data(), pic.v.data()});
                    out[0] = pic.y;
                    out[1] = pic.u;
                    out[2] = pic.v;
                } else {
                    pfDeblock(pic.planes(chromaMap), {out[0].data(), out[1].data(), out[2].data()});
                    EXPECT_EQ(pic.y, before[0]) << "the input stays untouched";
                }
                for (int p = 0; p < 3; ++p) {
                    // Only the visible area is compared; the stride padding is left out.
                    const int w = p ? sz.w / 2 : sz.w, h = p ? sz.h / 2 : sz.h;
                    const int s = p ? sz.stride / 2 : sz.stride;
                    for (int y = 0; y < h; ++y)
                        for (int x = 0; x < w; ++x) {
                            if (codedPercent == 0) {
                                ASSERT_EQ(out[p][y * s + x], before[p][y * s + x]);
                            }
                            ASSERT_EQ(out[p][y * s + x], want[p][y * s + x])
                                << sz.w << "x" << sz.h << " plane " << p << " at " << x << "," << y
                                << " mode " << mode << " coded " << codedPercent;
                        }
                }
            }
}

TEST(PfDeblock, A16x16LumaPlaneHasOneEdgeEachWay)
{
    std::mt19937 rng(3);
    Picture pic = randomPicture(rng, 16, 16, 16, 100);
    // Only four levels, 60 apart, so samples away from the edge differ sharply and an unwanted
    // write there would show.
    for (auto& v : pic.y) v = static_cast<uint8_t>(rng() % 4 * 60);
    const std::vector<uint8_t> before = pic.y;
    pfDeblock(pic.planes(false), {pic.y.data(), pic.u.data(), pic.v.data()});
    bool changed = false;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            // The only edges are at row 8 and column 8, and each changes two samples on either
            // side, hence 6 to 9.
            const bool nearEdge = (y >= 6 && y <= 9) || (x >= 6 && x <= 9);
            if (!nearEdge) {
                ASSERT_EQ(pic.y[16 * y + x], before[16 * y + x]) << x << "," << y;
            }
            changed |= pic.y[16 * y + x] != before[16 * y + x];
        }
    EXPECT_TRUE(changed);
}

TEST(PfWeakSmooth, NotCodedPlanesAndFlatAreas)
{
    std::mt19937 rng(6);
    Picture pic = randomPicture(rng, 48, 32, 48, 0);
    std::vector<uint8_t> out[3] = {std::vector<uint8_t>(pic.y.size()),
                                   std::vector<uint8_t>(pic.u.size()),
                                   std::vector<uint8_t>(pic.v.size())};
    ASSERT_EQ(pfWeakSmooth(pic.planes(false), {out[0].data(), out[1].data(), out[2].data()}), 0);
    EXPECT_EQ(out[0], pic.y);
    EXPECT_EQ(out[1], pic.u);
    EXPECT_EQ(out[2], pic.v);

    // A flat plane of 16 at QUANT 8: the vertical pass adds 16 / 8 = 2 (thresholds 2), the
    // horizontal pass adds 18 / 8 = 2 more inside the filtered ranges; the rest stays.
    Picture flat = randomPicture(rng, 48, 32, 48, 100);
    std::fill(flat.y.begin(), flat.y.end(), 16);
    std::fill(flat.quant.begin(), flat.quant.end(), 8);
    ASSERT_EQ(pfWeakSmooth(flat.planes(false), {out[0].data(), out[1].data(), out[2].data()}), 0);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 48; ++x) {
            // Columns 3 to 42 take the first addition in every row, giving 18; rows 3 to 26 of
            // those columns take the second, giving 20. Columns outside that range stay at 16
            // throughout.
            const bool inRange = x >= 3 && x <= 48 - 6;
            const int want = !inRange ? 16 : (y >= 3 && y <= 32 - 6) ? 20 : 18;
            ASSERT_EQ(out[0][48 * y + x], want) << x << "," << y;
        }
}

TEST(PfAdaptiveSmooth, QuantOneAndFlatPlanesChangeNothing)
{
    std::mt19937 rng(8);
    std::vector<uint8_t> src(64 * 48), dst(src.size());
    for (auto& v : src) v = static_cast<uint8_t>(rng());
    // One entry per 16 x 16 block of the 64 x 48 plane. At QUANT 1 even random noise must come
    // through unchanged.
    std::vector<int32_t> quant(4 * 3, 1);
    pfAdaptiveSmooth(src.data(), 64, 48, quant.data(), 0, dst.data());
    EXPECT_EQ(dst, src);
    std::fill(src.begin(), src.end(), 77);
    for (int32_t q : {2, 10, 31}) {
        std::fill(quant.begin(), quant.end(), q);
        pfAdaptiveSmooth(src.data(), 64, 48, quant.data(), 0, dst.data());
        EXPECT_EQ(dst, src) << q;
    }
}

TEST(PfAdaptiveSmooth, SmallStepAtHighQuantIsSpreadOverSixSamples)
{
    // A step of 4 at the edge x = 8 of a 16 x 8 plane (no vertical pass below 16 rows). At
    // QUANT 31 both spans reach 6; the row becomes 100 (5x), 101, 101, 102 | 102, 103, 103,
    // 104 (5x), worked from the sevenths of the span-6 rule.
    std::vector<uint8_t> src(16 * 8), dst(src.size());
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) src[16 * y + x] = x < 8 ? 100 : 104;
    const int32_t quant[1] = {31};
    pfAdaptiveSmooth(src.data(), 16, 8, quant, 0, dst.data());
    // Samples 5 to 10 are 100 + 4k / 7 for k = 1 to 6: 100.57, 101.14, 101.71, 102.29, 102.86 and
    // 103.43, each rounded to nearest.
    const std::vector<uint8_t> want = {100, 100, 100, 100, 100, 101, 101, 102,
                                       102, 103, 103, 104, 104, 104, 104, 104};
    for (int y = 0; y < 8; ++y)
        EXPECT_EQ(std::vector<uint8_t>(dst.begin() + 16 * y, dst.begin() + 16 * y + 16), want);

    // The same step down the columns of an 8 x 16 chroma plane takes the vertical pass.
    std::vector<uint8_t> col(8 * 16), out(col.size());
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 8; ++x) col[8 * y + x] = y < 8 ? 100 : 104;
    // Chroma has one entry per 8 x 8 block, so this 8 x 16 plane needs two.
    const int32_t chromaQuant[2] = {31, 31};
    pfAdaptiveSmooth(col.data(), 8, 16, chromaQuant, 1, out.data());
    for (int y = 0; y < 16; ++y) EXPECT_EQ(out[8 * y + 3], want[y]) << y;
}

TEST(PfAdaptiveSmooth, VerticalSpanThreeReusesTheRoundedDestination)
{
    // Down the columns: 100 above the edge, then 104, 104, 104 and 110 from row 11. At QUANT 31
    // the lower span stops at 3 (|110 - 104| > 4), the upper one reaches 6. Worked by hand:
    // row 8 = (100 + 104 + 104) / 3 -> 103; row 9 = (104 + 104 + 103) / 3 from the rounded
    // bytes -> 104; row 7 = 712 / 7 -> 102; rows 6 and 5 step down by 4 / 7 -> 101, 101.
    std::vector<uint8_t> src(8 * 16), dst(src.size());
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 8; ++x) src[8 * y + x] = y < 8 ? 100 : y < 11 ? 104 : 110;
    const int32_t quant[2] = {31, 31};
    pfAdaptiveSmooth(src.data(), 8, 16, quant, 1, dst.data());
    // The 712 behind row 7 is rows 4 to 10 of the source, four of 100 and three of 104; 712 / 7 =
    // 101.71 rounds to 102.
    const int want[16] = {100, 100, 100, 100, 100, 101, 101, 102,
                          103, 104, 104, 110, 110, 110, 110, 110};
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 8; ++x) ASSERT_EQ(dst[8 * y + x], want[y]) << x << "," << y;
}

TEST(PfAdaptiveSmooth, LaterLargerPlanesAreSafe)
{
    std::mt19937 rng(9);
    // The sizes grow, so each later call handles a larger plane than the one before it in the same
    // process.
    for (int size : {16, 64, 176}) {
        std::vector<uint8_t> src(size * size), dst(src.size());
        for (auto& v : src) v = static_cast<uint8_t>(rng() % 8 + 120);
        std::vector<int32_t> quant((size / 16) * (size / 16), 20);
        pfAdaptiveSmooth(src.data(), size, size, quant.data(), 0, dst.data());
        // The source holds only 120 to 127, so a result averaged from it can differ by at most 7.
        for (size_t i = 0; i < src.size(); ++i)
            ASSERT_LE(std::abs(dst[i] - src[i]), 8) << "smoothing stays within the local range";
    }
}

TEST(SegmentMap, DiffersOnlyInsideTheMap)
{
    // Two rows of three: 1 1 2 above 3 1 2. The calls take the column first, then the row; a
    // missing map or a neighbour outside it counts as no difference.
    const int32_t values[] = {1, 1, 2, 3, 1, 2};
    const DeblockSegmentMap map{3, 2, values};
    EXPECT_EQ(pfSegmentDiffersRight(nullptr, 0, 0), 0);
    EXPECT_EQ(pfSegmentDiffersRight(&map, 0, 0), 0);
    EXPECT_EQ(pfSegmentDiffersRight(&map, 1, 0), 1);
    EXPECT_EQ(pfSegmentDiffersRight(&map, 2, 0), 0) << "last column";
    EXPECT_EQ(pfSegmentDiffersBelow(&map, 0, 0), 1);
    EXPECT_EQ(pfSegmentDiffersBelow(&map, 1, 0), 0);
    EXPECT_EQ(pfSegmentDiffersBelow(&map, 2, 1), 0) << "last row";
}

} // namespace

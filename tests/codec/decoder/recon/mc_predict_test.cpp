// Decoder prediction against models written from H.263 itself: the vector split and chroma
// vector rules, the PB B-block regions of Annex G (bidirectional where the backward footprint
// lies inside the co-located P macroblock, forward elsewhere) and the Annex M forward-only and
// backward-only forms, and Annex F overlapped compensation through the delayed (pending)
// scheme against the same rows predicted with every vector known.
#include "codec/decoder/h263/mv_decode.h"
#include "codec/decoder/recon/mc_obmc.h"
#include "codec/decoder/recon/mc_pb.h"
#include "codec/decoder/recon/mc_predict.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

namespace
{

// ---- Models (vectors in half samples, as H.263 codes them).

int floorDiv2(int v)
{
    return v >= 0 ? v / 2 : -((-v + 1) / 2);
}

struct Plane {
    int w, h;
    std::vector<uint8_t> s;
    int at(int x, int y) const
    {
        return s[size_t(std::clamp(y, 0, h - 1)) * w + std::clamp(x, 0, w - 1)];
    }
};

Plane randomPlane(int w, int h, std::mt19937& rng)
{
    Plane p{w, h, std::vector<uint8_t>(size_t(w) * h)};
    // Smooth enough for half samples to matter, noisy enough for every sample to differ.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p.s[size_t(y) * w + x] = uint8_t((x * 7 + y * 13 + rng() % 40) & 255);
    return p;
}

// The sample at (x, y) displaced by (hvx, hvy) half samples, the border repeated, rounding 0.
int predict(const Plane& p, int x, int y, int hvx, int hvy)
{
    const int ix = x + floorDiv2(hvx), iy = y + floorDiv2(hvy);
    const int hx = hvx & 1, hy = hvy & 1;
    const int a = p.at(ix, iy), b = p.at(ix + hx, iy), c = p.at(ix, iy + hy),
              d = p.at(ix + hx, iy + hy);
    if (hx && hy) return (a + b + c + d + 2) >> 2;
    if (hx) return (a + b + 1) >> 1;
    if (hy) return (a + c + 1) >> 1;
    return a;
}

// Chroma displacement in half chroma samples: one luma vector halved with quarter positions
// moved to the half, and the sum of four luma vectors by the sixteenth table of Annex F.
int chromaOne(int hv)
{
    if ((hv & 1) == 0) return hv / 2;
    const int m = std::abs(hv);
    return (hv < 0 ? -1 : 1) * (2 * (m / 4) + 1);
}
int chromaFour(int sum)
{
    static const int kSixteenth[16] = {0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2};
    const int m = std::abs(sum);
    return (sum < 0 ? -1 : 1) * (2 * (m / 16) + kSixteenth[m % 16]);
}

TEST(McPredict, VectorSplitAndChromaRules)
{
    struct Split {
        int v, integer, half;
    };
    for (const Split& c :
         std::vector<Split>{{-5, -1, 1}, {-10, -1, 0}, {15, 1, 1}, {0, 0, 0}, {-15, -2, 1}}) {
        const McPosition p = mcSplitMv(c.v, 0, 0, 0);
        EXPECT_EQ(p.x, c.integer) << c.v;
        EXPECT_EQ(p.hx, c.half) << c.v;
    }
    // One vector: 15 tenths gives 0 plus half, -5 gives -1 plus half, 20 gives 1.
    for (int hv = -40; hv <= 40; ++hv) {
        const int32_t mv[4] = {5 * hv, 5 * hv, 5 * hv, 5 * hv}, zero[4] = {};
        const McPosition one = mcChromaPos1Mv(0, 0, mv, zero);
        const McPosition four = mcChromaPos4Mv(0, 0, mv, zero);
        const int c = chromaOne(hv);
        EXPECT_EQ(one.x, floorDiv2(c)) << hv;
        EXPECT_EQ(one.hx, c & 1) << hv;
        EXPECT_EQ(four.x, one.x) << "four equal vectors give the one-vector result " << hv;
        EXPECT_EQ(four.hx, one.hx) << hv;
    }
    // Four vectors by their sum: every sum over a range, through several splits of it.
    for (int sum = -70; sum <= 70; ++sum) {
        const int a = sum / 4, b = sum / 3;
        const int32_t mv[4] = {5 * a, 5 * b, 5 * (sum - a - b - 1), 5};
        const int32_t zero[4] = {};
        const McPosition p = mcChromaMvFromFour(mv, zero);
        const int c = chromaFour(sum);
        EXPECT_EQ(p.x, floorDiv2(c)) << sum;
        EXPECT_EQ(p.hx, c & 1) << sum;
    }
    // Sums of -15 and 70 tenths.
    const int32_t m15[4] = {-5, -5, -5, 0}, m70[4] = {20, 20, 20, 10}, zero[4] = {};
    EXPECT_EQ(mcChromaMvFromFour(m15, zero).x, -1);
    EXPECT_EQ(mcChromaMvFromFour(m15, zero).hx, 1);
    EXPECT_EQ(mcChromaMvFromFour(m70, zero).x, 1);
    EXPECT_EQ(mcChromaMvFromFour(m70, zero).hx, 0);

    const int32_t clip[64] = {-600, 700, 255, 0, -1, 256, 128};
    uint8_t out[64];
    mcStoreClipped(clip, out, 8);
    EXPECT_EQ(std::vector<int>(out, out + 7), (std::vector<int>{0, 255, 255, 0, 0, 255, 128}));
}

// ---- PB B blocks.

struct PbCase {
    const char* name;
    int bPrediction; // 0 bidirectional, 1 forward only, 2 backward only
    int fourVectors;
    int fwd[4][2]; // half samples
    int bwd[4][2];
};

TEST(McPbBlock, RegionsFollowTheBackwardFootprint)
{
    std::mt19937 rng(145);
    const int W = 64, H = 64, cw = W / 2, ch = H / 2;
    const Plane fy = randomPlane(W, H, rng), fu = randomPlane(cw, ch, rng),
                fv = randomPlane(cw, ch, rng);
    const Plane by = randomPlane(W, H, rng), bu = randomPlane(cw, ch, rng),
                bv = randomPlane(cw, ch, rng);
    const int mbx = 1, mby = 1, lx = 16 * mbx, ly = 16 * mby, cx = 8 * mbx, cy = 8 * mby;
    auto same4 = [](int x, int y) {
        PbCase c{};
        for (auto& v : c.bwd) v[0] = x, v[1] = y;
        return c;
    };
    std::vector<PbCase> cases;
    // Backward vectors of 0, -20, 5 and 160 tenths (0, -4, 1 and 32 half samples), across and down.
    for (int hv : {0, -4, 1, 32, -3, 7}) {
        PbCase c = same4(hv, 0);
        c.name = "across";
        for (auto& v : c.fwd) v[0] = 3, v[1] = -2;
        cases.push_back(c);
        PbCase d = same4(1, hv);
        d.name = "down";
        for (auto& v : d.fwd) v[0] = -6, v[1] = 5;
        cases.push_back(d);
    }
    PbCase four{"four vectors",
                0,
                1,
                {{2, 1}, {-3, 0}, {0, 5}, {7, -7}},
                {{-2, 3}, {5, -1}, {-9, 0}, {1, 1}}};
    cases.push_back(four);
    PbCase backOnly{"backward only, four vectors", 2, 1, {}, {{-2, 3}, {5, -1}, {-9, 0}, {1, 1}}};
    cases.push_back(backOnly);
    PbCase backZero{"backward only, zero vectors", 2, 0, {}, {}};
    cases.push_back(backZero);
    PbCase fwdOnly{"forward only",
                   1,
                   0,
                   {{9, -3}, {9, -3}, {9, -3}, {9, -3}},
                   {{-8, 2}, {-8, 2}, {-8, 2}, {-8, 2}}};
    cases.push_back(fwdOnly);

    for (const PbCase& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.name << " bwd " << c.bwd[0][0] << "," << c.bwd[0][1]);
        const uint8_t kSentinel = 77;
        std::vector<uint8_t> oy(size_t(W) * H, kSentinel), ou(size_t(cw) * ch, kSentinel),
            ov(size_t(cw) * ch, kSentinel);
        int32_t fmx[4], fmy[4], bmx[4], bmy[4];
        for (int k = 0; k < 4; ++k) {
            fmx[k] = 5 * c.fwd[k][0], fmy[k] = 5 * c.fwd[k][1];
            bmx[k] = 5 * c.bwd[k][0], bmy[k] = 5 * c.bwd[k][1];
        }
        DecMvStore store{};
        PendingMbStore pending{};
        McPbParams p{};
        p.fwdRefY = fy.s.data(), p.fwdRefU = fu.s.data(), p.fwdRefV = fv.s.data();
        p.bwdRefY = by.s.data(), p.bwdRefU = bu.s.data(), p.bwdRefV = bv.s.data();
        p.dstY = oy.data() + ly * W + lx;
        p.dstU = ou.data() + cy * cw + cx;
        p.dstV = ov.data() + cy * cw + cx;
        p.chromaX = cx, p.chromaY = cy, p.chromaWidth = cw, p.chromaHeight = ch;
        p.mvStore = &store;
        p.fwdMvX = fmx, p.fwdMvY = fmy, p.bwdMvX = bmx, p.bwdMvY = bmy;
        p.obmcPosition = 0;
        p.extendedVectors = 1;
        p.fourVectors = c.fourVectors;
        p.pendingStore = &pending;
        p.bPrediction = c.bPrediction;
        ASSERT_EQ(mcPredictPbBlock(&p), 0);

        // Luma: each sample's own block's vectors; the backward footprint must stay inside the
        // co-located P macroblock for the backward part to count.
        int wrong = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const int k = c.fourVectors ? (y / 8) * 2 + x / 8 : 0;
                const int vx = c.bwd[k][0], vy = c.bwd[k][1];
                const bool inside = x + floorDiv2(vx) >= 0 && x + floorDiv2(vx) + (vx & 1) <= 15 &&
                                    y + floorDiv2(vy) >= 0 && y + floorDiv2(vy) + (vy & 1) <= 15;
                const int f = predict(fy, lx + x, ly + y, c.fwd[k][0], c.fwd[k][1]);
                const int b = predict(by, lx + x, ly + y, vx, vy);
                int want = f;
                if (c.bPrediction == 0 && inside) want = (f + b) >> 1;
                if (c.bPrediction == 2) want = inside ? b : kSentinel;
                if (c.bPrediction == 1) want = f;
                wrong += oy[size_t(ly + y) * W + lx + x] != want;
            }
        EXPECT_EQ(wrong, 0) << "luma samples off the region rule";
        // Nothing outside the macroblock.
        int outside = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                if (x < lx || x >= lx + 16 || y < ly || y >= ly + 16)
                    outside += oy[size_t(y) * W + x] != kSentinel;
        EXPECT_EQ(outside, 0);

        // Chroma: forward by the forward vectors' chroma rule, backward region by the
        // displacement of the four backward vectors.
        int fsx = 0, fsy = 0, bsx = 0, bsy = 0;
        for (int k = 0; k < 4; ++k)
            fsx += c.fwd[k][0], fsy += c.fwd[k][1], bsx += c.bwd[k][0], bsy += c.bwd[k][1];
        const int fcx = c.fourVectors ? chromaFour(fsx) : chromaOne(c.fwd[0][0]);
        const int fcy = c.fourVectors ? chromaFour(fsy) : chromaOne(c.fwd[0][1]);
        const int bcx = c.fourVectors ? chromaFour(bsx) : chromaOne(c.bwd[0][0]);
        const int bcy = c.fourVectors ? chromaFour(bsy) : chromaOne(c.bwd[0][1]);
        for (int plane = 0; plane < 2; ++plane) {
            const Plane& fp = plane ? fv : fu;
            const Plane& bp = plane ? bv : bu;
            const std::vector<uint8_t>& o = plane ? ov : ou;
            int bad = 0;
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) {
                    const bool inside =
                        x + floorDiv2(bcx) >= 0 && x + floorDiv2(bcx) + (bcx & 1) <= 7 &&
                        y + floorDiv2(bcy) >= 0 && y + floorDiv2(bcy) + (bcy & 1) <= 7;
                    const int f = predict(fp, cx + x, cy + y, fcx, fcy);
                    const int b = predict(bp, cx + x, cy + y, bcx, bcy);
                    int want = f;
                    if (c.bPrediction == 0 && inside) want = (f + b) >> 1;
                    if (c.bPrediction == 2) want = inside ? b : kSentinel;
                    bad += o[size_t(cy + y) * cw + cx + x] != want;
                }
            EXPECT_EQ(bad, 0) << (plane ? "V" : "U");
        }
    }
}

// The region rule's spans for four backward vectors: 0 whole, -20 tenths leaves two columns at the
// left forward-only, 5 the last column, 160 all of it.
TEST(McPbBlock, SpansOfTheBackwardVector)
{
    struct Span {
        int tenths, first, last;
    };
    for (const Span& s :
         std::vector<Span>{{0, 0, 15}, {-20, 2, 15}, {5, 0, 14}, {160, 0, -1}, {-160, 16, 15}}) {
        const McPosition v = mcSplitMv(s.tenths, 0, 0, 0);
        const PbSpan span = pbLumaSpan(v.x, v.hx, 16);
        EXPECT_EQ(span.first, s.first) << s.tenths;
        EXPECT_EQ(span.last, s.last) << s.tenths;
    }
}

// ---- Overlapped compensation: the delayed scheme against every vector known.

enum MbKind { kOneVector, kFourVectors, kNotCoded, kIntra };

struct MbPlan {
    MbKind kind;
    int32_t vx[4], vy[4];
    int32_t residual[4][64];
    int cbp;
};

TEST(McObmc, DelayedRowsEqualPredictionWithAllVectorsKnown)
{
    std::mt19937 rng(144);
    const int cols = 6, rows = 3, W = 16 * cols, H = 16 * rows;
    for (int trial = 0; trial < 12; ++trial) {
        SCOPED_TRACE(::testing::Message() << "trial " << trial);
        const Plane ref = randomPlane(W, H, rng);
        std::vector<uint8_t> delayed(size_t(W) * H, 0), known(size_t(W) * H, 0);
        DecMvStore store{};
        uint16_t err = 0;
        mvsSetup(&store, cols - 1, W, H, &err);
        ASSERT_EQ(err, 0);
        PendingMbStore pending{};
        std::vector<MbPlan> plan(size_t(cols) * rows);
        const int tag = 5;
        for (int mby = 0; mby < rows; ++mby)
            for (int mbx = 0; mbx < cols; ++mbx) {
                MbPlan& m = plan[size_t(mby) * cols + mbx];
                const int r = int(rng() % 10);
                m.kind = r < 4 ? kOneVector : r < 7 ? kFourVectors : r < 9 ? kNotCoded : kIntra;
                // Mostly inter rows; the first trials have no intra or not-coded macroblocks.
                if (trial < 3) m.kind = r < 5 ? kOneVector : kFourVectors;
                m.cbp = m.kind <= kFourVectors ? int(rng() % 16) : 0;
                for (auto& blk : m.residual)
                    for (int32_t& v : blk) v = int32_t(rng() % 41) - 20;
                int left = 0, top = 0;
                mvNeighbourAvailability(&store, mbx, mby, -1, cols, &left, &top);
                const int x = 16 * mbx, y = 16 * mby;
                uint8_t* dst = delayed.data() + size_t(y) * W + x;
                const int pos = cols == 1 ? 2 : mbx == 0 ? -1 : mbx == cols - 1 ? 1 : 0;
                for (int k = 0; k < 4; ++k) m.vx[k] = m.vy[k] = 0;
                if (m.kind == kOneVector || m.kind == kFourVectors) {
                    const int n = m.kind == kFourVectors ? 4 : 1;
                    for (int k = 0; k < n; ++k) {
                        uint16_t e = 0;
                        int vx = 0, vy = 0;
                        mvDecodeH263(&store, 5 * (int(rng() % 25) - 12), 5 * (int(rng() % 25) - 12),
                                     &vx, &vy, n == 4 ? k : 0, n == 4, 1, 0, mbx, mby, tag, 1, &e,
                                     1, 1);
                        // A vector out of range stands as computed.
                        ASSERT_TRUE(e == 0 || e == kMvsOutOfRange) << e;
                        m.vx[k] = vx, m.vy[k] = vy;
                    }
                    if (n == 1)
                        for (int k = 1; k < 4; ++k) m.vx[k] = m.vx[0], m.vy[k] = m.vy[0];
                } else if (m.kind == kNotCoded) {
                    mvsSetNotCoded(&store.store, mbx, mby, tag);
                } else {
                    mvsSetIntra(&store.store, mbx, mby, tag);
                }
                if (m.kind == kIntra) {
                    mcFinishPendingMb(ref.s.data(), dst, x, y, W, H, &store, &pending, 1, pos, 0);
                    pending.pCbp = 0;
                    for (int r2 = 0; r2 < 16; ++r2)
                        std::fill_n(dst + size_t(r2) * W, 16, uint8_t(200));
                    continue;
                }
                mcObmcInterMb(ref.s.data(), dst, x, y, W, H, &store, &pending, m.vx, m.vy, pos, 0);
                // The block decoder keeps the residual while the macroblock is pending and adds it
                // at once when the macroblock was finished now.
                if (pos <= 0) {
                    std::copy(&m.residual[0][0], &m.residual[0][0] + 256, &pending.pLuma[0][0]);
                    pending.pCbp = m.cbp;
                } else {
                    mcAddResidual(m.residual, m.cbp, dst, W);
                    pending.pCbp = 0;
                }
            }
        mvsFree(&store.store);

        // Every vector known: own vectors, and for the remote ones the neighbours' (outside the
        // picture or intra: the block's own; not coded: zero).
        auto vec = [&](int mbx, int mby, int k, int own, int32_t ownX, int32_t ownY, int32_t* ox,
                       int32_t* oy) {
            if (mbx < 0 || mbx >= cols || mby < 0 || mby >= rows) {
                *ox = ownX, *oy = ownY;
                return;
            }
            const MbPlan& n = plan[size_t(mby) * cols + mbx];
            (void)own;
            if (n.kind == kIntra) {
                *ox = ownX, *oy = ownY;
            } else if (n.kind == kNotCoded) {
                *ox = *oy = 0;
            } else {
                *ox = n.vx[k], *oy = n.vy[k];
            }
        };
        for (int mby = 0; mby < rows; ++mby)
            for (int mbx = 0; mbx < cols; ++mbx) {
                const MbPlan& m = plan[size_t(mby) * cols + mbx];
                uint8_t* dst = known.data() + size_t(16 * mby) * W + 16 * mbx;
                if (m.kind == kIntra) {
                    for (int r2 = 0; r2 < 16; ++r2)
                        std::fill_n(dst + size_t(r2) * W, 16, uint8_t(200));
                    continue;
                }
                int32_t rx[6], ry[6];
                vec(mbx - 1, mby, 1, 0, m.vx[0], m.vy[0], &rx[0], &ry[0]);
                vec(mbx - 1, mby, 3, 2, m.vx[2], m.vy[2], &rx[1], &ry[1]);
                vec(mbx, mby - 1, 2, 0, m.vx[0], m.vy[0], &rx[2], &ry[2]);
                vec(mbx, mby - 1, 3, 1, m.vx[1], m.vy[1], &rx[3], &ry[3]);
                vec(mbx + 1, mby, 0, 1, m.vx[1], m.vy[1], &rx[4], &ry[4]);
                vec(mbx + 1, mby, 2, 3, m.vx[3], m.vy[3], &rx[5], &ry[5]);
                mcObmcLuma(W, H, dst, 16 * mbx, 16 * mby, ref.s.data(), m.vx, m.vy, rx, ry, 0);
                mcAddResidual(m.residual, m.cbp, dst, W);
            }
        int differ = 0;
        for (size_t i = 0; i < known.size(); ++i) differ += known[i] != delayed[i];
        EXPECT_EQ(differ, 0);
    }
}

} // namespace

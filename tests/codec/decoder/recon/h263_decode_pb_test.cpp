// PB frames through the whole decoder: an intra picture and a PB frame written with our
// encoder's writers (no outside writer makes PB frames), decoded by the core, the P picture
// against a half-sample prediction of the intra picture and the B picture against the Annex G
// rule: the average of the forward and backward predictions where the backward footprint lies
// inside the co-located P macroblock, the forward prediction elsewhere.
#include "codec/encoder/bitstream/h263_header_writer.h"
#include "codec/encoder/bitstream/h263_mb_writer.h"
#include "codec/encoder/enc_context.h"
#include "codec/encoder/enc_instance.h"
#include "tests/codec/decoder/h263_test_driver.h"
#include "tests/codec/encoder/h263_picture_maker.h"
#include "tests/support/audio_tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

namespace
{

int floorDiv2(int v)
{
    return v >= 0 ? v / 2 : -((-v + 1) / 2);
}

int sampleAt(const std::vector<uint8_t>& p, int w, int h, int x, int y)
{
    return p[size_t(std::clamp(y, 0, h - 1)) * w + std::clamp(x, 0, w - 1)];
}

// The sample at (x, y) displaced by (hvx, hvy) half samples, the border repeated.
int predict(const std::vector<uint8_t>& p, int w, int h, int x, int y, int hvx, int hvy)
{
    const int ix = x + floorDiv2(hvx), iy = y + floorDiv2(hvy), hx = hvx & 1, hy = hvy & 1;
    const int a = sampleAt(p, w, h, ix, iy), b = sampleAt(p, w, h, ix + hx, iy);
    const int c = sampleAt(p, w, h, ix, iy + hy), d = sampleAt(p, w, h, ix + hx, iy + hy);
    if (hx && hy) return (a + b + c + d + 2) >> 2;
    if (hx) return (a + b + 1) >> 1;
    if (hy) return (a + c + 1) >> 1;
    return a;
}

// A luma vector in half samples as a chroma one: halved, quarter positions to the half.
int chromaOf(int hv)
{
    if ((hv & 1) == 0) return hv / 2;
    return (hv < 0 ? -1 : 1) * (2 * (std::abs(hv) / 4) + 1);
}

// H.263 direct-mode vectors with TRB 1 and TRD 2, in half samples: forward TRB/TRD of the P
// vector plus MVDB, backward forward minus the P vector with an MVDB, else (TRB-TRD)/TRD of it.
int forwardOf(int v, int mvdb)
{
    return v / 2 + mvdb;
}
int backwardOf(int v, int mvdb)
{
    return mvdb ? forwardOf(v, mvdb) - v : -v / 2;
}

// A PB frame whose macroblocks all carry P vector (vx, vy) and MVDB (bx, by), half samples, no
// residuals, with unrestricted vectors so that every vector may leave the picture.
std::vector<uint8_t> pbPicture(int vx, int vy, int bx, int by)
{
    EncContext* c = encCreate(0);
    EncParams* p = c->params;
    p->sourceFormat = ENC_FORMAT_QCIF;
    p->codedWidth = 176;
    p->codedHeight = 144;
    p->pbFrames = 1;
    p->unrestrictedMv = 1;
    std::vector<uint8_t> buffer(1 << 16, 0), out;
    if (encFramesAlloc(c) && encReferenceRemake(c)) {
        bwAttach(c->bitstream->writer, buffer.data(), uint32_t(buffer.size()));
        encBitCountersClear(c->bitstream->counters);
        c->pictureType = 1;
        c->pbPicture = 1;
        c->umvPlain = 1;
        c->trb = 1;
        c->dbquant = 0;
        c->temporalReference = 2;
        c->interQpNow = 8;
        EXPECT_EQ(h263PutPictureHeader(c), 0);
        const bool mvdb = bx || by;
        for (uint32_t mb = 0; mb < 99; ++mb) {
            c->modbKind = int16_t(mvdb ? 1 : 0);
            EXPECT_GE(h263PutMbHeader(c, MB_INTER, 0, 0, 0, 0), 0);
            // Every macroblock predicts the vector of the first: the first codes it whole.
            const int32_t dx[4] = {mb ? 0 : vx}, dy[4] = {mb ? 0 : vy};
            const int32_t px[4] = {mb ? vx : 0}, py[4] = {mb ? vy : 0};
            EXPECT_GE(h263PutMvs(c, 0, dx, dy, px, py, bx, by), 0);
        }
        h263PutAlign(c->bitstream);
        const EncBitWriter* w = c->bitstream->writer;
        out.assign(w->start, w->start + w->bytes);
    }
    encDestroy(c);
    return out;
}

TEST(PbFrames, BPictureFollowsTheRegionRule)
{
    std::mt19937 rng(145);
    PictureMaker maker(PictureOptions{});
    const std::vector<uint8_t> intra = randomIntraPicture(maker, rng);
    ASSERT_FALSE(intra.empty());
    struct Case {
        const char* name;
        int vx, vy, bx, by; // P vector and MVDB, half samples
        int backwardTenthsX, backwardTenthsY;
    };
    const Case cases[] = {
        {"backward 0", 0, 0, 0, 0, 0, 0},
        {"backward -20 across", 8, 0, 0, 0, -20, 0},
        {"backward 5 across", -2, 0, 0, 0, 5, 0},
        {"backward 160 across", -30, 0, 17, 0, 160, 0},
        {"backward -20 down, half across", 3, 8, 0, 0, -5, -20},
        {"backward 5 down, with MVDB", 4, -2, 3, 0, 5, 5},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const int fx = forwardOf(k.vx, k.bx), fy = forwardOf(k.vy, k.by);
        const int bwx = backwardOf(k.vx, k.bx), bwy = backwardOf(k.vy, k.by);
        ASSERT_EQ(5 * bwx, k.backwardTenthsX);
        ASSERT_EQ(5 * bwy, k.backwardTenthsY);
        std::vector<uint8_t> stream = intra;
        const std::vector<uint8_t> pb = pbPicture(k.vx, k.vy, k.bx, k.by);
        ASSERT_FALSE(pb.empty());
        stream.insert(stream.end(), pb.begin(), pb.end());
        // No outside writer makes PB frames: these streams (the standard 29.97 Hz picture clock)
        // lead the core fuzz target into the PB paths.
        mwktest::writeFuzzSeed("h263_core_fuzz", "pb_" + std::to_string(&k - cases) + ".263",
                               stream);
        const dectest::DriverRun run = dectest::decodeH263(stream);
        ASSERT_EQ(run.results, (std::vector<int>{0, 0}));
        ASSERT_EQ(run.pictures.size(), 3u);
        const mwktest::YuvFrame& I = run.pictures[0].frame;
        ASSERT_TRUE(run.pictures[1].bPicture);
        const mwktest::YuvFrame& B = run.pictures[1].frame;
        const mwktest::YuvFrame& P = run.pictures[2].frame;
        EXPECT_EQ(run.liveFramesAfter, 0);

        for (int plane = 0; plane < 3; ++plane) {
            const int w = plane ? 88 : 176, h = plane ? 72 : 144, mb = plane ? 8 : 16;
            const std::vector<uint8_t>& i = plane == 0 ? I.y : plane == 1 ? I.u : I.v;
            const std::vector<uint8_t>& pp = plane == 0 ? P.y : plane == 1 ? P.u : P.v;
            const std::vector<uint8_t>& bp = plane == 0 ? B.y : plane == 1 ? B.u : B.v;
            auto c = [&](int v) { return plane ? chromaOf(v) : v; };
            int pWrong = 0, bWrong = 0, mixed = 0, forwardOnly = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    pWrong += pp[size_t(y) * w + x] != predict(i, w, h, x, y, c(k.vx), c(k.vy));
                    const int f = predict(i, w, h, x, y, c(fx), c(fy));
                    const int b = predict(pp, w, h, x, y, c(bwx), c(bwy));
                    // Inside when the backward footprint stays in this macroblock of the P picture.
                    const int ox = x % mb + floorDiv2(c(bwx)), oy = y % mb + floorDiv2(c(bwy));
                    const bool inside =
                        ox >= 0 && ox + (c(bwx) & 1) < mb && oy >= 0 && oy + (c(bwy) & 1) < mb;
                    const int want = inside ? (f + b) >> 1 : f;
                    bWrong += bp[size_t(y) * w + x] != want;
                    mixed += inside;
                    forwardOnly += !inside;
                }
            EXPECT_EQ(pWrong, 0) << "plane " << plane;
            EXPECT_EQ(bWrong, 0) << "plane " << plane << ": " << mixed << " bidirectional, "
                                 << forwardOnly << " forward only";
        }
    }
}

} // namespace

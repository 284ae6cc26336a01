// Streams made with the MPEG-4 syntax writer alone (random intra and inter texture over every
// code and escape, DC prediction, not-coded macroblocks, video packets with HEC, data
// partitions) decoded by ffmpeg and compared with a reconstruction made here from the same
// levels with the codec's own prediction store, dequantiser and inverse transform.
#include "codec/common/acdc_pred.h"
#include "codec/common/kernels/idct.h"
#include "codec/common/m4_vlc_tables.h"
#include "codec/common/scan_tables.h"
#include "codec/encoder/bitstream/h263_mb_writer.h"
#include "codec/encoder/bitstream/m4_writer.h"
#include "tests/codec/encoder/bitstream/m4_writer_rig.h"
#include "tests/support/ffmpeg_oracle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace
{

using mwktest::M4WriterRig;
using mwktest::YuvFrame;

struct Layout {
    const char* name;
    int packetMbs; // macroblocks per video packet; 0: none
    bool partitioned;
    bool reversible = false; // reversible codes (with partitions)
    // Blocks filled with every code of the reversible table and its escapes, intra and inter,
    // instead of random levels.
    bool sweep = false;
};

// One coefficient event: its run of zeros and its signed level.
struct Event {
    int run, level;
};

// Every event of Table B-23 for one kind of block, each signed in turn, and events past it
// that need the escape, as blocks: the LAST 0 events first in each block, one LAST 1 event at
// its end. `first` is the first scan position coded (1 for intra blocks).
std::vector<std::vector<Event>> reversibleSweep(bool intra, int first)
{
    std::vector<Event> notLast, last;
    int sign = 1;
    for (const M4RvlcCode& c : kM4RvlcCodes) {
        const M4RvlcEvent& e = intra ? c.intra : c.inter;
        (e.last ? last : notLast).push_back({e.run, sign * e.level});
        sign = -sign;
    }
    // Escapes: levels and runs past the table, with and without LAST.
    for (const Event& e : {Event{0, 28}, Event{2, -40}, Event{39, 1}, Event{0, 200}})
        notLast.push_back(e);
    for (const Event& e : {Event{0, 6}, Event{45, -1}, Event{3, 90}}) last.push_back(e);
    std::vector<std::vector<Event>> blocks;
    size_t n = 0;
    for (const Event& end : last) {
        std::vector<Event> block;
        int used = first;
        while (n < notLast.size() && used + notLast[n].run + 1 + end.run + 1 <= 64) {
            used += notLast[n].run + 1;
            block.push_back(notLast[n++]);
        }
        block.push_back(end);
        blocks.push_back(block);
    }
    while (n < notLast.size()) blocks.push_back({notLast[n++], Event{0, 1}});
    return blocks;
}

void placeEvents(const std::vector<Event>& events, int32_t* block, int first)
{
    int pos = first;
    for (const Event& e : events) {
        pos += e.run;
        block[kZigzagScan[pos]] = e.level;
        ++pos;
    }
}

class M4WriterFfmpeg : public ::testing::TestWithParam<Layout>
{
};

// Random levels for one block: mostly small, some past the table limits, a few for mode 3.
void randomBlock(std::mt19937& rng, int32_t* block, int first, bool sparse)
{
    std::uniform_int_distribution<int> pick(0, 99);
    for (int i = first; i < 64; ++i) {
        const int p = pick(rng);
        if (p < (sparse ? 88 : 70)) continue;
        int magnitude = p < 96   ? 1 + pick(rng) % 3
                        : p < 99 ? 4 + pick(rng) % 30
                                 : 60 + pick(rng) % 60;
        block[kZigzagScan[i]] = (pick(rng) & 1) ? -magnitude : magnitude;
    }
}

uint8_t clip255(int v)
{
    return uint8_t(std::clamp(v, 0, 255));
}

TEST_P(M4WriterFfmpeg, DecodesAsReconstructed)
{
    const Layout layout = GetParam();
    const int kW = layout.sweep ? 176 : 64, kH = layout.sweep ? 144 : 48;
    const int kMbsPerRow = kW / 16, kMbs = kMbsPerRow * (kH / 16);
    constexpr int kQp = 4;
    std::vector<std::vector<Event>> sweep[2]; // inter, intra
    size_t swept[2] = {0, 0};
    if (layout.sweep) {
        sweep[0] = reversibleSweep(false, 0);
        sweep[1] = reversibleSweep(true, 1);
    }
    M4WriterRig rig;
    rig.params.timeResolution = 30;
    rig.params.codedWidth = kW;
    rig.params.codedHeight = kH;
    rig.params.videoPacketBits = layout.packetMbs ? 1000 : 0;
    rig.params.dataPartitioning = layout.partitioned;
    rig.params.reversibleVlc = layout.reversible;
    rig.ctx.mbCount = kMbs;
    rig.ctx.intraQpNow = rig.ctx.interQpNow = kQp;
    rig.ctx.fCode = 1;
    ASSERT_EQ(m4PutVolHeaders(&rig.ctx), 0);

    std::mt19937 rng(7);
    AcdcPredStore store;
    ASSERT_EQ(acdcStoreInit(&store, kMbsPerRow), 0);
    YuvFrame frame;
    frame.width = kW;
    frame.height = kH;
    frame.y.assign(kW * kH, 0);
    frame.u.assign(kW * kH / 4, 0);
    frame.v.assign(kW * kH / 4, 0);
    std::vector<YuvFrame> expected;

    for (int vop = 0; vop < 3; ++vop) {
        const bool inter = vop > 0;
        rig.ctx.pictureType = inter ? 1 : 0;
        rig.ctx.timeStamp = uint32_t(vop);
        ASSERT_EQ(acdcStoreInit(&store, kMbsPerRow), 0);
        ASSERT_EQ(m4PutVopHeader(&rig.ctx), 0);
        const YuvFrame reference = frame;
        int packetStart = 0;
        for (int mb = 0; mb < kMbs; ++mb) {
            if (layout.packetMbs && mb > 0 && mb % layout.packetMbs == 0) {
                if (layout.partitioned) {
                    ASSERT_EQ(m4PutPartitions(&rig.ctx), 0);
                }
                ASSERT_GT(m4PutStuffing(rig.bs), 0);
                ASSERT_EQ(
                    m4PutVideoPacketHeader(&rig.ctx, uint32_t(mb), mb == layout.packetMbs, kQp), 0);
                packetStart = mb;
            }
            // Macroblock kind: I-VOPs all intra; P-VOPs mix not coded, inter and intra.
            const int kind = inter ? int(rng() % 3) : 2; // 0 not coded, 1 inter, 2 intra
            const int mbType = kind == 2 ? MB_INTRA : MB_INTER;
            int32_t levels[6 * 64] = {};
            int32_t dcDiff[6] = {};
            uint32_t cbp = 0;
            if (kind != 0)
                for (int b = 0; b < 6; ++b) {
                    const int t = kind == 2 ? 1 : 0;
                    if (swept[t] < sweep[t].size()) {
                        placeEvents(sweep[t][swept[t]++], levels + 64 * b, t);
                    } else {
                        if (rng() % 4 == 0) continue;
                        randomBlock(rng, levels + 64 * b, kind == 2 ? 1 : 0, b >= 4);
                    }
                    for (int i = kind == 2 ? 1 : 0; i < 64; ++i)
                        if (levels[64 * b + kZigzagScan[i]]) cbp |= 1u << (5 - b);
                }
            if (kind == 2)
                for (int b = 0; b < 6; ++b) dcDiff[b] = int(rng() % 7) - 3;

            if (layout.partitioned) {
                ASSERT_GE(m4PutMbHeaderDp(&rig.ctx, mbType, kind == 0, cbp, 0, 0), 0);
            } else {
                ASSERT_GE(m4PutMbHeader(&rig.ctx, mbType, kind == 0, cbp, 0, 0), 0);
            }
            if (kind == 1) {
                const int32_t zero[4] = {};
                ASSERT_GE(m4PutMvs(&rig.ctx, 0, zero, zero, 32, layout.partitioned), 0);
            }
            if (kind != 0) {
                const int direction[6] = {};
                ASSERT_EQ(m4PutTexture(&rig.ctx, levels, mbType, dcDiff, cbp, 0, direction,
                                       layout.partitioned),
                          0);
            }

            // The reconstruction.
            const int mbx = mb % kMbsPerRow, mby = mb / kMbsPerRow;
            // Neighbours in an earlier packet or without predictors (inter, not coded) are out
            // of reach.
            const int k = mb - packetStart;
            const bool topOut = k < kMbsPerRow || (mby && !acdcQpValid(&store, mb - kMbsPerRow));
            const bool leftOut = k == 0 || (mbx && !acdcQpValid(&store, mb - 1));
            const bool topLeftOut =
                k <= kMbsPerRow || (mbx && mby && !acdcQpValid(&store, mb - kMbsPerRow - 1));
            store.acPredFlag = 0;
            if (kind != 2) acdcStoreBlock(&store, mb, 0, nullptr, 0, 0);
            for (int b = 0; b < 6; ++b) {
                int32_t c[64];
                std::memcpy(c, levels + 64 * b, sizeof c);
                int32_t coeff[64] = {};
                if (kind == 2) {
                    c[0] = dcDiff[b];
                    acdcPredict(&store, kQp, topOut, leftOut, topLeftOut, b, c, mb);
                    dqBlock(c, coeff, kQp, 1, 0, 0);
                    coeff[0] = c[0] * acdcDcScaler(kQp, b < 4 ? 1 : 2);
                    acdcStoreBlock(&store, mb, b, c, kQp, coeff[0]);
                } else if (kind == 1 && (cbp & (1u << (5 - b)))) {
                    dqBlock(c, coeff, kQp, 0, 0, 0);
                }
                if (kind != 0) idctFloat(coeff);
                std::vector<uint8_t>& plane = b < 4 ? frame.y : b == 4 ? frame.u : frame.v;
                const std::vector<uint8_t>& refPlane = b < 4    ? reference.y
                                                       : b == 4 ? reference.u
                                                                : reference.v;
                const int stride = b < 4 ? kW : kW / 2;
                const int x0 = b < 4 ? 16 * mbx + 8 * (b & 1) : 8 * mbx;
                const int y0 = b < 4 ? 16 * mby + 8 * (b >> 1) : 8 * mby;
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x) {
                        const size_t at = size_t((y0 + y) * stride + x0 + x);
                        const int pred = kind == 2 ? 0 : refPlane[at];
                        plane[at] = clip255(pred + coeff[8 * y + x]);
                    }
            }
        }
        if (layout.partitioned) {
            ASSERT_EQ(m4PutPartitions(&rig.ctx), 0);
        }
        ASSERT_GT(m4PutStuffing(rig.bs), 0);
        expected.push_back(frame);
    }
    // No end code: ffmpeg reports the lone code as a damaged header.
    acdcStoreFree(&store);
    EXPECT_EQ(swept[0], sweep[0].size());
    EXPECT_EQ(swept[1], sweep[1].size());

    mwktest::DecodeOptions options;
    options.format = mwktest::CodedFormat::Mpeg4;
    const mwktest::DecodedStream decoded = mwktest::ffmpegDecode(rig.bytes(), options);
    EXPECT_FALSE(decoded.errors) << decoded.log;
    ASSERT_EQ(decoded.frames.size(), expected.size()) << decoded.log;
    for (size_t i = 0; i < expected.size(); ++i) {
        const mwktest::FrameDiff d = mwktest::compareFrames(decoded.frames[i], expected[i]);
        EXPECT_LE(d.maxAbsDiff(), 3) << "VOP " << i;
        EXPECT_GE(d.minPsnr(), 45.0) << "VOP " << i;
    }
}

const Layout kLayouts[] = {
    {"plain", 0, false},
    {"packets", 5, false},
    {"partitions", 0, true},
    {"partitioned_packets", 5, true},
    {"reversible", 0, true, true},
    {"reversible_packets", 5, true, true},
    {"reversible_sweep", 0, true, true, true},
};

INSTANTIATE_TEST_SUITE_P(Layouts, M4WriterFfmpeg, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

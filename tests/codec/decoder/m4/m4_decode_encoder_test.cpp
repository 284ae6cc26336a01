// Our encoder's MPEG-4 Visual streams (enc API, 30-tick clock) through h263dDecodeFrame: every
// VOP equal to the encoder's own reconstruction, sample for sample, over the sizes, quantisers
// and option sets of the encoder's MPEG-4 mode, fed whole and one VOP per call. Partitions in a
// single packet (no resync markers) are refused at detection.
#include "codec/encoder/enc_api.h"
#include "codec/encoder/enc_context.h"
#include "tests/codec/decoder/m4/m4_test_driver.h"
#include "tests/support/kernel_choice.h"
#include "tests/support/test_util.h"
#include "tests/support/yuv_clips.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>

namespace
{

using mwktest::YuvFrame;

struct Case {
    const char* name;
    uint32_t format;
    int width, height;
    uint32_t qp;
    int32_t packetBits = 0;
    uint8_t partitions = 0;
    uint8_t gov = 0;
    int32_t fCode = 1;
    uint8_t outside = 0;
    const char* userData = "";
    int panX = 0, panY = 0; // a panned still instead of testsrc2
    bool refused = false;
    uint8_t rvlc = 0;
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

struct Closer {
    void operator()(EncContext* c) const { encClose(c); }
};

struct Encoded {
    bool ok = false;
    std::vector<uint8_t> stream;
    std::vector<YuvFrame> recon;
};

Encoded encode(const Case& k, const std::vector<YuvFrame>& clip)
{
    Encoded r;
    std::unique_ptr<EncContext, Closer> c(encOpen(1));
    if (!c) return r;
    encSetSourceFrameRate(c.get(), 30.0f);
    encSetIntraQuantizer(c.get(), k.qp);
    encSetInterQuantizer(c.get(), k.qp);
    // The MPEG-4 fields no setter writes, before the format setter.
    EncParams* p = c->params;
    p->videoPacketBits = k.packetBits;
    p->dataPartitioning = k.partitions;
    p->reversibleVlc = k.rvlc;
    p->govHeaders = k.gov;
    p->fCode = k.fCode;
    p->mpeg4VectorsOutside = k.outside;
    std::memcpy(p->userData, k.userData, std::strlen(k.userData));
    p->userDataLength = uint32_t(std::strlen(k.userData));
    if (encSetPictureFormat(c.get(), k.format, uint32_t(k.width), uint32_t(k.height)) != 1)
        return r;
    encSetIntraPeriod(c.get(), 30);
    encSetTargetBitRate(c.get(), 0);
    encSetTargetFrameRate(c.get(), 10.0f);
    std::vector<uint8_t> buffer(size_t(c->mbCount) * 1600 + 8192);
    for (size_t i = 0; i < clip.size(); ++i) {
        EncInputFrame in{clip[i].y.data(), clip[i].u.data(), clip[i].v.data(), 0};
        EncOutputBuffer out{buffer.data(), uint32_t(buffer.size())};
        uint32_t next = 1;
        if (encEncodeFrame(c.get(), &in, &out, uint32_t(i) * 3, &next) != 0) return r;
        r.stream.insert(r.stream.end(), buffer.begin(), buffer.begin() + out.size);
        r.recon.push_back(mwktest::cropFrame(c->recon.y.data, int(c->params->codedWidth),
                                             c->recon.u.data, c->recon.v.data,
                                             int(c->params->codedWidth / 2), k.width, k.height));
    }
    r.ok = true;
    return r;
}

using mwktest::KernelChoice;
using mwktest::Kernels;

// Every case with the plain kernels on both sides and with those the processor test picks.
class M4OwnStreams : public ::testing::TestWithParam<std::tuple<Case, Kernels>>
{
};

TEST_P(M4OwnStreams, DecodeToTheEncodersReconstruction)
{
    const Case& k = std::get<0>(GetParam());
    const KernelChoice kernels(std::get<1>(GetParam()));
    ASSERT_TRUE(mwktest::requireTool("ffmpeg"));
    const int frames = 20;
    const std::vector<YuvFrame> clip =
        k.panX ? mwktest::pannedStill(k.width, k.height, frames, k.panX, k.panY)
               : mwktest::lavfiClip("testsrc2", k.width, k.height, frames);
    ASSERT_EQ(clip.size(), size_t(frames));
    const Encoded e = encode(k, clip);
    ASSERT_TRUE(e.ok);
    const auto chunks = dectest::m4vChunks(e.stream);
    const dectest::M4Run perVop = dectest::decodeM4Chunks(chunks, k.width, k.height);
    if (k.refused) {
        ASSERT_FALSE(perVop.results.empty());
        EXPECT_EQ(perVop.results[0], -1);
        EXPECT_TRUE(perVop.pictures.empty());
        return;
    }
    const dectest::M4Run whole = dectest::decodeM4Whole(e.stream, k.width, k.height);
    ASSERT_EQ(chunks.size(), e.recon.size());
    ASSERT_EQ(perVop.pictures.size(), e.recon.size());
    ASSERT_EQ(whole.pictures.size(), e.recon.size());
    for (size_t i = 0; i < e.recon.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << k.name << " VOP " << i);
        EXPECT_EQ(perVop.results[i], 0);
        const YuvFrame& a = perVop.pictures[i].frame;
        const YuvFrame& w = whole.pictures[i].frame;
        EXPECT_EQ(mwktest::compareFrames(a, e.recon[i]).maxAbsDiff(), 0);
        EXPECT_TRUE(a.y == w.y && a.u == w.u && a.v == w.v);
        EXPECT_EQ(perVop.pictures[i].time, uint32_t(3 * i)) << "the encoder's time stamps";
    }
}

const Case kCases[] = {
    {"qcif_q4", ENC_FORMAT_QCIF, 176, 144, 4},
    {"qcif_q10", ENC_FORMAT_QCIF, 176, 144, 10},
    {"sqcif_q4", ENC_FORMAT_SQCIF, 128, 96, 4},
    {"sqcif_q10", ENC_FORMAT_SQCIF, 128, 96, 10},
    {"custom_120x92_q4", ENC_FORMAT_CUSTOM, 120, 92, 4},
    {"custom_120x92_q10", ENC_FORMAT_CUSTOM, 120, 92, 10},
    {"packets", ENC_FORMAT_QCIF, 176, 144, 4, 1500},
    {"partitions", ENC_FORMAT_QCIF, 176, 144, 4, 1500, 1},
    {"partitions_custom", ENC_FORMAT_CUSTOM, 120, 92, 10, 800, 1},
    {"partitions_rvlc", ENC_FORMAT_QCIF, 176, 144, 4, 1500, 1, 0, 1, 0, "", 0, 0, false, 1},
    {"partitions_rvlc_q10", ENC_FORMAT_SQCIF, 128, 96, 10, 600, 1, 0, 1, 0, "", 0, 0, false, 1},
    {"partitions_one_packet", ENC_FORMAT_QCIF, 176, 144, 4, 0, 1, 0, 1, 0, "", 0, 0, true},
    {"gov", ENC_FORMAT_QCIF, 176, 144, 4, 0, 0, 1},
    {"fcode2_outside", ENC_FORMAT_QCIF, 176, 144, 4, 0, 0, 0, 2, 1, "", 22, -13},
    {"fcode3_outside", ENC_FORMAT_SQCIF, 128, 96, 10, 0, 0, 0, 3, 1, "", 40, 24},
    {"user_data", ENC_FORMAT_SQCIF, 128, 96, 4, 0, 0, 0, 1, 0, "mwk encoder test"},
};

INSTANTIATE_TEST_SUITE_P(Encoder, M4OwnStreams,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::Values(Kernels::Plain, Kernels::Processor)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    mwktest::kernelsSuffix(std::get<1>(info.param));
                         });

// Offsets of the byte-aligned resync markers of fcode 1 (16 zeros and a 1) in a chunk.
std::vector<size_t> resyncMarkers(const std::vector<uint8_t>& c)
{
    std::vector<size_t> out;
    for (size_t i = 4; i + 2 < c.size(); ++i)
        if (c[i] == 0 && c[i + 1] == 0 && c[i + 2] >= 0x80) out.push_back(i);
    return out;
}

// The P-VOP packet of the most macroblocks: chunk `vop`, bytes [begin, end), macroblocks
// [first, next).
struct Packet {
    size_t vop = 0, begin = 0, end = 0;
    int first = 0, next = 0;
};

// The packets of P-VOP chunk `vop` of a QCIF stream (99 macroblocks).
std::vector<Packet> pPackets(const std::vector<uint8_t>& chunk, size_t vop)
{
    std::vector<std::pair<size_t, int>> starts{{4, 0}};
    for (size_t m : resyncMarkers(chunk)) starts.push_back({m, chunk[m + 2] & 0x7F});
    starts.push_back({chunk.size(), 99});
    std::vector<Packet> out;
    for (size_t i = 0; i + 1 < starts.size(); ++i)
        out.push_back(
            {vop, starts[i].first, starts[i + 1].first, starts[i].second, starts[i + 1].second});
    return out;
}

Packet largestPPacket(const std::vector<std::vector<uint8_t>>& chunks)
{
    Packet best;
    for (size_t v = 1; v < chunks.size(); ++v)
        for (const Packet& p : pPackets(chunks[v], v))
            if (p.next - p.first > best.next - best.first) best = p;
    return best;
}

std::vector<int> codedMbs(const std::vector<uint8_t>& map, int first, int next)
{
    std::vector<int> coded;
    for (int mb = first; mb < next; ++mb)
        if (map[size_t(mb)]) coded.push_back(mb);
    return coded;
}

bool mbEqual(const YuvFrame& a, const YuvFrame& b, int mb)
{
    const int x0 = 16 * (mb % 11), y0 = 16 * (mb / 11);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const size_t i = size_t(y0 + y) * 176 + size_t(x0 + x);
            if (a.y[i] != b.y[i]) return false;
        }
    return true;
}

std::vector<uint8_t> joined(const std::vector<std::vector<uint8_t>>& chunks)
{
    std::vector<uint8_t> all;
    for (const auto& c : chunks) all.insert(all.end(), c.begin(), c.end());
    return all;
}

// Our reversible, data-partitioned QCIF stream of six testsrc2 pictures in packets, its VOPs
// one chunk each, and their clean decode.
struct RvlcStream {
    std::vector<uint8_t> stream;
    std::vector<std::vector<uint8_t>> chunks;
    dectest::M4Run clean;
};

void makeRvlcStream(RvlcStream* out)
{
    ASSERT_TRUE(mwktest::requireTool("ffmpeg"));
    Case k{"rvlc", ENC_FORMAT_QCIF, 176, 144, 4, 2500, 1};
    k.rvlc = 1;
    const std::vector<YuvFrame> clip = mwktest::lavfiClip("testsrc2", 176, 144, 6);
    const Encoded e = encode(k, clip);
    ASSERT_TRUE(e.ok);
    out->stream = e.stream;
    out->chunks = dectest::m4vChunks(e.stream);
    ASSERT_EQ(out->chunks.size(), 6u);
    out->clean = dectest::decodeM4Chunks(out->chunks, 176, 144);
    ASSERT_EQ(out->clean.pictures.size(), 6u);
}

// A bit flipped in the texture of a reversible P-VOP packet: the forward reading fails, the
// packet's last macroblocks come back from the end, read backwards, as in the clean decode.
TEST(M4OwnStreamsDamage, ReversibleTextureIsRecoveredBackwards)
{
    RvlcStream s;
    ASSERT_NO_FATAL_FAILURE(makeRvlcStream(&s));
    const auto& chunks = s.chunks;
    const dectest::M4Run& clean = s.clean;
    // The stream seeds the core's fuzz target.
    if (const char* bin = std::getenv("MWK_BINARY_DIR")) {
        const auto seeds = std::filesystem::path(bin) / "fuzz-seeds/h263_core_fuzz";
        std::filesystem::create_directories(seeds);
        mwktest::writeFile((seeds / "m4v_rvlc.m4v").string(), s.stream);
    }
    const Packet p = largestPPacket(chunks);
    ASSERT_GT(p.next - p.first, 9);
    const std::vector<int> coded = codedMbs(clean.pictures[p.vop].mbMap, p.first, p.next);
    ASSERT_GE(coded.size(), 4u);
    // Flips of one bit from a third to half of the packet's length, in texture before the last
    // macroblocks'. A flip that breaks the forward reading (the VOP is marked damaged) leaves
    // the macroblocks after the break as motion-compensated prediction, unless they are read
    // back from the packet's end.
    int damaged = 0, lastBack = 0;
    const size_t from = p.begin + (p.end - p.begin) / 3, to = p.begin + (p.end - p.begin) / 2;
    for (size_t at = from; at < to; ++at) {
        auto hit = chunks;
        hit[p.vop][at] ^= 0x10;
        const std::vector<dectest::M4CoreVop> run = dectest::decodeM4Core(joined(hit), 176, 144);
        if (run.size() != 6u || !run[p.vop].damaged) continue;
        ++damaged;
        const YuvFrame& got = run[p.vop].frame;
        const YuvFrame& want = clean.pictures[p.vop].frame;
        const size_t n = coded.size();
        lastBack += mbEqual(got, want, coded[n - 1]) && mbEqual(got, want, coded[n - 2]);
    }
    std::printf("%d damaged packets, %d with their last coded macroblocks back\n", damaged,
                lastBack);
    // Without the backward reading none comes back.
    EXPECT_GT(damaged, 0);
    EXPECT_GE(4 * lastBack, 3 * damaged);
}

// A flip the forward reading takes for valid codes of other lengths: the texture seems whole
// but ends short of the stuffing in front of the packet's end marker. The packet's last
// macroblocks are then read back from its end, as after a seen failure.
TEST(M4OwnStreamsDamage, ReversibleTextureEndingShortOfItsMarkerIsRecoveredBackwards)
{
    RvlcStream s;
    ASSERT_NO_FATAL_FAILURE(makeRvlcStream(&s));
    const auto& chunks = s.chunks;
    const dectest::M4Run& clean = s.clean;
    // Every P-VOP packet of the first P-VOP with more than 9 macroblocks, each bit of its middle
    // third, decoded up to that VOP.
    const size_t v = 1;
    const std::vector<std::vector<uint8_t>> head(chunks.begin(), chunks.begin() + v + 1);
    const YuvFrame& want = clean.pictures[v].frame;
    int unseen = 0, lastBack = 0;
    for (const Packet& p : pPackets(chunks[v], v)) {
        if (p.next - p.first <= 9) continue;
        const std::vector<int> coded = codedMbs(clean.pictures[v].mbMap, p.first, p.next);
        // The last two coded macroblocks can come back only when the flips lie before their
        // texture. With six or more coded macroblocks of like size they begin past two thirds
        // of the packet; with fewer, the middle third falls into them (a packet of three coded
        // macroblocks of the plain kernels' stream has none of its flips come back).
        if (coded.size() < 6) continue;
        const size_t from = p.begin + (p.end - p.begin) / 3,
                     to = p.begin + 2 * (p.end - p.begin) / 3;
        for (size_t at = from; at < to; ++at)
            for (int bit = 0; bit < 8; ++bit) {
                auto hit = head;
                hit[v][at] ^= uint8_t(1 << bit);
                const auto run = dectest::decodeM4Core(joined(hit), 176, 144);
                if (run.size() != v + 1 || run[v].damaged) continue;
                const YuvFrame& got = run[v].frame;
                bool changed = false;
                for (int mb = p.first; mb < p.next && !changed; ++mb)
                    changed = !mbEqual(got, want, mb);
                if (!changed) continue;
                ++unseen;
                const size_t n = coded.size();
                lastBack += mbEqual(got, want, coded[n - 1]) && mbEqual(got, want, coded[n - 2]);
            }
    }
    std::printf("%d flips changed the packet unseen, %d with its last coded macroblocks back\n",
                unseen, lastBack);
    // Read forwards only, 68 % of them come back (the forward reading often falls into step
    // again by itself; 74 % of the stream the plain kernels code); with the backward reading
    // 91 % (90 %).
    EXPECT_GT(unseen, 0);
    EXPECT_GE(20 * lastBack, 17 * unseen);
}

} // namespace

// Hand-made MPEG-4 Visual streams through h263dDecodeFrame, for what ffmpeg never writes: VOPs
// of one or several packets, lost packets and packet headers, a VOP header recovered from a
// header extension, GOV time tests, a VOP that is not coded, the end code, vbv_parameters and
// the configurations the decoder refuses. Every macroblock is a flat intra one (all samples 128),
// so the macroblock map tells what was decoded.
#include "codec/decoder/decoder_test_hooks.h"
#include "tests/codec/decoder/bit_string.h"
#include "tests/codec/decoder/m4/m4_test_driver.h"

#include "codec/decoder/core/decoder_core.h"
#include "codec/decoder/m4/m4_decode.h"
#include "codec/decoder/m4/m4_headers.h"
#include "codec/decoder/m4/m4_internal.h"
#include "codec/decoder/output/picture_store.h"
#include "codec/decoder/runtime/user_callbacks.h"

#include <gtest/gtest.h>

namespace
{

using mwktest::BitString;

constexpr int kW = 64, kH = 32, kMbs = 8; // four macroblocks by two
constexpr int kRes = 30;

void stuffing(BitString& b)
{
    b("0");
    while (b.bits() % 8) b("1");
}

struct Config {
    bool vbv = false;
    int resolution = kRes;
    int width = kW, height = kH;
    size_t userData = 0;
    bool partitioned = false;
};

BitString config(const Config& c = {})
{
    BitString b;
    b.put(0x1B0, 32).put(1, 8);
    b.put(0x1B5, 32)("0").put(1, 4)("0");
    stuffing(b);
    b.put(0x100, 32).put(0x120, 32);
    b("0").put(1, 8)("0").put(1, 4);
    b(c.vbv ? "1" : "0");
    if (c.vbv) {
        b("01")("1")("1");
        b.put(0, 15)("1").put(2000, 15)("1");
        b.put(0, 15)("1").put(4, 3);
        b.put(0, 11)("1").put(100, 15)("1");
    }
    b("00")("1").put(uint32_t(c.resolution), 16)("1")("0");
    b("1").put(uint32_t(c.width), 13)("1").put(uint32_t(c.height), 13)("1");
    b("0")("1")("0")("0")("0")("1");
    b("0")(c.partitioned ? "10" : "0")("0"); // resync markers on, partitions, no scalability
    stuffing(b);
    if (c.userData) {
        b.put(0x1B2, 32);
        for (size_t i = 0; i < c.userData; ++i) b.put(0x41 + uint32_t(i % 26), 8);
    }
    return b;
}

void gov(BitString& b, int h, int m, int s)
{
    b.put(0x1B3, 32).put(uint32_t(h), 5).put(uint32_t(m), 6)("1").put(uint32_t(s), 6)("10");
    stuffing(b);
}

struct Vop {
    int type = 0; // 0 I, 1 P
    int modulo = 0, increment = 0;
    int coded = 1;
    bool badMarker = false; // the marker after vop_time_increment is 0
};

void vopHeader(BitString& b, const Vop& v)
{
    b.put(0x1B6, 32).put(uint32_t(v.type), 2);
    for (int i = 0; i < v.modulo; ++i) b("1");
    b("0")("1").put(uint32_t(v.increment), m4FieldBits(kRes))(v.badMarker ? "0" : "1");
    b.put(uint32_t(v.coded), 1);
    if (!v.coded) return;
    if (v.type == 1) b("0");
    b("000").put(8, 5);
    if (v.type == 1) b("001");
}

// A flat intra macroblock of an I-VOP: INTRA, no AC prediction, no coefficients, DC sizes 0.
void intraMb(BitString& b)
{
    b("1")("0")("0011")("011")("011")("011")("011")("11")("11");
}

void notCodedMb(BitString& b)
{
    b("1");
}

void packetHeader(BitString& b, int mb, const Vop* hec = nullptr)
{
    stuffing(b);
    b.put(0, 16)("1").put(uint32_t(mb), m4FieldBits(kMbs)).put(8, 5);
    b(hec ? "1" : "0");
    if (hec) {
        for (int i = 0; i < hec->modulo; ++i) b("1");
        b("0")("1").put(uint32_t(hec->increment), m4FieldBits(kRes))("1");
        b.put(uint32_t(hec->type), 2)("000");
        if (hec->type == 1) b("001");
    }
}

// A VOP of packets starting at the given macroblocks (the first at 0 needs no header).
BitString vop(const Vop& v, const std::vector<int>& starts, const Vop* hecAt1 = nullptr,
              int lastMb = kMbs)
{
    BitString b;
    vopHeader(b, v);
    for (size_t k = 0; k < starts.size(); ++k) {
        if (starts[k] > 0) packetHeader(b, starts[k], k == 1 ? hecAt1 : nullptr);
        const int end = k + 1 < starts.size() ? starts[k + 1] : lastMb;
        for (int mb = starts[k]; mb < end; ++mb) v.type == 0 ? intraMb(b) : notCodedMb(b);
    }
    stuffing(b);
    return b;
}

std::vector<uint8_t> bytes(const BitString& b)
{
    return b.bytes();
}

std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

int decoded(const dectest::M4DrawnPicture& p)
{
    int n = 0;
    for (int i = 0; i < kMbs && i < int(p.mbMap.size()); ++i) n += p.mbMap[size_t(i)];
    return n;
}

TEST(M4Fixtures, OnePacketAndFourPacketsWithOneLost)
{
    const auto first = cat(bytes(config()), bytes(vop({}, {0})));
    // Four packets of two macroblocks; the second packet is cut out.
    BitString b;
    vopHeader(b, {0, 0, 1});
    intraMb(b), intraMb(b);
    packetHeader(b, 4);
    intraMb(b), intraMb(b);
    packetHeader(b, 6);
    intraMb(b), intraMb(b);
    stuffing(b);
    const dectest::M4Run run = dectest::decodeM4Chunks({first, bytes(b)}, kW, kH);
    ASSERT_EQ(run.results.size(), 2u);
    EXPECT_EQ(run.results[0], 0);
    EXPECT_EQ(run.results[1], 0);
    ASSERT_EQ(run.pictures.size(), 2u);
    EXPECT_EQ(decoded(run.pictures[0]), 8);
    EXPECT_EQ(decoded(run.pictures[1]), 6);
    EXPECT_EQ(run.pictures[1].mbMap[2], 0);
    EXPECT_EQ(run.pictures[1].mbMap[3], 0);
    for (uint8_t s : run.pictures[1].frame.y) ASSERT_EQ(s, 128);
}

TEST(M4Fixtures, AnOnlyPacketShortOfHalfTheVopIsNotShown)
{
    const auto s = cat(bytes(config()), bytes(vop({}, {0}, nullptr, 3)));
    const dectest::M4Run run = dectest::decodeM4Chunks({s}, kW, kH);
    ASSERT_EQ(run.results.size(), 1u);
    EXPECT_EQ(run.results[0], 2);
    EXPECT_TRUE(run.pictures.empty());
}

TEST(M4Fixtures, PacketHeadersThatAreRefused)
{
    // macroblock_number 0 and one past the count: refused, their macroblocks lost.
    for (int bad : {0, kMbs}) {
        SCOPED_TRACE(bad);
        BitString b;
        vopHeader(b, {0, 0, 1});
        for (int i = 0; i < 4; ++i) intraMb(b);
        packetHeader(b, bad);
        for (int i = 0; i < 4; ++i) intraMb(b);
        stuffing(b);
        const dectest::M4Run run =
            dectest::decodeM4Chunks({cat(bytes(config()), bytes(vop({}, {0}))), bytes(b)}, kW, kH);
        ASSERT_EQ(run.pictures.size(), 1u) << "half the VOP is not enough";
        EXPECT_EQ(run.results[1], 2);
    }
}

TEST(M4Fixtures, ALostVopHeaderIsRecoveredFromTheHeaderExtension)
{
    const Vop next{0, 0, 2};
    BitString b;
    Vop broken = next;
    broken.badMarker = true;
    vopHeader(b, broken);
    for (int i = 0; i < 2; ++i) intraMb(b);
    packetHeader(b, 2, &next);
    for (int i = 2; i < kMbs; ++i) intraMb(b);
    stuffing(b);
    const dectest::M4Run run =
        dectest::decodeM4Chunks({cat(bytes(config()), bytes(vop({}, {0}))), bytes(b)}, kW, kH);
    ASSERT_EQ(run.pictures.size(), 2u);
    EXPECT_NE(run.results[1], 2);
    EXPECT_EQ(decoded(run.pictures[1]), 6);
    EXPECT_EQ(run.pictures[1].mbMap[0], 0);
    EXPECT_EQ(run.pictures[1].time, 2u) << "the time of the header extension";

    // Without a header extension nothing of the VOP is taken.
    BitString c;
    vopHeader(c, broken);
    for (int i = 0; i < 2; ++i) intraMb(c);
    packetHeader(c, 2);
    for (int i = 2; i < kMbs; ++i) intraMb(c);
    stuffing(c);
    const dectest::M4Run none =
        dectest::decodeM4Chunks({cat(bytes(config()), bytes(vop({}, {0}))), bytes(c)}, kW, kH);
    EXPECT_EQ(none.pictures.size(), 1u);
    EXPECT_EQ(none.results[1], 2);
}

TEST(M4Fixtures, GovTimesNotCodedVopsAndTheEndCode)
{
    std::vector<uint8_t> s = bytes(config());
    BitString a;
    gov(a, 0, 1, 20);
    s = cat(s, bytes(a));
    s = cat(s, bytes(vop({}, {0})));
    std::vector<std::vector<uint8_t>> chunks{s};
    // A GOV going back (00:00:10 after 00:01:20) and one 61 s ahead are skipped; the VOPs after
    // them decode.
    for (int sec : {10, 80 + 61}) {
        BitString g;
        gov(g, 0, sec / 60, sec % 60);
        chunks.push_back(cat(bytes(g), bytes(vop({1, 0, int(chunks.size())}, {0}))));
    }
    // Not coded: nothing to show.
    BitString nc;
    vopHeader(nc, {1, 0, 5, 0});
    stuffing(nc);
    chunks.push_back(bytes(nc));
    chunks.push_back(bytes(vop({1, 0, 6}, {0})));
    BitString end;
    end.put(0x1B1, 32);
    chunks.push_back(bytes(end));
    chunks.push_back(bytes(vop({0, 0, 7}, {0})));
    const dectest::M4Run run = dectest::decodeM4Chunks(chunks, kW, kH);
    ASSERT_EQ(run.results.size(), 7u);
    EXPECT_EQ(run.results[0], 0);
    EXPECT_EQ(run.results[1], 0);
    EXPECT_EQ(run.results[2], 0);
    EXPECT_EQ(run.results[3], 2);
    EXPECT_EQ(run.results[4], 0);
    EXPECT_EQ(run.results[5], 1) << "the call of the end code alone";
    EXPECT_EQ(run.results[6], 1) << "after the end code every call gives 1";
    EXPECT_EQ(run.pictures.size(), 4u);
}

TEST(M4Fixtures, Configurations)
{
    // vbv_parameters and 600 bytes of user data are read; the refusals give -1 at detection.
    struct Case {
        const char* name;
        Config c;
        bool accepted;
    };
    Config vbv;
    vbv.vbv = true;
    Config user;
    user.userData = 600;
    Config res0;
    res0.resolution = 0;
    Config w0;
    w0.width = 0;
    Config wide;
    wide.width = 2064;
    const Case cases[] = {{"vbv", vbv, true},
                          {"user data", user, true},
                          {"resolution 0", res0, false},
                          {"width 0", w0, false},
                          {"width 2064", wide, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const auto s = cat(bytes(config(k.c)), bytes(vop({}, {0})));
        const dectest::M4Run run = dectest::decodeM4Chunks({s}, kW, kH);
        ASSERT_EQ(run.results.size(), 1u);
        EXPECT_EQ(run.results[0], k.accepted ? 0 : -1);
        EXPECT_EQ(run.pictures.size(), k.accepted ? 1u : 0u);
    }
}

// A data-partitioned I-VOP of 4 x 4 macroblocks: a first packet whose partitions hold 12
// records while the next packet starts at macroblock 10 keeps 8 of them (the list is cut to the
// expected count less 2) and is lost as a whole; the next packet, with MCBPC stuffing in its
// first partition, decodes.
TEST(M4Fixtures, PartitionOneLongerThanItsPacket)
{
    Config c;
    c.width = 64, c.height = 64, c.partitioned = true;
    // MCBPC stuffing (0000 0000 1) in front of a record makes no record.
    auto partitions = [](BitString& b, int records, bool withStuffing = false) {
        for (int i = 0; i < records; ++i) {
            if (withStuffing) b("000000001");
            b("1")("011")("011")("011")("011")("11")("11");
        }
        b.put(0x6B001, 19);
        for (int i = 0; i < records; ++i) b("0")("0011");
    };
    BitString b;
    vopHeader(b, {0, 0, 1});
    partitions(b, 12);
    stuffing(b);
    b.put(0, 16)("1").put(10, m4FieldBits(16)).put(8, 5)("0");
    partitions(b, 6, true);
    stuffing(b);
    const dectest::M4Run run = dectest::decodeM4Chunks({cat(bytes(config(c)), bytes(b))}, 64, 64);
    ASSERT_EQ(run.results.size(), 1u);
    ASSERT_EQ(run.pictures.size(), 1u) << "more than half decoded, in more than one packet";
    const std::vector<uint8_t>& map = run.pictures[0].mbMap;
    ASSERT_GE(map.size(), 16u);
    for (int mb = 0; mb < 16; ++mb) EXPECT_EQ(map[size_t(mb)], mb < 8 || mb >= 10 ? 1 : 0) << mb;
}

// Increments 28, 29 and then 1 without the modulo_time_base bit that should come with it: the
// time would go back, so the first of 1 to 4 seconds more that makes it advance is taken.
TEST(M4Fixtures, ALostModuloTimeBaseIsRepaired)
{
    const std::vector<std::vector<uint8_t>> chunks{
        cat(bytes(config()), bytes(vop({0, 0, 28}, {0}))), bytes(vop({1, 0, 29}, {0})),
        bytes(vop({1, 0, 1}, {0})), bytes(vop({1, 0, 2}, {0}))};
    const dectest::M4Run run = dectest::decodeM4Chunks(chunks, kW, kH);
    ASSERT_EQ(run.pictures.size(), 4u);
    EXPECT_EQ(run.pictures[0].time, 28u);
    EXPECT_EQ(run.pictures[1].time, 29u);
    EXPECT_EQ(run.pictures[2].time, 31u);
    EXPECT_EQ(run.pictures[3].time, 32u);
}

// The user data of GOV headers is collected with the configuration's, 512 bytes in all.
TEST(M4Fixtures, GovUserDataStopsAt512Bytes)
{
    std::vector<uint8_t> s = bytes(config());
    for (int k = 0; k < 3; ++k) {
        BitString g;
        gov(g, 0, 0, k);
        g.put(0x1B2, 32);
        for (int i = 0; i < 200; ++i) g.put(0x30 + uint32_t(k), 8);
        s = cat(s, bytes(g));
        s = cat(s, bytes(vop({0, 0, 3 * k}, {0})));
    }
    PictureStore store{};
    ASSERT_EQ(psInit(&store, 2, kW, kH, 0), 0);
    UserCallbacks* callbacks = ucCreate(nullptr);
    DecoderCore* core = coreCreate(&store, 1, callbacks, nullptr);
    ASSERT_NE(core, nullptr);
    BitBuffer br;
    bitsInit(&br, s.data(), uint32_t(s.size()));
    ASSERT_EQ(m4GetConfig(core, &br), 0);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(coreDecodeM4Frame(core, &br), 0) << k;
        ASSERT_EQ(corePictureCount(core), 1);
        psStoreDecoded(&store, corePicture(core, 0), nullptr);
    }
    ASSERT_NE(core->m4, nullptr);
    EXPECT_EQ(core->m4->userDataLength, 512u);
    EXPECT_EQ(core->m4->userData[0], 0x30);
    EXPECT_EQ(core->m4->userData[200], 0x31);
    EXPECT_EQ(core->m4->userData[511], 0x32);
    EXPECT_EQ(core->m4->lastGovTime, 2u);
    coreDestroy(core);
    ucDestroy(callbacks);
    psDestroy(&store);
    EXPECT_EQ(dectest::liveFrameCount(), 0);
}

// A partitioned P-VOP of 4 x 2 macroblocks after a flat I-VOP: every macroblock inter, vector 0,
// one coefficient in block 0. When the first packet's partition 1 holds 6 records while the next
// packet starts at macroblock 4, the packet is mismatched: its 2 kept macroblocks show their
// prediction without residual; with 4 records they carry it.
TEST(M4Fixtures, AMismatchedPPacketShowsItsPredictionOnly)
{
    Config c;
    c.partitioned = true;
    auto intraPartitions = [](BitString& b, int records) {
        for (int i = 0; i < records; ++i) b("1")("011")("011")("011")("011")("11")("11");
        b.put(0x6B001, 19);
        for (int i = 0; i < records; ++i) b("0")("0011");
    };
    // not_coded 0, MCBPC INTER CBPC 0, MVD 0 0 | motion marker | CBPY of block 0 alone (15 - 8 =
    // 7: 1011) | texture: LAST 1, RUN 0, LEVEL +1 (0111 0).
    auto interPartitions = [](BitString& b, int records, int textures) {
        for (int i = 0; i < records; ++i) b("0")("1")("1")("1");
        b.put(0x1F001, 17);
        for (int i = 0; i < records; ++i) b("1011");
        for (int i = 0; i < textures; ++i) b("01110");
    };
    BitString i;
    vopHeader(i, {0, 0, 0});
    intraPartitions(i, kMbs);
    stuffing(i);
    auto pVop = [&](int firstRecords) {
        BitString b;
        vopHeader(b, {1, 0, 1});
        interPartitions(b, firstRecords, firstRecords);
        stuffing(b);
        b.put(0, 16)("1").put(4, m4FieldBits(kMbs)).put(8, 5)("0");
        interPartitions(b, 4, 4);
        stuffing(b);
        return bytes(b);
    };
    auto block0 = [](const mwktest::YuvFrame& f, int mb) {
        return int(f.y[size_t(16 * (mb / 4)) * kW + size_t(16 * (mb % 4)) + 3 * kW + 3]);
    };
    const auto first = cat(bytes(config(c)), bytes(i));
    const dectest::M4Run clean = dectest::decodeM4Chunks({first, pVop(4)}, kW, kH);
    ASSERT_EQ(clean.pictures.size(), 2u);
    for (int mb = 0; mb < kMbs; ++mb) EXPECT_GT(block0(clean.pictures[1].frame, mb), 128) << mb;
    const dectest::M4Run mismatched = dectest::decodeM4Chunks({first, pVop(6)}, kW, kH);
    ASSERT_EQ(mismatched.pictures.size(), 2u);
    const mwktest::YuvFrame& f = mismatched.pictures[1].frame;
    EXPECT_EQ(block0(f, 0), 128);
    EXPECT_EQ(block0(f, 1), 128);
    for (int mb = 4; mb < kMbs; ++mb) EXPECT_EQ(block0(f, mb), block0(clean.pictures[1].frame, mb));
}

// A video packet whose VOP header is missing, before any picture: passed over, and the VOP
// that follows in the same call decodes.
TEST(M4Fixtures, APacketBeforeAnyPictureIsPassedOver)
{
    BitString orphan;
    packetHeader(orphan, 4);
    for (int i = 4; i < kMbs; ++i) intraMb(orphan);
    stuffing(orphan);
    const auto s = cat(cat(bytes(config()), bytes(orphan)), bytes(vop({}, {0})));
    const dectest::M4Run run = dectest::decodeM4Whole(s, kW, kH);
    ASSERT_FALSE(run.results.empty());
    EXPECT_EQ(run.results[0], 0);
    ASSERT_EQ(run.pictures.size(), 1u);
    EXPECT_EQ(decoded(run.pictures[0]), kMbs);
}

} // namespace

// MPEG-4 Visual configuration, GOV, VOP and video packet headers: ffmpeg's own streams read
// header by header, and hand-made fixtures for what ffmpeg never writes.
#include "codec/decoder/m4/m4_headers.h"

#include "tests/codec/decoder/bit_string.h"
#include "tests/support/m4v_streams.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{

using mwktest::BitString;
using mwktest::FixtureReader;

// A reader positioned at byte offset `at` of a stream.
struct StreamReader {
    // Copies the stream from at to its end and sets br on that copy, so data must not be changed
    // or resized while br is being read.
    StreamReader(const std::vector<uint8_t>& s, size_t at) : data(s.begin() + long(at), s.end())
    {
        bitsInit(&br, data.data(), uint32_t(data.size()));
    }
    std::vector<uint8_t> data;
    BitBuffer br{};
    uint16_t err = 0;
    uint32_t status = 0;
};

// The defaults describe a configuration the reader accepts, so a case changes just the fields it
// is about. Plain ints let a case hold values the reader has to refuse, such as a height of 2049.
struct VolFixture {
    bool vos = true;
    int pli = 1;
    bool visualObject = true;
    int visualObjectType = 1;
    bool controlParameters = false;
    bool vbv = false;
    int objectType = 1;
    int resolution = 30;
    bool fixedRate = false;
    // Written only when fixedRate is set, in as many bits as the resolution calls for.
    uint32_t fixedIncrement = 0;
    int width = 176, height = 144;
    int interlaced = 0;
    // Markers are off by default, so switching on dataPartitioned alone already makes the refused
    // combination of partitions without resync markers.
    int resyncDisable = 1;
    int dataPartitioned = 0;
    // Reaches the stream only together with dataPartitioned, as the bit does not exist otherwise.
    int reversible = 0;
    std::vector<uint8_t> userData;
};

// A 0 followed by 1s up to the byte boundary: 13 bits become 16 by adding 011. At a boundary it
// adds a whole byte, 0x7F, so at least one bit is always written.
void stuffing(BitString& b)
{
    b("0");
    while (b.bits() % 8) b("1");
}

// Writes the headers in stream order, leaving out the optional ones the fixture switches off, and
// ends with a VOP start code so that the reader has something to stop at. vbv has an effect only
// when controlParameters is set too.
BitString volBits(const VolFixture& v)
{
    BitString b;
    if (v.vos) b.put(0x1B0, 32).put(uint32_t(v.pli), 8);
    if (v.visualObject) {
        b.put(0x1B5, 32)("0").put(uint32_t(v.visualObjectType), 4)("0");
        stuffing(b);
    }
    b.put(0x100, 32).put(0x120, 32);
    b("0").put(uint32_t(v.objectType), 8)("0").put(1, 4);
    b(v.controlParameters ? "1" : "0");
    if (v.controlParameters) {
        b("01")("1")(v.vbv ? "1" : "0");
        if (v.vbv) {
            // bit rate 0x12345 (x 400), buffer 0x9A (x 16384), occupancy 0x4321 (x 64)
            b.put(0x12345 >> 15, 15)("1").put(0x12345 & 0x7FFF, 15)("1");
            // The size is split into 15 and 3 bits around a marker: 0x9A gives 0x13 and 2, and
            // 0x13 * 8 + 2 is 0x9A again. Bit rate and occupancy are split the same way with 15
            // low bits.
            b.put(0x9A >> 3, 15)("1").put(0x9A & 7, 3);
            b.put(0x4321 >> 15, 11)("1").put(0x4321 & 0x7FFF, 15)("1");
        }
    }
    b("00")("1").put(uint32_t(v.resolution), 16)("1");
    b(v.fixedRate ? "1" : "0");
    // The field is as wide as m4FieldBits says, the same helper the header names; a resolution of
    // 1 still takes one bit.
    if (v.fixedRate) b.put(v.fixedIncrement, m4FieldBits(uint32_t(v.resolution)));
    b("1").put(uint32_t(v.width), 13)("1").put(uint32_t(v.height), 13)("1");
    b.put(uint32_t(v.interlaced), 1)("1")("0")("0")("0")("1");
    b.put(uint32_t(v.resyncDisable), 1).put(uint32_t(v.dataPartitioned), 1);
    if (v.dataPartitioned) b.put(uint32_t(v.reversible), 1);
    b("0");
    stuffing(b);
    if (!v.userData.empty()) {
        b.put(0x1B2, 32);
        for (uint8_t c : v.userData) b.put(c, 8);
    }
    b.put(0x1B6, 32); // what follows the configuration
    return b;
}

// Reads from the first bit with a new reader on each call. The reader and its error and status
// words are dropped, so tests that look at the position afterwards build their own FixtureReader.
int readVol(const BitString& b, M4Config* c)
{
    FixtureReader r(b);
    return m4GetVolHeaders(&r.br, &r.err, c, &r.status);
}

// Three results are told apart: 0 for an accepted configuration, -2 for one that is readable but
// refused, and 1 for damaged or missing data.
TEST(M4Headers, FixtureConfigurations)
{
    struct Case {
        const char* name;
        VolFixture v;
        int result;
    };
    VolFixture vbv;
    vbv.controlParameters = vbv.vbv = true;
    VolFixture noVos;
    noVos.vos = false;
    noVos.visualObject = false;
    VolFixture level0;
    level0.pli = 8;
    VolFixture level3;
    level3.pli = 3;
    VolFixture res0;
    res0.resolution = 0;
    VolFixture width0;
    width0.width = 0;
    VolFixture tall;
    // One above the limit; the 2048 x 2048 case below is accepted and pins the other side of it.
    tall.height = 2049;
    VolFixture big;
    big.width = big.height = 2048;
    VolFixture interlaced;
    interlaced.interlaced = 1;
    VolFixture dpNoResync;
    // resyncDisable keeps its default of 1 here, which is what gets the case refused; the next
    // fixture clears it and is accepted even with reversible codes.
    dpNoResync.dataPartitioned = 1;
    VolFixture dpRvlc;
    dpRvlc.dataPartitioned = 1;
    dpRvlc.resyncDisable = 0;
    dpRvlc.reversible = 1;
    VolFixture core;
    core.objectType = 3;
    VolFixture still;
    still.visualObjectType = 2;
    VolFixture res1;
    res1.resolution = 1;
    res1.fixedRate = true;
    res1.fixedIncrement = 1;
    const Case cases[] = {
        {"vbv parameters", vbv, 0},
        {"no VOS, no VO header", noVos, 0},
        {"level 0", level0, 0},
        {"level 3", level3, -2},
        {"resolution 0", res0, -2},
        {"width 0", width0, -2},
        {"height 2049", tall, -2},
        {"2048 x 2048", big, 0},
        {"interlaced", interlaced, -2},
        {"partitions without resync", dpNoResync, -2},
        {"partitions with RVLC", dpRvlc, 0},
        {"core object", core, -2},
        {"still texture object", still, -2},
        {"resolution 1", res1, 0},
    };
    // Each case gets a new M4Config, so no field can carry over from the case before.
    for (const Case& c : cases) {
        M4Config cfg;
        EXPECT_EQ(readVol(volBits(c.v), &cfg), c.result) << c.name;
    }

    M4Config cfg;
    ASSERT_EQ(readVol(volBits(vbv), &cfg), 0);
    // The stored values are in full units, not the coded ones: 0x12345 is 74565, times 400 gives
    // 29826000.
    EXPECT_EQ(cfg.bitRate, 0x12345u * 400);
    EXPECT_EQ(cfg.vbvBufferSize, 0x9Au * 16384);
    EXPECT_EQ(cfg.vbvOccupancy, 0x4321u * 64);
    EXPECT_EQ(cfg.width, 176);
    EXPECT_EQ(cfg.timeResolution, 30);

    // cfg still holds the values of the vbv case, so this also requires the reader to write its
    // defaults when a stream carries no such parameters: the bit rate has to go from 29826000 to
    // 65536.
    ASSERT_EQ(readVol(volBits(noVos), &cfg), 0);
    EXPECT_EQ(cfg.profileLevel, 0);
    EXPECT_EQ(cfg.bitRate, 65536u);
    EXPECT_EQ(cfg.vbvBufferSize, 5u * 16384);
    EXPECT_EQ(cfg.vbvOccupancy, 5u * 10880);

    ASSERT_EQ(readVol(volBits(dpRvlc), &cfg), 0);
    EXPECT_EQ(cfg.dataPartitioned, 1);
    EXPECT_EQ(cfg.reversibleVlc, 1);
    EXPECT_EQ(cfg.resyncMarkerDisable, 0);

    ASSERT_EQ(readVol(volBits(res1), &cfg), 0);
    EXPECT_EQ(cfg.fixedVopTimeIncrement, 1u);

    // Every prefix of a valid configuration is damaged or out of data, never accepted whole.
    const BitString full = volBits(vbv);
    // The last four bytes are the VOP start code, and a cut just before them would leave the
    // configuration complete. The bound therefore stops one byte earlier, so that each prefix
    // lacks at least one configuration byte; n = 0 covers empty input.
    for (size_t n = 0; n + 4 < full.bytes().size(); ++n) {
        std::vector<uint8_t> cut(full.bytes().begin(), full.bytes().begin() + long(n));
        FixtureReader r(cut);
        EXPECT_EQ(m4GetVolHeaders(&r.br, &r.err, &cfg, &r.status), 1) << n;
    }
}

TEST(M4Headers, UserDataKeepsTheFirst512Bytes)
{
    VolFixture v;
    for (int i = 0; i < 600; ++i) v.userData.push_back(uint8_t('A' + i % 26));
    M4Config cfg;
    FixtureReader r(volBits(v));
    ASSERT_EQ(m4GetVolHeaders(&r.br, &r.err, &cfg, &r.status), 0);
    EXPECT_EQ(cfg.userDataLength, 512u);
    // 511 % 26 is 17, so the last byte kept is 'R'.
    EXPECT_EQ(cfg.userData[511], uint8_t('A' + 511 % 26));
    // The reader stops in front of the next start code.
    uint16_t e = 0;
    // The remaining 88 bytes are dropped but still have to be consumed; a reader that stopped at
    // byte 512 would show user data here.
    EXPECT_EQ(bitsShow(32, &r.br, nullptr, nullptr, &e), 0x1B6u);
}

TEST(M4Headers, GovHeaders)
{
    struct Case {
        int h, m, s, closed, broken, result;
        uint32_t time;
    };
    // The time code is in seconds: 1:02:03 is 3600 + 120 + 3 = 3723. A broken link is reported as
    // 1 only when the group is not closed, and even then the time is filled in, as the last row
    // expects.
    const Case cases[] = {
        {0, 0, 10, 0, 0, 0, 10},
        {0, 1, 20, 1, 0, 0, 80},
        {1, 2, 3, 1, 1, 0, 3723},
        {0, 0, 5, 0, 1, 1, 5},
    };
    for (const Case& c : cases) {
        BitString b;
        b.put(0x1B3, 32).put(uint32_t(c.h), 5).put(uint32_t(c.m), 6)("1").put(uint32_t(c.s), 6);
        b.put(uint32_t(c.closed), 1).put(uint32_t(c.broken), 1);
        stuffing(b);
        b.put(0x1B6, 32);
        FixtureReader r(b);
        M4GovHeader gov;
        EXPECT_EQ(m4GetGovHeader(&r.br, &r.err, &gov, &r.status), c.result);
        EXPECT_EQ(gov.timeCode, c.time);
    }
    // The marker between minutes and seconds is 0, which makes the header damaged.
    BitString noMarker;
    noMarker.put(0x1B3, 32).put(0, 5).put(0, 6)("0").put(0, 8);
    FixtureReader r(noMarker);
    M4GovHeader gov;
    EXPECT_EQ(m4GetGovHeader(&r.br, &r.err, &gov, &r.status), 1);
}

TEST(M4Headers, VopAndPacketHeaders)
{
    M4VopHeaderArgs args{30};
    M4VopHeader h;
    {
        BitString b;
        // Type 01 is predicted; 110 is two modulo_time_base ones and the closing 0, so 2. The
        // increment 17 takes 5 bits at resolution 30, and behind the coded bit come rounding, DC
        // threshold 3, quantiser 9 and fcode 3.
        b.put(0x1B6, 32)("01")("110")("1").put(17, 5)("1")("1")("1").put(3, 3).put(9, 5).put(3, 3);
        FixtureReader r(b);
        ASSERT_EQ(m4GetVopHeader(&r.br, &r.err, &args, &h, &r.status), 0);
        EXPECT_EQ(h.codingType, 1);
        EXPECT_EQ(h.moduloTimeBase, 2u);
        EXPECT_EQ(h.timeIncrement, 17u);
        EXPECT_EQ(h.roundingType, 1);
        EXPECT_EQ(h.intraDcVlcThr, 3);
        EXPECT_EQ(h.quant, 9);
        EXPECT_EQ(h.fcode, 3);
    }
    {
        // vop_coded 0: 1 with the header filled so far.
        BitString b;
        b.put(0x1B6, 32)("01")("0")("1").put(4, 5)("1")("0").align();
        FixtureReader r(b);
        EXPECT_EQ(m4GetVopHeader(&r.br, &r.err, &args, &h, &r.status), 1);
        EXPECT_EQ(h.vopCoded, 0);
        EXPECT_EQ(h.timeIncrement, 4u);
    }
    // The two remaining coding types give 1, the same result as a VOP that is not coded, and not
    // the -2 of a refused configuration.
    for (const char* type : {"10", "11"}) {
        BitString b;
        b.put(0x1B6, 32)(type)("0")("1").put(4, 5)("1")("1").put(0, 16);
        FixtureReader r(b);
        EXPECT_EQ(m4GetVopHeader(&r.br, &r.err, &args, &h, &r.status), 1) << type;
    }
    {
        // resolution 1: a 1-bit increment.
        M4VopHeaderArgs one{1};
        BitString b;
        // An intra VOP has neither a rounding bit nor an fcode, so the threshold and quantiser
        // follow the coded bit directly.
        b.put(0x1B6, 32)("00")("0")("1")("1")("1")("1").put(0, 3).put(5, 5).align();
        FixtureReader r(b);
        ASSERT_EQ(m4GetVopHeader(&r.br, &r.err, &one, &h, &r.status), 0);
        EXPECT_EQ(h.timeIncrement, 1u);
        EXPECT_EQ(h.quant, 5);
    }

    // Video packets of a P-VOP with fcode 2 over 99 macroblocks (7-bit numbers).
    M4PacketHeaderArgs pargs{30, 99, 1, 2};
    M4PacketHeader p;
    {
        BitString b;
        // After macroblock 42 and quantiser 6, the 1 announces a header extension repeating the
        // VOP's time, type, threshold and fcode. 10 is one modulo second.
        b.put(0, 17)("1").put(42, 7).put(6, 5)("1")("10")("1").put(7, 5)("1")("01").put(2, 3).put(
            2, 3);
        FixtureReader r(b);
        ASSERT_EQ(m4GetVideoPacketHeader(&r.br, &r.err, &pargs, &p, &r.status), 0);
        EXPECT_EQ(p.mbNumber, 42);
        EXPECT_EQ(p.quant, 6);
        EXPECT_EQ(p.hec, 1);
        EXPECT_EQ(p.moduloTimeBase, 1u);
        EXPECT_EQ(p.timeIncrement, 7u);
        EXPECT_EQ(p.codingType, 1);
        EXPECT_EQ(p.intraDcVlcThr, 2);
        EXPECT_EQ(p.fcode, 2);
    }
    {
        // A marker one zero short is no resync marker.
        BitString b;
        b.put(0, 16)("1").put(42, 7).put(6, 5)("0").put(0, 8);
        FixtureReader r(b);
        EXPECT_EQ(m4GetVideoPacketHeader(&r.br, &r.err, &pargs, &p, &r.status), 1);
        EXPECT_TRUE(r.status & 0x1000);
    }
    {
        M4PacketHeaderArgs iargs{30, 99, 0, 1};
        BitString b;
        // 98 is the last of 99 macroblocks and 31 the largest 5-bit quantiser. There is no
        // extension, so the coding type 0 has to come from the arguments, replacing the 1 that p
        // held from the packet above.
        b.put(0, 16)("1").put(98, 7).put(31, 5)("0").put(0, 8);
        FixtureReader r(b);
        ASSERT_EQ(m4GetVideoPacketHeader(&r.br, &r.err, &iargs, &p, &r.status), 0);
        EXPECT_EQ(p.mbNumber, 98);
        EXPECT_EQ(p.quant, 31);
        EXPECT_EQ(p.codingType, 0);
    }
}

TEST(M4Headers, VopTimes)
{
    // Each list runs on its own timeline. A VOP whose time is refused is entered as ~0u and not
    // stored, so the next one is still measured from the last accepted VOP. Results are 30 Hz
    // ticks.
    auto run = [](int resolution, std::vector<std::pair<uint32_t, uint32_t>> vops) {
        M4Timeline line;
        std::vector<uint32_t> ticks;
        for (auto [mtb, inc] : vops) {
            M4VopTime t;
            if (m4VopTime(&line, mtb, inc, resolution, &t) != 0) {
                ticks.push_back(~0u);
                continue;
            }
            m4StoreVopTime(&line, &t, inc);
            ticks.push_back(t.ticks);
        }
        return ticks;
    };
    EXPECT_EQ(run(30, {{0, 0}, {0, 1}, {0, 2}}), (std::vector<uint32_t>{0, 1, 2}));
    // 5/25 s is 0.2 s, which is 6 ticks of 1/30 s.
    EXPECT_EQ(run(25, {{0, 5}}), (std::vector<uint32_t>{6}));
    // A lost modulo_time_base: 0.9 s then 0.1 s is repaired to 1.1 s.
    EXPECT_EQ(run(10, {{0, 9}, {0, 1}}), (std::vector<uint32_t>{27, 33}));
    // The same time again gains one second.
    EXPECT_EQ(run(10, {{5, 5}, {0, 5}}), (std::vector<uint32_t>{165, 195}));
    // 60 VOPs/s: two VOPs share a tick and the time does not run away.
    std::vector<std::pair<uint32_t, uint32_t>> sixty;
    // modulo_time_base is 1 at VOPs 60, 120 and 180. The last VOP is at 3 s + 59/60 s, or 119.5
    // ticks, cut to 119; VOP 1 is at half a tick, cut to 0.
    for (int i = 0; i < 240; ++i) sixty.push_back({(i % 60 == 0 && i) ? 1u : 0u, uint32_t(i % 60)});
    const auto t60 = run(60, sixty);
    EXPECT_EQ(t60.back(), 119u);
    EXPECT_EQ(t60[1], 0u);
}

// ffmpeg's streams read header by header: configuration, GOV before every I-VOP, VOP headers.
struct FfmpegCase {
    const char* name;
    mwktest::M4vStreamSpec spec;
    // Any value but 0 ends the test after the configuration, so frames and rate matter only for
    // accepted streams.
    int volResult;
};

class M4HeadersFfmpeg : public ::testing::TestWithParam<FfmpegCase>
{
};

TEST_P(M4HeadersFfmpeg, ReadsEveryHeader)
{
    const FfmpegCase& c = GetParam();
    mwktest::TempDir dir;
    const auto stream = mwktest::makeFfmpegM4v(c.spec, dir);
    ASSERT_FALSE(stream.empty());
    StreamReader vol(stream, 0);
    M4Config cfg;
    ASSERT_EQ(m4GetVolHeaders(&vol.br, &vol.err, &cfg, &vol.status), c.volResult);
    if (c.volResult != 0) return;
    EXPECT_EQ(cfg.width, c.spec.width);
    EXPECT_EQ(cfg.height, c.spec.height);
    EXPECT_EQ(cfg.profileLevel, 1);

    int vops = 0, govs = 0;
    // One timeline for the whole stream, updated after each VOP, because modulo_time_base counts
    // seconds relative to earlier VOPs.
    M4Timeline line;
    uint32_t lastTicks = 0;
    for (const auto& sc : mwktest::m4vStartCodes(stream)) {
        // A new reader at each start code keeps a misread header from shifting the ones after it.
        StreamReader r(stream, sc.offset);
        if (sc.code == 0xB3) {
            M4GovHeader gov;
            EXPECT_EQ(m4GetGovHeader(&r.br, &r.err, &gov, &r.status), 0);
            ++govs;
        } else if (sc.code == 0xB6) {
            M4VopHeaderArgs args{cfg.timeResolution};
            M4VopHeader h;
            ASSERT_EQ(m4GetVopHeader(&r.br, &r.err, &args, &h, &r.status), 0) << vops;
            // Relies on -g 12 in the options of every accepted stream.
            EXPECT_EQ(h.codingType, vops % 12 == 0 ? 0 : 1) << vops;
            EXPECT_GE(h.quant, 1);
            M4VopTime t;
            ASSERT_EQ(m4VopTime(&line, h.moduloTimeBase, h.timeIncrement, cfg.timeResolution, &t),
                      0);
            m4StoreVopTime(&line, &t, h.timeIncrement);
            if (vops) {
                // Equal ticks are allowed: at 60 VOPs a second two neighbours share one.
                EXPECT_GE(t.ticks, lastTicks);
            }
            lastTicks = t.ticks;
            ++vops;
        }
    }
    EXPECT_EQ(vops, c.spec.frames);
    // Rounds up, one GOV for each group begun: 14 frames give 25 / 12 = 2, and 3 frames give 1.
    EXPECT_EQ(govs, (c.spec.frames + 11) / 12);
    // The last VOP's time on the 30 Hz clock.
    const size_t slash = c.spec.rate.find('/');
    const double rate = slash == std::string::npos ? std::stod(c.spec.rate)
                                                   : std::stod(c.spec.rate.substr(0, slash)) /
                                                         std::stod(c.spec.rate.substr(slash + 1));
    const double seconds = double(c.spec.frames - 1) / rate;
    // Ticks are whole, so up to one tick of difference is allowed; the 1e-9 absorbs floating-point
    // error. At 60 VOPs a second, 119 / 30 = 3.967 s stands against 239 / 60 = 3.983 s.
    EXPECT_NEAR(double(lastTicks) / 30.0, seconds, 1.0 / 30 + 1e-9);
}

mwktest::M4vStreamSpec spec(int w, int h, std::string rate, int frames, std::string options)
{
    mwktest::M4vStreamSpec s;
    s.width = w;
    s.height = h;
    s.rate = std::move(rate);
    s.frames = frames;
    s.options = std::move(options);
    return s;
}

// The refused streams at the end leave out -g 12, since their test ends before any VOP is read.
// The last one asks for partitions without -ps, so it has no resync markers.
const FfmpegCase kFfmpegCases[] = {
    {"plain", spec(176, 144, "30", 14, "-qscale:v 4 -g 12"), 0},
    {"odd_size", spec(120, 92, "30", 3, "-qscale:v 4 -g 12"), 0},
    {"packets", spec(176, 144, "30", 3, "-qscale:v 4 -g 12 -ps 200"), 0},
    {"partitions", spec(176, 144, "30", 3, "-qscale:v 4 -g 12 -data_partitioning 1 -ps 60"), 0},
    {"mv4_aic", spec(176, 144, "30", 3, "-qscale:v 4 -g 12 -flags +mv4+aic"), 0},
    {"bitexact", spec(176, 144, "30", 3, "-qscale:v 4 -g 12 -bitexact"), 0},
    {"rate15", spec(128, 96, "15", 5, "-qscale:v 4 -g 12"), 0},
    {"rate25", spec(128, 96, "25", 5, "-qscale:v 4 -g 12"), 0},
    {"rate_ntsc", spec(128, 96, "30000/1001", 5, "-qscale:v 4 -g 12"), 0},
    {"rate60", spec(128, 96, "60", 240, "-qscale:v 10 -g 12"), 0},
    {"qpel", spec(176, 144, "30", 2, "-qscale:v 4 -flags +qpel"), -2},
    {"mpeg_quant", spec(176, 144, "30", 2, "-qscale:v 4 -mpeg_quant 1"), -2},
    {"interlaced", spec(176, 144, "30", 2, "-qscale:v 4 -flags +ildct"), -2},
    {"level3", spec(176, 144, "30", 2, "-qscale:v 4 -level 3"), -2},
    {"partitions_no_packets", spec(176, 144, "30", 2, "-qscale:v 4 -data_partitioning 1"), -2},
};

INSTANTIATE_TEST_SUITE_P(Streams, M4HeadersFfmpeg, ::testing::ValuesIn(kFfmpegCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

// MPEG-4 Visual streams outside the accepted set, the VOP timeline, and damage: a lost video
// packet, a stream entered at a P-VOP, and cut, shortened or bit-flipped streams that must decode
// without a fault (the sanitizer build runs them too).
#include "codec/decoder/api/h263d_api.h"
#include "tests/codec/decoder/m4/m4_test_driver.h"
#include "tests/support/m4v_streams.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

namespace
{

std::vector<uint8_t> m4v(const std::string& options, int frames, int w = 176, int h = 144,
                         const std::string& rate = "30")
{
    mwktest::TempDir dir;
    mwktest::M4vStreamSpec spec;
    spec.width = w, spec.height = h, spec.rate = rate, spec.frames = frames;
    spec.options = options;
    return mwktest::makeFfmpegM4v(spec, dir);
}

struct Refused {
    const char* name;
    const char* options;
};

TEST(M4Refusals, OutsideTheAcceptedSetNothingIsDrawn)
{
    ASSERT_TRUE(mwktest::requireTool("ffmpeg"));
    const Refused cases[] = {
        {"b-vops", "-qscale:v 4 -g 12 -bf 2"},
        {"qpel", "-qscale:v 4 -g 12 -flags +qpel"},
        {"mpeg_quant", "-qscale:v 4 -g 12 -mpeg_quant 1"},
        {"interlaced", "-qscale:v 4 -g 12 -flags +ildct"},
        {"level 3", "-qscale:v 4 -g 12 -level 3"},
        {"alternate scan", "-qscale:v 4 -g 12 -alternate_scan 1"},
        // ffmpeg decodes this one; partitions without resync markers are refused.
        {"partitions without packets", "-qscale:v 4 -g 12 -data_partitioning 1"},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> s = m4v(c.options, 6);
        ASSERT_FALSE(s.empty());
        const dectest::M4Run run = dectest::decodeM4Chunks(dectest::m4vChunks(s), 176, 144);
        ASSERT_TRUE(run.opened);
        ASSERT_FALSE(run.results.empty());
        // Refused at detection; the later chunks, without a configuration, are no MPEG-4 stream.
        EXPECT_EQ(run.results[0], -1);
        EXPECT_TRUE(run.pictures.empty());
    }
}

TEST(M4Timeline, TicksOfTheThirtyHertzClock)
{
    ASSERT_TRUE(mwktest::requireTool("ffmpeg"));
    struct Rate {
        const char* rate;
        double fps;
        int frames;
    };
    // 60 VOPs per second share ticks two by two; 240 of them end near 4 s, not 124 s.
    const Rate rates[] = {{"30", 30, 12}, {"25", 25, 12}, {"15", 15, 8}, {"60", 60, 240}};
    for (const Rate& r : rates) {
        SCOPED_TRACE(r.rate);
        const std::vector<uint8_t> s = m4v("-qscale:v 8 -g 12", r.frames, 128, 96, r.rate);
        const dectest::M4Run run = dectest::decodeM4Chunks(dectest::m4vChunks(s), 128, 96);
        ASSERT_EQ(run.pictures.size(), size_t(r.frames));
        for (int k = 0; k < r.frames; ++k)
            EXPECT_EQ(run.pictures[size_t(k)].time, uint32_t(double(k) / r.fps * 30 + 0.001)) << k;
    }
}

// Offsets of byte-aligned resync markers of fcode 1 (16 zeros and a 1) inside a chunk.
std::vector<size_t> resyncMarkers(const std::vector<uint8_t>& c)
{
    std::vector<size_t> out;
    for (size_t i = 4; i + 2 < c.size(); ++i)
        if (c[i] == 0 && c[i + 1] == 0 && c[i + 2] >= 0x80) out.push_back(i);
    return out;
}

TEST(M4Damage, ALostPacketLeavesTheOthersAsTheCleanDecode)
{
    ASSERT_TRUE(mwktest::requireTool("ffmpeg"));
    const std::vector<uint8_t> s = m4v("-qscale:v 2 -g 12 -ps 200", 14);
    ASSERT_FALSE(s.empty());
    auto chunks = dectest::m4vChunks(s);
    const dectest::M4Run clean = dectest::decodeM4Chunks(chunks, 176, 144);
    ASSERT_EQ(clean.pictures.size(), chunks.size());
    // The P-VOP of the most packets loses its second.
    size_t v = 1;
    for (size_t i = 1; i < 12; ++i)
        if (resyncMarkers(chunks[i]).size() > resyncMarkers(chunks[v]).size()) v = i;
    const auto markers = resyncMarkers(chunks[v]);
    ASSERT_GE(markers.size(), 2u);
    // 17 marker bits (fcode 1), then 7 bits of macroblock_number.
    auto mbNumber = [&](size_t at) { return int(chunks[v][at + 2] & 0x7F); };
    const int first = mbNumber(markers[0]), next = mbNumber(markers[1]);
    ASSERT_LT(first, next);
    chunks[v].erase(chunks[v].begin() + long(markers[0]), chunks[v].begin() + long(markers[1]));
    const dectest::M4Run damaged = dectest::decodeM4Chunks(chunks, 176, 144);
    ASSERT_EQ(damaged.pictures.size(), chunks.size());
    EXPECT_EQ(damaged.results[v], 0) << "shown";
    for (size_t i = 0; i < v; ++i)
        EXPECT_EQ(damaged.pictures[i].frame.y, clean.pictures[i].frame.y) << i;
    const auto& got = damaged.pictures[v].frame;
    const auto& want = clean.pictures[v].frame;
    const auto& before = clean.pictures[v - 1].frame;
    for (int mb = 0; mb < 99; ++mb) {
        const bool lost = mb >= first && mb < next;
        const int x0 = 16 * (mb % 11), y0 = 16 * (mb / 11);
        bool same = true, asBefore = true;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const size_t i = size_t(y0 + y) * 176 + size_t(x0 + x);
                same = same && got.y[i] == want.y[i];
                asBefore = asBefore && got.y[i] == before.y[i];
            }
        if (lost)
            EXPECT_TRUE(asBefore) << "a lost macroblock keeps the reference's samples " << mb;
        else
            EXPECT_TRUE(same) << "macroblock " << mb;
    }
    for (size_t i = 0; i < damaged.pictures[v].mbMap.size() && i < 99; ++i)
        if (int(i) >= first && int(i) < next) {
            EXPECT_EQ(damaged.pictures[v].mbMap[i], 0) << i;
        }
}

TEST(M4Damage, EnteredAtAPVopWaitsForTheNextIntraChunk)
{
    ASSERT_TRUE(mwktest::requireTool("ffmpeg"));
    const std::vector<uint8_t> s = m4v("-qscale:v 4 -g 12", 26);
    auto chunks = dectest::m4vChunks(s);
    ASSERT_EQ(chunks.size(), 26u);
    // The configuration alone, then P-VOPs 5 to 11, then the I-VOP chunk 12 and what follows.
    std::vector<std::vector<uint8_t>> feed;
    const auto codes = mwktest::m4vStartCodes(chunks[0]);
    size_t gov = 0;
    for (const auto& c : codes)
        if (c.code == 0xB3) {
            gov = c.offset;
            break;
        }
    ASSERT_GT(gov, 0u);
    feed.emplace_back(chunks[0].begin(), chunks[0].begin() + long(gov));
    for (size_t i = 5; i < chunks.size(); ++i) feed.push_back(chunks[i]);
    ASSERT_EQ(h263dLoadAndLinkRenderer(nullptr), 0);
    DecoderOpenParams p = decEngineOpenParams(176, 144);
    DecoderInstance* d = h263dOpen(&p);
    ASSERT_NE(d, nullptr);
    uint8_t first = 1;
    uint32_t consumed = 0;
    h263dDecodeFrame(d, feed[0].data(), uint32_t(feed[0].size()), &first, &consumed);
    EXPECT_EQ(first, 0);
    // The intra peek sees through the headers of an I-VOP chunk.
    EXPECT_EQ(h263dIsIntra(d, chunks[12].data(), uint32_t(chunks[12].size())), 1);
    EXPECT_EQ(h263dIsIntra(d, chunks[5].data(), uint32_t(chunks[5].size())), 0);
    const dectest::M4Run run = dectest::decodeM4Chunks(feed, 176, 144);
    ASSERT_EQ(run.results.size(), feed.size());
    EXPECT_EQ(run.results[0], 2);
    for (size_t i = 1; i <= 7; ++i) EXPECT_EQ(run.results[i], -2) << i;
    for (size_t i = 8; i < feed.size(); ++i) EXPECT_EQ(run.results[i], 0) << i;
    EXPECT_EQ(run.pictures.size(), feed.size() - 8);
    h263dClose(d);
    h263dFree();
}

TEST(M4Damage, CutAndFlippedStreamsDecodeWithoutAFault)
{
    ASSERT_TRUE(mwktest::requireTool("ffmpeg"));
    const char* sets[] = {"-qscale:v 4 -g 6", "-qscale:v 4 -g 6 -ps 200 -flags +mv4+aic",
                          "-qscale:v 4 -g 6 -data_partitioning 1 -ps 60 -flags +mv4+aic"};
    std::mt19937 rng(14);
    int seedCount = 0;
    for (const char* opts : sets) {
        SCOPED_TRACE(opts);
        const std::vector<uint8_t> s = m4v(opts, 8, 128, 96);
        ASSERT_FALSE(s.empty());
        // The streams seed the core's fuzz target whole, and the decode-to-RGB one by VOP
        // (size byte 3: 128 x 96, 24 bits; 16-bit lengths).
        if (const char* bin = std::getenv("MWK_BINARY_DIR")) {
            const std::string name = "m4v_" + std::to_string(seedCount++);
            const auto core = std::filesystem::path(bin) / "fuzz-seeds/h263_core_fuzz";
            const auto mdc = std::filesystem::path(bin) / "fuzz-seeds/mdc_decode_fuzz";
            std::filesystem::create_directories(core);
            std::filesystem::create_directories(mdc);
            mwktest::writeFile((core / (name + ".m4v")).string(), s);
            std::vector<uint8_t> seed{3};
            for (const auto& c : dectest::m4vChunks(s)) {
                seed.push_back(uint8_t(c.size()));
                seed.push_back(uint8_t(c.size() >> 8));
                seed.insert(seed.end(), c.begin(), c.end());
            }
            mwktest::writeFile((mdc / (name + ".bin")).string(), seed);
        }
        // Byte prefixes.
        for (size_t n = 0; n < s.size(); n += 1 + s.size() / 40) {
            const std::vector<uint8_t> cut(s.begin(), s.begin() + long(n));
            dectest::decodeM4Whole(cut, 128, 96);
        }
        // Cuts of a few bytes around every start code and marker.
        const auto codes = mwktest::m4vStartCodes(s);
        for (const auto& c : codes)
            for (int d = -3; d <= 3; d += 3) {
                const long at = std::max<long>(0, long(c.offset) + d);
                std::vector<uint8_t> cut = s;
                cut.erase(cut.begin() + at, cut.begin() + std::min<long>(long(cut.size()), at + 5));
                dectest::decodeM4Whole(cut, 128, 96);
            }
        // Random flips, the configuration left intact.
        for (int k = 0; k < 30; ++k) {
            std::vector<uint8_t> f = s;
            for (int j = 0; j < 1 + k % 8; ++j) {
                const size_t at = 40 + rng() % (f.size() - 40);
                f[at] ^= uint8_t(1u << (rng() % 8));
            }
            const dectest::M4Run run = dectest::decodeM4Chunks(dectest::m4vChunks(f), 128, 96);
            for (int r : run.results) EXPECT_GE(r, -2);
        }
    }
}

} // namespace

/*
 * Checks the H.263 and MPEG-4 start-code searches against three kinds of evidence. Hand-built
 * tables and short byte strings pin down exact codes and bit positions. Streams coded by ffmpeg
 * are then counted with the shared exercisers and compared with ffprobe and a plain byte scan.
 * Finally the same streams are cut at many places and run through the exercisers, which return
 * false when a search stalls or its reader leaves the block. Each input is first copied into a
 * Block, and the two stream tests take their inputs from the kStreams table.
 */
#include "codec/decoder/h263/sync_search.h"

#include "tests/codec/decoder/h263/sync_exercise.h"
#include "tests/support/coded_streams.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <vector>

namespace
{

// Heap copy of exactly n bytes, so that in a sanitizer build a read beyond the input lands outside
// the allocation instead of in a neighbouring byte of the source vector. An empty input still gets
// one allocated byte and so a real pointer, while size stays 0.
struct Block {
    explicit Block(const uint8_t* bytes, size_t n) : size(n), p(new uint8_t[n ? n : 1])
    {
        std::copy(bytes, bytes + n, p.get());
    }
    explicit Block(const std::vector<uint8_t>& v) : Block(v.data(), v.size()) {}
    size_t size;
    std::unique_ptr<uint8_t[]> p;
};

struct CheckCase {
    std::vector<uint8_t> bytes;
    uint32_t skipBits; // read position before the check
    int code;
    uint32_t stuffing;
};

TEST(SyncSearchTest, H263ClassifyTable)
{
    // Worked row: 00 00 20 00 starts with 18 zeros and a one. The prefix takes the last 16 of
    // those zeros, so 2 are left over as stuffing, and the five zero bits after the one make it a
    // PSC. In 00 00 01 F8 there are 23 zeros, hence 7 bits of stuffing, and GN 31 gives EOS.
    const std::vector<CheckCase> cases = {
        {{0x00, 0x00, 0x80}, 0, SYNC_H263_PSC, 0},
        {{0x00, 0x00, 0x84}, 0, SYNC_H263_GBSC, 0},
        {{0x00, 0x00, 0xFC}, 0, SYNC_H263_EOS, 0},
        {{0x00, 0x00, 0x20, 0x00}, 0, SYNC_H263_PSC, 2},
        {{0x00, 0x00, 0x00, 0x80}, 0, SYNC_NONE, 0}, // more than 7 zero bits before the prefix
        {{0x00, 0x00, 0x01, 0xF8}, 0, SYNC_H263_EOS, 7},
        {{0x40, 0x00, 0x80}, 0, SYNC_NONE, 0},      // a one bit too early
        {{0x00, 0x00, 0xFB}, 0, SYNC_H263_GBSC, 0}, // GN 30
        {{0xFF, 0x00}, 11, SYNC_STUFFING_TO_END, 5},
        {{0xFF, 0x04}, 11, SYNC_NONE, 0},
        {{0xFF}, 8, SYNC_STUFFING_TO_END, 0},
    };
    for (const CheckCase& c : cases) {
        Block block(c.bytes);
        BitBuffer b;
        bitsInit(&b, block.p.get(), uint32_t(block.size));
        bitsFlush(c.skipBits, &b, nullptr, nullptr, nullptr);
        // Starts at a value no row expects, so a check that reports a code without writing the
        // stuffing count is caught even where 0 is expected.
        uint32_t stuffing = 99;
        uint16_t status = 0;
        EXPECT_EQ(syncCheckH263(&b, &stuffing, &status), c.code) << testing::PrintToString(c.bytes);
        // The stuffing count is compared just when a code was classified; after SYNC_NONE the test
        // puts no demand on it.
        if (c.code != SYNC_NONE) {
            EXPECT_EQ(stuffing, c.stuffing);
        }
        EXPECT_EQ(bitsPosition(&b), c.skipBits) << "classify never consumes";
    }
}

// Unlike the H.263 check, this one moves the reader over the stuffing it accepts, so each row
// states where the reader must end. A row with SYNC_NONE expects 0: a refused check leaves the
// position alone.
struct M4Case {
    std::vector<uint8_t> bytes;
    uint32_t fcode;
    int code;
    uint32_t endPosition;
};

TEST(SyncSearchTest, M4ClassifyTable)
{
    // The resync marker depends on fcode: 15 + fcode zeros and a one. That is why 00 00 80 00 is a
    // marker with fcode 1 and nothing with fcode 0, which turns the marker search off.
    const std::vector<M4Case> cases = {
        // stuffing 0 and seven ones, then a VOP start code
        {{0x7F, 0x00, 0x00, 0x01, 0xB6}, 0, SYNC_M4_VOP, 8},
        {{0x00, 0x00, 0x01, 0xB6}, 0, SYNC_M4_VOP, 0},
        {{0x00, 0x00, 0x01, 0xB3}, 0, SYNC_M4_GOV, 0},
        {{0x00, 0x00, 0x01, 0xB2}, 0, SYNC_M4_USER_DATA, 0},
        {{0x00, 0x00, 0x01, 0xB1}, 0, SYNC_M4_VOS_END, 0},
        {{0x00, 0x00, 0x01, 0x00}, 0, SYNC_M4_VO_VOL, 0},
        {{0x00, 0x00, 0x01, 0x2F}, 0, SYNC_M4_VO_VOL, 0},
        {{0x00, 0x00, 0x01, 0xB0}, 0, SYNC_NONE, 0}, // not one of the codes looked for
        {{0x00, 0x00, 0x01, 0xB6}, 1, SYNC_M4_VOP, 0},
        // resync marker of fcode 1: 16 zeros and a one
        {{0x00, 0x00, 0x80, 0x00}, 1, SYNC_M4_RESYNC, 0},
        {{0x00, 0x00, 0x80, 0x00}, 0, SYNC_NONE, 0},
        // a zero stuffing bit, then the fcode 2 marker (17 zeros and a one)
        {{0x00, 0x00, 0x20, 0x00}, 2, SYNC_M4_RESYNC, 1},
        {{0x3F, 0x00, 0x00, 0x01, 0xB6}, 0, SYNC_NONE, 0}, // two zeros: not stuffing
        {{0x7F}, 0, SYNC_STUFFING_TO_END, 8},
        {{0x00, 0x7F}, 1, SYNC_NONE, 0},
        {{0x5F}, 0, SYNC_NONE, 0},
    };
    for (const M4Case& c : cases) {
        Block block(c.bytes);
        BitBuffer b;
        bitsInit(&b, block.p.get(), uint32_t(block.size));
        uint16_t status = 0;
        EXPECT_EQ(syncCheckM4(&b, c.fcode, &status), c.code) << testing::PrintToString(c.bytes);
        EXPECT_EQ(bitsPosition(&b), c.endPosition) << testing::PrintToString(c.bytes);
    }
}

TEST(SyncSearchTest, ForwardSearchesStopInFrontOfCodes)
{
    // junk, a GBSC of GN 17 at bit 15, junk, a PSC at byte 8, and a truncated code at the end
    const std::vector<uint8_t> h263 = {0xFF, 0xF0, 0x00, 0x01, 0x8C, 0x55, 0x55, 0x55,
                                       0x00, 0x00, 0x80, 0x12, 0xE0, 0x00, 0x10};
    Block block(h263);
    BitBuffer b;
    bitsInit(&b, block.p.get(), uint32_t(block.size));
    uint16_t status = 0;
    // The zeros run from bit 12 to bit 30 and the one is bit 31. The code begins 16 bits before
    // that one, at bit 15, so the three extra zeros in front are not part of it.
    EXPECT_EQ(syncNextH263(&b, &status), SYNC_H263_GBSC);
    EXPECT_EQ(bitsPosition(&b), 15u);
    // The search stops in front of the code, so without this step it would report the same one
    // again. From bit 16 just 15 zeros precede the one, too few for a prefix.
    bitsFlush(1, &b, nullptr, nullptr, nullptr);
    EXPECT_EQ(syncNextH263(&b, &status), SYNC_H263_PSC);
    EXPECT_EQ(bitsPosition(&b), 64u);
    // the 17 to 21 bits at the end are tested left-aligned
    bitsFlush(1, &b, nullptr, nullptr, nullptr);
    // Sixteen zeros from bit 99 and the one at bit 115 leave four of the five GN bits, all zero.
    // The missing fifth counts as zero, which gives GN 0 and so a PSC with a good status.
    EXPECT_EQ(syncNextH263(&b, &status), SYNC_H263_PSC);
    EXPECT_EQ(bitsPosition(&b), 99u); // 21 bits from the end
    EXPECT_EQ(status, 0);
    bitsFlush(1, &b, nullptr, nullptr, nullptr);
    EXPECT_EQ(syncNextH263(&b, &status), SYNC_NONE);
    EXPECT_EQ(status, BITS_OUT_OF_DATA);
    EXPECT_LT(b.bitsLeft, 17u);

    const std::vector<uint8_t> m4 = {0x12, 0x00, 0x00, 0x01, 0xB3, 0x00, 0x00, 0x40,
                                     0x00, 0x00, 0x00, 0x01, 0xB6, 0x00, 0x00, 0x01};
    Block mb(m4);
    BitBuffer m;
    bitsInit(&m, mb.p.get(), uint32_t(mb.size));
    status = 0;
    EXPECT_EQ(syncNextM4(&m, 0, &status), SYNC_M4_GOV);
    EXPECT_EQ(bitsPosition(&m), 8u);
    EXPECT_EQ(syncIsM4GovVopEnd(&m, &status), 1);
    // Steps over the whole 32-bit GOV code, from bit 8 to bit 40, where the resync marker begins
    // directly.
    bitsFlush(32, &m, nullptr, nullptr, nullptr);
    EXPECT_EQ(syncNextM4(&m, 2, &status), SYNC_M4_RESYNC); // 17 zeros and a one at bit 40
    EXPECT_EQ(bitsPosition(&m), 40u);
    EXPECT_EQ(syncIsM4GovVopEnd(&m, &status), 0);
    bitsFlush(1, &m, nullptr, nullptr, nullptr);
    EXPECT_EQ(syncNextM4(&m, 0, &status), SYNC_M4_VOP);
    EXPECT_EQ(bitsPosition(&m), 72u);
    // around: from inside the VOP code, step back and find the code that ends after here
    bitsFlush(16, &m, nullptr, nullptr, nullptr);
    EXPECT_EQ(syncFindM4Around(&m, -1, 0, &status), SYNC_M4_VOP);
    EXPECT_EQ(bitsPosition(&m), 72u);
    bitsFlush(1, &m, nullptr, nullptr, nullptr);
    // The last three bytes are 00 00 01 with no code byte behind them, so the search must run out
    // of data rather than report a start code.
    EXPECT_EQ(syncNextM4(&m, 0, &status), SYNC_NONE);
    EXPECT_EQ(status, BITS_OUT_OF_DATA);
}

TEST(SyncSearchTest, RescanResumesAfterTheSegmentStart)
{
    // PSC at bit 0, a GBSC at bit 40, another at bit 80
    const std::vector<uint8_t> bytes = {0x00, 0x00, 0x80, 0x02, 0x00, 0x00, 0x00, 0x84,
                                        0x40, 0x00, 0x00, 0x00, 0x88, 0x40, 0x00};
    Block block(bytes);
    struct Case {
        uint32_t position, segmentStart;
        bool hasStartCode;
        int code;
        uint32_t found;
    };
    // The first three rows share a segment start of 40 and differ in read position, yet must agree
    // on bit 80: the code at the segment start is not returned again. In the last row the search
    // resumes at 100 + 17 = 117 of 120 bits, too near the end for a code.
    const Case cases[] = {
        {60, 40, true, SYNC_H263_GBSC, 80},  // beyond s + 17
        {45, 40, true, SYNC_H263_GBSC, 80},  // between s and s + 17: never s again
        {10, 40, true, SYNC_H263_GBSC, 80},  // not beyond s
        {0, 0, true, SYNC_H263_GBSC, 40},    // the picture's own PSC is passed over
        {70, 30, false, SYNC_H263_GBSC, 40}, // first slice: from the noted position
        {70, 10, false, SYNC_H263_PSC, 0},   // fewer than 17 bits before it: from the start
        {70, 100, true, SYNC_NONE, 117},
    };
    for (const Case& c : cases) {
        BitBuffer b;
        bitsInit(&b, block.p.get(), uint32_t(block.size));
        bitsSeek(&b, c.position);
        uint16_t status = 0;
        EXPECT_EQ(syncRescanH263(&b, c.segmentStart, c.hasStartCode, &status), c.code)
            << c.segmentStart;
        EXPECT_EQ(bitsPosition(&b), c.found) << c.segmentStart;
    }
}

TEST(SyncSearchTest, BackToStuffing)
{
    const std::vector<uint8_t> bytes = {0xAA, 0x37, 0xFF};
    Block block(bytes);
    BitBuffer b;
    bitsInit(&b, block.p.get(), uint32_t(block.size));
    uint16_t status = 0;
    bitsSeek(&b, 16); // byte 0x37 = 0011 0111: stuffing 0111
    EXPECT_EQ(syncBackToStuffing(&b, &status), SYNC_M4_STUFFING);
    EXPECT_EQ(bitsPosition(&b), 12u);
    // Byte 0xFF has no zero bit to open a stuffing pattern, so nothing is found and the reader
    // must be back where it was.
    bitsSeek(&b, 24);
    EXPECT_EQ(syncBackToStuffing(&b, &status), SYNC_NONE);
    EXPECT_EQ(bitsPosition(&b), 24u);
    // Just four bits lie before this position, less than the byte that has to be looked at, so the
    // rewind itself fails and the status says so.
    bitsSeek(&b, 4);
    EXPECT_EQ(syncBackToStuffing(&b, &status), SYNC_NONE);
    EXPECT_EQ(status, BITS_REWIND_PAST_START);
}

// Byte-aligned H.263 group and slice starts: 16 zeros, a one, GN 1..30.
uint32_t byteScanGroupStarts(const std::vector<uint8_t>& s)
{
    uint32_t n = 0;
    // Written as i + 2 < size because size() - 2 would wrap around for streams shorter than two
    // bytes.
    for (size_t i = 0; i + 2 < s.size(); ++i) {
        if (s[i] == 0 && s[i + 1] == 0 && (s[i + 2] & 0x80)) {
            // GN sits in the five bits below the top one: 0x84 >> 2 is 33, and 33 & 31 is GN 1. GN
            // 0 (PSC) and GN 31 (EOS) are not group starts and stay out of the count.
            const uint32_t gn = (s[i + 2] >> 2) & 31;
            n += gn >= 1 && gn <= 30;
        }
    }
    return n;
}

std::vector<size_t> byteScanStartCodes(const std::vector<uint8_t>& s)
{
    // Accepts both families, since the third byte is either 0x80 and up (H.263) or 1 (MPEG-4). The
    // offsets serve as places to cut.
    std::vector<size_t> at;
    for (size_t i = 0; i + 2 < s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && (s[i + 2] & 0x80 || s[i + 2] == 1)) at.push_back(i);
    return at;
}

struct StreamRecipe {
    const char* name;
    const char* file;
    const char* options;
    bool mpeg4;
};

const StreamRecipe kStreams[] = {
    {"h263", "gobs.263", "-c:v h263 -ps 200 -f h263", false},
    {"h263p", "slices.263", "-c:v h263p -threads 1 -structured_slices 1 -ps 200 -f h263", false},
    {"mpeg4", "packets.m4v", "-c:v mpeg4 -ps 200 -f m4v", true},
};

// The build tree: MWK_BINARY_DIR, or the folder above this program's tests/ folder.
std::string binaryDir()
{
    if (const char* bin = std::getenv("MWK_BINARY_DIR")) return bin;
    std::error_code ec;
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    // Takes the last match, so a build tree that itself lies below a folder named tests still
    // resolves: /a/tests/b/tests/prog gives /a/tests/b.
    const size_t at = exe.rfind("/tests/");
    return ec || at == std::string::npos ? std::string() : exe.substr(0, at);
}

void writeSeed(const std::string& name, const std::vector<uint8_t>& bytes)
{
    const std::string bin = binaryDir();
    // Seeds are a by-product: with no build tree found the test goes on without them.
    if (bin.empty()) return;
    const std::string dir = bin + "/fuzz-seeds/sync_search_fuzz";
    std::filesystem::create_directories(dir);
    mwktest::writeFile(dir + "/" + name, bytes);
}

TEST(SyncSearchTest, CountsAgreeWithFfprobeOnFfmpegStreams)
{
    mwktest::TempDir dir;
    for (const StreamRecipe& recipe : kStreams) {
        SCOPED_TRACE(recipe.name);
        const std::string path = dir.file(recipe.file);
        const std::vector<uint8_t> s =
            mwktest::makeCodedStream(path, "176x144", 12, recipe.options);
        ASSERT_FALSE(s.empty());
        const int frames = mwktest::ffprobeFrameCount(path);
        // Without this, a count of zero on both sides would pass as agreement.
        ASSERT_GT(frames, 0);
        Block block(s);
        synctest::SearchCounts counts;
        if (recipe.mpeg4) {
            // With fcode 0 resync markers are not searched for, so just the start codes are
            // counted.
            ASSERT_TRUE(synctest::exerciseM4(block.p.get(), block.size, 0, &counts));
            EXPECT_EQ(counts.vop, uint32_t(frames));
        } else {
            ASSERT_TRUE(synctest::exerciseH263(block.p.get(), block.size, &counts));
            EXPECT_EQ(counts.psc, uint32_t(frames));
            // The search looks at each bit position and the scan at whole bytes, so a false start
            // found between byte boundaries would break the equality.
            EXPECT_EQ(counts.gbsc, byteScanGroupStarts(s));
            EXPECT_GT(counts.gbsc, uint32_t(frames))
                << "the stream should have GOB or slice starts";
            EXPECT_EQ(counts.eos, 0u);
        }
        writeSeed(recipe.file,
                  std::vector<uint8_t>(s.begin(), s.begin() + std::min<size_t>(s.size(), 4096)));
    }
}

// Truncated streams, the way a damaged clip or a short read delivers them: every search runs to
// the end of each cut without a read outside it (the sanitizer build checks the reads).
TEST(SyncSearchTest, SearchesSurviveEveryCut)
{
    mwktest::TempDir dir;
    // A fixed seed keeps the random cuts the same from run to run.
    std::mt19937 rng(12345);
    for (const StreamRecipe& recipe : kStreams) {
        SCOPED_TRACE(recipe.name);
        // Kept small because each prefix length is searched from its beginning, so the work grows
        // with the square of the size.
        const std::vector<uint8_t> shortStream =
            mwktest::makeCodedStream(dir.file(std::string("short_") + recipe.file), "176x144", 2,
                                     std::string(recipe.options) + " -q:v 20");
        ASSERT_FALSE(shortStream.empty());
        for (size_t n = 0; n <= shortStream.size(); ++n) {
            Block block(shortStream.data(), n);
            ASSERT_TRUE(synctest::exerciseH263(block.p.get(), n, nullptr)) << n;
            ASSERT_TRUE(synctest::exerciseM4(block.p.get(), n, 1, nullptr)) << n;
        }
        const std::vector<uint8_t> s =
            mwktest::makeCodedStream(dir.file(recipe.file), "176x144", 12, recipe.options);
        ASSERT_FALSE(s.empty());
        std::vector<std::pair<size_t, size_t>> cuts;
        for (size_t at : byteScanStartCodes(s)) {
            for (int d = -3; d <= 3; ++d) {
                // Signed arithmetic is needed here: a code at byte 0 with d = -3 must clamp to 0,
                // where size_t would wrap to a huge offset.
                const size_t c = size_t(std::clamp<long>(long(at) + d, 0, long(s.size())));
                cuts.emplace_back(0, c);        // ends at the cut
                cuts.emplace_back(c, s.size()); // starts at the cut
            }
        }
        for (int i = 0; i < 200; ++i) {
            // The modulus is size + 1 so that the end of the stream can be drawn too; equal draws
            // give an empty block.
            size_t a = rng() % (s.size() + 1), b = rng() % (s.size() + 1);
            if (a > b) std::swap(a, b);
            cuts.emplace_back(a, b);
        }
        for (auto [from, to] : cuts) {
            Block block(s.data() + from, to - from);
            ASSERT_TRUE(synctest::exerciseAll(block.p.get(), block.size)) << from << ".." << to;
        }
    }
}

} // namespace

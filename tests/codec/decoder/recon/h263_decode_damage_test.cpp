// Damaged and cut streams through the decoder core: a GOB cut out of a picture leaves the other
// GOBs as in the clean decode and is reported lost, the picture results of cut pictures, the end
// of the sequence, a size change between two streams, and byte prefixes, cuts and bit flips that
// must decode without a fault (the sanitizer build runs them too).
#include "codec/decoder/core/decoder_core.h"
#include "codec/decoder/core/picture_steps.h"
#include "codec/decoder/runtime/user_callbacks.h"
#include "tests/codec/decoder/h263_test_driver.h"
#include "tests/codec/encoder/h263_picture_maker.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <sstream>

namespace
{

std::vector<uint8_t> ffmpegStream(const std::string& codec, int w, int h, const std::string& opts,
                                  int frames)
{
    if (!mwktest::requireTool("ffmpeg")) return {};
    mwktest::TempDir dir;
    const std::string out = dir.file("s.263");
    std::ostringstream cmd;
    cmd << "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=" << w << "x" << h
        << ":rate=30000/1001 -frames:v " << frames << " -c:v " << codec << " " << opts
        << " -f h263 " << mwktest::shellQuote(out);
    const mwktest::CommandResult r = mwktest::runCommand(cmd.str());
    EXPECT_EQ(r.exitCode, 0) << cmd.str() << "\n" << r.output;
    return mwktest::readFile(out);
}

// Byte-aligned picture and GOB start codes: offset and GN (0 for a PSC).
struct StartCode {
    size_t at;
    int gn;
};

std::vector<StartCode> startCodes(const std::vector<uint8_t>& s)
{
    std::vector<StartCode> out;
    for (size_t i = 0; i + 2 < s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && (s[i + 2] & 0x80))
            out.push_back({i, (s[i + 2] >> 2) & 31});
    return out;
}

// The start codes of picture p (its PSC first), and the offset where the next picture begins.
std::vector<StartCode> pictureCodes(const std::vector<StartCode>& all, int p, size_t* end,
                                    size_t size)
{
    std::vector<StartCode> out;
    int picture = -1;
    *end = size;
    for (const StartCode& c : all) {
        if (c.gn == 0) ++picture;
        if (picture == p) out.push_back(c);
        if (picture == p + 1) {
            *end = c.at;
            break;
        }
    }
    return out;
}

std::vector<uint8_t> cut(const std::vector<uint8_t>& s, size_t from, size_t to)
{
    std::vector<uint8_t> out(s.begin(), s.begin() + from);
    out.insert(out.end(), s.begin() + to, s.end());
    return out;
}

struct Requests {
    std::vector<std::pair<int, int>> gobs, mbs;
    int pictures = 0;
};

Requests* g_requests = nullptr;

int onGob(void*, int32_t first, int32_t count)
{
    g_requests->gobs.push_back({first, count});
    return 0;
}
int onPicture(void*)
{
    ++g_requests->pictures;
    return 0;
}
int onMbs(void*, int32_t, int32_t first, int32_t count)
{
    g_requests->mbs.push_back({first, count});
    return 0;
}

TEST(CoreDamage, AGobCutOutIsLostAndTheOthersDecodeAsBefore)
{
    const std::vector<uint8_t> clean = ffmpegStream("h263", 176, 144, "-ps 1 -qscale:v 4 -g 30", 3);
    ASSERT_FALSE(clean.empty());
    const std::vector<StartCode> codes = startCodes(clean);
    size_t end = 0;
    const std::vector<StartCode> p1 = pictureCodes(codes, 1, &end, clean.size());
    ASSERT_EQ(p1.size(), 9u) << "a header at every GOB";
    const std::vector<uint8_t> damaged = cut(clean, p1[4].at, p1[5].at);

    Requests requests;
    g_requests = &requests;
    UserCallbacks* cb = ucCreate(nullptr);
    ucSetGobUpdate(cb, onGob);
    ucSetPictureUpdate(cb, onPicture);
    ucSetMbUpdate(cb, onMbs);
    dectest::DriverOptions o;
    o.callbacks = cb;
    const dectest::DriverRun a = dectest::decodeH263(clean);
    const dectest::DriverRun b = dectest::decodeH263(damaged, o);
    ucDestroy(cb);
    g_requests = nullptr;
    ASSERT_EQ(a.pictures.size(), 3u);
    ASSERT_EQ(b.pictures.size(), 3u);
    EXPECT_EQ(mwktest::compareFrames(a.pictures[0].frame, b.pictures[0].frame).maxAbsDiff(), 0);
    const mwktest::YuvFrame& x = a.pictures[1].frame;
    const mwktest::YuvFrame& y = b.pictures[1].frame;
    for (int row = 0; row < 9; ++row) {
        bool same = true;
        for (int line = 16 * row; line < 16 * row + 16; ++line)
            for (int col = 0; col < 176; ++col)
                same = same && x.y[line * 176 + col] == y.y[line * 176 + col];
        if (row != 4) {
            EXPECT_TRUE(same) << "GOB " << row;
        }
    }
    EXPECT_TRUE(b.pictures[1].shown);
    EXPECT_EQ(b.pictures[1].mbMap[4 * 11], 0) << "the lost GOB decoded nothing";
    // Its QUANT entries take the last decoded macroblock's.
    for (int mb = 4 * 11; mb < 5 * 11; ++mb)
        EXPECT_EQ(b.pictures[1].quantMap[size_t(mb)], b.pictures[1].quantMap[4 * 11 - 1]) << mb;
    // The loss reaches the application as an update request that covers GOB 4.
    bool requested = requests.pictures > 0;
    for (auto [first, count] : requests.gobs)
        requested = requested || (first <= 4 && 4 < first + count);
    // Macroblock requests count from 1.
    for (auto [first, count] : requests.mbs)
        requested = requested || (first - 1 <= 44 && 44 < first - 1 + count);
    EXPECT_TRUE(requested);
    EXPECT_EQ(b.liveFramesAfter, 0);
}

// An intra QCIF picture of nine slices of eleven macroblocks (MBA 0, 11, ..., 88), written with
// our encoder's writers; each slice start code is byte-aligned.
std::vector<uint8_t> slicedIntraPicture()
{
    PictureOptions o;
    o.slicesByBits = true;
    o.sliceMbs = 11;
    PictureMaker maker(o);
    std::mt19937 rng(130);
    return randomIntraPicture(maker, rng);
}

// Byte offsets of the slice start codes (SSC and SEPB1: 00 00 11xxxxxx), by MBA.
std::map<int, size_t> sliceStarts(const std::vector<uint8_t>& s)
{
    std::map<int, size_t> out;
    for (size_t i = 0; i + 3 < s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && (s[i + 2] & 0xC0) == 0xC0)
            out[(s[i + 2] & 0x3F) << 1 | s[i + 3] >> 7] = i;
    return out;
}

// Writes value into n bits of s from bit `at` on, most significant bit first.
void setBits(std::vector<uint8_t>& s, size_t at, int n, uint32_t value)
{
    for (int k = 0; k < n; ++k, ++at) {
        const uint8_t mask = uint8_t(0x80 >> (at % 8));
        s[at / 8] = (value >> (n - 1 - k) & 1) ? s[at / 8] | mask : s[at / 8] & ~mask;
    }
}

// Damaged slices. A slice whose first macroblock cannot be read ends where the next slice
// header that the search finds says (MBA 33), and that run is reported lost. A slice followed by
// a header that names an earlier MBA ends with result 4, which stops the picture's count of
// macroblocks: the misplaced slice is reported lost up to the next header (MBA 11 to 43), and the
// slices after it still decode, as they would not if its 33 macroblocks had been counted. A
// header refused for its SQUANT still ends the slice before it cleanly, and decoding resumes at
// the next slice. The pictures are shown (the loop ended normally), and the slices away from the
// damage decode as in the clean picture.
TEST(CoreDamage, DamagedSlicesRecoverAtTheNextSlice)
{
    const std::vector<uint8_t> clean = slicedIntraPicture();
    const std::map<int, size_t> starts = sliceStarts(clean);
    ASSERT_EQ(starts.size(), 8u) << "slices at MBA 11 to 88";
    ASSERT_EQ(starts.begin()->first, 11);
    const size_t at22 = starts.at(22) * 8, at33 = starts.at(33) * 8;
    // Bits from the slice start code: SSC 17, SEPB1 1, MBA 7, SQUANT 5, SEPB3 1, GFID 2, then
    // the first macroblock's MCBPC.
    std::vector<uint8_t> badMb = clean, earlierMba = clean, badHeader = clean;
    setBits(badMb, at22 + 33, 9, 0b000000010); // no intra MCBPC starts 0000 0001
    setBits(earlierMba, at33 + 18, 7, 11);
    setBits(badHeader, at22 + 25, 5, 0); // SQUANT 0
    struct Case {
        const char* name;
        const std::vector<uint8_t>* data;
        std::vector<std::pair<int, int>> mbRequests; // first (from 1), count
        std::vector<int> sameSlices;                 // MBAs decoded as in the clean picture
    };
    const Case cases[] = {
        {"clean", &clean, {}, {0, 11, 22, 33, 44, 55, 66, 77, 88}},
        {"first macroblock unreadable", &badMb, {{23, 11}}, {0, 11, 33, 44, 55, 66, 77, 88}},
        {"next header names an earlier MBA", &earlierMba, {{12, 33}}, {0, 22, 44, 55, 66, 77, 88}},
        {"refused header", &badHeader, {}, {0, 11, 33, 44, 55, 66, 77, 88}},
    };
    const dectest::DriverRun reference = dectest::decodeH263(clean);
    ASSERT_EQ(reference.pictures.size(), 1u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Requests requests;
        g_requests = &requests;
        UserCallbacks* cb = ucCreate(nullptr);
        ucSetMbUpdate(cb, onMbs);
        dectest::DriverOptions o;
        o.callbacks = cb;
        const dectest::DriverRun r = dectest::decodeH263(*c.data, o);
        ucDestroy(cb);
        g_requests = nullptr;
        EXPECT_EQ(r.results, std::vector<int>{0});
        EXPECT_EQ(requests.mbs, c.mbRequests);
        EXPECT_EQ(requests.pictures, 0);
        ASSERT_EQ(r.pictures.size(), 1u);
        const mwktest::YuvFrame& x = reference.pictures[0].frame;
        const mwktest::YuvFrame& y = r.pictures[0].frame;
        for (int first : c.sameSlices) {
            bool same = true;
            for (int mb = first; mb < first + 11; ++mb)
                for (int line = 0; line < 16; ++line)
                    for (int col = 0; col < 16; ++col) {
                        const size_t i = size_t(mb / 11 * 16 + line) * 176 + mb % 11 * 16 + col;
                        same = same && x.y[i] == y.y[i];
                    }
            EXPECT_TRUE(same) << "slice " << first;
        }
        EXPECT_EQ(r.liveFramesAfter, 0);
    }
}

// Lost macroblocks leave 0 in the QUANT map; the end of the picture completes it so that the
// in-loop and post filters always index their tables with a real QUANT.
TEST(CoreDamage, QuantMapCompletion)
{
    struct Case {
        std::vector<uint32_t> map, want;
    };
    const Case cases[] = {
        {{0, 0, 12, 0, 9}, {12, 12, 12, 12, 9}},
        {{0xFFFFFFFFu, 4, 0, 0}, {4, 4, 4, 4}}, // leading entries that are not positive
        {{3, 0, 7, 0}, {3, 3, 7, 7}},
        {{0, 0, 0}, {6, 6, 6}}, // nothing decoded: the fallback
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> map = c.map;
        coreCompleteQuantMap(map.data(), int32_t(map.size()), 6);
        EXPECT_EQ(map, c.want);
    }
}

TEST(CoreDamage, PictureResults)
{
    const std::vector<uint8_t> s = ffmpegStream("h263", 176, 144, "-ps 1 -qscale:v 4 -g 30", 3);
    ASSERT_FALSE(s.empty());
    const std::vector<StartCode> codes = startCodes(s);
    size_t end1 = 0;
    const std::vector<StartCode> p1 = pictureCodes(codes, 1, &end1, s.size());
    ASSERT_EQ(p1.size(), 9u);
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        std::vector<int> results;
    };
    std::vector<uint8_t> eos = s;
    eos.insert(eos.end(), {0x00, 0x00, 0xFC});
    const std::vector<Case> cases = {
        {"clean", s, {0, 0, 0}},
        // The data ends after half of picture 1's GOBs: shown, the rest lost.
        {"cut after half", std::vector<uint8_t>(s.begin(), s.begin() + p1[5].at), {0, 1}},
        // Only the header and GOB 0 of picture 1: a reference, not shown.
        {"one GOB of nine", cut(s, p1[1].at, end1), {0, 2, 0}},
        // A stream that starts with a GBSC has no header to rebuild: 2 at each GOB start, then
        // -1 for the inter picture before any picture.
        {"GBSC first",
         std::vector<uint8_t>(s.begin() + p1[1].at, end1 + s.begin() + 3),
         {2, 2, 2, 2, 2, 2, 2, 2, -1}},
        // The picture before the end decodes as usual; the call at the end shows nothing.
        {"end of sequence", eos, {0, 0, 0, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const dectest::DriverRun r = dectest::decodeH263(c.data);
        EXPECT_EQ(r.results, c.results);
        EXPECT_EQ(r.endOfSequence, std::string(c.name) == "end of sequence");
        EXPECT_EQ(r.liveFramesAfter, 0);
        if (std::string(c.name) == "one GOB of nine") {
            ASSERT_EQ(r.pictures.size(), 3u);
            EXPECT_FALSE(r.pictures[1].shown);
            EXPECT_TRUE(r.pictures[2].shown);
        }
        if (std::string(c.name) == "cut after half") {
            ASSERT_EQ(r.pictures.size(), 2u);
            EXPECT_TRUE(r.pictures[1].shown);
        }
    }
}

TEST(CoreDamage, TwoSizesConcatenatedDecodeAcrossTheChange)
{
    std::vector<uint8_t> s = ffmpegStream("h263", 128, 96, "-qscale:v 4", 3);
    const std::vector<uint8_t> t = ffmpegStream("h263", 176, 144, "-qscale:v 4", 3);
    ASSERT_FALSE(s.empty());
    ASSERT_FALSE(t.empty());
    s.insert(s.end(), t.begin(), t.end());
    const dectest::DriverRun r = dectest::decodeH263(s);
    EXPECT_EQ(r.results, (std::vector<int>{0, 0, 0, 0, 0, 0}));
    ASSERT_EQ(r.pictures.size(), 6u);
    EXPECT_EQ(r.pictures[2].frame.width, 128);
    EXPECT_EQ(r.pictures[3].frame.width, 176);
    const mwktest::DecodedStream theirs = mwktest::ffmpegDecodeCli(t, 176, 144);
    ASSERT_EQ(theirs.frames.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_GE(mwktest::compareFrames(r.pictures[3 + i].frame, theirs.frames[i]).minPsnr(), 45);
    EXPECT_EQ(r.liveFramesAfter, 0);
}

// Prefixes, cuts and flips: every call returns, nothing leaks, nothing is touched outside.
TEST(CoreDamage, CutsAndFlipsDecodeWithoutFault)
{
    struct Source {
        const char* name;
        std::vector<uint8_t> data;
    };
    const std::vector<Source> sources = {
        {"sqcif", ffmpegStream("h263", 128, 96, "-qscale:v 8 -g 2", 3)},
        {"gobs", ffmpegStream("h263", 128, 96, "-ps 1 -qscale:v 8", 3)},
        {"all", ffmpegStream("h263p", 112, 80,
                             "-threads 1 -qscale:v 8 -umv 1 -obmc 1 -flags +mv4+aic+loop "
                             "-structured_slices 1 -ps 100",
                             3)},
    };
    std::mt19937 rng(12);
    for (const Source& src : sources) {
        SCOPED_TRACE(src.name);
        const std::vector<uint8_t>& s = src.data;
        ASSERT_FALSE(s.empty());
        if (const char* bin = std::getenv("MWK_BINARY_DIR")) {
            const auto seeds = std::filesystem::path(bin) / "fuzz-seeds/h263_core_fuzz";
            std::filesystem::create_directories(seeds);
            mwktest::writeFile((seeds / (std::string(src.name) + ".263")).string(), s);
        }
        auto check = [&](const std::vector<uint8_t>& d) {
            const dectest::DriverRun r = dectest::decodeH263(d);
            EXPECT_EQ(r.liveFramesAfter, 0);
            for (int v : r.results) EXPECT_TRUE(v >= -1 && v <= 2) << v;
        };
        for (size_t n = 0; n <= s.size(); ++n)
            check(std::vector<uint8_t>(s.begin(), s.begin() + n));
        for (const StartCode& c : startCodes(s))
            for (int d = -3; d <= 3; ++d) {
                const size_t at = size_t(std::clamp<long>(long(c.at) + d, 0, long(s.size())));
                check(std::vector<uint8_t>(s.begin(), s.begin() + at));
                check(cut(s, at, std::min(s.size(), at + 7)));
            }
        for (int i = 0; i < 70; ++i) {
            const size_t a = rng() % s.size(), b = std::min(s.size(), a + 1 + rng() % 64);
            check(cut(s, a, b));
            std::vector<uint8_t> f = s;
            for (int k = 0; k < 1 + int(rng() % 4); ++k)
                f[rng() % f.size()] ^= uint8_t(1u << (rng() % 8));
            check(f);
        }
    }
}

} // namespace

namespace
{

// ffmpeg's h263p with +mv4 but without -obmc writes four-vector macroblocks into pictures that
// do not announce advanced prediction: those macroblocks are damage, never a crash.
TEST(CoreDamage, UnannouncedFourVectorMacroblocksAreDamage)
{
    const std::vector<uint8_t> s =
        ffmpegStream("h263p", 176, 144, "-threads 1 -qscale:v 4 -flags +mv4", 10);
    ASSERT_FALSE(s.empty());
    const dectest::DriverRun r = dectest::decodeH263(s);
    ASSERT_EQ(r.results.size(), 10u);
    EXPECT_EQ(r.results[0], 0);
    int damaged = 0;
    for (size_t i = 1; i < r.results.size(); ++i) {
        EXPECT_TRUE(r.results[i] >= 0 && r.results[i] <= 2) << r.results[i];
        damaged += r.results[i] != 0;
    }
    EXPECT_GT(damaged, 0) << "the four-vector macroblocks are damage";
    EXPECT_EQ(r.pictures.size(), 10u) << "each picture is kept";
    EXPECT_EQ(r.liveFramesAfter, 0);
}

} // namespace

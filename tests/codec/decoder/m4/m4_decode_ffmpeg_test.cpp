// ffmpeg's MPEG-4 Visual simple-profile streams through h263dDecodeFrame, fed whole and one VOP
// per call: the same pictures both ways, as many as ffmpeg decodes, intra VOPs within one step
// of ffmpeg's own decode, inter VOPs within the two inverse transforms' drift, and the same
// distance from the source as ffmpeg's. Streams outside the accepted set are refused at
// detection.
#include "codec/decoder/api/h263d_api.h"
#include "codec/decoder/api/mdc_api.h"
#include "codec/decoder/output/colour_converter.h"
#include "tests/codec/decoder/m4/m4_test_driver.h"
#include "tests/support/ffmpeg_oracle.h"
#include "tests/support/sanitizer_build.h"
#include "tests/support/test_util.h"
#include "tests/support/yuv_clips.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <tuple>

namespace
{

using mwktest::YuvFrame;

// Used twice by the parameterised test: streams not flagged for the sanitizer build are skipped,
// and clips are cut from 120 to 26 pictures, which still spans two full groups of 12 and the start
// of a third.
bool quick()
{
    return mwktest::quickRun();
}

// rate and options go into a shell command unquoted, so they must stay plain ffmpeg arguments. In
// kStreams the name also becomes part of a googletest test name: letters, digits and underscores,
// with no duplicates.
struct M4Stream {
    const char* name;
    int width, height;
    const char* rate;
    const char* options;
    bool sanitizer; // also in the sanitizer build
};

// googletest finds this by argument-dependent lookup and prints the name in failure messages;
// without it the parameter would be dumped as raw bytes.
void PrintTo(const M4Stream& s, std::ostream* os)
{
    *os << s.name;
}

// Both members come out of one ffmpeg run, so source[i] is the picture that was coded as VOP i.
struct Made {
    std::vector<uint8_t> stream;
    std::vector<YuvFrame> source;
};

// A failed ffmpeg run is only an EXPECT here, because ASSERT cannot be used in a function that
// returns a value; the callers stop on their own count or emptiness checks. The coded file stays
// in dir as s.m4v, and the macroblock map test opens it again under that name.
Made make(const M4Stream& s, int frames, const mwktest::TempDir& dir)
{
    const std::string bit = dir.file("s.m4v"), src = dir.file("src.yuv");
    std::ostringstream cmd;
    // One command with two outputs. ffmpeg output options apply only to the next output file, so
    // -frames:v is given twice; without the second one the endless testsrc would keep filling the
    // raw file.
    cmd << "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=" << s.width << "x"
        << s.height << ":rate=" << s.rate << " -frames:v " << frames
        << " -threads 1 -c:v mpeg4 -g 12 " << s.options << " -f m4v " << mwktest::shellQuote(bit)
        << " -frames:v " << frames << " -f rawvideo -pix_fmt yuv420p " << mwktest::shellQuote(src);
    const mwktest::CommandResult r = mwktest::runCommand(cmd.str());
    EXPECT_EQ(r.exitCode, 0) << cmd.str() << "\n" << r.output;
    return {mwktest::readFile(bit), mwktest::readYuvFile(src, s.width, s.height)};
}

// Looks for the first VOP start code and tests the two top bits of the byte after it, 00 being
// intra: 0x50 >> 6 is 1, a predicted VOP. It scans because configuration or GOV headers can stand
// in front of the VOP in a chunk.
bool isIntraVop(const std::vector<uint8_t>& chunk)
{
    // The bound keeps the type byte at i + 4 inside the chunk. Adding to i, not subtracting from
    // the unsigned size, makes chunks shorter than five bytes fall through to false.
    for (size_t i = 0; i + 4 < chunk.size(); ++i)
        if (chunk[i] == 0 && chunk[i + 1] == 0 && chunk[i + 2] == 1 && chunk[i + 3] == 0xB6)
            return (chunk[i + 4] >> 6) == 0;
    return false;
}

class M4Ffmpeg : public ::testing::TestWithParam<M4Stream>
{
};

// Each stream is decoded three times: by ffmpeg, by our decoder in one piece, and by our decoder
// one VOP per call. The per-VOP run is the one measured against ffmpeg and the source; the whole
// run only has to equal it sample for sample.
TEST_P(M4Ffmpeg, WithinBoundsOfFfmpegsDecode)
{
    const M4Stream& s = GetParam();
    if (quick() && !s.sanitizer) GTEST_SKIP() << "normal build only";
    ASSERT_TRUE(mwktest::requireTool("ffmpeg"));
    mwktest::TempDir dir;
    const int frames = quick() ? 26 : 120;
    const Made made = make(s, frames, dir);
    ASSERT_FALSE(made.stream.empty());
    mwktest::DecodeOptions o;
    o.format = mwktest::CodedFormat::Mpeg4;
    // Turns off ffmpeg's autodetection of known encoder bugs, so that its decode is not bent by
    // workarounds chosen from the encoder's signature.
    o.extraArgs = "-bug 0";
    const mwktest::DecodedStream theirs =
        mwktest::ffmpegDecodeCli(made.stream, s.width, s.height, o);
    const auto chunks = dectest::m4vChunks(made.stream);
    const dectest::M4Run whole = dectest::decodeM4Whole(made.stream, s.width, s.height);
    const dectest::M4Run perVop = dectest::decodeM4Chunks(chunks, s.width, s.height);
    ASSERT_TRUE(whole.opened);

    // The loop below uses one index for all the lists, so equal counts are a precondition and have
    // to be ASSERTs.
    ASSERT_EQ(theirs.frames.size(), made.source.size());
    ASSERT_EQ(perVop.pictures.size(), theirs.frames.size());
    ASSERT_EQ(whole.pictures.size(), theirs.frames.size());
    ASSERT_EQ(chunks.size(), theirs.frames.size());
    for (int r : perVop.results) EXPECT_EQ(r, 0);
    // These three only feed the summary line at the end; the limits are checked picture by
    // picture. The minima start high and the maximum at 0 so that the first value replaces them.
    double worstInter = 99, worstIntra = 99, worstGap = 0;
    for (size_t i = 0; i < theirs.frames.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << s.name << " VOP " << i);
        const YuvFrame& ours = perVop.pictures[i].frame;
        EXPECT_TRUE(ours.y == whole.pictures[i].frame.y && ours.u == whole.pictures[i].frame.u &&
                    ours.v == whole.pictures[i].frame.v);
        const double d = mwktest::framePsnr(ours, theirs.frames[i]);
        if (isIntraVop(chunks[i])) {
            worstIntra = std::min(worstIntra, d);
            // An intra VOP has no prediction to carry errors over, so only the rounding of the
            // inverse transforms can differ. At peak 255, 55 dB is a mean squared error of about
            // 0.21: with differences of one step, roughly a fifth of the samples.
            EXPECT_GE(d, 55.0);
            EXPECT_LE(mwktest::compareFrames(ours, theirs.frames[i]).maxAbsDiff(), 1);
        } else {
            worstInter = std::min(worstInter, d);
            // Rounding differences add up from one predicted VOP to the next until an intra VOP
            // ends the chain, hence the looser limit: 45 dB is a mean squared error of about 2.
            EXPECT_GE(d, 45.0);
        }
        // The absolute value makes this two-sided: a decode more than 0.3 dB closer to the source
        // than ffmpeg's fails as well.
        const double gap = std::abs(mwktest::framePsnr(ours, made.source[i]) -
                                    mwktest::framePsnr(theirs.frames[i], made.source[i]));
        worstGap = std::max(worstGap, gap);
        EXPECT_LE(gap, 0.3);
    }
    std::printf("%s: worst intra %.1f dB, worst inter %.1f dB, gap %.2f dB\n", s.name, worstIntra,
                worstInter, worstGap);
}

// The partitioned rows all carry -ps, since partitions without resync markers are refused at
// detection. 120x92 is no multiple of 16, so the last macroblock column and row are only partly
// shown. dquant sets a bit rate where the others fix the quantiser, which lets QUANT vary inside a
// VOP.
const M4Stream kStreams[] = {
    {"qcif", 176, 144, "30", "-qscale:v 4", true},
    {"cif", 352, 288, "30", "-qscale:v 4", false},
    {"sqcif", 128, 96, "30", "-qscale:v 4", false},
    {"s120x92", 120, 92, "30", "-qscale:v 4", true},
    {"vga", 640, 480, "30", "-qscale:v 4", false},
    {"mv4_aic", 176, 144, "30", "-qscale:v 4 -flags +mv4+aic", true},
    {"packets", 176, 144, "30", "-qscale:v 4 -ps 200", true},
    {"dp", 176, 144, "30", "-qscale:v 4 -data_partitioning 1 -ps 60", true},
    {"dp_mv4_aic", 176, 144, "30", "-qscale:v 4 -data_partitioning 1 -ps 60 -flags +mv4+aic",
     false},
    {"bitexact", 176, 144, "30", "-qscale:v 4 -bitexact", false},
    {"dquant", 176, 144, "30", "-b:v 80k -lumi_mask 0.3", false},
    {"cif_5fps", 352, 288, "5", "-qscale:v 4", false},
    {"q2", 176, 144, "30", "-qscale:v 2", false},
    {"q10", 176, 144, "30", "-qscale:v 10", false},
    {"dp_q2", 176, 144, "30", "-qscale:v 2 -data_partitioning 1 -ps 60 -flags +mv4+aic", false},
    {"dp_q10", 176, 144, "30", "-qscale:v 10 -data_partitioning 1 -ps 60 -flags +mv4+aic", false},
    {"r15", 176, 144, "15", "-qscale:v 4", false},
    {"r25", 176, 144, "25", "-qscale:v 4", false},
    {"r2997", 176, 144, "30000/1001", "-qscale:v 4", false},
    {"r60", 176, 144, "60", "-qscale:v 4", false},
};

INSTANTIATE_TEST_SUITE_P(Ffmpeg, M4Ffmpeg, ::testing::ValuesIn(kStreams),
                         [](const auto& info) { return std::string(info.param.name); });

// The decode-to-RGB API over an MPEG-4 stream, one VOP per call: 24-bit rows equal to the
// colour converter over the pictures the decoder draws.
TEST(M4Mdc, RgbIsTheConverterOverTheDrawnVops)
{
    ASSERT_TRUE(mwktest::requireTool("ffmpeg"));
    mwktest::TempDir dir;
    // Fourteen VOPs with a group length of 12 take in a second intra VOP, number 12.
    const M4Stream s{"mdc", 176, 144, "30", "-qscale:v 4 -ps 200 -flags +mv4+aic", true};
    const Made made = make(s, 14, dir);
    const auto chunks = dectest::m4vChunks(made.stream);
    ASSERT_EQ(chunks.size(), 14u);
    const dectest::M4Run drawn = dectest::decodeM4Chunks(chunks, 176, 144);
    ASSERT_EQ(drawn.pictures.size(), chunks.size());
    ColourConverter* cc = ccvtCreate(nullptr);
    ASSERT_NE(cc, nullptr);
    ASSERT_EQ(mdcLoad(nullptr, nullptr), 0);
    DecoderOpenParams p = decEngineOpenParams(176, 144);
    MdcHandle* h = mdcOpen(&p, 24);
    ASSERT_NE(h, nullptr);
    for (size_t i = 0; i < chunks.size(); ++i) {
        const YuvFrame& f = drawn.pictures[i].frame;
        // The output starts as 0xEE and the expectation as 0, so bytes the decoder leaves
        // unwritten show up as a mismatch. A row is 176 * 3 = 528 bytes, already a multiple of 4,
        // so the buffers need no row padding.
        std::vector<uint8_t> expected(176 * 144 * 3), out(176 * 144 * 3, 0xEE);
        uint16_t status = 0;
        ccvtConvert(24, f.y.data(), f.u.data(), f.v.data(), 176, 144, 176, 144, 0, expected.data(),
                    cc, nullptr, &status);
        EXPECT_EQ(status, 0);
        uint32_t time = 0, timeB = 0;
        ASSERT_EQ(mdcDecodeFrame(h, chunks[i].data(), uint32_t(chunks[i].size()), out.data(), &time,
                                 nullptr, &timeB, nullptr),
                  0)
            << i;
        EXPECT_EQ(time, uint32_t(i)) << "30 Hz ticks";
        EXPECT_TRUE(out == expected) << "VOP " << i;
    }
    EXPECT_EQ(mdcClose(h), 0);
    EXPECT_EQ(mdcFree(), 0);
    ccvtDestroy(cc, nullptr);
}

// Macroblock by macroblock: the macroblocks our decoder marks as not coded are exactly those
// ffmpeg skips, every macroblock's QUANT, class and vectors are ffmpeg's, one stream per option
// set.
TEST(M4MacroblockMaps, NotCodedQuantClassesAndVectorsAsFfmpegs)
{
    ASSERT_TRUE(mwktest::requireTool("ffmpeg"));
    // All sets are 176x144, because the loops below have 11 x 9 = 99 macroblocks written in.
    const M4Stream sets[] = {
        {"plain", 176, 144, "30", "-qscale:v 4", true},
        {"mv4_aic", 176, 144, "30", "-qscale:v 4 -flags +mv4+aic", true},
        {"packets", 176, 144, "30", "-qscale:v 4 -ps 200", true},
        {"dp_mv4_aic", 176, 144, "30", "-qscale:v 4 -data_partitioning 1 -ps 60 -flags +mv4+aic",
         true},
        {"dquant", 176, 144, "30", "-b:v 80k -lumi_mask 0.3", true},
    };
    for (const M4Stream& s : sets) {
        SCOPED_TRACE(s.name);
        mwktest::TempDir dir;
        const Made made = make(s, 26, dir);
        const std::string bit = dir.file("s.m4v");
        // ffmpeg prints the per-macroblock types and quantisers on stderr at debug level, hence
        // 2>&1; one thread keeps the pictures' printouts from mixing.
        const mwktest::CommandResult dbg = mwktest::runCommand(
            "ffmpeg -hide_banner -loglevel debug -threads 1 -debug qp+mb_type -f m4v -i " +
            mwktest::shellQuote(bit) + " -f null - 2>&1");
        ASSERT_EQ(dbg.exitCode, 0);
        const auto maps = mwktest::ffmpegMbMaps(dbg.output, 11, 9);
        const dectest::M4Run ours =
            dectest::decodeM4Chunks(dectest::m4vChunks(made.stream), 176, 144);
        ASSERT_EQ(maps.size(), ours.pictures.size());
        // A second decode of the same stream: the chunked run supplies the coded/not coded map,
        // this one the quantisers, kinds and vectors.
        const auto core = dectest::decodeM4Core(made.stream, 176, 144);
        ASSERT_EQ(core.size(), maps.size());
        int skipped = 0, differs = 0, quantDiffers = 0, quantChanges = 0;
        for (size_t p = 0; p < maps.size(); ++p)
            for (int mb = 0; mb < 99; ++mb) {
                const mwktest::FfmpegMb& f = maps[p][size_t(mb)];
                const bool ffSkip = f.type == 'S';
                if (mb > 0 && maps[p][size_t(mb - 1)].quant != f.quant) ++quantChanges;
                // The counter moves only on a difference, and the message is limited by its old
                // value: seven differences print five messages, and the total still fails the
                // check at the end. The other counters below work the same way.
                if (int(core[p].quantMap[size_t(mb)]) != f.quant && quantDiffers++ < 5)
                    ADD_FAILURE() << "VOP " << p << " macroblock " << mb << ": QUANT "
                                  << core[p].quantMap[size_t(mb)] << ", ffmpeg " << f.quant;
                skipped += ffSkip;
                const bool notCoded = ours.pictures[p].mbMap[size_t(mb)] == 0;
                if (ffSkip != notCoded && differs++ < 5)
                    ADD_FAILURE() << "VOP " << p << " macroblock " << mb << ": ffmpeg " << f.type;
            }
        // Classes and vectors: intra where ffmpeg has an intra letter, and every vector equal to
        // libavcodec's exported one at its block's centre (half samples).
        mwktest::DecodeOptions eo;
        eo.format = mwktest::CodedFormat::Mpeg4;
        eo.exportMvs = true;
        const mwktest::DecodedStream exported = mwktest::ffmpegDecode(made.stream, eo);
        ASSERT_EQ(exported.vectors.size(), maps.size());
        int classDiffers = 0, vectorDiffers = 0, vectors = 0, fourVectorMbs = 0;
        for (size_t p = 0; p < maps.size(); ++p) {
            // Keyed by block centre and width, so a 16-wide vector cannot stand in for an 8-wide
            // one. Doubling comes before the division to keep the half sample: motion 3 at scale 2
            // gives 3, while dividing first would give 2.
            std::map<std::tuple<int, int, int>, std::pair<int, int>> theirs;
            for (const mwktest::ExportedMv& mv : exported.vectors[p])
                theirs[{mv.dstX, mv.dstY, mv.blockW}] = {mv.motionX * 2 / mv.motionScale,
                                                         mv.motionY * 2 / mv.motionScale};
            for (int mb = 0; mb < 99; ++mb) {
                const dectest::M4CoreVop::Mb& m = core[p].mbs[size_t(mb)];
                const char t = maps[p][size_t(mb)].type;
                const bool ffIntra = t == 'i' || t == 'I' || t == 'A';
                if ((m.kind == 2) != ffIntra && classDiffers++ < 5)
                    ADD_FAILURE() << "VOP " << p << " macroblock " << mb << ": kind " << m.kind
                                  << ", ffmpeg " << t;
                // Only kind 1 has vectors to compare; kind 2 is intra, and the remaining
                // macroblocks are covered by the skip check above.
                if (m.kind != 1) continue;
                fourVectorMbs += m.four;
                const int x = 16 * (mb % 11), y = 16 * (mb / 11);
                for (int k = 0; k < (m.four ? 4 : 1); ++k) {
                    // Macroblock 25 lies at x 48, y 32: its single vector has the key (56, 40,
                    // 16), and block 3 of four has (60, 44, 8).
                    const auto key =
                        m.four ? std::make_tuple(x + 4 + 8 * (k & 1), y + 4 + 8 * (k >> 1), 8)
                               : std::make_tuple(x + 8, y + 8, 16);
                    const auto it = theirs.find(key);
                    ++vectors;
                    if ((it == theirs.end() || it->second != std::make_pair(m.vx[k], m.vy[k])) &&
                        vectorDiffers++ < 5)
                        ADD_FAILURE() << "VOP " << p << " macroblock " << mb << " block " << k
                                      << ": vector " << m.vx[k] << "," << m.vy[k]
                                      << (it == theirs.end() ? " not exported" : "");
                }
            }
        }
        EXPECT_EQ(classDiffers, 0);
        EXPECT_EQ(vectorDiffers, 0);
        // This and the checks for four-vector, skipped and QUANT-changing macroblocks guard
        // against a clip that never uses the feature, where zero differences would prove nothing.
        EXPECT_GT(vectors, 0);
        if (std::string(s.options).find("+mv4") != std::string::npos) {
            EXPECT_GT(fourVectorMbs, 0);
        }
        EXPECT_EQ(differs, 0);
        EXPECT_EQ(quantDiffers, 0);
        EXPECT_GT(skipped, 0) << "the clip has macroblocks that are not coded";
        if (std::string(s.name) == "dquant") {
            EXPECT_GT(quantChanges, 0) << "DQUANT in use";
        }
    }
}

} // namespace

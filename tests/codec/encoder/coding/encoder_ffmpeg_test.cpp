// Whole clips through the encoder API, decoded by FFmpeg (libavcodec, simple IDCT): intra
// pictures within one level of our reconstruction, inter pictures at 45 dB or better against it,
// FFmpeg's quality against the source within 0.3 dB of ours, and FFmpeg's exported vectors equal
// to the ones the encoder chose.
#include "codec/encoder/coding/recon_predict.h"
#include "codec/encoder/motion/motion_search.h"
#include "tests/codec/encoder/coding/encoder_run.h"
#include "tests/codec/encoder/coding/rps_strip.h"
#include "tests/support/kernel_choice.h"
#include "tests/support/test_util.h"
#include "tests/support/yuv_clips.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <tuple>

namespace
{

using mwktest::YuvFrame;

enum class Clip { TestSrc2, Mandelbrot, Pan };

std::vector<YuvFrame> makeClip(Clip clip, int w, int h, int frames)
{
    switch (clip) {
    case Clip::TestSrc2:
        return mwktest::lavfiClip("testsrc2", w, h, frames);
    case Clip::Mandelbrot:
        return mwktest::lavfiClip("mandelbrot", w, h, frames);
    case Clip::Pan:
        return mwktest::pannedStill(w, h, frames, 2, 2);
    }
    return {};
}

const std::vector<uint8_t>& plane(const YuvFrame& f, int p)
{
    return p == 0 ? f.y : (p == 1 ? f.u : f.v);
}

// Our pictures against FFmpeg's decode of them and against the source.
struct Tolerance {
    int intraLevels = 1;     // intra pictures: largest difference from our reconstruction
    double interPsnr = 45.0; // inter pictures: least PSNR against our reconstruction
    double sourceGap = 0.3;  // FFmpeg's PSNR against the source less ours, in dB
};

void checkPictures(const std::vector<YuvFrame>& decoded, const std::vector<YuvFrame>& recon,
                   const std::vector<YuvFrame>& source, const std::vector<bool>& intra,
                   const Tolerance& tol = {})
{
    ASSERT_EQ(decoded.size(), recon.size());
    for (size_t i = 0; i < recon.size(); ++i) {
        SCOPED_TRACE("picture " + std::to_string(i));
        const mwktest::FrameDiff d = mwktest::compareFrames(decoded[i], recon[i]);
        if (intra[i])
            EXPECT_LE(d.maxAbsDiff(), tol.intraLevels);
        else
            EXPECT_GE(d.minPsnr(), tol.interPsnr);
        for (int p = 0; p < 3; ++p) {
            const double ours = mwktest::planePsnr(plane(recon[i], p), plane(source[i], p));
            const double theirs = mwktest::planePsnr(plane(decoded[i], p), plane(source[i], p));
            EXPECT_NEAR(theirs, ours, tol.sourceGap) << "plane " << p;
        }
    }
}

// Every inter or not-coded macroblock's vectors among FFmpeg's exported ones.
void checkVectors(const mwktest::DecodedStream& decoded, const RunResult& run)
{
    ASSERT_EQ(decoded.vectors.size(), run.traces.size());
    for (size_t i = 0; i < run.traces.size(); ++i) {
        std::map<std::tuple<int, int, int>, std::pair<int, int>> exported;
        for (const mwktest::ExportedMv& mv : decoded.vectors[i])
            exported[{mv.dstX, mv.dstY, mv.blockW}] = {mv.motionX * 2 / mv.motionScale,
                                                       mv.motionY * 2 / mv.motionScale};
        for (size_t m = 0; m < run.traces[i].size(); ++m) {
            const EncMbTrace& t = run.traces[i][m];
            const int kind = t.mode & 15;
            if (kind == MB_MODE_INTRA) continue;
            const int x = static_cast<int>(m % run.mbsPerRow) * 16;
            const int y = static_cast<int>(m / run.mbsPerRow) * 16;
            const bool four = (t.mode & MB_MODE_FOUR_VECTORS) != 0;
            for (int b = 0; b < (four ? 4 : 1); ++b) {
                const auto key = four ? std::tuple{x + (b & 1) * 8 + 4, y + (b >> 1) * 8 + 4, 8}
                                      : std::tuple{x + 8, y + 8, 16};
                const auto it = exported.find(key);
                ASSERT_NE(it, exported.end()) << "picture " << i << " mb " << m << " block " << b;
                EXPECT_EQ(it->second,
                          std::make_pair(static_cast<int>(t.vx[b]), static_cast<int>(t.vy[b])))
                    << "picture " << i << " mb " << m << " block " << b;
            }
        }
    }
}

struct StreamCase {
    const char* name;
    Clip clip;
    RunConfig cfg;
    Tolerance tol = {};
    int frames = 15;
};

// The loop filter's clipping turns a one-level IDCT difference into up to two.
constexpr Tolerance kLoopFilter{2, 45.0, 0.3};
// FFmpeg 5.1 previews the next macroblock's vector for overlapped compensation before it has
// stored the current one-vector macroblock's vector, so its right-hand remote vector is
// sometimes predicted from a stale vector: small local differences that a correct decoder does
// not have (they sit in the right-hand columns of such macroblocks, and grow where the next
// vector is predicted from the left one alone: the first row, or every row under GOB headers,
// which is why that combination is checked for syntax only). The vectors themselves are still
// checked exactly.
constexpr Tolerance kObmc{1, 40.0, 0.6};

RunConfig config(uint32_t format, int w, int h, uint32_t qp, uint32_t period)
{
    RunConfig c;
    c.format = format;
    c.width = w;
    c.height = h;
    c.qp = qp;
    c.intraPeriod = period;
    return c;
}

RunConfig withOption(RunConfig c, int byte, uint8_t value)
{
    c.options[byte] = value;
    return c;
}

RunConfig withBitRate(RunConfig c, int32_t rate)
{
    c.bitRate = rate;
    return c;
}

RunConfig withGobs(RunConfig c, uint32_t interval)
{
    c.gobInterval = interval;
    return c;
}

RunConfig withSlices(RunConfig c, uint32_t bits)
{
    c.slicesByBits = true;
    c.bitsPerSlice = bits;
    return c;
}

constexpr uint32_t kOneSecond = 30, kTenSeconds = 300;

const StreamCase kCases[] = {
    {"testsrc2_sqcif_q4_1s", Clip::TestSrc2, config(1, 128, 96, 4, kOneSecond)},
    {"testsrc2_custom_q20_10s", Clip::TestSrc2, config(6, 112, 80, 20, kTenSeconds)},
    {"mandelbrot_custom_q10_1s", Clip::Mandelbrot, config(6, 112, 80, 10, kOneSecond)},
    {"mandelbrot_sqcif_q20_10s", Clip::Mandelbrot, config(1, 128, 96, 20, kTenSeconds)},
    {"pan_sqcif_q10_10s", Clip::Pan, config(1, 128, 96, 10, kTenSeconds)},
    {"pan_custom_q4_1s", Clip::Pan, config(6, 112, 80, 4, kOneSecond)},
    {"mandelbrot_sqcif_q4_10s", Clip::Mandelbrot, config(1, 128, 96, 4, kTenSeconds)},
    {"testsrc2_custom_q20_1s", Clip::TestSrc2, config(6, 112, 80, 20, kOneSecond)},
    {"pan_custom_q10_10s", Clip::Pan, config(6, 112, 80, 10, kTenSeconds)},
    // Not a multiple of 16: coded as 128 x 96 with the last column and row repeated.
    {"testsrc2_fitted_120x92_q10", Clip::TestSrc2, config(6, 120, 92, 10, kOneSecond)},
    {"qp2_byte_levels", Clip::Mandelbrot, config(1, 128, 96, 2, kOneSecond)},
    {"qp31", Clip::TestSrc2, config(6, 112, 80, 31, kTenSeconds)},
    {"modified_quant_qp2_int_levels", Clip::Pan,
     withOption(config(1, 128, 96, 2, kOneSecond), 5, 1)},
    {"umv_plain", Clip::Pan, withOption(config(1, 128, 96, 10, kTenSeconds), 0, 1)},
    {"umv_extended", Clip::Pan, withOption(config(6, 112, 80, 10, kTenSeconds), 0, 1)},
    // The extended form asked for at a standard size, with nothing else needing it: the pictures
    // get the plain header, and the reference and search are sized for that form.
    {"umv_extended_request_sqcif", Clip::Pan,
     withOption(config(1, 128, 96, 10, kTenSeconds), 0, 2)},
    {"advanced_prediction", Clip::Pan, withOption(config(1, 128, 96, 10, kTenSeconds), 1, 1),
     kObmc},
    {"advanced_prediction_custom", Clip::TestSrc2,
     withOption(config(6, 112, 80, 4, kOneSecond), 1, 1), kObmc},
    {"deblocking", Clip::TestSrc2, withOption(config(6, 112, 80, 10, kTenSeconds), 3, 1),
     kLoopFilter},
    {"deblocking_sqcif", Clip::Pan, withOption(config(1, 128, 96, 20, kTenSeconds), 3, 1),
     kLoopFilter},
    {"advanced_intra", Clip::Mandelbrot, withOption(config(1, 128, 96, 10, kOneSecond), 2, 1)},
    {"advanced_intra_modified_quant_qp4", Clip::TestSrc2,
     withOption(withOption(config(1, 128, 96, 4, kOneSecond), 2, 1), 5, 1)},
    {"advanced_intra_rate_control", Clip::Pan,
     withBitRate(withOption(config(6, 112, 80, 10, kOneSecond), 2, 1), 30000)},
    {"modified_quant_dquant", Clip::TestSrc2,
     withBitRate(withOption(config(1, 128, 96, 4, kTenSeconds), 5, 1), 30000)},
    {"rate_control_dquant", Clip::TestSrc2,
     withBitRate(config(1, 128, 96, 10, kTenSeconds), 30000)},
    {"gob_headers", Clip::TestSrc2, withGobs(config(1, 128, 96, 10, kTenSeconds), 1)},
    {"gob_headers_rate_control", Clip::Pan,
     withBitRate(withGobs(config(6, 112, 80, 10, kTenSeconds), 2), 30000)},
    {"umv_ap_deblocking_aic_mq", Clip::Pan,
     [] {
         RunConfig c = config(6, 112, 80, 6, kOneSecond);
         const uint8_t o[6] = {1, 1, 1, 1, 0, 1};
         std::copy(o, o + 6, c.options);
         return c;
     }(),
     // the loop filter over advanced-intra pictures with the fixed-point transform: up to 3
     Tolerance{3, 40.0, 0.6}},
    {"slices_by_bits", Clip::TestSrc2, withSlices(config(1, 128, 96, 10, kTenSeconds), 600)},
};

// Every case runs with the plain kernels and with those the processor test picks (the
// production path; the same as plain where no faster form is built).
using mwktest::KernelChoice;
using mwktest::Kernels;

class EncoderStream : public ::testing::TestWithParam<std::tuple<StreamCase, Kernels>>
{
};

TEST_P(EncoderStream, FfmpegDecodesOurPicturesAndVectors)
{
    const StreamCase& t = std::get<0>(GetParam());
    const KernelChoice kernels(std::get<1>(GetParam()));
    const std::vector<YuvFrame> clip = makeClip(t.clip, t.cfg.width, t.cfg.height, t.frames);
    ASSERT_EQ(clip.size(), static_cast<size_t>(t.frames));
    const RunResult run = encodeClip(t.cfg, clip);
    ASSERT_TRUE(run.ok);
    mwktest::DecodeOptions o;
    o.exportMvs = true;
    const mwktest::DecodedStream decoded = mwktest::ffmpegDecode(run.stream, o);
    EXPECT_FALSE(decoded.errors) << decoded.log;
    checkPictures(decoded.frames, run.recon, clip, run.intra, t.tol);
    checkVectors(decoded, run);
    // Four vectors are on with advanced prediction and the loop filter, and the clip uses them.
    if (t.cfg.options[1] || t.cfg.options[3]) {
        int four = 0;
        for (const auto& picture : run.traces)
            for (const EncMbTrace& mb : picture) four += (mb.mode & MB_MODE_FOUR_VECTORS) != 0;
        EXPECT_GT(four, 0);
    }
    // Advanced prediction clips must reach the two cases where a stale or out-of-plane chroma
    // prediction would show: macroblocks the search leaves not coded (their chroma is the
    // reference's) and vectors whose chroma block reaches past the picture edge.
    if (t.cfg.options[1]) {
        int notCoded = 0, outside = 0;
        for (const auto& picture : run.traces)
            for (size_t m = 0; m < picture.size(); ++m) {
                const EncMbTrace& mb = picture[m];
                if ((mb.mode & 15) == MB_MODE_NOT_CODED) ++notCoded;
                if ((mb.mode & 15) != MB_MODE_INTER) continue;
                // H.263 with four-vector options derives chroma from the sum of four vectors.
                int32_t wx, wy;
                int hx, hy;
                encChromaVector(mb.vx, 1, &wx, &hx);
                encChromaVector(mb.vy, 1, &wy, &hy);
                const int cx = static_cast<int>(m % run.mbsPerRow) * 8 + wx;
                const int cy = static_cast<int>(m / run.mbsPerRow) * 8 + wy;
                const int cw = static_cast<int>(run.mbsPerRow) * 8;
                const int ch = static_cast<int>(picture.size() / run.mbsPerRow) * 8;
                if (cx < 0 || cy < 0 || cx + 8 + hx > cw || cy + 8 + hy > ch) ++outside;
            }
        // A panned still moves everywhere and leaves nothing static to skip.
        if (t.clip != Clip::Pan) {
            EXPECT_GT(notCoded, 0);
        }
        EXPECT_GT(outside, 0);
    }
    // The intra period: the first picture and then one every period.
    for (size_t i = 0; i < run.intra.size(); ++i)
        EXPECT_EQ(run.intra[i], (i * t.cfg.tick) % t.cfg.intraPeriod == 0) << "picture " << i;
}

INSTANTIATE_TEST_SUITE_P(Clips, EncoderStream,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::Values(Kernels::Plain, Kernels::Processor)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    mwktest::kernelsSuffix(std::get<1>(info.param));
                         });

// Advanced prediction under GOB headers: FFmpeg's overlapped compensation differs (see kObmc),
// but the syntax must decode cleanly, with the vectors the encoder chose.
TEST(EncoderStreamSyntax, AdvancedPredictionWithGobHeaders)
{
    const RunConfig cfg = withGobs(withOption(config(1, 128, 96, 8, kTenSeconds), 1, 1), 1);
    const std::vector<YuvFrame> clip = makeClip(Clip::Pan, 128, 96, 10);
    ASSERT_EQ(clip.size(), 10u);
    const RunResult run = encodeClip(cfg, clip);
    ASSERT_TRUE(run.ok);
    mwktest::DecodeOptions o;
    o.exportMvs = true;
    const mwktest::DecodedStream decoded = mwktest::ffmpegDecode(run.stream, o);
    EXPECT_FALSE(decoded.errors) << decoded.log;
    EXPECT_EQ(decoded.frames.size(), clip.size());
    checkVectors(decoded, run);
}

// Under rate control the macroblock quantiser follows the wanted one within the steps DQUANT
// allows (+-2, or any change with modified quantisation); four-vector and skipped macroblocks
// keep the quantiser before them, and every macroblock is coded with the quantiser a decoder
// reads for it. FFmpeg's account of every macroblock's QUANT is the oracle.
TEST(EncoderQuantiser, MacroblockChangesFollowTheDquantRules)
{
    ASSERT_TRUE(mwktest::requireTool("ffmpeg"));
    for (const bool modified : {false, true}) {
        SCOPED_TRACE(modified ? "modified quantisation" : "plain DQUANT");
        RunConfig cfg = withBitRate(config(1, 128, 96, 10, kTenSeconds), 20000);
        cfg.options[1] = 1; // advanced prediction: four-vector macroblocks
        cfg.options[3] = 1; // the loop filter: the encoder keeps its quantiser map
        cfg.options[5] = modified ? 1 : 0;
        const std::vector<YuvFrame> clip = makeClip(Clip::TestSrc2, 128, 96, 15);
        ASSERT_EQ(clip.size(), 15u);
        const RunResult run = encodeClip(cfg, clip);
        ASSERT_TRUE(run.ok);
        mwktest::TempDir dir;
        const std::string path = dir.file("q.263");
        ASSERT_TRUE(mwktest::writeFile(path, run.stream));
        const mwktest::CommandResult dbg = mwktest::runCommand(
            "ffmpeg -hide_banner -loglevel debug -threads 1 -debug qp+mb_type -f h263 -i " +
            mwktest::shellQuote(path) + " -f null - 2>&1");
        ASSERT_EQ(dbg.exitCode, 0) << dbg.output.substr(0, 2000);
        const int cols = 8, rows = 6;
        const auto maps = mwktest::ffmpegMbMaps(dbg.output, cols, rows);
        ASSERT_EQ(maps.size(), clip.size());
        int changes = 0, large = 0, four = 0, skipped = 0;
        for (size_t i = 1; i < maps.size(); ++i) {
            if (run.intra[i]) continue;
            for (int m = 0; m < cols * rows; ++m) {
                const mwktest::FfmpegMb& mb = maps[i][static_cast<size_t>(m)];
                ASSERT_EQ(run.quant[i].size(), static_cast<size_t>(cols * rows));
                EXPECT_EQ(static_cast<int>(run.quant[i][static_cast<size_t>(m)]), mb.quant)
                    << "picture " << i << " mb " << m;
                const bool isFour = mb.partition == '+';
                four += isFour;
                skipped += mb.type == 'S';
                // The first macroblock's change is against PQUANT, which the map does not show.
                if (m == 0) continue;
                const int d = mb.quant - maps[i][static_cast<size_t>(m - 1)].quant;
                if (isFour || mb.type == 'S') {
                    EXPECT_EQ(d, 0) << "picture " << i << " mb " << m;
                }
                if (!modified) {
                    EXPECT_LE(std::abs(d), 2) << "picture " << i << " mb " << m;
                }
                changes += d != 0;
                large += std::abs(d) > 2;
            }
        }
        EXPECT_GT(changes, 0);
        EXPECT_GT(four, 0);
        EXPECT_GT(skipped, 0);
        if (modified) {
            EXPECT_GT(large, 0);
        }
    }
}

// The engine's layered configurations: FFmpeg decodes the base level once the reference
// selection fields are stripped, and it matches our base-level reconstruction.
struct LevelCase {
    const char* name;
    uint32_t format;
    int w, h;
    int levels;
    uint32_t divisors[3];
    size_t cut; // picture index of a black-to-white cut
};

class EncoderLevels : public ::testing::TestWithParam<LevelCase>
{
};

TEST_P(EncoderLevels, BaseLevelDecodesInFfmpeg)
{
    const LevelCase& t = GetParam();
    RunConfig cfg = config(t.format, t.w, t.h, 8, 0);
    cfg.options[4] = 1;
    cfg.levels = t.levels;
    for (int i = 0; i < t.levels; ++i) cfg.divisors[i] = t.divisors[i];
    cfg.tick = t.divisors[t.levels - 1];
    cfg.intraPeriod = t.divisors[0] * 4; // a periodic intra picture every fourth base picture
    cfg.sceneChange = true;
    cfg.targetRate = 30.0f;
    std::vector<YuvFrame> clip = makeClip(Clip::TestSrc2, t.w, t.h, 26);
    ASSERT_EQ(clip.size(), 26u);
    for (size_t i = t.cut; i < clip.size(); ++i) {
        // A cut to a white, then slowly changing picture.
        clip[i] = mwktest::flatFrame(t.w, t.h, 235);
        for (size_t k = 0; k < clip[i].y.size(); ++k)
            clip[i].y[k] = static_cast<uint8_t>(200 + (k % t.w + 2 * i) % 40);
    }
    const RunResult run = encodeClip(cfg, clip);
    ASSERT_TRUE(run.ok);

    std::vector<uint8_t> base;
    std::vector<YuvFrame> recon, source;
    std::vector<bool> intra;
    bool cutIntra = false;
    uint32_t lastIntra = 0;
    for (size_t i = 0; i < run.pictures.size(); ++i) {
        const uint32_t ts = static_cast<uint32_t>(i) * cfg.tick;
        if (run.intra[i]) lastIntra = ts;
        // Levels follow the distance from the last intra picture; intra pictures are level 0.
        const uint32_t d = ts - lastIntra;
        uint32_t expected = 0;
        while (d % t.divisors[expected] != 0) ++expected;
        EXPECT_EQ(run.level[i], expected) << "picture " << i;
        // The level message a decoder reads (FTYPE 14, four bytes) names the same level:
        // a decoder that drops the upper levels keeps every intra picture.
        const std::vector<uint8_t> message = {0xE4, 0x00, 0x53, 0x6C,
                                              static_cast<uint8_t>(expected * 16 + t.levels)};
        EXPECT_EQ(pictureSupplement(run.pictures[i]), message) << "picture " << i;
        if (i == t.cut) cutIntra = run.intra[i];
        if (run.level[i] != 0) continue;
        const std::vector<uint8_t> stripped = stripRps(run.pictures[i]);
        ASSERT_FALSE(stripped.empty()) << "picture " << i;
        base.insert(base.end(), stripped.begin(), stripped.end());
        recon.push_back(run.recon[i]);
        source.push_back(clip[i]);
        intra.push_back(run.intra[i]);
    }
    EXPECT_TRUE(cutIntra) << "the cut was not coded as an intra picture";
    EXPECT_GE(std::count(intra.begin(), intra.end(), true), 3);
    const mwktest::DecodedStream decoded = mwktest::ffmpegDecode(base);
    EXPECT_FALSE(decoded.errors) << decoded.log;
    checkPictures(decoded.frames, recon, source, intra);
}

const LevelCase kLevelCases[] = {
    {"custom_112x80_12_6_3", 6, 112, 80, 3, {12, 6, 3}, 13},
    {"sqcif_16_8_4", 1, 128, 96, 3, {16, 8, 4}, 9},
    // Two levels: odd distances from the last intra picture at level 1, even ones at level 0.
    {"sqcif_two_levels_6_3", 1, 128, 96, 2, {6, 3, 0}, 11},
};

INSTANTIATE_TEST_SUITE_P(Engine, EncoderLevels, ::testing::ValuesIn(kLevelCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

// Reconstruction of ffmpeg's H.263 streams against ffmpeg's own decode (simple IDCT): equal
// frame counts, intra pictures within one step per sample, every inter picture close enough
// for the two inverse transforms' drift, and the same distance from the source as ffmpeg's.
// Every stream runs with the kernels the processor test picks, a few also with the plain ones,
// whose transform is nearer ffmpeg's: the bounds on the distance from the source are stated for
// each.
#include "tests/codec/decoder/h263_test_driver.h"
#include "tests/support/ffmpeg_oracle.h"
#include "tests/support/h263_ffmpeg_streams.h"
#include "tests/support/kernel_choice.h"
#include "tests/support/sanitizer_build.h"
#include "tests/support/test_util.h"
#include "tests/support/yuv_clips.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace
{

using mwktest::YuvFrame;

struct FfStream {
    const char* name;
    const char* codec; // h263 or h263p
    int width, height;
    const char* rate;
    const char* options;
    int frames;
    const char* flag; // a -debug pict flag every picture must carry, or ""
    bool sanitizer;   // also in the sanitizer build
    double minInterDb = 45;
    double maxGapDb = 0.3;    // with the plain kernels
    double maxGapMmxDb = 0.3; // with the vector kernels, whose transform drifts further at QP 2
};

using mwktest::KernelChoice;
using mwktest::Kernels;

bool quick()
{
    return mwktest::quickRun();
}

std::string lavfi(const FfStream& s)
{
    std::ostringstream o;
    o << "-f lavfi -i testsrc=size=" << s.width << "x" << s.height << ":rate=" << s.rate;
    return o.str();
}

class FfmpegReconstruction : public ::testing::TestWithParam<std::tuple<FfStream, Kernels>>
{
};

TEST_P(FfmpegReconstruction, WithinBoundsOfFfmpegsDecode)
{
    const FfStream& s = std::get<0>(GetParam());
    const bool plain = std::get<1>(GetParam()) == Kernels::Plain;
    const double maxGapDb = plain ? s.maxGapDb : s.maxGapMmxDb;
    if (quick() && !s.sanitizer) GTEST_SKIP() << "normal build only";
    ASSERT_TRUE(mwktest::requireTool("ffmpeg"));
    mwktest::TempDir dir;
    const std::string bit = dir.file("s.263"), src = dir.file("src.yuv");
    const int frames = quick() ? std::min(s.frames, 8) : s.frames;
    std::ostringstream cmd;
    cmd << "ffmpeg -hide_banner -loglevel error -y " << lavfi(s) << " -frames:v " << frames
        << " -c:v " << s.codec << " " << s.options << " -f h263 " << mwktest::shellQuote(bit)
        << " -frames:v " << frames << " -f rawvideo -pix_fmt yuv420p " << mwktest::shellQuote(src);
    const mwktest::CommandResult made = mwktest::runCommand(cmd.str());
    ASSERT_EQ(made.exitCode, 0) << cmd.str() << "\n" << made.output;
    const std::vector<uint8_t> stream = mwktest::readFile(bit);
    ASSERT_FALSE(stream.empty());
    if (*s.flag) {
        const std::vector<mwktest::PictDebug> pict = mwktest::ffmpegDebugPict(bit);
        ASSERT_FALSE(pict.empty());
        for (const auto& p : pict)
            EXPECT_NE(std::find(p.flags.begin(), p.flags.end(), std::string(s.flag)), p.flags.end())
                << s.flag;
    }
    const std::vector<YuvFrame> source = mwktest::readYuvFile(src, s.width, s.height);
    const mwktest::DecodedStream theirs = mwktest::ffmpegDecodeCli(stream, s.width, s.height);
    dectest::DriverRun ours;
    {
        const KernelChoice kernels(std::get<1>(GetParam()));
        ours = dectest::decodeH263(stream);
    }

    ASSERT_EQ(ours.pictures.size(), theirs.frames.size());
    ASSERT_EQ(source.size(), theirs.frames.size());
    const bool loop = std::string(s.options).find("+loop") != std::string::npos;
    double worstInter = 99, worstIntra = 99, worstGap = 0;
    for (size_t i = 0; i < ours.pictures.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << s.name << " picture " << i);
        const dectest::DriverPicture& p = ours.pictures[i];
        EXPECT_EQ(p.result, 0);
        const double d = mwktest::framePsnr(p.frame, theirs.frames[i]);
        if (p.pictureType == 0) {
            worstIntra = std::min(worstIntra, d);
            EXPECT_GE(d, 55.0);
            if (!loop) {
                EXPECT_LE(mwktest::compareFrames(p.frame, theirs.frames[i]).maxAbsDiff(), 1);
            }
        } else {
            worstInter = std::min(worstInter, d);
            EXPECT_GE(d, s.minInterDb);
        }
        const double gap = std::abs(mwktest::framePsnr(p.frame, source[i]) -
                                    mwktest::framePsnr(theirs.frames[i], source[i]));
        worstGap = std::max(worstGap, gap);
        EXPECT_LE(gap, maxGapDb);
    }
    RecordProperty("worst_inter_db", std::to_string(worstInter));
    std::printf("%s: worst intra %.1f dB, worst inter %.1f dB, gap %.2f dB\n", s.name, worstIntra,
                worstInter, worstGap);
}

const FfStream kStreams[] = {
    {"sqcif", "h263", 128, 96, "30000/1001", "-qscale:v 4 -g 30", 120, "", true},
    {"qcif", "h263", 176, 144, "30000/1001", "-qscale:v 4 -g 30", 120, "", false},
    {"cif", "h263", 352, 288, "30000/1001", "-qscale:v 4 -g 30", 120, "", false},
    {"4cif", "h263", 704, 576, "30000/1001", "-qscale:v 4 -g 30", 30, "", false},
    {"16cif", "h263", 1408, 1152, "30000/1001", "-qscale:v 4 -g 30", 30, "", false},
    {"qcif_10fps", "h263", 176, 144, "10", "-qscale:v 4 -g 30", 120, "", false},
    {"p_112x80", "h263p", 112, 80, "30000/1001", "-threads 1 -qscale:v 4 -g 30", 120, "+", false},
    {"p_100x84", "h263p", 100, 84, "30000/1001", "-threads 1 -qscale:v 4 -g 30", 120, "+", false},
    {"p_120x92", "h263p", 120, 92, "30000/1001", "-threads 1 -qscale:v 4 -g 30", 120, "+", false},
    {"p_176x208", "h263p", 176, 208, "30000/1001", "-threads 1 -qscale:v 4 -g 30", 120, "+", false},
    {"p_352x416", "h263p", 352, 416, "30000/1001", "-threads 1 -qscale:v 4 -g 30", 120, "+", false},
    {"p_16x16", "h263p", 16, 16, "30000/1001", "-threads 1 -qscale:v 4 -g 30", 120, "+", false},
    {"p_16x64", "h263p", 16, 64, "30000/1001", "-threads 1 -qscale:v 4 -g 30", 120, "+", false},
    {"umv", "h263p", 176, 144, "30000/1001", "-threads 1 -qscale:v 4 -g 30 -umv 1", 120, "UMV",
     true},
    {"obmc", "h263p", 176, 144, "30000/1001", "-threads 1 -qscale:v 4 -g 30 -obmc 1", 120, "AP",
     false},
    {"obmc_mv4", "h263p", 176, 144, "30000/1001",
     "-threads 1 -qscale:v 4 -g 30 -obmc 1 -flags +mv4", 120, "AP", true},
    {"aic", "h263p", 176, 144, "30000/1001", "-threads 1 -qscale:v 4 -g 30 -flags +aic", 120, "AIC",
     false},
    // At QP 2 the vector transform's steps of one drift through the group of pictures: measured
    // 0.58 dB (aic_q2) and 0.85 dB (plain_q2) from ffmpeg's distance to the source, 0.05 and 0.08
    // with the plain transform.
    {"aic_q2", "h263p", 176, 144, "30000/1001", "-threads 1 -qscale:v 2 -g 30 -flags +aic", 120,
     "AIC", false, 45, 0.3, 0.7},
    {"loop", "h263p", 176, 144, "30000/1001", "-threads 1 -qscale:v 4 -g 15 -flags +loop", 120,
     "LOOP", false},
    {"slices", "h263p", 176, 144, "30000/1001",
     "-threads 1 -qscale:v 4 -g 30 -structured_slices 1 -ps 200", 120, "SS", false},
    {"gobs", "h263p", 176, 144, "30000/1001", "-threads 1 -qscale:v 4 -g 30 -ps 200", 120, "+",
     false},
    {"plain_q2", "h263p", 176, 144, "30000/1001", "-threads 1 -qscale:v 2 -g 30", 120, "+", false,
     45, 0.3, 1.0},
    {"plain_q8", "h263p", 176, 144, "30000/1001", "-threads 1 -qscale:v 8 -g 30", 120, "+", false},
    {"plain_q16", "h263p", 176, 144, "30000/1001", "-threads 1 -qscale:v 16 -g 30", 120, "+",
     false},
    // With slices, ffmpeg's overlapped compensation takes the vectors of the macroblocks left of
    // and above a slice's edge, which our encoder and this decoder treat as the picture's edge
    // (and it finishes a slice's last macroblock before it knows the next vector). The few
    // macroblocks where that matters drift through the group of pictures.
    {"all_q4", "h263p", 176, 144, "30000/1001",
     "-threads 1 -qscale:v 4 -g 15 -umv 1 -obmc 1 -flags +mv4+aic+loop -structured_slices 1 -ps "
     "200",
     120, "SS", false, 44, 1.0, 1.0},
    {"all_q2", "h263p", 176, 144, "30000/1001",
     "-threads 1 -qscale:v 2 -g 15 -umv 1 -obmc 1 -flags +mv4+aic+loop -structured_slices 1 -ps "
     "200",
     120, "SS", false, 40, 7.0, 7.0},
    {"all_q8", "h263p", 176, 144, "30000/1001",
     "-threads 1 -qscale:v 8 -g 15 -umv 1 -obmc 1 -flags +mv4+aic+loop -structured_slices 1 -ps "
     "200",
     120, "SS", false},
    {"all_q16", "h263p", 176, 144, "30000/1001",
     "-threads 1 -qscale:v 16 -g 15 -umv 1 -obmc 1 -flags +mv4+aic+loop -structured_slices 1 -ps "
     "200",
     120, "SS", true},
    {"dquant", "h263", 352, 288, "30000/1001", "-b:v 400k -lumi_mask 0.5 -scplx_mask 0.5 -g 30",
     120, "", false},
};

// The plain kernels over a few streams: sizes, overlapped compensation, advanced intra coding and
// the loop filter, the finest quantiser.
std::vector<FfStream> plainSubset()
{
    std::vector<FfStream> out;
    for (const FfStream& s : kStreams)
        for (const char* name :
             {"sqcif", "qcif", "p_100x84", "obmc_mv4", "aic_q2", "loop", "plain_q2", "all_q16"})
            if (std::string(s.name) == name) out.push_back(s);
    return out;
}

std::string streamName(const ::testing::TestParamInfo<std::tuple<FfStream, Kernels>>& info)
{
    return std::string(std::get<0>(info.param).name) +
           (std::get<1>(info.param) == Kernels::Plain ? "_plain" : "");
}

INSTANTIATE_TEST_SUITE_P(Ffmpeg, FfmpegReconstruction,
                         ::testing::Combine(::testing::ValuesIn(kStreams),
                                            ::testing::Values(Kernels::Processor)),
                         streamName);
INSTANTIATE_TEST_SUITE_P(FfmpegPlainKernels, FfmpegReconstruction,
                         ::testing::Combine(::testing::ValuesIn(plainSubset()),
                                            ::testing::Values(Kernels::Plain)),
                         streamName);

} // namespace

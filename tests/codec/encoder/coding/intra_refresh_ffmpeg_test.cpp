// Adaptive intra refresh end to end: streams coded with it decode in FFmpeg to our
// reconstruction, and FFmpeg's macroblock-type map shows every macroblock coded intra at least
// once per 132 coded inter occasions (the H.263 forced-update rule), with no intra picture after
// the first.
#include "codec/encoder/enc_api.h"
#include "codec/encoder/enc_context.h"
#include "codec/encoder/motion/search_control.h"
#include "tests/support/ffmpeg_oracle.h"
#include "tests/support/yuv_clips.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace
{

struct Coded {
    std::vector<uint8_t> stream;
    std::vector<mwktest::YuvFrame> recon;
    int intraPictures = 0;
    bool refreshState = false;
};

Coded encodeWithRefresh(const std::vector<mwktest::YuvFrame>& clip, uint32_t format, int w, int h)
{
    Coded r;
    EncContext* c = encOpen(0);
    if (!c) return r;
    // No setter exists: switched on before the picture format makes the search control.
    c->params->intraRefresh = 1;
    encSetSourceFrameRate(c, 30.0f);
    encSetIntraQuantizer(c, 8);
    encSetInterQuantizer(c, 8);
    encSetGobHeaderInterval(c, 0);
    if (encSetPictureFormat(c, format, static_cast<uint32_t>(w), static_cast<uint32_t>(h)) != 1) {
        encClose(c);
        return r;
    }
    r.refreshState = c->searchControl && c->searchControl->intraRefresh;
    encSetSceneChangeDetection(c, 0);
    encSetIntraPeriod(c, 0);
    encSetTargetBitRate(c, 0);
    encSetTargetFrameRate(c, 10.0f);
    std::vector<uint8_t> buffer(static_cast<size_t>(c->mbCount) * 1600 + 4096);
    for (size_t i = 0; i < clip.size(); ++i) {
        EncInputFrame in{clip[i].y.data(), clip[i].u.data(), clip[i].v.data(), 0};
        EncOutputBuffer out{buffer.data(), static_cast<uint32_t>(buffer.size())};
        uint32_t next = 1;
        if (encEncodeFrame(c, &in, &out, static_cast<uint32_t>(i) * 3, &next) != 0) break;
        r.stream.insert(r.stream.end(), buffer.begin(), buffer.begin() + out.size);
        r.recon.push_back(mwktest::cropFrame(
            c->recon.y.data, static_cast<int>(c->params->codedWidth), c->recon.u.data,
            c->recon.v.data, static_cast<int>(c->params->codedWidth / 2), w, h));
        r.intraPictures += in.intra != 0;
    }
    encClose(c);
    return r;
}

// FFmpeg's -debug mb_type map: per picture, per macroblock, the type letter.
std::vector<std::string> macroblockMaps(const std::string& log, int mbCols, int mbRows)
{
    std::vector<std::string> maps;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        if (line.find("New frame, type:") == std::string::npos) continue;
        std::string map;
        for (int row = 0; row < mbRows && std::getline(in, line); ++row) {
            // Each row: a prefix "[h263 @ 0x...] ", then three characters per macroblock.
            const size_t start = line.size() >= static_cast<size_t>(3 * mbCols)
                                     ? line.size() - static_cast<size_t>(3 * mbCols)
                                     : 0;
            for (int col = 0; col < mbCols; ++col) map += line[start + 3 * col];
        }
        maps.push_back(map);
    }
    return maps;
}

struct Size {
    const char* name;
    uint32_t format;
    int w, h;
};

class IntraRefreshStream : public ::testing::TestWithParam<Size>
{
};

TEST_P(IntraRefreshStream, DecodesInFfmpegAndRefreshesEveryMacroblock)
{
    const Size sz = GetParam();
    const auto clip = mwktest::lavfiClip("testsrc2", sz.w, sz.h, 300);
    ASSERT_EQ(clip.size(), 300u);
    const Coded coded = encodeWithRefresh(clip, sz.format, sz.w, sz.h);
    ASSERT_TRUE(coded.refreshState);
    ASSERT_EQ(coded.recon.size(), 300u);
    EXPECT_EQ(coded.intraPictures, 1);

    mwktest::DecodeOptions opt;
    opt.extraArgs = "-debug mb_type";
    opt.logLevel = "debug";
    const auto dec = mwktest::ffmpegDecodeCli(coded.stream, sz.w, sz.h, opt);
    ASSERT_EQ(dec.frames.size(), 300u) << dec.log.substr(0, 2000);
    for (size_t i = 0; i < dec.frames.size(); ++i)
        ASSERT_GE(mwktest::compareFrames(dec.frames[i], coded.recon[i]).minPsnr(), 45.0)
            << "picture " << i;

    const int cols = sz.w / 16, rows = sz.h / 16;
    const auto maps = macroblockMaps(dec.log, cols, rows);
    ASSERT_EQ(maps.size(), 300u);
    std::vector<int> interRun(static_cast<size_t>(cols * rows), 0);
    int worst = 0, refreshes = 0;
    for (size_t pic = 1; pic < maps.size(); ++pic) {
        for (int mb = 0; mb < cols * rows; ++mb) {
            const char t = maps[pic][static_cast<size_t>(mb)];
            if (t == 'i' || t == 'I' || t == 'A') {
                interRun[static_cast<size_t>(mb)] = 0;
                ++refreshes;
            } else if (t != 'S') {
                worst = std::max(worst, ++interRun[static_cast<size_t>(mb)]);
            }
        }
    }
    std::printf("%s: longest inter run %d, intra macroblocks %d\n", sz.name, worst, refreshes);
    EXPECT_LE(worst, 132);
    EXPECT_GT(refreshes, cols * rows) << "every macroblock refreshed at least once";
}

INSTANTIATE_TEST_SUITE_P(Sizes, IntraRefreshStream,
                         ::testing::Values(Size{"sqcif", 1, 128, 96}, Size{"qcif", 2, 176, 144}),
                         [](const auto& info) { return std::string(info.param.name); });

// Tiny pictures: refresh runs shorter than two are not sorted, nothing divides by zero.
TEST(IntraRefreshTiny, SixteenBySixteenAndFortyEightByThirtyTwo)
{
    for (const auto& [w, h] : {std::pair{16, 16}, {48, 32}}) {
        const auto clip = mwktest::lavfiClip("testsrc2", w, h, 30);
        ASSERT_EQ(clip.size(), 30u);
        const Coded coded = encodeWithRefresh(clip, 6, w, h);
        ASSERT_TRUE(coded.refreshState) << w << "x" << h;
        EXPECT_EQ(coded.recon.size(), 30u);
    }
}

} // namespace

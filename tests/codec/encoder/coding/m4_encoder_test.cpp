// The encoder's MPEG-4 Visual mode through the enc API on a 30-tick clock: streams with and
// without video packets, data partitions, GOV headers, wider f_codes with vectors outside the
// picture and user data, decoded by FFmpeg (libavcodec, simple IDCT) within one level of our
// reconstruction on intra VOPs and 45 dB on P-VOPs, FFmpeg's vectors equal to ours, and the VOP
// times that ffprobe reads.
#include "codec/common/acdc_pred.h"
#include "codec/common/mv_store.h"
#include "codec/encoder/coding/picture_steps.h"
#include "codec/encoder/enc_api.h"
#include "codec/encoder/enc_context.h"
#include "codec/encoder/motion/motion_search.h"
#include "codec/encoder/motion/search_control.h"
#include "tests/support/ffmpeg_oracle.h"
#include "tests/support/test_util.h"
#include "tests/support/yuv_clips.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>

namespace
{

using mwktest::YuvFrame;

// The MPEG-4 fields no setter writes, set between encOpen and encSetPictureFormat.
struct M4Fields {
    int32_t videoPacketBits = 0;
    uint8_t dataPartitioning = 0;
    uint8_t reversibleVlc = 0;
    uint8_t govHeaders = 0;
    int32_t fCode = 1;
    uint8_t vectorsOutside = 0;
    std::string userData;
};

struct M4Config {
    uint32_t format = ENC_FORMAT_QCIF;
    int width = 176, height = 144;
    uint32_t qp = 4;
    uint32_t intraPeriod = 30; // one second of 30 ticks
    uint32_t tick = 3;
    int32_t bitRate = 0;
    int32_t levels = 0; // temporal scalability with divisors 6, 3
    M4Fields m4;
};

struct M4Run {
    bool ok = false;
    std::vector<uint8_t> stream;
    std::vector<std::vector<uint8_t>> pictures;
    std::vector<YuvFrame> recon;
    std::vector<bool> intra;
    std::vector<std::vector<EncMbTrace>> traces; // empty for intra VOPs
    uint32_t mbsPerRow = 0;
};

struct Closer {
    void operator()(EncContext* c) const { encClose(c); }
};
using Encoder = std::unique_ptr<EncContext, Closer>;

Encoder openM4(const M4Config& cfg)
{
    Encoder c(encOpen(1));
    if (!c) return c;
    encSetSourceFrameRate(c.get(), 30.0f);
    encSetIntraQuantizer(c.get(), cfg.qp);
    encSetInterQuantizer(c.get(), cfg.qp);
    EncParams* p = c->params;
    p->videoPacketBits = cfg.m4.videoPacketBits;
    p->dataPartitioning = cfg.m4.dataPartitioning;
    p->reversibleVlc = cfg.m4.reversibleVlc;
    p->govHeaders = cfg.m4.govHeaders;
    p->fCode = cfg.m4.fCode;
    p->mpeg4VectorsOutside = cfg.m4.vectorsOutside;
    std::memcpy(p->userData, cfg.m4.userData.data(), cfg.m4.userData.size());
    p->userDataLength = static_cast<uint32_t>(cfg.m4.userData.size());
    if (encSetPictureFormat(c.get(), cfg.format, static_cast<uint32_t>(cfg.width),
                            static_cast<uint32_t>(cfg.height)) != 1)
        return nullptr;
    if (cfg.levels) {
        const uint32_t divisors[4] = {6, 3, 1, 1};
        encSetTemporalScalability(c.get(), cfg.levels, divisors);
    }
    encSetIntraPeriod(c.get(), cfg.intraPeriod);
    encSetTargetBitRate(c.get(), cfg.bitRate);
    encSetTargetFrameRate(c.get(), 30.0f / static_cast<float>(cfg.tick));
    return c;
}

M4Run encodeM4(const M4Config& cfg, const std::vector<YuvFrame>& clip,
               const std::vector<uint32_t>& stamps = {})
{
    M4Run r;
    Encoder c = openM4(cfg);
    if (!c) return r;
    r.mbsPerRow = c->mbsPerRow;
    std::vector<EncMbTrace> trace(c->mbCount);
    c->statistics->trace = trace.data();
    std::vector<uint8_t> buffer(static_cast<size_t>(c->mbCount) * 1600 + 8192);
    bool ok = true;
    for (size_t i = 0; i < clip.size() && ok; ++i) {
        EncInputFrame in{clip[i].y.data(), clip[i].u.data(), clip[i].v.data(), 0};
        EncOutputBuffer out{buffer.data(), static_cast<uint32_t>(buffer.size())};
        uint32_t next = 1;
        std::fill(trace.begin(), trace.end(), EncMbTrace{});
        const uint32_t stamp = stamps.empty() ? static_cast<uint32_t>(i) * cfg.tick : stamps[i];
        const int rc = encEncodeFrame(c.get(), &in, &out, stamp, &next);
        EXPECT_EQ(rc, 0) << "picture " << i;
        EXPECT_EQ(next, 0u);
        ok = rc == 0;
        r.pictures.emplace_back(buffer.begin(), buffer.begin() + out.size);
        r.stream.insert(r.stream.end(), buffer.begin(), buffer.begin() + out.size);
        r.recon.push_back(mwktest::cropFrame(
            c->recon.y.data, static_cast<int>(c->params->codedWidth), c->recon.u.data,
            c->recon.v.data, static_cast<int>(c->params->codedWidth / 2), cfg.width, cfg.height));
        r.intra.push_back(in.intra != 0);
        r.traces.push_back(in.intra ? std::vector<EncMbTrace>{} : trace);
    }
    c->statistics->trace = nullptr;
    r.ok = ok;
    return r;
}

const std::vector<uint8_t>& plane(const YuvFrame& f, int p)
{
    return p == 0 ? f.y : (p == 1 ? f.u : f.v);
}

// FFmpeg's decode against our reconstruction and, beside ours, against the source.
void checkPictures(const mwktest::DecodedStream& decoded, const M4Run& run,
                   const std::vector<YuvFrame>& source)
{
    ASSERT_EQ(decoded.frames.size(), run.recon.size()) << decoded.log;
    // FFmpeg's simple IDCT and each of our two inverse transforms meet IEEE 1180 (an overall mean
    // square error of at most 0.02 against the exact transform), so two of them may differ by a
    // mean square of (2 x sqrt 0.02)^2 = 0.08 in every picture, and the standards let this
    // mismatch build up over the inter pictures after an intra one (forced updating bounds it).
    // FFmpeg's pictures may lie that far from ours, so their root mean square error against the
    // source may exceed ours by the root of 0.08 per picture since the last intra one.
    constexpr double kIdctMismatch = 0.08;
    const auto rms = [](double psnr) { return 255.0 / std::pow(10.0, psnr / 20); };
    int sinceIntra = 0;
    for (size_t i = 0; i < run.recon.size(); ++i) {
        SCOPED_TRACE("picture " + std::to_string(i));
        sinceIntra = run.intra[i] ? 1 : sinceIntra + 1;
        const mwktest::FrameDiff d = mwktest::compareFrames(decoded.frames[i], run.recon[i]);
        if (run.intra[i])
            EXPECT_LE(d.maxAbsDiff(), 1);
        else
            EXPECT_GE(d.minPsnr(), 45.0);
        for (int p = 0; p < 3; ++p) {
            const double ours = mwktest::planePsnr(plane(run.recon[i], p), plane(source[i], p));
            const double theirs =
                mwktest::planePsnr(plane(decoded.frames[i], p), plane(source[i], p));
            EXPECT_LE(rms(theirs) - rms(ours), std::sqrt(kIdctMismatch * sinceIntra))
                << "plane " << p << ": " << theirs << " dB against our " << ours << " dB";
        }
    }
}

// The 8 x 8 luma block at (x, y) of two pictures within one level.
bool blockMatches(const YuvFrame& a, const YuvFrame& b, int x, int y)
{
    for (int r = 0; r < 8; ++r)
        for (int col = 0; col < 8; ++col) {
            const size_t at = static_cast<size_t>((y + r) * a.width + x + col);
            if (std::abs(int(a.y[at]) - int(b.y[at])) > 1) return false;
        }
    return true;
}

// Every coded or not-coded macroblock's vectors among FFmpeg's exported ones. FFmpeg 5.1 exports
// (0, 0) for block 3 of a four-vector macroblock that ends a video packet although it predicts
// that block with the coded vector: such a block is checked by its pixels instead.
void checkVectors(const mwktest::DecodedStream& decoded, const M4Run& run)
{
    ASSERT_EQ(decoded.vectors.size(), run.traces.size());
    for (size_t i = 0; i < run.traces.size(); ++i) {
        std::map<std::tuple<int, int, int>, std::pair<int, int>> exported;
        for (const mwktest::ExportedMv& mv : decoded.vectors[i])
            exported[{mv.dstX, mv.dstY, mv.blockW}] = {mv.motionX * 2 / mv.motionScale,
                                                       mv.motionY * 2 / mv.motionScale};
        for (size_t m = 0; m < run.traces[i].size(); ++m) {
            const EncMbTrace& t = run.traces[i][m];
            if ((t.mode & 15) == MB_MODE_INTRA) continue;
            const int x = static_cast<int>(m % run.mbsPerRow) * 16;
            const int y = static_cast<int>(m / run.mbsPerRow) * 16;
            const bool four = (t.mode & MB_MODE_FOUR_VECTORS) != 0;
            for (int b = 0; b < (four ? 4 : 1); ++b) {
                const auto key = four ? std::tuple{x + (b & 1) * 8 + 4, y + (b >> 1) * 8 + 4, 8}
                                      : std::tuple{x + 8, y + 8, 16};
                const auto it = exported.find(key);
                ASSERT_NE(it, exported.end()) << "picture " << i << " mb " << m << " block " << b;
                if (four && b == 3 && it->second == std::make_pair(0, 0) &&
                    blockMatches(decoded.frames[i], run.recon[i], x + 8, y + 8))
                    continue;
                EXPECT_EQ(it->second,
                          std::make_pair(static_cast<int>(t.vx[b]), static_cast<int>(t.vy[b])))
                    << "picture " << i << " mb " << m << " block " << b;
            }
        }
    }
}

mwktest::DecodedStream decodeM4(const std::vector<uint8_t>& stream, bool vectors = true)
{
    mwktest::DecodeOptions o;
    o.format = mwktest::CodedFormat::Mpeg4;
    o.exportMvs = vectors;
    return mwktest::ffmpegDecode(stream, o);
}

TEST(M4Encoder, OpensInMpeg4Mode)
{
    Encoder c(encOpen(1));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->mpeg4, 1);
    EXPECT_EQ(c->params->timeResolution, 30);
    EXPECT_NE(c->acdcStore, nullptr);
    EXPECT_EQ(c->gobCount, 1u);
    EXPECT_EQ(c->mbsPerGob, c->mbCount);
}

TEST(M4Encoder, OptionSettersAndGobIntervalDoNothing)
{
    Encoder c(encOpen(1));
    ASSERT_NE(c, nullptr);
    const uint8_t all[6] = {1, 1, 1, 1, 1, 1};
    encSetOptions(c.get(), all);
    encSetGobHeaderInterval(c.get(), 3);
    const EncParams* p = c->params;
    EXPECT_EQ(p->unrestrictedMv + p->advancedPrediction + p->advancedIntraCoding +
                  p->deblockingFilter + p->referencePictureSelection + p->modifiedQuantization,
              0);
    EXPECT_EQ(p->extendedHeader, 0);
    EXPECT_EQ(p->gobHeaderInterval, 0u);
    EXPECT_EQ(c->paddedRef, 0);
}

TEST(M4Encoder, FormatSetterFollowsTheFieldsSetBeforeIt)
{
    struct Case {
        int32_t fCode;
        uint8_t outside, partitioning;
        uint32_t border;
        int32_t range;
    };
    const Case cases[] = {
        {1, 0, 0, 0, 32},  {1, 1, 0, 16, 32},  {2, 1, 1, 32, 64}, {3, 1, 0, 32, 128},
        {3, 0, 1, 0, 128}, {9, 0, 0, 0, 2048}, // beyond the 3-bit field: kept at 7
    };
    for (const Case& k : cases) {
        SCOPED_TRACE("fCode " + std::to_string(k.fCode));
        Encoder c(encOpen(1));
        ASSERT_NE(c, nullptr);
        c->params->fCode = k.fCode;
        c->params->mpeg4VectorsOutside = k.outside;
        c->params->dataPartitioning = k.partitioning;
        ASSERT_EQ(encSetPictureFormat(c.get(), ENC_FORMAT_CUSTOM, 120, 92), 1);
        EXPECT_EQ(c->fCode, static_cast<uint32_t>(std::min(k.fCode, 7)));
        EXPECT_EQ(c->paddedRef ? c->paddedBorder : 0u, k.border);
        EXPECT_EQ(c->mvStore->range, k.range);
        EXPECT_EQ(c->searchControl->xMax, k.range - 1);
        EXPECT_EQ(c->partitionWriters[0] != nullptr, k.partitioning != 0);
        EXPECT_EQ(c->acdcStore->mbsPerRow, 8);
        EXPECT_EQ(c->mbCount, 48u);
    }
}

struct StreamCase {
    const char* name;
    M4Config cfg;
    int frames = 20;
    // A panned still of (panX, panY) pixels per picture instead of testsrc2 when panX is set;
    // then some vector must reach `reach` half-pels and some block point outside the picture.
    int panX = 0, panY = 0, reach = 0;
};

M4Config config(uint32_t format, int w, int h, uint32_t qp)
{
    M4Config c;
    c.format = format;
    c.width = w;
    c.height = h;
    c.qp = qp;
    return c;
}

M4Config rated(M4Config c, int32_t bitRate)
{
    c.bitRate = bitRate;
    return c;
}

M4Config leveled(M4Config c)
{
    c.levels = 2;
    return c;
}

M4Config withM4(M4Config c, const M4Fields& f)
{
    c.m4 = f;
    return c;
}

M4Fields packets(int32_t bits, bool partitions = false, bool rvlc = false)
{
    M4Fields f;
    f.videoPacketBits = bits;
    f.dataPartitioning = partitions;
    f.reversibleVlc = rvlc;
    return f;
}

M4Fields wide(int32_t fCode)
{
    M4Fields f;
    f.fCode = fCode;
    f.vectorsOutside = 1;
    return f;
}

M4Fields gov()
{
    M4Fields f;
    f.govHeaders = 1;
    return f;
}

M4Fields userData()
{
    M4Fields f;
    f.userData = "mwk encoder test";
    return f;
}

class M4EncoderStreams : public ::testing::TestWithParam<StreamCase>
{
};

TEST_P(M4EncoderStreams, FfmpegDecodesOurReconstruction)
{
    const StreamCase& sc = GetParam();
    const M4Config& cfg = sc.cfg;
    ASSERT_TRUE(mwktest::requireTool("ffmpeg"));
    const std::vector<YuvFrame> clip =
        sc.panX ? mwktest::pannedStill(cfg.width, cfg.height, sc.frames, sc.panX, sc.panY)
                : mwktest::lavfiClip("testsrc2", cfg.width, cfg.height, sc.frames);
    ASSERT_EQ(clip.size(), static_cast<size_t>(sc.frames));
    const M4Run run = encodeM4(cfg, clip);
    ASSERT_TRUE(run.ok);
    EXPECT_TRUE(run.intra[0]);
    EXPECT_TRUE(run.intra[10]); // one second of 30 ticks after the first
    const mwktest::DecodedStream decoded = decodeM4(run.stream);
    EXPECT_FALSE(decoded.errors) << decoded.log;
    checkPictures(decoded, run, clip);
    checkVectors(decoded, run);
    if (sc.panX) {
        int reach = 0;
        bool outside = false;
        const int w = static_cast<int>(run.mbsPerRow) * 16;
        const int h = static_cast<int>(run.traces.empty() ? 0 : run.traces.back().size()) /
                      static_cast<int>(run.mbsPerRow) * 16;
        for (const std::vector<EncMbTrace>& t : run.traces)
            for (size_t m = 0; m < t.size(); ++m) {
                if ((t[m].mode & 15) != MB_MODE_INTER) continue;
                const int x = static_cast<int>(m % run.mbsPerRow) * 16;
                const int y = static_cast<int>(m / run.mbsPerRow) * 16;
                for (int b = 0; b < 4; ++b) {
                    reach = std::max({reach, std::abs(t[m].vx[b]), std::abs(t[m].vy[b])});
                    const int bx = 2 * x + t[m].vx[b], by = 2 * y + t[m].vy[b];
                    outside = outside || bx < 0 || by < 0 || bx > 2 * (w - 16) || by > 2 * (h - 16);
                }
            }
        EXPECT_GE(reach, sc.reach);
        EXPECT_TRUE(outside);
    }
}

const StreamCase kStreams[] = {
    {"qcif_q4", config(ENC_FORMAT_QCIF, 176, 144, 4)},
    {"qcif_q10", config(ENC_FORMAT_QCIF, 176, 144, 10)},
    // The fine quantisers take the plain transform path; 31 the coarsest.
    {"qcif_q2", config(ENC_FORMAT_QCIF, 176, 144, 2)},
    {"qcif_q31", config(ENC_FORMAT_QCIF, 176, 144, 31)},
    {"sqcif_q4", config(ENC_FORMAT_SQCIF, 128, 96, 4)},
    {"sqcif_q10", config(ENC_FORMAT_SQCIF, 128, 96, 10)},
    {"custom_120x92_q4", config(ENC_FORMAT_CUSTOM, 120, 92, 4)},
    {"custom_120x92_q10", config(ENC_FORMAT_CUSTOM, 120, 92, 10)},
    {"packets", withM4(config(ENC_FORMAT_QCIF, 176, 144, 4), packets(1500))},
    {"partitions", withM4(config(ENC_FORMAT_QCIF, 176, 144, 4), packets(1500, true))},
    {"partitions_custom", withM4(config(ENC_FORMAT_CUSTOM, 120, 92, 10), packets(800, true))},
    {"partitions_reversible",
     withM4(config(ENC_FORMAT_QCIF, 176, 144, 4), packets(1500, true, true))},
    {"partitions_reversible_q10",
     withM4(config(ENC_FORMAT_CUSTOM, 120, 92, 10), packets(900, true, true))},
    // The layer header signals reversible codes only with partitions: without them the
    // texture keeps the ordinary codes.
    {"reversible_without_partitions",
     withM4(config(ENC_FORMAT_QCIF, 176, 144, 4), packets(1500, false, true))},
    {"partitions_one_packet", withM4(config(ENC_FORMAT_QCIF, 176, 144, 4), packets(0, true))},
    {"gov", withM4(config(ENC_FORMAT_QCIF, 176, 144, 4), gov())},
    {"fcode2_outside", withM4(config(ENC_FORMAT_QCIF, 176, 144, 4), wide(2)), 20, 22, -13, 33},
    {"fcode3_outside", withM4(config(ENC_FORMAT_SQCIF, 128, 96, 10), wide(3)), 20, 40, 24, 65},
    {"fcode1_outside", withM4(config(ENC_FORMAT_QCIF, 176, 144, 10), wide(1)), 20, 9, 6, 12},
    // Rate control moves the quantiser only where a header carries it (VOP and packet
    // quantisers): MPEG-4 segments are the packets, so no DQUANT is written.
    {"rate_control", rated(config(ENC_FORMAT_QCIF, 176, 144, 10), 40000)},
    {"rate_control_packets",
     withM4(rated(config(ENC_FORMAT_QCIF, 176, 144, 10), 40000), packets(1200, true))},
    // Temporal levels pick references the VOP syntax cannot name: each P-VOP still predicts
    // from the one before.
    {"temporal_levels", leveled(config(ENC_FORMAT_SQCIF, 128, 96, 10))},
    {"user_data", withM4(config(ENC_FORMAT_SQCIF, 128, 96, 4), userData())},
};

// A buffer too small for the picture: the write fails, nothing is reported as coded, and the
// encoder accepts no more pictures (its reconstruction no longer matches a decoder's).
TEST(M4Encoder, SmallBufferFailsThePicture)
{
    for (const bool partitions : {false, true}) {
        M4Config cfg = config(ENC_FORMAT_QCIF, 176, 144, 2);
        if (partitions) cfg.m4 = packets(2000, true);
        Encoder c = openM4(cfg);
        ASSERT_NE(c, nullptr);
        const YuvFrame f = mwktest::lavfiClip("testsrc2", 176, 144, 1).at(0);
        std::vector<uint8_t> buffer(300);
        EncInputFrame in{f.y.data(), f.u.data(), f.v.data(), 0};
        EncOutputBuffer out{buffer.data(), static_cast<uint32_t>(buffer.size())};
        uint32_t next = 1;
        EXPECT_EQ(encEncodeFrame(c.get(), &in, &out, 0, &next), -1);
        EXPECT_EQ(out.size, 0u);
        std::vector<uint8_t> big(200000);
        EncOutputBuffer again{big.data(), static_cast<uint32_t>(big.size())};
        EXPECT_EQ(encEncodeFrame(c.get(), &in, &again, 3, &next), -1);
    }
}

// The header extension code of every video packet header of a picture (f_code 1: a resync
// marker is 16 zeros and a 1, and every packet starts on a byte after stuffing).
std::vector<int> headerExtensions(const std::vector<uint8_t>& picture, int mbNumberBits)
{
    std::vector<int> hec;
    for (size_t i = 0; i + 4 < picture.size(); ++i) {
        if (picture[i] || picture[i + 1] || !(picture[i + 2] & 0x80)) continue;
        // After the marker's 1: macroblock_number, quant_scale (5), header_extension_code.
        const size_t bit = (i + 2) * 8 + 1 + static_cast<size_t>(mbNumberBits) + 5;
        hec.push_back((picture[bit / 8] >> (7 - bit % 8)) & 1);
    }
    return hec;
}

TEST(M4Encoder, HeaderExtensionOnTheFirstPacketOnly)
{
    const M4Config cfg = withM4(config(ENC_FORMAT_QCIF, 176, 144, 4), packets(1200));
    const std::vector<YuvFrame> clip = mwktest::lavfiClip("testsrc2", 176, 144, 3);
    const M4Run run = encodeM4(cfg, clip);
    ASSERT_TRUE(run.ok);
    for (size_t i = 0; i < run.pictures.size(); ++i) {
        const std::vector<int> hec = headerExtensions(run.pictures[i], 7); // 99 macroblocks
        ASSERT_GE(hec.size(), 2u) << "picture " << i;
        EXPECT_EQ(hec[0], 1) << "picture " << i;
        for (size_t k = 1; k < hec.size(); ++k) EXPECT_EQ(hec[k], 0) << "picture " << i;
    }
}

// What FFmpeg reads from our VOP headers: the P-VOP f_code, partitions and resync markers, the
// rounding type flipping from one P-VOP to the next, and the times of a 30-tick clock.
TEST(M4Encoder, VopHeadersAsFfmpegReadsThem)
{
    ASSERT_TRUE(mwktest::requireTool("ffmpeg"));
    M4Config cfg = withM4(config(ENC_FORMAT_QCIF, 176, 144, 4), packets(1500, true));
    cfg.m4.fCode = 2;
    const std::vector<YuvFrame> clip = mwktest::lavfiClip("testsrc2", 176, 144, 6);
    const M4Run run = encodeM4(cfg, clip);
    ASSERT_TRUE(run.ok);
    mwktest::DecodeOptions o;
    o.format = mwktest::CodedFormat::Mpeg4;
    o.extraArgs = "-debug pict";
    o.logLevel = "debug";
    const mwktest::DecodedStream d = mwktest::ffmpegDecodeCli(run.stream, 176, 144, o);
    EXPECT_EQ(d.frames.size(), clip.size()) << d.log;
    std::istringstream in(d.log);
    std::vector<std::string> p;
    for (std::string line; std::getline(in, line);) {
        if (line.find("qp:") == std::string::npos) continue;
        EXPECT_NE(line.find("part:1 resync:1"), std::string::npos) << line;
        if (line.find(" P size:") != std::string::npos) p.push_back(line);
    }
    ASSERT_EQ(p.size(), clip.size() - 1) << d.log;
    for (size_t i = 0; i < p.size(); ++i) {
        SCOPED_TRACE(p[i]);
        EXPECT_NE(p[i].find("qp:4 fc:2,"), std::string::npos);
        // FFmpeg prints one minus vop_rounding_type: the first P-VOP rounds with 1.
        EXPECT_NE(p[i].find(i % 2 ? " rnd:1 " : " rnd:0 "), std::string::npos);
        const std::string t = std::to_string(3 * (i + 1));
        EXPECT_NE(p[i].find("time:" + t + " tincr:" + t), std::string::npos);
    }
}

// Time stamps 0, 3 and 45 of the 30-tick clock are 0, 0.1 and 1.5 s, across a second boundary
// (modulo_time_base) and through the header extension of the video packets.
TEST(M4Encoder, FfprobeReadsThePictureTimes)
{
    ASSERT_TRUE(mwktest::requireTool("ffprobe"));
    const M4Config cfg = withM4(config(ENC_FORMAT_SQCIF, 128, 96, 10), packets(600));
    const std::vector<YuvFrame> clip = mwktest::lavfiClip("testsrc2", 128, 96, 3);
    const M4Run run = encodeM4(cfg, clip, {0, 3, 45});
    ASSERT_TRUE(run.ok);
    mwktest::TempDir dir;
    const std::string file = dir.file("times.m4v");
    ASSERT_TRUE(mwktest::writeFile(file, run.stream));
    const mwktest::CommandResult r =
        mwktest::runCommand("ffprobe -v error -show_entries frame=pts_time -of csv=p=0 -f m4v " +
                            mwktest::shellQuote(file));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::istringstream in(r.output);
    std::vector<double> times;
    for (double t; in >> t;) times.push_back(t);
    ASSERT_EQ(times.size(), 3u) << r.output;
    EXPECT_NEAR(times[0], 0.0, 1e-6);
    EXPECT_NEAR(times[1], 0.1, 1e-6);
    EXPECT_NEAR(times[2], 1.5, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Sets, M4EncoderStreams, ::testing::ValuesIn(kStreams),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

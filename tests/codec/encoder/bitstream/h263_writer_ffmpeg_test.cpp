// Pictures written by our H.263 header and macroblock writers, decoded by FFmpeg and compared
// with the reconstruction a decoder must produce from the levels and vectors we chose.
#include "codec/encoder/bitstream/h263_mb_writer.h"
#include "codec/encoder/bitstream/h263_vlc_tables.h"
#include "tests/codec/encoder/h263_levels.h"
#include "tests/codec/encoder/h263_picture_maker.h"
#include "tests/support/ffmpeg_oracle.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>

namespace
{

using mwktest::DecodedStream;
using mwktest::ffmpegDecode;

// Decodes the maker's stream with FFmpeg and checks the frame count and every sample: within 1
// of ours in an intra picture; each P picture may add 1, since the two inverse transforms
// differ by at most 1 and the difference of the reference carries over.
void expectDecodesAsExpected(const PictureMaker& maker, const std::string& what)
{
    const std::vector<uint8_t> stream = maker.stream();
    const DecodedStream d = ffmpegDecode(stream);
    const auto& want = maker.expected();
    ASSERT_EQ(d.frames.size(), want.size()) << what << "\n" << d.log;
    EXPECT_FALSE(d.errors) << what << "\n" << d.log;
    int tolerance = 0;
    for (size_t i = 0; i < want.size(); ++i) {
        tolerance = maker.intraPictures()[i] ? 1 : tolerance + 1;
        ASSERT_EQ(d.frames[i].width, want[i].width) << what;
        ASSERT_EQ(d.frames[i].height, want[i].height) << what;
        const mwktest::FrameDiff diff = mwktest::compareFrames(d.frames[i], want[i]);
        std::string where;
        for (size_t k = 0; k < want[i].y.size(); ++k)
            if (std::abs(d.frames[i].y[k] - want[i].y[k]) > tolerance) {
                const int x = static_cast<int>(k % want[i].width),
                          y = static_cast<int>(k / want[i].width);
                where = " first luma mismatch at macroblock (" + std::to_string(x / 16) + ", " +
                        std::to_string(y / 16) + ")";
                break;
            }
        EXPECT_GE(diff.minPsnr(), 45.0) << what << " picture " << i;
        EXPECT_LE(diff.maxAbsDiff(), tolerance)
            << what << " picture " << i << " Y/U/V max diff " << diff.plane[0].maxAbsDiff << "/"
            << diff.plane[1].maxAbsDiff << "/" << diff.plane[2].maxAbsDiff << where;
    }
}

// One intra picture with every coded-block pattern, INTRA+Q macroblocks (without Annex I),
// and the Annex I modes in turn.
void codeIntraPicture(PictureMaker& maker, std::mt19937& rng, uint32_t qp, bool withDquant)
{
    ASSERT_EQ(maker.beginPicture(true, qp), 0);
    const EncParams* p = maker.context()->params;
    const int dq[4] = {-2, -1, 1, 2};
    for (uint32_t m = 0; m < maker.mbCount(); ++m) {
        const uint32_t cbp = (m * 23 + 5) % 64;
        const int aicMode = p->advancedIntraCoding ? static_cast<int>((m % 3) ? m % 3 + 1 : 0) : 0;
        int type = MB_INTRA, d = 0;
        bool escape = false;
        if (withDquant && !p->advancedIntraCoding && m % 5 == 4) {
            type = MB_INTRA_Q;
            const uint32_t q = maker.quant();
            if (!p->modifiedQuantization) {
                d = dq[m / 5 % 4];
                if (static_cast<int>(q) + d < 1 || static_cast<int>(q) + d > 31) d = -d;
            } else if (m % 10 == 4) {
                d = 2 + static_cast<int>(m / 10 % 2); // the two-bit codes
            } else {
                escape = true;
                d = static_cast<int>(1 + (q + 13) % 31);
            }
        }
        // The level choice needs the quantiser that the macroblock will use.
        uint32_t q = maker.quant();
        if (type == MB_INTRA_Q) {
            if (!p->modifiedQuantization)
                q = static_cast<uint32_t>(static_cast<int>(q) + d);
            else if (escape)
                q = static_cast<uint32_t>(d);
            else
                q = d == 2 ? (q == 1 ? 3 : (q < 11 ? q - 1 : (q < 21 ? q - 2 : q - 3)))
                           : (q < 11 ? q + 1
                                     : (q < 21 ? q + 2 : (q < 31 ? std::min(q + 3, 31u) : 26)));
        }
        const MbLevels levels = randomIntraLevels(rng, maker, q, cbp, aicMode);
        ASSERT_EQ(maker.intraMb(type, levels, aicMode, d, escape), 0) << "macroblock " << m;
    }
    ASSERT_EQ(maker.endPicture(), 0);
}

struct FormatCase {
    const char* name;
    uint32_t format, width, height;
};

const FormatCase kFormats[] = {
    {"sub-QCIF", ENC_FORMAT_SQCIF, 128, 96},
    {"QCIF", ENC_FORMAT_QCIF, 176, 144},
    {"CIF", ENC_FORMAT_CIF, 352, 288},
    {"4CIF", ENC_FORMAT_4CIF, 704, 576},
    {"16CIF", ENC_FORMAT_16CIF, 1408, 1152},
    {"custom 112x80", ENC_FORMAT_CUSTOM, 112, 80},
    {"custom 120x92", ENC_FORMAT_CUSTOM, 120, 92},
    {"custom 352x416", ENC_FORMAT_CUSTOM, 352, 416},
};

struct ToolCase {
    const char* name;
    bool aic, mq;
};

const ToolCase kTools[] = {
    {"baseline", false, false}, {"AIC", true, false}, {"MQ", false, true}, {"AIC+MQ", true, true}};

TEST(H263WriterFfmpeg, IntraPicturesOfEveryFormatQuantiserAndTool)
{
    std::mt19937 rng(263);
    for (const FormatCase& f : kFormats)
        for (const ToolCase& t : kTools) {
            PictureOptions o;
            o.format = f.format;
            o.width = f.width;
            o.height = f.height;
            o.aic = t.aic;
            o.mq = t.mq;
            PictureMaker maker(o);
            ASSERT_NE(maker.context(), nullptr);
            for (uint32_t qp : {1u, 8u, 31u}) codeIntraPicture(maker, rng, qp, true);
            expectDecodesAsExpected(maker, std::string(f.name) + " " + t.name);
        }
}

// Every (LAST, RUN, LEVEL) code of Table 16 (plain intra AC) and of Table I.2 (Annex I), the
// escapes including the Annex T extended level, and INTRADC edge values.
void sweepTable(const TcoefEvent* table, bool aic, bool mq, uint32_t qp)
{
    PictureOptions o;
    o.format = ENC_FORMAT_CIF;
    o.width = 352;
    o.height = 288;
    o.aic = aic;
    o.mq = mq;
    PictureMaker maker(o);
    ASSERT_NE(maker.context(), nullptr);
    std::vector<TcoefEventSpec> events;
    int sign = 1;
    for (int i = 0; i < 102; ++i) {
        events.push_back({table[i].last, table[i].run, sign * table[i].level});
        sign = -sign;
    }
    // Escapes: levels past the table, runs past it, both signs; with MQ at QP 1 the extended
    // level.
    const bool ints = mq && qp < 8;
    const int big = ints ? (aic ? 300 : 1000) : 100;
    for (int run : {0, 1, 5, 30, 62}) {
        events.push_back({0, std::min(run, 40), 13 + run});
        events.push_back({1, run, -(27 + run)});
    }
    events.push_back({0, 0, big});
    events.push_back({0, 3, -big});
    events.push_back({1, 41, 1});
    events.push_back({1, 0, 127});
    events.push_back({1, 1, -127});
    events.push_back({0, 0, 128 < big ? 200 : 127});
    // With Annex I every block opens with (0, 0, 1) at the DC so that the reconstructed DC
    // stays near the prediction; the events follow from position 1.
    std::vector<std::vector<int32_t>> blocks = packEvents(events, kZigzagScan, 1);
    if (aic)
        for (auto& b : blocks) b[0] = 1;
    ASSERT_LT(blocks.size(), 396u * 6);
    ASSERT_EQ(maker.beginPicture(true, qp), 0);
    const uint32_t q = maker.quant();
    // Blocks of events first, then ordinary macroblocks.
    std::mt19937 rng(16);
    const int dcEdges[] = {1, 254, 128, 127, 129, 2, 253};
    size_t nextBlock = 0;
    for (uint32_t m = 0; m < maker.mbCount(); ++m) {
        MbLevels levels;
        if (nextBlock < blocks.size()) {
            // Events of the DC-mode AC table need the zigzag scan: Annex I mode 0.
            for (int k = 0; k < 6 && nextBlock < blocks.size(); ++k, ++nextBlock)
                for (int i = 0; i < 64; ++i) levels.level[64 * k + i] = blocks[nextBlock][i];
            if (!aic)
                for (int k = 0; k < 6; ++k) levels.level[64 * k] = dcEdges[(m * 6 + k) % 7];
            // Levels too large for this quantiser's coefficient range are scaled down only in
            // magnitude-safe pictures: the sweep runs at a quantiser where they fit.
            (void)q;
        } else {
            levels = randomIntraLevels(rng, maker, q, 63, 0);
        }
        ASSERT_EQ(maker.intraMb(MB_INTRA, levels, 0), 0);
    }
    ASSERT_EQ(maker.endPicture(), 0);
    expectDecodesAsExpected(maker, std::string(aic ? "Table I.2" : "Table 16") +
                                       (mq ? " with MQ" : "") + " at QP " + std::to_string(qp));
}

TEST(H263WriterFfmpeg, TcoefTable16Sweep)
{
    sweepTable(kTcoefTable16, false, false, 1);
}
TEST(H263WriterFfmpeg, TcoefTable16SweepWithExtendedEscape)
{
    sweepTable(kTcoefTable16, false, true, 1);
}
// At QP 2 under Annex T the coefficients of a block of table events stay in range.
TEST(H263WriterFfmpeg, TcoefTableI2Sweep)
{
    sweepTable(kTcoefTableI2, true, true, 2);
}

// P pictures over our own intra reference: every MCBPC of Table 8 but INTER4V, every CBPY of
// the inter (inverted) pattern, every MVD magnitude of Table 14 with both signs, skipped
// macroblocks and DQUANT steps.
TEST(H263WriterFfmpeg, InterPicturesUseEveryMcbpcCbpyAndMvdCode)
{
    PictureOptions o; // QCIF, plain header
    PictureMaker maker(o);
    ASSERT_NE(maker.context(), nullptr);
    std::mt19937 rng(8);
    codeIntraPicture(maker, rng, 6, false);

    std::set<int> mcbpcUsed, cbpyUsed, mvdUsed;
    int nextDx = 0, nextDy = 17;
    std::mt19937 schedule(77);
    std::vector<std::map<std::pair<int, int>, std::pair<int, int>>> chosen; // per P picture
    const int dq[4] = {1, -2, 2, -1};
    for (uint32_t qp : {4u, 12u, 30u}) {
        ASSERT_EQ(maker.beginPicture(false, qp), 0);
        chosen.emplace_back();
        for (uint32_t m = 0; m < maker.mbCount(); ++m) {
            const int pick = static_cast<int>(schedule() % 16);
            const uint32_t cbp = schedule() % 64;
            if (pick == 0) {
                ASSERT_EQ(maker.skipMb(), 0);
                continue;
            }
            if (pick <= 2) {
                const int type = pick == 1 ? MB_INTRA : MB_INTRA_Q;
                int d = 0;
                if (type == MB_INTRA_Q) {
                    d = dq[m % 4];
                    const int q = static_cast<int>(maker.quant());
                    if (q + d < 1 || q + d > 31) d = -d;
                }
                const uint32_t q = static_cast<uint32_t>(static_cast<int>(maker.quant()) + d);
                const MbLevels levels = randomIntraLevels(rng, maker, q, cbp, 0);
                ASSERT_EQ(maker.intraMb(type, levels, 0, d), 0);
                mcbpcUsed.insert(type * 4 + static_cast<int>(cbp & 3));
                cbpyUsed.insert(static_cast<int>(cbp >> 2));
                continue;
            }
            const int type = pick <= 5 ? MB_INTER_Q : MB_INTER;
            int d = 0;
            if (type == MB_INTER_Q) {
                d = dq[m % 4];
                const int q = static_cast<int>(maker.quant());
                if (q + d < 1 || q + d > 31) d = -d;
            }
            // The coded differences walk through -32..31 in each component; a vector whose
            // block would leave the picture waits for a later macroblock.
            int px, py;
            maker.nextPredictor(&px, &py);
            int mvx = 0, mvy = 0, codedX = 0, codedY = 0;
            bool found = false;
            for (int tryX = 0; tryX < 64 && !found; ++tryX)
                for (int tryY = 0; tryY < 64 && !found; ++tryY) {
                    codedX = (nextDx + tryX) % 64 - 32;
                    codedY = (nextDy + tryY) % 64 - 32;
                    mvx = ((px + codedX + 32) & 63) - 32;
                    mvy = ((py + codedY + 32) & 63) - 32;
                    found = maker.vectorInside(mvx, mvy);
                }
            ASSERT_TRUE(found);
            nextDx = (codedX + 32 + 1) % 64;
            nextDy = (codedY + 32 + 5) % 64;
            mvdUsed.insert(codedX);
            mvdUsed.insert(codedY);
            const uint32_t q = static_cast<uint32_t>(static_cast<int>(maker.quant()) + d);
            const MbLevels levels = randomInterLevels(rng, q, cbp, false);
            ASSERT_EQ(maker.interMb(type, mvx, mvy, levels, d), 0);
            const int cx = static_cast<int>(m % maker.mbsPerRow()) * 16 + 8;
            const int cy = static_cast<int>(m / maker.mbsPerRow()) * 16 + 8;
            chosen.back()[{cx, cy}] = {mvx, mvy};
            mcbpcUsed.insert(type * 4 + static_cast<int>(cbp & 3));
            cbpyUsed.insert(15 - static_cast<int>(cbp >> 2));
        }
        ASSERT_EQ(maker.endPicture(), 0);
    }
    EXPECT_EQ(mcbpcUsed.size(), 16u); // Table 8 without the four INTER4V codes
    EXPECT_EQ(cbpyUsed.size(), 16u);
    EXPECT_EQ(mvdUsed.size(), 64u); // -32..31: every magnitude 0..32, both signs
    expectDecodesAsExpected(maker, "P pictures");

    // FFmpeg's exported vectors are those we chose.
    mwktest::DecodeOptions mv;
    mv.exportMvs = true;
    const DecodedStream d = ffmpegDecode(maker.stream(), mv);
    ASSERT_EQ(d.vectors.size(), 4u);
    EXPECT_TRUE(d.vectors[0].empty());
    for (size_t pic = 0; pic < chosen.size(); ++pic) {
        size_t matched = 0;
        for (const mwktest::ExportedMv& v : d.vectors[pic + 1]) {
            const auto it = chosen[pic].find({v.dstX, v.dstY});
            if (it == chosen[pic].end()) continue;
            ASSERT_EQ(v.motionScale, 2);
            EXPECT_EQ(v.motionX, it->second.first) << "at " << v.dstX << "," << v.dstY;
            EXPECT_EQ(v.motionY, it->second.second) << "at " << v.dstX << "," << v.dstY;
            ++matched;
        }
        EXPECT_EQ(matched, chosen[pic].size());
    }
}

// Intra pictures and P pictures (zero vectors, so that segment rules of vector prediction play
// no part) with levels chosen for the quantiser of each segment.
void codeSegmentedPictures(PictureMaker& maker, std::mt19937& rng)
{
    for (int pic = 0; pic < 3; ++pic) {
        const bool intra = pic == 0;
        ASSERT_EQ(maker.beginPicture(intra, 9 + 5 * pic), 0);
        for (uint32_t m = 0; m < maker.mbCount(); ++m) {
            const uint32_t cbp = rng() % 64;
            if (intra || m % 7 == 3) {
                // The quantiser of a new segment is known once the header is written; the
                // level choice leaves room for any of them.
                const MbLevels levels = randomIntraLevels(rng, maker, 31, cbp, 0);
                ASSERT_EQ(maker.intraMb(MB_INTRA, levels, 0), 0);
            } else if (m % 5 == 1) {
                ASSERT_EQ(maker.skipMb(), 0);
            } else {
                ASSERT_EQ(maker.interMb(MB_INTER, 0, 0, randomInterLevels(rng, 31, cbp, false)), 0);
            }
        }
        ASSERT_EQ(maker.endPicture(), 0);
    }
}

TEST(H263WriterFfmpeg, GobHeadersWithTheirQuantisers)
{
    std::mt19937 rng(5);
    for (const FormatCase& f : kFormats)
        for (uint32_t interval : {1u, 2u}) {
            PictureOptions o;
            o.format = f.format;
            o.width = f.width;
            o.height = f.height;
            o.gobHeaderInterval = interval;
            o.segmentQuantStep = 7;
            PictureMaker maker(o);
            ASSERT_NE(maker.context(), nullptr);
            codeSegmentedPictures(maker, rng);
            expectDecodesAsExpected(maker, std::string(f.name) + " GOB headers every " +
                                               std::to_string(interval));
        }
}

TEST(H263WriterFfmpeg, SlicesByBitBudgetBelow4Cif)
{
    std::mt19937 rng(6);
    for (const FormatCase& f : kFormats) {
        if (f.width * f.height >= 704u * 576u) continue;
        for (uint32_t sliceMbs : {1u, 5u, 17u}) {
            PictureOptions o;
            o.format = f.format;
            o.width = f.width;
            o.height = f.height;
            o.slicesByBits = true;
            o.sliceMbs = sliceMbs;
            o.segmentQuantStep = 11;
            PictureMaker maker(o);
            ASSERT_NE(maker.context(), nullptr);
            codeSegmentedPictures(maker, rng);
            expectDecodesAsExpected(maker,
                                    std::string(f.name) + " slices of " + std::to_string(sliceMbs));
        }
    }
}

// The engine's own sizes with the temporal-level message in every picture layer: decoders that
// do not know the message skip it.
TEST(H263WriterFfmpeg, TemporalLevelMessageIsSkippedByOtherDecoders)
{
    std::mt19937 rng(9);
    for (const FormatCase& f : {kFormats[0], kFormats[5]}) {
        PictureOptions o;
        o.format = f.format;
        o.width = f.width;
        o.height = f.height;
        PictureMaker maker(o);
        ASSERT_NE(maker.context(), nullptr);
        maker.context()->params->temporalLevels = 3;
        for (int pic = 0; pic < 4; ++pic) {
            maker.context()->temporalLevel = static_cast<uint32_t>(pic % 3);
            ASSERT_EQ(maker.beginPicture(pic == 0, 7), 0);
            for (uint32_t m = 0; m < maker.mbCount(); ++m) {
                const uint32_t cbp = rng() % 64;
                if (pic == 0)
                    ASSERT_EQ(maker.intraMb(MB_INTRA, randomIntraLevels(rng, maker, 7, cbp, 0)), 0);
                else
                    ASSERT_EQ(maker.interMb(MB_INTER, 0, 0, randomInterLevels(rng, 7, cbp, false)),
                              0);
            }
            ASSERT_EQ(maker.endPicture(), 0);
        }
        expectDecodesAsExpected(maker, std::string(f.name) + " with temporal levels");
    }
}

// INTER4V macroblocks: the four MCBPC codes of the type, four vector differences each (every
// block predicted from its own neighbours), chroma from the rounded sum of the four vectors.
TEST(H263WriterFfmpeg, FourVectorMacroblocks)
{
    PictureOptions o; // QCIF
    PictureMaker maker(o);
    ASSERT_NE(maker.context(), nullptr);
    std::mt19937 rng(44);
    codeIntraPicture(maker, rng, 6, false);
    std::set<int> cbpcUsed;
    std::vector<std::map<std::pair<int, int>, std::pair<int, int>>> chosen;
    int nextDx = 3, nextDy = 40;
    for (int pic = 0; pic < 2; ++pic) {
        ASSERT_EQ(maker.beginPicture(false, 8), 0);
        chosen.emplace_back();
        for (uint32_t m = 0; m < maker.mbCount(); ++m) {
            const uint32_t cbp = rng() % 64;
            const int mbx = static_cast<int>(m % maker.mbsPerRow()) * 16;
            const int mby = static_cast<int>(m / maker.mbsPerRow()) * 16;
            if (m % 4 == 3) {
                int px, py;
                maker.nextPredictor(&px, &py);
                const int mvx = maker.vectorInside(px + 2, py) ? px + 2 : 0;
                const int mvy = maker.vectorInside(mvx, py) ? py : 0;
                ASSERT_EQ(maker.interMb(MB_INTER, mvx, mvy, randomInterLevels(rng, 8, cbp, false)),
                          0);
                chosen.back()[{mbx + 8, mby + 8}] = {mvx, mvy};
                continue;
            }
            auto choose = [&](int block, int px, int py) {
                for (int t = 0; t < 64 * 64; ++t) {
                    const int dx = (nextDx + t % 64) % 64 - 32, dy = (nextDy + t / 64) % 64 - 32;
                    const int vx = ((px + dx + 32) & 63) - 32, vy = ((py + dy + 32) & 63) - 32;
                    if (maker.blockInside(block, vx, vy)) {
                        nextDx = (dx + 32 + 7) % 64;
                        nextDy = (dy + 32 + 3) % 64;
                        chosen.back()[{mbx + 8 * (block & 1) + 4, mby + 8 * (block >> 1) + 4}] = {
                            vx, vy};
                        return std::make_pair(vx, vy);
                    }
                }
                ADD_FAILURE() << "no vector fits";
                return std::make_pair(0, 0);
            };
            ASSERT_EQ(maker.inter4vMb(choose, randomInterLevels(rng, 8, cbp, false)), 0);
            cbpcUsed.insert(static_cast<int>(cbp & 3));
        }
        ASSERT_EQ(maker.endPicture(), 0);
    }
    EXPECT_EQ(cbpcUsed.size(), 4u);
    expectDecodesAsExpected(maker, "INTER4V");
    mwktest::DecodeOptions mv;
    mv.exportMvs = true;
    const DecodedStream d = ffmpegDecode(maker.stream(), mv);
    ASSERT_EQ(d.vectors.size(), 3u);
    for (size_t pic = 0; pic < chosen.size(); ++pic) {
        size_t matched = 0;
        for (const mwktest::ExportedMv& v : d.vectors[pic + 1]) {
            const auto it = chosen[pic].find({v.dstX, v.dstY});
            if (it == chosen[pic].end()) continue;
            EXPECT_EQ(v.motionX, it->second.first) << v.dstX << "," << v.dstY;
            EXPECT_EQ(v.motionY, it->second.second) << v.dstX << "," << v.dstY;
            ++matched;
        }
        EXPECT_EQ(matched, chosen[pic].size());
    }
}

// Unrestricted vectors: in the plain header with the Annex D window around the predictor and
// its wrap rule, in the extended header with the reversible code; vectors point outside the
// picture, where the reference's edge pixels extend.
TEST(H263WriterFfmpeg, UnrestrictedVectorsInBothHeaderForms)
{
    for (bool extended : {false, true}) {
        PictureOptions o;
        if (extended) {
            o.format = ENC_FORMAT_CUSTOM;
            o.width = 112;
            o.height = 80;
        }
        o.umv = true;
        PictureMaker maker(o);
        ASSERT_NE(maker.context(), nullptr);
        std::mt19937 rng(extended ? 41 : 40);
        codeIntraPicture(maker, rng, 6, false);
        std::vector<std::map<std::pair<int, int>, std::pair<int, int>>> chosen;
        std::set<int> coded;
        for (int pic = 0; pic < 3; ++pic) {
            ASSERT_EQ(maker.beginPicture(false, 9), 0);
            EXPECT_EQ(maker.context()->params->extendedHeader, extended ? 1 : 0);
            chosen.emplace_back();
            for (uint32_t m = 0; m < maker.mbCount(); ++m) {
                int px, py;
                maker.nextPredictor(&px, &py);
                auto pick = [&](int p) {
                    int lo, hi;
                    if (extended) {
                        lo = p - 60;
                        hi = p + 60;
                    } else if (p < -31) {
                        lo = -63;
                        hi = 0;
                    } else if (p > 32) {
                        lo = 0;
                        hi = 63;
                    } else {
                        lo = p - 32;
                        hi = p + 31;
                    }
                    lo = std::max(lo, -63);
                    hi = std::min(hi, 63);
                    return std::uniform_int_distribution<int>(lo, hi)(rng);
                };
                const int mvx = pick(px), mvy = pick(py);
                coded.insert(mvx - px);
                const uint32_t cbp = rng() % 64;
                ASSERT_EQ(maker.interMb(MB_INTER, mvx, mvy, randomInterLevels(rng, 9, cbp, false)),
                          0);
                chosen.back()[{static_cast<int>(m % maker.mbsPerRow()) * 16 + 8,
                               static_cast<int>(m / maker.mbsPerRow()) * 16 + 8}] = {mvx, mvy};
            }
            ASSERT_EQ(maker.endPicture(), 0);
        }
        expectDecodesAsExpected(maker, extended ? "UMV, extended header" : "UMV, plain header");
        mwktest::DecodeOptions mv;
        mv.exportMvs = true;
        const DecodedStream d = ffmpegDecode(maker.stream(), mv);
        ASSERT_EQ(d.vectors.size(), 4u);
        for (size_t pic = 0; pic < chosen.size(); ++pic)
            for (const mwktest::ExportedMv& v : d.vectors[pic + 1]) {
                const auto it = chosen[pic].find({v.dstX, v.dstY});
                ASSERT_NE(it, chosen[pic].end());
                EXPECT_EQ(v.motionX, it->second.first);
                EXPECT_EQ(v.motionY, it->second.second);
            }
        // Differences beyond the plain table's +-32 occur.
        EXPECT_TRUE(*coded.begin() < -32 || *coded.rbegin() > 32);
    }
}

// A buffer of exactly its capacity, too small for a picture at QP 1: the writers report the
// failure and nothing is written outside the buffer (the sanitizer build checks every store).
TEST(H263WriterBounds, PictureLargerThanTheBufferFailsCleanly)
{
    for (size_t capacity : {size_t{1}, size_t{6}, size_t{7}, size_t{500}, size_t{4097}}) {
        PictureOptions o;
        PictureMaker maker(o);
        ASSERT_NE(maker.context(), nullptr);
        maker.setCapacity(capacity);
        std::mt19937 rng(1);
        int failure = maker.beginPicture(true, 1);
        for (uint32_t m = 0; m < maker.mbCount() && failure == 0; ++m)
            failure = maker.intraMb(MB_INTRA, randomIntraLevels(rng, maker, 1, 63, 0));
        if (failure == 0) failure = maker.endPicture();
        EXPECT_EQ(failure, -1) << capacity;
        const EncBitWriter* w = maker.context()->bitstream->writer;
        EXPECT_LE(w->bytes, capacity);
        EXPECT_EQ(w->overflowed, 1u);
    }
}

// The CLI path of the oracle, with the decoder's own account of the picture header.
TEST(H263WriterFfmpeg, CliDecodesTheSameAndReportsTheAnnexes)
{
    PictureOptions o;
    o.format = ENC_FORMAT_CUSTOM;
    o.width = 120;
    o.height = 92;
    o.aic = true;
    o.mq = true;
    PictureMaker maker(o);
    ASSERT_NE(maker.context(), nullptr);
    std::mt19937 rng(3);
    codeIntraPicture(maker, rng, 12, false);
    mwktest::DecodeOptions cli;
    cli.extraArgs = "-debug pict";
    cli.logLevel = "debug";
    const DecodedStream d = mwktest::ffmpegDecodeCli(maker.stream(), 120, 92, cli);
    ASSERT_EQ(d.frames.size(), 1u) << d.log;
    EXPECT_LE(mwktest::compareFrames(d.frames[0], maker.expected()[0]).maxAbsDiff(), 1);
    EXPECT_NE(d.log.find("qp:12"), std::string::npos) << d.log;
    EXPECT_NE(d.log.find("AIC"), std::string::npos) << d.log;
    EXPECT_NE(d.log.find("MQ"), std::string::npos) << d.log;
}

} // namespace

// Macroblock by macroblock against ffmpeg's own account of its streams (-debug qp+mb_type and
// libavcodec's exported vectors): every macroblock's QUANT in the picture's QUANT map, not-coded
// macroblocks exactly where ffmpeg skips, intra and four-vector macroblocks where ffmpeg has
// them, and every decoded vector, over one stream per option set and two DQUANT streams.
#include "codec/decoder/core/decoder_core.h"
#include "codec/decoder/core/h263_picture_setup.h"
#include "codec/decoder/h263/sync_search.h"
#include "codec/decoder/output/picture_store.h"
#include "tests/codec/decoder/h263_syntax_walker.h"
#include "tests/codec/decoder/h263_test_driver.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <sstream>
#include <tuple>

namespace
{

// Every macroblock of every picture through the decoder's readers and vector decoding.
std::vector<dectest::WalkedPicture> walk(const std::vector<uint8_t>& data)
{
    std::vector<dectest::WalkedPicture> out;
    PictureStore store{};
    EXPECT_EQ(psInit(&store, 0, 16, 16, 0), 0);
    {
        // The core holds a pointer to the picture store, so it lives in an inner scope that closes
        // before psDestroy runs.
        DecoderCore core;
        core.pictureStore = &store;
        BitBuffer br;
        bitsInit(&br, data.data(), uint32_t(data.size()));
        uint16_t err = 0;
        // Any sync result other than a picture start code ends the walk, the end of the data
        // included.
        while (syncNextH263(&br, &err) == SYNC_H263_PSC) {
            out.push_back(dectest::walkH263Picture(&core, &br, &err, true));
            // The failing picture is already in the list when the loop breaks, so the caller can
            // still see its setup and result.
            if (out.back().setup != SETUP_READY || out.back().result != 0) break;
        }
        mvsFree(&core.mvStore.store);
        aicStoreFree(&core.aicStore);
    }
    psDestroy(&store);
    return out;
}

// One stream to encode and compare. The name becomes the test's suffix, and a name that begins
// with "dquant" also turns on the check on QUANT changes; options holding "+mv4" turn on the check
// that four-vector macroblocks occur.
struct MbStream {
    const char* name;
    const char* codec;
    int width, height;
    const char* options;
};

class MacroblockMaps : public ::testing::TestWithParam<MbStream>
{
};

// Encodes one stream to a temporary file and reads that same file in four ways: ffmpeg's debug
// log, the decoder driver, the macroblock walk and ffmpeg's exported vectors. Pictures are matched
// by index, so the counts are asserted equal before anything is indexed.
TEST_P(MacroblockMaps, QuantClassesAndVectorsEqualFfmpegs)
{
    const MbStream& s = GetParam();
    ASSERT_TRUE(mwktest::requireTool("ffmpeg"));
    mwktest::TempDir dir;
    const std::string bit = dir.file("s.263");
    std::ostringstream cmd;
    // The options go in unquoted so that the shell splits them into separate arguments; the path
    // is quoted.
    cmd << "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=" << s.width << "x"
        << s.height << ":rate=30000/1001 -frames:v 30 -c:v " << s.codec << " " << s.options
        << " -f h263 " << mwktest::shellQuote(bit);
    const mwktest::CommandResult made = mwktest::runCommand(cmd.str());
    ASSERT_EQ(made.exitCode, 0) << cmd.str() << "\n" << made.output;
    // ffmpeg logs to stderr, hence the redirection into the captured output. A single thread keeps
    // the macroblock tables in picture order.
    const mwktest::CommandResult dbg = mwktest::runCommand(
        "ffmpeg -hide_banner -loglevel debug -threads 1 -debug qp+mb_type -f h263 -i " +
        mwktest::shellQuote(bit) + " -f null - 2>&1");
    ASSERT_EQ(dbg.exitCode, 0) << dbg.output.substr(0, 2000);
    // Partly covered macroblocks count as whole ones: 100x84 gives 7 columns and 6 rows, 42
    // macroblocks.
    const int cols = (s.width + 15) / 16, rows = (s.height + 15) / 16;
    const auto maps = mwktest::ffmpegMbMaps(dbg.output, cols, rows);

    const dectest::DriverRun ours = dectest::decodeH263(mwktest::readFile(bit));
    ASSERT_EQ(ours.pictures.size(), maps.size());
    // Equal counts alone would also hold for two empty or equally short runs.
    ASSERT_EQ(maps.size(), 30u);
    int quantDiffers = 0, skipDiffers = 0, changes = 0;
    for (size_t p = 0; p < maps.size(); ++p) {
        const dectest::DriverPicture& pic = ours.pictures[p];
        ASSERT_GE(pic.quantMap.size(), size_t(cols * rows));
        for (int mb = 0; mb < cols * rows; ++mb) {
            const mwktest::FfmpegMb& f = maps[p][size_t(mb)];
            if (int(pic.quantMap[size_t(mb)]) != f.quant) {
                // Every difference is counted, but only the first five are printed.
                if (quantDiffers++ < 5)
                    ADD_FAILURE() << "picture " << p << " macroblock " << mb << ": QUANT "
                                  << pic.quantMap[size_t(mb)] << ", ffmpeg " << f.quant;
            }
            // Counted in ffmpeg's map, in raster order, so the last macroblock of a row is also
            // compared with the first of the next.
            if (mb > 0 && maps[p][size_t(mb - 1)].quant != f.quant) ++changes;
            // A difference in either direction counts: coded here but skipped by ffmpeg, or the
            // reverse.
            if (pic.pictureType != 0 && (pic.mbMap[size_t(mb)] == 0) != (f.type == 'S')) {
                if (skipDiffers++ < 5)
                    ADD_FAILURE() << "picture " << p << " macroblock " << mb << ": coded "
                                  << int(pic.mbMap[size_t(mb)]) << ", ffmpeg " << f.type;
            }
        }
    }
    EXPECT_EQ(quantDiffers, 0);
    EXPECT_EQ(skipDiffers, 0);

    // Classes and vectors: intra where ffmpeg has an intra letter, four vectors where it marks
    // 8x8 partitions, and each vector equal to libavcodec's exported one at the block's centre.
    const std::vector<uint8_t> data = mwktest::readFile(bit);
    const std::vector<dectest::WalkedPicture> walked = walk(data);
    // A walk that broke off early shows up here as a short list.
    ASSERT_EQ(walked.size(), maps.size());
    mwktest::DecodeOptions opt;
    opt.exportMvs = true;
    const mwktest::DecodedStream exported = mwktest::ffmpegDecode(data, opt);
    ASSERT_EQ(exported.vectors.size(), maps.size());
    int classDiffers = 0, vectorDiffers = 0, vectors = 0, fourVectorMbs = 0;
    for (size_t p = 0; p < maps.size(); ++p) {
        if (walked[p].state.pictureType == 0) continue;
        // Keyed by block centre and width, with vectors in half samples: a motionX of 3 at a
        // motionScale of 2 is stored as 3.
        std::map<std::tuple<int, int, int>, std::pair<int, int>> theirs;
        for (const mwktest::ExportedMv& v : exported.vectors[p])
            theirs[{v.dstX, v.dstY, v.blockW}] = {v.motionX * 2 / v.motionScale,
                                                  v.motionY * 2 / v.motionScale};
        ASSERT_EQ(walked[p].mbs.size(), size_t(cols * rows));
        for (const dectest::WalkedMb& m : walked[p].mbs) {
            const mwktest::FfmpegMb& f = maps[p][size_t(m.mb)];
            const bool intra = m.inter.coded && m.inter.mbClass == 2;
            const bool four = m.inter.coded && m.inter.mvCount == 4;
            // 'A' is ffmpeg's letter for an intra macroblock with AC prediction, so it belongs
            // with the other two.
            const bool ffIntra = f.type == 'i' || f.type == 'I' || f.type == 'A';
            fourVectorMbs += four;
            // The partition mark is compared only for coded inter macroblocks.
            if (intra != ffIntra || (!intra && m.inter.coded && four != (f.partition == '+'))) {
                if (classDiffers++ < 5)
                    ADD_FAILURE() << "picture " << p << " macroblock " << m.mb << ": intra "
                                  << intra << " four " << four << ", ffmpeg " << f.type
                                  << f.partition;
            }
            if (!m.inter.coded || intra) continue;
            const int x = 16 * (m.mb % cols), y = 16 * (m.mb / cols);
            for (int k = 0; k < (four ? 4 : 1); ++k) {
                // Bit 0 of k selects the right column and bit 1 the lower row. In QCIF, macroblock
                // 13 starts at (32, 16): its single vector is looked up at (40, 24), and block 3
                // of four at (44, 28).
                const auto key = four
                                     ? std::make_tuple(x + 4 + 8 * (k & 1), y + 4 + 8 * (k >> 1), 8)
                                     : std::make_tuple(x + 8, y + 8, 16);
                const auto it = theirs.find(key);
                ++vectors;
                // Our vectors are in tenths of a sample, so dividing by 5 gives half samples: 15
                // becomes 3. A vector that ffmpeg did not export counts as a difference.
                if (it == theirs.end() || it->second != std::make_pair(m.vx[k] / 5, m.vy[k] / 5)) {
                    if (vectorDiffers++ < 5)
                        ADD_FAILURE() << "picture " << p << " macroblock " << m.mb << " block " << k
                                      << ": vector " << m.vx[k] / 5 << "," << m.vy[k] / 5
                                      << (it == theirs.end() ? " not exported" : "");
                }
            }
        }
    }
    EXPECT_EQ(classDiffers, 0);
    EXPECT_EQ(vectorDiffers, 0);
    // With no vectors compared, the zero difference count above would prove nothing.
    EXPECT_GT(vectors, 0);
    if (std::string(s.options).find("+mv4") != std::string::npos) {
        EXPECT_GT(fourVectorMbs, 0);
    }
    if (std::string(s.name).find("dquant") == 0) {
        // The count comes from ffmpeg's map, so this tests that the stream really exercises
        // DQUANT, not that we decode it correctly.
        EXPECT_GT(changes, 30) << "QUANT changes between macroblocks";
    }
}

// Most rows isolate one option, "all" combines several, and the last has dimensions that are not
// multiples of 16.
const MbStream kMbStreams[] = {
    {"dquant_cif", "h263", 352, 288, "-b:v 400k -lumi_mask 0.5 -scplx_mask 0.5 -g 30"},
    {"dquant_qcif_gobs", "h263", 176, 144, "-b:v 120k -lumi_mask 0.5 -scplx_mask 0.5 -ps 200"},
    {"obmc_mv4", "h263p", 176, 144, "-threads 1 -qscale:v 4 -obmc 1 -flags +mv4"},
    {"umv", "h263p", 176, 144, "-threads 1 -qscale:v 4 -umv 1"},
    {"aic", "h263p", 176, 144, "-threads 1 -qscale:v 4 -flags +aic"},
    {"slices", "h263p", 176, 144, "-threads 1 -qscale:v 6 -structured_slices 1 -ps 200"},
    {"all", "h263p", 176, 144,
     "-threads 1 -qscale:v 8 -umv 1 -obmc 1 -flags +mv4+aic+loop -structured_slices 1 -ps 200"},
    {"custom_100x84", "h263p", 100, 84, "-threads 1 -qscale:v 5"},
};

// GoogleTest needs these names to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Ffmpeg, MacroblockMaps, ::testing::ValuesIn(kMbStreams),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

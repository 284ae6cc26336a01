// ffmpeg's own H.263 streams read header by header: every picture header gives what ffmpeg
// prints for it, and every GOB and slice header reads clean, in order.
#include "codec/decoder/core/decoder_core.h"
#include "codec/decoder/core/h263_picture_setup.h"
#include "codec/decoder/decoder_test_hooks.h"
#include "codec/decoder/h263/h263_picture_header.h"
#include "codec/decoder/h263/h263_segment_header.h"
#include "codec/decoder/h263/sync_search.h"
#include "codec/decoder/h263/vlc_util.h"
#include "codec/decoder/output/picture_store.h"
#include "tests/codec/decoder/h263_syntax_walker.h"
#include "tests/support/h263_ffmpeg_streams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>

using namespace mwktest;

namespace
{

// Names the options of a header in ffmpeg's words, such as LOOP for `df` and + for PLUSPTYPE. A
// set makes the comparison independent of the order in which ffmpeg prints them.
std::set<std::string> flagsOf(const H263PictureHeader& h)
{
    std::set<std::string> f;
    if (h.umv) f.insert("UMV");
    if (h.plusPtype) f.insert("+");
    if (h.ap) f.insert("AP");
    if (h.aic) f.insert("AIC");
    if (h.aiv) f.insert("AIV");
    if (h.mq) f.insert("MQ");
    if (h.df) f.insert("LOOP");
    if (h.ss) f.insert("SS");
    return f;
}

// What the first pass learns about a picture. The later passes seek back to `position`, and the
// header counts are compared with what the macroblock walk finds. `sliceHeaders` leaves out the
// slice that opens a picture, as that one has no sync code of its own.
struct PictureRead {
    uint32_t position; // of the PSC
    H263PictureHeader header;
    int gobHeaders = 0;
    int sliceHeaders = 0;
};

class FfmpegStreams : public ::testing::TestWithParam<FfmpegH263Stream>
{
};

// Goes over the stream three times: a scan from sync code to sync code, the picture set-up, and a
// walk through the macroblocks. The scan records where each picture starts, and the other two
// passes rely on those positions.
TEST_P(FfmpegStreams, HeadersReadAsFfmpegReadsThem)
{
    const FfmpegH263Stream& s = GetParam();
    TempDir dir;
    const std::vector<uint8_t> data = makeFfmpegH263(s, dir);
    ASSERT_FALSE(data.empty());
    const std::string path = dir.file(s.name + ".263");
    // The first pictures seed the syntax fuzzer (its first byte selects whole pictures).
    if (const char* bin = std::getenv("MWK_BINARY_DIR")) {
        const std::filesystem::path seeds =
            std::filesystem::path(bin) / "fuzz-seeds/h263_syntax_fuzz";
        std::filesystem::create_directories(seeds);
        std::vector<uint8_t> seed{0};
        seed.insert(seed.end(), data.begin(), data.begin() + std::min<size_t>(data.size(), 6000));
        writeFile((seeds / (s.name + ".263")).string(), seed);
    }
    const std::vector<PictDebug> debug = ffmpegDebugPict(path);
    // Pictures are matched with ffmpeg's output by index further down, so the counts have to
    // agree.
    ASSERT_EQ(int(debug.size()), s.frames);
    // The options took: ffmpeg prints them for every picture.
    for (const PictDebug& d : debug)
        for (const std::string& flag : s.flags)
            EXPECT_NE(std::find(d.flags.begin(), d.flags.end(), flag), d.flags.end())
                << flag << " missing";
    const auto [probeW, probeH] = ffprobeSize(path);
    ASSERT_EQ(probeW, s.width);
    ASSERT_EQ(probeH, s.height);

    BitBuffer br;
    bitsInit(&br, data.data(), uint32_t(data.size()));
    uint16_t err = 0;
    std::vector<PictureRead> pictures;
    // GOB and slice headers are read according to the latest picture header, which decides between
    // the two kinds and gives the quantiser and CPM to expect.
    H263PictureHeader current{};
    int lastGn = 0, lastMba = -1;
    int32_t width = 0, height = 0;
    for (;;) {
        const int code = syncNextH263(&br, &err);
        if (code == SYNC_NONE) break;
        ASSERT_NE(code, SYNC_H263_EOS);
        uint32_t status = 0;
        if (code == SYNC_H263_PSC) {
            PictureRead p;
            // Taken before the header is read, while the reader still stands on the start code.
            p.position = bitsPosition(&br);
            const HeaderReadArgs args{0, 0, 0, 0, bitOps.flush, bitOps.get, bitOps.show};
            ASSERT_EQ(h263GetPictureHeader(&br, &err, &args, &p.header, &status), 0)
                << "picture " << pictures.size();
            // A PLUSPTYPE header with UFEP 0 carries no size and reports a width of 0, so the last
            // size sent stays in force.
            if (!p.header.plusPtype || p.header.ufep == 1) {
                width = p.header.width;
                height = p.header.height;
            }
            SeiInfo sei;
            // Supplemental data lies between the picture header and the first slice header, so it
            // has to be read even though its contents are not checked here.
            ASSERT_EQ(h263GetSei(&br, &err, p.header.plusPtype, -1, &sei, &status), 0);
            current = p.header;
            lastGn = 0;
            lastMba = -1;
            // In a slice-structured picture the first slice header follows directly, without a
            // sync code. The search would step over it, so it is read here, and it must begin at
            // macroblock 0.
            if (current.ss) {
                SliceHeaderArgs a{};
                a.isFirstSlice = 1;
                h263SliceFieldWidths(width, height, 0, &a.mbaBits, &a.mbaMax, &a.swiBits,
                                     &a.swiMax);
                a.rectangularSlices = current.rectangularSlices;
                a.mbsPerRow = (width + 15) / 16;
                // Sizes round up to whole macroblocks: 176 x 144 gives 11 x 9 = 99.
                a.mbCount = a.mbsPerRow * ((height + 15) / 16);
                SliceHeader sh;
                ASSERT_EQ(h263GetSliceHeader(&br, &err, &a, &sh, &status), 0);
                EXPECT_EQ(sh.mba, 0);
                lastMba = 0;
            }
            pictures.push_back(p);
            continue;
        }
        ASSERT_FALSE(pictures.empty());
        if (current.ss) {
            SliceHeaderArgs a{};
            h263SliceFieldWidths(width, height, 0, &a.mbaBits, &a.mbaMax, &a.swiBits, &a.swiMax);
            a.rectangularSlices = current.rectangularSlices;
            a.mbsPerRow = (width + 15) / 16;
            a.mbCount = a.mbsPerRow * ((height + 15) / 16);
            SliceHeader sh;
            ASSERT_EQ(h263GetSliceHeader(&br, &err, &a, &sh, &status), 0)
                << "picture " << pictures.size() - 1;
            // Addresses must rise strictly within a picture. `lastMba` was set to 0 by the first
            // slice, so a second slice at 0 fails too.
            EXPECT_GT(sh.mba, lastMba);
            EXPECT_EQ(sh.squant, current.pquant);
            lastMba = sh.mba;
            pictures.back().sliceHeaders++;
        } else {
            const GobHeaderArgs a{0, 0, current.cpm, 0};
            GobHeader gh;
            ASSERT_EQ(h263GetGobHeader(&br, &err, &a, &gh, &status), 0);
            // Rising is enough, since a GOB may come without a header and leave a gap in the
            // numbers. Starting from 0 means the first number seen is at least 1.
            EXPECT_GT(gh.gn, lastGn);
            lastGn = gh.gn;
            pictures.back().gobHeaders++;
        }
    }
    ASSERT_EQ(pictures.size(), debug.size());
    for (size_t i = 0; i < pictures.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "picture " << i);
        const H263PictureHeader& h = pictures[i].header;
        const PictDebug& d = debug[i];
        EXPECT_EQ(h.pquant, d.qp);
        EXPECT_EQ(h.pictureType == 0 ? 'I' : 'P', d.type);
        // ffmpeg prints the opposite of the rounding type bit, so a 0 in the header has to match a
        // 1 there.
        EXPECT_EQ(1 - h.roundingType, d.rnd);
        const std::set<std::string> ours = flagsOf(h);
        const std::set<std::string> theirs(d.flags.begin(), d.flags.end());
        EXPECT_EQ(ours, theirs);
    }
    // The picture set-up takes every picture, and refuses the streams we refuse by design, with
    // nothing left behind.
    PictureStore store{};
    ASSERT_EQ(psInit(&store, 0, 16, 16, 0), 0);
    // Taken after psInit, so the difference further down covers only what the set-up pass adds.
    const int framesBefore = dectest::liveFrameCount();
    {
        DecoderCore core;
        core.pictureStore = &store;
        for (size_t i = 0; i < pictures.size(); ++i) {
            SCOPED_TRACE(::testing::Message() << "set-up of picture " << i);
            // The scan left the reader at the end of the data and `err` possibly set, so both are
            // put back for each picture.
            bitsSeek(&br, pictures[i].position);
            err = 0;
            uint32_t status = 0;
            const SetupMode mode{0, 1};
            SetupOutput out{};
            const int r = h263SetupPicture(&mode, &core, &br, &err, &out, &status);
            if (s.refused) {
                EXPECT_TRUE(r == SETUP_REFUSED || r == SETUP_NO_REFERENCE) << r;
                if (pictures[i].header.pictureType == 0) {
                    EXPECT_EQ(r, SETUP_REFUSED);
                    EXPECT_EQ(status, DEC_STATUS_DAMAGED);
                }
                continue;
            }
            ASSERT_EQ(r, SETUP_READY);
            EXPECT_EQ(out.pquant, debug[i].qp);
            EXPECT_EQ(core.picture.width, s.width);
            EXPECT_EQ(core.picture.height, s.height);
            EXPECT_EQ(h263ApplySei(&core, &br, &err, &status), 0);
            // Giving the frame back at once lets the next picture use it again.
            psRecycleFrame(&store, core.current);
            core.current = nullptr;
        }
        mvsFree(&core.mvStore.store);
        aicStoreFree(&core.aicStore);
    }
    // For an accepted stream the one frame that all its pictures shared is still in the store. A
    // refused stream must not have left any.
    EXPECT_EQ(dectest::liveFrameCount() - framesBefore, s.refused ? 0 : 1);

    // Every macroblock of every picture reads: header, vectors and blocks, up to the next picture.
    if (!s.refused) {
        // A new core starts the walk without a previous picture, as at the start of decoding; the
        // store and its pooled frame are used again.
        DecoderCore core;
        core.pictureStore = &store;
        for (size_t i = 0; i < pictures.size(); ++i) {
            SCOPED_TRACE(::testing::Message() << "walk of picture " << i);
            bitsSeek(&br, pictures[i].position);
            err = 0;
            const dectest::WalkedPicture w = dectest::walkH263Picture(&core, &br, &err, false);
            ASSERT_EQ(w.setup, SETUP_READY);
            ASSERT_EQ(w.result, 0) << "status " << w.status;
            // The walk also counts the first slice of a slice-structured picture, which the scan
            // did not, hence the extra 1.
            EXPECT_EQ(w.gobs.size() + w.slices.size(),
                      size_t(pictures[i].gobHeaders + pictures[i].sliceHeaders +
                             (pictures[i].header.ss ? 1 : 0)));
            // The walk ended at the next picture or the end of the data.
            const uint32_t end =
                i + 1 < pictures.size() ? pictures[i + 1].position : uint32_t(8 * data.size());
            EXPECT_LE(bitsPosition(&br), end);
            // Together with the line above, this leaves fewer than 64 bits between the last
            // macroblock and the next picture, so a walk that stops early is noticed.
            EXPECT_GT(bitsPosition(&br) + 8 * 8, end);
        }
        mvsFree(&core.mvStore.store);
        aicStoreFree(&core.aicStore);
    }
    psDestroy(&store);

    // Every picture with a -ps limit carries segment headers.
    if (s.options.find("-ps") != std::string::npos) {
        for (const PictureRead& p : pictures) EXPECT_GT(p.gobHeaders + p.sliceHeaders, 0);
    }
}

// The stream's name becomes part of the test name, so it has to be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Ffmpeg, FfmpegStreams, ::testing::ValuesIn(ffmpegH263Streams()),
                         [](const auto& info) { return info.param.name; });

} // namespace

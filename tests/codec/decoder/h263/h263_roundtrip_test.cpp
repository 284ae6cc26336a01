// Pictures written by our encoder's H.263 header and macroblock writers with test-chosen values,
// read back through the decoder's readers field by field.
#include "codec/common/kernels/idct.h"
#include "codec/common/scan_tables.h"
#include "codec/decoder/h263/sync_search.h"
#include "codec/decoder/h263/tcoef.h"
#include "codec/decoder/output/picture_store.h"
#include "codec/encoder/bitstream/h263_header_writer.h"
#include "codec/encoder/bitstream/h263_mb_writer.h"
#include "codec/encoder/enc_context.h"
#include "codec/encoder/enc_instance.h"
#include "tests/codec/decoder/h263_syntax_walker.h"
#include "tests/codec/encoder/h263_levels.h"
#include "tests/codec/encoder/h263_picture_maker.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>

namespace
{

// Walks every picture of a stream with a fresh core.
class Reader
{
public:
    // ASSERT_* cannot be used in a constructor, so a failed psInit is reported with EXPECT_EQ and
    // the object is still built. The core holds a plain pointer to m_store, so the two must live
    // together.
    Reader()
    {
        EXPECT_EQ(psInit(&m_store, 0, 16, 16, 0), 0);
        m_core.pictureStore = &m_store;
    }
    ~Reader()
    {
        // The core's vector store and intra prediction store are released by hand here, and the
        // picture store that the core points at goes last.
        mvsFree(&m_core.mvStore.store);
        aicStoreFree(&m_core.aicStore);
        psDestroy(&m_store);
    }
    // Returns the pictures in stream order. A test should check the number returned before
    // indexing, because an unreadable stream gives a short or empty vector.
    std::vector<dectest::WalkedPicture> walk(const std::vector<uint8_t>& data)
    {
        // The bit reader is set up on m_data's bytes, not the caller's, so the assignment has to
        // come before bitsInit takes the pointer and size.
        m_data = data;
        BitBuffer br;
        bitsInit(&br, m_data.data(), uint32_t(m_data.size()));
        uint16_t err = 0;
        std::vector<dectest::WalkedPicture> out;
        // Anything other than a picture start code ends the walk, including the end of the data,
        // so trailing segments are not mistaken for pictures.
        while (syncNextH263(&br, &err) == SYNC_H263_PSC) {
            out.push_back(dectest::walkH263Picture(&m_core, &br, &err, true));
            // The failing picture is already in the list when the loop stops, so the caller still
            // sees its non-zero result. Reading on would work from a core left in an unknown
            // state.
            if (out.back().setup != SETUP_READY || out.back().result != 0) break;
        }
        return out;
    }

private:
    PictureStore m_store{};
    DecoderCore m_core;
    std::vector<uint8_t> m_data;
};

// One run of the sweep: the table is chosen by aic, the wide escape level by mq together with a
// small qp, and name becomes the test's suffix.
struct SweepCase {
    const char* name;
    bool aic, mq;
    uint32_t qp;
};

class TcoefSweep : public ::testing::TestWithParam<SweepCase>
{
};

// Every code of Table 16 or Table I.2 with both signs, escapes past the tables (with Annex T the
// extended level), and INTRADC at its edges.
TEST_P(TcoefSweep, EveryCodeReadsBack)
{
    const SweepCase c = GetParam();
    PictureOptions o;
    o.format = ENC_FORMAT_CIF;
    o.width = 352;
    o.height = 288;
    o.aic = c.aic;
    o.mq = c.mq;
    PictureMaker maker(o);
    ASSERT_NE(maker.context(), nullptr);
    std::vector<TcoefEventSpec> events;
    int sign = 1;
    // Codes are found by trying 12-bit look-ahead values. A code of length 4 owns 256 consecutive
    // values, and the mask test keeps only the one whose low 8 bits are zero, so a code is listed
    // once. Entries with last equal to 2 are no event and are skipped.
    for (uint32_t look = 8; look < 4096; ++look) {
        const TcoefCode code = c.aic ? tcoefLookupAic(look) : tcoefLookupInter(look);
        if (code.last == 2 || (look & ((1u << (12 - code.length)) - 1)) != 0) continue;
        events.push_back({code.last, code.run, sign * code.level});
        // The sign flips from one listed code to the next, so a code is written with one sign and
        // the table as a whole with both.
        sign = -sign;
    }
    // Either table must yield exactly 102 events. Another count would mean the enumeration missed
    // or repeated codes, and the sweep would then prove less than it claims.
    ASSERT_EQ(events.size(), 102u);
    // Levels beyond 127 need the extended escape of Annex T, which applies only for quantisers
    // below 8. The three cases therefore get 100, 1000 and 300.
    const int big = c.mq && c.qp < 8 ? (c.aic ? 300 : 1000) : 100;
    // With position 0 set aside, a run of 62 lands on position 63, the last in the block. Events
    // that are not last are capped at run 40 to leave room for a follower. Run 62 thus gives {0,
    // 40, 75} and {1, 62, -89}.
    for (int run : {0, 1, 5, 30, 62}) {
        events.push_back({0, std::min(run, 40), 13 + run});
        events.push_back({1, run, -(27 + run)});
    }
    // 127 and -127 are the ends of the ordinary 8-bit escape level. The final event goes past
    // them, to 200, only where big shows that the extended level is available.
    for (const TcoefEventSpec e :
         std::initializer_list<TcoefEventSpec>{{0, 0, big},
                                               {0, 3, -big},
                                               {1, 41, 1},
                                               {1, 0, 127},
                                               {1, 1, -127},
                                               {0, 0, big > 128 ? 200 : 127}})
        events.push_back(e);
    std::vector<std::vector<int32_t>> blocks = packEvents(events, kZigzagScan, 1);
    if (c.aic)
        for (auto& b : blocks) b[0] = 1;
    ASSERT_EQ(maker.beginPicture(true, c.qp), 0);
    // INTRADC runs from 1 to 254. 128 is listed with its neighbours because its plain 8-bit
    // pattern is not allowed and it is sent as 255 instead.
    const int dcEdges[] = {1, 254, 128, 127, 129, 2, 253};
    std::vector<MbLevels> written;
    size_t next = 0;
    for (uint32_t m = 0; m < maker.mbCount(); ++m) {
        MbLevels levels;
        // next carries on across macroblocks, so blocks are handed out six at a time until the
        // list runs out.
        for (int k = 0; k < 6 && next < blocks.size(); ++k, ++next)
            for (int i = 0; i < 64; ++i) levels.level[64 * k + i] = blocks[next][i];
        // Seven values over six blocks shift by one per macroblock: block 0 takes index 0, then 6,
        // then 5. After seven macroblocks each block position has carried all the values.
        if (!c.aic)
            for (int k = 0; k < 6; ++k) levels.level[64 * k] = dcEdges[(m * 6 + k) % 7];
        ASSERT_EQ(maker.intraMb(MB_INTRA, levels, 0), 0);
        written.push_back(levels);
    }
    ASSERT_EQ(maker.endPicture(), 0);

    Reader reader;
    const auto pictures = reader.walk(maker.stream());
    ASSERT_EQ(pictures.size(), 1u);
    const dectest::WalkedPicture& p = pictures[0];
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(p.state.aic, c.aic);
    EXPECT_EQ(p.state.mq, c.mq);
    ASSERT_EQ(p.mbs.size(), written.size());
    for (size_t m = 0; m < written.size(); ++m)
        for (int k = 0; k < 6; ++k)
            for (int i = 0; i < 64; ++i) {
                const int32_t want = written[m].level[64 * k + i];
                const int32_t got = p.mbs[m].levels[k][i];
                ASSERT_EQ(got, !c.aic && i == 0 ? 8 * want : want)
                    << "macroblock " << m << " block " << k << " position " << i;
            }
}

INSTANTIATE_TEST_SUITE_P(Writers, TcoefSweep,
                         ::testing::Values(SweepCase{"Table16", false, false, 1},
                                           SweepCase{"Table16AnnexT", false, true, 1},
                                           SweepCase{"TableI2AnnexT", true, true, 2}),
                         [](const auto& info) { return info.param.name; });

// P pictures: skipped, intra, INTER and INTER+Q macroblocks with every CBPY, the MCBPC codes of
// types 0 to 4 and vectors whose differences walk through every MVD code.
TEST(H263RoundTrip, InterMacroblockHeadersAndVectors)
{
    PictureOptions o;
    PictureMaker maker(o);
    ASSERT_NE(maker.context(), nullptr);
    // An intra picture comes first so that the P pictures have a reference. A DC level of 128 in
    // all six blocks makes it flat mid-grey.
    ASSERT_EQ(maker.beginPicture(true, 8), 0);
    for (uint32_t m = 0; m < maker.mbCount(); ++m) {
        MbLevels l;
        for (int k = 0; k < 6; ++k) l.level[64 * k] = 128;
        ASSERT_EQ(maker.intraMb(MB_INTRA, l, 0), 0);
    }
    ASSERT_EQ(maker.endPicture(), 0);

    // What was written for one macroblock, kept to compare with what is read. cbp and the vector
    // are checked only for kind 2, and quant is the value after any DQUANT.
    struct Chosen {
        int kind; // 0 skip, 1 intra, 2 inter
        int mbType;
        uint32_t cbp;
        uint32_t quant;
        int mvx, mvy;
    };
    std::vector<std::vector<Chosen>> chosen;
    // Macroblock choices and coefficient values come from separate generators, so drawing more or
    // fewer coefficients does not change the schedule. The fixed seeds make a failure repeatable.
    std::mt19937 rng(5), schedule(91);
    std::set<int> mvdUsed;
    int nextDx = 0, nextDy = 17;
    const int dq[4] = {1, -2, 2, -1};
    for (uint32_t qp : {4u, 17u, 30u}) {
        ASSERT_EQ(maker.beginPicture(false, qp), 0);
        chosen.emplace_back();
        for (uint32_t m = 0; m < maker.mbCount(); ++m) {
            // Of twelve outcomes, 0 is a skip, 1 intra, 2 intra with DQUANT, 3 to 5 inter with
            // DQUANT, and 6 to 11 plain inter.
            const int pick = int(schedule() % 12);
            const uint32_t cbp = schedule() % 64;
            if (pick == 0) {
                ASSERT_EQ(maker.skipMb(), 0);
                chosen.back().push_back({0, 0, 0, maker.quant(), 0, 0});
                continue;
            }
            const bool intra = pick <= 2;
            const int type =
                intra ? (pick == 1 ? MB_INTRA : MB_INTRA_Q) : (pick <= 5 ? MB_INTER_Q : MB_INTER);
            int d = 0;
            if (type == MB_INTRA_Q || type == MB_INTER_Q) {
                d = dq[m % 4];
                const int q = int(maker.quant());
                // The quantiser must stay within 1 to 31, so a step that would leave the range is
                // taken the other way: 30 with +2 would be 32 and becomes 28.
                if (q + d < 1 || q + d > 31) d = -d;
            }
            const uint32_t q = uint32_t(int(maker.quant()) + d);
            if (intra) {
                MbLevels l;
                for (int k = 0; k < 6; ++k) l.level[64 * k] = 128;
                ASSERT_EQ(maker.intraMb(type, l, 0, d), 0);
                chosen.back().push_back({1, type, cbp & 0, q, 0, 0});
                continue;
            }
            int px, py;
            // The predictor depends on the macroblocks written so far, so it is fetched just
            // before the vector is chosen and before interMb moves on.
            maker.nextPredictor(&px, &py);
            int mvx = 0, mvy = 0, codedX = 0, codedY = 0;
            bool found = false;
            // Starting from the wanted pair of differences, the search tries all 64 by 64 pairs
            // until one gives a vector that vectorInside accepts. codedX and codedY keep the pair
            // that was accepted.
            for (int tx = 0; tx < 64 && !found; ++tx)
                for (int ty = 0; ty < 64 && !found; ++ty) {
                    codedX = (nextDx + tx) % 64 - 32;
                    codedY = (nextDy + ty) % 64 - 32;
                    // A difference code stands for two values 64 apart, and the sum wraps into -32
                    // to 31 half samples. A predictor of 20 with difference 25 gives 45, which
                    // wraps to -19.
                    mvx = ((px + codedX + 32) & 63) - 32;
                    mvy = ((py + codedY + 32) & 63) - 32;
                    found = maker.vectorInside(mvx, mvy);
                }
            ASSERT_TRUE(found);
            // The horizontal search next starts one difference further on and the vertical one
            // five further. Both steps are odd, so neither cycle through the 64 values closes
            // early.
            nextDx = (codedX + 33) % 64;
            nextDy = (codedY + 37) % 64;
            mvdUsed.insert(codedX);
            mvdUsed.insert(codedY);
            const MbLevels levels = randomInterLevels(rng, q, cbp, false);
            ASSERT_EQ(maker.interMb(type, mvx, mvy, levels, d), 0);
            // The expected pattern is rebuilt from the levels actually passed to the writer, not
            // from the requested cbp. Block 0 sets bit 32 and block 5 sets bit 1, the order of
            // CBPY followed by CBPC.
            uint32_t coded = 0;
            for (int k = 0; k < 6; ++k)
                for (int i = 0; i < 64; ++i)
                    if (levels.level[64 * k + i]) coded |= 32u >> k;
            chosen.back().push_back({2, type, coded, q, mvx, mvy});
        }
        ASSERT_EQ(maker.endPicture(), 0);
    }
    // Horizontal and vertical differences share one code table, so together they must have used
    // all 64 values from -32 to 31.
    EXPECT_EQ(mvdUsed.size(), 64u);

    Reader reader;
    const auto pictures = reader.walk(maker.stream());
    ASSERT_EQ(pictures.size(), 4u);
    // Picture 0 is the intra reference and has no entry in chosen, hence the offset of one.
    for (size_t pic = 1; pic < 4; ++pic) {
        SCOPED_TRACE(::testing::Message() << "picture " << pic);
        const dectest::WalkedPicture& p = pictures[pic];
        ASSERT_EQ(p.result, 0);
        ASSERT_EQ(p.mbs.size(), chosen[pic - 1].size());
        for (size_t m = 0; m < p.mbs.size(); ++m) {
            SCOPED_TRACE(::testing::Message() << "macroblock " << m);
            const Chosen& c = chosen[pic - 1][m];
            const InterMbHeader& h = p.mbs[m].inter;
            if (c.kind == 0) {
                // A skipped macroblock is a single COD bit, so there are no type, quantiser or
                // vector fields to compare.
                EXPECT_EQ(h.coded, 0);
                continue;
            }
            EXPECT_EQ(h.coded, 1);
            EXPECT_EQ(h.mbType, c.mbType);
            EXPECT_EQ(h.quant, int32_t(c.quant));
            if (c.kind == 2) {
                EXPECT_EQ(uint32_t(h.cbpy << 2 | h.cbpc), c.cbp);
                // The decoder's vectors count five units per half sample, so a written 3 reads
                // back as 15.
                EXPECT_EQ(p.mbs[m].vx[0], 5 * c.mvx);
                EXPECT_EQ(p.mbs[m].vy[0], 5 * c.mvy);
            }
        }
    }
}

// GOB headers every n GOBs and slices by macroblock count, with segment quantisers.
TEST(H263RoundTrip, GobAndSliceHeaders)
{
    // One of gobInterval and sliceMbs is zero in each row, and a non-zero sliceMbs selects the
    // slice checks further down.
    struct Case {
        const char* name;
        uint32_t format, width, height;
        uint32_t gobInterval;
        uint32_t sliceMbs;
    };
    const Case cases[] = {
        {"QCIF GOBs", ENC_FORMAT_QCIF, 176, 144, 1, 0},
        {"CIF every second GOB", ENC_FORMAT_CIF, 352, 288, 2, 0},
        {"QCIF slices", ENC_FORMAT_QCIF, 176, 144, 0, 13},
        {"176x208 slices", ENC_FORMAT_CUSTOM, 176, 208, 0, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PictureOptions o;
        o.format = c.format;
        o.width = c.width;
        o.height = c.height;
        o.gobHeaderInterval = c.gobInterval;
        o.slicesByBits = c.sliceMbs != 0;
        o.sliceMbs = c.sliceMbs;
        o.segmentQuantStep = 3;
        PictureMaker maker(o);
        ASSERT_NE(maker.context(), nullptr);
        std::vector<uint32_t> quants;
        for (int pic = 0; pic < 2; ++pic) {
            ASSERT_EQ(maker.beginPicture(pic == 0, 10), 0);
            for (uint32_t m = 0; m < maker.mbCount(); ++m) {
                if (pic == 0) {
                    MbLevels l;
                    for (int k = 0; k < 6; ++k) l.level[64 * k] = 100;
                    ASSERT_EQ(maker.intraMb(MB_INTRA, l, 0), 0);
                } else {
                    // A skipped macroblock carries no quantiser of its own, so in this picture
                    // changes can reach the reader only through the segment headers.
                    ASSERT_EQ(maker.skipMb(), 0);
                }
                // Recorded after the macroblock is written, so a step made by a header in front of
                // it is included.
                quants.push_back(maker.quant());
            }
            ASSERT_EQ(maker.endPicture(), 0);
        }
        Reader reader;
        const auto pictures = reader.walk(maker.stream());
        ASSERT_EQ(pictures.size(), 2u);
        size_t q = 0;
        for (const auto& p : pictures) {
            ASSERT_EQ(p.result, 0);
            ASSERT_EQ(p.mbs.size(), maker.mbCount());
            if (c.sliceMbs) {
                // The count rounds up for a short last slice: 99 macroblocks in slices of 13 give
                // 8, the last holding 8 macroblocks.
                EXPECT_EQ(p.slices.size(), (maker.mbCount() + c.sliceMbs - 1) / c.sliceMbs);
                for (size_t i = 0; i < p.slices.size(); ++i)
                    EXPECT_EQ(p.slices[i].mba, int32_t(i * c.sliceMbs));
            } else {
                // GOB 0 has no header of its own, because the picture header serves it. QCIF's 9
                // GOBs at interval 1 give 8 headers, and CIF's 18 at interval 2 give GOBs 2, 4 and
                // so on up to 16.
                EXPECT_EQ(p.gobs.size(), (p.state.gobCount - 1) / c.gobInterval);
                for (size_t i = 0; i < p.gobs.size(); ++i)
                    EXPECT_EQ(p.gobs[i].gn, int32_t((i + 1) * c.gobInterval));
            }
            for (const auto& m : p.mbs) EXPECT_EQ(m.quant, int32_t(quants[q++])) << m.mb;
        }
    }
}

} // namespace

namespace
{

// An encoder context driven field by field: the test sets the picture's fields and calls the
// header and macroblock writers itself.
class WriterContext
{
public:
    // The callback runs after the QCIF defaults and before allocation, so the options it sets are
    // in place when the frames are sized. Tests must check ok before using c.
    explicit WriterContext(const std::function<void(EncParams*)>& set)
    {
        c = encCreate(0);
        EncParams* p = c->params;
        p->sourceFormat = ENC_FORMAT_QCIF;
        p->codedWidth = 176;
        p->codedHeight = 144;
        set(p);
        ok = encFramesAlloc(c) && encReferenceRemake(c);
        buffer.assign(1 << 16, 0);
        // The writer is given buffer's storage directly, so the vector must not be resized while
        // the context is writing.
        bwAttach(c->bitstream->writer, buffer.data(), uint32_t(buffer.size()));
        encBitCountersClear(c->bitstream->counters);
    }
    ~WriterContext() { encDestroy(c); }
    // Pads to a byte boundary before reading the byte count, so the last partial byte is included.
    // The padding goes into the stream, so this is called once everything has been written.
    std::vector<uint8_t> bytes()
    {
        h263PutAlign(c->bitstream);
        const EncBitWriter* w = c->bitstream->writer;
        return std::vector<uint8_t>(w->start, w->start + w->bytes);
    }
    EncContext* c = nullptr;
    bool ok = false;
    std::vector<uint8_t> buffer;
};

// Owns the bytes and the reader over them. data is moved in before bitsInit takes its address, and
// err and status persist across the calls of one test.
struct ReadBack {
    explicit ReadBack(std::vector<uint8_t> d) : data(std::move(d))
    {
        bitsInit(&br, data.data(), uint32_t(data.size()));
    }
    int header(H263PictureHeader* h, int rpsInForce = 0)
    {
        const HeaderReadArgs a{0, 0, 0, rpsInForce, bitOps.flush, bitOps.get, bitOps.show};
        return h263GetPictureHeader(&br, &err, &a, h, &status);
    }
    std::vector<uint8_t> data;
    BitBuffer br{};
    uint16_t err = 0;
    uint32_t status = 0;
};

// PB frames in the plain PTYPE: the PB bit, TRB and DBQUANT, then every MODB, CBPB values and
// MVDB codes.
TEST(H263RoundTrip, PbFrames)
{
    WriterContext w([](EncParams* p) { p->pbFrames = 1; });
    ASSERT_TRUE(w.ok);
    EncContext* c = w.c;
    c->pictureType = 1;
    c->pbPicture = 1;
    c->trb = 3;
    c->dbquant = 2;
    c->temporalReference = 6;
    c->interQpNow = 11;
    ASSERT_EQ(h263PutPictureHeader(c), 0);
    struct Mb {
        int modb;
        uint32_t cbpb;
        int mvd, mvdb;
    };
    std::vector<Mb> mbs;
    // modb cycles through its three kinds: nothing extra, MVDB alone, then CBPB with MVDB. Only
    // the last kind has a cbpb to send. At i = 5, modb is 2, cbpb 35, mvd 1 and mvdb -27.
    for (int i = 0; i < 64; ++i)
        mbs.push_back({i % 3, uint32_t(i % 3 == 2 ? (i * 7) % 64 : 0), (i % 9) - 4, i - 32});
    for (const Mb& m : mbs) {
        // The header writer takes the kind from the context, not from an argument, so it is set
        // before each call.
        c->modbKind = int16_t(m.modb);
        // 0x3C marks the four luma blocks as coded and both chroma blocks as empty. No
        // coefficients follow, because the reader below parses headers only.
        ASSERT_GE(h263PutMbHeader(c, MB_INTER, 0, 0x3C, m.cbpb, 0), 0);
        const int32_t dx[4] = {m.mvd}, dy[4] = {-m.mvd}, zero[4] = {};
        ASSERT_GE(
            h263PutMvs(c, 0, dx, dy, zero, zero, m.mvdb, -m.mvdb - 1 < -32 ? 31 : -m.mvdb - 1), 0);
    }
    ReadBack r(w.bytes());
    H263PictureHeader h;
    ASSERT_EQ(r.header(&h), 0);
    // The decoder reports a PB frame as type 8, although the encoder describes it as type 1 with
    // pbPicture set. The macroblock reader needs the same 8 to expect MODB.
    EXPECT_EQ(h.pictureType, 8);
    EXPECT_EQ(h.plusPtype, 0);
    EXPECT_EQ(h.trb, 3);
    EXPECT_EQ(h.dbquant, 2);
    EXPECT_EQ(h.pquant, 11);
    SeiInfo sei;
    // The supplemental information follows the picture header and must be consumed here, or the
    // first macroblock would be read from the wrong bit.
    ASSERT_EQ(h263GetSei(&r.br, &r.err, 0, -1, &sei, &r.status), 0);
    InterMbHeaderArgs a{};
    a.pictureType = 8;
    a.quant = 11;
    for (size_t i = 0; i < mbs.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "macroblock " << i);
        InterMbHeader mh;
        ASSERT_EQ(mbGetInterHeader(&r.br, &r.err, &a, &mh, &r.status), 0);
        EXPECT_EQ(mh.cbpb, int32_t(mbs[i].cbpb));
        EXPECT_EQ(mh.mvdbPresent, mbs[i].modb > 0);
        EXPECT_EQ(mh.cbpy << 2 | mh.cbpc, 0x3C);
        EXPECT_EQ(mh.mvdX[0], 5 * mbs[i].mvd);
        if (mbs[i].modb > 0) {
            EXPECT_EQ(mh.mvdbX, 5 * mbs[i].mvdb);
            const int wantY = -mbs[i].mvdb - 1 < -32 ? 31 : -mbs[i].mvdb - 1;
            EXPECT_EQ(mh.mvdbY, 5 * wantY);
        }
    }
}

// Annex D in both forms: the plain PTYPE rule (differences read on the predictor's side) through
// vector prediction, and the PLUSPTYPE form with UUI 1 and the reversible differences.
TEST(H263RoundTrip, UnrestrictedVectorsBothForms)
{
    // The plain form keeps a vector within 16 samples of a small predictor, and on the
    // predictor's side of zero otherwise; the extended form takes any vector in the UUI 1 range.
    const std::vector<int> plainVectors = {0, 30, 60, 63, 40, 5, -20, -50, -63, -33, -1};
    // Jumps such as 63 to -20, a difference of -83, lie outside the plain code table and need the
    // reversible codes. Both lists hold 11 vectors, one QCIF macroblock row.
    const std::vector<int> extendedVectors = {0, 40, 63, -20, -63, 10, 62, -64, 33, -33, 5};
    for (int extended : {0, 1}) {
        const std::vector<int>& vectors = extended ? extendedVectors : plainVectors;
        SCOPED_TRACE(extended ? "PLUSPTYPE" : "plain PTYPE");
        WriterContext w([&](EncParams* p) {
            p->unrestrictedMv = 1;
            p->alternateRounding = uint8_t(extended); // only the extended header carries RTYPE
        });
        ASSERT_TRUE(w.ok);
        EncContext* c = w.c;
        c->pictureType = 1;
        c->umvPlain = uint8_t(!extended);
        c->interQpNow = 9;
        ASSERT_EQ(h263PutPictureHeader(c), 0);
        int pred = 0;
        for (int v : vectors) {
            ASSERT_GE(h263PutMbHeader(c, MB_INTER, 0, 0, 0, 0), 0);
            // In the top row the prediction is simply the left neighbour, so the previous vector
            // serves as predictor. In the plain list, -33 to -1 is a difference of 32, which
            // shares its code with -32. The reader must choose 32, since -65 is out of range.
            const int32_t dx[4] = {v - pred}, dy[4] = {0}, px[4] = {pred}, py[4] = {0};
            ASSERT_GE(h263PutMvs(c, 0, dx, dy, px, py, 0, 0), 0);
            pred = v;
        }
        ReadBack r(w.bytes());
        H263PictureHeader h;
        ASSERT_EQ(r.header(&h), 0);
        EXPECT_EQ(h.umv, 1);
        EXPECT_EQ(h.plusPtype, extended);
        EXPECT_EQ(h.uui, extended);
        SeiInfo sei;
        ASSERT_EQ(h263GetSei(&r.br, &r.err, h.plusPtype, -1, &sei, &r.status), 0);
        DecMvStore store;
        uint16_t err = 0;
        mvsSetup(&store, 10, 176, 144, &err);
        InterMbHeaderArgs a{};
        a.pictureType = 1;
        a.plusPtype = h.plusPtype;
        a.umv = 1;
        a.quant = 9;
        // x is also the macroblock column, so a decoded vector becomes the left neighbour of the
        // next. Decoding must follow the written order, and one wrong vector upsets those after
        // it.
        int x = 0;
        for (int v : vectors) {
            SCOPED_TRACE(::testing::Message() << "macroblock " << x << " vector " << v);
            InterMbHeader mh;
            ASSERT_EQ(mbGetInterHeader(&r.br, &r.err, &a, &mh, &r.status), 0);
            int left, top, vx, vy;
            mvNeighbourAvailability(&store, x, 0, -1, 11, &left, &top);
            mvDecodeH263(&store, mh.mvdX[0], mh.mvdY[0], &vx, &vy, 0, 0, 1, 1, x, 0, 6, 1, &err,
                         h.plusPtype, h.uui);
            EXPECT_EQ(err, 0);
            EXPECT_EQ(vx, 5 * v);
            EXPECT_EQ(vy, 0);
            ++x;
        }
        mvsFree(&store.store);
    }
}

// The temporal-layer message of each level, and Annex N fields in the picture, GOB and slice
// headers.
TEST(H263RoundTrip, LayerMessageAndReferenceSelection)
{
    for (int levels = 2; levels <= 4; ++levels)
        for (int layer = 0; layer < levels; ++layer) {
            WriterContext w([&](EncParams* p) { p->temporalLevels = levels; });
            ASSERT_TRUE(w.ok);
            w.c->temporalLevel = uint32_t(layer);
            w.c->intraQpNow = 8;
            ASSERT_EQ(h263PutPictureHeader(w.c), 0);
            ReadBack r(w.bytes());
            H263PictureHeader h;
            ASSERT_EQ(r.header(&h), 0);
            SeiInfo sei;
            // The number of levels is passed in here so that the layer message is interpreted. The
            // other tests pass -1 in its place.
            ASSERT_EQ(h263GetSei(&r.br, &r.err, h.plusPtype, levels, &sei, &r.status), 0);
            EXPECT_EQ(sei.layer, layer);
            EXPECT_EQ(sei.layerCount, levels);
        }

    for (int slices : {0, 1, 2}) {
        SCOPED_TRACE(slices == 2 ? "rectangular slices" : slices ? "slices" : "GOBs");
        WriterContext w([&](EncParams* p) {
            p->referencePictureSelection = 1;
            p->slicesByBits = uint8_t(slices == 1);
            p->slicesByMbCount = uint8_t(slices == 2);
        });
        ASSERT_TRUE(w.ok);
        EncContext* c = w.c;
        c->intraQpNow = 8;
        c->frameStore.pictureRefFlag = 1;
        c->frameStore.pictureRefTr = 77;
        ASSERT_EQ(h263PutPictureHeader(c), 0);
        c->frameStore.segmentRefFlag = 1;
        // 300 does not fit in 8 bits, so it shows that the whole 10-bit field survives. It also
        // differs from the picture's 77, so mixing up the two references would be noticed.
        c->frameStore.segmentRefTr = 300;
        if (slices) {
            // The first slice follows the picture header without a start code of its own, which is
            // why the reader below parses it without searching for a sync.
            ASSERT_GE(h263PutSliceHeader(c, 0, 8, slices == 2 ? 10 : 0, 1), 0);
            ASSERT_GE(h263PutAlign(c->bitstream), 0);
            // Macroblock 44 is the start of the fifth row at 11 per row. A width field of 10 means
            // 11 macroblocks, so the rectangle spans the full row.
            ASSERT_GE(h263PutSliceHeader(c, 44, 12, slices == 2 ? 10 : 0, 0), 0);
        } else {
            c->gobNumber = 4;
            ASSERT_GT(h263PutGobHeader(c, 12), 0);
        }
        ReadBack r(w.bytes());
        H263PictureHeader h;
        ASSERT_EQ(r.header(&h), 0);
        EXPECT_EQ(h.rps, 1);
        EXPECT_EQ(h.rpsMessageMode, 2);
        EXPECT_EQ(h.trpi, 1);
        EXPECT_EQ(h.trp, 77);
        SeiInfo sei;
        ASSERT_EQ(h263GetSei(&r.br, &r.err, h.plusPtype, -1, &sei, &r.status), 0);
        if (slices) {
            SliceHeaderArgs a{};
            a.isFirstSlice = 1;
            a.rpsInForce = 1;
            a.rectangularSlices = h.rectangularSlices;
            // The widths of the address and slice-width fields depend on the picture size, so they
            // must be worked out before either slice header is parsed.
            h263SliceFieldWidths(176, 144, 0, &a.mbaBits, &a.mbaMax, &a.swiBits, &a.swiMax);
            a.mbCount = 99;
            a.mbsPerRow = 11;
            SliceHeader sh;
            ASSERT_EQ(h263GetSliceHeader(&r.br, &r.err, &a, &sh, &r.status), 0);
            ASSERT_EQ(syncNextH263(&r.br, &r.err), SYNC_H263_GBSC);
            a.isFirstSlice = 0;
            // The second header overwrites the first in sh, so the checks below apply to the slice
            // at macroblock 44.
            ASSERT_EQ(h263GetSliceHeader(&r.br, &r.err, &a, &sh, &r.status), 0);
            EXPECT_EQ(h.rectangularSlices, slices == 2);
            EXPECT_EQ(sh.swi, slices == 2 ? 10 : 0);
            EXPECT_EQ(sh.mba, 44);
            EXPECT_EQ(sh.squant, 12);
            EXPECT_EQ(sh.trpi, 1);
            EXPECT_EQ(sh.trp, 300);
        } else {
            ASSERT_EQ(syncNextH263(&r.br, &r.err), SYNC_H263_GBSC);
            const GobHeaderArgs a{0, 0, 0, 1};
            GobHeader gh;
            ASSERT_EQ(h263GetGobHeader(&r.br, &r.err, &a, &gh, &r.status), 0);
            EXPECT_EQ(gh.gn, 4);
            EXPECT_EQ(gh.gquant, 12);
            EXPECT_EQ(gh.tri, 0);
            EXPECT_EQ(gh.trpi, 1);
            EXPECT_EQ(gh.trp, 300);
        }
    }
}

} // namespace

namespace
{

// Annex I pictures: the coefficients our decoder reconstructs (prediction and inverse
// quantisation), through the shared inverse transform, give exactly the pictures the encoder
// reconstructed, across GOB headers and slices (whose first rows have no top neighbours).
TEST(H263RoundTrip, AdvancedIntraReconstructsTheEncodersPicture)
{
    struct Case {
        const char* name;
        bool mq;
        uint32_t gobInterval, sliceMbs;
    };
    const Case cases[] = {
        {"AIC", false, 0, 0},
        {"AIC with MQ and GOB headers", true, 2, 0},
        {"AIC with slices", false, 0, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PictureOptions o;
        o.aic = true;
        o.mq = c.mq;
        o.gobHeaderInterval = c.gobInterval;
        o.slicesByBits = c.sliceMbs != 0;
        o.sliceMbs = c.sliceMbs;
        PictureMaker maker(o);
        ASSERT_NE(maker.context(), nullptr);
        std::mt19937 rng(3);
        ASSERT_EQ(maker.beginPicture(true, c.mq ? 6 : 10), 0);
        for (uint32_t m = 0; m < maker.mbCount(); ++m) {
            // The mode cycles through 0, 2 and 3, and 1 is not produced. Remainder 1 gives mode 2
            // and remainder 2 gives mode 3.
            const int mode = m % 3 ? int(m % 3) + 1 : 0;
            const MbLevels levels =
                randomIntraLevels(rng, maker, maker.quant(), (m * 23 + 5) % 64, mode);
            ASSERT_EQ(maker.intraMb(MB_INTRA, levels, mode), 0);
        }
        ASSERT_EQ(maker.endPicture(), 0);

        Reader reader;
        const auto pictures = reader.walk(maker.stream());
        ASSERT_EQ(pictures.size(), 1u);
        const dectest::WalkedPicture& p = pictures[0];
        ASSERT_EQ(p.result, 0);
        ASSERT_EQ(p.mbs.size(), maker.mbCount());
        const int w = 176, h = 144;
        std::vector<uint8_t> y(w * h), u(w * h / 4), v(w * h / 4);
        for (const auto& mb : p.mbs) {
            const int mbx = mb.mb % 11, mby = mb.mb / 11;
            for (int k = 0; k < 6; ++k) {
                int32_t coef[64];
                // The transform gets its own copy, so the walked picture stays unchanged.
                std::copy(mb.reconstructed[k], mb.reconstructed[k] + 64, coef);
                // Luma blocks 0 to 3 form a 2 by 2 square, and blocks 4 and 5 go to the half-size
                // planes. For macroblock 13, block 3 starts at row 24, column 40, and the chroma
                // blocks at row 8, column 16.
                uint8_t* dst =
                    k < 4 ? &y[size_t(16 * mby + 8 * (k >> 1)) * w + 16 * mbx + 8 * (k & 1)]
                          : &(k == 4 ? u : v)[size_t(8 * mby) * (w / 2) + 8 * mbx];
                idctClipStore(coef, dst, k < 4 ? w : w / 2, 1);
            }
        }
        const mwktest::YuvFrame& want = maker.expected()[0];
        ASSERT_EQ(want.width, w);
        // The comparison is exact, with no tolerance. An error in one block's prediction can
        // spread to its neighbours, so the earliest differing block is the one to look at.
        EXPECT_EQ(y, want.y);
        EXPECT_EQ(u, want.u);
        EXPECT_EQ(v, want.v);
    }
}

} // namespace

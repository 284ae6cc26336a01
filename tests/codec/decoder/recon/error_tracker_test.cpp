#include "codec/decoder/recon/error_tracker.h"

#include "codec/decoder/decoder_test_hooks.h"
#include "codec/decoder/h263/sync_search.h"
#include "codec/decoder/runtime/dec_system.h"
#include "platform/win/win_test_hooks.h"
#include "tests/support/coded_streams.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

// Every callback call, as "name(args)".
std::vector<std::string> calls;
int instanceTag;

int onGob(void* inst, int32_t first, int32_t n)
{
    EXPECT_EQ(inst, &instanceTag);
    calls.push_back("gob(" + std::to_string(first) + "," + std::to_string(n) + ")");
    return 0;
}
int onPicture(void* inst)
{
    EXPECT_EQ(inst, &instanceTag);
    calls.push_back("picture()");
    return 0;
}
int onMbs(void* inst, int32_t minusOne, int32_t first, int32_t n)
{
    EXPECT_EQ(inst, &instanceTag);
    calls.push_back("mbs(" + std::to_string(minusOne) + "," + std::to_string(first) + "," +
                    std::to_string(n) + ")");
    return 0;
}
int onNotDecoded(void* inst, int32_t first, int32_t n, uint32_t tr)
{
    EXPECT_EQ(inst, &instanceTag);
    calls.push_back("notdecoded(" + std::to_string(first) + "," + std::to_string(n) + "," +
                    std::to_string(tr) + ")");
    return 0;
}

// A back channel whose messages the test reads.
std::vector<std::vector<uint8_t>> sent;
uint8_t* bcAllocate(void*, uint32_t* size)
{
    *size = 10;
    return static_cast<uint8_t*>(std::malloc(10));
}
int bcRelease(void*, uint8_t* buffer, uint32_t bytes)
{
    sent.emplace_back(buffer, buffer + bytes);
    std::free(buffer);
    return 0;
}

enum Cb { GOB = 1, PICTURE = 2, MBS = 4, NOT_DECODED = 8, ALL = 15 };

struct ClockAt {
    ClockAt()
    {
        mwkwin::InjectPerformanceCounter(10000, [this] { return now.load(); });
        dectest::clockReset();
        clockInit();
    }
    ~ClockAt()
    {
        mwkwin::RestorePerformanceCounter();
        dectest::clockReset();
    }
    std::atomic<int64_t> now{100000};
};

// A QCIF tracker: 99 macroblocks in 9 GOBs of 11.
struct Fixture : testing::Test {
    void make(int which, bool withBackChannel = false)
    {
        calls.clear();
        sent.clear();
        cb = ucCreate(&instanceTag);
        if (which & GOB) ucSetGobUpdate(cb, onGob);
        if (which & PICTURE) ucSetPictureUpdate(cb, onPicture);
        if (which & MBS) ucSetMbUpdate(cb, onMbs);
        if (which & NOT_DECODED) ucSetNotDecoded(cb, onNotDecoded);
        if (withBackChannel) {
            bc = bcCreate(1);
            bcSetTransport(bc, nullptr, bcAllocate, bcRelease);
            bcSetEnabled(bc, 1);
        }
        et = etCreate(EtSettings{}, nullptr, bc, nullptr, cb, nullptr);
        ASSERT_NE(et, nullptr);
    }
    void TearDown() override
    {
        etDestroy(et);
        ucDestroy(cb);
        bcDestroy(bc);
    }
    int start(uint32_t tr = 7, int rps = 0, uint32_t bcMode = 0, int slice = 0)
    {
        return etStartPicture(et, tr, 176, 144, slice, 9, 11, 11, rps, bcMode);
    }
    MbStatusMap* newestHistory()
    {
        MbStatusMap* m = nullptr;
        for (ListLink* n = et->history.head; n; n = n->next) m = fromLink<MbStatusMap>(n);
        return m;
    }
    ClockAt clock;
    UserCallbacks* cb = nullptr;
    BackChannel* bc = nullptr;
    ErrorTracker* et = nullptr;
};

using ErrorTrackerTest = Fixture;

TEST_F(ErrorTrackerTest, LostGobAsksForAGobUpdate)
{
    make(GOB);
    ASSERT_EQ(start(), 0);
    EXPECT_EQ(etMarkGobsLost(et, 4, 1), 4);
    EXPECT_EQ(etEndPicture(et), 11);
    EXPECT_EQ(calls, std::vector<std::string>{"gob(4,1)"});
    ASSERT_NE(newestHistory(), nullptr);
    EXPECT_EQ(newestHistory()->requested, 1);
}

TEST_F(ErrorTrackerTest, MostOfThePictureLostAsksForOnePictureUpdate)
{
    make(ALL);
    ASSERT_EQ(start(), 0);
    EXPECT_EQ(etMarkMbsLost(et, 0, 80), 4);
    EXPECT_EQ(etEndPicture(et), 10);
    EXPECT_EQ(calls, std::vector<std::string>{"picture()"}) << "once, and nothing else";
}

TEST_F(ErrorTrackerTest, GapIsFilledIntoOneMacroblockRequest)
{
    make(MBS);
    ASSERT_EQ(start(), 0);
    etMarkMbsLost(et, 10, 1);
    etMarkMbsLost(et, 12, 1);
    EXPECT_EQ(etEndPicture(et), 12);
    EXPECT_EQ(calls, std::vector<std::string>{"mbs(-1,11,3)"});
}

TEST_F(ErrorTrackerTest, ActionsByListOrderTable)
{
    struct Case {
        int callbacks;
        uint32_t first, count;
        int result;
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases = {
        {0, 20, 5, 3, {}},                          // nobody to ask
        {ALL, 20, 5, 13, {"notdecoded(21,5,7)"}},   // list 2 starts with the indication
        {GOB, 22, 11, 11, {"gob(2,1)"}},            // a full GOB
        {GOB | MBS, 22, 11, 12, {"mbs(-1,23,11)"}}, // list 2 asks for MBs before GOBs
        {GOB | MBS, 22, 5, 12, {"mbs(-1,23,5)"}},   // not enough of GOB 2 for a GOB update
        {PICTURE, 22, 30, 10, {"picture()"}},       // list 3 ends with the picture, 25 %
        {PICTURE, 22, 20, 3, {}},                   // fewer than 25 % for the picture
        {GOB, 0, 99, 11, {"gob(0,9)"}},             // list 1 on the whole picture
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.callbacks << " " << c.first << "+" << c.count);
        TearDown();
        bc = nullptr;
        make(c.callbacks);
        ASSERT_EQ(start(), 0);
        etMarkMbsLost(et, c.first, c.count);
        EXPECT_EQ(etEndPicture(et), c.result);
        EXPECT_EQ(calls, c.calls);
    }
}

TEST_F(ErrorTrackerTest, NothingLostIsNothingToDo)
{
    make(ALL);
    ASSERT_EQ(start(), 0);
    EXPECT_EQ(etEndPicture(et), 0);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(etMarkMbsLost(et, 0, 1), 5) << "no picture started";
    EXPECT_EQ(etMarkGobsLost(et, 0, 1), 5);
}

TEST_F(ErrorTrackerTest, LossInsideTheWindowIsNotRequestedAgain)
{
    make(GOB);
    ASSERT_EQ(start(1, 1), 0);
    etMarkGobsLost(et, 4, 1);
    EXPECT_EQ(etEndPicture(et), 11);
    clock.now += 5000; // half a second later
    ASSERT_EQ(start(2, 1), 0);
    etMarkGobsLost(et, 4, 1);
    EXPECT_EQ(etEndPicture(et), 0);
    EXPECT_EQ(calls.size(), 1u);
    // past the window the requested map counts down mbsPerGob - 1 = 10 pictures before it goes
    clock.now += 20000;
    for (uint32_t tr = 3; tr < 14; ++tr) {
        ASSERT_EQ(start(tr, 1), 0);
        EXPECT_EQ(etEndPicture(et), 0);
    }
    EXPECT_EQ(et->history.count, 0u);
    ASSERT_EQ(start(20, 1), 0);
    etMarkGobsLost(et, 4, 1);
    EXPECT_EQ(etEndPicture(et), 11);
    EXPECT_EQ(calls.size(), 2u);
}

TEST_F(ErrorTrackerTest, ZeroCountdownExpiresAtOnce)
{
    make(MBS);
    // one macroblock per GOB: a countdown of mbsPerGob - 1 = 0 pictures
    ASSERT_EQ(etStartPicture(et, 1, 64, 16, 0, 4, 1, 4, 1, 0), 0);
    etMarkMbsLost(et, 2, 1);
    EXPECT_EQ(etEndPicture(et), 12);
    clock.now += 20000;
    ASSERT_EQ(etStartPicture(et, 2, 64, 16, 0, 4, 1, 4, 1, 0), 0);
    EXPECT_EQ(etEndPicture(et), 0);
    EXPECT_EQ(et->history.count, 0u);
}

TEST_F(ErrorTrackerTest, NackGoesThroughTheBackChannel)
{
    make(0, true);
    ASSERT_EQ(start(17, 0, 2), 0); // NACKs allowed, ACKs off
    EXPECT_EQ(etGobSegmentDone(et, 0, 3, 0), 0);
    EXPECT_EQ(etGobSegmentDone(et, 3, 2, 1), 0);
    EXPECT_EQ(etGobSegmentDone(et, 5, 4, 0), 0);
    EXPECT_TRUE(sent.empty()) << "ACKs are off";
    etMarkGobsLost(et, 3, 2);
    EXPECT_EQ(etEndPicture(et), 20);
    // BT 2, URF 0, TR 17, ELNUMI 0, BCPM 0, GN 3, RTR 17 (no stored picture, no callbacks)
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (std::vector<uint8_t>{0x80, 0x88, 0x30, 0x44}));
}

TEST_F(ErrorTrackerTest, NackNamesTheNewestPictureTheSegmentStillHolds)
{
    PictureStore pictures;
    ASSERT_EQ(psInit(&pictures, 0, 176, 144, 1), 0);
    SegmentRefStore* segments = srsCreate(2, &pictures);
    ASSERT_NE(segments, nullptr);
    for (uint32_t tr : {8u, 9u}) {
        FrameItem* item = nullptr;
        ASSERT_EQ(psGetFrame(&pictures, 176, 144, &item), 0);
        item->frame->tr = tr;
        item->frame->image->time = tr;
        item->frame->isReference = 1;
        ASSERT_EQ(srsAddPicture(segments, 11, 9, item, 0), 0);
        ASSERT_EQ(psStoreDecoded(&pictures, item, nullptr), 0);
    }
    for (int callbacks : {0, int(MBS)}) {
        SCOPED_TRACE(callbacks);
        TearDown();
        make(callbacks, true);
        et->segments = segments;
        ASSERT_EQ(start(17, 0, 2), 0);
        etGobSegmentDone(et, 0, 2, 0);
        etGobSegmentDone(et, 2, 1, 1); // GOB 2 is a segment of its own
        etMarkGobsLost(et, 2, 1);
        EXPECT_EQ(etEndPicture(et), 20);
        // BT 2, URF 0, TR 17, GN 2, RTR 9
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0], (std::vector<uint8_t>{0x80, 0x88, 0x20, 0x24}));
    }
    // with a callback that can repair it and no picture held in common, no NACK
    srsClear(segments);
    TearDown();
    make(MBS, true);
    et->segments = segments;
    ASSERT_EQ(start(17, 0, 2), 0);
    etGobSegmentDone(et, 0, 2, 0);
    etGobSegmentDone(et, 2, 1, 1);
    etMarkGobsLost(et, 2, 1);
    EXPECT_EQ(etEndPicture(et), 12);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(calls, std::vector<std::string>{"mbs(-1,23,11)"});
    srsDestroy(segments);
    psDestroy(&pictures);
}

TEST_F(ErrorTrackerTest, AcksForDecodedSegments)
{
    make(0, true);
    ASSERT_EQ(start(17, 0, 1), 0);
    EXPECT_EQ(etGobSegmentDone(et, 3, 1, 0), 0);
    EXPECT_EQ(etGobSegmentDone(et, 4, 1, 1), 0);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (std::vector<uint8_t>{0xC0, 0x88, 0x30}));
    EXPECT_EQ(etEndPicture(et), 0);
    // slice mode: the MBA in 7 bits for 99 macroblocks, 9 bits for 396; unknown TR sets URF
    sent.clear();
    ASSERT_EQ(start(ET_NO_TR, 0, 1, 1), 0);
    EXPECT_EQ(et->mbaWidth, 7u);
    EXPECT_EQ(etMarkSegment(et, 33, 10, 0), 0);
    ASSERT_EQ(sent.size(), 1u);
    // 11 1 0000000000 0 0 0100001: 22 bits
    EXPECT_EQ(sent[0], (std::vector<uint8_t>{0xE0, 0x00, 0x84}));
    EXPECT_EQ(etEndPicture(et), 0);
    ASSERT_EQ(etStartPicture(et, 5, 352, 288, 1, 18, 22, 22, 0, 1), 0);
    EXPECT_EQ(et->mbaWidth, 9u);
    EXPECT_EQ(etMarkSegment(et, 33, 10, 0), 0);
    ASSERT_EQ(sent.size(), 2u);
    // 11 0 0000000101 0 0 000100001: 24 bits
    EXPECT_EQ(sent[1], (std::vector<uint8_t>{0xC0, 0x28, 0x21}));
    EXPECT_EQ(etEndPicture(et), 0);
}

TEST_F(ErrorTrackerTest, LostSegmentsAndRelabelling)
{
    make(MBS);
    ASSERT_EQ(start(3, 0, 0, 1), 0);
    EXPECT_EQ(etMarkSegment(et, 0, 20, 0), 0);
    EXPECT_EQ(etMarkSegment(et, 20, 10, 1), 0); // lost: id with bit 14
    EXPECT_EQ(et->lost->segmentId[25], 2u | ET_LOST_SEGMENT);
    EXPECT_EQ(etMarkSegment(et, 5, 0, 0), 0); // relabels 5..19, which shared 0's id
    EXPECT_EQ(et->lost->segmentId[4], 1u);
    EXPECT_EQ(et->lost->segmentId[5], 3u);
    EXPECT_EQ(et->lost->segmentId[19], 3u);
    EXPECT_EQ(et->lost->segmentId[20], 2u | ET_LOST_SEGMENT);
    EXPECT_EQ(etEndPicture(et), 12);
    EXPECT_EQ(calls, std::vector<std::string>{"mbs(-1,21,10)"});
}

// The group numbers of the first picture's GOB headers, with the byte offset of each start code.
std::vector<std::pair<uint32_t, uint32_t>> firstPictureGobs(const std::vector<uint8_t>& s)
{
    std::vector<std::pair<uint32_t, uint32_t>> gobs;
    BitBuffer b;
    bitsInit(&b, s.data(), uint32_t(s.size()));
    uint16_t st = 0;
    int pictures = 0;
    for (int code; (code = syncNextH263(&b, &st)) != SYNC_NONE;) {
        if (code == SYNC_H263_PSC && ++pictures == 2) break;
        const uint32_t gn = bitsShow(22, &b, nullptr, nullptr, &st) & 31;
        if (code == SYNC_H263_GBSC) gobs.emplace_back(gn, bitsPosition(&b) / 8);
        bitsFlush(17, &b, nullptr, nullptr, &st);
    }
    return gobs;
}

// A GOB cut out of an ffmpeg stream: the skipped group number is what gets requested.
TEST_F(ErrorTrackerTest, GobCutFromAnFfmpegStreamIsRequested)
{
    mwktest::TempDir dir;
    const std::vector<uint8_t> s = mwktest::makeCodedStream(dir.file("qcif.263"), "176x144", 2,
                                                            "-c:v h263 -q:v 3 -ps 200 -f h263");
    ASSERT_FALSE(s.empty());
    const auto gobs = firstPictureGobs(s);
    ASSERT_EQ(gobs.size(), 8u) << "a GOB header for GOBs 1 to 8";
    ASSERT_EQ(gobs[3].first, 4u);
    std::vector<uint8_t> cut(s.begin(), s.begin() + gobs[3].second);
    cut.insert(cut.end(), s.begin() + gobs[4].second, s.end());

    make(GOB);
    ASSERT_EQ(start(0), 0);
    uint32_t last = 0;
    for (auto [gn, at] : firstPictureGobs(cut)) {
        if (gn > last + 1) etMarkGobsLost(et, last + 1, gn - last - 1);
        last = gn;
    }
    EXPECT_EQ(etEndPicture(et), 11);
    EXPECT_EQ(calls, std::vector<std::string>{"gob(4,1)"});
}

TEST(MbStatusMapTest, GobMarksFollowTheMacroblocks)
{
    MbStatusMap* m = msmCreate(3, 10, 4); // the last GOB has 2 macroblocks
    ASSERT_NE(m, nullptr);
    msmMarkMbs(m, 8, 2);
    EXPECT_EQ(m->gobMarks[2], 1u) << "a GOB past the last macroblock counts as fully marked";
    EXPECT_EQ(m->whole, 0);
    msmMarkGobs(m, 0, 2);
    EXPECT_EQ(m->whole, 1);
    EXPECT_EQ(msmCount(m), 10u);
    msmClearGobs(m, 1, 1);
    EXPECT_EQ(msmCount(m), 6u);
    EXPECT_EQ(msmFirstMarked(m, 4, 6), 8);
    EXPECT_EQ(msmGobRun(m, 0), 1u);
    EXPECT_EQ(msmMbRun(m, 0), 4u);
    MbStatusMap* other = msmCreate(3, 10, 4);
    msmMarkMbs(other, 5, 1);
    msmMerge(other, m);
    EXPECT_EQ(msmCount(m), 7u);
    msmIntersect(other, m);
    EXPECT_EQ(msmCount(m), 1u);
    msmClearAll(m);
    EXPECT_FALSE(msmAny(m));
    msmMarkMbs(m, 9, 100); // clamped to the map
    EXPECT_EQ(msmCount(m), 1u);
    msmFree(other);
    msmFree(m);
}

} // namespace

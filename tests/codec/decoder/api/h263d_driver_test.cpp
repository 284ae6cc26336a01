// The decode driver through h263dDecodeFrame on real failures and on display freezes: calls that
// really fail (a stream entered at a P picture, a picture cut inside its header) give -2 until
// ffprobe's next intra picture and the same pictures as an undamaged decode after it; a freeze
// request written into a picture holds display for at most five pictures, a release ends it.
#include "codec/decoder/api/decoder_instance.h"
#include "codec/decoder/api/h263d_api.h"
#include "codec/decoder/api/mdc_api.h"
#include "tests/codec/decoder/recording_renderer.h"
#include "tests/support/coded_streams.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;

// ffprobe's picture types of a file, one letter per picture.
std::string ffprobeTypes(const std::string& path)
{
    if (!mwktest::requireTool("ffprobe")) return {};
    const auto r = mwktest::runCommand("ffprobe -v error -select_streams v:0 -show_entries "
                                       "frame=pict_type -of csv=p=0 " +
                                       mwktest::shellQuote(path));
    std::string types;
    for (char c : r.output)
        if (c == 'I' || c == 'P' || c == 'B') types += c;
    return types;
}

struct Stream {
    std::vector<Bytes> pictures;
    std::string types; // ffprobe's
};

Stream qcifStream(int frames, const std::string& options)
{
    mwktest::TempDir dir;
    const std::string path = dir.path() + "/s.263";
    Stream s;
    s.pictures =
        mwktest::splitH263Pictures(mwktest::makeCodedStream(path, "176x144", frames, options));
    s.types = ffprobeTypes(path);
    return s;
}

// The built-in renderer functions, linked before the recording draw replaces one of them.
struct LinkedRenderer {
    LinkedRenderer() { EXPECT_EQ(h263dLoadAndLinkRenderer(nullptr), 0); }
};

// One instance opened as the engine opens it, drawing into a recording renderer.
class Decoder
{
public:
    Decoder()
    {
        DecoderOpenParams p = decEngineOpenParams(176, 144);
        instance = h263dOpen(&p);
        EXPECT_NE(instance, nullptr);
        const StoreKey all{KEY_SCOPE_ALL, 0, 0, 0};
        EXPECT_EQ(h263dSetRenderer(instance, &rec, &all), 0);
    }
    ~Decoder()
    {
        EXPECT_EQ(h263dClose(instance), 0);
        EXPECT_EQ(h263dFree(), 0);
    }
    int decode(const Bytes& b)
    {
        return h263dDecodeFrame(instance, b.data(), uint32_t(b.size()), &firstCall, nullptr);
    }
    LinkedRenderer linked;
    dectest::BindRecordingDraw bind;
    dectest::RecordingRenderer rec;
    DecoderInstance* instance = nullptr;
    uint8_t firstCall = 1;
};

// The pixels of every picture of an undamaged decode, by picture index.
std::vector<Bytes> undamaged(const std::vector<Bytes>& pictures)
{
    Decoder d;
    std::vector<Bytes> out;
    for (const Bytes& p : pictures) {
        EXPECT_EQ(d.decode(p), 0);
        out.push_back(d.rec.drawn.empty() ? Bytes{} : d.rec.drawn.back().pixels);
    }
    EXPECT_EQ(d.rec.drawn.size(), pictures.size());
    return out;
}

size_t nextIntra(const std::string& types, size_t from)
{
    const size_t at = types.find('I', from);
    return at == std::string::npos ? types.size() : at;
}

TEST(H263dDriver, RealFailuresWaitForFfprobesNextIntraPicture)
{
    const Stream s = qcifStream(14, "-c:v h263 -g 5 -f h263");
    ASSERT_EQ(s.pictures.size(), 14u);
    ASSERT_EQ(s.types.size(), 14u);
    ASSERT_EQ(s.types[0], 'I');
    ASSERT_EQ(s.types[1], 'P');
    const std::vector<Bytes> expected = undamaged(s.pictures);

    Decoder d;
    // Entered at a P picture: nothing to predict from.
    EXPECT_EQ(d.decode(s.pictures[1]), -2);
    size_t k = 2;
    const size_t intra = nextIntra(s.types, k);
    ASSERT_LT(intra, s.pictures.size() - 3);
    for (; k < intra; ++k) EXPECT_EQ(d.decode(s.pictures[k]), -2) << "picture " << k;
    EXPECT_TRUE(d.rec.drawn.empty());
    // From the intra picture on, the undamaged decode's pictures.
    EXPECT_EQ(d.decode(s.pictures[k]), 0);
    ASSERT_EQ(d.rec.drawn.size(), 1u);
    EXPECT_TRUE(d.rec.drawn.back().pixels == expected[k]);
    ++k;
    ASSERT_EQ(s.types[k], 'P');
    EXPECT_EQ(d.decode(s.pictures[k]), 0);
    EXPECT_TRUE(d.rec.drawn.back().pixels == expected[k]);
    ++k;

    // A P picture cut inside its header.
    ASSERT_EQ(s.types[k], 'P');
    const Bytes cut(s.pictures[k].begin(), s.pictures[k].begin() + 4);
    EXPECT_EQ(d.decode(cut), -2);
    const size_t drawn = d.rec.drawn.size();
    const size_t again = nextIntra(s.types, k + 1);
    ASSERT_LT(again, s.pictures.size());
    for (++k; k < again; ++k) EXPECT_EQ(d.decode(s.pictures[k]), -2) << "picture " << k;
    EXPECT_EQ(d.rec.drawn.size(), drawn);
    for (; k < s.pictures.size(); ++k) {
        ASSERT_EQ(d.decode(s.pictures[k]), 0) << "picture " << k;
        EXPECT_TRUE(d.rec.drawn.back().pixels == expected[k]) << "picture " << k;
    }
}

// Bit-level editing of a plain-PTYPE picture header (ffmpeg's h263 at QCIF: no PLUSPTYPE, CPM 0,
// not PB), so that the bits after the header keep their byte alignment.
class HeaderRewriter
{
public:
    explicit HeaderRewriter(const Bytes& picture) : bytes_(picture) {}
    bool plainHeader() const
    {
        // PTYPE bits 6 to 8 (source format) not 111, PB bit 0, CPM 0.
        return bit(35) * 4 + bit(36) * 2 + bit(37) != 7 && bit(42) == 0 && bit(48) == 0;
    }
    // PTYPE bit 5: full-picture freeze release.
    void setFreezeRelease() { bytes_[34 / 8] |= uint8_t(0x80 >> (34 % 8)); }
    // One PSUPP function: FTYPE and its data bytes.
    struct Function {
        int ftype;
        std::vector<uint8_t> data;
    };
    // PSUPP before the header's PEI: the functions, then "do nothing" functions (FTYPE 1) up to
    // a whole number of bytes.
    void insertFunctions(std::vector<Function> functions)
    {
        std::vector<int> bits;
        for (size_t i = 0; i < bytes_.size() * 8; ++i) bits.push_back(bit(i));
        std::vector<int> psupp;
        auto put = [&](uint32_t v, int n) {
            for (int b = n - 1; b >= 0; --b) psupp.push_back(int(v >> b & 1));
        };
        auto function = [&](const Function& f) {
            put(1, 1); // PEI
            put(uint32_t(f.ftype), 4);
            put(uint32_t(f.data.size()), 4); // DSIZE
            for (uint8_t d : f.data) {
                put(1, 1); // PEI
                put(d, 8);
            }
        };
        for (const Function& f : functions) function(f);
        while (psupp.size() % 8) function({1, {}});
        bits.insert(bits.begin() + 49, psupp.begin(), psupp.end());
        bytes_.assign(bits.size() / 8, 0);
        for (size_t i = 0; i < bytes_.size() * 8; ++i)
            if (bits[i]) bytes_[i / 8] |= uint8_t(0x80 >> (i % 8));
    }
    // A full-picture freeze request (FTYPE 2).
    void insertFreezeRequest() { insertFunctions({{2, {}}}); }
    // A snapshot tag (FTYPE 6, the tag's bytes low first), and with a progress below 256 the
    // snapshot progress message (FTYPE 14: MTYPE 0, "Ss", the progress).
    void insertSnapshot(uint32_t tag, int progress = -1)
    {
        std::vector<Function> f = {
            {6, {uint8_t(tag), uint8_t(tag >> 8), uint8_t(tag >> 16), uint8_t(tag >> 24)}}};
        if (progress >= 0) f.push_back({14, {0x00, 'S', 's', uint8_t(progress)}});
        insertFunctions(f);
    }
    const Bytes& bytes() const { return bytes_; }

private:
    int bit(size_t i) const { return bytes_[i / 8] >> (7 - i % 8) & 1; }
    Bytes bytes_;
};

TEST(H263dDriver, FreezeRequestHoldsDisplayForAtMostFivePictures)
{
    const Stream s = qcifStream(16, "-c:v h263 -g 100 -f h263");
    ASSERT_EQ(s.pictures.size(), 16u);
    const std::vector<Bytes> expected = undamaged(s.pictures);

    std::vector<Bytes> edited = s.pictures;
    for (size_t k : {2, 9}) {
        HeaderRewriter r(edited[k]);
        ASSERT_TRUE(r.plainHeader());
        r.insertFreezeRequest();
        edited[k] = r.bytes();
    }
    {
        HeaderRewriter r(edited[11]);
        r.setFreezeRelease();
        edited[11] = r.bytes();
    }

    Decoder d;
    std::vector<size_t> shown;
    for (size_t k = 0; k < edited.size(); ++k) {
        const size_t before = d.rec.drawn.size();
        ASSERT_EQ(d.decode(edited[k]), 0) << "picture " << k;
        if (d.rec.drawn.size() == before) continue;
        shown.push_back(k);
        // Frozen pictures were decoded all the same: what comes after is the undamaged decode.
        EXPECT_TRUE(d.rec.drawn.back().pixels == expected[k]) << "picture " << k;
        EXPECT_EQ(d.rec.drawn.back().flags & RENDER_FLAG_FREEZE_RELEASE, k == 11 ? 8u : 0u);
    }
    // The request at 2 holds 2 to 6 (five pictures); the one at 9 is ended by the release at 11.
    const std::vector<size_t> want = {0, 1, 7, 8, 11, 12, 13, 14, 15};
    EXPECT_EQ(shown, want);
}

struct SnapshotCall {
    uint32_t tag;
    int32_t startOrEnd;
    void* instance;
    bool operator==(const SnapshotCall&) const = default;
};
std::vector<SnapshotCall> g_snapshotCalls;
std::vector<std::vector<uintptr_t>> g_sizeCalls;

int onSnapshot(uint32_t tag, int32_t startOrEnd, void* instance)
{
    g_snapshotCalls.push_back({tag, startOrEnd, instance});
    return 0;
}

int onPictureSize(void* instance, uint32_t width, uint32_t height)
{
    g_sizeCalls.push_back({uintptr_t(instance), width, height});
    return 0;
}

// Snapshot tags in the pictures' supplemental information: the start callback at the first
// tagged picture, the end callback (with the last tag) at the first untagged one, and the status
// between them, which only a progress below 100 raises, and only upward. The picture-size
// callback reports the first good picture only.
TEST(H263dDriver, SnapshotCallbacksTheirStatusAndThePictureSize)
{
    const Stream s = qcifStream(9, "-c:v h263 -g 100 -f h263");
    ASSERT_EQ(s.pictures.size(), 9u);
    struct Step {
        uint32_t tag; // 0: no snapshot
        int progress; // -1: none
        int32_t status;
    };
    const Step steps[] = {
        {0, -1, -1},          {0x04030201, -1, 0},   {0x04030201, 30, 30},
        {0x04030201, 20, 30}, {0x04030201, 120, 30}, {0, -1, -1},
        {7, 55, 55},          {7, -1, 55},           {0, -1, -1},
    };
    std::vector<Bytes> edited = s.pictures;
    for (size_t k = 0; k < edited.size(); ++k) {
        if (!steps[k].tag) continue;
        HeaderRewriter r(edited[k]);
        ASSERT_TRUE(r.plainHeader());
        r.insertSnapshot(steps[k].tag, steps[k].progress);
        edited[k] = r.bytes();
    }

    g_snapshotCalls.clear();
    g_sizeCalls.clear();
    Decoder d;
    EXPECT_EQ(h263dGetSnapshotStatus(d.instance), -1);
    ASSERT_EQ(h263dSetStartOrEndSnapshotCallback(d.instance, 3, onSnapshot), 0);
    ASSERT_EQ(h263dSetReportPictureSizeCallback(d.instance, onPictureSize), 0);
    for (size_t k = 0; k < edited.size(); ++k) {
        ASSERT_EQ(d.decode(edited[k]), 0) << "picture " << k;
        EXPECT_EQ(h263dGetSnapshotStatus(d.instance), steps[k].status) << "picture " << k;
    }
    void* inst = d.instance;
    const std::vector<SnapshotCall> want = {
        {0x04030201, 1, inst}, {0x04030201, 2, inst}, {7, 1, inst}, {7, 2, inst}};
    EXPECT_EQ(g_snapshotCalls, want);
    EXPECT_EQ(g_sizeCalls, (std::vector<std::vector<uintptr_t>>{{uintptr_t(inst), 176, 144}}));
    EXPECT_EQ(d.rec.drawn.size(), edited.size());
}

// A PB frame made by hand after an intra picture: every macroblock not coded (COD 1), which the
// B picture predicts from both sides with zero vectors.
Bytes notCodedPbFrame(uint8_t tr)
{
    std::vector<int> bits;
    auto put = [&](uint32_t v, int n) {
        for (int b = n - 1; b >= 0; --b) bits.push_back(int(v >> b & 1));
    };
    put(0x20, 22);                             // PSC
    put(tr, 8);                                // TR
    put(0b10, 2);                              // PTYPE bits 1, 2
    put(0, 3);                                 // split screen, document camera, freeze release
    put(0b010, 3);                             // QCIF
    put(1, 1);                                 // INTER
    put(0, 3);                                 // UMV, SAC, AP
    put(1, 1);                                 // PB frame
    put(8, 5);                                 // PQUANT
    put(0, 1);                                 // CPM
    put(1, 3);                                 // TRB
    put(0, 2);                                 // DBQUANT
    put(0, 1);                                 // PEI
    for (int mb = 0; mb < 99; ++mb) put(1, 1); // COD 1
    while (bits.size() % 8) bits.push_back(0);
    Bytes out(bits.size() / 8, 0);
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i]) out[i / 8] |= uint8_t(0x80 >> (i % 8));
    return out;
}

TEST(MdcPbFrame, BPictureIntoOutBAndPPictureIntoOut)
{
    const Stream s = qcifStream(1, "-c:v h263 -f h263");
    ASSERT_EQ(s.pictures.size(), 1u);
    const uint8_t intraTr = s.pictures[0][2] << 6 | s.pictures[0][3] >> 2;
    const Bytes pb = notCodedPbFrame(uint8_t(intraTr + 2));
    const size_t n = 176 * 144 * 3;

    ASSERT_EQ(mdcLoad(nullptr, nullptr), 0);
    DecoderOpenParams p = decEngineOpenParams(176, 144);
    struct Run {
        Bytes out, outB;
        uint32_t time = 0, timeB = 0;
    };
    auto run = [&](bool withB) {
        Run r;
        DecoderOpenParams q = p;
        MdcHandle* h = mdcOpen(&q, 24);
        EXPECT_NE(h, nullptr);
        if (!h) return r;
        Bytes intra(n);
        EXPECT_EQ(mdcDecodeFrame(h, s.pictures[0].data(), uint32_t(s.pictures[0].size()),
                                 intra.data(), nullptr, nullptr, nullptr, nullptr),
                  0);
        EXPECT_EQ(mdcIsPB(h, s.pictures[0].data()), 0);
        EXPECT_EQ(mdcIsPB(h, pb.data()), 1);
        r.out.assign(n, 0xEE);
        r.outB.assign(n, 0xEE);
        r.time = r.timeB = 0xAAAA;
        EXPECT_EQ(mdcDecodeFrame(h, pb.data(), uint32_t(pb.size()), r.out.data(), &r.time,
                                 withB ? r.outB.data() : nullptr, &r.timeB, nullptr),
                  0);
        EXPECT_EQ(mdcClose(h), 0);
        return r;
    };
    const Run both = run(true);
    const Run pOnly = run(false);
    EXPECT_EQ(mdcFree(), 0);

    auto written = [](const Bytes& b) {
        return !std::all_of(b.begin(), b.end(), [](uint8_t x) { return x == 0xEE; });
    };
    EXPECT_TRUE(written(both.out));
    EXPECT_TRUE(written(both.outB));
    EXPECT_NE(both.timeB, 0xAAAAu);
    EXPECT_NE(both.time, both.timeB); // the B picture lies before the P picture
    // Without outB the B picture is dropped and the P picture still lands in out.
    EXPECT_TRUE(pOnly.out == both.out);
    EXPECT_EQ(pOnly.time, both.time);
    EXPECT_FALSE(written(pOnly.outB));
}

} // namespace

// A renderer that fails its draw fails the call; for a PB frame whose B picture fails, the P
// picture goes back as well (the sanitizer build sees any frame left behind), and an intra
// picture draws again.
TEST(H263dDriver, AFailingDrawWaitsForAnIntraPicture)
{
    const Stream s = qcifStream(2, "-c:v h263 -g 1 -f h263");
    ASSERT_EQ(s.pictures.size(), 2u);
    const uint8_t intraTr = s.pictures[0][2] << 6 | s.pictures[0][3] >> 2;
    Decoder d;
    ASSERT_EQ(d.decode(s.pictures[0]), 0);
    d.rec.result = -1;
    EXPECT_EQ(d.decode(notCodedPbFrame(uint8_t(intraTr + 2))), -2);
    EXPECT_EQ(d.rec.drawn.size(), 2u); // the B picture's draw failed, the P picture not drawn
    EXPECT_EQ(d.instance->state, DEC_STATE_ERROR);
    d.rec.result = 0;
    EXPECT_EQ(d.decode(notCodedPbFrame(uint8_t(intraTr + 4))), -2);
    ASSERT_EQ(d.decode(s.pictures[1]), 0);
    EXPECT_EQ(d.rec.drawn.size(), 3u);
}

// Without a renderer the pictures are stored, never drawn, and every call still succeeds; the
// latest frame is the newest of them.
TEST(H263dDriver, WithoutARendererPicturesAreStoredNotDrawn)
{
    const Stream s = qcifStream(4, "-c:v h263 -g 2 -f h263");
    ASSERT_EQ(s.pictures.size(), 4u);
    const std::vector<Bytes> expected = undamaged(s.pictures);
    LinkedRenderer linked;
    DecoderOpenParams p = decEngineOpenParams(176, 144);
    DecoderInstance* d = h263dOpen(&p);
    ASSERT_NE(d, nullptr);
    uint8_t *y = nullptr, *u = nullptr, *v = nullptr;
    uint32_t w = 0, h = 0, time = 0;
    EXPECT_LT(h263dGetLatestFrame(d, &y, &u, &v, &w, &h, &time), 0); // nothing decoded yet
    uint8_t first = 1;
    for (const Bytes& pic : s.pictures)
        EXPECT_EQ(h263dDecodeFrame(d, pic.data(), uint32_t(pic.size()), &first, nullptr), 0);
    ASSERT_EQ(h263dGetLatestFrame(d, &y, &u, &v, &w, &h, &time), 0);
    EXPECT_EQ(w, 176u);
    EXPECT_EQ(h, 144u);
    EXPECT_TRUE(Bytes(y, y + 176 * 144 * 3 / 2) == expected.back());
    EXPECT_EQ(h263dClose(d), 0);
    EXPECT_EQ(h263dFree(), 0);
}

// The encoder API's setters, its refusals and bad calls, the scene-change rule, the statistics
// print and the reconstruction file.
#include "codec/encoder/coding/mb_coding.h"
#include "codec/encoder/enc_api.h"
#include "codec/encoder/enc_context.h"
#include "tests/codec/encoder/coding/encoder_run.h"
#include "tests/support/test_util.h"
#include "tests/support/yuv_clips.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace
{

using mwktest::YuvFrame;

// Drives the encoder through its public calls and checks return codes, stored parameters and
// output bytes. Tests that only touch setters start from a plain encoder made by open(), while
// those that code pictures mostly use openEncoder with a RunConfig, or encodeClip for a whole
// clip. Encoder closes its context at the end of a test, even when an ASSERT returns early.
// Parameters that are written directly into params are set after opening and before the first
// picture. The SceneChange tests call the histogram functions on raw planes first and then confirm
// the rule through a full encode.
struct Closer {
    void operator()(EncContext* c) const { encClose(c); }
};
using Encoder = std::unique_ptr<EncContext, Closer>;

// Gives an empty Encoder when encOpen returns null, which is why callers assert on it before use;
// the deleter is not run for an empty pointer.
Encoder open()
{
    return Encoder(encOpen(0));
}

// A fresh encoder is opened for each row, so the values expected after a refusal (format 2, 176 x
// 144, no extended header) are the ones the encoder started with.
TEST(EncApi, PictureFormatTakesStandardSizesAndRefusesOthers)
{
    struct Case {
        uint32_t format, w, h;
        int result;
        uint32_t sourceFormat, codedW, codedH;
        uint8_t extended;
    };
    // Format 6 takes a free size, but 176 x 144 and 128 x 96 are turned into standard formats 2
    // and 1 without the extended header. That choice goes by the requested size, not the rounded
    // one: 120 x 92 is coded as 128 x 96, the next multiples of 16, yet stays format 6. Format 3
    // has its own size, so the zeros passed with it do not matter.
    const Case cases[] = {
        {6, 176, 144, 1, 2, 176, 144, 0}, {6, 128, 96, 1, 1, 128, 96, 0},
        {6, 112, 80, 1, 6, 112, 80, 1},   {6, 120, 92, 1, 6, 128, 96, 1},
        {3, 0, 0, 1, 3, 352, 288, 0},     {6, 2050, 96, 0, 2, 176, 144, 0},
        {6, 130, 96, 0, 2, 176, 144, 0},  {6, 4, 1156, 0, 2, 176, 144, 0},
        {7, 128, 96, 0, 2, 176, 144, 0},  {0, 128, 96, 0, 2, 176, 144, 0},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(std::to_string(t.format) + " " + std::to_string(t.w) + "x" +
                     std::to_string(t.h));
        Encoder e = open();
        ASSERT_TRUE(e);
        EXPECT_EQ(encSetPictureFormat(e.get(), t.format, t.w, t.h), t.result);
        EXPECT_EQ(e->params->sourceFormat, t.sourceFormat);
        EXPECT_EQ(e->params->codedWidth, t.codedW);
        EXPECT_EQ(e->params->codedHeight, t.codedH);
        EXPECT_EQ(e->params->extendedHeader, t.extended);
    }
}

// The steps share one encoder, so each expectation also depends on the calls before it; the
// quantisers and frame rates checked after refused calls are still the opening values.
TEST(EncApi, SetterRules)
{
    Encoder e = open();
    ASSERT_TRUE(e);
    EncParams* p = e->params;
    EXPECT_EQ(p->bitRate, 28000);

    encSetIntraPeriod(e.get(), 3); // floor: trunc(8.333333) + 1
    EXPECT_EQ(p->intraPeriod, 9);
    encSetIntraPeriod(e.get(), 60);
    // 60 lies above the floor of 9 and is kept as given. The 0 that follows is also stored as it
    // is, so the floor does not apply to it.
    EXPECT_EQ(p->intraPeriod, 60);
    encSetIntraPeriod(e.get(), 0);
    EXPECT_EQ(p->intraPeriod, 0);

    const uint8_t none[6] = {};
    // The flag is written directly because the test needs both starting states: options that are
    // all off must neither raise a cleared flag nor clear a raised one.
    p->extendedHeader = 0;
    encSetOptions(e.get(), none);
    EXPECT_EQ(p->extendedHeader, 0);
    p->extendedHeader = 1;
    encSetOptions(e.get(), none);
    EXPECT_EQ(p->extendedHeader, 1); // the setters only ever set it
    p->extendedHeader = 0;
    // The argument is not a plain boolean: 2 is stored as 1 and raises the extended header, while
    // 3 is stored as 0.
    encSetUnrestrictedMv(e.get(), 2);
    EXPECT_EQ(p->unrestrictedMv, 1);
    EXPECT_EQ(p->extendedHeader, 1);
    encSetUnrestrictedMv(e.get(), 3);
    EXPECT_EQ(p->unrestrictedMv, 0);

    // Quantisers outside 1..31 and unusable rates change nothing.
    encSetIntraQuantizer(e.get(), 0);
    encSetInterQuantizer(e.get(), 32);
    EXPECT_EQ(p->intraQp, 10u);
    EXPECT_EQ(p->interQp, 10u);
    encSetIntraQuantizer(e.get(), 31);
    // The setter reaches the quantiser in current use as well as the configured one, so both must
    // stay in step.
    EXPECT_EQ(e->intraQpNow, 31u);
    EXPECT_EQ(encSetTargetFrameRate(e.get(), 0.0f), 0);
    EXPECT_EQ(encSetSourceFrameRate(e.get(), -1.0f), 0);
    EXPECT_FLOAT_EQ(p->targetFrameRate, 25.0f / 3.0f);
    EXPECT_FLOAT_EQ(p->sourceFrameRate, 25.0f);
    // Unlike the two frame-rate calls above, a return of 0 here comes with a stored value: the
    // rate goes from 28000 to 0. The rate control object exists even so.
    EXPECT_EQ(encSetTargetBitRate(e.get(), 0), 0);
    EXPECT_EQ(p->bitRate, 0);
    EXPECT_NE(e->rateControl, nullptr);
}

TEST(EncApi, TemporalScalability)
{
    Encoder e = open();
    ASSERT_TRUE(e);
    EncParams* p = e->params;
    encSetSourceFrameRate(e.get(), 30.0f);
    const uint32_t two[4] = {4, 2, 1, 1};
    // The target rate is the source rate over the divisor of the last level in use: 30 / 2 = 15
    // for two levels here, and 30 / 3 = 10 for the three levels further down. The call also turns
    // on reference picture selection, sets the bit rate to 0 and sizes the frame store to one
    // picture per level.
    encSetTemporalScalability(e.get(), 2, two);
    EXPECT_EQ(p->temporalLevels, 2);
    EXPECT_FLOAT_EQ(p->targetFrameRate, 15.0f);
    EXPECT_EQ(p->referencePictureSelection, 1);
    EXPECT_EQ(p->bitRate, 0);
    EXPECT_EQ(e->frameStore.pictureCount, 2);

    // Refused values leave everything as it was.
    const uint32_t zeroInUse[4] = {12, 0, 3, 0};
    // The zero is at index 1, inside the three levels asked for, so the whole call is refused. The
    // next calls try a level count above the four divisors, a negative count and a null table.
    encSetTemporalScalability(e.get(), 3, zeroInUse);
    encSetTemporalScalability(e.get(), 5, two);
    encSetTemporalScalability(e.get(), -1, two);
    encSetTemporalScalability(e.get(), 3, nullptr);
    EXPECT_EQ(p->temporalLevels, 2);
    EXPECT_FLOAT_EQ(p->targetFrameRate, 15.0f);

    // The engine's table has three divisors; the fourth may be 0.
    const uint32_t engine[4] = {12, 6, 3, 0};
    encSetTemporalScalability(e.get(), 3, engine);
    EXPECT_EQ(p->temporalLevels, 3);
    EXPECT_FLOAT_EQ(p->targetFrameRate, 10.0f);
    EXPECT_EQ(e->frameStore.pictureCount, 3);
}

TEST(EncApi, NullArgumentsAreHarmless)
{
    const uint32_t divisors[4] = {4, 2, 1, 1};
    const uint8_t options[6] = {1, 1, 1, 1, 1, 1};
    // Called directly because an empty Encoder would never pass null to its deleter.
    encClose(nullptr);
    EXPECT_EQ(encSetPictureFormat(nullptr, 1, 0, 0), 0);
    EXPECT_EQ(encSetSourceFrameRate(nullptr, 30.0f), 0);
    EXPECT_EQ(encSetTargetFrameRate(nullptr, 30.0f), 0);
    EXPECT_EQ(encSetTargetBitRate(nullptr, 1000), 0);
    encSetIntraQuantizer(nullptr, 5);
    encSetInterQuantizer(nullptr, 5);
    encSetGobHeaderInterval(nullptr, 1);
    encSetSceneChangeDetection(nullptr, 1);
    encSetOptions(nullptr, options);
    encSetIntraPeriod(nullptr, 30);
    encSetTemporalScalability(nullptr, 2, divisors);
    encSetReferencePictureSelection(nullptr, 1, 3);

    Encoder e = open();
    ASSERT_TRUE(e);
    encSetOptions(e.get(), nullptr);
    std::vector<uint8_t> buffer(100000);
    const YuvFrame f = mwktest::flatFrame(176, 144, 90);
    EncInputFrame in{f.y.data(), f.u.data(), f.v.data(), 0};
    // The size field works both ways: it holds the capacity going in and the number of bytes
    // written coming out.
    EncOutputBuffer out{buffer.data(), static_cast<uint32_t>(buffer.size())};
    uint32_t next = 7;
    EXPECT_EQ(encEncodeFrame(nullptr, &in, &out, 0, &next), -1);
    EXPECT_EQ(out.size, 0u);
    // The failed call above set the size to 0, so the capacity has to be restored before the
    // buffer is offered again.
    out.size = static_cast<uint32_t>(buffer.size());
    EXPECT_EQ(encEncodeFrame(e.get(), nullptr, &out, 0, &next), -1);
    EXPECT_EQ(encEncodeFrame(e.get(), &in, nullptr, 0, &next), -1);
    EncOutputBuffer noData{nullptr, 1000};
    EXPECT_EQ(encEncodeFrame(e.get(), &in, &noData, 0, &next), -1);
    EXPECT_EQ(noData.size, 0u);
    EncInputFrame noPlane{f.y.data(), nullptr, f.v.data(), 0};
    EXPECT_EQ(encEncodeFrame(e.get(), &noPlane, &out, 0, &next), -1);
    // Starting from 7 shows that no refused call wrote to the variable; the successful one below
    // sets it to 0.
    EXPECT_EQ(next, 7u);
    // None of that counted as a picture: the encoder still codes its first one.
    out.size = static_cast<uint32_t>(buffer.size());
    EXPECT_EQ(encEncodeFrame(e.get(), &in, &out, 0, &next), 0);
    // The encoder reports the picture type through the input structure, which went in with 0.
    EXPECT_EQ(in.intra, 1u);
    EXPECT_GT(out.size, 0u);
    EXPECT_EQ(next, 0u);
}

// Running out of room is a lasting failure, unlike the null arguments above, after which the
// encoder can still code.
TEST(EncApi, ShortBufferFailsThePictureAndTheEncoder)
{
    RunConfig cfg;
    // A low quantiser on a detailed clip makes the first picture far larger than the 300 bytes it
    // is given.
    cfg.qp = 2;
    Encoder e(openEncoder(cfg));
    ASSERT_TRUE(e);
    const std::vector<YuvFrame> clip = mwktest::lavfiClip("testsrc2", 128, 96, 2);
    ASSERT_EQ(clip.size(), 2u);
    EncInputFrame in{clip[0].y.data(), clip[0].u.data(), clip[0].v.data(), 0};
    // Heap buffers of exactly the stated size, so that the sanitizer sees any write past them.
    auto small = std::make_unique<uint8_t[]>(300);
    std::memset(small.get(), 0xAA, 300);
    EncOutputBuffer out{small.get(), 300};
    uint32_t next = 5;
    EXPECT_EQ(encEncodeFrame(e.get(), &in, &out, 0, &next), -1);
    EXPECT_EQ(out.size, 0u);
    EXPECT_EQ(next, 5u);
    // Only encClose is left: a later picture fails even with room.
    std::vector<uint8_t> big(200000);
    EncOutputBuffer room{big.data(), static_cast<uint32_t>(big.size())};
    EXPECT_EQ(encEncodeFrame(e.get(), &in, &room, 3, &next), -1);
    EXPECT_EQ(room.size, 0u);
}

TEST(EncApi, EncoderWithoutPictureBuffersReportsAnAllocationFailure)
{
    // What a picture format whose buffers could not be allocated leaves behind.
    Encoder e(openEncoder(RunConfig{}));
    ASSERT_TRUE(e);
    // Only the picture buffers go; the context stays open, and encClose still runs on it at the
    // end of the test, so closing has to cope with buffers that are already released.
    encFramesFree(e.get());
    const YuvFrame f = mwktest::flatFrame(128, 96, 60);
    EncInputFrame in{f.y.data(), f.u.data(), f.v.data(), 0};
    std::vector<uint8_t> buffer(20000);
    EncOutputBuffer out{buffer.data(), static_cast<uint32_t>(buffer.size())};
    uint32_t next = 4;
    // The result is 1 here, not the -1 given for bad arguments or a short buffer, so a caller can
    // tell the cases apart. The size is still cleared and next is left alone.
    EXPECT_EQ(encEncodeFrame(e.get(), &in, &out, 0, &next), 1);
    EXPECT_EQ(out.size, 0u);
    EXPECT_EQ(next, 4u);
}

TEST(EncApi, ZeroFillCoversTheStatedCapacityOnly)
{
    Encoder e(openEncoder(RunConfig{}));
    ASSERT_TRUE(e);
    const YuvFrame f = mwktest::flatFrame(128, 96, 60);
    EncInputFrame in{f.y.data(), f.u.data(), f.v.data(), 0};
    // The 64 extra bytes are a guard zone behind the stated capacity. The 0xAA fill makes both a
    // missing zero inside the capacity and a stray write beyond it visible.
    std::vector<uint8_t> buffer(20000 + 64, 0xAA);
    EncOutputBuffer out{buffer.data(), 20000};
    uint32_t next = 1;
    ASSERT_EQ(encEncodeFrame(e.get(), &in, &out, 0, &next), 0);
    ASSERT_GT(out.size, 0u);
    for (size_t i = out.size; i < 20000; ++i) ASSERT_EQ(buffer[i], 0) << i;
    for (size_t i = 20000; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xAA) << i;
    EXPECT_EQ(buffer[0], 0); // PSC
    EXPECT_EQ(buffer[1], 0);
    // The picture start code is 22 bits long, sixteen zeros and then 100000, so only the top six
    // bits of the third byte belong to it and the mask drops the other two.
    EXPECT_EQ(buffer[2] & 0xFC, 0x80);
}

TEST(EncApi, SettersThatRemakeBuffersAreRefusedAfterTheFirstPicture)
{
    Encoder e(openEncoder(RunConfig{}));
    ASSERT_TRUE(e);
    const YuvFrame f = mwktest::flatFrame(128, 96, 60);
    EncInputFrame in{f.y.data(), f.u.data(), f.v.data(), 0};
    std::vector<uint8_t> buffer(60000);
    EncOutputBuffer out{buffer.data(), static_cast<uint32_t>(buffer.size())};
    uint32_t next = 1;
    ASSERT_EQ(encEncodeFrame(e.get(), &in, &out, 0, &next), 0);
    // Kept to compare later: if a refused setter had remade the buffers, the reconstruction plane
    // would normally sit at another address, even if the parameters looked unchanged.
    const uint8_t* recon = e->recon.y.data;
    EXPECT_EQ(encSetPictureFormat(e.get(), 2, 0, 0), 0);
    const uint8_t options[6] = {1, 1, 1, 1, 1, 1};
    encSetOptions(e.get(), options);
    const uint32_t divisors[4] = {4, 2, 1, 1};
    encSetTemporalScalability(e.get(), 2, divisors);
    EXPECT_EQ(e->params->sourceFormat, 1u);
    EXPECT_EQ(e->params->advancedPrediction, 0);
    EXPECT_EQ(e->params->temporalLevels, 0);
    EXPECT_EQ(e->recon.y.data, recon);
    // The encoder goes on coding the 128 x 96 pictures it was set up for.
    out.size = static_cast<uint32_t>(buffer.size());
    EXPECT_EQ(encEncodeFrame(e.get(), &in, &out, 3, &next), 0);
    // An inter picture shows that the first picture is still there as a reference after the
    // refused calls.
    EXPECT_EQ(in.intra, 0u);
}

TEST(SceneChange, HistogramRuleAtItsThresholds)
{
    // QCIF: loY 4000, thC 2600, thC2 1040; a luma difference of 2N comes from N pixels moved
    // from bin 0 to bin 31, a chroma difference of 2M likewise.
    const uint32_t w = 176, h = 144, n = w * h;
    // Luma and V are changed while U stays identical, so the chroma verdict comes from V alone.
    // The value 255 falls in bin 31 because 255 >> 3 = 31, and each moved pixel counts twice: once
    // missing from bin 0 and once added to bin 31.
    auto check = [&](uint32_t lumaMoved, uint32_t chromaMoved, int expected) {
        std::vector<uint8_t> ya(n, 0), yb(n, 0), ua(n / 4, 0), ub(n / 4, 0);
        std::fill(yb.begin(), yb.begin() + lumaMoved, 255);
        std::vector<uint8_t> va = ua, vb = ua;
        std::fill(vb.begin(), vb.begin() + chromaMoved, 255);
        EXPECT_EQ(encSceneChange(ya.data(), ua.data(), va.data(), yb.data(), ub.data(), vb.data(),
                                 w, h, 4),
                  expected)
            << lumaMoved << " " << chromaMoved;
    };
    check(0, 0, 0);
    check(2000, 3000, 0); // dY = loY: no change whatever the chroma
    check(2001, 1301, 1); // dV 2602 > thC
    check(2001, 1300, 0); // dV 2600
    // The middle is halfway between loY and the pixel count: (4000 + 25344) / 2 = 14672. 7337
    // moved pixels give 14674, just past it, and from there the lower chroma threshold applies.
    check(7337, 521, 1);  // dY past the middle: dV 1042 > thC2
    check(7336, 521, 0);  // dY 14672 is not past it
    // 12673 moved pixels give 25346, more than the 25344 pixels of the plane, and then luma alone
    // decides without any chroma difference.
    check(12673, 0, 1);   // dY > n
    // Neighbouring values can still differ fully: 7 is in bin 0 and 8 in bin 1, so all 64 pixels
    // count in both bins, giving 128.
    EXPECT_EQ(encPlaneHistogramDiff(std::vector<uint8_t>(64, 7).data(),
                                    std::vector<uint8_t>(64, 8).data(), 64),
              128u);
}

// The histogram difference against two plain 32-bin histograms: planes that mostly share bins
// (a picture and a slightly changed copy), wholly different planes, and lengths around the
// 64-pixel groups the difference is found in.
TEST(SceneChange, HistogramDifferenceEqualsTwoPlainHistograms)
{
    auto plain = [](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, uint32_t n) {
        uint32_t ha[32] = {}, hb[32] = {}, d = 0;
        for (uint32_t i = 0; i < n; ++i) ++ha[a[i] >> 3], ++hb[b[i] >> 3];
        // The counts are unsigned, so the smaller is taken from the larger; a plain subtraction
        // would wrap.
        for (int k = 0; k < 32; ++k) d += ha[k] > hb[k] ? ha[k] - hb[k] : hb[k] - ha[k];
        return d;
    };
    // A fixed seed gives the same planes on each run, so a failing length and spread can be
    // reproduced.
    uint32_t seed = 12345;
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    // 0 must give 0 without reading the planes, lengths below 64 have no full group, and 25344 +
    // 37 has 396 full groups with 37 pixels left over.
    for (const uint32_t n : {0u, 1u, 3u, 63u, 64u, 65u, 127u, 200u, 25344u + 37u}) {
        for (const int spread : {0, 3, 40, 256}) {
            std::vector<uint8_t> a(n), b(n);
            for (uint32_t i = 0; i < n; ++i) {
                // Except for the fully random case, the first plane holds runs of 50 equal pixels
                // with values from 100 to 159, so long stretches share one bin.
                a[i] = static_cast<uint8_t>(spread == 256 ? next() : 100 + (i / 50) % 60);
                // The second plane is the first plus noise from -spread to +spread: a spread of 3
                // gives next() % 7 - 3, so -3 to 3. A spread of 0 gives an exact copy, whose
                // difference must be 0.
                const int c = spread == 256
                                  ? static_cast<int>(next() & 255)
                                  : a[i] + static_cast<int>(next() % (2 * spread + 1)) - spread;
                b[i] = static_cast<uint8_t>(std::clamp(c, 0, 255));
            }
            EXPECT_EQ(encPlaneHistogramDiff(a.data(), b.data(), n), plain(a, b, n))
                << n << " " << spread;
        }
    }
}

TEST(SceneChange, CutBecomesAnIntraPictureAndMotionDoesNot)
{
    RunConfig cfg;
    // Without periodic intra pictures, an intra picture after the first one can be put down to
    // scene-change detection.
    cfg.intraPeriod = 0;
    cfg.sceneChange = true;
    std::vector<YuvFrame> cut;
    // The levels 16 and 235 fall in bins 2 and 29, so at the cut each luma pixel changes bin and
    // the difference is twice the pixel count.
    for (int i = 0; i < 8; ++i) cut.push_back(mwktest::flatFrame(128, 96, i < 4 ? 16 : 235));
    const RunResult a = encodeClip(cfg, cut);
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.intra, (std::vector<bool>{true, false, false, false, true, false, false, false}));

    const std::vector<YuvFrame> moving = mwktest::lavfiClip("testsrc2", 128, 96, 12);
    ASSERT_EQ(moving.size(), 12u);
    const RunResult b = encodeClip(cfg, moving);
    ASSERT_TRUE(b.ok);
    EXPECT_EQ(std::count(b.intra.begin(), b.intra.end(), true), 1);

    // The same cut with detection off serves as the control: only the opening picture is intra.
    cfg.sceneChange = false;
    const RunResult c = encodeClip(cfg, cut);
    ASSERT_TRUE(c.ok);
    EXPECT_EQ(std::count(c.intra.begin(), c.intra.end(), true), 1);
}

TEST(EncApi, StatisticsPrintAfterTheChosenFirstPicture)
{
    Encoder e(openEncoder(RunConfig{}));
    ASSERT_TRUE(e);
    // The statistics are due at this time stamp, and the picture below is coded with stamp 0, so
    // one call is enough to print them.
    e->params->statisticsTimeStamp = 0;
    const YuvFrame f = mwktest::flatFrame(128, 96, 60);
    EncInputFrame in{f.y.data(), f.u.data(), f.v.data(), 0};
    std::vector<uint8_t> buffer(60000);
    EncOutputBuffer out{buffer.data(), static_cast<uint32_t>(buffer.size())};
    uint32_t next = 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(encEncodeFrame(e.get(), &in, &out, 0, &next), 0);
    // This also ends the capture, so it comes before the checks and their failure messages are not
    // swallowed.
    const std::string text = testing::internal::GetCapturedStdout();
    EXPECT_EQ(next, 1u); // not cleared after the statistics picture
    EXPECT_GT(out.size, 0u);
    // A search limited to position 0 can only match at the very start, so this tests that the text
    // begins with the expected lines.
    EXPECT_EQ(text.rfind("------------------------\nTotal frames: \t1\nTotal bytes:  \t" +
                             std::to_string(out.size) + "\n",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("Original seq time: 0.00 sec\n"), std::string::npos);
    EXPECT_NE(text.find("Obtained bit rate: "), std::string::npos);
}

TEST(EncApi, ReconstructionFileHoldsEveryPicture)
{
    mwktest::TempDir dir;
    const std::string path = dir.file("recon.yuv");
    RunConfig cfg;
    Encoder e(openEncoder(cfg));
    ASSERT_TRUE(e);
    e->params->writeReconstruction = 1;
    e->params->reconFileNames[0] = strdup(path.c_str());
    const std::vector<YuvFrame> clip = mwktest::lavfiClip("mandelbrot", 128, 96, 3);
    ASSERT_EQ(clip.size(), 3u);
    std::vector<uint8_t> expected, buffer(60000);
    for (size_t i = 0; i < clip.size(); ++i) {
        EncInputFrame in{clip[i].y.data(), clip[i].u.data(), clip[i].v.data(), 0};
        EncOutputBuffer out{buffer.data(), static_cast<uint32_t>(buffer.size())};
        uint32_t next = 1;
        ASSERT_EQ(encEncodeFrame(e.get(), &in, &out, static_cast<uint32_t>(3 * i), &next), 0);
        // The planes are copied after each call because the next picture may replace them. They
        // are read as one run of width times height, so there is no padding between rows.
        expected.insert(expected.end(), e->recon.y.data, e->recon.y.data + 128 * 96);
        expected.insert(expected.end(), e->recon.u.data, e->recon.u.data + 64 * 48);
        expected.insert(expected.end(), e->recon.v.data, e->recon.v.data + 64 * 48);
    }
    e.reset(); // closes the file
    // Comparing whole vectors also checks the length: 12288 + 3072 + 3072 = 18432 bytes per
    // picture, 55296 for the three.
    EXPECT_EQ(mwktest::readFile(path), expected);
}

TEST(EncApi, RectangularSlicesAndLumaOnlyCode)
{
    // FFmpeg reads no rectangular slices; these settings (which no setter reaches) must code
    // without failing and stay inside their buffers.
    const std::vector<YuvFrame> clip = mwktest::lavfiClip("testsrc2", 112, 80, 6);
    ASSERT_EQ(clip.size(), 6u);
    // Variant 0 asks for far too many macroblocks per slice, variant 1 combines short slices with
    // rate control and luma only, and variant 2 combines short slices with an option switched on.
    for (int variant = 0; variant < 3; ++variant) {
        RunConfig cfg;
        cfg.format = 6;
        cfg.width = 112;
        cfg.height = 80;
        cfg.options[1] = variant == 2 ? 1 : 0;
        cfg.bitRate = variant == 1 ? 20000 : 0;
        EncContext* c = openEncoder(cfg);
        ASSERT_TRUE(c);
        c->params->slicesByMbCount = 1;
        c->params->mbsPerSlice = variant == 0 ? 1000 : 3;
        c->params->lumaOnly = variant == 1 ? 1 : 0;
        std::vector<uint8_t> buffer(40000);
        for (size_t i = 0; i < clip.size(); ++i) {
            EncInputFrame in{clip[i].y.data(), clip[i].u.data(), clip[i].v.data(), 0};
            EncOutputBuffer out{buffer.data(), static_cast<uint32_t>(buffer.size())};
            uint32_t next = 1;
            EXPECT_EQ(encEncodeFrame(c, &in, &out, static_cast<uint32_t>(3 * i), &next), 0)
                << variant << " " << i;
        }
        // A slice cannot be longer than a row: the 1000 is cut to the 112 / 16 = 7 macroblocks of
        // a row, while 3 fits and is kept.
        EXPECT_EQ(c->params->mbsPerSlice, variant == 0 ? c->mbsPerRow : 3u);
        encClose(c);
    }
}

TEST(EncApi, RateControlApproachesTheBudget)
{
    RunConfig cfg;
    cfg.bitRate = 24000; // 2400 bits per picture at 10 pictures per second
    // Keeps periodic intra pictures, which cost many more bits, out of the measured half.
    cfg.intraPeriod = 0;
    const std::vector<YuvFrame> clip = mwktest::lavfiClip("testsrc2", 128, 96, 20);
    ASSERT_EQ(clip.size(), 20u);
    const RunResult r = encodeClip(cfg, clip);
    ASSERT_TRUE(r.ok);
    double bits = 0;
    // Only the last ten pictures count, which leaves out the intra picture at the start and gives
    // the control time to settle. The mean must then lie between 1200 and 3600 bits.
    for (size_t i = 10; i < r.pictures.size(); ++i) bits += 8.0 * r.pictures[i].size();
    const double mean = bits / 10;
    EXPECT_GT(mean, 2400 * 0.5);
    EXPECT_LT(mean, 2400 * 1.5);
}

} // namespace

// Our encoder's streams decode to exactly the encoder's own reconstruction, every picture and
// every sample, over sizes, quantisers, intra periods, every option set and the engine's
// three-level layered streams with reference buffering; once with the plain kernels on both
// sides and once with those the processor test picks. A stream coded with the vector kernels and
// decoded with the plain ones drifts only as far as ffmpeg's decode does.
#include "codec/encoder/enc_context.h"
#include "tests/codec/decoder/h263_test_driver.h"
#include "tests/codec/encoder/coding/encoder_run.h"
#include "tests/support/kernel_choice.h"
#include "tests/support/yuv_clips.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

using mwktest::YuvFrame;

// Trailing members have defaults, so an entry in kCases names only what differs: {"sqcif_q1_1s",
// config(...)} runs 12 pictures of testsrc2 with no cut and one reference. A references value
// above 1 also turns on buffering in the decoder and keeps the case out of the test across
// kernels.
struct OwnCase {
    const char* name;
    RunConfig cfg;
    const char* source = "testsrc2";
    int frames = 12;
    bool sceneCut = false;
    uint32_t references = 1;
};

// Nothing here checks that format suits the size. The calls in this file pair 1 with 128x96, 2
// with 176x144 and 6 with the other sizes, and a new case has to keep to that.
RunConfig config(uint32_t format, int w, int h, uint32_t qp, uint32_t period)
{
    RunConfig c;
    c.format = format;
    c.width = w;
    c.height = h;
    c.qp = qp;
    c.intraPeriod = period;
    return c;
}

// Takes and returns a copy, so calls nest: option(option(c, 2, 1), 5, 1) sets bytes 2 and 5 and
// leaves c alone. The index is not checked.
RunConfig option(RunConfig c, int byte, uint8_t value)
{
    c.options[byte] = value;
    return c;
}

constexpr uint32_t kOneSecond = 30, kTenSeconds = 300;

// Black and white cells of 1 to 4 samples, shifting each picture: the largest transform
// coefficients 8-bit pixels give, so the levels and their dequantised values are near their
// limits.
std::vector<YuvFrame> contrastClip(int w, int h, int frames)
{
    std::vector<YuvFrame> clip;
    for (int i = 0; i < frames; ++i) {
        YuvFrame f = mwktest::flatFrame(w, h, 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // The cell size is fixed within a 16x16 block and changes from block to block: 1
                // at x = 0, 2 at x = 16, 4 at x = 48, then 1 again. In the second block of the top
                // row of picture 0, samples 16 and 17 are 0 and samples 18 and 19 are 255.
                const int cell = 1 + (x / 16 + y / 16) % 4;
                f.y[size_t(y) * w + x] = ((x + i) / cell + y / cell) % 2 ? 255 : 0;
            }
        // With an even chroma width, U has stripes one column wide and V stripes one row high.
        // Adding i swaps black and white in each new picture, so chroma changes at every sample.
        for (size_t k = 0; k < f.u.size(); ++k) {
            f.u[k] = (k + size_t(i)) % 2 ? 255 : 0;
            f.v[k] = (k / size_t(w / 2) + size_t(i)) % 2 ? 0 : 255;
        }
        clip.push_back(std::move(f));
    }
    return clip;
}

std::vector<YuvFrame> clipFor(const OwnCase& t)
{
    // Only "pan" and "contrast" are made specially. Any other name goes to lavfiClip as the name
    // of a source.
    const std::string source = t.source;
    std::vector<YuvFrame> clip =
        source == "pan"        ? mwktest::pannedStill(t.cfg.width, t.cfg.height, t.frames, 2, 1)
        : source == "contrast" ? contrastClip(t.cfg.width, t.cfg.height, t.frames)
                               : mwktest::lavfiClip(t.source, t.cfg.width, t.cfg.height, t.frames);
    // Replaces the second half, from picture 6 of 12 or 13 of 26. Luma becomes a ramp from 200 to
    // 239 that repeats every 40 columns and moves two columns a picture; at i = 6, column 0 holds
    // 212 and column 28 holds 200. Chroma keeps what flatFrame gave it.
    if (t.sceneCut)
        for (size_t i = clip.size() / 2; i < clip.size(); ++i) {
            clip[i] = mwktest::flatFrame(t.cfg.width, t.cfg.height, 235);
            for (size_t k = 0; k < clip[i].y.size(); ++k)
                clip[i].y[k] = uint8_t(200 + (k % size_t(t.cfg.width) + 2 * i) % 40);
        }
    return clip;
}

using mwktest::KernelChoice;
using mwktest::Kernels;

class OwnStreams : public ::testing::TestWithParam<std::tuple<OwnCase, Kernels>>
{
};

TEST_P(OwnStreams, DecodeToTheEncodersReconstruction)
{
    const OwnCase& t = std::get<0>(GetParam());
    // Held to the end of the body, so that the encoder and the decoder run under the same choice.
    // The exact comparison below depends on this, as the kernels' inverse transforms differ.
    const KernelChoice kernels(std::get<1>(GetParam()));
    const std::vector<YuvFrame> clip = clipFor(t);
    ASSERT_EQ(clip.size(), size_t(t.frames));
    const RunResult run = encodeClip(t.cfg, clip);
    ASSERT_TRUE(run.ok);
    dectest::DriverOptions o;
    o.referenceCount = t.references;
    o.buffering = t.references > 1;
    const dectest::DriverRun ours = dectest::decodeH263(run.stream, o);
    // The encoder may leave a picture out, and its entry is then empty. The decoder returns only
    // coded pictures, so k indexes its output and coded[k] the encoder's: if picture 2 is left
    // out, decoded picture 2 is compared with reconstruction 3.
    std::vector<size_t> coded;
    for (size_t i = 0; i < run.pictures.size(); ++i)
        if (!run.pictures[i].empty()) coded.push_back(i);
    ASSERT_EQ(ours.pictures.size(), coded.size());
    int intraPictures = 0;
    for (size_t k = 0; k < coded.size(); ++k) {
        SCOPED_TRACE(::testing::Message() << t.name << " picture " << coded[k]);
        const dectest::DriverPicture& p = ours.pictures[k];
        EXPECT_EQ(p.result, 0);
        EXPECT_EQ(p.pictureType == 0, bool(run.intra[coded[k]]));
        intraPictures += p.pictureType == 0;
        const mwktest::FrameDiff d = mwktest::compareFrames(p.frame, run.recon[coded[k]]);
        EXPECT_EQ(d.maxAbsDiff(), 0);
    }
    // Also fails a run in which nothing was coded, where both counts would be 0 and the loop would
    // check nothing.
    EXPECT_GE(intraPictures, 1);
    EXPECT_EQ(ours.liveFramesAfter, 0);
}

// The divisors go from coarse to fine, and the rest follows from them: 12, 6, 3 gives an intra
// period of 48 and a tick of 3.
RunConfig layered(uint32_t format, int w, int h, uint32_t d0, uint32_t d1, uint32_t d2)
{
    RunConfig c = config(format, w, h, 8, d0 * 4);
    c.options[4] = 1;
    c.levels = 3;
    c.divisors[0] = d0, c.divisors[1] = d1, c.divisors[2] = d2;
    c.tick = d2;
    c.sceneChange = true;
    c.targetRate = 30.0f;
    return c;
}

RunConfig slicesByBits(RunConfig c, uint32_t bits)
{
    c.slicesByBits = true;
    c.bitsPerSlice = bits;
    return c;
}

// The name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores. Lambdas called on the spot set the fields that the helpers do not reach.
const OwnCase kCases[] = {
    {"sqcif_q1_1s", config(1, 128, 96, 1, kOneSecond)},
    {"sqcif_q4_10s", config(1, 128, 96, 4, kTenSeconds)},
    {"custom_112x80_q10_1s", config(6, 112, 80, 10, kOneSecond), "mandelbrot"},
    {"custom_100x84_q20_10s", config(6, 100, 84, 20, kTenSeconds), "pan"},
    {"custom_116x96_q31_1s", config(6, 116, 96, 31, kOneSecond)},
    {"qcif_q10_10s", config(2, 176, 144, 10, kTenSeconds), "pan", 8},
    {"scene_cut",
     [] {
         // The encoder's sceneChange and the case's sceneCut are separate: the first sets the
         // encoder's option, the second puts the cut into the clip.
         RunConfig c = config(1, 128, 96, 10, kTenSeconds);
         c.sceneChange = true;
         return c;
     }(),
     "testsrc2", 12, true},
    {"umv_plain", option(config(1, 128, 96, 10, kTenSeconds), 0, 1), "pan"},
    {"umv_extended", option(config(6, 112, 80, 10, kTenSeconds), 0, 2), "pan"},
    {"advanced_prediction", option(config(1, 128, 96, 10, kTenSeconds), 1, 1), "pan"},
    {"deblocking", option(config(6, 112, 80, 10, kTenSeconds), 3, 1)},
    {"advanced_intra", option(config(1, 128, 96, 10, kOneSecond), 2, 1), "mandelbrot"},
    {"advanced_intra_mq", option(option(config(1, 128, 96, 4, kOneSecond), 2, 1), 5, 1)},
    // The vector dequantisers do not clip: levels near their limits would show a difference.
    {"advanced_intra_q25_contrast", option(config(1, 128, 96, 25, kOneSecond), 2, 1), "contrast",
     8},
    {"advanced_intra_q31_contrast", option(config(6, 112, 80, 31, kTenSeconds), 2, 1), "contrast",
     8},
    {"q28_contrast", config(1, 128, 96, 28, kOneSecond), "contrast", 8},
    {"mq_dquant",
     [] {
         RunConfig c = option(config(1, 128, 96, 4, kTenSeconds), 5, 1);
         c.bitRate = 30000;
         return c;
     }()},
    {"gob_headers",
     [] {
         RunConfig c = config(1, 128, 96, 10, kTenSeconds);
         c.gobInterval = 1;
         return c;
     }()},
    {"slices_by_bits", slicesByBits(config(1, 128, 96, 10, kTenSeconds), 600)},
    {"all_options",
     [] {
         // Byte 4 stays 0 here; only layered() sets it.
         RunConfig c = config(6, 112, 80, 6, kOneSecond);
         const uint8_t o[6] = {1, 1, 1, 1, 0, 1};
         std::copy(o, o + 6, c.options);
         return c;
     }(),
     "pan"},
    {"levels_112x80_12_6_3", layered(6, 112, 80, 12, 6, 3), "testsrc2", 26, true, 8},
    {"levels_128x96_16_8_4", layered(1, 128, 96, 16, 8, 4), "testsrc2", 26, true, 8},
};

// Coded with the kernels the processor test picks and decoded with the plain ones: the two
// inverse transforms differ by up to one step per sample, so intra pictures stay within one
// step and inter pictures drift no further than against ffmpeg's decode.
TEST(OwnStreamsAcrossKernels, VectorCodedPlainDecodedStaysWithinTheTransformsDrift)
{
    for (const OwnCase& t : kCases) {
        // These streams need the reference count and buffering that the test above passes, and the
        // decode below uses default options.
        if (t.references > 1) continue;
        SCOPED_TRACE(t.name);
        const std::vector<YuvFrame> clip = clipFor(t);
        const RunResult run = encodeClip(t.cfg, clip);
        ASSERT_TRUE(run.ok);
        dectest::DriverRun ours;
        {
            // Made after encodeClip has run and confined to this block, so it covers the decode
            // alone.
            const KernelChoice plain(Kernels::Plain);
            ours = dectest::decodeH263(run.stream);
        }
        std::vector<size_t> coded;
        for (size_t i = 0; i < run.pictures.size(); ++i)
            if (!run.pictures[i].empty()) coded.push_back(i);
        ASSERT_EQ(ours.pictures.size(), coded.size());
        for (size_t k = 0; k < coded.size(); ++k) {
            SCOPED_TRACE(::testing::Message() << "picture " << coded[k]);
            const mwktest::FrameDiff d =
                mwktest::compareFrames(ours.pictures[k].frame, run.recon[coded[k]]);
            // Byte 3 is the deblocking option. A filter run over samples that already differ by
            // one can widen the difference, so those intra pictures are held only to the PSNR
            // bound.
            if (run.intra[coded[k]] && !t.cfg.options[3]) {
                EXPECT_LE(d.maxAbsDiff(), 1);
            }
            // For 8-bit samples 45 dB is a mean squared error of about 2.1. A difference of one
            // step at every sample gives about 48 dB and passes.
            EXPECT_GE(d.minPsnr(), 45.0);
        }
    }
}

// Rectangular slices (one row high, SWI the slice's width less one), which no setter reaches:
// whole rows, and slices of three macroblocks with a shorter one at each row's end.
TEST(OwnStreamsRectangular, DecodeToTheEncodersReconstruction)
{
    const std::vector<YuvFrame> clip = mwktest::lavfiClip("testsrc2", 112, 80, 6);
    ASSERT_EQ(clip.size(), 6u);
    // The picture is 7 macroblocks wide, so 1000 gives one slice of 7 in each row, and 3 gives
    // slices of 3, 3 and 1.
    for (uint32_t perSlice : {1000u, 3u}) {
        SCOPED_TRACE(::testing::Message() << "macroblocks per slice " << perSlice);
        RunConfig cfg = config(6, 112, 80, 8, kOneSecond);
        cfg.options[1] = perSlice == 3 ? 1 : 0;
        EncContext* c = openEncoder(cfg);
        ASSERT_TRUE(c);
        // Set on the open encoder before its first picture, since RunConfig has no field used for
        // this. That is why the test drives the encoder itself and does not call encodeClip.
        c->params->slicesByMbCount = 1;
        c->params->mbsPerSlice = perSlice;
        std::vector<uint8_t> stream, buffer(40000);
        std::vector<YuvFrame> recon;
        for (size_t i = 0; i < clip.size(); ++i) {
            EncInputFrame in{clip[i].y.data(), clip[i].u.data(), clip[i].v.data(), 0};
            // The size goes in as the buffer's capacity and is read back as the number of bytes
            // written. The buffer is reused, so the bytes are appended to the stream before the
            // next call.
            EncOutputBuffer out{buffer.data(), uint32_t(buffer.size())};
            uint32_t next = 1;
            ASSERT_EQ(encEncodeFrame(c, &in, &out, uint32_t(3 * i), &next), 0);
            stream.insert(stream.end(), buffer.begin(), buffer.begin() + out.size);
            // Taken after every call, while c->recon holds this picture, and before encClose. The
            // planes are as wide as the coded picture, so they are cropped to the source size.
            recon.push_back(mwktest::cropFrame(c->recon.y.data, int(c->params->codedWidth),
                                               c->recon.u.data, c->recon.v.data,
                                               int(c->params->codedWidth / 2), 112, 80));
        }
        encClose(c);
        const dectest::DriverRun ours = dectest::decodeH263(stream);
        // Every input adds a reconstruction here, so the counts match only if no picture was left
        // out, and i can index both lists.
        ASSERT_EQ(ours.pictures.size(), recon.size());
        for (size_t i = 0; i < recon.size(); ++i) {
            EXPECT_EQ(ours.pictures[i].result, 0) << i;
            EXPECT_EQ(mwktest::compareFrames(ours.pictures[i].frame, recon[i]).maxAbsDiff(), 0)
                << i;
        }
    }
}

// Runs each case once with each kernel choice. The suffix keeps the two names apart, as gtest
// refuses duplicates.
INSTANTIATE_TEST_SUITE_P(Encoder, OwnStreams,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::Values(Kernels::Plain, Kernels::Processor)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    mwktest::kernelsSuffix(std::get<1>(info.param));
                         });

} // namespace

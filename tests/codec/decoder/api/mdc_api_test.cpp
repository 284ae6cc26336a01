/*
 * Drives the mdc calls from load to free and checks the bitmaps they write, both against fixed
 * values and against the colour converter run over the same pictures decoded through the h263d
 * calls. Each test runs between a load and a free made by the fixture, which also closes the
 * handle a test leaves open. The 16-bit masks, the gamma table and the luminance stretch are set
 * without a handle, so they act on every handle and on direct converter calls, and can outlive a
 * test. Buffers are prefilled with 0xEE where a test must tell written bytes from untouched ones.
 */
#include "codec/decoder/api/h263d_api.h"
#include "codec/decoder/api/mdc_api.h"
#include "codec/decoder/api/mdc_handle.h"
#include "codec/decoder/decoder_test_hooks.h"
#include "codec/decoder/output/colour_converter.h"
#include "tests/codec/decoder/recording_renderer.h"
#include "tests/support/coded_streams.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace
{

DecoderOpenParams engineParams(uint32_t w, uint32_t h)
{
    return decEngineOpenParams(w, h);
}

// Raw H.263 pictures from ffmpeg: intra every third picture. Sizes that are not a standard
// format are written by h263p at the standard clock.
std::vector<std::vector<uint8_t>> ffmpegPictures(int w, int h, int frames)
{
    mwktest::TempDir dir;
    const bool standard = (w == 176 && h == 144) || (w == 352 && h == 288) || (w == 128 && h == 96);
    // With -g 3 the intra pictures are 0, 3 and 6, and the tests below index by that: 1, 2 and 4
    // are P pictures, 3 and 6 are points of recovery.
    const std::string options =
        standard ? "-c:v h263 -g 3 -f h263" : "-r 30000/1001 -c:v h263p -g 3 -f h263";
    const auto stream = mwktest::makeCodedStream(
        dir.path() + "/s.263", std::to_string(w) + "x" + std::to_string(h), frames, options);
    return mwktest::splitH263Pictures(stream);
}

class MdcTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(mdcLoad(nullptr, nullptr), 0); }
    void TearDown() override
    {
        // Null when the test never opened a handle or its last open failed.
        if (handle) {
            EXPECT_EQ(mdcClose(handle), 0);
        }
        // Creating a table while one exists keeps the old one, so a table left here would decide
        // the gamma of later tests.
        mdcDestroyGammaLookupTable();
        // Puts the 16 to 235 stretch back, since a test may end with another range in force.
        mdcCorrectLuminance(1, 16, 235);
        EXPECT_EQ(mdcFree(), 0);
    }
    // Overwrites the stored handle without closing it, so a test that opens twice must close the
    // first one itself.
    MdcHandle* open(uint32_t w, uint32_t h, uint32_t depth = 24)
    {
        DecoderOpenParams p = engineParams(w, h);
        handle = mdcOpen(&p, depth);
        return handle;
    }
    // Decodes into a buffer of exactly the bitmap's size (ASan sees any write past it).
    int decode(const std::vector<uint8_t>& bits, std::vector<uint8_t>& out)
    {
        // The call is given no output size, so out must already hold width x height x depth / 8
        // bytes. A failing call can write to it too, with black or the last good picture.
        return mdcDecodeFrame(handle, bits.data(), uint32_t(bits.size()), out.data(), nullptr,
                              nullptr, nullptr, nullptr);
    }
    MdcHandle* handle = nullptr;
};

TEST_F(MdcTest, LoadOpenAndTheLibraryThatLacksAnEntryPoint)
{
    // Both loads fail after the one in SetUp has succeeded, and the open below must still work: a
    // failed load leaves the earlier one usable.
    EXPECT_EQ(mdcLoad(nullptr, MWK_PARTIAL_DECODER), -1);
    EXPECT_EQ(mdcLoad(nullptr, "/nonexistent/libdecoder.so"), -1);
    DecoderOpenParams p = engineParams(100, 70);
    handle = mdcOpen(&p, 24);
    ASSERT_NE(handle, nullptr);
    // The open writes the size rounded up to multiples of 16 back into the caller's parameters:
    // 100 becomes 7 x 16 = 112 and 70 becomes 5 x 16 = 80.
    EXPECT_EQ(p.words[1], 112u);
    EXPECT_EQ(p.words[2], 80u);
    EXPECT_EQ(handle->width, 100u); // the caller's size is what the buffers have
    EXPECT_EQ(handle->height, 70u);
    EXPECT_EQ(handle->firstCall, 1);
    DecoderOpenParams zero = engineParams(0, 0);
    EXPECT_EQ(mdcOpen(&zero, 24), nullptr);
}

TEST_F(MdcTest, MasksOfTheLayout)
{
    // An accepted mask is one unbroken run of bits inside the low 16, not empty and not shared
    // with another mask; red and blue may trade places. 0xF800 and 0x0FE0 share bit 0x0800. The
    // masks of the 9-bit case do not overlap, so there the width alone is refused.
    struct Case {
        uint32_t r, g, b;
        int result;
    } cases[] = {
        {0x7C00, 0x03E0, 0x001F, 0},   {0xF800, 0x07E0, 0x001F, 0},
        {0x001F, 0x07E0, 0xF800, 0},   {0xF800, 0x0FE0, 0x001F, -1}, // overlap
        {0x0F0F, 0x00F0, 0x0000, -1},  {0x0F0F, 0x00F0, 0xF000, -1}, // two runs
        {0x1FF, 0x3E00, 0xC000, -1},                                 // 9 bits
        {0x10000, 0x03E0, 0x001F, -1}, {0x80000000, 0x03E0, 0x001F, -1},
        {0, 0x03E0, 0x001F, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mdcSet16BitRGBMask(c.r, c.g, c.b), c.result) << std::hex << c.r << " " << c.g;
    // 0x7C00/0x03E0/0x001F packs white as 0x7FFF; RGB565 as 0xFFFF.
    std::vector<uint8_t> y(16 * 16, 235), uv(64, 128), out(16 * 16 * 2);
    ColourConverter* c = ccvtCreate(nullptr);
    uint16_t status = 0;
    mdcSet16BitRGBMask(0x7C00, 0x03E0, 0x001F);
    ccvtConvertFull(16, y.data(), uv.data(), uv.data(), 16, 16, 0, out.data(), c, nullptr, &status);
    EXPECT_EQ(out[0] | out[1] << 8, 0x7FFF);
    // The converter made above is kept, so new masks must take effect on the next conversion
    // without creating it again.
    mdcSet16BitRGBMask(0xF800, 0x07E0, 0x001F);
    ccvtConvertFull(16, y.data(), uv.data(), uv.data(), 16, 16, 0, out.data(), c, nullptr, &status);
    EXPECT_EQ(out[0] | out[1] << 8, 0xFFFF);
    // Red (82, 90, 240) in RGB565 and in BGR565.
    std::vector<uint8_t> ry(256, 82), ru(64, 90), rv(64, 240);
    ccvtConvertFull(16, ry.data(), ru.data(), rv.data(), 16, 16, 0, out.data(), c, nullptr,
                    &status);
    EXPECT_EQ(out[0] | out[1] << 8, 0xF800);
    // With the red and blue masks exchanged, the same red fills the low five bits instead of the
    // high five.
    mdcSet16BitRGBMask(0x001F, 0x07E0, 0xF800);
    ccvtConvertFull(16, ry.data(), ru.data(), rv.data(), 16, 16, 0, out.data(), c, nullptr,
                    &status);
    EXPECT_EQ(out[0] | out[1] << 8, 0x001F);
    ccvtDestroy(c, &status);
}

TEST_F(MdcTest, GammaTable)
{
    mdcCreateGammaLookupTable(1.0);
    const uint8_t* t = dectest::mdcGammaTable();
    ASSERT_NE(t, nullptr);
    // Entries are cut down to whole numbers, not rounded, so even gamma 1.0 is not quite the
    // identity: 33 and 37 each come out one lower, while both ends are exact.
    EXPECT_EQ(t[33], 32);
    EXPECT_EQ(t[37], 36);
    EXPECT_EQ(t[0], 0);
    EXPECT_EQ(t[255], 255);
    mdcCreateGammaLookupTable(2.2); // the first table stays
    EXPECT_EQ(dectest::mdcGammaTable()[33], 32);
    mdcDestroyGammaLookupTable();
    EXPECT_EQ(dectest::mdcGammaTable(), nullptr);
    mdcCreateGammaLookupTable(0.0); // taken as 0.7
    // Entry i is 255 x (i / 255)^0.7 with the fraction dropped: i = 2 gives 8.56 and is stored as
    // 8, i = 4 gives 13.91 and is stored as 13.
    const uint8_t expected[] = {0, 5, 8, 11, 13, 16, 18, 20};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(dectest::mdcGammaTable()[i], expected[i]) << i;
    EXPECT_EQ(dectest::mdcGammaTable()[128], 157);
    EXPECT_EQ(dectest::mdcGammaTable()[200], 215);
}

TEST_F(MdcTest, LuminanceStretchFromLowAndHigh)
{
    EXPECT_EQ(mdcCorrectLuminance(1, 16, 235), 0);
    // A 2 x 2 picture with a single neutral chroma pair, so the three bytes of a pixel are equal
    // and out[0], out[3] and out[6] stand for the first three luma samples.
    std::vector<uint8_t> y = {16, 126, 235, 20}, uv(1, 128), out(12);
    uint16_t status = 0;
    ccvtConvertFull(24, y.data(), uv.data(), uv.data(), 2, 2, 0, out.data(), nullptr, nullptr,
                    &status);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[3], 128); // round(110 x 255 / 219)
    EXPECT_EQ(out[6], 255);
    EXPECT_EQ(mdcCorrectLuminance(0, 0, 0), 0);
    ccvtConvertFull(24, y.data(), uv.data(), uv.data(), 2, 2, 0, out.data(), nullptr, nullptr,
                    &status);
    // With the stretch off, luma 16 passes through unchanged instead of becoming 0.
    EXPECT_EQ(out[0], 16);
    EXPECT_EQ(mdcCorrectLuminance(1, 50, 50), 0); // an infinite scale stays defined
}

// mdcDecodeFrame's RGB against the colour converter over the pictures the decoder draws.
TEST_F(MdcTest, RgbIsTheConverterOverTheDecodedPictures)
{
    const auto pictures = ffmpegPictures(176, 144, 6);
    ASSERT_EQ(pictures.size(), 6u);
    // The pictures seed the fuzz target: size byte 2 (176 x 144, 24 bits), length-prefixed.
    if (const char* bin = std::getenv("MWK_BINARY_DIR")) {
        const auto seeds = std::filesystem::path(bin) / "fuzz-seeds/mdc_decode_fuzz";
        std::filesystem::create_directories(seeds);
        std::vector<uint8_t> seed{2};
        for (const auto& pic : pictures) {
            // The length takes two bytes, low byte first: 300 is written as 0x2C, 0x01. The format
            // therefore carries pictures of at most 65535 bytes.
            seed.push_back(uint8_t(pic.size()));
            seed.push_back(uint8_t(pic.size() >> 8));
            seed.insert(seed.end(), pic.begin(), pic.end());
        }
        mwktest::writeFile((seeds / "qcif.bin").string(), seed);
    }

    // The pictures themselves, through the decoder API and a recording renderer.
    std::vector<std::vector<uint8_t>> expected;
    {
        dectest::BindRecordingDraw bind;
        dectest::RecordingRenderer rec;
        DecoderOpenParams p = engineParams(176, 144);
        DecoderInstance* d = h263dOpen(&p);
        ASSERT_NE(d, nullptr);
        const StoreKey all{KEY_SCOPE_ALL, 0, 0, 0};
        ASSERT_EQ(h263dSetRenderer(d, &rec, &all), 0);
        uint8_t first = 1;
        for (const auto& pic : pictures)
            EXPECT_EQ(h263dDecodeFrame(d, pic.data(), uint32_t(pic.size()), &first, nullptr), 0);
        EXPECT_EQ(h263dClose(d), 0);
        ASSERT_EQ(rec.drawn.size(), 6u);
        ColourConverter* c = ccvtCreate(nullptr);
        for (const auto& drawn : rec.drawn) {
            std::vector<uint8_t> rgb(176 * 144 * 3);
            const uint8_t* y = drawn.pixels.data();
            uint16_t status = 0;
            // The drawn planes lie back to back: 25344 bytes of luma, then U at 25344 and V at
            // 25344 x 5 / 4 = 31680, each chroma plane being 88 x 72 = 6336 bytes.
            ccvtConvert(24, y, y + 176 * 144, y + 176 * 144 * 5 / 4, 176, 144, 176, 144, 0,
                        rgb.data(), c, nullptr, &status);
            EXPECT_EQ(status, 0);
            expected.push_back(rgb);
        }
        ccvtDestroy(c, nullptr);
    }
    mdcLoad(nullptr, nullptr); // the built-in renderer again
    // Balances the extra load just made, so SetUp's load still serves the open below and is left
    // for TearDown to free.
    mdcFree();
    ASSERT_NE(open(176, 144), nullptr);
    for (size_t i = 0; i < pictures.size(); ++i) {
        std::vector<uint8_t> out(176 * 144 * 3, 0xEE);
        // Both start at values the call must replace: time with the picture's own, timeB with the
        // all-ones mark for no B picture.
        uint32_t time = 12345, timeB = 0;
        ASSERT_EQ(mdcDecodeFrame(handle, pictures[i].data(), uint32_t(pictures[i].size()),
                                 out.data(), &time, nullptr, &timeB, nullptr),
                  0);
        EXPECT_EQ(timeB, 0xFFFFFFFFu); // not a PB frame
        EXPECT_NE(time, 12345u);
        EXPECT_TRUE(out == expected[i]) << "picture " << i;
    }
    // Top row first: testsrc's top rows differ from its bottom rows.
    EXPECT_FALSE(std::equal(expected[0].begin(), expected[0].begin() + 176 * 3,
                            expected[0].end() - 176 * 3));
}

// Failing calls at sizes that are not multiples of 16, into buffers of exactly that size.
class MdcFallbackTest : public MdcTest, public ::testing::WithParamInterface<std::pair<int, int>>
{
};

TEST_P(MdcFallbackTest, FirstFailureIsBlackLaterFailureKeepsTheLastGoodPicture)
{
    const auto [w, h] = GetParam();
    const auto pictures = ffmpegPictures(w, h, 7);
    ASSERT_GE(pictures.size(), 5u);
    if (const char* bin = std::getenv("MWK_BINARY_DIR")) {
        const auto seeds = std::filesystem::path(bin) / "fuzz-seeds/mdc_decode_fuzz";
        std::filesystem::create_directories(seeds);
        std::vector<uint8_t> seed{uint8_t(w == 100 ? 0 : 1)};
        for (const auto& pic : pictures) {
            seed.push_back(uint8_t(pic.size()));
            seed.push_back(uint8_t(pic.size() >> 8));
            seed.insert(seed.end(), pic.begin(), pic.end());
        }
        mwktest::writeFile((seeds / (std::to_string(w) + ".bin")).string(), seed);
    }
    ASSERT_NE(open(w, h), nullptr);
    // The exact bitmap, not the rounded one: 100 x 84 takes 25200 bytes, while the 112 x 96 that
    // is decoded would take 32256 and run past the end.
    const size_t n = size_t(w) * h * 3;
    std::vector<uint8_t> out(n, 0xEE);
    // A stream entered at a P picture: nothing to predict from.
    EXPECT_LT(decode(pictures[1], out), 0);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0; }));
    // Until the intra picture, -2.
    std::fill(out.begin(), out.end(), 0xEE);
    EXPECT_EQ(decode(pictures[2], out), -2);
    ASSERT_EQ(decode(pictures[3], out), 0);
    // A copy, because out is refilled and overwritten by the calls that follow.
    const std::vector<uint8_t> good = out;
    EXPECT_FALSE(std::all_of(good.begin(), good.end(), [](uint8_t b) { return b == 0; }));
    // A picture cut inside its header: the last good picture.
    std::vector<uint8_t> cut(pictures[4].begin(), pictures[4].begin() + 4);
    // Four bytes hold the 22-bit start code, the 8-bit TR and only two bits of PTYPE, so the
    // header cannot be read to its end.
    std::fill(out.begin(), out.end(), 0xEE);
    EXPECT_LT(decode(cut, out), 0);
    EXPECT_TRUE(out == good);
    // Gamma applies to the fallback as well, over exactly the bitmap.
    mdcCreateGammaLookupTable(0.5);
    std::fill(out.begin(), out.end(), 0xEE);
    // This time picture 4 is whole, but it is a P picture after a failure, so it is refused and
    // the fallback is written again, now through the gamma table.
    EXPECT_LT(decode(pictures[4], out), 0); // still waiting for an intra picture
    EXPECT_EQ(out[0], dectest::mdcGammaTable()[good[0]]);
    // The intra picture recovers.
    mdcDestroyGammaLookupTable();
    EXPECT_EQ(decode(pictures[6], out), 0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, MdcFallbackTest,
                         ::testing::Values(std::pair{100, 84}, std::pair{116, 96}));

TEST_F(MdcTest, SixteenBitOutputIgnoresGamma)
{
    const auto pictures = ffmpegPictures(176, 144, 1);
    ASSERT_EQ(pictures.size(), 1u);
    ASSERT_NE(open(176, 144, 16), nullptr);
    std::vector<uint8_t> plain(176 * 144 * 2), gamma(176 * 144 * 2);
    ASSERT_EQ(decode(pictures[0], plain), 0);
    // Closed here because the next open replaces the stored handle; the second decode then starts
    // from a fresh decoder, and only the gamma table differs.
    EXPECT_EQ(mdcClose(handle), 0);
    ASSERT_NE(open(176, 144, 16), nullptr);
    // Strong enough to show if it were applied: at gamma 0.3 a level of 128 would become 207.
    mdcCreateGammaLookupTable(0.3);
    ASSERT_EQ(decode(pictures[0], gamma), 0);
    EXPECT_TRUE(plain == gamma);
}

TEST_F(MdcTest, PicturesOfAnotherSizeAreRefused)
{
    // A QCIF stream into a 128 x 96 bitmap: refused, nothing written past the buffer.
    const auto pictures = ffmpegPictures(176, 144, 2);
    ASSERT_EQ(pictures.size(), 2u);
    ASSERT_NE(open(128, 96), nullptr);
    // Holds 36864 bytes, while a 176 x 144 picture at 24 bits needs 76032, so the size has to be
    // refused before any conversion at the stream's size.
    std::vector<uint8_t> out(128 * 96 * 3, 0xEE);
    EXPECT_LT(decode(pictures[0], out), 0);
    EXPECT_LT(decode(pictures[1], out), 0);
}

} // namespace

// ffmpeg's H.263 streams through h263dDecodeFrame, opened as the engine opens the decoder, give
// exactly the pictures of the core's own test driver.
#include "codec/decoder/h263d_api.h"
#include "tests/codec/decoder/h263_test_driver.h"
#include "tests/codec/decoder/recording_renderer.h"
#include "tests/support/h263_ffmpeg_streams.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{

class H263dStreams : public ::testing::TestWithParam<mwktest::FfmpegH263Stream>
{
};

TEST_P(H263dStreams, SameAsTheCoreDriver)
{
    const mwktest::FfmpegH263Stream& s = GetParam();
    mwktest::TempDir dir;
    const std::vector<uint8_t> stream = mwktest::makeFfmpegH263(s, dir);
    ASSERT_FALSE(stream.empty());
    dectest::DriverOptions options;
    options.referenceCount = 8;
    options.buffering = true;
    const dectest::DriverRun expected = dectest::decodeH263(stream, options);

    ASSERT_EQ(h263dLoadAndLinkRenderer(nullptr), 0);
    dectest::BindRecordingDraw bind;
    dectest::RecordingRenderer rec;
    DecoderOpenParams p = decEngineOpenParams(uint32_t(s.width), uint32_t(s.height));
    DecoderInstance* d = h263dOpen(&p);
    ASSERT_NE(d, nullptr);
    const StoreKey all{KEY_SCOPE_ALL, 0, 0, 0};
    ASSERT_EQ(h263dSetRenderer(d, &rec, &all), 0);
    // One call per picture, cut at the byte-aligned picture start codes.
    std::vector<size_t> starts;
    for (size_t i = 0; i + 2 < stream.size(); ++i)
        if (stream[i] == 0 && stream[i + 1] == 0 && (stream[i + 2] & 0xFC) == 0x80)
            starts.push_back(i);
    starts.push_back(stream.size());
    uint8_t first = 1;
    for (size_t k = 0; k + 1 < starts.size(); ++k) {
        uint32_t consumed = 0;
        const uint32_t length = uint32_t(starts[k + 1] - starts[k]);
        EXPECT_EQ(h263dDecodeFrame(d, stream.data() + starts[k], length, &first, &consumed), 0)
            << "picture " << k;
        EXPECT_LE(consumed, length);
    }
    EXPECT_EQ(h263dClose(d), 0);
    EXPECT_EQ(h263dFree(), 0);

    std::vector<const dectest::DriverPicture*> shown;
    for (const auto& pic : expected.pictures)
        if (pic.shown) shown.push_back(&pic);
    ASSERT_EQ(rec.drawn.size(), shown.size());
    for (size_t i = 0; i < shown.size(); ++i) {
        const auto& drawn = rec.drawn[i];
        const int w = int(drawn.image ? drawn.pictureWidth : 0), h = int(drawn.pictureHeight);
        ASSERT_EQ(w, shown[i]->frame.width);
        ASSERT_EQ(h, shown[i]->frame.height);
        // The drawn buffer is the rounded size; its picture is the top-left part.
        const int bw = (w + 15) / 16 * 16, bh = (h + 15) / 16 * 16;
        const uint8_t* y = drawn.pixels.data();
        const mwktest::YuvFrame got =
            mwktest::cropFrame(y, bw, y + bw * bh, y + bw * bh * 5 / 4, bw / 2, w, h);
        EXPECT_TRUE(got.y == shown[i]->frame.y && got.u == shown[i]->frame.u &&
                    got.v == shown[i]->frame.v)
            << "picture " << i;
    }
}

std::vector<mwktest::FfmpegH263Stream> decodable()
{
    std::vector<mwktest::FfmpegH263Stream> out;
    for (const auto& s : mwktest::ffmpegH263Streams())
        if (!s.refused) out.push_back(s);
    return out;
}

INSTANTIATE_TEST_SUITE_P(Ffmpeg, H263dStreams, ::testing::ValuesIn(decodable()),
                         [](const auto& info) { return info.param.name; });

} // namespace

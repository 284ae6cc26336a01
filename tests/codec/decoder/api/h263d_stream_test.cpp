// ffmpeg's H.263 streams through h263dDecodeFrame, opened as the engine opens the decoder, give
// exactly the pictures of the core's own test driver; long H.263 and MPEG-4 streams keep the
// number of live frames bounded with segment buffering on and off.
#include "codec/decoder/api/h263d_api.h"
#include "codec/decoder/decoder_test_hooks.h"
#include "codec/decoder/output/picture_store.h"
#include "tests/codec/decoder/h263_test_driver.h"
#include "tests/codec/decoder/recording_renderer.h"
#include "tests/support/h263_ffmpeg_streams.h"
#include "tests/support/m4v_streams.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// Opened as the engine opens it (buffering, eight references, so with a segment reference
// store), with segment buffering on or off: the frames alive at any time stay a small number
// however long the stream runs.
TEST(H263dReferences, LiveFramesStayBoundedWithSegmentBufferingOnAndOff)
{
    constexpr int kPictures = 240;
    mwktest::TempDir dir;
    mwktest::FfmpegH263Stream h263{
        "long", "h263", 176, 144, "30000/1001", "-qscale:v 12 -g 1000", kPictures, {}, false};
    mwktest::M4vStreamSpec m4;
    m4.frames = kPictures;
    m4.options = "-qscale:v 12 -g 1000";
    const std::vector<uint8_t> streams[] = {mwktest::makeFfmpegH263(h263, dir),
                                            mwktest::makeFfmpegM4v(m4, dir)};
    ASSERT_EQ(h263dLoadAndLinkRenderer(nullptr), 0);
    for (int k = 0; k < 2; ++k) {
        const std::vector<uint8_t>& stream = streams[k];
        ASSERT_FALSE(stream.empty());
        for (int segmentBuffering : {1, 0}) {
            SCOPED_TRACE(std::string(k ? "MPEG-4" : "H.263") + ", segment buffering " +
                         std::to_string(segmentBuffering));
            const int before = dectest::liveFrameCount();
            DecoderOpenParams p = decEngineOpenParams(176, 144);
            DecoderInstance* d = h263dOpen(&p);
            ASSERT_NE(d, nullptr);
            ASSERT_EQ(h263dSetReferenceSegmentBuffering(d, segmentBuffering), 0);
            uint8_t first = 1;
            size_t at = 0;
            int decoded = 0, peak = 0;
            while (at < stream.size()) {
                uint32_t consumed = 0;
                const int r = h263dDecodeFrame(d, stream.data() + at, uint32_t(stream.size() - at),
                                               &first, &consumed);
                ASSERT_GE(r, 0) << "at byte " << at;
                ASSERT_GT(consumed, 0u) << "at byte " << at;
                decoded += r == 0;
                at += consumed;
                peak = std::max(peak, dectest::liveFrameCount() - before);
            }
            EXPECT_GE(decoded, kPictures);
            // The open makes ten frames: the eight references and the picture being decoded
            // fit in them (a leak of one frame per picture made 190 of 200).
            EXPECT_LE(peak, 12);
            EXPECT_EQ(h263dClose(d), 0);
            EXPECT_EQ(dectest::liveFrameCount(), before);
        }
    }
    EXPECT_EQ(h263dFree(), 0);
}

} // namespace

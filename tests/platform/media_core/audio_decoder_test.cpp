// The FFmpeg core's sound decoding from a demuxed stream, against ffmpeg's own decode to
// 16-bit PCM with -ac 2: the same samples, six channels mixed down as ffmpeg mixes them.
#include "platform/media_core/audio_decoder.h"
#include "platform/media_core/demuxer.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/packet.h>
}

namespace
{

TEST(MediaCoreAudio, DemuxedStreamsDecodeAsFfmpegDecodesThem)
{
    ASSERT_TRUE(mwktest::requireTool("ffmpeg"));
    mwktest::TempDir dir;
    struct Case {
        const char* file;
        const char* args;
        int channels; // in the clip
    } cases[] = {
        {"a.mp4", "-f lavfi -i sine=f=440:r=44100 -t 1 -c:a aac", 1},
        {"b.mkv", "-f lavfi -i sine=f=300:r=22050 -t 1 -ac 6 -c:a pcm_s16le", 6},
        {"c.mp3", "-f lavfi -i sine=f=500:r=32000 -t 1 -ac 2 -c:a libmp3lame", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string clip = dir.file(c.file), raw = dir.file("ref.raw");
        mwktest::runFfmpeg(std::string(c.args) + " " + mwktest::shellQuote(clip));
        mwktest::runFfmpeg("-i " + mwktest::shellQuote(clip) + " -f s16le -ac " +
                           std::to_string(std::min(c.channels, 2)) + " " +
                           mwktest::shellQuote(raw));
        const std::vector<uint8_t> expected = mwktest::readFile(raw);

        mcore::OpenResult result{};
        const auto demuxer = mcore::Demuxer::Open(clip, &result);
        ASSERT_TRUE(demuxer);
        ASSERT_EQ(demuxer->Streams().size(), 1u);
        const mcore::StreamInfo& s = demuxer->Streams()[0];
        EXPECT_EQ(s.channels, c.channels);
        const auto decoder = mcore::AudioDecoder::Open(demuxer->CodecParameters(s.index));
        ASSERT_TRUE(decoder);
        EXPECT_EQ(decoder->OutputChannels(), std::min(c.channels, 2));
        EXPECT_EQ(decoder->Rate(), s.sampleRate);
        std::vector<uint8_t> pcm;
        AVPacket* packet = av_packet_alloc();
        while (demuxer->ReadPacket(packet)) ASSERT_TRUE(decoder->DecodePacket(packet, pcm));
        av_packet_free(&packet);
        // ffmpeg also gives out what the decoder holds at the end; what both have is the same.
        ASSERT_GT(pcm.size(), expected.size() * 9 / 10);
        const size_t n = std::min(pcm.size(), expected.size());
        int worst = 0;
        for (size_t i = 0; i + 1 < n; i += 2) {
            const int a = int16_t(pcm[i] | pcm[i + 1] << 8),
                      b = int16_t(expected[i] | expected[i + 1] << 8);
            worst = std::max(worst, std::abs(a - b));
        }
        EXPECT_LE(worst, 1);
    }
}

} // namespace

// The sound exporter: a sound track decoded, mixed and resampled by libswresample into the
// format the exporter was given, as 16-bit big-endian samples behind a 42-byte 'snd ' header.

#include "platform/avguard/guard.h"
#include "platform/media_core/audio_decoder.h"
#include "platform/media_core/demuxer.h"
#include "platform/quicktime/movie_model.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

namespace
{

constexpr OSErr kExportFailed = -2019; // the track's sound cannot be decoded

void PutBE16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

void PutBE32(uint8_t* p, uint32_t v)
{
    PutBE16(p, uint16_t(v >> 16));
    PutBE16(p + 2, uint16_t(v));
}

// A format-1 'snd ' resource header: one sampled-sound data type, one buffer command pointing
// at the sound header that follows it.
void WriteHeader(uint8_t* p, int channels, uint32_t frames, uint32_t rate)
{
    // The zeros stand for the fields not written below: the command's first parameter, the data
    // pointer, the loop points and the encoding.
    std::memset(p, 0, kSoundHeaderBytes);
    PutBE16(p + 0, 1);                           // format
    PutBE16(p + 2, 1);                           // data types
    PutBE16(p + 4, 5);                           // sampled sound
    PutBE32(p + 6, channels == 2 ? 0xA0 : 0x80); // stereo or mono
    PutBE16(p + 10, 1);                          // commands
    PutBE16(p + 12, 0x8051);                     // buffer command, data offset
    // Format and data type take 10 bytes, the command count 2 and the command 8, so the sound
    // header starts at 20; its own 22 bytes make up the 42.
    PutBE32(p + 16, 20);                         // the sound header's offset
    PutBE32(p + 24, frames);
    // The rate is 16.16 fixed point: 22050 becomes 0x56220000. It has to stay below 65536 or the
    // shift loses its top bits.
    PutBE32(p + 28, rate << 16);
    p[41] = 60; // base frequency
}

// Fills a buffer of fixed size with one track's sound. The caller sizes and zeroes the buffer
// beforehand: its length decides how far Run decodes, and frames that no packet covers keep their
// zeros. One object serves one Run.
class SoundDecoder
{
public:
    SoundDecoder(std::vector<int16_t>& out, int channels, uint32_t rate, int64_t first)
        : m_out(out), m_channels(channels), m_rate(rate), m_first(first)
    {
    }
    ~SoundDecoder()
    {
        swr_free(&m_swr);
        av_packet_free(&m_packet);
    }

    bool Run(const TrackRecord& track)
    {
        std::unique_ptr<mcore::Demuxer> d = mcore::Demuxer::Open(track.movie->path, nullptr, "mov");
        if (!d) return false;
        std::unique_ptr<mcore::AudioDecoder> dec =
            mcore::AudioDecoder::Open(d->CodecParameters(track.stream));
        m_packet = av_packet_alloc();
        if (!dec || !m_packet || !StartResampler(dec->OutputChannels(), dec->Rate())) return false;
        const int inChannels = dec->OutputChannels();
        // The first output frame past the buffer, counted from movie time 0 like m_position, so
        // decoding can stop before the end of the file.
        const int64_t end = m_first + int64_t(m_out.size() / size_t(m_channels));
        bool placed = false;
        std::vector<uint8_t> pcm;
        while (m_position < end && d->ReadPacket(m_packet)) {
            if (m_packet->stream_index != track.stream || m_packet->size <= 0) continue;
            pcm.clear();
            if (!dec->DecodePacket(m_packet, pcm)) return false;
            // Packets outside the edit list prime the decoder; their sound is not the track's.
            if (m_packet->flags & AV_PKT_FLAG_DISCARD) continue;
            if (!placed && m_packet->pts != AV_NOPTS_VALUE) {
                // Only the first kept packet with a timestamp sets the position; the sound after
                // it follows by frame count. A pts of 1024 in a 1/44100 time base lands on frame
                // 512 at 22050 Hz.
                m_position = av_rescale_q_rnd(m_packet->pts, AVRational{track.tbNum, track.tbDen},
                                              AVRational{1, int(m_rate)}, AV_ROUND_NEAR_INF);
                placed = true;
            }
            const int frames = int(pcm.size() / (sizeof(int16_t) * size_t(inChannels)));
            const uint8_t* in = pcm.data();
            if (frames > 0 && !Convert(&in, frames)) return false;
        }
        // The resampler holds back some input for its filter, so the tail comes out only with this
        // flush. Whatever reaches past the end of the buffer is dropped in Convert.
        return Convert(nullptr, 0);
    }

private:
    bool StartResampler(int inChannels, int inRate)
    {
        AVChannelLayout in{}, out{};
        av_channel_layout_default(&in, inChannels);
        av_channel_layout_default(&out, m_channels);
        // The options keep their own copies of the layouts, so both can be released whether or not
        // this succeeds.
        const int r = swr_alloc_set_opts2(&m_swr, &out, AV_SAMPLE_FMT_S16, int(m_rate), &in,
                                          AV_SAMPLE_FMT_S16, inRate, 0, nullptr);
        av_channel_layout_uninit(&in);
        av_channel_layout_uninit(&out);
        return r >= 0 && swr_init(m_swr) >= 0;
    }

    // Resamples `frames` frames (null: what the resampler still holds) and places the result.
    bool Convert(const uint8_t** in, int frames)
    {
        // This is an upper bound on the frames the call can give, including those held from
        // earlier input; the real count comes from swr_convert.
        const int room = swr_get_out_samples(m_swr, frames);
        if (room < 0) return false;
        if (room == 0) return true;
        const size_t bytes = size_t(room) * sizeof(int16_t) * size_t(m_channels);
        // The canary lies directly behind the room promised to swr_convert, so a write past it
        // fails the export instead of going unnoticed.
        m_buffer.resize(bytes + avguard::kCanaryBytes);
        avguard::Arm(m_buffer.data() + bytes);
        uint8_t* outPlanes[1] = {m_buffer.data()};
        const int got = swr_convert(m_swr, outPlanes, room, in, frames);
        if (!avguard::Intact(m_buffer.data() + bytes) || got < 0) return false;
        const int16_t* s = reinterpret_cast<const int16_t*>(m_buffer.data());
        const int64_t total = int64_t(m_out.size() / size_t(m_channels));
        for (int i = 0; i < got; ++i, ++m_position) {
            const int64_t at = m_position - m_first;
            // Frames outside the range still advance m_position. With m_first 1000 and m_position
            // 990, a batch of 30 loses its first 10 frames, and the other 20 fill output frames 0
            // to 19.
            if (at < 0 || at >= total) continue;
            std::memcpy(&m_out[size_t(at) * size_t(m_channels)], s + size_t(i) * size_t(m_channels),
                        sizeof(int16_t) * size_t(m_channels));
        }
        return true;
    }

    std::vector<int16_t>& m_out;
    int m_channels;
    uint32_t m_rate;
    int64_t m_first;        // the output's first frame, in frames of m_rate from movie time 0
    int64_t m_position = 0; // of the next resampled frame
    SwrContext* m_swr = nullptr;
    AVPacket* m_packet = nullptr;
    std::vector<uint8_t> m_buffer;
};

} // namespace

OSErr PutMovieIntoTypedHandle(Movie movie, Track track, OSType handleType, Handle h,
                              TimeValue start, TimeValue duration, int32_t /*flags*/,
                              ComponentInstance exporter)
{
    // The described flag means MovieExportSetSampleDescription accepted the format: one or two
    // channels and a rate of at least 1 Hz, on which the divisions by the channel count rely.
    if (!movie || !h || !exporter || !exporter->described || handleType != SoundExportSubType ||
        start < 0 || duration < 0)
        return paramErr;
    if (!qtml::MoviesEntered()) return invalidMovieErr;
    if (qtml::ExportFails()) return kExportFailed;
    // Without a track the first enabled sound track is taken; a track the caller names may be
    // disabled.
    if (!track) {
        for (const auto& t : movie->tracks)
            if (t->enabled && t->mediaType == SoundMediaType) {
                track = t.get();
                break;
            }
    }
    if (!track || track->movie != movie || track->mediaType != SoundMediaType ||
        movie->timeScale <= 0)
        return paramErr;
    const int channels = exporter->format.numChannels;
    const uint32_t rate = exporter->format.sampleRate >> 16;
    // Movie units become output frames: 900 units at a scale of 600 are 1.5 seconds, or 33075
    // frames at 22050 Hz.
    const int64_t frames = av_rescale_rnd(duration, rate, movie->timeScale, AV_ROUND_NEAR_INF);
    const int64_t bytes = kSoundHeaderBytes + frames * channels * int64_t(sizeof(int16_t));
    // Handle sizes are 32-bit, so the total is worked out in 64 bits and tested before anything is
    // allocated.
    if (bytes > INT32_MAX) return memFullErr;
    std::vector<int16_t> pcm;
    try {
        pcm.assign(size_t(frames) * size_t(channels), 0);
    } catch (const std::bad_alloc&) {
        return memFullErr;
    }
    // A fake movie, or a track without a stream, exports as silence of the full length.
    if (!movie->fake && track->stream >= 0 && frames > 0) {
        SoundDecoder decoder(pcm, channels, rate,
                             av_rescale_rnd(start, rate, movie->timeScale, AV_ROUND_NEAR_INF));
        if (!decoder.Run(*track)) return kExportFailed;
    }
    // The handle is resized only after decoding has succeeded, so the failures above leave its
    // contents alone.
    SetHandleSize(h, int32_t(bytes));
    if (MemError() != noErr) return memFullErr;
    uint8_t* p = reinterpret_cast<uint8_t*>(*h);
    WriteHeader(p, channels, uint32_t(frames), rate);
    p += kSoundHeaderBytes;
    for (const int16_t v : pcm) {
        PutBE16(p, uint16_t(v));
        p += 2;
    }
    return noErr;
}

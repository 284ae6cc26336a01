/*
 * Turns compressed audio, given as packets or as a raw byte stream, into interleaved 16-bit
 * samples of one or two channels at the rate fixed on opening. Both Open forms set up a libavcodec
 * context and finish in Start. Streams are first cut into packets by the codec's parser; all input
 * then reaches SendPacket, which passes each decoded frame to Convert and on to Resample. Results
 * are appended to the caller's vector, never replacing what it holds. The packet, frame and
 * buffers are reused between calls, so calls on one decoder must not overlap.
 */
#include "platform/media_core/audio_decoder.h"

#include "platform/avguard/guard.h"
#include "platform/avlog/avlog.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

namespace mcore
{
namespace
{

// The largest piece the parser is given in one go.
constexpr size_t kMaxPiece = 1 << 20;

} // namespace

// in is the layout the current resampler was built for, out the one fixed by Start. A layout can
// own heap memory, hence the uninit calls; the zero initialisation makes them valid on a layout
// never filled.
struct AudioDecoder::Layouts {
    AVChannelLayout in{};
    AVChannelLayout out{};
    ~Layouts()
    {
        av_channel_layout_uninit(&in);
        av_channel_layout_uninit(&out);
    }
};

std::unique_ptr<AudioDecoder> AudioDecoder::Open(const AudioSource& s)
{
    if (s.channels <= 0 || s.sampleRate <= 0 || s.sampleRate > 1000000) return nullptr;
    avlog::RouteFfmpegLog();
    const AVCodec* codec = avcodec_find_decoder(AVCodecID(s.codecId));
    if (!codec) return nullptr;
    // From here on each early return destroys d, and the destructor frees whatever has been built
    // so far.
    std::unique_ptr<AudioDecoder> d(new AudioDecoder);
    d->m_ctx = avcodec_alloc_context3(codec);
    if (!d->m_ctx) return nullptr;
    AVCodecContext* c = d->m_ctx;
    c->sample_rate = s.sampleRate;
    c->block_align = s.blockAlign;
    c->bit_rate = s.bitRate;
    c->bits_per_coded_sample = s.bitsPerCodedSample;
    // The mask counts only if it names exactly as many speakers as there are channels: 0x3F has
    // six bits and is used for 6 channels, but with 2 channels the default stereo layout is taken.
    if (s.channelMask && av_popcount64(s.channelMask) == s.channels)
        av_channel_layout_from_mask(&c->ch_layout, s.channelMask);
    else
        av_channel_layout_default(&c->ch_layout, s.channels);
    if (s.extradataSize > 0) {
        // Zeroed padding follows the data because decoders may read past its end; the context owns
        // the block and frees it.
        c->extradata =
            static_cast<uint8_t*>(av_mallocz(s.extradataSize + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!c->extradata) return nullptr;
        std::memcpy(c->extradata, s.extradata, s.extradataSize);
        c->extradata_size = int(s.extradataSize);
    }
    if (avcodec_open2(c, codec, nullptr) < 0) return nullptr;
    if (!d->Start(s.sampleRate, s.channels)) return nullptr;
    return d;
}

std::unique_ptr<AudioDecoder> AudioDecoder::Open(const AVCodecParameters* par)
{
    if (!par || par->ch_layout.nb_channels <= 0 || par->sample_rate <= 0) return nullptr;
    avlog::RouteFfmpegLog();
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (!codec) return nullptr;
    std::unique_ptr<AudioDecoder> d(new AudioDecoder);
    d->m_ctx = avcodec_alloc_context3(codec);
    // This copies the extradata and channel layout too, so par need not outlive the call.
    if (!d->m_ctx || avcodec_parameters_to_context(d->m_ctx, par) < 0) return nullptr;
    if (avcodec_open2(d->m_ctx, codec, nullptr) < 0) return nullptr;
    if (!d->Start(par->sample_rate, par->ch_layout.nb_channels)) return nullptr;
    return d;
}

bool AudioDecoder::Start(int sampleRate, int channels)
{
    m_packet = av_packet_alloc();
    m_frame = av_frame_alloc();
    m_layouts = std::make_unique<Layouts>();
    if (!m_packet || !m_frame) return false;
    // Frame-based bitstreams (MP3, …) are cut into packets by the codec's parser.
    m_parser = av_parser_init(m_ctx->codec_id);
    // The output rate and channel count stay as set here, whatever later frames bring. Six
    // channels are mixed down to two, while mono stays mono.
    m_rate = sampleRate;
    m_outChannels = uint16_t(std::min(channels, 2));
    av_channel_layout_default(&m_layouts->out, m_outChannels);
    return true;
}

int AudioDecoder::SamplesInPacket(int bytes) const
{
    // The duration function works on codec parameters, so a temporary copy is taken from the
    // context. Nothing is decoded, and 0 means that the length cannot be told.
    AVCodecParameters* par = avcodec_parameters_alloc();
    int samples = 0;
    if (par && avcodec_parameters_from_context(par, m_ctx) >= 0)
        samples = av_get_audio_frame_duration2(par, bytes);
    avcodec_parameters_free(&par);
    return samples;
}

AudioDecoder::~AudioDecoder()
{
    // These calls accept null, which matters when an Open failed halfway.
    av_parser_close(m_parser);
    swr_free(&m_swr);
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
    avcodec_free_context(&m_ctx);
}

bool AudioDecoder::DecodePacket(const uint8_t* data, size_t size, std::vector<uint8_t>& out)
{
    return Send(data, size, out);
}

bool AudioDecoder::DecodeStream(const uint8_t* src, size_t bytes, std::vector<uint8_t>& out)
{
    // A codec without a parser gets the whole input as one packet.
    if (!m_parser) return Send(src, bytes, out);
    if (bytes == 0) return true;
    // Parsers read ahead up to the padding, which the caller's buffer does not have.
    m_input.assign(src, src + bytes);
    m_input.resize(bytes + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    src = m_input.data();
    while (bytes > 0) {
        uint8_t* data = nullptr;
        int size = 0;
        // The parser keeps an unfinished frame between calls, so the caller may split the stream
        // anywhere. It stops at a frame's end, so used can be less than the piece offered, and
        // size stays 0 until a frame is complete.
        const int used =
            av_parser_parse2(m_parser, m_ctx, &data, &size, src, int(std::min(bytes, kMaxPiece)),
                             AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        if (used < 0) return false;
        src += used;
        bytes -= size_t(used);
        if (size > 0 && !Send(data, size_t(size), out)) return false;
        // With nothing consumed and nothing produced the loop would never end.
        if (used == 0 && size == 0) break;
    }
    return true;
}

bool AudioDecoder::DecodePacket(const AVPacket* packet, std::vector<uint8_t>& out)
{
    return packet && SendPacket(packet, out);
}

bool AudioDecoder::Send(const uint8_t* data, size_t size, std::vector<uint8_t>& out)
{
    // The copy provides the zeroed padding that the caller's bytes may lack. The packet only
    // points at m_buffer without owning it, so the unref below frees no sample data but clears the
    // pointer before the buffer is reused.
    m_buffer.assign(data, data + size);
    m_buffer.resize(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    m_packet->data = m_buffer.data();
    m_packet->size = int(size);
    const bool ok = SendPacket(m_packet, out);
    av_packet_unref(m_packet);
    return ok;
}

bool AudioDecoder::SendPacket(const AVPacket* packet, std::vector<uint8_t>& out)
{
    int ret = avcodec_send_packet(m_ctx, packet);
    // Damaged packets are skipped, as players and ffmpeg itself skip them.
    if (ret < 0 && ret != AVERROR_INVALIDDATA && ret != AVERROR(EAGAIN)) return false;
    // Frames are taken until the decoder asks for more input, because one packet can give several
    // and the next send needs room. A damaged frame is passed over; EOF ends the loop after an
    // empty packet has started draining.
    for (;;) {
        ret = avcodec_receive_frame(m_ctx, m_frame);
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return true;
        if (ret == AVERROR_INVALIDDATA) continue;
        if (ret < 0) return false;
        const bool ok = Convert(out);
        // Released before ok is looked at, so a failed conversion does not keep the frame.
        av_frame_unref(m_frame);
        if (!ok) return false;
    }
}

// A stream may change its layout, rate or sample format from one frame to the next (an ADTS
// stream going from two channels to one): the resampler is made for what each frame is, after
// what the old one still holds has come out.
bool AudioDecoder::Convert(std::vector<uint8_t>& out)
{
    const AVSampleFormat format = AVSampleFormat(m_frame->format);
    if (m_swr && (av_channel_layout_compare(&m_layouts->in, &m_frame->ch_layout) != 0 ||
                  m_inRate != m_frame->sample_rate || m_inFormat != format)) {
        // The drain has to come before swr_free, which would discard the samples still inside; the
        // free also nulls m_swr, so the block below builds a new one.
        if (!Resample(nullptr, 0, out)) return false;
        swr_free(&m_swr);
    }
    if (!m_swr) {
        if (m_frame->sample_rate <= 0 ||
            swr_alloc_set_opts2(&m_swr, &m_layouts->out, AV_SAMPLE_FMT_S16, m_rate,
                                &m_frame->ch_layout, format, m_frame->sample_rate, 0,
                                nullptr) < 0 ||
            swr_init(m_swr) < 0 ||
            av_channel_layout_copy(&m_layouts->in, &m_frame->ch_layout) < 0) {
            // A half-built resampler must not stay behind, since the next frame would find m_swr
            // set and use it.
            swr_free(&m_swr);
            return false;
        }
        m_inRate = m_frame->sample_rate;
        m_inFormat = format;
    }
    // extended_data is used because data has room for only 8 planes, too few for planar sound with
    // more channels.
    return Resample(const_cast<const uint8_t**>(m_frame->extended_data), m_frame->nb_samples, out);
}

// Samples through the resampler, appended to out; none (input null) drains it.
bool AudioDecoder::Resample(const uint8_t** input, int samples, std::vector<uint8_t>& out)
{
    // No frame gives anywhere near the bound, which keeps the room's bytes within an int.
    const int64_t most = swr_get_out_samples(m_swr, samples);
    // The bound is 134217727 samples, at most 536870908 bytes in stereo.
    if (most < 0 || most > INT32_MAX / 16) return false;
    const size_t frameBytes = 2u * m_outChannels, base = out.size();
    const size_t room = size_t(most) * frameBytes;
    // Guard bytes are placed right behind the room given to the resampler. For 1152 stereo samples
    // that is 4608 bytes of room and then the guard. dst is taken only after this resize, which
    // may move the buffer.
    out.resize(base + room + avguard::kCanaryBytes);
    avguard::Arm(out.data() + base + room);
    uint8_t* dst = out.data() + base;
    const int n = swr_convert(m_swr, &dst, int(most), input, samples);
    // The guard is checked before the next resize cuts it off. That resize keeps just what was
    // written, say 4400 bytes for 1100 stereo samples, or goes back to the old length on an error.
    const bool intact = avguard::Intact(out.data() + base + room);
    out.resize(n < 0 ? base : base + size_t(n) * frameBytes);
    return n >= 0 && intact;
}

} // namespace mcore

// The ACM stand-in's decoder for every format libavcodec decodes, WAVE_FORMAT_EXTENSIBLE
// included, with libswresample turning the output into interleaved 16-bit PCM at the
// source's rate and at most two channels.
#include "platform/acm/acm_decoder.h"

#include "platform/avguard/guard.h"
#include "platform/avlog/avlog.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace acm
{
namespace
{

// The GUID tail shared by every KSDATAFORMAT sub-format that wraps a WAVE format tag.
constexpr uint8_t kGuidTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                   0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// The largest packet we decode in one go; a stream is fed in pieces of whole blocks.
constexpr size_t kMaxPacket = 1 << 20;

AVCodecID pcmCodec(uint16_t tag, uint16_t bits)
{
    if (tag == WAVE_FORMAT_PCM) {
        switch (bits) {
        case 8:
            return AV_CODEC_ID_PCM_U8;
        case 16:
            return AV_CODEC_ID_PCM_S16LE;
        case 24:
            return AV_CODEC_ID_PCM_S24LE;
        case 32:
            return AV_CODEC_ID_PCM_S32LE;
        default:
            return AV_CODEC_ID_NONE;
        }
    }
    if (tag == WAVE_FORMAT_IEEE_FLOAT) {
        if (bits == 32) return AV_CODEC_ID_PCM_F32LE;
        if (bits == 64) return AV_CODEC_ID_PCM_F64LE;
        return AV_CODEC_ID_NONE;
    }
    return AV_CODEC_ID_NONE;
}

AVCodecID codecForTag(uint16_t tag, uint16_t bits)
{
    if (tag == WAVE_FORMAT_PCM || tag == WAVE_FORMAT_IEEE_FLOAT) return pcmCodec(tag, bits);
    const AVCodecTag* const tables[] = {avformat_get_riff_audio_tags(), nullptr};
    return av_codec_get_id(tables, tag);
}

struct Source {
    AVCodecID id = AV_CODEC_ID_NONE;
    uint64_t channelMask = 0;
    const uint8_t* extradata = nullptr;
    size_t extradataSize = 0;
};

// What the format asks for; id NONE when it cannot be decoded.
Source describe(const WAVEFORMATEX* wf)
{
    Source s;
    const uint8_t* extra = waveFormatExtra(wf);
    if (wf->wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
        if (wf->cbSize < 22 || std::memcmp(extra + 10, kGuidTail, sizeof kGuidTail) != 0) return s;
        const uint32_t sub =
            uint32_t(extra[6] | extra[7] << 8 | extra[8] << 16) | uint32_t(extra[9]) << 24;
        if (sub > 0xFFFF || sub == WAVE_FORMAT_EXTENSIBLE) return s;
        s.id = codecForTag(uint16_t(sub), wf->wBitsPerSample);
        s.channelMask = uint32_t(extra[2] | extra[3] << 8 | extra[4] << 16) | uint32_t(extra[5])
                                                                                  << 24;
        s.extradata = extra + 22;
        s.extradataSize = wf->cbSize - 22u;
        return s;
    }
    s.id = codecForTag(wf->wFormatTag, wf->wBitsPerSample);
    s.extradata = extra;
    s.extradataSize = wf->cbSize;
    return s;
}

class AvDecoder : public Decoder
{
public:
    ~AvDecoder() override
    {
        av_parser_close(m_parser);
        swr_free(&m_swr);
        av_frame_free(&m_frame);
        av_packet_free(&m_packet);
        avcodec_free_context(&m_ctx);
        av_channel_layout_uninit(&m_outLayout);
        av_channel_layout_uninit(&m_inLayout);
    }

    bool open(const WAVEFORMATEX* wf)
    {
        const Source s = describe(wf);
        if (s.id == AV_CODEC_ID_NONE || wf->nChannels == 0 || wf->nSamplesPerSec == 0 ||
            wf->nSamplesPerSec > 1000000)
            return false;
        const AVCodec* codec = avcodec_find_decoder(s.id);
        if (!codec) return false;
        m_ctx = avcodec_alloc_context3(codec);
        m_packet = av_packet_alloc();
        m_frame = av_frame_alloc();
        if (!m_ctx || !m_packet || !m_frame) return false;
        m_ctx->sample_rate = int(wf->nSamplesPerSec);
        m_ctx->block_align = wf->nBlockAlign;
        m_ctx->bit_rate = int64_t(wf->nAvgBytesPerSec) * 8;
        m_ctx->bits_per_coded_sample = wf->wBitsPerSample;
        if (s.channelMask && av_popcount64(s.channelMask) == wf->nChannels)
            av_channel_layout_from_mask(&m_ctx->ch_layout, s.channelMask);
        else
            av_channel_layout_default(&m_ctx->ch_layout, wf->nChannels);
        if (s.extradataSize > 0) {
            m_ctx->extradata =
                static_cast<uint8_t*>(av_mallocz(s.extradataSize + AV_INPUT_BUFFER_PADDING_SIZE));
            if (!m_ctx->extradata) return false;
            std::memcpy(m_ctx->extradata, s.extradata, s.extradataSize);
            m_ctx->extradata_size = int(s.extradataSize);
        }
        if (avcodec_open2(m_ctx, codec, nullptr) < 0) return false;
        // Frame-based bitstreams (MP3, …) are cut into packets by the codec's parser: their
        // frames do not follow nBlockAlign.
        m_parser = av_parser_init(s.id);
        m_rate = int(wf->nSamplesPerSec);
        m_blockAlign = wf->nBlockAlign;
        m_avgBytes = wf->nAvgBytesPerSec;
        m_outChannels = outputChannels(wf);
        av_channel_layout_default(&m_outLayout, m_outChannels);

        AVCodecParameters* par = avcodec_parameters_alloc();
        if (par && avcodec_parameters_from_context(par, m_ctx) >= 0 && m_blockAlign > 1)
            m_samplesPerBlock = av_get_audio_frame_duration2(par, m_blockAlign);
        avcodec_parameters_free(&par);
        return true;
    }

    bool decode(const uint8_t* src, size_t bytes, std::vector<uint8_t>& out) override
    {
        if (m_parser && bytes > 0) {
            // Parsers read ahead up to the padding, which the caller's buffer does not have.
            m_input.assign(src, src + bytes);
            m_input.resize(bytes + AV_INPUT_BUFFER_PADDING_SIZE, 0);
            src = m_input.data();
        }
        while (bytes > 0) {
            if (m_parser) {
                uint8_t* data = nullptr;
                int size = 0;
                const int used = av_parser_parse2(m_parser, m_ctx, &data, &size, src,
                                                  int(std::min(bytes, kMaxPacket)), AV_NOPTS_VALUE,
                                                  AV_NOPTS_VALUE, 0);
                if (used < 0) return false;
                src += used;
                bytes -= size_t(used);
                if (size > 0 && !send(data, size_t(size), out)) return false;
                if (used == 0 && size == 0) break;
            } else {
                // Whole blocks per packet; a short tail goes as its own packet, as a file's
                // last packet does.
                size_t n = std::min(bytes, kMaxPacket);
                if (m_blockAlign > 1 && n > m_blockAlign) n -= n % m_blockAlign;
                if (!send(src, n, out)) return false;
                src += n;
                bytes -= n;
            }
        }
        return true;
    }

    uint64_t outputBytesFor(uint64_t bytes) const override
    {
        const uint64_t frameBytes = 2u * m_outChannels;
        if (m_samplesPerBlock > 0)
            return (bytes + m_blockAlign - 1) / m_blockAlign * uint64_t(m_samplesPerBlock) *
                   frameBytes;
        // No block structure: estimate from the byte rate, with room for a codec frame (an MP3
        // frame is 1152 samples) held back by the parser.
        const uint64_t frames = m_avgBytes ? bytes * uint64_t(m_rate) / m_avgBytes : bytes * 8;
        return (frames + 2 * 1152) * frameBytes;
    }

    uint64_t sourceBytesFor(uint64_t bytes) const override
    {
        const uint64_t frames = bytes / (2u * m_outChannels);
        if (m_samplesPerBlock > 0)
            return std::max<uint64_t>(frames / uint64_t(m_samplesPerBlock), 1) * m_blockAlign;
        const uint64_t src = m_avgBytes ? frames * m_avgBytes / uint64_t(m_rate) : frames / 8;
        const uint64_t align = std::max<uint32_t>(m_blockAlign, 1);
        return std::max<uint64_t>(src - src % align, align);
    }

private:
    bool send(const uint8_t* data, size_t size, std::vector<uint8_t>& out)
    {
        m_buffer.assign(data, data + size);
        m_buffer.resize(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        m_packet->data = m_buffer.data();
        m_packet->size = int(size);
        int ret = avcodec_send_packet(m_ctx, m_packet);
        av_packet_unref(m_packet);
        // Damaged packets are skipped, as players and ffmpeg itself skip them.
        if (ret < 0 && ret != AVERROR_INVALIDDATA && ret != AVERROR(EAGAIN)) return false;
        for (;;) {
            ret = avcodec_receive_frame(m_ctx, m_frame);
            if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return true;
            if (ret == AVERROR_INVALIDDATA) continue;
            if (ret < 0) return false;
            const bool ok = convert(out);
            av_frame_unref(m_frame);
            if (!ok) return false;
        }
    }

    // A stream may change its layout, rate or sample format from one frame to the next (an
    // ADTS stream going from two channels to one): the resampler is made for what each frame
    // is, after what the old one still holds has come out.
    bool convert(std::vector<uint8_t>& out)
    {
        const AVSampleFormat format = AVSampleFormat(m_frame->format);
        if (m_swr && (av_channel_layout_compare(&m_inLayout, &m_frame->ch_layout) != 0 ||
                      m_inRate != m_frame->sample_rate || m_inFormat != format)) {
            if (!resample(nullptr, 0, out)) return false;
            swr_free(&m_swr);
        }
        if (!m_swr) {
            if (m_frame->sample_rate <= 0 ||
                swr_alloc_set_opts2(&m_swr, &m_outLayout, AV_SAMPLE_FMT_S16, m_rate,
                                    &m_frame->ch_layout, format, m_frame->sample_rate, 0,
                                    nullptr) < 0 ||
                swr_init(m_swr) < 0 ||
                av_channel_layout_copy(&m_inLayout, &m_frame->ch_layout) < 0) {
                swr_free(&m_swr);
                return false;
            }
            m_inRate = m_frame->sample_rate;
            m_inFormat = format;
        }
        return resample(const_cast<const uint8_t**>(m_frame->extended_data), m_frame->nb_samples,
                        out);
    }

    // Samples through the resampler, appended to out; none (input null) drains it.
    bool resample(const uint8_t** input, int samples, std::vector<uint8_t>& out)
    {
        // No frame gives anywhere near the bound, which keeps the room's bytes within an int.
        const int64_t most = swr_get_out_samples(m_swr, samples);
        if (most < 0 || most > INT32_MAX / 16) return false;
        const size_t frameBytes = 2u * m_outChannels, base = out.size();
        const size_t room = size_t(most) * frameBytes;
        out.resize(base + room + avguard::kCanaryBytes);
        avguard::Arm(out.data() + base + room);
        uint8_t* dst = out.data() + base;
        const int n = swr_convert(m_swr, &dst, int(most), input, samples);
        const bool intact = avguard::Intact(out.data() + base + room);
        out.resize(n < 0 ? base : base + size_t(n) * frameBytes);
        return n >= 0 && intact;
    }

    AVCodecContext* m_ctx = nullptr;
    AVCodecParserContext* m_parser = nullptr;
    AVPacket* m_packet = nullptr;
    AVFrame* m_frame = nullptr;
    SwrContext* m_swr = nullptr;
    // What m_swr was made for.
    AVChannelLayout m_inLayout{};
    int m_inRate = 0;
    AVSampleFormat m_inFormat = AV_SAMPLE_FMT_NONE;
    AVChannelLayout m_outLayout{};
    std::vector<uint8_t> m_buffer;
    std::vector<uint8_t> m_input;
    int m_rate = 0;
    uint32_t m_blockAlign = 0;
    uint32_t m_avgBytes = 0;
    uint16_t m_outChannels = 0;
    int m_samplesPerBlock = 0;
};

} // namespace

std::unique_ptr<Decoder> makeAvDecoder(const WAVEFORMATEX* src)
{
    avlog::RouteFfmpegLog();
    auto d = std::make_unique<AvDecoder>();
    if (!d->open(src)) return nullptr;
    return d;
}

bool avKnowsTag(uint16_t tag)
{
    if (tag == WAVE_FORMAT_PCM || tag == WAVE_FORMAT_IEEE_FLOAT) return true;
    const AVCodecID id = codecForTag(tag, 16);
    return id != AV_CODEC_ID_NONE && avcodec_find_decoder(id) != nullptr;
}

std::string avTagName(uint16_t tag)
{
    const AVCodecID id =
        tag == WAVE_FORMAT_IEEE_FLOAT ? AV_CODEC_ID_PCM_F32LE : codecForTag(tag, 16);
    if (id == AV_CODEC_ID_NONE || !avcodec_find_decoder(id)) return {};
    const AVCodecDescriptor* d = avcodec_descriptor_get(id);
    if (!d) return {};
    return d->long_name ? d->long_name : d->name;
}

} // namespace acm

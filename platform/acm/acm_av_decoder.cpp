// The ACM stand-in's decoder for every format libavcodec decodes, WAVE_FORMAT_EXTENSIBLE
// included: the FFmpeg core's decoder, fed whole blocks (or parsed frames), gives interleaved
// 16-bit PCM at the source's rate and at most two channels.
#include "platform/acm/acm_decoder.h"

#include "platform/avlog/avlog.h"
#include "platform/media_core/audio_decoder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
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
    bool open(const WAVEFORMATEX* wf)
    {
        const Source s = describe(wf);
        if (s.id == AV_CODEC_ID_NONE) return false;
        mcore::AudioSource source;
        source.codecId = s.id;
        source.sampleRate = int(wf->nSamplesPerSec);
        source.channels = wf->nChannels;
        source.channelMask = s.channelMask;
        source.blockAlign = wf->nBlockAlign;
        source.bitRate = int64_t(wf->nAvgBytesPerSec) * 8;
        source.bitsPerCodedSample = wf->wBitsPerSample;
        source.extradata = s.extradata;
        source.extradataSize = s.extradataSize;
        m_core = mcore::AudioDecoder::Open(source);
        if (!m_core) return false;
        m_rate = int(wf->nSamplesPerSec);
        m_blockAlign = wf->nBlockAlign;
        m_avgBytes = wf->nAvgBytesPerSec;
        m_outChannels = m_core->OutputChannels();
        if (m_blockAlign > 1) m_samplesPerBlock = m_core->SamplesInPacket(int(m_blockAlign));
        return true;
    }

    bool decode(const uint8_t* src, size_t bytes, std::vector<uint8_t>& out) override
    {
        // Frame-based bitstreams (MP3, …) are cut into packets by the codec's parser: their
        // frames do not follow nBlockAlign.
        if (m_core->HasParser()) return m_core->DecodeStream(src, bytes, out);
        while (bytes > 0) {
            // Whole blocks per packet; a short tail goes as its own packet, as a file's last
            // packet does.
            size_t n = std::min(bytes, kMaxPacket);
            if (m_blockAlign > 1 && n > m_blockAlign) n -= n % m_blockAlign;
            if (!m_core->DecodePacket(src, n, out)) return false;
            src += n;
            bytes -= n;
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
    std::unique_ptr<mcore::AudioDecoder> m_core;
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

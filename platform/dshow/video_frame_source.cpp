#include "platform/dshow/video_frame_source.h"

#include "platform/dshow/video_decoders.h"
#include "platform/media_core/picture_converter.h"
#include "platform/media_core/video_decoder.h"

#include <algorithm>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace dshow
{

VideoFrameSource::VideoFrameSource(std::string path, const mcore::StreamInfo& stream,
                                   std::vector<uint8_t> format)
    : m_path(std::move(path)), m_stream(stream), m_format(std::move(format))
{
    if (stream.frameRateNum > 0)
        m_frameTime = REFERENCE_TIME(10000000) * stream.frameRateDen / stream.frameRateNum;
}

VideoFrameSource::~VideoFrameSource()
{
    av_packet_free(&m_packet);
}

HRESULT VideoFrameSource::QueryInterface(REFIID iid, void** object)
{
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IVideoFrameSource)
        return Give(static_cast<IVideoFrameSource*>(this), object);
    *object = nullptr;
    return E_NOINTERFACE;
}

HRESULT VideoFrameSource::GetPictureSize(int32_t* width, int32_t* height)
{
    if (!width || !height) return E_POINTER;
    *width = m_stream.width;
    *height = m_stream.height;
    return S_OK;
}

bool VideoFrameSource::Start()
{
    m_started = true;
    m_demuxer = mcore::Demuxer::Open(m_path, nullptr);
    m_packet = av_packet_alloc();
    m_converter = std::make_unique<mcore::PictureConverter>();
    if (!m_demuxer || !m_packet) return false;
    m_demuxer->TimeBase(m_stream.index, &m_tbNum, &m_tbDen);
    m_origin = m_demuxer->StartTimeUs() * 10;
    if (m_stream.decodable) {
        m_decoder = mcore::VideoDecoder::Open(m_demuxer->CodecParameters(m_stream.index));
        return m_decoder != nullptr;
    }
    m_external = MakeVideoDecoder(m_stream.codecTag);
    return m_external &&
           m_external->Open(reinterpret_cast<const BITMAPINFOHEADER*>(m_format.data()));
}

REFERENCE_TIME VideoFrameSource::ToClock(int64_t pts) const
{
    if (pts == AV_NOPTS_VALUE) return m_lastStart < 0 ? 0 : m_lastStart + m_frameTime;
    return av_rescale_q(pts, AVRational{m_tbNum, m_tbDen}, AVRational{1, 10000000}) - m_origin;
}

HRESULT VideoFrameSource::ReadDecoded(uint8_t* dst, int32_t pitch, REFERENCE_TIME* start,
                                      REFERENCE_TIME* length)
{
    const mcore::PictureLayout layout{m_stream.width, m_stream.height, pitch, true,
                                      m_stream.quarterTurns};
    for (;;) {
        if (const AVFrame* f = m_decoder->Receive()) {
            if (!m_converter->Convert(f, dst, layout)) return E_FAIL;
            *start = ToClock(f->best_effort_timestamp);
            if (f->pkt_duration > 0)
                *length = av_rescale_q(f->pkt_duration, AVRational{m_tbNum, m_tbDen},
                                       AVRational{1, 10000000});
            return S_OK;
        }
        if (m_draining) return S_FALSE;
        bool got = false;
        while (!got && m_demuxer->ReadPacket(m_packet))
            got = m_packet->stream_index == m_stream.index && m_packet->size > 0;
        if (!got) {
            m_draining = true;
            if (!m_decoder->Send(nullptr)) return E_FAIL;
            continue;
        }
        if (!m_decoder->Send(m_packet)) return E_FAIL;
    }
}

HRESULT VideoFrameSource::ReadExternal(uint8_t* dst, int32_t pitch, REFERENCE_TIME* start,
                                       REFERENCE_TIME* length)
{
    while (m_demuxer->ReadPacket(m_packet)) {
        if (m_packet->stream_index != m_stream.index || m_packet->size <= 0) continue;
        const int r = m_external->Decode(m_packet->data, uint32_t(m_packet->size),
                                         (m_packet->flags & AV_PKT_FLAG_KEY) != 0, dst, pitch);
        if (r <= 0) continue; // damaged or no picture yet: the next packet may give one
        *start = ToClock(m_packet->pts);
        if (m_packet->duration > 0)
            *length = av_rescale_q(m_packet->duration, AVRational{m_tbNum, m_tbDen},
                                   AVRational{1, 10000000});
        return S_OK;
    }
    return S_FALSE;
}

HRESULT VideoFrameSource::ReadPicture(uint8_t* dst, int32_t pitch, REFERENCE_TIME* start,
                                      REFERENCE_TIME* end)
{
    if (!dst || !start || !end) return E_POINTER;
    if (pitch < int64_t(m_stream.width) * 3) return E_INVALIDARG;
    if (!m_started && !Start()) m_failed = true;
    if (m_failed) return E_FAIL;
    if (m_done) return S_FALSE;
    REFERENCE_TIME t = 0, length = m_frameTime;
    const HRESULT hr =
        m_decoder ? ReadDecoded(dst, pitch, &t, &length) : ReadExternal(dst, pitch, &t, &length);
    if (hr != S_OK) {
        m_done = hr == S_FALSE;
        m_failed = FAILED(hr);
        return hr;
    }
    *start = t;
    Order(start, end, length, &m_lastStart);
    return S_OK;
}

void VideoFrameSource::Order(REFERENCE_TIME* start, REFERENCE_TIME* end, REFERENCE_TIME length,
                             REFERENCE_TIME* last)
{
    if (*start <= *last) *start = *last + 1;
    *end = *start + (length > 0 ? length : 1);
    *last = *start;
}

bool VideoFrameSource::ListPacketTimes()
{
    m_timesListed = true;
    // Our own decoders may drop a packet's picture; only libavcodec's frames carry the times of
    // the packets they came from.
    if (!m_stream.decodable) return false;
    std::unique_ptr<mcore::Demuxer> demuxer = mcore::Demuxer::Open(m_path, nullptr);
    AVPacket* packet = av_packet_alloc();
    bool usable = demuxer && packet;
    while (usable && demuxer->ReadPacket(packet)) {
        if (packet->stream_index != m_stream.index || packet->size <= 0) continue;
        usable = packet->pts != AV_NOPTS_VALUE;
        m_packetTimes.push_back({packet->pts, packet->duration});
    }
    av_packet_free(&packet);
    if (!usable) return false;
    demuxer->TimeBase(m_stream.index, &m_tbNum, &m_tbDen);
    m_origin = demuxer->StartTimeUs() * 10;
    std::stable_sort(m_packetTimes.begin(), m_packetTimes.end(),
                     [](const PacketTime& a, const PacketTime& b) { return a.pts < b.pts; });
    return true;
}

HRESULT VideoFrameSource::ReadTimes(REFERENCE_TIME* start, REFERENCE_TIME* end)
{
    if (!start || !end) return E_POINTER;
    if (!m_timesListed) m_timesUsable = ListPacketTimes();
    if (!m_timesUsable) return E_NOTIMPL;
    if (m_nextTime == m_packetTimes.size()) return S_FALSE;
    const PacketTime& p = m_packetTimes[m_nextTime++];
    *start = ToClock(p.pts);
    const REFERENCE_TIME length =
        p.duration > 0
            ? av_rescale_q(p.duration, AVRational{m_tbNum, m_tbDen}, AVRational{1, 10000000})
            : m_frameTime;
    Order(start, end, length, &m_lastTimesStart);
    return S_OK;
}

} // namespace dshow

#include "platform/dshow/video_frame_source.h"

#include "platform/dshow/video_decoders.h"
#include "platform/media_core/mpeg_video_times.h"
#include "platform/media_core/picture_converter.h"
#include "platform/media_core/video_decoder.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <sys/stat.h>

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
    m_packet = av_packet_alloc();
    m_converter = std::make_unique<mcore::PictureConverter>();
    if (!m_packet) return false;
    if (m_stream.decodable) {
        const AVCodecDescriptor* codec = avcodec_descriptor_get(AVCodecID(m_stream.codecId));
        m_intraOnly = codec && (codec->props & AV_CODEC_PROP_INTRA_ONLY);
        return OpenDecoding();
    }
    m_demuxer = mcore::Demuxer::Open(m_path, nullptr);
    if (!m_demuxer) return false;
    m_demuxer->ReadOnly(m_stream.index);
    m_decodeClock = Clock(*m_demuxer, m_stream.index);
    m_external = MakeVideoDecoder(m_stream.codecTag);
    return m_external &&
           m_external->Open(reinterpret_cast<const BITMAPINFOHEADER*>(m_format.data()));
}

bool VideoFrameSource::OpenDecoding()
{
    m_decoder.reset();
    m_demuxer = mcore::Demuxer::OpenPassable(m_path, nullptr);
    if (!m_demuxer) return false;
    m_demuxer->ReadOnly(m_stream.index);
    m_decodeClock = Clock(*m_demuxer, m_stream.index);
    m_packetsRead = 0;
    m_draining = m_done = m_packetHeld = false;
    m_rawRows = RawRows{};
    m_decoder = mcore::VideoDecoder::Open(m_demuxer->CodecParameters(m_stream.index));
    return m_decoder != nullptr;
}

VideoFrameSource::Clock::Clock(const mcore::Demuxer& demuxer, int stream)
    : origin(demuxer.StartTimeUs() * 10)
{
    demuxer.TimeBase(stream, &tbNum, &tbDen);
}

REFERENCE_TIME VideoFrameSource::Clock::ToUnits(int64_t duration) const
{
    return av_rescale_q(duration, AVRational{tbNum, tbDen}, AVRational{1, 10000000});
}

REFERENCE_TIME VideoFrameSource::ToClock(const Clock& clock, int64_t pts, REFERENCE_TIME last) const
{
    if (pts == AV_NOPTS_VALUE) return last < 0 ? 0 : last + m_frameTime;
    return clock.ToUnits(pts) - clock.origin;
}

bool VideoFrameSource::NextStreamPacket(mcore::Demuxer* demuxer, AVPacket* packet,
                                        bool bytesUnused) const
{
    while (bytesUnused ? demuxer->PassPacket(packet) : demuxer->ReadPacket(packet))
        if (packet->stream_index == m_stream.index && packet->size > 0) return true;
    return false;
}

bool VideoFrameSource::NextDecodingPacket(bool bytesUnused)
{
    if (!NextStreamPacket(m_demuxer.get(), m_packet, bytesUnused)) return false;
    ++m_packetsRead;
    return true;
}

HRESULT VideoFrameSource::DecodeNext(const AVFrame** frame)
{
    for (;;) {
        if ((*frame = m_decoder->Receive())) return S_OK;
        if (m_draining) return S_FALSE;
        if (!m_packetHeld && !NextDecodingPacket()) {
            m_draining = true;
            if (!m_decoder->Send(nullptr)) return E_FAIL;
            continue;
        }
        m_packetHeld = false;
        if (!m_decoder->Send(m_packet)) return E_FAIL;
    }
}

HRESULT VideoFrameSource::ReadDecoded(uint8_t* dst, int32_t pitch, REFERENCE_TIME* start,
                                      REFERENCE_TIME* length)
{
    if (dst && m_rawRows.usable && !m_draining) {
        bool read = false;
        const HRESULT hr = ReadRowsOf(dst, pitch, start, length, &read);
        if (read || hr != S_OK) return hr;
    }
    const AVFrame* f = nullptr;
    if (const HRESULT hr = DecodeNext(&f); hr != S_OK) return hr;
    const mcore::PictureLayout layout{m_stream.width, m_stream.height, pitch, true,
                                      m_stream.quarterTurns};
    if (dst && !m_converter->Convert(f, dst, layout)) return E_FAIL;
    if (dst && !m_rawRows.learnt) LearnRows(f);
    *start = ToClock(m_decodeClock, f->best_effort_timestamp, m_lastStart);
    if (f->pkt_duration > 0) *length = m_decodeClock.ToUnits(f->pkt_duration);
    return S_OK;
}

void VideoFrameSource::LearnRows(const AVFrame* f)
{
    m_rawRows.learnt = true;
    const AVPacket* p = m_packet;
    // Packed B, G, R rows go into the caller's rows as they are (see PictureConverter).
    if (m_stream.codecId != AV_CODEC_ID_RAWVIDEO || !m_demuxer->PassesOver() ||
        f->format != AV_PIX_FMT_BGR24 || m_stream.quarterTurns != 0 || f->width != m_stream.width ||
        f->height != m_stream.height || !p->data || p->size <= 0 || p->pos < 0)
        return;
    // The decoder's rows lie in the packet's bytes.
    const int64_t offset = int64_t(reinterpret_cast<uintptr_t>(f->data[0])) -
                           int64_t(reinterpret_cast<uintptr_t>(p->data));
    const int64_t step = f->linesize[0], rowBytes = int64_t(f->width) * 3;
    const int64_t last = offset + step * (f->height - 1);
    if (std::min(offset, last) < 0 || std::max(offset, last) + rowBytes > p->size) return;
    // And the packet's bytes are the file's at its position.
    std::vector<uint8_t> bytes;
    try {
        bytes.resize(size_t(p->size));
    } catch (const std::bad_alloc&) {
        return;
    }
    if (!m_demuxer->ReadRows(p->pos, 0, 1, bytes.size(), bytes.data(), 0) ||
        std::memcmp(bytes.data(), p->data, bytes.size()) != 0)
        return;
    m_rawRows.usable = true;
    m_rawRows.size = p->size;
    m_rawRows.offset = offset;
    m_rawRows.step = step;
}

HRESULT VideoFrameSource::ReadRowsOf(uint8_t* dst, int32_t pitch, REFERENCE_TIME* start,
                                     REFERENCE_TIME* length, bool* read)
{
    *read = false;
    // A raw decoder holds no picture back: what it gives, it gives for the packet just sent.
    if (!NextDecodingPacket(true)) return S_OK; // the end: the decoder is drained as ever
    const AVPacket* p = m_packet;
    // Such a packet's picture has the packet's own times.
    if (p->size == m_rawRows.size && p->pts == p->dts && p->pos >= 0 &&
        m_demuxer->ReadRows(p->pos + m_rawRows.offset, m_rawRows.step, m_stream.height,
                            size_t(m_stream.width) * 3, dst, pitch)) {
        *start = ToClock(m_decodeClock, p->pts, m_lastStart);
        if (p->duration > 0) *length = m_decodeClock.ToUnits(p->duration);
        *read = true;
        return S_OK;
    }
    // Any other is decoded after all, from its bytes as they lie in the file.
    if (p->pos < 0 || av_packet_make_writable(m_packet) < 0 ||
        !m_demuxer->ReadRows(p->pos, 0, 1, size_t(p->size), m_packet->data, 0))
        return E_FAIL;
    m_packetHeld = true;
    return S_OK;
}

HRESULT VideoFrameSource::ReadExternal(uint8_t* dst, int32_t pitch, REFERENCE_TIME* start,
                                       REFERENCE_TIME* length)
{
    while (NextDecodingPacket()) {
        const int r = m_external->Decode(m_packet->data, uint32_t(m_packet->size),
                                         (m_packet->flags & AV_PKT_FLAG_KEY) != 0, dst, pitch);
        if (r <= 0) continue; // damaged or no picture yet: the next packet may give one
        *start = ToClock(m_decodeClock, m_packet->pts, m_lastStart);
        if (m_packet->duration > 0) *length = m_decodeClock.ToUnits(m_packet->duration);
        return S_OK;
    }
    return S_FALSE;
}

HRESULT VideoFrameSource::Advance(uint8_t* dst, int32_t pitch, REFERENCE_TIME* start,
                                  REFERENCE_TIME* end)
{
    if (!m_started && !Start()) m_failed = true;
    if (m_failed) return E_FAIL;
    if (m_done) return S_FALSE;
    REFERENCE_TIME t = 0, length = m_frameTime;
    HRESULT hr;
    if (m_decoder) {
        hr = ReadDecoded(dst, pitch, &t, &length);
    } else {
        // Our own decoders always write the picture.
        if (!dst) {
            m_scratch.resize(size_t(m_stream.width) * 3 * size_t(m_stream.height));
            dst = m_scratch.data();
            pitch = m_stream.width * 3;
        }
        hr = ReadExternal(dst, pitch, &t, &length);
    }
    if (hr != S_OK) {
        m_done = hr == S_FALSE;
        m_failed = FAILED(hr);
        return hr;
    }
    *start = t;
    Order(start, end, length, &m_lastStart);
    return S_OK;
}

HRESULT VideoFrameSource::ReadPicture(uint8_t* dst, int32_t pitch, REFERENCE_TIME* start,
                                      REFERENCE_TIME* end)
{
    if (!dst || !start || !end) return E_POINTER;
    if (pitch < int64_t(m_stream.width) * 3) return E_INVALIDARG;
    return Advance(dst, pitch, start, end);
}

HRESULT VideoFrameSource::SkipPicture()
{
    if (!m_started && !Start()) m_failed = true;
    if (m_failed) return E_FAIL;
    // A picture that stands alone is passed over with its packet; at the end the decoder is
    // drained as ReadPicture drains it.
    if (m_decoder && m_intraOnly && !m_draining && !m_done) {
        if (m_decoder->Receive()) return S_OK;
        if (NextDecodingPacket(true)) return S_OK;
    }
    REFERENCE_TIME start = 0, end = 0;
    return Advance(nullptr, 0, &start, &end);
}

HRESULT VideoFrameSource::TakePacket(AVPacket* packet, uint64_t* number)
{
    if (!packet || !number) return E_POINTER;
    if (!m_started && !Start()) m_failed = true;
    if (m_failed) return E_FAIL;
    if (!m_decoder || !m_intraOnly) return E_NOTIMPL;
    if (m_done) return S_FALSE;
    // Such a decoder gives each packet's picture as the packet goes in, and holds none back.
    if (!m_draining && NextDecodingPacket()) {
        // The packet is the caller's alone: its bytes go with it to the thread that decodes it.
        av_packet_unref(packet);
        av_packet_move_ref(packet, m_packet);
        *number = m_packetsRead - 1;
        return S_OK;
    }
    REFERENCE_TIME start = 0, end = 0;
    const HRESULT hr = Advance(nullptr, 0, &start, &end);
    return hr == S_OK ? E_UNEXPECTED : hr;
}

std::unique_ptr<LoneDecoder> VideoFrameSource::NewLoneDecoder()
{
    if (!m_started && !Start()) m_failed = true;
    if (m_failed || !m_decoder || !m_intraOnly) return nullptr;
    // A raw picture's decoding is the copy the reading makes anyway: decoders of its own would
    // only hold more packets (a whole picture each) and gain nothing.
    if (m_stream.codecId == AV_CODEC_ID_RAWVIDEO) return nullptr;
    return LoneDecoder::Open(m_demuxer->CodecParameters(m_stream.index), m_stream);
}

HRESULT VideoFrameSource::ResumeAfter(uint64_t number)
{
    if (!m_decoder || !m_intraOnly) return E_NOTIMPL;
    // Rare (a damaged packet): the stream is read again from its start, its packets passed over.
    if (!OpenDecoding()) {
        m_failed = true;
        return E_FAIL;
    }
    while (m_packetsRead <= number)
        if (!NextDecodingPacket(true)) return S_OK; // the next read drains the decoder and ends
    return S_OK;
}

LoneDecoder::~LoneDecoder() = default;

std::unique_ptr<LoneDecoder> LoneDecoder::Open(const AVCodecParameters* parameters,
                                               const mcore::StreamInfo& stream)
{
    std::unique_ptr<LoneDecoder> d(new (std::nothrow) LoneDecoder);
    if (!d) return nullptr;
    d->m_decoder = mcore::VideoDecoder::Open(parameters);
    d->m_converter.reset(new (std::nothrow) mcore::PictureConverter);
    if (!d->m_decoder || !d->m_converter) return nullptr;
    d->m_width = stream.width;
    d->m_height = stream.height;
    d->m_quarterTurns = stream.quarterTurns;
    return d;
}

HRESULT LoneDecoder::Decode(const AVPacket* packet, uint8_t* dst, int32_t pitch)
{
    if (!m_decoder->Send(packet)) return E_FAIL;
    const AVFrame* f = m_decoder->Receive();
    if (!f) return S_FALSE;
    const mcore::PictureLayout layout{m_width, m_height, pitch, true, m_quarterTurns};
    const bool converted = m_converter->Convert(f, dst, layout);
    // Lets the frame go (a raw picture holds its packet) while the decoder waits for the next.
    m_decoder->Receive();
    return converted ? S_OK : E_FAIL;
}

void VideoFrameSource::Order(REFERENCE_TIME* start, REFERENCE_TIME* end, REFERENCE_TIME length,
                             REFERENCE_TIME* last)
{
    if (*start <= *last) *start = *last + 1;
    *end = *start + (length > 0 ? length : 1);
    *last = *start;
}

namespace
{

// The file as it is now: its path, stream, size and last change.
struct FileState {
    std::string path;
    int stream = -1;
    off_t size = -1;
    int64_t changedNs = -1;
    bool operator==(const FileState&) const = default;
};

FileState StateOf(const std::string& path, int stream)
{
    struct stat st {
    };
    if (stat(path.c_str(), &st) != 0) return {};
    return {path, stream, st.st_size, int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

} // namespace

// The last listing, for the next opening of the same file: a conversion opens its source once
// for each pass, and listing the times reads the whole file (all of a raw video's megabytes).
struct VideoFrameSource::Listing {
    FileState file;
    bool usable = false;
    Clock clock;
    std::vector<PacketTime> times;
};

std::mutex VideoFrameSource::s_listingLock;
std::unique_ptr<VideoFrameSource::Listing> VideoFrameSource::s_listing;

bool VideoFrameSource::ListPacketTimes()
{
    m_timesListed = true;
    const FileState file = StateOf(m_path, m_stream.index);
    {
        const std::lock_guard<std::mutex> lock(s_listingLock);
        if (s_listing && file.stream >= 0 && s_listing->file == file) {
            m_timesClock = s_listing->clock;
            m_packetTimes = s_listing->times;
            return s_listing->usable;
        }
    }
    const bool usable = ReadPacketTimes();
    if (file.stream < 0 || StateOf(m_path, m_stream.index) != file) return usable;
    std::unique_ptr<Listing> listing(new (std::nothrow) Listing);
    if (!listing) return usable;
    listing->file = file;
    listing->usable = usable;
    listing->clock = m_timesClock;
    try {
        listing->times = m_packetTimes;
    } catch (const std::bad_alloc&) {
        return usable;
    }
    const std::lock_guard<std::mutex> lock(s_listingLock);
    s_listing = std::move(listing);
    return usable;
}

bool VideoFrameSource::ReadPacketTimes()
{
    // Our own decoders may drop a packet's picture; only libavcodec's frames carry the times of
    // the packets they came from.
    if (!m_stream.decodable) return false;
    std::unique_ptr<mcore::Demuxer> demuxer = mcore::Demuxer::OpenPassable(m_path, nullptr);
    AVPacket* packet = av_packet_alloc();
    const bool mpeg1 = m_stream.codecId == AV_CODEC_ID_MPEG1VIDEO;
    std::vector<mcore::CodedPicture> coded;
    bool allTimed = true;
    const bool opened = demuxer && packet;
    if (demuxer) demuxer->ReadOnly(m_stream.index);
    // Only an MPEG-1 picture's bytes tell its time; any other packet's header does.
    while (opened && NextStreamPacket(demuxer.get(), packet, !mpeg1)) {
        mcore::CodedPicture c{packet->pts, packet->dts, packet->duration, 0};
        if (mpeg1) c.type = mcore::MpegPictureType(packet->data, packet->size);
        allTimed = allTimed && packet->pts != AV_NOPTS_VALUE;
        coded.push_back(c);
    }
    av_packet_free(&packet);
    if (!opened) return false;
    m_timesClock = Clock(*demuxer, m_stream.index);
    if (mpeg1) {
        // Its program streams leave the time out of many reference pictures; the decoder's
        // rule for them is known.
        std::vector<mcore::DecodedStamp> stamps;
        if (!mcore::MpegDecodedStamps(coded, &stamps)) return false;
        for (const mcore::DecodedStamp& s : stamps) m_packetTimes.push_back({s.time, s.duration});
        return true;
    }
    if (!allTimed) return false;
    for (const mcore::CodedPicture& c : coded) m_packetTimes.push_back({c.pts, c.duration});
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
    *start = ToClock(m_timesClock, p.pts, m_lastTimesStart);
    const REFERENCE_TIME length = p.duration > 0 ? m_timesClock.ToUnits(p.duration) : m_frameTime;
    Order(start, end, length, &m_lastTimesStart);
    return S_OK;
}

} // namespace dshow

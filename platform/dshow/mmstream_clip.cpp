// The multimedia stream's reading of a real clip: the primary video through the pictures of the
// graph's video decoder, the primary audio decoded by the FFmpeg core, both on the clock whose 0
// is the clip's earliest stream start.
#include "platform/dshow/graph_objects.h"
#include "platform/dshow/mmstream_feeds.h"
#include "platform/dshow/video_frame_source.h"
#include "platform/media_core/audio_decoder.h"
#include "platform/media_core/demuxer.h"

#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mathematics.h>
}

namespace dshow
{
namespace
{

// The first pin of the graph that hands out decoded pictures.
Ref<IVideoFrameSource> FindFrameSource(IGraphBuilder* graph)
{
    // Each enumerated pointer goes straight into a Ref, so the early return and the continue
    // statements need no Release of their own.
    IEnumFilters* filters = nullptr;
    if (FAILED(graph->EnumFilters(&filters))) return {};
    Ref<IEnumFilters> filterList(filters);
    IBaseFilter* f = nullptr;
    // One filter is asked for at a time, so any answer but S_OK ends the walk. A filter whose pins
    // cannot be listed is passed over and does not end the search.
    while (filterList->Next(1, &f, nullptr) == S_OK) {
        Ref<IBaseFilter> filter(f);
        IEnumPins* pins = nullptr;
        if (!filter || FAILED(filter->EnumPins(&pins))) continue;
        Ref<IEnumPins> pinList(pins);
        IPin* p = nullptr;
        while (pinList->Next(1, &p, nullptr) == S_OK) {
            Ref<IPin> pin(p);
            // A pin qualifies by answering for the interface, whatever its name or media type; the
            // first one in enumeration order wins.
            void* source = nullptr;
            if (pin && SUCCEEDED(pin->QueryInterface(IID_IVideoFrameSource, &source)))
                return Ref<IVideoFrameSource>(static_cast<IVideoFrameSource*>(source));
        }
    }
    return {};
}

// A picture's packet, numbered on the cursor it was taken from.
struct ClipCodedPicture final : CodedPicture {
    // Null when the allocation fails; NextCoded checks for that before it uses the packet. The
    // packet belongs to this object and goes with it.
    AVPacket* packet = av_packet_alloc();
    uint64_t number = 0;
    ~ClipCodedPicture() override { av_packet_free(&packet); }
};

// Holds a decoder of its own and no reference to the feed, so a thread can decode here while
// another one moves the feed's cursor.
class ClipApartDecoder final : public ApartDecoder
{
public:
    explicit ClipApartDecoder(std::unique_ptr<LoneDecoder> decoder) : m_decoder(std::move(decoder))
    {
    }
    HRESULT Decode(const CodedPicture& coded, uint8_t* dst, int32_t pitch) override
    {
        // The cast is unchecked: coded has to come from ClipVideoFeed::NextCoded, which makes no
        // other type.
        return m_decoder->Decode(static_cast<const ClipCodedPicture&>(coded).packet, dst, pitch);
    }

private:
    std::unique_ptr<LoneDecoder> m_decoder;
};

// Forwards the calls to one frame source. The cursors live in that source, so Next, Skip,
// NextCoded and ResumeAfter act on the same object and this class keeps no position itself.
class ClipVideoFeed final : public VideoFeed
{
public:
    explicit ClipVideoFeed(Ref<IVideoFrameSource> source) : m_source(std::move(source)) {}
    HRESULT Next(uint8_t* dst, int32_t pitch, REFERENCE_TIME* start, REFERENCE_TIME* end) override
    {
        return m_source->ReadPicture(dst, pitch, start, end);
    }
    HRESULT NextTimes(REFERENCE_TIME* start, REFERENCE_TIME* end) override
    {
        return m_source->ReadTimes(start, end);
    }
    HRESULT Skip() override { return m_source->SkipPicture(); }
    std::unique_ptr<ApartDecoder> NewApartDecoder() override
    {
        // No lone decoder from the source becomes null here, as does a failed allocation; by
        // VideoFeed's contract the caller then decodes through Next.
        std::unique_ptr<LoneDecoder> decoder = m_source->NewLoneDecoder();
        if (!decoder) return nullptr;
        return std::unique_ptr<ApartDecoder>(new (std::nothrow)
                                                 ClipApartDecoder(std::move(decoder)));
    }
    HRESULT NextCoded(std::unique_ptr<CodedPicture>* coded) override
    {
        std::unique_ptr<ClipCodedPicture> c(new (std::nothrow) ClipCodedPicture);
        if (!c || !c->packet) return E_OUTOFMEMORY;
        // The number is stored beside the packet because ResumeAfter finds its place again by it,
        // not by the packet's data.
        const HRESULT hr = m_source->TakePacket(c->packet, &c->number);
        // *coded changes on S_OK alone. At the end or on a failure the caller's pointer is left as
        // it was, and c frees the unused packet.
        if (hr == S_OK) *coded = std::move(c);
        return hr;
    }
    HRESULT ResumeAfter(const CodedPicture& coded) override
    {
        return m_source->ResumeAfter(static_cast<const ClipCodedPicture&>(coded).number);
    }

private:
    Ref<IVideoFrameSource> m_source;
};

// Channels and rate must be positive because the wave format and the byte rate are worked out from
// them.
bool UsableAudio(const mcore::StreamInfo& s)
{
    return s.kind == mcore::StreamKind::Audio && s.decodable && s.channels > 0 && s.sampleRate > 0;
}

// Reads the clip through a demuxer of its own, so its position is independent of the video's. Next
// turns packets into PCM until one gives sound and places that sound on the clip's clock; m_next,
// the end of the piece before, keeps the pieces from overlapping.
class ClipAudioFeed final : public AudioFeed
{
public:
    static std::unique_ptr<ClipAudioFeed> Open(const std::string& path)
    {
        std::unique_ptr<ClipAudioFeed> feed(new (std::nothrow) ClipAudioFeed);
        if (!feed) return nullptr;
        feed->m_demuxer = mcore::Demuxer::Open(path, nullptr);
        feed->m_packet = av_packet_alloc();
        if (!feed->m_demuxer || !feed->m_packet) return nullptr;
        // The first usable audio stream decides: if its decoder cannot be opened the result is
        // null, and later streams are not tried. A clip without usable audio gives null as well.
        for (const mcore::StreamInfo& s : feed->m_demuxer->Streams()) {
            if (!UsableAudio(s)) continue;
            feed->m_stream = s.index;
            feed->m_demuxer->ReadOnly(s.index);
            feed->m_decoder = mcore::AudioDecoder::Open(feed->m_demuxer->CodecParameters(s.index));
            if (!feed->m_decoder) return nullptr;
            feed->m_demuxer->TimeBase(s.index, &feed->m_tbNum, &feed->m_tbDen);
            // Microseconds to 100 ns units: a clip that starts at 500000 µs has its origin at
            // 5000000. Next subtracts this, which puts the clip's start at 0.
            feed->m_origin = feed->m_demuxer->StartTimeUs() * 10;
            // Two bytes for each 16-bit sample: 44100 Hz in stereo gives 176400. Next divides by
            // this value, so Open refuses one that is not positive.
            feed->m_bytesPerSecond =
                int64_t(feed->m_decoder->Rate()) * feed->m_decoder->OutputChannels() * 2;
            return feed->m_bytesPerSecond > 0 ? std::move(feed) : nullptr;
        }
        return nullptr;
    }
    ~ClipAudioFeed() override { av_packet_free(&m_packet); }

    // The decoder's: the clip's rate, at most two channels of 16 bits.
    WAVEFORMATEX Format() const
    {
        WAVEFORMATEX f{};
        f.wFormatTag = WAVE_FORMAT_PCM;
        f.nChannels = m_decoder->OutputChannels();
        f.nSamplesPerSec = uint32_t(m_decoder->Rate());
        f.wBitsPerSample = 16;
        f.nBlockAlign = uint16_t(f.nChannels * 2);
        // At 48000 Hz in stereo a block is 4 bytes and a second 192000 bytes.
        f.nAvgBytesPerSec = f.nSamplesPerSec * f.nBlockAlign;
        return f;
    }

    HRESULT Next(AudioPiece* piece) override
    {
        while (m_demuxer->ReadPacket(m_packet)) {
            if (m_packet->stream_index != m_stream || m_packet->size <= 0) continue;
            // Cleared for every packet, so that the piece holds the sound of one packet and the
            // start computed below belongs to its first byte.
            piece->bytes.clear();
            if (!m_decoder->DecodePacket(m_packet, piece->bytes)) return E_FAIL;
            // A packet can decode without giving sound yet. Going on to the next one keeps the
            // promise that a piece is never empty.
            if (piece->bytes.empty()) continue;
            // A packet without a timestamp is taken to follow directly on the piece before it.
            REFERENCE_TIME t = m_next;
            if (m_packet->pts != AV_NOPTS_VALUE)
                t = av_rescale_q(m_packet->pts, AVRational{m_tbNum, m_tbDen},
                                 AVRational{1, 10000000}) -
                    m_origin;
            // The decoder's own delay (an encoder's priming samples) is already cut off; a
            // packet never starts before the one before it ended.
            if (t < m_next) t = m_next;
            piece->start = t;
            // Multiplying before dividing keeps the fraction of a second: 4096 bytes at 176400
            // bytes per second last 232199 units.
            m_next = t + REFERENCE_TIME(piece->bytes.size()) * 10000000 / m_bytesPerSecond;
            return S_OK;
        }
        return S_FALSE;
    }

private:
    ClipAudioFeed() = default;
    std::unique_ptr<mcore::Demuxer> m_demuxer;
    std::unique_ptr<mcore::AudioDecoder> m_decoder;
    AVPacket* m_packet = nullptr;
    int m_stream = -1;
    int m_tbNum = 1, m_tbDen = 1;
    REFERENCE_TIME m_origin = 0;
    REFERENCE_TIME m_next = 0;
    int64_t m_bytesPerSecond = 0;
};

// Open finds out what the clip holds and keeps the path; OpenVideo and OpenAudio then read from
// the start again by that path, so feeds opened one after another share no position.
class ClipSource final : public StreamSource
{
public:
    HRESULT Open(const std::string& path, IGraphBuilder** graph) override
    {
        m_path = path;
        Ref<FilterGraph> g(new (std::nothrow) FilterGraph);
        if (!g) return E_OUTOFMEMORY;
        if (const HRESULT hr = g->RenderPrimaryStreams(path.c_str()); FAILED(hr)) return hr;
        // A missing frame source or an empty picture size means a clip without video, not a failed
        // Open.
        if (Ref<IVideoFrameSource> frames = FindFrameSource(g.get())) {
            m_hasVideo = SUCCEEDED(frames->GetPictureSize(&m_width, &m_height)) && m_width > 0 &&
                         m_height > 0;
        }
        // This feed is opened just to learn the format and is dropped at the end of the block.
        // Without it the clip still opens, with m_hasAudio left false.
        if (const std::unique_ptr<ClipAudioFeed> audio = ClipAudioFeed::Open(path)) {
            m_format = audio->Format();
            m_hasAudio = true;
        }
        *graph = g.share();
        return S_OK;
    }
    bool HasVideo() const override { return m_hasVideo; }
    bool HasAudio() const override { return m_hasAudio; }
    void PictureSize(int32_t* width, int32_t* height) const override
    {
        *width = m_width;
        *height = m_height;
    }
    WAVEFORMATEX AudioFormat() const override { return m_format; }
    std::unique_ptr<VideoFeed> OpenVideo() override
    {
        // Every opening reads the clip anew, through a graph of its own.
        Ref<FilterGraph> g(new (std::nothrow) FilterGraph);
        // Any failure gives null, with no reason passed on.
        if (!g || FAILED(g->RenderPrimaryStreams(m_path.c_str()))) return nullptr;
        Ref<IVideoFrameSource> frames = FindFrameSource(g.get());
        if (!frames) return nullptr;
        return std::unique_ptr<VideoFeed>(new (std::nothrow) ClipVideoFeed(std::move(frames)));
    }
    std::unique_ptr<AudioFeed> OpenAudio() override { return ClipAudioFeed::Open(m_path); }

private:
    std::string m_path;
    bool m_hasVideo = false, m_hasAudio = false;
    int32_t m_width = 0, m_height = 0;
    WAVEFORMATEX m_format{};
};

} // namespace

std::unique_ptr<StreamSource> MakeClipSource()
{
    return std::unique_ptr<StreamSource>(new (std::nothrow) ClipSource);
}

} // namespace dshow

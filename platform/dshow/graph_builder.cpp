// The graph of a file, from what the FFmpeg core reads in it: source, splitter (named by the
// container), one decoder and one renderer per connected stream.
#include "platform/dshow/graph_objects.h"
#include "platform/dshow/video_decoders.h"
#include "platform/dshow/video_frame_source.h"
#include "platform/media_core/demuxer.h"
#include "platform/media_core/picture_converter.h"

#include <algorithm>
#include <cstring>
#include <new>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace dshow
{
namespace
{

constexpr char kRealVideoFilter[] = "Microsoft\u00ae Netshow(TM) with RealVideo\u00ae 4.0 filter";
// Codec bytes beyond this are not carried in a format block.
constexpr size_t kMaxExtra = 1 << 16;

bool IsMpegAudio(int id)
{
    return id == AV_CODEC_ID_MP1 || id == AV_CODEC_ID_MP2 || id == AV_CODEC_ID_MP3;
}

// The splitter's name, by container; names the probe does not know for the rest.
std::string SplitterName(const mcore::Demuxer& d)
{
    const std::string& f = d.FormatName();
    if (f == "avi") return "AVI Splitter";
    if (f == "wav") return "Wave Parser";
    if (f == "mov,mp4,m4a,3gp,3g2,mj2") return "QuickTime Movie Parser";
    if (f == "rm") return kRealVideoFilter;
    if (f == "asf") return "WM ASF Reader";
    if (f == "mpeg" || f == "mpegvideo" || f == "mp3") {
        // MPEG-1 system streams only: an MPEG-2 programme stream is told by its video pin.
        const bool mpeg1 = std::all_of(d.Streams().begin(), d.Streams().end(), [](const auto& s) {
            return s.kind == mcore::StreamKind::Video ? s.codecId == AV_CODEC_ID_MPEG1VIDEO
                                                      : IsMpegAudio(s.codecId);
        });
        if (mpeg1) return "MPEG-I Stream Splitter";
        return "MPEG-2 Splitter";
    }
    return "Splitter (" + f + ")";
}

REFERENCE_TIME TimePerFrame(const mcore::StreamInfo& s)
{
    if (s.frameRateNum <= 0 || s.frameRateDen <= 0) return 0;
    return (REFERENCE_TIME(10000000) * s.frameRateDen + s.frameRateNum / 2) / s.frameRateNum;
}

// A media type whose format block is the given bytes.
struct MediaType {
    AM_MEDIA_TYPE mt{};
    std::vector<uint8_t> block;
    const AM_MEDIA_TYPE* get()
    {
        mt.cbFormat = uint32_t(block.size());
        mt.pbFormat = block.data();
        return &mt;
    }
};

template <class Record> Record* Prefix(std::vector<uint8_t>& block)
{
    return reinterpret_cast<Record*>(block.data());
}

void FillVideoInfo(VIDEOINFOHEADER& v, const mcore::StreamInfo& s)
{
    v.rcSource = v.rcTarget = RECT{0, 0, s.width, s.height};
    v.dwBitRate = uint32_t(std::clamp<int64_t>(s.bitRate, 0, 0xFFFFFFFF));
    v.AvgTimePerFrame = TimePerFrame(s);
}

void FillHeader(BITMAPINFOHEADER& b, const mcore::StreamInfo& s, uint32_t compression,
                uint16_t bits, uint32_t extra)
{
    b.biSize = uint32_t(sizeof(BITMAPINFOHEADER)) + extra;
    b.biWidth = s.width;
    b.biHeight = s.height;
    b.biPlanes = 1;
    b.biBitCount = bits;
    b.biCompression = compression;
    b.biSizeImage = uint32_t(mcore::DibStride(s.width) * uint32_t(s.height));
}

// What the splitter's pin carries: the stream as the container holds it.
MediaType NativeType(const mcore::StreamInfo& s)
{
    MediaType t;
    const size_t extra = std::min(s.extradata.size(), kMaxExtra);
    const uint8_t* extraBytes = s.extradata.data();
    if (s.kind == mcore::StreamKind::Audio) {
        t.mt.majortype = MEDIATYPE_Audio;
        t.mt.formattype = FORMAT_WaveFormatEx;
        t.mt.subtype = FourCCGuid(s.codecTag);
        t.block.assign(sizeof(WAVEFORMATEX) + extra, 0);
        auto* w = Prefix<WAVEFORMATEX>(t.block);
        w->wFormatTag = uint16_t(s.codecTag);
        w->nChannels = uint16_t(s.channels);
        w->nSamplesPerSec = uint32_t(s.sampleRate);
        w->nAvgBytesPerSec = uint32_t(std::clamp<int64_t>(s.bitRate / 8, 0, 0xFFFFFFFF));
        w->nBlockAlign = uint16_t(s.blockAlign);
        w->wBitsPerSample = uint16_t(s.bitsPerSample);
        w->cbSize = uint16_t(std::min<size_t>(extra, 0xFFFF - sizeof(WAVEFORMATEX)));
        std::copy_n(extraBytes, w->cbSize, t.block.begin() + sizeof(WAVEFORMATEX));
        t.block.resize(sizeof(WAVEFORMATEX) + w->cbSize);
        return t;
    }
    t.mt.majortype = MEDIATYPE_Video;
    t.mt.bTemporalCompression = 1;
    if (s.codecId == AV_CODEC_ID_MPEG1VIDEO) {
        t.mt.formattype = FORMAT_MPEGVideo;
        t.block.assign(sizeof(MPEG1VIDEOINFO) + extra, 0);
        auto* m = Prefix<MPEG1VIDEOINFO>(t.block);
        FillVideoInfo(m->hdr, s);
        FillHeader(m->hdr.bmiHeader, s, 0, 0, 0);
        m->cbSequenceHeader = uint32_t(extra);
        std::copy_n(extraBytes, extra, t.block.begin() + sizeof(MPEG1VIDEOINFO));
        return t;
    }
    if (s.codecId == AV_CODEC_ID_MPEG2VIDEO) {
        t.mt.formattype = FORMAT_MPEG2Video;
        t.block.assign(sizeof(MPEG2VIDEOINFO) + extra, 0);
        auto* m = Prefix<MPEG2VIDEOINFO>(t.block);
        m->hdr.rcSource = m->hdr.rcTarget = RECT{0, 0, s.width, s.height};
        m->hdr.AvgTimePerFrame = TimePerFrame(s);
        m->hdr.dwPictAspectRatioX = uint32_t(s.width);
        m->hdr.dwPictAspectRatioY = uint32_t(s.height);
        FillHeader(m->hdr.bmiHeader, s, 0, 0, 0);
        m->cbSequenceHeader = uint32_t(extra);
        std::copy_n(extraBytes, extra, t.block.begin() + sizeof(MPEG2VIDEOINFO));
        return t;
    }
    t.mt.formattype = FORMAT_VideoInfo;
    t.mt.subtype = s.codecTag ? FourCCGuid(s.codecTag) : MEDIASUBTYPE_RGB24;
    t.block.assign(sizeof(VIDEOINFOHEADER) + extra, 0);
    auto* v = Prefix<VIDEOINFOHEADER>(t.block);
    FillVideoInfo(*v, s);
    const uint16_t bits = uint16_t(s.bitsPerCodedSample > 0 ? s.bitsPerCodedSample : 24);
    FillHeader(v->bmiHeader, s, s.codecTag, bits, uint32_t(extra));
    std::copy_n(extraBytes, extra, t.block.begin() + sizeof(VIDEOINFOHEADER));
    return t;
}

// What the decoder's output pin carries: 24-bit RGB, or 16-bit PCM (8-bit for 8-bit sources)
// in at most two channels at the stream's rate.
MediaType DecodedType(const mcore::StreamInfo& s)
{
    MediaType t;
    t.mt.bFixedSizeSamples = 1;
    if (s.kind == mcore::StreamKind::Audio) {
        t.mt.majortype = MEDIATYPE_Audio;
        t.mt.subtype = MEDIASUBTYPE_PCM;
        t.mt.formattype = FORMAT_WaveFormatEx;
        t.block.assign(sizeof(WAVEFORMATEX), 0);
        auto* w = Prefix<WAVEFORMATEX>(t.block);
        w->wFormatTag = WAVE_FORMAT_PCM;
        w->nChannels = uint16_t(std::min(s.channels, 2));
        w->nSamplesPerSec = uint32_t(s.sampleRate);
        w->wBitsPerSample = s.codecId == AV_CODEC_ID_PCM_U8 ? 8 : 16;
        w->nBlockAlign = uint16_t(w->nChannels * w->wBitsPerSample / 8);
        w->nAvgBytesPerSec = w->nSamplesPerSec * w->nBlockAlign;
        t.mt.lSampleSize = w->nBlockAlign;
        return t;
    }
    t.mt.majortype = MEDIATYPE_Video;
    t.mt.subtype = MEDIASUBTYPE_RGB24;
    t.mt.formattype = FORMAT_VideoInfo;
    t.block.assign(sizeof(VIDEOINFOHEADER), 0);
    auto* v = Prefix<VIDEOINFOHEADER>(t.block);
    FillVideoInfo(*v, s);
    FillHeader(v->bmiHeader, s, BI_RGB, 24, 0);
    t.mt.lSampleSize = v->bmiHeader.biSizeImage;
    return t;
}

bool Usable(const mcore::StreamInfo& s)
{
    if (s.kind == mcore::StreamKind::Audio)
        return s.decodable && s.channels > 0 && s.sampleRate > 0;
    if (s.width <= 0 || s.height <= 0) return false;
    return s.decodable || HasVideoDecoder(s.codecTag);
}

// The BITMAPINFOHEADER and codec bytes of a video pin's format block.
std::vector<uint8_t> BitmapPart(const mcore::StreamInfo& s, const std::vector<uint8_t>& block)
{
    const size_t at = s.codecId == AV_CODEC_ID_MPEG2VIDEO ? offsetof(VIDEOINFOHEADER2, bmiHeader)
                                                          : offsetof(VIDEOINFOHEADER, bmiHeader);
    return std::vector<uint8_t>(block.begin() + ptrdiff_t(at), block.end());
}

} // namespace

HRESULT PlaybackStreamsOf(const std::string& path, int videoStream, int audioStream,
                          PlaybackStreams* out)
{
    *out = PlaybackStreams{};
    const std::unique_ptr<mcore::Demuxer> demuxer = mcore::Demuxer::Open(path, nullptr);
    if (!demuxer) return VFW_E_FILE_UNREADABLE;
    try {
        for (const mcore::StreamInfo& s : demuxer->Streams()) {
            if (!Usable(s)) continue;
            if (s.index == videoStream && s.kind == mcore::StreamKind::Video) {
                out->video = s;
                out->videoFormat = BitmapPart(s, NativeType(s).block);
            } else if (s.index == audioStream && s.kind == mcore::StreamKind::Audio) {
                out->audio = s;
            }
        }
    } catch (const std::bad_alloc&) {
        *out = PlaybackStreams{};
        return E_OUTOFMEMORY;
    }
    const int64_t us = demuxer->DurationUs();
    out->path = path;
    out->duration = us < 0 ? -1 : double(us) / 1e6;
    return S_OK;
}

HRESULT FilterGraph::Build(const char* path, bool everyStream)
{
    Clear();
    if (!path) return E_POINTER;
    if (std::strlen(path) > kMaxDirectShowPath) return VFW_E_FILE_UNREADABLE;
    const std::unique_ptr<mcore::Demuxer> demuxer = mcore::Demuxer::Open(path, nullptr);
    if (!demuxer) return VFW_E_FILE_UNREADABLE;
    const std::vector<mcore::StreamInfo>& streams = demuxer->Streams();

    std::vector<bool> connect(streams.size(), false);
    bool video = false, audio = false, any = false;
    for (size_t i = 0; i < streams.size(); ++i) {
        const mcore::StreamInfo& s = streams[i];
        if (!Usable(s)) continue;
        bool& taken = s.kind == mcore::StreamKind::Video ? video : audio;
        if (!everyStream && taken) continue;
        connect[i] = taken = any = true;
    }
    if (!any) return VFW_E_CANNOT_RENDER;

    try {
        AM_MEDIA_TYPE stream{};
        stream.majortype = MEDIATYPE_Stream;
        stream.formattype = FORMAT_None;
        Pin* sourceOut = Add("File Source (Async.)")->AddPin(PINDIR_OUTPUT, &stream);
        Filter* splitter = Add(SplitterName(*demuxer));
        Pin::Connect(sourceOut, splitter->AddPin(PINDIR_INPUT));
        std::vector<Pin*> outs;
        std::vector<std::vector<uint8_t>> formats;
        for (const mcore::StreamInfo& s : streams) {
            MediaType t = NativeType(s);
            outs.push_back(splitter->AddPin(PINDIR_OUTPUT, t.get()));
            formats.push_back(std::move(t.block));
        }
        if (demuxer->FormatName() == "asf") {
            if (video) Add("ASF ICM Handler");
            if (audio) Add("ASF ACM Handler");
        }
        std::vector<Pin*> decoded(streams.size(), nullptr);
        for (size_t i = 0; i < streams.size(); ++i) {
            if (!connect[i]) continue;
            const mcore::StreamInfo& s = streams[i];
            const bool isVideo = s.kind == mcore::StreamKind::Video;
            Filter* decoder = Add(isVideo ? "Video Decoder" : "Audio Decoder");
            Pin::Connect(outs[i], decoder->AddPin(PINDIR_INPUT));
            MediaType t = DecodedType(s);
            decoded[i] = decoder->AddPin(PINDIR_OUTPUT, t.get());
            if (isVideo) {
                std::vector<uint8_t> header = BitmapPart(s, formats[i]);
                if (!m_streams.video) {
                    m_streams.video = s;
                    m_streams.videoFormat = header;
                }
                decoded[i]->setFrameSource(new VideoFrameSource(path, s, std::move(header)));
            } else if (!m_streams.audio) {
                m_streams.audio = s;
            }
        }
        for (size_t i = 0; i < streams.size(); ++i) {
            if (!connect[i]) continue;
            const bool isVideo = streams[i].kind == mcore::StreamKind::Video;
            Filter* renderer = Add(isVideo ? "Video Renderer" : "Audio Renderer");
            Pin::Connect(decoded[i], renderer->AddPin(PINDIR_INPUT));
        }
    } catch (const std::bad_alloc&) {
        Clear();
        return E_OUTOFMEMORY;
    }
    const int64_t us = demuxer->DurationUs();
    m_duration = us < 0 ? -1 : double(us) / 1e6;
    m_streams.path = path;
    m_streams.duration = m_duration;
    return S_OK;
}

} // namespace dshow

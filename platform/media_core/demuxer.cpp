#include "platform/media_core/demuxer.h"

#include "platform/avlog/avlog.h"

#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

namespace mcore
{
namespace
{

// Clockwise quarter turns that stand the picture upright, as ffmpeg's own autorotation reads
// the display matrix; flips and odd angles are left alone.
int QuarterTurns(const AVStream* st)
{
    const uint8_t* matrix = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
    if (!matrix) return 0;
    double theta = -std::round(av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix)));
    if (std::isnan(theta)) return 0;
    theta -= 360 * std::floor(theta / 360 + 0.9 / 360);
    const double turns = theta / 90;
    if (std::fabs(turns - std::round(turns)) > 0.01) return 0;
    return int(std::lround(turns)) & 3;
}

uint32_t RiffTag(const AVCodecParameters* par)
{
    // Audio tags are 16-bit WAVE format tags: a container's FOURCC ('mp4a') does not fit.
    if (par->codec_tag && (par->codec_type == AVMEDIA_TYPE_VIDEO || par->codec_tag <= 0xFFFF))
        return par->codec_tag;
    const AVCodecTag* const video[] = {avformat_get_riff_video_tags(), nullptr};
    const AVCodecTag* const audio[] = {avformat_get_riff_audio_tags(), nullptr};
    if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
        // Uncompressed bottom-up BGR is BI_RGB.
        if (par->codec_id == AV_CODEC_ID_RAWVIDEO) return 0;
        return av_codec_get_tag(video, par->codec_id);
    }
    return av_codec_get_tag(audio, par->codec_id);
}

StreamInfo Describe(const AVStream* st)
{
    const AVCodecParameters* par = st->codecpar;
    StreamInfo s;
    s.index = st->index;
    s.kind = par->codec_type == AVMEDIA_TYPE_VIDEO ? StreamKind::Video : StreamKind::Audio;
    s.codecId = par->codec_id;
    s.codecName = avcodec_get_name(par->codec_id);
    s.codecTag = RiffTag(par);
    s.decodable = par->codec_id != AV_CODEC_ID_NONE && avcodec_find_decoder(par->codec_id);
    s.bitRate = par->bit_rate;
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
        s.durationUs = av_rescale_q(st->duration, st->time_base, AVRational{1, 1000000});
    if (par->extradata && par->extradata_size > 0)
        s.extradata.assign(par->extradata, par->extradata + par->extradata_size);
    if (s.kind == StreamKind::Video) {
        s.codedWidth = par->width;
        s.codedHeight = par->height;
        s.quarterTurns = QuarterTurns(st);
        const bool sideways = s.quarterTurns & 1;
        s.width = sideways ? par->height : par->width;
        s.height = sideways ? par->width : par->height;
        s.bitsPerCodedSample = par->bits_per_coded_sample;
        if (st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0) {
            s.frameRateNum = st->avg_frame_rate.num;
            s.frameRateDen = st->avg_frame_rate.den;
        }
    } else {
        s.channels = par->ch_layout.nb_channels;
        s.sampleRate = par->sample_rate;
        s.blockAlign = par->block_align;
        s.bitsPerSample = par->bits_per_coded_sample;
    }
    return s;
}

// A regular file we may read; asked before opening, so that a FIFO never blocks the open.
bool Readable(const std::string& path)
{
    struct stat st {
    };
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

} // namespace

std::unique_ptr<Demuxer> Demuxer::Open(const std::string& path, OpenResult* result,
                                       const char* formatName)
{
    avlog::RouteFfmpegLog();
    OpenResult ignored;
    OpenResult& r = result ? *result : ignored;
    if (!Readable(path)) {
        r = OpenResult::Unreadable;
        return nullptr;
    }
    r = OpenResult::NotMedia;
    const AVInputFormat* format = nullptr;
    if (formatName && !(format = av_find_input_format(formatName))) return nullptr;
    std::unique_ptr<Demuxer> d(new Demuxer);
    if (avformat_open_input(&d->m_ctx, path.c_str(), format, nullptr) < 0) return nullptr;
    if (avformat_find_stream_info(d->m_ctx, nullptr) < 0) return nullptr;
    for (unsigned i = 0; i < d->m_ctx->nb_streams; ++i) {
        const AVStream* st = d->m_ctx->streams[i];
        const AVMediaType type = st->codecpar->codec_type;
        if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) continue;
        if (st->disposition & AV_DISPOSITION_ATTACHED_PIC) continue;
        d->m_streams.push_back(Describe(st));
    }
    if (d->m_streams.empty()) return nullptr;
    d->m_formatName = d->m_ctx->iformat->name;
    r = OpenResult::Ok;
    return d;
}

Demuxer::~Demuxer()
{
    avformat_close_input(&m_ctx);
}

int64_t Demuxer::DurationUs() const
{
    return m_ctx->duration == AV_NOPTS_VALUE || m_ctx->duration < 0 ? -1 : m_ctx->duration;
}

int64_t Demuxer::StartTimeUs() const
{
    return m_ctx->start_time == AV_NOPTS_VALUE ? 0 : m_ctx->start_time;
}

const AVCodecParameters* Demuxer::CodecParameters(int streamIndex) const
{
    if (streamIndex < 0 || unsigned(streamIndex) >= m_ctx->nb_streams) return nullptr;
    return m_ctx->streams[streamIndex]->codecpar;
}

void Demuxer::TimeBase(int streamIndex, int* num, int* den) const
{
    const AVRational tb = m_ctx->streams[streamIndex]->time_base;
    *num = tb.num;
    *den = tb.den;
}

bool Demuxer::ReadPacket(AVPacket* packet)
{
    av_packet_unref(packet);
    return av_read_frame(m_ctx, packet) >= 0;
}

void Demuxer::ReadOnly(int streamIndex)
{
    for (unsigned i = 0; i < m_ctx->nb_streams; ++i)
        m_ctx->streams[i]->discard = int(i) == streamIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
}

bool Demuxer::Seek(int streamIndex, int64_t timestamp)
{
    if (streamIndex < 0 || unsigned(streamIndex) >= m_ctx->nb_streams) return false;
    return av_seek_frame(m_ctx, streamIndex, timestamp, AVSEEK_FLAG_BACKWARD) >= 0;
}

} // namespace mcore

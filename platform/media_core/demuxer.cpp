/*
 * Opens a regular file through libavformat, describes its video and audio streams, then serves
 * packets, seeks and raw rows. Both public openers share OpenWith; the passable one first installs
 * a FileReader as the format context's I/O, which PassPacket and ReadRows depend on. ReadOnly
 * decides whether the chosen stream's packets may be passed over, PassPacket raises the reader's
 * flag for one read, and the read callback then advances its position without fetching the bytes.
 * ReadRows reads the same descriptor at explicit offsets, so the packet position stays put.
 */
#include "platform/media_core/demuxer.h"

#include "platform/avlog/avlog.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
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
    // libavutil reports the angle counterclockwise, hence the minus sign; a matrix it can't read
    // an angle from gives NaN, caught below.
    double theta = -std::round(av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix)));
    if (std::isnan(theta)) return 0;
    // Brings the angle into one positive turn: -90 becomes 270, which is three quarter turns.
    theta -= 360 * std::floor(theta / 360 + 0.9 / 360);
    const double turns = theta / 90;
    // Angles that are not a multiple of 90 count as no turn: 91 / 90 is 1.011, beyond the
    // tolerance.
    if (std::fabs(turns - std::round(turns)) > 0.01) return 0;
    return int(std::lround(turns)) & 3;
}

// Prefers the container's own tag and otherwise looks the codec up in libavformat's RIFF tables,
// which give 0 for a codec they don't list.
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
    // Anything not video is taken for audio, so the caller must filter the other types out first,
    // as OpenWith does.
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
        // An odd number of turns swaps the sides: 1920x1080 coded with one turn is shown as
        // 1080x1920.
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
    // The stat does not prove read permission, so the file is opened for real; O_NONBLOCK keeps
    // that from waiting if the path has become a FIFO since the stat.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// As libavformat's own file reader buffers.
constexpr int kReadBuffer = 32768;

// A codec whose packets a parser may split or join by their bytes.
bool HasParser(int codecId)
{
    void* opaque = nullptr;
    while (const AVCodecParser* p = av_parser_iterate(&opaque))
        for (const int id : p->codec_ids)
            if (id == codecId) return true;
    return false;
}

} // namespace

// The file read with pread at a position of its own. While a packet's bytes may be passed over,
// a read into memory outside libavformat's buffer is one straight into a packet, which is what
// the demuxer does with a chunk's bytes once it has read its header: it moves the position on
// instead, by as much as the file holds from there, as a read would.
struct Demuxer::FileReader {
    int fd = -1;
    int64_t pos = 0;
    bool passing = false;
    AVIOContext* io = nullptr;

    ~FileReader()
    {
        // avio_context_free leaves the buffer to its owner, and libavformat may have replaced the
        // one first allocated, so it is freed through the context, before the context goes.
        if (io) av_freep(&io->buffer);
        avio_context_free(&io);
        if (fd >= 0) ::close(fd);
    }

    static int64_t Size(int fd)
    {
        struct stat st {
        };
        return ::fstat(fd, &st) == 0 ? int64_t(st.st_size) : -1;
    }

    static int Read(void* opaque, uint8_t* buf, int size)
    {
        auto* r = static_cast<FileReader*>(opaque);
        // Reads that refill the I/O buffer, such as those for chunk headers, still fetch real
        // bytes while passing is set; the demuxer needs them to find the next packet.
        const bool intoBuffer = buf >= r->io->buffer && buf < r->io->buffer + r->io->buffer_size;
        if (r->passing && !intoBuffer) {
            // With 50000 bytes left and 65536 asked for, pos moves by 50000 and 50000 is returned,
            // while buf keeps what it held. The size is asked afresh, and a failed fstat ends up
            // as end of file.
            const int64_t left = Size(r->fd) - r->pos;
            if (left <= 0) return AVERROR_EOF;
            const int n = int(std::min<int64_t>(size, left));
            r->pos += n;
            return n;
        }
        ssize_t n;
        while ((n = ::pread(r->fd, buf, size_t(size), r->pos)) < 0 && errno == EINTR) {
        }
        if (n < 0) return AVERROR(errno);
        if (n == 0) return AVERROR_EOF;
        r->pos += n;
        return int(n);
    }

    static int64_t Seek(void* opaque, int64_t offset, int whence)
    {
        auto* r = static_cast<FileReader*>(opaque);
        // A size query must leave pos alone.
        if (whence & AVSEEK_SIZE) return Size(r->fd);
        int64_t to;
        switch (whence & ~AVSEEK_FORCE) {
        case SEEK_SET:
            to = offset;
            break;
        case SEEK_CUR:
            to = r->pos + offset;
            break;
        case SEEK_END:
            to = Size(r->fd) + offset;
            break;
        default:
            return AVERROR(EINVAL);
        }
        // A refused target leaves pos unchanged. One past the end is accepted, and the next read
        // reports end of file.
        if (to < 0) return AVERROR(EINVAL);
        return r->pos = to;
    }
};

std::unique_ptr<Demuxer> Demuxer::Open(const std::string& path, OpenResult* result,
                                       const char* formatName)
{
    return OpenWith(path, result, formatName, false);
}

std::unique_ptr<Demuxer> Demuxer::OpenPassable(const std::string& path, OpenResult* result)
{
    return OpenWith(path, result, nullptr, true);
}

// Gives the format context our own I/O, so it has to run before avformat_open_input. After a
// failure m_reader stays set, and OpenWith reads its fd to tell a failed open from a failed
// allocation.
bool Demuxer::OpenReader(const std::string& path)
{
    m_reader = std::make_unique<FileReader>();
    FileReader& r = *m_reader;
    r.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (r.fd < 0) return false;
    auto* buffer = static_cast<uint8_t*>(av_malloc(kReadBuffer));
    if (!buffer) return false;
    r.io =
        avio_alloc_context(buffer, kReadBuffer, 0, &r, FileReader::Read, nullptr, FileReader::Seek);
    // Until the context exists nobody else owns the buffer; afterwards FileReader's destructor
    // frees it.
    if (!r.io) {
        av_free(buffer);
        return false;
    }
    if (!(m_ctx = avformat_alloc_context())) return false;
    // With pb set beforehand, libavformat treats the I/O as the caller's and does not free it on
    // closing.
    m_ctx->pb = r.io;
    return true;
}

std::unique_ptr<Demuxer> Demuxer::OpenWith(const std::string& path, OpenResult* result,
                                           const char* formatName, bool passable)
{
    avlog::RouteFfmpegLog();
    OpenResult ignored;
    OpenResult& r = result ? *result : ignored;
    if (!Readable(path)) {
        r = OpenResult::Unreadable;
        return nullptr;
    }
    // Failures from here on report NotMedia, except when the reader cannot open the file.
    r = OpenResult::NotMedia;
    const AVInputFormat* format = nullptr;
    if (formatName && !(format = av_find_input_format(formatName))) return nullptr;
    std::unique_ptr<Demuxer> d(new Demuxer);
    if (passable && !d->OpenReader(path)) {
        if (d->m_reader->fd < 0) r = OpenResult::Unreadable;
        return nullptr;
    }
    // On failure this frees the context and nulls m_ctx, so the destructor has nothing left to
    // close.
    if (avformat_open_input(&d->m_ctx, path.c_str(), format, nullptr) < 0) return nullptr;
    if (avformat_find_stream_info(d->m_ctx, nullptr) < 0) return nullptr;
    for (unsigned i = 0; i < d->m_ctx->nb_streams; ++i) {
        const AVStream* st = d->m_ctx->streams[i];
        const AVMediaType type = st->codecpar->codec_type;
        if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) continue;
        if (st->disposition & AV_DISPOSITION_ATTACHED_PIC) continue;
        // Skipped streams make positions in m_streams differ from container numbers; the methods
        // that take a streamIndex want StreamInfo::index.
        d->m_streams.push_back(Describe(st));
    }
    if (d->m_streams.empty()) return nullptr;
    d->m_formatName = d->m_ctx->iformat->name;
    r = OpenResult::Ok;
    return d;
}

Demuxer::~Demuxer()
{
    // Runs before the members are destroyed, so the reader's I/O context outlives the format
    // context that uses it.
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

// The result points into the format context and is valid no longer than this demuxer; a stream
// number out of range gives null.
const AVCodecParameters* Demuxer::CodecParameters(int streamIndex) const
{
    if (streamIndex < 0 || unsigned(streamIndex) >= m_ctx->nb_streams) return nullptr;
    return m_ctx->streams[streamIndex]->codecpar;
}

void Demuxer::TimeBase(int streamIndex, int* num, int* den) const
{
    // The index is used unchecked here, so it must be a valid container stream number.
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
    // Cleared first, so that a later call choosing another stream does not inherit the earlier
    // answer.
    m_passes = false;
    if (!m_reader || m_formatName != "avi" || streamIndex < 0 ||
        unsigned(streamIndex) >= m_ctx->nb_streams)
        return;
    const AVCodecParameters* par = m_ctx->streams[streamIndex]->codecpar;
    // A DV stream's chunks are split into sound and pictures by their bytes.
    m_passes = par->codec_type == AVMEDIA_TYPE_VIDEO && par->codec_id != AV_CODEC_ID_DVVIDEO &&
               !HasParser(par->codec_id) && !(m_ctx->flags & AVFMT_FLAG_NOPARSE);
}

bool Demuxer::PassPacket(AVPacket* packet)
{
    if (!m_passes) return ReadPacket(packet);
    // Raised for this one read, so that seeks and plain ReadPacket calls get real bytes.
    m_reader->passing = true;
    const bool read = ReadPacket(packet);
    m_reader->passing = false;
    return read;
}

bool Demuxer::ReadRows(int64_t pos, int64_t step, int rows, size_t rowBytes, uint8_t* dst,
                       ptrdiff_t pitch) const
{
    if (!m_reader) return false;
    if (rows <= 0 || rowBytes == 0) return true;
    const uint64_t stride = uint64_t(step < 0 ? -step : step);
    if (rows > 1 && stride < rowBytes) return false; // rows that overlap
    // In file order, the bytes between rows into a scratch: one read for many rows.
    const int64_t first = step < 0 ? pos + step * (rows - 1) : pos;
    // For pos 1000, step -100 and 3 rows, first is 800: the last row lies lowest in the file and
    // is read first.
    if (first < 0) return false;
    // One scratch serves every gap, each overwriting the last; a step of 100 with 90-byte rows
    // needs 10 bytes.
    std::vector<uint8_t> gap(rows > 1 ? size_t(stride - rowBytes) : 0);
    std::vector<iovec> pieces;
    pieces.reserve(IOV_MAX);
    int64_t at = first;
    size_t bytes = 0;
    auto flush = [&] {
        ssize_t n;
        while ((n = ::preadv(m_reader->fd, pieces.data(), int(pieces.size()), at)) < 0 &&
               errno == EINTR) {
        }
        // A short read fails the whole call, though rows already read stay in dst.
        if (n < 0 || size_t(n) != bytes) return false;
        at += int64_t(bytes);
        pieces.clear();
        bytes = 0;
        return true;
    };
    for (int k = 0; k < rows; ++k) {
        const int r = step < 0 ? rows - 1 - k : k;
        // A row adds up to two pieces, and preadv takes at most IOV_MAX, so the batch goes out
        // while there is still room for both.
        if (pieces.size() + 2 > size_t(IOV_MAX) && !flush()) return false;
        pieces.push_back({dst + ptrdiff_t(r) * pitch, rowBytes});
        bytes += rowBytes;
        // No gap follows the last row, since the file may end right there.
        if (k + 1 < rows && !gap.empty()) {
            pieces.push_back({gap.data(), gap.size()});
            bytes += gap.size();
        }
    }
    return flush();
}

bool Demuxer::Seek(int streamIndex, int64_t timestamp)
{
    if (streamIndex < 0 || unsigned(streamIndex) >= m_ctx->nb_streams) return false;
    // BACKWARD makes libavformat choose a key packet at or before the timestamp, not after it.
    return av_seek_frame(m_ctx, streamIndex, timestamp, AVSEEK_FLAG_BACKWARD) >= 0;
}

} // namespace mcore

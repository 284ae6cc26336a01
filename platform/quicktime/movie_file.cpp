// Opening movies and describing them: files read by FFmpeg's mov demuxer (or a test's fake
// model), tracks with presentation-ordered samples, sample descriptions and component names.

#include "platform/media_core/demuxer.h"
#include "platform/quicktime/movie_model.h"
#include "platform/quicktime/quicktime_test_hooks.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace
{

using qtml::kMovieScale;

// The files OpenMovieFile opened, by reference number, until NewMovieFromFile takes their
// demuxer or CloseMovieFile drops them.
struct OpenFile {
    std::string path;
    // Null for a fake movie, and again once NewMovieFromFile has moved it out; the entry itself
    // stays until CloseMovieFile.
    std::unique_ptr<mcore::Demuxer> demuxer;
};
// Guards both g_files and g_nextRef.
std::mutex g_filesLock;
std::map<int16_t, OpenFile> g_files;
int16_t g_nextRef = 1;

// FFmpeg keeps a tag's first character in the low byte, an OSType in the high one: 0x31637661
// becomes 0x61766331, 'avc1'.
OSType FromFfmpegTag(uint32_t tag)
{
    return __builtin_bswap32(tag);
}

OSType SampleEntryType(const AVCodecParameters* par)
{
    // The tag stored in the file wins, since several tags can name one codec. The table lookup is
    // the fallback, and gives 0 for a codec that the mov tables do not list.
    if (par->codec_tag) return FromFfmpegTag(par->codec_tag);
    const AVCodecTag* const video[] = {avformat_get_mov_video_tags(), nullptr};
    const AVCodecTag* const audio[] = {avformat_get_mov_audio_tags(), nullptr};
    return FromFfmpegTag(
        av_codec_get_tag(par->codec_type == AVMEDIA_TYPE_VIDEO ? video : audio, par->codec_id));
}

// One track with such a sample entry makes MovieFromFile mark the whole movie as not copyable.
bool ProtectedType(OSType t)
{
    return t == QtFourCC('d', 'r', 'm', 's') || t == QtFourCC('d', 'r', 'm', 'i') ||
           t == QtFourCC('e', 'n', 'c', 'v') || t == QtFourCC('e', 'n', 'c', 'a');
}

// Saturates instead of wrapping: 3000000000 becomes 2147483647, not a negative time.
TimeValue Clamp(int64_t v)
{
    return TimeValue(std::min<int64_t>(std::max<int64_t>(v, INT32_MIN), INT32_MAX));
}

// Converts stream ticks to movie units, rounding to the nearest with halves away from zero. The
// pass-through flag keeps the extreme 64-bit values as they are instead of scaling them.
int64_t ToMovieTime(int64_t t, const TrackRecord& track)
{
    return av_rescale_q_rnd(t, AVRational{track.tbNum, track.tbDen}, AVRational{1, kMovieScale},
                            AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

void DescribeTrack(TrackRecord& t, const mcore::StreamInfo& s, const mcore::Demuxer& d)
{
    const AVCodecParameters* par = d.CodecParameters(s.index);
    t.stream = s.index;
    d.TimeBase(s.index, &t.tbNum, &t.tbDen);
    t.format = SampleEntryType(par);
    if (s.kind == mcore::StreamKind::Video) {
        t.mediaType = VideoMediaType;
        // The track's box holds the display aspect, as the track header gives it (an upright
        // picture's width; a turned one is left as the matrix turns it).
        const AVRational sar = par->sample_aspect_ratio;
        // An unset aspect has a zero in it and counts as square pixels.
        const bool stretched = sar.num > 0 && sar.den > 0 && sar.num != sar.den;
        // For example, 720 stored pixels with an 8:9 pixel aspect give a box 640 wide. An odd
        // number of quarter turns keeps the stored width.
        const int64_t width = stretched && !(s.quarterTurns & 1)
                                  ? av_rescale(s.width, sar.num, sar.den)
                                  : int64_t(s.width);
        t.width = int16_t(std::min<int64_t>(width, INT16_MAX));
        t.height = int16_t(std::min(s.height, int(INT16_MAX)));
        t.quarterTurns = s.quarterTurns;
    } else {
        t.mediaType = SoundMediaType;
        t.channels = int16_t(std::min(s.channels, int(INT16_MAX)));
        // FFmpeg gives 0 for codecs without a fixed sample size, such as AAC; these are described
        // as 16-bit, the same as sizes above 32.
        const int bits = av_get_bits_per_sample(AVCodecID(s.codecId));
        t.sampleSize = int16_t(bits > 0 && bits <= 32 ? bits : 16);
        t.sampleRate = uint32_t(std::max(s.sampleRate, 0));
    }
}

// The samples of every track from one pass over the packets; discarded ones (outside the edit
// list) are left out.
void ScanSamples(MovieRecord& m, mcore::Demuxer& d)
{
    // Streams without a track record are missing here, and their packets are skipped below.
    std::map<int, TrackRecord*> byStream;
    for (auto& t : m.tracks) byStream[t->stream] = t.get();
    AVPacket* packet = av_packet_alloc();
    if (!packet) return;
    std::map<TrackRecord*, std::vector<std::pair<int64_t, int64_t>>> raw; // pts, duration
    while (d.ReadPacket(packet)) {
        const auto it = byStream.find(packet->stream_index);
        if (it == byStream.end()) continue;
        // Tested before the discard flag, so an encrypted packet outside the edit list also makes
        // the movie not copyable.
        if (av_packet_get_side_data(packet, AV_PKT_DATA_ENCRYPTION_INFO, nullptr))
            m.notCopyable = true;
        if (packet->flags & AV_PKT_FLAG_DISCARD) continue;
        // The decoding time stands in for a missing presentation time; a packet with neither
        // cannot be placed and is left out.
        const int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        if (pts == AV_NOPTS_VALUE) continue;
        raw[it->second].emplace_back(pts, packet->duration);
    }
    av_packet_free(&packet);
    for (auto& [track, list] : raw) {
        // Packets arrive in decoding order, where reordered pictures are out of sequence. The gap
        // computed below and the binary searches in NextSample both need ascending times.
        std::stable_sort(list.begin(), list.end());
        for (size_t i = 0; i < list.size(); ++i) {
            int64_t duration = list[i].second;
            // A missing duration is the gap to the next sample: times 0 and 512 give 512. The last
            // sample has no neighbour and keeps a length of zero.
            if (duration <= 0 && i + 1 < list.size()) duration = list[i + 1].first - list[i].first;
            // A sample that begins before the movie is cut at 0: one running from -10 to 20 in
            // movie units is stored as time 0, duration 20.
            const int64_t start = std::max<int64_t>(ToMovieTime(list[i].first, *track), 0);
            // The end is converted by itself, not added up from a rounded duration, so samples
            // that touch in stream ticks still touch in movie units.
            const int64_t end = ToMovieTime(list[i].first + std::max<int64_t>(duration, 0), *track);
            // With the start raised to 0, an end below it means the sample lies wholly before the
            // movie.
            if (end < start || start > INT32_MAX) continue;
            // The unrounded stream timestamp is kept beside the movie time, as several ticks may
            // round to the same movie unit.
            track->samples.push_back({list[i].first, Clamp(start), Clamp(end - start)});
        }
    }
}

// The box of the first video track that lasts (else of the first at all).
void SetBoxFromVideo(MovieRecord& m)
{
    // The first pass accepts only tracks with a duration, the second takes any with a usable size.
    // Without either the box stays as it was.
    for (const bool lasting : {true, false}) {
        for (const auto& t : m.tracks) {
            if (t->mediaType != VideoMediaType || t->width <= 0 || t->height <= 0) continue;
            if (lasting && t->duration <= 0) continue;
            m.box = Rect{0, 0, t->height, t->width};
            return;
        }
    }
}

// Builds the whole model from an open demuxer and passes ownership to the caller; null means out
// of memory. ScanSamples reads the packets to the end, so the demuxer is used up afterwards.
MovieRecord* MovieFromFile(const std::string& path, mcore::Demuxer& d)
{
    std::unique_ptr<MovieRecord> m(new (std::nothrow) MovieRecord);
    if (!m) return nullptr;
    m->path = path;
    for (const mcore::StreamInfo& s : d.Streams()) {
        std::unique_ptr<TrackRecord> t(new (std::nothrow) TrackRecord);
        if (!t) return nullptr;
        // Tracks and media point back at their owners with plain pointers. These hold because each
        // record sits in its own heap block, which neither the move into the vector nor the final
        // release relocates.
        t->movie = m.get();
        t->media.track = t.get();
        DescribeTrack(*t, s, d);
        if (ProtectedType(t->format)) m->notCopyable = true;
        m->tracks.push_back(std::move(t));
    }
    ScanSamples(*m, d);
    for (size_t i = 0; i < m->tracks.size(); ++i) {
        TrackRecord& t = *m->tracks[i];
        // One track was added per stream in the same order, so the index fits both lists.
        const int64_t declared = d.Streams()[i].durationUs;
        int64_t end = 0;
        for (const qtml::Sample& s : t.samples)
            end = std::max<int64_t>(end, int64_t(s.time) + s.duration);
        // A declared length, in microseconds, wins over the samples: 2500000 becomes 2.5 times
        // kMovieScale. A negative one means none was declared, and the end of the latest sample is
        // used.
        t.duration = declared >= 0
                         ? Clamp(av_rescale_rnd(declared, kMovieScale, 1000000, AV_ROUND_NEAR_INF))
                         : Clamp(end);
    }
    // Has to follow the loop above, as it prefers tracks whose duration is already set.
    SetBoxFromVideo(*m);
    return m.release();
}

// The counterpart of MovieFromFile for a test's model. Times, sizes and formats are copied as
// given, without sorting or clamping, so the model has to list its samples in ascending time for
// NextSample to work.
MovieRecord* MovieFromModel(const std::string& path, const qttest::FakeMovie& model)
{
    std::unique_ptr<MovieRecord> m(new (std::nothrow) MovieRecord);
    if (!m) return nullptr;
    m->path = path;
    m->fake = true;
    m->timeScale = model.timeScale;
    m->preferredVolume = model.preferredVolume;
    for (const qttest::FakeTrack& f : model.tracks) {
        std::unique_ptr<TrackRecord> t(new (std::nothrow) TrackRecord);
        if (!t) return nullptr;
        t->movie = m.get();
        t->media.track = t.get();
        t->mediaType = f.mediaType;
        t->format = f.format;
        t->duration = f.duration;
        for (const qttest::FakeSample& s : f.samples)
            t->samples.push_back({s.time, s.time, s.duration});
        t->width = f.width;
        t->height = f.height;
        t->channels = f.channels;
        t->sampleSize = f.sampleSize;
        t->sampleRate = f.sampleRate;
        m->tracks.push_back(std::move(t));
    }
    SetBoxFromVideo(*m);
    return m.release();
}

// Display names of codecs and sound formats by type; anything else is named by FFmpeg.
struct NamedType {
    OSType type;
    const char* name;
};
// Kept apart from the sound names because a type can occur in both: 'raw ' is "None" here and
// "8-bit Offset Binary" there.
const NamedType kVideoNames[] = {
    {QtFourCC('j', 'p', 'e', 'g'), "Photo - JPEG"},
    {QtFourCC('m', 'j', 'p', 'a'), "Motion JPEG A"},
    {QtFourCC('m', 'j', 'p', 'b'), "Motion JPEG B"},
    {QtFourCC('m', 'p', '4', 'v'), "MPEG-4 Video"},
    {QtFourCC('a', 'v', 'c', '1'), "H.264"},
    {QtFourCC('h', '2', '6', '3'), "H.263"},
    {QtFourCC('s', '2', '6', '3'), "H.263"},
    {QtFourCC('S', 'V', 'Q', '1'), "Sorenson Video"},
    {QtFourCC('S', 'V', 'Q', '3'), "Sorenson Video 3"},
    {QtFourCC('c', 'v', 'i', 'd'), "Cinepak"},
    {QtFourCC('r', 'l', 'e', ' '), "Animation"},
    {QtFourCC('r', 'p', 'z', 'a'), "Video"},
    {QtFourCC('s', 'm', 'c', ' '), "Graphics"},
    {QtFourCC('r', 'a', 'w', ' '), "None"},
    {QtFourCC('p', 'n', 'g', ' '), "PNG"},
};
const NamedType kSoundNames[] = {
    {QtFourCC('t', 'w', 'o', 's'), "16-bit Big Endian"},
    {QtFourCC('s', 'o', 'w', 't'), "16-bit Little Endian"},
    {QtFourCC('r', 'a', 'w', ' '), "8-bit Offset Binary"},
    {QtFourCC('i', 'n', '2', '4'), "24-bit Integer"},
    {QtFourCC('i', 'n', '3', '2'), "32-bit Integer"},
    {QtFourCC('f', 'l', '3', '2'), "32-bit Floating Point"},
    {QtFourCC('i', 'm', 'a', '4'), "IMA 4:1"},
    {QtFourCC('u', 'l', 'a', 'w'), "uLaw 2:1"},
    {QtFourCC('a', 'l', 'a', 'w'), "ALaw 2:1"},
    {QtFourCC('M', 'A', 'C', '3'), "MACE 3:1"},
    {QtFourCC('M', 'A', 'C', '6'), "MACE 6:1"},
    {QtFourCC('m', 'p', '4', 'a'), "AAC"},
    {QtFourCC('.', 'm', 'p', '3'), "MPEG Layer 3"},
    {QtFourCC('s', 'a', 'm', 'r'), "AMR Narrowband"},
    {QtFourCC('Q', 'D', 'M', '2'), "QDesign Music 2"},
    {QtFourCC('Q', 'c', 'l', 'p'), "Qualcomm PureVoice"},
};

// The name of a codec type or sound format; empty when nothing knows it.
std::string TypeName(OSType type, bool sound)
{
    const NamedType* first = sound ? std::begin(kSoundNames) : std::begin(kVideoNames);
    const NamedType* last = sound ? std::end(kSoundNames) : std::end(kVideoNames);
    // These names take precedence over FFmpeg's, which are worded differently.
    for (const NamedType* n = first; n != last; ++n)
        if (n->type == type) return n->name;
    const AVCodecTag* const tags[] = {
        sound ? avformat_get_mov_audio_tags() : avformat_get_mov_video_tags(), nullptr};
    // The type goes back to FFmpeg's byte order for the lookup, the reverse of FromFfmpegTag.
    const AVCodecID id = av_codec_get_id(tags, __builtin_bswap32(type));
    const AVCodecDescriptor* desc = id != AV_CODEC_ID_NONE ? avcodec_descriptor_get(id) : nullptr;
    return desc && desc->long_name ? desc->long_name : std::string();
}

} // namespace

// What a Component points to: FindNextComponent creates and owns it, GetComponentInfo reads it.
struct ComponentRecord {
    ComponentDescription description{};
    std::string name;
};

OSErr NativePathNameToFSSpec(const char* path, FSSpec* spec, int32_t /*flags*/)
{
    if (!path || !spec) return paramErr;
    const size_t n = std::strlen(path);
    // A path that fills the whole field is refused too, since the terminator copied below needs
    // one byte.
    if (n == 0 || n >= sizeof spec->path) return paramErr;
    std::memcpy(spec->path, path, n + 1);
    return noErr;
}

OSErr OpenMovieFile(const FSSpec* spec, int16_t* refNum, int8_t /*permission*/)
{
    if (!spec || !refNum) return paramErr;
    *refNum = 0;
    if (!qtml::MoviesEntered()) return invalidMovieErr;
    OpenFile file;
    file.path = spec->path;
    qttest::FakeMovie fake;
    // A fake movie gets an entry without a demuxer, so its path need not exist on disk.
    if (!qtml::FakeMovieFor(file.path, &fake)) {
        mcore::OpenResult why = mcore::OpenResult::NotMedia;
        file.demuxer = mcore::Demuxer::Open(file.path, &why, "mov");
        // The caller can tell a file that could not be read from one that was read but holds no
        // movie.
        if (!file.demuxer) return why == mcore::OpenResult::Unreadable ? fnfErr : noMovieFoundErr;
    }
    // Taken only now, so opening a slow file does not hold up other callers. Reference numbers
    // stay positive: after 32767 the counter turns negative and the loop walks it up to 1 again,
    // passing over numbers still in use.
    std::lock_guard<std::mutex> g(g_filesLock);
    while (g_files.count(g_nextRef) || g_nextRef <= 0) g_nextRef = int16_t(g_nextRef + 1);
    *refNum = g_nextRef++;
    g_files[*refNum] = std::move(file);
    return noErr;
}

OSErr CloseMovieFile(int16_t refNum)
{
    // Declared before the guard and therefore destroyed after it, when the lock is already
    // released.
    std::unique_ptr<mcore::Demuxer> gone; // closed outside the lock
    std::lock_guard<std::mutex> g(g_filesLock);
    const auto it = g_files.find(refNum);
    if (it == g_files.end()) return paramErr;
    gone = std::move(it->second.demuxer);
    g_files.erase(it);
    return noErr;
}

OSErr NewMovieFromFile(Movie* movie, int16_t refNum, int16_t* /*resId*/, unsigned char* /*resName*/,
                       int16_t /*flags*/, Boolean* changed)
{
    if (!movie) return paramErr;
    *movie = nullptr;
    if (changed) *changed = 0;
    if (!qtml::MoviesEntered()) return invalidMovieErr;
    std::string path;
    std::unique_ptr<mcore::Demuxer> demuxer;
    {
        // The lock covers only the lookup and the move; reading the samples of a long file happens
        // without it.
        std::lock_guard<std::mutex> g(g_filesLock);
        const auto it = g_files.find(refNum);
        if (it == g_files.end()) return paramErr;
        path = it->second.path;
        demuxer = std::move(it->second.demuxer);
    }
    qttest::FakeMovie fake;
    if (qtml::FakeMovieFor(path, &fake)) {
        *movie = MovieFromModel(path, fake);
    } else {
        // The first call for a reference number used up the demuxer, so a further call opens the
        // file again by its path.
        if (!demuxer) demuxer = mcore::Demuxer::Open(path, nullptr, "mov");
        if (!demuxer) return noMovieFoundErr;
        *movie = MovieFromFile(path, *demuxer);
    }
    if (!*movie) return memFullErr;
    // Counted only on success; DisposeMovie takes the one back.
    qtml::CountMovie(1);
    return noErr;
}

void DisposeMovie(Movie movie)
{
    if (!movie) return;
    // Has to come while the record still exists. Deleting it also ends its tracks and their media,
    // so Track and Media values obtained from this movie are invalid afterwards.
    qtml::DetachController(*movie);
    delete movie;
    qtml::CountMovie(-1);
}

OSErr PutMovieIntoHandle(Movie movie, Handle h)
{
    if (!movie || !h) return paramErr;
    if (!qtml::MoviesEntered()) return invalidMovieErr;
    // Refused before the resize, so the handle of a movie that may not be copied stays untouched.
    if (movie->notCopyable || qtml::NotCopyable()) return movieNotCopyableErr;
    // The engine only asks whether the movie may be copied: a movie atom without tracks.
    SetHandleSize(h, 8);
    if (MemError() != noErr) return memFullErr;
    // The first four bytes are the big-endian size, which counts itself and the type: 8 for an
    // atom without contents.
    const unsigned char atom[8] = {0, 0, 0, 8, 'm', 'o', 'o', 'v'};
    // The handle is dereferenced only after the resize, which may have moved its block.
    std::memcpy(*h, atom, sizeof atom);
    return noErr;
}

TimeScale GetMovieTimeScale(Movie movie)
{
    return movie ? movie->timeScale : 0;
}

// The longest track decides, whether enabled or not; a null movie or one without tracks gives 0.
TimeValue GetMovieDuration(Movie movie)
{
    TimeValue d = 0;
    if (movie)
        for (const auto& t : movie->tracks) d = std::max(d, t->duration);
    return d;
}

int32_t GetMovieTrackCount(Movie movie)
{
    return movie ? int32_t(movie->tracks.size()) : 0;
}

Track GetMovieIndTrack(Movie movie, int32_t index)
{
    // Indexes count from 1: in a movie with two tracks, 1 and 2 are valid, while 0 and 3 give
    // null.
    if (!movie || index < 1 || size_t(index) > movie->tracks.size()) return nullptr;
    return movie->tracks[size_t(index) - 1].get();
}

Media GetTrackMedia(Track track)
{
    // The media is part of the track record and lives exactly as long; the caller does not free
    // it.
    return track ? &track->media : nullptr;
}

TimeValue GetTrackDuration(Track track)
{
    return track ? track->duration : 0;
}

void SetTrackEnabled(Track track, Boolean enabled)
{
    if (!track) return;
    track->enabled = enabled != 0;
    track->movie->dirty = true;
}

void GetMediaHandlerDescription(Media media, OSType* mediaType, unsigned char* creatorName,
                                OSType* creatorManufacturer)
{
    if (mediaType) *mediaType = media ? media->track->mediaType : 0;
    // A zero length byte makes an empty Pascal string.
    if (creatorName) creatorName[0] = 0;
    if (creatorManufacturer) *creatorManufacturer = 0;
}

void GetMovieBox(Movie movie, Rect* box)
{
    if (box) *box = movie ? movie->box : Rect{};
}

void SetMovieBox(Movie movie, const Rect* box)
{
    if (!movie || !box) return;
    movie->box = *box;
    movie->dirty = true;
}

namespace
{

// The first sample that starts at or after time (edgeOK) or after it.
const qtml::Sample* NextSample(const TrackRecord& t, int16_t flags, TimeValue time)
{
    // Media samples are the only kind of interesting time answered; other flags alone find
    // nothing.
    if (!(flags & nextTimeMediaSample)) return nullptr;
    const auto byTime = [](const qtml::Sample& s, TimeValue v) { return s.time < v; };
    const auto afterTime = [](TimeValue v, const qtml::Sample& s) { return v < s.time; };
    // With samples at 0, 20 and 40 and a time of 20, the edge flag gives the sample at 20, and
    // without it the one at 40. Both searches rely on samples sorted by time.
    const auto it = flags & nextTimeEdgeOK
                        ? std::lower_bound(t.samples.begin(), t.samples.end(), time, byTime)
                        : std::upper_bound(t.samples.begin(), t.samples.end(), time, afterTime);
    return it == t.samples.end() ? nullptr : &*it;
}

void Answer(const qtml::Sample* s, TimeValue* time, TimeValue* duration)
{
    // A time of -1 with duration 0 tells the caller that there is no further sample.
    if (time) *time = s ? s->time : -1;
    if (duration) *duration = s ? s->duration : 0;
}

} // namespace

void GetTrackNextInterestingTime(Track track, int16_t flags, TimeValue time, Fixed /*rate*/,
                                 TimeValue* interestingTime, TimeValue* interestingDuration)
{
    // The rate is ignored and the search runs forward only. Unlike the movie-wide search below, it
    // also answers for disabled and sound tracks.
    Answer(track ? NextSample(*track, flags, time) : nullptr, interestingTime, interestingDuration);
}

void GetMovieNextInterestingTime(Movie movie, int16_t flags, int16_t numMediaTypes,
                                 const OSType* whichMediaTypes, TimeValue time, Fixed /*rate*/,
                                 TimeValue* interestingTime, TimeValue* interestingDuration)
{
    const qtml::Sample* best = nullptr;
    // An empty type list asks for everything. A list without a visual type, or a count with a null
    // list, finds nothing.
    bool visual = numMediaTypes == 0;
    for (int i = 0; i < numMediaTypes && whichMediaTypes; ++i)
        visual = visual || whichMediaTypes[i] == VisualMediaCharacteristic ||
                 whichMediaTypes[i] == VideoMediaType;
    if (movie && visual) {
        for (const auto& t : movie->tracks) {
            if (!t->enabled || t->mediaType != VideoMediaType) continue;
            const qtml::Sample* s = NextSample(*t, flags, time);
            // The earliest sample over all enabled video tracks wins; on equal times the earlier
            // track keeps its place.
            if (s && (!best || s->time < best->time)) best = s;
        }
    }
    Answer(best, interestingTime, interestingDuration);
}

void GetMediaSampleDescription(Media media, int32_t index, Handle description)
{
    // Each track has a single description, number 1; any other index leaves the handle as it was.
    if (!media || !description || index != 1) return;
    const TrackRecord& t = *media->track;
    if (t.mediaType == VideoMediaType) {
        SetHandleSize(description, int32_t(sizeof(ImageDescription)));
        if (MemError() != noErr) return;
        ImageDescription d{int32_t(sizeof(ImageDescription)), t.format, t.width, t.height, t.depth};
        std::memcpy(*description, &d, sizeof d);
        return;
    }
    SetHandleSize(description, int32_t(sizeof(SoundDescription)));
    if (MemError() != noErr) return;
    SoundDescription d{};
    d.descSize = int32_t(sizeof d);
    d.dataFormat = t.format;
    d.numChannels = t.channels;
    d.sampleSize = t.sampleSize;
    // The whole hertz go into the upper 16 bits: 44100 becomes 0xAC440000. A rate above 65535
    // would not fit and is capped there, so 96000 is reported as 65535.
    d.sampleRate = std::min<uint32_t>(t.sampleRate, 0xFFFF) << 16;
    std::memcpy(*description, &d, sizeof d);
}

Component FindNextComponent(Component previous, const ComponentDescription* looking)
{
    static std::mutex lock;
    // Records stay until the program ends, so a Component handed out remains valid. The map holds
    // pointers, so adding entries does not move the records, and the same type and subtype give
    // the same Component again.
    static std::map<std::pair<OSType, OSType>, std::unique_ptr<ComponentRecord>> known;
    // Each search has at most one match, so asking for the one after it ends the enumeration.
    if (previous || !looking) return nullptr;
    const OSType type = looking->componentType, subType = looking->componentSubType;
    std::string name;
    if (type == MovieExportType && subType == SoundExportSubType)
        name = "Sound";
    else if ((type == 0 || type == QtFourCC('i', 'm', 'd', 'c')) && subType)
        name = TypeName(subType, false);
    if (name.empty()) return nullptr;
    std::lock_guard<std::mutex> g(lock);
    auto& c = known[{type, subType}];
    if (!c) {
        c.reset(new (std::nothrow) ComponentRecord);
        if (!c) return nullptr;
        // The description of the first search is kept; later searches with the same key return it
        // unchanged.
        c->description = *looking;
        c->name = name;
    }
    return c.get();
}

OSErr GetComponentInfo(Component component, ComponentDescription* description, Handle name,
                       Handle /*info*/, Handle /*icon*/)
{
    if (!component) return paramErr;
    if (description) *description = component->description;
    if (name) qtml::SetPascalString(name, component->name);
    return MemError();
}

OSErr GetCompressionName(OSType compressionType, unsigned char* name)
{
    if (!name) return paramErr;
    name[0] = 0;
    // Looks in the sound table, so 'raw ' is named as a sample format and not as a video codec.
    const std::string text = TypeName(compressionType, true);
    if (text.empty()) return badFormatErr;
    // A Pascal string has one length byte and no terminator, so longer names are cut at 255
    // characters. The caller's buffer needs room for 256 bytes.
    const size_t n = std::min<size_t>(text.size(), 255);
    name[0] = uint8_t(n);
    std::memcpy(name + 1, text.data(), n);
    return noErr;
}

ComponentInstance OpenDefaultComponent(OSType type, OSType subType)
{
    if (type != MovieExportType || subType != SoundExportSubType) return nullptr;
    // The caller owns the instance until CloseComponent deletes it; null means out of memory here.
    return new (std::nothrow) ComponentInstanceRecord;
}

OSErr CloseComponent(ComponentInstance instance)
{
    delete instance;
    return noErr;
}

OSErr MovieExportSetSampleDescription(ComponentInstance exporter, Handle description,
                                      OSType mediaType)
{
    if (!exporter || !description || mediaType != SoundMediaType ||
        GetHandleSize(description) < int32_t(sizeof(SoundDescription)))
        return paramErr;
    SoundDescription d;
    std::memcpy(&d, *description, sizeof d);
    // These limits are what the exporter can write: 16-bit big-endian samples, mono or stereo, at
    // a rate of at least 1 Hz. PutMovieIntoTypedHandle uses the format without testing it again.
    if (d.dataFormat != k16BitBigEndianFormat || d.sampleSize != 16 || d.numChannels < 1 ||
        d.numChannels > 2 || (d.sampleRate >> 16) == 0)
        return paramErr;
    // Reached only by an accepted description, so a refused one leaves an earlier format in force.
    exporter->format = d;
    exporter->described = true;
    return noErr;
}

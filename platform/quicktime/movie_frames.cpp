// Graphics worlds and drawing: the frame shown at the movie's time goes into the movie's
// graphics world, scaled to the movie box and turned upright. Frames are decoded in order and
// the last one kept, so that asking for the samples one after another decodes each once; only a
// time before the kept frame seeks back. The pixels take the frame when their address is next
// asked for, so that a frame drawn over before anyone looks costs no conversion.

#include "platform/media_core/demuxer.h"
#include "platform/media_core/picture_converter.h"
#include "platform/media_core/video_decoder.h"
#include "platform/quicktime/movie_model.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <set>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace
{

constexpr int kMaxSide = 16384;

std::mutex g_worldsLock;
std::set<const GWorldRecord*> g_worlds;
thread_local CGrafPtr t_port = nullptr;

int Width(const Rect& r)
{
    return int(r.right) - int(r.left);
}

int Height(const Rect& r)
{
    return int(r.bottom) - int(r.top);
}

// Copies a box-sized picture (top-down rows of `stride` bytes) into the part of the world the
// box covers.
void Blit(GWorldRecord& world, const Rect& box, const uint8_t* src, size_t stride)
{
    const int x0 = std::max(int(box.left), int(world.bounds.left));
    const int x1 = std::min(int(box.right), int(world.bounds.right));
    const int y0 = std::max(int(box.top), int(world.bounds.top));
    const int y1 = std::min(int(box.bottom), int(world.bounds.bottom));
    if (x0 >= x1 || y0 >= y1) return;
    for (int y = y0; y < y1; ++y) {
        const uint8_t* s = src + size_t(y - box.top) * stride + size_t(x0 - box.left) * 3;
        uint8_t* d = world.pixels.data() + size_t(y - world.bounds.top) * size_t(world.rowBytes) +
                     size_t(x0 - world.bounds.left) * 3;
        std::memcpy(d, s, size_t(x1 - x0) * 3);
    }
}

} // namespace

namespace qtml
{

struct FrameDrawer {
    const TrackRecord* track = nullptr;
    std::unique_ptr<mcore::Demuxer> demuxer;
    std::unique_ptr<mcore::VideoDecoder> decoder;
    AVPacket* packet = av_packet_alloc();
    AVFrame* held = av_frame_alloc();  // the newest frame at or before the last time asked
    AVFrame* ahead = av_frame_alloc(); // a frame decoded past it
    bool haveHeld = false, haveAhead = false, draining = false, failed = false;
    int64_t heldPts = 0, aheadPts = 0;
    mcore::PictureConverter converter;
    std::vector<uint8_t> scratch;
    // What the last task drew: the frame (null in a fake movie), its sample and the box.
    const AVFrame* shown = nullptr;
    long shownIndex = -1;
    Rect shownBox{};

    ~FrameDrawer()
    {
        av_frame_free(&ahead);
        av_frame_free(&held);
        av_packet_free(&packet);
    }

    bool Start(const std::string& path)
    {
        if (!packet || !held || !ahead) return false;
        if (!demuxer) demuxer = mcore::Demuxer::Open(path, nullptr, "mov");
        if (!demuxer) return false;
        decoder = mcore::VideoDecoder::Open(demuxer->CodecParameters(track->stream));
        av_frame_unref(held);
        av_frame_unref(ahead);
        haveHeld = haveAhead = draining = false;
        return decoder != nullptr;
    }

    // The frame shown at pts `target`, null when there is none.
    const AVFrame* FrameAt(int64_t target)
    {
        if (failed) return nullptr;
        if (haveHeld && target < heldPts) {
            if (!demuxer->Seek(track->stream, target)) demuxer.reset();
            if (!Start(track->movie->path)) {
                failed = true;
                return nullptr;
            }
        }
        for (;;) {
            if (haveHeld && heldPts == target) return held;
            if (haveAhead) {
                if (aheadPts > target) return haveHeld ? held : ahead;
                av_frame_unref(held);
                av_frame_move_ref(held, ahead);
                heldPts = aheadPts;
                haveHeld = true;
                haveAhead = false;
                continue;
            }
            if (const AVFrame* f = decoder->Receive()) {
                if (av_frame_ref(ahead, f) < 0) return nullptr;
                const int64_t pts = f->best_effort_timestamp;
                aheadPts = pts != AV_NOPTS_VALUE ? pts : (haveHeld ? heldPts + 1 : 0);
                haveAhead = true;
                continue;
            }
            if (draining) return haveHeld ? held : nullptr;
            bool got = false;
            while (!got && demuxer->ReadPacket(packet))
                got = packet->stream_index == track->stream && packet->size > 0;
            draining = !got;
            if (!decoder->Send(got ? packet : nullptr)) {
                failed = true;
                return haveHeld ? held : nullptr;
            }
        }
    }
};

bool GWorldAlive(const GWorldRecord* world)
{
    std::lock_guard<std::mutex> g(g_worldsLock);
    return world && g_worlds.count(world);
}

TrackRecord* DrawingTrack(MovieRecord* movie)
{
    for (const auto& t : movie->tracks)
        if (t->enabled && t->mediaType == VideoMediaType) return t.get();
    return nullptr;
}

long SampleAt(const TrackRecord* track, TimeValue time)
{
    const auto& s = track->samples;
    const auto it = std::upper_bound(s.begin(), s.end(), time,
                                     [](TimeValue v, const Sample& x) { return v < x.time; });
    return long(it - s.begin()) - 1;
}

} // namespace qtml

MovieRecord::MovieRecord() = default;

MovieRecord::~MovieRecord()
{
    if (qtml::GWorldAlive(world) && world->pending == this) world->pending = nullptr;
}

namespace
{

// Chooses and decodes the frame shown at the movie's time; the world's pixels take it when
// they are next asked for (Paint).
void Draw(MovieRecord& m)
{
    GWorldRecord* world = m.world;
    TrackRecord* track = qtml::DrawingTrack(&m);
    const int w = Width(m.box), h = Height(m.box);
    if (!world || !track || w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) return;
    if (!qtml::GWorldAlive(world)) return;
    const long index = qtml::SampleAt(track, m.time);
    if (index < 0) return;
    if (!m.drawer || m.drawer->track != track) {
        m.drawer.reset(new (std::nothrow) qtml::FrameDrawer);
        if (!m.drawer) return;
        m.drawer->track = track;
        if (!m.fake && !m.drawer->Start(m.path)) m.drawer->failed = true;
    }
    qtml::FrameDrawer& d = *m.drawer;
    d.shown = m.fake ? nullptr : d.FrameAt(track->samples[size_t(index)].pts);
    if (!m.fake && !d.shown) return;
    d.shownIndex = index;
    d.shownBox = m.box;
    world->pending = &m;
}

// The pending frame into the world's pixels, scaled to its box and turned upright.
void Paint(GWorldRecord& world)
{
    MovieRecord* m = world.pending;
    world.pending = nullptr;
    if (!m || !m->drawer) return;
    qtml::FrameDrawer& d = *m->drawer;
    const Rect box = d.shownBox;
    const int w = Width(box), h = Height(box);
    const size_t stride = mcore::DibStride(w);
    const bool direct = box.left == world.bounds.left && box.top == world.bounds.top &&
                        w == world.width && h == world.height;
    uint8_t* dst = world.pixels.data();
    if (!direct) {
        d.scratch.resize(stride * size_t(h));
        dst = d.scratch.data();
    }
    if (m->fake) {
        // A flat grey picture, a level per sample.
        std::memset(dst, int((d.shownIndex * 37 + 16) & 0xFF), stride * size_t(h));
    } else {
        const mcore::PictureLayout layout{w, h, ptrdiff_t(stride), true, d.track->quarterTurns};
        if (!d.converter.Convert(d.shown, dst, layout)) return;
    }
    if (!direct) Blit(world, box, dst, stride);
}

} // namespace

OSErr QTNewGWorld(GWorldPtr* world, OSType pixelFormat, const Rect* bounds, void* /*colors*/,
                  GDHandle /*device*/, uint32_t /*flags*/)
{
    if (!world) return paramErr;
    *world = nullptr;
    if (!bounds || pixelFormat != k24BGRPixelFormat) return paramErr;
    const int w = Width(*bounds), h = Height(*bounds);
    if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) return paramErr;
    if (qtml::GWorldFails()) return memFullErr;
    std::unique_ptr<GWorldRecord> g(new (std::nothrow) GWorldRecord);
    if (!g) return memFullErr;
    g->bounds = *bounds;
    g->width = w;
    g->height = h;
    g->rowBytes = int32_t(mcore::DibStride(w));
    try {
        g->pixels.assign(size_t(g->rowBytes) * size_t(h), 0);
    } catch (const std::bad_alloc&) {
        return memFullErr;
    }
    std::lock_guard<std::mutex> lock(g_worldsLock);
    g_worlds.insert(g.get());
    *world = g.release();
    return noErr;
}

void DisposeGWorld(GWorldPtr world)
{
    if (!world) return;
    {
        std::lock_guard<std::mutex> lock(g_worldsLock);
        g_worlds.erase(world);
    }
    if (t_port == world) t_port = nullptr;
    delete world;
}

PixMapHandle GetGWorldPixMap(GWorldPtr world)
{
    return world;
}

Boolean LockPixels(PixMapHandle pixels)
{
    return pixels ? 1 : 0;
}

void UnlockPixels(PixMapHandle) {}

char* GetPixBaseAddr(PixMapHandle pixels)
{
    if (!pixels) return nullptr;
    Paint(*pixels);
    return reinterpret_cast<char*>(pixels->pixels.data());
}

int32_t QTGetPixMapHandleRowBytes(PixMapHandle pixels)
{
    return pixels ? pixels->rowBytes : 0;
}

void GetGWorld(CGrafPtr* port, GDHandle* device)
{
    if (port) *port = t_port;
    if (device) *device = nullptr;
}

void SetGWorld(CGrafPtr port, GDHandle /*device*/)
{
    t_port = port;
}

void SetMovieGWorld(Movie movie, CGrafPtr port, GDHandle /*device*/)
{
    if (!movie) return;
    movie->world = port ? port : t_port;
    movie->dirty = true;
}

void SetMovieTimeValue(Movie movie, TimeValue time)
{
    if (!movie) return;
    std::lock_guard lock(qtml::PlayerMutex());
    movie->time = time;
    movie->dirty = true;
    if (movie->controller) qtml::ControllerSeek(*movie);
}

OSErr UpdateMovie(Movie movie)
{
    if (!movie) return paramErr;
    movie->dirty = true;
    return noErr;
}

void MoviesTask(Movie movie, int32_t /*maxMilliSecs*/)
{
    if (!movie || !qtml::MoviesEntered()) return;
    std::lock_guard lock(qtml::PlayerMutex());
    if (movie->controller) return qtml::ControllerTask(*movie);
    if (!movie->dirty) return;
    movie->dirty = false;
    Draw(*movie);
}

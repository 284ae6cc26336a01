// Window ports and movie controllers. A controller plays its movie on a playback of the
// DirectShow stand-in (the renderers, and the sound's played position as the clock) made for the
// drawing video track and the first enabled sound track, in a layer of the window at the
// controller's rectangle. Without a playable stream (a fake movie, or sound alone on a busy
// device) the system clock runs the movie's time and nothing is drawn or heard.

#include "platform/dshow/playback.h"
#include "platform/quicktime/movie_model.h"
#include "platform/quicktime/quicktime_test_hooks.h"
#include "platform/win/messages.h"
#include "platform/win/mm_timer.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <new>

struct MovieControllerRecord {
    MovieRecord* movie = nullptr;
    qttest::ControllerSettings settings;
    HWND window = 0;
    std::unique_ptr<dshow::Playback> playback;
    bool playbackSound = false; // the playback was made with the sound track
    bool playbackTried = false;
    Fixed rate = 0;
    TimeValue anchorTime = 0; // the movie time when the system clock was anchored
    uint32_t anchorMs = 0;
    bool done = false;
};

namespace
{

std::mutex g_portsLock;
std::map<HWND, GWorldRecord*> g_ports;

// Guarded by PlayerMutex.
MovieControllerRecord* g_newest = nullptr;
int g_liveControllers = 0;

const TrackRecord* EnabledSoundTrack(MovieRecord& movie)
{
    for (const auto& t : movie.tracks)
        if (t->mediaType == SoundMediaType && t->enabled) return t.get();
    return nullptr;
}

double Seconds(TimeValue t)
{
    return double(t) / double(qtml::kMovieScale);
}

// The movie's time now, from the playback's clock or the system's.
TimeValue Now(MovieControllerRecord& mc)
{
    MovieRecord& m = *mc.movie;
    if (mc.rate == 0) return m.time;
    if (mc.playback) return TimeValue(mc.playback->Position() * qtml::kMovieScale + 0.5);
    const int64_t t = int64_t(mc.anchorTime) + int64_t(timeGetTime() - mc.anchorMs) *
                                                   qtml::kMovieScale / 1000 * mc.rate / fixed1;
    return TimeValue(std::min<int64_t>(t, GetMovieDuration(&m)));
}

// A playback of the tracks that play now (the sound only when the movie is to play, so that a
// movie at rest holds no device); the last one stays when the tracks are the same.
void PreparePlayback(MovieControllerRecord& mc, bool toPlay)
{
    MovieRecord& m = *mc.movie;
    const TrackRecord* video = qtml::DrawingTrack(&m);
    const TrackRecord* sound = EnabledSoundTrack(m);
    const bool withSound = toPlay && sound && sound->stream >= 0;
    if (mc.playbackTried && withSound == mc.playbackSound) return;
    mc.playback.reset();
    mc.playbackTried = true;
    mc.playbackSound = withSound;
    mc.settings.soundPlaying = false;
    if (m.fake) return;
    dshow::PlaybackStreams streams;
    if (FAILED(dshow::PlaybackStreamsOf(m.path, video ? video->stream : -1,
                                        withSound ? sound->stream : -1, &streams)))
        return;
    if (!streams.video && !streams.audio) return;
    std::unique_ptr<dshow::Playback> p;
    // A busy or absent device leaves the video to play alone, or the clock alone.
    const HRESULT hr = dshow::Playback::Create(streams, &p);
    if (FAILED(hr) || !p) return;
    mc.settings.soundPlaying = streams.audio && hr == S_OK;
    const Rect& r = mc.settings.rect;
    p->SetWindowPosition(r.left, r.top, int32_t(r.right) - r.left, int32_t(r.bottom) - r.top);
    p->SetVisible(true);
    p->SetOwner(mc.window);
    p->Seek(Seconds(m.time));
    mc.playback = std::move(p);
}

void Halt(MovieControllerRecord& mc)
{
    if (mc.rate == 0) return;
    mc.movie->time = Now(mc);
    mc.rate = 0;
    if (mc.playback) mc.playback->Pause();
}

} // namespace

namespace qtml
{

std::recursive_mutex& PlayerMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

void ControllerTask(MovieRecord& movie)
{
    MovieControllerRecord& mc = *movie.controller;
    if (mc.rate == 0 || mc.done) return;
    const TimeValue now = Now(mc);
    bool complete = now >= GetMovieDuration(&movie);
    if (mc.playback) {
        int32_t code = 0;
        LONG_PTR p1 = 0, p2 = 0;
        while (mc.playback->GetEvent(&code, &p1, &p2) == S_OK)
            if (code == EC_COMPLETE) complete = true;
    }
    movie.time = now;
    if (complete) mc.done = true;
}

void ControllerSeek(MovieRecord& movie)
{
    MovieControllerRecord& mc = *movie.controller;
    mc.done = false;
    mc.anchorTime = movie.time;
    mc.anchorMs = timeGetTime();
    if (mc.playback) {
        mc.playback->Seek(Seconds(movie.time));
        int32_t code = 0;
        LONG_PTR p1 = 0, p2 = 0;
        while (mc.playback->GetEvent(&code, &p1, &p2) == S_OK) {
        }
    }
}

void DetachController(MovieRecord& movie)
{
    std::lock_guard lock(PlayerMutex());
    if (!movie.controller) return;
    movie.controller->playback.reset();
    movie.controller->movie = nullptr;
    movie.controller = nullptr;
}

} // namespace qtml

OSErr CreatePortAssociation(HWND window, void* /*storage*/, int32_t /*flags*/)
{
    if (!window) return paramErr;
    std::lock_guard lock(g_portsLock);
    if (g_ports.count(window)) return noErr;
    GWorldRecord* port = new (std::nothrow) GWorldRecord;
    if (!port) return memFullErr;
    port->window = window;
    g_ports[window] = port;
    return noErr;
}

OSErr DestroyPortAssociation(CGrafPtr port)
{
    if (!port) return paramErr;
    std::lock_guard lock(g_portsLock);
    const auto it = g_ports.find(port->window);
    if (it == g_ports.end() || it->second != port) return paramErr;
    g_ports.erase(it);
    delete port;
    return noErr;
}

CGrafPtr GetNativeWindowPort(HWND window)
{
    std::lock_guard lock(g_portsLock);
    const auto it = g_ports.find(window);
    return it == g_ports.end() ? nullptr : it->second;
}

Fixed GetMoviePreferredRate(Movie movie)
{
    return movie ? fixed1 : 0;
}

int16_t GetMoviePreferredVolume(Movie movie)
{
    return movie ? movie->preferredVolume : 0;
}

Boolean IsMovieDone(Movie movie)
{
    if (!movie) return 1;
    std::lock_guard lock(qtml::PlayerMutex());
    if (movie->controller) {
        qtml::ControllerTask(*movie);
        return movie->controller->done || movie->time >= GetMovieDuration(movie);
    }
    return movie->time >= GetMovieDuration(movie);
}

MovieController NewMovieController(Movie movie, const Rect* rect, int32_t flags)
{
    if (!movie || !rect || !qtml::MoviesEntered()) return nullptr;
    std::lock_guard lock(qtml::PlayerMutex());
    if (movie->controller) return nullptr;
    MovieControllerRecord* mc = new (std::nothrow) MovieControllerRecord;
    if (!mc) return nullptr;
    mc->movie = movie;
    mc->settings.rect = *rect;
    mc->settings.creationFlags = flags;
    mc->settings.volume = GetMoviePreferredVolume(movie);
    mc->window = movie->world ? movie->world->window : 0;
    movie->controller = mc;
    g_newest = mc;
    ++g_liveControllers;
    return mc;
}

void DisposeMovieController(MovieController mc)
{
    if (!mc) return;
    std::unique_ptr<dshow::Playback> playback;
    {
        std::lock_guard lock(qtml::PlayerMutex());
        if (mc->movie) mc->movie->controller = nullptr;
        if (g_newest == mc) g_newest = nullptr;
        --g_liveControllers;
        playback = std::move(mc->playback);
    }
    playback.reset(); // its renderers end outside the lock
    delete mc;
}

OSErr MCEnableEditing(MovieController mc, Boolean enabled)
{
    if (!mc) return badControllerErr;
    std::lock_guard lock(qtml::PlayerMutex());
    mc->settings.editing = enabled != 0;
    return noErr;
}

OSErr MCDoAction(MovieController mc, int16_t action, intptr_t params)
{
    if (!mc) return badControllerErr;
    std::lock_guard lock(qtml::PlayerMutex());
    if (!mc->movie) return badControllerErr;
    qttest::ControllerSettings& s = mc->settings;
    switch (action) {
    case mcActionPlay: {
        const Fixed rate = Fixed(params);
        if (rate == 0) {
            Halt(*mc);
            return noErr;
        }
        if (mc->rate != 0) Halt(*mc);
        if (mc->done || mc->movie->time >= GetMovieDuration(mc->movie)) return noErr;
        PreparePlayback(*mc, true);
        mc->rate = rate;
        mc->anchorTime = mc->movie->time;
        mc->anchorMs = timeGetTime();
        if (mc->playback) mc->playback->Run();
        return noErr;
    }
    case mcActionSetVolume:
        s.volume = int16_t(params);
        return noErr;
    case mcActionSetKeysEnabled:
        s.keysEnabled = params != 0;
        return noErr;
    case mcActionSetFlags:
        s.flags = int32_t(params);
        return noErr;
    case mcActionGetFlags:
        if (!params) return paramErr;
        *reinterpret_cast<int32_t*>(params) = s.flags;
        return noErr;
    case mcActionSetGrowBoxBounds:
        if (!params) return paramErr;
        s.growBounds = *reinterpret_cast<const Rect*>(params);
        return noErr;
    default:
        return paramErr;
    }
}

TimeValue MCGetCurrentTime(MovieController mc, TimeScale* scale)
{
    if (scale) *scale = qtml::kMovieScale;
    if (!mc) return 0;
    std::lock_guard lock(qtml::PlayerMutex());
    return mc->movie ? Now(*mc) : 0;
}

OSErr MCMovieChanged(MovieController mc, Movie movie)
{
    if (!mc) return badControllerErr;
    std::lock_guard lock(qtml::PlayerMutex());
    if (!mc->movie || mc->movie != movie) return paramErr;
    // The first picture goes up once the movie is settled; later it follows the time.
    if (!mc->playbackTried) PreparePlayback(*mc, false);
    return noErr;
}

OSErr MCDraw(MovieController mc, HWND window)
{
    if (!mc) return badControllerErr;
    std::lock_guard lock(qtml::PlayerMutex());
    if (!mc->movie || window != mc->window) return paramErr;
    // The picture on show stays in the window's layer; a window the layer lost gets it back.
    if (mc->playback) mc->playback->SetOwner(window);
    return noErr;
}

bool qttest::NewestController(ControllerSettings* settings)
{
    std::lock_guard lock(qtml::PlayerMutex());
    if (!g_newest) return false;
    *settings = g_newest->settings;
    return true;
}

int qttest::LiveControllers()
{
    std::lock_guard lock(qtml::PlayerMutex());
    return g_liveControllers;
}

// Inside the QuickTime stand-in: what an open movie is (its tracks, their samples in
// presentation order, the demuxer's stream behind each) and the shared state of the toolbox.
#pragma once

#include "platform/quicktime/qtml.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qttest
{
struct FakeMovie;
}

namespace qtml
{

constexpr TimeScale kMovieScale = 600;

struct Sample {
    int64_t pts = 0;    // in the stream's time base (fake movies: movie time)
    TimeValue time = 0; // movie time
    TimeValue duration = 0;
};

struct FrameDrawer;

} // namespace qtml

struct MediaRecord {
    TrackRecord* track = nullptr;
};

struct TrackRecord {
    MovieRecord* movie = nullptr;
    OSType mediaType = 0;
    bool enabled = true;
    TimeValue duration = 0;
    std::vector<qtml::Sample> samples; // sorted by time
    int stream = -1;                   // the demuxer's stream, -1 in a fake movie
    int tbNum = 1, tbDen = qtml::kMovieScale;
    OSType format = 0;                         // codec type or sound format
    int16_t width = 0, height = 0, depth = 24; // the track's box, upright
    int quarterTurns = 0;                      // clockwise, to stand the decoded picture up
    int16_t channels = 0, sampleSize = 0;
    uint32_t sampleRate = 0; // Hz
    MediaRecord media;
};

struct MovieRecord {
    std::string path;
    bool fake = false;
    bool notCopyable = false;
    TimeScale timeScale = qtml::kMovieScale;
    int16_t preferredVolume = 0x100; // 8.8
    std::vector<std::unique_ptr<TrackRecord>> tracks;
    Rect box{};
    TimeValue time = 0;
    bool dirty = true;
    GWorldRecord* world = nullptr;
    std::unique_ptr<qtml::FrameDrawer> drawer;
    MovieControllerRecord* controller = nullptr; // serialised through qtml::PlayerMutex
    MovieRecord();
    ~MovieRecord();
};

// The sound exporter, with the format it was given.
struct ComponentInstanceRecord {
    SoundDescription format{};
    bool described = false;
};

struct GWorldRecord {
    Rect bounds{};
    int width = 0, height = 0;
    int32_t rowBytes = 0;
    std::vector<uint8_t> pixels;
    MovieRecord* pending = nullptr; // drew a frame the pixels have not taken yet
    HWND window = 0;                // a window's port
};

namespace qtml
{

// The toolbox is entered (EnterMovies more often than ExitMovies).
bool MoviesEntered();

// Hook state, read under the toolbox's lock.
bool NotCopyable();
bool GWorldFails();
bool ExportFails();
// The fake movie registered for path, if any (copied into *movie).
bool FakeMovieFor(const std::string& path, qttest::FakeMovie* movie);
void CountMovie(int delta);

// The enabled video track that draws (the first), null without one.
TrackRecord* DrawingTrack(MovieRecord* movie);
// The sample of the track shown at `time`: the last that starts at or before it; -1 before the
// first.
long SampleAt(const TrackRecord* track, TimeValue time);

// Whether the graphics world exists (a movie may still name one its owner disposed of).
bool GWorldAlive(const GWorldRecord* world);

// Serialises the calls on movies with a controller.
std::recursive_mutex& PlayerMutex();
// A task step and a new time of a movie with a controller (under PlayerMutex).
void ControllerTask(MovieRecord& movie);
void ControllerSeek(MovieRecord& movie);
// A movie going before its controller leaves the controller with none.
void DetachController(MovieRecord& movie);

// A length-prefixed copy of text into a handle.
void SetPascalString(Handle h, const std::string& text);

} // namespace qtml

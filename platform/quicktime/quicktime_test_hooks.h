// Test-only: the installed QuickTime version, movies that may not be copied, failing graphics
// worlds and exports, and fake movies (a table of tracks and samples) for the cases no file
// gives. Every setting holds for the whole process until it is reset.
#pragma once

#include "platform/quicktime/qtml.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qttest
{

// What Gestalt('qtim') answers; Reset restores the default (a version above 5.0.1).
void SetGestaltVersion(int32_t version);
// Every movie refuses to be copied (PutMovieIntoHandle answers movieNotCopyableErr).
void SetNotCopyable(bool on);
void SetGWorldFails(bool on);
void SetExportFails(bool on);

struct FakeSample {
    TimeValue time = 0; // movie time
    TimeValue duration = 0;
};
struct FakeTrack {
    OSType mediaType = VideoMediaType;
    OSType format = QtFourCC('j', 'p', 'e', 'g'); // codec type or sound format
    TimeValue duration = 0;                       // movie time
    std::vector<FakeSample> samples;              // in presentation order
    int16_t width = 0, height = 0;                // video
    int16_t channels = 0, sampleSize = 0;         // sound
    uint32_t sampleRate = 0;                      // sound, Hz
};
struct FakeMovie {
    TimeScale timeScale = 600;
    std::vector<FakeTrack> tracks;
    int16_t preferredVolume = 0x100; // 8.8
};
// Samples of `count` equal durations from time 0.
std::vector<FakeSample> EvenSamples(int count, TimeValue duration);

// Movies opened from `path` from now on are this model (the file must exist; it is not read).
// Their frames are flat grey pictures, a level per sample; their sound is silence.
void SetFakeMovie(const std::string& path, const FakeMovie& movie);

// What the newest controller was made and set with.
struct ControllerSettings {
    Rect rect{};
    int32_t creationFlags = 0;
    int32_t flags = 0;
    bool editing = true, keysEnabled = true;
    int16_t volume = 0;
    Rect growBounds{};
    bool soundPlaying = false; // its sound is on a device now
};
bool NewestController(ControllerSettings* settings);
int LiveControllers();

// Back to the defaults: no fakes, no failures, the default version.
void Reset();

// Movies and graphics worlds alive now, and the toolbox's reference counts.
int LiveMovies();
int QtmlUsers();
int MoviesUsers();

} // namespace qttest

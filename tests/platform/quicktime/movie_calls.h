// Test-side shorthands for the QuickTime calls the converter makes: opening a movie file into a
// movie, and an exporter for 8000 Hz mono 16-bit sound.
#pragma once

#include "platform/quicktime/qtml.h"

#include <cstring>

namespace qtcalls
{

// The movie of the file at path, as the converter opens it; null with the error in *error.
inline Movie OpenMovie(const char* path, OSErr* error = nullptr)
{
    FSSpec spec;
    int16_t ref = 0;
    OSErr e = NativePathNameToFSSpec(path, &spec, 0);
    if (e == noErr) e = OpenMovieFile(&spec, &ref, fsRdPerm);
    Movie movie = nullptr;
    if (e == noErr) {
        e = NewMovieFromFile(&movie, ref, nullptr, nullptr, newMovieActive, nullptr);
        CloseMovieFile(ref);
    }
    if (error) *error = e;
    return movie;
}

// The sound exporter, given the converter's description ('twos', 1 channel, 16 bits, 8000 Hz);
// CloseComponent it.
inline ComponentInstance OpenSoundExporter()
{
    ComponentInstance exporter = OpenDefaultComponent(MovieExportType, SoundExportSubType);
    Handle description = NewHandleClear(int32_t(sizeof(SoundDescription)));
    if (exporter && description) {
        SoundDescription sound{};
        sound.descSize = int32_t(sizeof sound);
        sound.dataFormat = k16BitBigEndianFormat;
        sound.numChannels = 1;
        sound.sampleSize = 16;
        sound.sampleRate = 8000u << 16;
        std::memcpy(*description, &sound, sizeof sound);
        MovieExportSetSampleDescription(exporter, description, SoundMediaType);
    }
    DisposeHandle(description);
    return exporter;
}

} // namespace qtcalls

// The QuickTime converter's (and player's) connection to QuickTime: the toolbox opened for
// use, and questions about a movie: its frame rate, whether it may be copied, and the names of
// its codecs and sound formats.
#pragma once

#include "engine/probe/media_probe.h"
#include "platform/quicktime/qtml.h"

#include <cstddef>
#include <cstdint>

class CQTProbe : public CMediaProbe
{
public:
    using CMediaProbe::CMediaProbe;
    ~CQTProbe() override { Close(); }
    CQTProbe(const CQTProbe&) = delete;
    CQTProbe& operator=(const CQTProbe&) = delete;

    // 0, or 7 when QTML or the Movie Toolbox cannot be started (nothing stays open then).
    int Open();
    void Close();
    bool IsOpen() const { return m_moviesEntered != 0; }

    // Samples per second of the track over its duration; 0.0 without a track, an open probe,
    // a duration or a time scale.
    double GetFrameRate(Movie movie, Track track);
    // 1 when the movie may not be copied, or the probe is not open.
    int CheckMovie(Movie movie);
    // The names, at most size - 1 characters and a terminator. An unknown sound format gives an
    // empty name; an unknown codec leaves buffer as it was (cleared when the probe is closed).
    void GetSoundFormatName(OSType formatType, char* buffer, size_t size);
    void GetVideoCodecName(OSType codecType, char* buffer, size_t size);

private:
    int32_t m_qtmlInitialized = 0;
    int32_t m_moviesEntered = 0;
};

// The number of samples a walk over the track (or, with a null track, the movie's visual
// media) meets from time 0, asking for the next sample each time as the converter does.
uint32_t CountVideoSamples(Movie movie, Track track);

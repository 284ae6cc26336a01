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

// The next sample of the track, or with a null track of the movie's visual media, from `from`
// (QuickTime's next interesting time at rate 1); a negative time after the last.
void NextInterestingSample(Movie movie, Track track, int16_t flags, TimeValue from, TimeValue* time,
                           TimeValue* duration);

// Walks those samples from time 0 (the first with the edge allowed, then each next one) until
// the walk ends, passes `end` or visit(time, duration) answers false.
template <class Visit> void WalkSamples(Movie movie, Track track, TimeValue end, Visit visit)
{
    TimeValue t = 0, d = 0;
    NextInterestingSample(movie, track, nextTimeMediaSample | nextTimeEdgeOK, 0, &t, &d);
    while (t >= 0 && t <= end) {
        if (!visit(t, d)) return;
        const TimeValue last = t;
        NextInterestingSample(movie, track, nextTimeMediaSample, last, &t, &d);
        if (t >= 0 && t <= last) return; // a walk that does not move on ends
    }
}

// The samples such a walk meets.
uint32_t CountVideoSamples(Movie movie, Track track);

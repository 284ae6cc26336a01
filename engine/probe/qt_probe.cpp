/*
 * Keeps QTML and the Movie Toolbox running between Open and Close and answers questions about
 * movies meanwhile. Frame rates come from counting: GetFrameRate calls CountVideoSamples, whose
 * walk steps through NextInterestingSample. The class's queries check IsOpen first, but the free
 * functions do not, so their callers need the toolbox running.
 */
#include "engine/probe/qt_probe.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace
{

// Copies text of n characters into buffer, cut to size - 1 and terminated.
void CopyName(const char* text, size_t n, char* buffer, size_t size)
{
    if (!buffer || size == 0) return;
    // With size 0 the subtraction would wrap to a huge limit, hence the check above.
    n = std::min(n, size - 1);
    std::memcpy(buffer, text, n);
    buffer[n] = 0;
}

} // namespace

void NextInterestingSample(Movie movie, Track track, int16_t flags, TimeValue from, TimeValue* time,
                           TimeValue* duration)
{
    if (track) {
        GetTrackNextInterestingTime(track, flags, from, fixed1, time, duration);
    } else {
        // Restricts the movie-wide search to visual media, so sound samples do not count.
        const OSType visual = VisualMediaCharacteristic;
        GetMovieNextInterestingTime(movie, flags, 1, &visual, from, fixed1, time, duration);
    }
}

uint32_t CountVideoSamples(Movie movie, Track track)
{
    uint32_t count = 0;
    // The visitor never ends the walk: times strictly rise within 0 to INT32_MAX, so count cannot
    // wrap to 0.
    WalkSamples(movie, track, INT32_MAX, [&](TimeValue, TimeValue) { return ++count != 0; });
    return count;
}

int CQTProbe::Open()
{
    Close();
    if (InitializeQTML(kInitializeQTMLUseGDIFlag) != noErr) return 7;
    m_qtmlInitialized = 1;
    if (EnterMovies() != noErr) {
        // m_moviesEntered is still 0 here, so this undoes only InitializeQTML.
        Close();
        return 7;
    }
    m_moviesEntered = 1;
    return 0;
}

void CQTProbe::Close()
{
    // Shut down in reverse order of Open; the cleared flags make a repeated Close harmless.
    if (m_moviesEntered) ExitMovies();
    if (m_qtmlInitialized) TerminateQTML();
    m_moviesEntered = m_qtmlInitialized = 0;
}

double CQTProbe::GetFrameRate(Movie movie, Track track)
{
    if (!track || !IsOpen()) return 0.0;
    const TimeScale scale = GetMovieTimeScale(movie);
    const TimeValue duration = GetTrackDuration(track);
    SetMovieTimeValue(movie, 0);
    const uint32_t count = CountVideoSamples(movie, track);
    if (scale <= 0 || duration <= 0) return 0.0;
    // Track duration is in movie time units: 300 samples over 6000 units at scale 600 last 10 s,
    // giving 30.0.
    return count / (double(duration) / scale);
}

int CQTProbe::CheckMovie(Movie movie)
{
    if (!IsOpen()) return 1;
    Handle h = NewHandle(0);
    if (!h) return 0;
    const OSErr e = PutMovieIntoHandle(movie, h);
    DisposeHandle(h);
    // Only this error means copying is forbidden; other failures count as copyable.
    return e == movieNotCopyableErr ? 1 : 0;
}

void CQTProbe::GetSoundFormatName(OSType formatType, char* buffer, size_t size)
{
    if (!buffer || size == 0) return;
    buffer[0] = 0;
    if (!IsOpen()) return;
    unsigned char name[256] = {};
    if (GetCompressionName(formatType, name) != noErr) return;
    CopyName(reinterpret_cast<const char*>(name + 1), name[0], buffer, size);
}

void CQTProbe::GetVideoCodecName(OSType codecType, char* buffer, size_t size)
{
    if (!buffer || size == 0) return;
    if (!IsOpen()) {
        buffer[0] = 0;
        return;
    }
    // Zero fields match anything, so the subtype alone selects the component.
    ComponentDescription looking{0, codecType, 0, 0, 0};
    Component c = FindNextComponent(nullptr, &looking);
    if (!c) return;
    Handle name = NewHandle(0);
    if (!name) return;
    ComponentDescription found{};
    if (GetComponentInfo(c, &found, name, nullptr, nullptr) == noErr && GetHandleSize(name) > 0) {
        // The uint8_t cast keeps lengths above 127 from turning negative, and the handle's size
        // bounds the copy.
        const size_t n = std::min<size_t>(uint8_t((*name)[0]), size_t(GetHandleSize(name)) - 1);
        CopyName(*name + 1, n, buffer, size);
    }
    DisposeHandle(name);
}

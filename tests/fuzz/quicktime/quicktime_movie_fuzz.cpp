// Any bytes as a movie file through the QuickTime stand-in, as the converter uses it: open,
// describe every track, walk the visual samples, draw a frame at the first and the last sample,
// and export a few seconds of sound.

#include "platform/quicktime/qtml.h"
#include "tests/fuzz/fuzz_file.h"
#include "tests/platform/quicktime/movie_calls.h"

#include <cstring>
#include <vector>

namespace
{

// Asks for the media type, first sample description, codec name and matching component of each
// track; track numbers start at 1.
void Describe(Movie movie)
{
    Handle description = NewHandle(0);
    for (int32_t i = 1; i <= GetMovieTrackCount(movie); ++i) {
        Media media = GetTrackMedia(GetMovieIndTrack(movie, i));
        OSType type = 0;
        GetMediaHandlerDescription(media, &type, nullptr, nullptr);
        GetMediaSampleDescription(media, 1, description);
        SampleDescription d{};
        // A damaged movie can leave the handle shorter than the structure. The copy is then
        // skipped and d stays zeroed, so the lookups run with a data format of 0.
        if (GetHandleSize(description) >= int32_t(sizeof d))
            std::memcpy(&d, *description, sizeof d);
        unsigned char name[256];
        GetCompressionName(d.dataFormat, name);
        const ComponentDescription looking{0, d.dataFormat, 0, 0, 0};
        // The same handle takes the component's name, so the sample description in it must have
        // been copied out before.
        if (Component c = FindNextComponent(nullptr, &looking))
            GetComponentInfo(c, nullptr, description, nullptr, nullptr);
    }
    DisposeHandle(description);
}

// Draws the movie into an offscreen world of its own size at two times; an empty or very large box
// is left alone.
void Draw(Movie movie, TimeValue first, TimeValue last)
{
    Rect box;
    GetMovieBox(movie, &box);
    const int w = box.right - box.left, h = box.bottom - box.top;
    // The product is taken in 64 bits because a hostile box could overflow int; 1024 x 1024 is the
    // largest square still drawn.
    if (w <= 0 || h <= 0 || int64_t(w) * h > (1 << 20)) return; // worth drawing in a fuzz run
    GWorldPtr world = nullptr;
    if (QTNewGWorld(&world, k24BGRPixelFormat, &box, nullptr, nullptr, 0) != noErr) return;
    PixMapHandle pixels = GetGWorldPixMap(world);
    LockPixels(pixels);
    SetMovieGWorld(movie, world, nullptr);
    for (const TimeValue t : {first, last}) {
        SetMovieTimeValue(movie, t);
        UpdateMovie(movie);
        MoviesTask(movie, 0);
        GetPixBaseAddr(pixels); // the frame comes into the pixels
    }
    // The movie lets go of the world before the world is disposed of, or it would keep a dangling
    // target.
    SetMovieGWorld(movie, nullptr, nullptr);
    DisposeGWorld(world);
}

void Export(Movie movie)
{
    ComponentInstance exporter = qtcalls::OpenSoundExporter();
    Handle h = NewHandle(0);
    // Both values are in the movie's own time units: at a time scale of 600, 2400 units are four
    // seconds.
    const TimeValue span = GetMovieDuration(movie);
    PutMovieIntoTypedHandle(movie, nullptr, SoundExportSubType, h, 0, span < 2400 ? span : 2400, 0,
                            exporter);
    DisposeHandle(h);
    CloseComponent(exporter);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The static runs the start-up calls once per process, and a failure is remembered for the
    // later inputs.
    static const bool started = InitializeQTML(0) == noErr && EnterMovies() == noErr;
    if (!started) return 0;
    Movie movie = qtcalls::OpenMovie(fuzzFile(data, size));
    if (!movie) return 0;
    Describe(movie);
    Handle copy = NewHandle(0);
    PutMovieIntoHandle(movie, copy);
    DisposeHandle(copy);
    const OSType visual = VisualMediaCharacteristic;
    TimeValue t = 0, d = 0, first = -1, last = -1;
    // With nextTimeEdgeOK a sample that starts at time 0 itself is found. The calls in the loop
    // leave the flag out, so each moves on from t to a later sample.
    GetMovieNextInterestingTime(movie, nextTimeMediaSample | nextTimeEdgeOK, 1, &visual, 0, fixed1,
                                &t, &d);
    // A negative time means no further sample. The count ends the walk on a movie whose times
    // never run out.
    for (int n = 0; t >= 0 && n < 100000; ++n) {
        if (first < 0) first = t;
        last = t;
        GetMovieNextInterestingTime(movie, nextTimeMediaSample, 1, &visual, t, fixed1, &t, &d);
    }
    // Without a visual sample first is still -1 and there is nothing to draw, but the sound is
    // exported all the same.
    if (first >= 0) Draw(movie, first, last);
    Export(movie);
    DisposeMovie(movie);
    return 0;
}

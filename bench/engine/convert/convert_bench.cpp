// A whole conversion through the cnv API, a 640x480 25 fps MJPEG clip with 44.1 kHz stereo PCM
// into a QVM file with each video preset, beside ffmpeg doing the same job in the same run:
// decode, scale, H.263 at the same fixed quantiser and rate (h263 at 128x96, h263p at 112x80),
// audio to 8 kHz mono PCM, into an AVI. Both run on one thread (ours is single-threaded). The
// clip is an AVI (the standard converter) or a QuickTime movie with 'twos' sound (the QuickTime
// converter); 60 s, 4 s with MWK_BENCH_QUICK.
#include "engine/api/cnv_api.h"
#include "platform/win/win32.h"
#include "tests/support/conversion_fixture.h"
#include "tests/support/test_util.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace
{

struct Preset {
    const char* name;
    uint32_t width, height;
    double fps;
    const char* ffmpegCodec;
    const char* ffmpegRate;
};
constexpr Preset kPresets[] = {{"112x80@10", 112, 80, 10.0, "h263p", "10"},
                               {"128x96@7.5", 128, 96, 7.5, "h263", "7.5"}};

const mwktest::TempDir& Dir()
{
    static mwktest::TempDir dir;
    return dir;
}

struct Source {
    const char* name;
    const char* file;
    const char* audio;
    mwktest::ConversionRoad road;
};
constexpr Source kSources[] = {
    {"avi", "clip.avi", "pcm_s16le", mwktest::ConversionRoad::Standard},
    {"mov", "clip.mov", "pcm_s16be", mwktest::ConversionRoad::QuickTime}};

const std::string& Clip(int source)
{
    static std::string paths[2];
    std::string& path = paths[source];
    if (path.empty()) {
        const Source& s = kSources[source];
        path = Dir().file(s.file);
        const char* seconds = std::getenv("MWK_BENCH_QUICK") ? "4" : "60";
        mwktest::runCommand(std::string("ffmpeg -v error -y -f lavfi -i "
                                        "testsrc=size=640x480:rate=25 -f lavfi -i "
                                        "sine=f=440:r=44100 -t ") +
                            seconds + " -ac 2 -c:v mjpeg -q:v 6 -c:a " + s.audio + " " +
                            mwktest::shellQuote(path));
    }
    return path;
}

std::string Label(const Preset& preset, int source)
{
    return std::string(preset.name) + " " + kSources[source].name;
}

void Ours(benchmark::State& state)
{
    const Preset& preset = kPresets[state.range(0)];
    const int source = int(state.range(1));
    mwktest::selectRoad(kSources[source].road);
    state.SetLabel(Label(preset, source));
    const std::string& clip = Clip(source); // made outside the timing
    for (auto _ : state) {
        const unsigned long h = cnvOpen();
        unsigned char type = 0;
        if (cnvOpenInputFile(h, clip.c_str(), type) != 0) {
            state.SkipWithError("open failed");
            cnvClose(h);
            break;
        }
        _ConvertParametersStruct p{};
        p.audioCodec = 2;
        p.audioLevel = 90;
        p.maxWidth = preset.width;
        p.maxHeight = preset.height;
        p.quantizer = 10;
        p.frameRate = preset.fps;
        p.intraPeriod = 10;
        HANDLE done = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        cnvSetConversionParameters(h, &p);
        cnvSetEndOfConversionSignal(h, reinterpret_cast<unsigned long>(done), UISIGNAL_EVENT, 2555);
        cnvStartConversion(h);
        WaitForSingleObject(done, INFINITE);
        CloseHandle(done);
        const std::string out = Dir().file("ours.qvm");
        if (cnvGetConversionResult(h) != 0 || cnvSaveOutputFile(h, out.c_str(), FILE_TYPE_QVM) != 0)
            state.SkipWithError("conversion failed");
        cnvClose(h);
    }
}

void Ffmpeg(benchmark::State& state)
{
    const Preset& preset = kPresets[state.range(0)];
    const int source = int(state.range(1));
    state.SetLabel(Label(preset, source));
    const std::string command =
        "ffmpeg -v error -y -threads 1 -i " + mwktest::shellQuote(Clip(source)) +
        " -threads 1 -vf scale=" + std::to_string(preset.width) + ":" +
        std::to_string(preset.height) + " -r " + preset.ffmpegRate + " -c:v " + preset.ffmpegCodec +
        " -qmin 10 -qmax 10 -q:v 10 -ac 1 -ar 8000 -c:a pcm_s16le " +
        mwktest::shellQuote(Dir().file("ffmpeg.avi"));
    for (auto _ : state)
        if (mwktest::runCommand(command).exitCode != 0) state.SkipWithError("ffmpeg failed");
}

// Target: within 2x of ffmpeg's wall time on each clip.
BENCHMARK(Ours)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(Ffmpeg)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

} // namespace

BENCHMARK_MAIN();

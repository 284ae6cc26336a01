// A whole conversion through the cnv API into a QVM file with each video preset, beside ffmpeg
// doing the same job in the same run: decode, scale, H.263 at the same fixed quantiser and rate
// (h263 at 128x96, h263p at 112x80), audio to 8 kHz mono PCM, into an AVI. Both run on one thread
// (ours is single-threaded). The clips, 640x480 at 25 fps: an MJPEG AVI with 44.1 kHz stereo PCM,
// converted on the standard and the DirectShow road, and an MPEG-1 program stream with 44.1 kHz
// stereo MP2, which only the DirectShow road reads. They last 60 s, 4 s with MWK_BENCH_QUICK.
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

std::string MakeClip(const char* name, const char* codecs)
{
    const std::string p = Dir().file(name);
    const char* seconds = std::getenv("MWK_BENCH_QUICK") ? "4" : "60";
    mwktest::runCommand(std::string("ffmpeg -v error -y -f lavfi -i testsrc=size=640x480:rate=25 "
                                    "-f lavfi -i sine=f=440:r=44100 -t ") +
                        seconds + " -ac 2 " + codecs + " " + mwktest::shellQuote(p));
    return p;
}

// 0: the AVI, 1: the MPEG-1 program stream.
const std::string& Clip(int64_t which)
{
    static const std::string avi = MakeClip("clip.avi", "-c:v mjpeg -q:v 6 -c:a pcm_s16le -f avi");
    static const std::string mpeg =
        MakeClip("clip.mpg", "-c:v mpeg1video -b:v 2M -c:a mp2 -b:a 192k -f mpeg");
    return which == 0 ? avi : mpeg;
}

// range(0): the preset; range(1): 0 the AVI on the standard road, 1 the AVI and 2 the MPEG-1
// clip on the DirectShow road.
void Ours(benchmark::State& state)
{
    const int64_t run = state.range(1);
    mwktest::selectRoad(run == 0 ? mwktest::ConversionRoad::Standard
                                 : mwktest::ConversionRoad::DirectShow);
    const Preset& preset = kPresets[state.range(0)];
    const std::string& clip = Clip(run == 2 ? 1 : 0); // made outside the timing
    state.SetLabel(std::string(preset.name) + (run == 0   ? " avi standard"
                                               : run == 1 ? " avi directshow"
                                                          : " mpeg directshow"));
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

// range(1): 0 the AVI, 1 the MPEG-1 clip.
void Ffmpeg(benchmark::State& state)
{
    const Preset& preset = kPresets[state.range(0)];
    state.SetLabel(std::string(preset.name) + (state.range(1) == 0 ? " avi" : " mpeg"));
    const std::string& clip = Clip(state.range(1));
    const std::string command = "ffmpeg -v error -y -threads 1 -i " + mwktest::shellQuote(clip) +
                                " -threads 1 -vf scale=" + std::to_string(preset.width) + ":" +
                                std::to_string(preset.height) + " -r " + preset.ffmpegRate +
                                " -c:v " + preset.ffmpegCodec +
                                " -qmin 10 -qmax 10 -q:v 10 -ac 1 -ar 8000 -c:a pcm_s16le " +
                                mwktest::shellQuote(Dir().file("ffmpeg.avi"));
    for (auto _ : state)
        if (mwktest::runCommand(command).exitCode != 0) state.SkipWithError("ffmpeg failed");
}

BENCHMARK(Ours)
    ->ArgsProduct({{0, 1}, {0, 1, 2}})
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

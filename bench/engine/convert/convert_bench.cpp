// A whole conversion through the cnv API beside ffmpeg doing the same job, in the same run, with
// the desktop program's two QVM presets (112x80 at 10 frames/s, 128x96 at 7.5; quantiser 7, an
// intra picture every 2 s) and both of its QVM sound codecs (AMR 10.2k, IMA ADPCM).
//
// The sources are 60 s clips of 640x480 at 25 frames/s with 44.1 kHz stereo PCM (4 s with
// MWK_BENCH_QUICK) that ffmpeg makes into a temp folder at start: MJPEG and BGR24 rawvideo AVIs,
// each converted on the DirectShow road and on the standard one (MWK_NO_DIRECTSHOW=1); and, on
// their one road each, a QuickTime movie with 'twos' sound and an MPEG-1 program stream.
//
// ffmpeg's job is ours: frames dropped to the preset's rate before the Lanczos scale, H.263 (or
// H.263+ for the size H.263 cannot code) at the same fixed quantiser and intra period, sound to
// 8 kHz mono IMA ADPCM, into an AVI. Debian's ffmpeg has no AMR encoder, so its job for the AMR
// preset codes IMA ADPCM too. It runs once on one thread (decoder, filters and encoder) and once
// with its default threads (as many as the cores the benchmark may use).
//
// Every job is a process of its own: ours is this program again (--job), so that each side's
// time includes its start-up and its peak memory (ru_maxrss) is its own. The jobs of a row run
// in turn, repetitions interleaved (MWK_BENCH_REPS, default 5), the order rotating; each side
// reports its shortest and median time and its peak memory, and each of ours its speed beside
// ffmpeg's (their shortest time / ours). The label holds a hash of each of our outputs, the same
// in every repetition (a row whose outputs differ between runs fails).
//
// With MWK_BENCH_EARLIER=<an earlier build of this benchmark>, each of our jobs also runs as that
// build runs it, in the same rotation, and the table shows our speed beside it and whether the
// outputs are the same. Each row also prints its table to stderr. Pin it to two cores, e.g.
//     taskset -c 9,10 build/release/bench/engine/convert/convert_bench
#include "engine/api/cnv_api.h"
#include "platform/win/win32.h"
#include "tests/support/conversion_fixture.h"
#include "tests/support/test_util.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{

using mwktest::ConversionRoad;

bool Quick()
{
    return std::getenv("MWK_BENCH_QUICK") != nullptr;
}

int Repetitions()
{
    if (Quick()) return 1;
    const char* e = std::getenv("MWK_BENCH_REPS");
    return e && std::atoi(e) > 0 ? std::atoi(e) : 5;
}

struct Preset {
    const char* name;
    uint32_t width, height;
    double fps;
    const char* ffmpegRate;
    const char* ffmpegCodec;
};
constexpr Preset kPresets[] = {{"112x80@10", 112, 80, 10.0, "10", "h263p"},
                               {"128x96@7.5", 128, 96, 7.5, "7.5", "h263"}};
constexpr uint32_t kQuantiser = 7;
constexpr uint32_t kIntraSeconds = 2;
constexpr uint32_t kAmrMode = 6;

struct Sound {
    const char* name;
    uint32_t audioCodec; // the _ConvertParametersStruct code
};
constexpr Sound kSounds[] = {{"amr", 0}, {"ima", 2}};

struct Source {
    const char* name;
    const char* file;
    const char* codecs; // ffmpeg's output options for the clip
    std::vector<ConversionRoad> roads;
};
const Source kSources[] = {
    {"mjpeg",
     "mjpeg.avi",
     "-c:v mjpeg -q:v 6 -c:a pcm_s16le",
     {ConversionRoad::DirectShow, ConversionRoad::Standard}},
    {"rawvideo",
     "rawvideo.avi",
     "-c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le",
     {ConversionRoad::DirectShow, ConversionRoad::Standard}},
    {"mov", "clip.mov", "-c:v mjpeg -q:v 6 -c:a pcm_s16be", {ConversionRoad::QuickTime}},
    {"mpeg",
     "clip.mpg",
     "-c:v mpeg1video -b:v 2M -c:a mp2 -b:a 192k -f mpeg",
     {ConversionRoad::DirectShow}},
};
constexpr int kSourceCount = sizeof kSources / sizeof kSources[0];

const char* RoadKey(ConversionRoad road)
{
    switch (road) {
    case ConversionRoad::Standard:
        return "std";
    case ConversionRoad::DirectShow:
        return "ds";
    case ConversionRoad::QuickTime:
        return "qt";
    }
    return "?";
}

bool RoadFromKey(const char* key, ConversionRoad* road)
{
    for (ConversionRoad r :
         {ConversionRoad::Standard, ConversionRoad::DirectShow, ConversionRoad::QuickTime})
        if (std::strcmp(key, RoadKey(r)) == 0) {
            *road = r;
            return true;
        }
    return false;
}

const mwktest::TempDir& Dir()
{
    static mwktest::TempDir dir;
    return dir;
}

// Made once, outside every timing.
const std::string& Clip(int source)
{
    static std::string paths[kSourceCount];
    std::string& path = paths[source];
    if (path.empty()) {
        const Source& s = kSources[source];
        const std::string file = Dir().file(s.file);
        const char* seconds = Quick() ? "4" : "60";
        if (mwktest::runCommand(std::string("ffmpeg -nostdin -v error -y -f lavfi -i "
                                            "testsrc=size=640x480:rate=25 -f lavfi -i "
                                            "sine=f=440:r=44100 -t ") +
                                seconds + " -ac 2 " + s.codecs + " " + mwktest::shellQuote(file))
                .exitCode == 0)
            path = file;
    }
    return path;
}

// One conversion in this process, for --job: the clip into a QVM file. 0 on success.
int RunJob(ConversionRoad road, const char* clip, const char* out, const Preset& preset,
           const Sound& sound)
{
    mwktest::selectRoad(road);
    const unsigned long h = cnvOpen();
    unsigned char type = 0;
    int result = 1;
    if (h && cnvOpenInputFile(h, clip, type) == 0) {
        _ConvertParametersStruct p{};
        p.audioCodec = sound.audioCodec;
        p.audioLevel = 90;
        p.amrMode = kAmrMode;
        p.maxWidth = preset.width;
        p.maxHeight = preset.height;
        p.quantizer = kQuantiser;
        p.frameRate = preset.fps;
        p.intraPeriod = kIntraSeconds;
        HANDLE done = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        if (cnvSetConversionParameters(h, &p) == 0 &&
            cnvSetEndOfConversionSignal(h, reinterpret_cast<unsigned long>(done), UISIGNAL_EVENT,
                                        2555) == 0 &&
            cnvStartConversion(h) == 0) {
            WaitForSingleObject(done, INFINITE);
            if (cnvGetConversionResult(h) == 0 && cnvSaveOutputFile(h, out, FILE_TYPE_QVM) == 0)
                result = 0;
        }
        CloseHandle(done);
    }
    if (h) cnvClose(h);
    return result;
}

struct Run {
    bool ok = false;
    double seconds = 0;
    double peakMB = 0;
};

// Runs a program to its end: its wall time and its peak resident memory.
Run Spawn(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    Run run;
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return run;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    run.peakMB = double(usage.ru_maxrss) / 1024.0;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

std::string Self()
{
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, size_t(n)) : std::string();
}

std::vector<std::string> FfmpegJob(const std::string& clip, const Preset& preset, bool oneThread,
                                   const std::string& out)
{
    const std::string gop = std::to_string(unsigned(preset.fps * kIntraSeconds + 0.5));
    const std::string q = std::to_string(kQuantiser);
    std::vector<std::string> a = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
    if (oneThread) a.insert(a.end(), {"-threads", "1", "-filter_threads", "1"});
    a.insert(a.end(), {"-i", clip});
    if (oneThread) a.insert(a.end(), {"-threads", "1"});
    a.insert(a.end(),
             {"-vf",
              std::string("fps=") + preset.ffmpegRate + ",scale=" + std::to_string(preset.width) +
                  ":" + std::to_string(preset.height) + ":flags=lanczos",
              "-c:v", preset.ffmpegCodec, "-qmin", q, "-qmax", q, "-q:v", q, "-g", gop, "-ac", "1",
              "-ar", "8000", "-c:a", "adpcm_ima_wav", out});
    return a;
}

uint32_t FileHash(const std::string& path)
{
    uint32_t h = 2166136261u; // FNV-1a
    for (uint8_t b : mwktest::readFile(path)) h = (h ^ b) * 16777619u;
    return h;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct Side {
    std::string key;
    std::vector<std::string> command;
    std::string output; // ours: the QVM file whose hash the label shows
    std::vector<double> times;
    double peakMB = 0;
    uint32_t hash = 0;
};

void WholeJob(benchmark::State& state)
{
    const Preset& preset = kPresets[state.range(0)];
    const int source = int(state.range(1));
    const Source& src = kSources[source];
    state.SetLabel(std::string(src.name) + " " + preset.name);
    const std::string& clip = Clip(source);
    const std::string self = Self();
    if (clip.empty() || self.empty()) {
        state.SkipWithError("no clip");
        return;
    }
    std::vector<Side> sides;
    // Ours, then the earlier build's twins of ours, then ffmpeg's two.
    const char* earlier = std::getenv("MWK_BENCH_EARLIER");
    for (const bool twin : {false, true}) {
        if (twin && !earlier) break;
        for (ConversionRoad road : src.roads)
            for (int s = 0; s < 2; ++s) {
                Side side;
                const std::string key = std::string(RoadKey(road)) + "_" + kSounds[s].name;
                side.key = twin ? "was_" + key : key;
                // The same file name in another folder: the name is inside the file.
                side.output = twin ? Dir().file("was/" + key + ".qvm") : Dir().file(key + ".qvm");
                side.command = {twin ? earlier : self, "--job",
                                RoadKey(road),         clip,
                                side.output,           std::to_string(state.range(0)),
                                std::to_string(s)};
                sides.push_back(std::move(side));
            }
    }
    if (earlier) mkdir(Dir().file("was").c_str(), 0700);
    const size_t ours = earlier ? sides.size() / 2 : sides.size();
    const size_t ffmpeg = sides.size();
    for (bool oneThread : {true, false}) {
        Side side;
        side.key = oneThread ? "ff1" : "ffN";
        side.command = FfmpegJob(clip, preset, oneThread, Dir().file(side.key + ".avi"));
        sides.push_back(std::move(side));
    }

    for (auto _ : state) {
        const int reps = Repetitions();
        for (int r = 0; r < reps; ++r)
            for (size_t k = 0; k < sides.size(); ++k) {
                Side& side = sides[(k + size_t(r)) % sides.size()];
                const Run run = Spawn(side.command);
                if (!run.ok) {
                    state.SkipWithError((side.key + " failed").c_str());
                    return;
                }
                side.times.push_back(run.seconds);
                side.peakMB = std::max(side.peakMB, run.peakMB);
                if (side.output.empty()) continue;
                const uint32_t hash = FileHash(side.output);
                if (side.times.size() > 1 && hash != side.hash) {
                    state.SkipWithError((side.key + " output differs between runs").c_str());
                    return;
                }
                side.hash = hash;
            }
        state.SetIterationTime(*std::min_element(sides[0].times.begin(), sides[0].times.end()));
    }

    std::string label = std::string(src.name) + " " + preset.name;
    std::fprintf(stderr, "%s:\n  %-12s %8s %8s %7s %7s %7s %7s\n", label.c_str(), "side", "min s",
                 "median s", "peak MB", "x ff1", "x ffN", "x was");
    auto shortest = [&](size_t i) {
        return *std::min_element(sides[i].times.begin(), sides[i].times.end());
    };
    const double ff1 = shortest(ffmpeg), ffN = shortest(ffmpeg + 1);
    for (size_t i = 0; i < sides.size(); ++i) {
        const Side& side = sides[i];
        state.counters[side.key + "_min_s"] = shortest(i);
        state.counters[side.key + "_med_s"] = Median(side.times);
        state.counters[side.key + "_MB"] = side.peakMB;
        std::fprintf(stderr, "  %-12s %8.3f %8.3f %7.1f", side.key.c_str(), shortest(i),
                     Median(side.times), side.peakMB);
        if (i < ffmpeg) {
            state.counters[side.key + "_x_ff1"] = ff1 / shortest(i);
            state.counters[side.key + "_x_ffN"] = ffN / shortest(i);
            std::fprintf(stderr, " %7.2f %7.2f", ff1 / shortest(i), ffN / shortest(i));
            char hash[16];
            std::snprintf(hash, sizeof hash, "%08" PRIx32, side.hash);
            label += " " + side.key + "=" + hash;
        }
        if (i < ours && earlier) {
            const Side& was = sides[i + ours];
            state.counters[side.key + "_x_was"] = shortest(i + ours) / shortest(i);
            std::fprintf(stderr, " %7.2f%s", shortest(i + ours) / shortest(i),
                         was.hash == side.hash ? "" : "  output differs from the earlier build's");
        }
        std::fprintf(stderr, "\n");
    }
    state.SetLabel(label);
}

// Sources: the two AVIs on both roads, then the movie and the program stream on theirs.
BENCHMARK(WholeJob)
    ->ArgsProduct({{0, 1}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    // --job road clip out preset sound: one of our conversions, as a process of its own.
    if (argc == 7 && std::strcmp(argv[1], "--job") == 0) {
        ConversionRoad road{};
        const int preset = std::atoi(argv[5]), sound = std::atoi(argv[6]);
        if (!RoadFromKey(argv[2], &road) || preset < 0 || preset > 1 || sound < 0 || sound > 1)
            return 2;
        return RunJob(road, argv[3], argv[4], kPresets[preset], kSounds[sound]);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

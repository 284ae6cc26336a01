// Whole-stream decoding, pictures per second, side by side in one run: ffmpeg's QCIF and CIF H.263
// at quantiser 4 with an intra picture every 30, and our encoder's 112x80 three-layer stream.
// Ours on one core, with the kernels the processor test picks and with the plain ones, through
// h263dDecodeFrame to YUV (no renderer: the pictures stay in the
// picture store) and through mdcDecodeFrame to RGB24; beside them ffmpeg -threads 1 -benchmark
// on the same files, to null and to bgr24, timed by its own user time less that of a run that
// stops after the first picture (start-up and probing are not decoding). The RGB24 runs report a
// hash of every picture they decode, so that a change of speed can show it changed no picture.
#include "codec/common/kernels/pixel_kernels.h"
#include "codec/decoder/api/h263d_api.h"
#include "codec/decoder/api/mdc_api.h"
#include "codec/encoder/enc_api.h"
#include "tests/support/coded_streams.h"
#include "tests/support/test_util.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;

struct Stream {
    const char* name;
    int width, height;
    std::string path;            // the raw stream, for ffmpeg
    std::vector<Bytes> pictures; // one decode call each
};

int pictureCount()
{
    return std::getenv("MWK_BENCH_QUICK") ? 30 : 300;
}

const mwktest::TempDir& dir()
{
    static mwktest::TempDir d;
    return d;
}

Stream ffmpegStream(const char* name, int w, int h)
{
    Stream s{name, w, h, dir().file(std::string(name) + ".263"), {}};
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    mwktest::runCommand("ffmpeg -v error -y -f lavfi -i testsrc=size=" + size +
                        ":rate=30000/1001 -frames:v " + std::to_string(pictureCount()) +
                        " -c:v h263 -qmin 4 -qmax 4 -q:v 4 -g 30 -f h263 " +
                        mwktest::shellQuote(s.path));
    s.pictures = mwktest::splitH263Pictures(mwktest::readFile(s.path));
    return s;
}

// Our encoder's stream with three temporal layers (every 12, 6 and 3 ticks of the 1/30 s clock)
// over a moving ramp.
Stream layeredStream()
{
    constexpr int kW = 112, kH = 80;
    Stream s{"112x80-3-layers", kW, kH, dir().file("layers.263"), {}};
    EncContext* e = encOpen(0);
    if (!e) return s;
    encSetSourceFrameRate(e, 30.0f);
    encSetIntraQuantizer(e, 8);
    encSetInterQuantizer(e, 8);
    encSetGobHeaderInterval(e, 0);
    encSetPictureFormat(e, 6, kW, kH);
    encSetSceneChangeDetection(e, 0);
    const uint8_t options[6] = {0, 0, 0, 0, 1, 0};
    encSetOptions(e, options);
    const uint32_t divisors[4] = {12, 6, 3, 1};
    encSetTemporalScalability(e, 3, divisors);
    encSetIntraPeriod(e, 30);
    encSetTargetBitRate(e, 0);
    encSetTargetFrameRate(e, 30.0f);
    Bytes y(kW * kH), u(kW * kH / 4), v(kW * kH / 4), buffer(1 << 16), all;
    for (int i = 0; i < pictureCount(); ++i) {
        for (int r = 0; r < kH; ++r)
            for (int c = 0; c < kW; ++c) y[r * kW + c] = uint8_t((c * 2 + r + i * 3) & 0xFF);
        std::memset(u.data(), 100 + i % 50, u.size());
        std::memset(v.data(), 150 - i % 50, v.size());
        EncInputFrame in{y.data(), u.data(), v.data(), 0};
        EncOutputBuffer ob{buffer.data(), uint32_t(buffer.size())};
        uint32_t next = 0;
        if (encEncodeFrame(e, &in, &ob, uint32_t(3 * i), &next) != 0 || ob.size == 0) continue;
        s.pictures.emplace_back(buffer.begin(), buffer.begin() + ob.size);
        all.insert(all.end(), buffer.begin(), buffer.begin() + ob.size);
    }
    encClose(e);
    mwktest::writeFile(s.path, all);
    return s;
}

const std::vector<Stream>& streams()
{
    static const std::vector<Stream> s = {ffmpegStream("176x144", 176, 144),
                                          ffmpegStream("352x288", 352, 288), layeredStream()};
    return s;
}

DecoderOpenParams engineParams(const Stream& s)
{
    return decEngineOpenParams(uint32_t(s.width), uint32_t(s.height));
}

// The second argument 1 forces the plain kernels; the choice is taken when the decoder loads.
void chooseKernels(benchmark::State& state)
{
    cpuSetNoMmx(state.range(1) == 1);
}

void perPicture(benchmark::State& state, const Stream& s)
{
    cpuSetNoMmx(false);
    state.SetLabel(std::string(s.name) + (state.range(1) == 1 ? " plain" : " processor test"));
    state.counters["pictures/s"] = benchmark::Counter(
        double(s.pictures.size()), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_OursToYuv(benchmark::State& state)
{
    const Stream& s = streams()[size_t(state.range(0))];
    chooseKernels(state);
    if (s.pictures.empty() || h263dLoadAndLinkRenderer(nullptr) != 0) {
        state.SkipWithError("no stream or no decoder");
        return;
    }
    for (auto _ : state) {
        DecoderOpenParams p = engineParams(s);
        DecoderInstance* d = h263dOpen(&p);
        uint8_t first = 1;
        for (const Bytes& pic : s.pictures)
            if (h263dDecodeFrame(d, pic.data(), uint32_t(pic.size()), &first, nullptr) != 0)
                state.SkipWithError("decode failed");
        h263dClose(d);
    }
    h263dFree();
    perPicture(state, s);
}

// FNV-1a over every RGB24 picture of one more, untimed, decoding: equal figures before and after
// a change show that the decoded pictures did not change.
uint32_t pictureHash(const Stream& s, Bytes& out)
{
    DecoderOpenParams p = engineParams(s);
    MdcHandle* h = mdcOpen(&p, 24);
    uint32_t hash = 2166136261u;
    bool ok = h != nullptr;
    for (const Bytes& pic : s.pictures) {
        ok = ok && mdcDecodeFrame(h, pic.data(), uint32_t(pic.size()), out.data(), nullptr, nullptr,
                                  nullptr, nullptr) == 0;
        for (uint8_t b : out) hash = (hash ^ b) * 16777619u;
    }
    mdcClose(h);
    return ok ? hash : 0;
}

void BM_OursToRgb24(benchmark::State& state)
{
    const Stream& s = streams()[size_t(state.range(0))];
    chooseKernels(state);
    if (s.pictures.empty() || mdcLoad(nullptr, nullptr) != 0) {
        state.SkipWithError("no stream or no decoder");
        return;
    }
    Bytes out(size_t(s.width) * s.height * 3);
    for (auto _ : state) {
        DecoderOpenParams p = engineParams(s);
        MdcHandle* h = mdcOpen(&p, 24);
        for (const Bytes& pic : s.pictures)
            if (mdcDecodeFrame(h, pic.data(), uint32_t(pic.size()), out.data(), nullptr, nullptr,
                               nullptr, nullptr) != 0)
                state.SkipWithError("decode failed");
        mdcClose(h);
    }
    state.counters["picture_hash"] = pictureHash(s, out);
    mdcFree();
    perPicture(state, s);
}

// ffmpeg's own user time, from its -benchmark line "bench: utime=0.123s ..."; negative on failure.
double ffmpegUserTime(const Stream& s, const char* output, const char* limit)
{
    const std::string command = "ffmpeg -hide_banner -nostats -threads 1 -benchmark -c:v h263 -i " +
                                mwktest::shellQuote(s.path) + " -threads 1 " + output + " " +
                                limit + " -f null - 2>&1";
    const mwktest::CommandResult r = mwktest::runCommand(command);
    const size_t at = r.output.find("utime=");
    if (r.exitCode != 0 || at == std::string::npos) return -1;
    return std::atof(r.output.c_str() + at + 6);
}

void ffmpegRun(benchmark::State& state, const char* output)
{
    const Stream& s = streams()[size_t(state.range(0))];
    double startUp = 1e9;
    for (int i = 0; i < 3; ++i)
        startUp = std::min(startUp, ffmpegUserTime(s, output, "-frames:v 1"));
    for (auto _ : state) {
        const double t = ffmpegUserTime(s, output, "");
        if (t < 0 || startUp < 0) {
            state.SkipWithError("ffmpeg failed");
            break;
        }
        state.SetIterationTime(std::max(t - startUp, 1e-6));
    }
    state.SetLabel(s.name);
    state.counters["pictures/s"] = benchmark::Counter(
        double(s.pictures.size() - 1), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_FfmpegToNull(benchmark::State& state)
{
    ffmpegRun(state, "");
}

void BM_FfmpegToBgr24(benchmark::State& state)
{
    ffmpegRun(state, "-pix_fmt bgr24");
}

BENCHMARK(BM_OursToYuv)->ArgsProduct({{0, 1, 2}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursToRgb24)->ArgsProduct({{0, 1, 2}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfmpegToNull)
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);
BENCHMARK(BM_FfmpegToBgr24)
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

} // namespace

BENCHMARK_MAIN();

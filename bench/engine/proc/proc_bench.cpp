// Audio and video preparation beside the outside libraries and tools doing the same work. Video:
// converting a 640x480 RGB24 frame to YUV 4:2:0 at the same size (the processor's choice of forms,
// the SSE2 and the plain form), and preprocessing it to 128x96 (conversion and Lanczos scaling),
// each beside libswscale converting the same frame in the same process on one thread; the sides run
// in turn, repetitions interleaved (MWK_BENCH_REPS of
// them, default 15), and the shortest and the median time of each are reported. Audio: a minute
// of 44.1 kHz stereo resampled to 8 kHz mono beside sox rate, which runs twice, over a short and
// a long input, and the difference is what is reported, so that its start-up drops out.
#include "engine/proc/audio_resampler.h"
#include "engine/proc/color_converter.h"
#include "engine/proc/picture_buffer.h"
#include "engine/proc/video_preprocessor.h"
#include "engine/proc/video_scaler.h"
#include "engine/util/temp_file_manager.h"
#include "engine/util/ui_signal.h"
#include "tests/support/test_util.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

namespace
{

bool quick()
{
    return std::getenv("MWK_BENCH_QUICK") != nullptr;
}

std::vector<uint8_t> naturalFrame()
{
    // Smooth gradients with some detail, as a camera frame would have.
    std::vector<uint8_t> bgr(640 * 480 * 3);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            uint8_t* p = &bgr[(y * 640 + x) * 3];
            p[0] = static_cast<uint8_t>(128 + 100 * std::sin(x * 0.02 + y * 0.01));
            p[1] = static_cast<uint8_t>((x + y) / 5);
            p[2] = static_cast<uint8_t>(128 + 120 * std::sin(x * y * 0.0002));
        }
    return bgr;
}

double seconds(const std::string& command)
{
    const auto t0 = std::chrono::steady_clock::now();
    const auto r = mwktest::runCommand(command);
    const auto t1 = std::chrono::steady_clock::now();
    if (r.exitCode != 0) return -1;
    return std::chrono::duration<double>(t1 - t0).count();
}

int repetitions()
{
    if (quick()) return 1;
    const char* e = std::getenv("MWK_BENCH_REPS");
    return e && std::atoi(e) > 0 ? std::atoi(e) : 15;
}

using Clock = std::chrono::steady_clock;

struct Side {
    std::string name;
    std::function<void()> work;
};

// Runs the sides in turn, frames times each per repetition, and reports per frame the shortest
// and the median of each side's repetitions, and the first side's speed beside the last's (the
// benchmark's own time is the first side's shortest).
void sideBySide(benchmark::State& state, const std::vector<Side>& sides)
{
    const int frames = quick() ? 5 : 200;
    auto perFrame = [&](const Side& side) {
        const auto t0 = Clock::now();
        for (int i = 0; i < frames; ++i) side.work();
        return std::chrono::duration<double>(Clock::now() - t0).count() / frames;
    };
    for (const Side& side : sides) side.work();
    std::vector<std::vector<double>> times(sides.size());
    for (auto _ : state) {
        for (int r = 0; r < repetitions(); ++r)
            for (size_t i = 0; i < sides.size(); ++i) times[i].push_back(perFrame(sides[i]));
        state.SetIterationTime(*std::min_element(times[0].begin(), times[0].end()));
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    };
    std::vector<double> shortest;
    for (size_t i = 0; i < sides.size(); ++i) {
        shortest.push_back(*std::min_element(times[i].begin(), times[i].end()));
        state.counters[sides[i].name + "_min_us"] = shortest.back() * 1e6;
        state.counters[sides[i].name + "_median_us"] = median(times[i]) * 1e6;
    }
    state.counters["speed_vs_" + sides.back().name] = shortest.back() / shortest.front();
}

// libswscale turning the 640x480 BGR24 frame into YUV 4:2:0 at width x height, on one thread.
class Swscale
{
public:
    Swscale(const std::vector<uint8_t>& bgr, int width, int height, int flags)
        : m_source(bgr.data()), m_y(size_t(width) * height), m_u(m_y.size() / 4),
          m_v(m_y.size() / 4)
    {
        m_context = sws_getContext(640, 480, AV_PIX_FMT_BGR24, width, height, AV_PIX_FMT_YUV420P,
                                   flags, nullptr, nullptr, nullptr);
        m_strides[0] = width;
        m_strides[1] = m_strides[2] = width / 2;
    }
    ~Swscale() { sws_freeContext(m_context); }
    Swscale(const Swscale&) = delete;
    Swscale& operator=(const Swscale&) = delete;

    bool Ok() const { return m_context != nullptr; }
    void operator()()
    {
        const uint8_t* source[1] = {m_source};
        const int sourceStride[1] = {640 * 3};
        uint8_t* planes[3] = {m_y.data(), m_u.data(), m_v.data()};
        sws_scale(m_context, source, sourceStride, 0, 480, planes, m_strides);
        benchmark::DoNotOptimize(m_y[0]);
    }

private:
    const uint8_t* m_source;
    std::vector<uint8_t> m_y, m_u, m_v;
    int m_strides[3] = {};
    SwsContext* m_context = nullptr;
};

// The whole preprocessing, conversion and Lanczos scaling, into the limits the arguments give
// (the presets' 128x96, and 112x80 with the picture's aspect kept).
void BM_PreprocessFrame(benchmark::State& state)
{
    const auto bgr = naturalFrame();
    CPictureBuffer src(640, -480, const_cast<uint8_t*>(bgr.data()), 0, CPictureBuffer::RGB24);
    CVideoPreprocessor pre;
    pre.Init(640, -480, static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)),
             1);
    int32_t w = 0, h = 0;
    pre.GetOutputSize(&w, &h);
    CPictureBuffer dst(w, h, nullptr, 0, CPictureBuffer::YUV420);
    Swscale theirs(bgr, w, h < 0 ? -h : h, SWS_LANCZOS);
    if (!theirs.Ok()) {
        state.SkipWithError("no swscale context");
        return;
    }
    sideBySide(state, {{"ours",
                        [&] {
                            pre.Process(src, dst);
                            benchmark::DoNotOptimize(dst.Pixels()[0]);
                        }},
                       {"swscale", [&] { theirs(); }}});
    state.SetLabel("s per frame, ours; swscale: lanczos to " + std::to_string(w) + "x" +
                   std::to_string(h < 0 ? -h : h));
}
BENCHMARK(BM_PreprocessFrame)
    ->Args({128, 96})
    ->Args({112, 80})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMicrosecond);

// The conversion on its own, at the same size.
void BM_ConvertFrame(benchmark::State& state)
{
    const auto bgr = naturalFrame();
    CPictureBuffer src(640, -480, const_cast<uint8_t*>(bgr.data()), 0, CPictureBuffer::RGB24);
    CColorConverter conv, avx2, sse2, plain;
    conv.Init(640, 480);
    avx2.Init(640, 480);
    avx2.UseForm(CColorConverter::Form::Avx2);
    sse2.Init(640, 480);
    sse2.UseForm(CColorConverter::Form::Sse2);
    plain.Init(640, 480);
    plain.UseForm(CColorConverter::Form::Plain);
    CPictureBuffer dst(640, -480, nullptr, 0, CPictureBuffer::YUV420);
    Swscale theirs(bgr, 640, 480, SWS_BILINEAR);
    if (!theirs.Ok()) {
        state.SkipWithError("no swscale context");
        return;
    }
    auto convert = [&](const CColorConverter& c) {
        return [&] {
            c.Convert(src, dst);
            benchmark::DoNotOptimize(dst.Pixels()[0]);
        };
    };
    sideBySide(state, {{"ours", convert(conv)},
                       {"avx2", convert(avx2)},
                       {"sse2", convert(sse2)},
                       {"plain", convert(plain)},
                       {"swscale", [&] { theirs(); }}});
    state.SetLabel("s per frame, ours (processor's choice), AVX2, SSE2 and plain forms; swscale: "
                   "bgr24 to yuv420p");
}
BENCHMARK(BM_ConvertFrame)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

// The scaling on its own, 640x480 to 128x96, in the form the argument names (0 plain, 1 SSE2,
// 2 AVX2, 3 AVX-512).
void BM_ScaleFrame(benchmark::State& state)
{
    CPictureBuffer src(640, -480, nullptr, 0, CPictureBuffer::YUV420);
    for (size_t i = 0; i < src.ByteSize(); ++i) src.Pixels()[i] = static_cast<uint8_t>(i * 7 / 640);
    CVideoScaler scaler;
    scaler.SetSizes(640, -480, 128, 96, 0);
    const auto form = static_cast<VectorForm>(state.range(0));
    if (scaler.UseForm(form) != form) {
        state.SkipWithError("this processor lacks the form");
        return;
    }
    CPictureBuffer dst(128, -96, nullptr, 0, CPictureBuffer::YUV420);
    for (auto _ : state) {
        scaler.Scale(src, dst);
        benchmark::DoNotOptimize(dst.Pixels()[0]);
    }
}
BENCHMARK(BM_ScaleFrame)->ArgName("form")->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

std::vector<int16_t> stereoMusic(double secondsOfAudio)
{
    const size_t frames = static_cast<size_t>(44100 * secondsOfAudio);
    std::vector<int16_t> pcm(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        const double t = double(i) / 44100;
        pcm[2 * i] = static_cast<int16_t>(8000 * std::sin(2 * std::numbers::pi * 440 * t) +
                                          3000 * std::sin(2 * std::numbers::pi * 5200 * t));
        pcm[2 * i + 1] = static_cast<int16_t>(7000 * std::sin(2 * std::numbers::pi * 660 * t));
    }
    return pcm;
}

// Time for one minute of audio, extrapolated from a shorter clip in the quick run.
void BM_ResampleMinute(benchmark::State& state)
{
    const double length = quick() ? 5.0 : 60.0;
    const auto pcm = stereoMusic(length);
    std::vector<int16_t> out(160);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        CTempFileManager temp;
        CUISignal signal;
        CAudioResampler r(&temp, &signal);
        r.Init(16, 2, 44100);
        r.AllocBuffers(44100);
        for (size_t done = 0; done < pcm.size() / 2; done += 44100)
            r.AddSamples(&pcm[2 * done],
                         static_cast<uint32_t>(std::min<size_t>(44100, pcm.size() / 2 - done)));
        r.FreeBuffers();
        r.Resample();
        r.BeginRead(160, 100);
        while (r.ReadBlock(out.data())) benchmark::DoNotOptimize(out[0]);
        r.EndRead();
        r.Close();
        const auto t1 = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count() * 60.0 / length);
    }
    state.SetLabel("ms per minute, ours (store, filter, normalise)");
}
BENCHMARK(BM_ResampleMinute)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SoxRateMinute(benchmark::State& state)
{
    mwktest::TempDir dir;
    const double shortLength = quick() ? 5.0 : 30.0, longLength = quick() ? 10.0 : 90.0;
    const auto pcm = stereoMusic(longLength);
    const std::string shortFile = dir.file("short.raw"), longFile = dir.file("long.raw");
    mwktest::writeFile(longFile, pcm.data(), pcm.size() * 2);
    mwktest::writeFile(shortFile, pcm.data(), static_cast<size_t>(44100 * shortLength) * 4);
    auto run = [&](const std::string& file) {
        return seconds("sox -t raw -r 44100 -c 2 -b 16 -e signed-integer " +
                       mwktest::shellQuote(file) + " -t raw -b 16 " +
                       mwktest::shellQuote(dir.file("out.raw")) + " channels 1 rate 8000");
    };
    for (auto _ : state) {
        const double a = run(shortFile), b = run(longFile);
        if (a < 0 || b < 0) {
            state.SkipWithError("sox failed");
            break;
        }
        state.SetIterationTime(std::max(b - a, 0.0) * 60.0 / (longLength - shortLength));
    }
    state.SetLabel("ms per minute, sox rate");
}
BENCHMARK(BM_SoxRateMinute)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

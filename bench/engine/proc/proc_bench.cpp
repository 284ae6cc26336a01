// Audio and video preparation beside the outside tools doing the same work: preprocessing a
// 640x480 RGB24 frame to 128x96 YUV 4:2:0 (ffmpeg -vf scale, Lanczos, one thread) and resampling
// a minute of 44.1 kHz stereo to 8 kHz mono (sox rate). The tools run twice, over a short and a
// long input, and the difference is what is reported, so that their start-up drops out.
#include "engine/proc/audio_resampler.h"
#include "engine/proc/color_converter.h"
#include "engine/proc/picture_buffer.h"
#include "engine/proc/video_preprocessor.h"
#include "engine/proc/video_scaler.h"
#include "engine/util/temp_file_manager.h"
#include "engine/util/ui_signal.h"
#include "tests/support/test_util.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <numbers>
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

void BM_PreprocessFrame(benchmark::State& state)
{
    auto bgr = naturalFrame();
    CPictureBuffer src(640, -480, bgr.data(), 0, CPictureBuffer::RGB24);
    CVideoPreprocessor pre;
    pre.Init(640, -480, 128, 96, 0);
    int32_t w = 0, h = 0;
    pre.GetOutputSize(&w, &h);
    CPictureBuffer dst(w, h, nullptr, 0, CPictureBuffer::YUV420);
    for (auto _ : state) {
        pre.Process(src, dst);
        benchmark::DoNotOptimize(dst.Pixels()[0]);
    }
    state.SetLabel("ns per frame, ours");
}
BENCHMARK(BM_PreprocessFrame)->Unit(benchmark::kMicrosecond);

// The two halves of preprocessing on their own.
void BM_ConvertFrame(benchmark::State& state)
{
    auto bgr = naturalFrame();
    CPictureBuffer src(640, -480, bgr.data(), 0, CPictureBuffer::RGB24);
    CColorConverter conv;
    conv.Init(640, 480);
    CPictureBuffer dst(640, -480, nullptr, 0, CPictureBuffer::YUV420);
    for (auto _ : state) {
        conv.Convert(src, dst);
        benchmark::DoNotOptimize(dst.Pixels()[0]);
    }
}
BENCHMARK(BM_ConvertFrame)->Unit(benchmark::kMicrosecond);

void BM_ScaleFrame(benchmark::State& state)
{
    CPictureBuffer src(640, -480, nullptr, 0, CPictureBuffer::YUV420);
    for (size_t i = 0; i < src.ByteSize(); ++i) src.Pixels()[i] = static_cast<uint8_t>(i * 7 / 640);
    CVideoScaler scaler;
    scaler.SetSizes(640, -480, 128, 96, 0);
    CPictureBuffer dst(128, -96, nullptr, 0, CPictureBuffer::YUV420);
    for (auto _ : state) {
        scaler.Scale(src, dst);
        benchmark::DoNotOptimize(dst.Pixels()[0]);
    }
}
BENCHMARK(BM_ScaleFrame)->Unit(benchmark::kMicrosecond);

void BM_FfmpegScaleFrame(benchmark::State& state)
{
    mwktest::TempDir dir;
    const std::string frame = dir.file("frame.bgr");
    mwktest::writeFile(frame, naturalFrame());
    auto run = [&](int frames) {
        return seconds("ffmpeg -v error -nostdin -stream_loop " + std::to_string(frames - 1) +
                       " -f rawvideo -pix_fmt bgr24 -s 640x480 -i " + mwktest::shellQuote(frame) +
                       " -filter_threads 1 -threads 1 -vf scale=128:96:flags=lanczos -pix_fmt "
                       "yuv420p -f null -");
    };
    const int shortRun = quick() ? 10 : 200, longRun = quick() ? 40 : 2000;
    for (auto _ : state) {
        const double a = run(shortRun), b = run(longRun);
        if (a < 0 || b < 0) {
            state.SkipWithError("ffmpeg failed");
            break;
        }
        state.SetIterationTime(std::max(b - a, 0.0) / (longRun - shortRun));
    }
    state.SetLabel("ns per frame, ffmpeg -vf scale (lanczos)");
}
BENCHMARK(BM_FfmpegScaleFrame)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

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

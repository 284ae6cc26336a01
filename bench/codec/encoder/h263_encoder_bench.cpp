// Our H.263 encoder beside libavcodec's (ffmpeg -c:v h263) on the same raw QCIF pictures at the
// same fixed quantiser, one thread each: pictures per second, bits per picture and the luma
// PSNR of the decoded result against the source, reported side by side. Our encoder runs with
// the kernels the processor test picks and with the plain ones.
#include "codec/common/kernels/pixel_kernels.h"
#include "codec/encoder/enc_api.h"
#include "tests/support/ffmpeg_encode.h"
#include "tests/support/ffmpeg_oracle.h"
#include "tests/support/yuv_clips.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

namespace
{

constexpr int kWidth = 176, kHeight = 144, kQuant = 8, kGop = 60;

const std::vector<mwktest::YuvFrame>& clip()
{
    static const std::vector<mwktest::YuvFrame> frames =
        mwktest::lavfiClip("testsrc2", kWidth, kHeight, std::getenv("MWK_BENCH_QUICK") ? 6 : 60);
    return frames;
}

// Mean luma PSNR of a decoded stream against the clip.
double streamPsnr(const std::vector<uint8_t>& stream)
{
    const mwktest::DecodedStream d = mwktest::ffmpegDecode(stream);
    if (d.frames.size() != clip().size()) return 0;
    double sum = 0;
    for (size_t i = 0; i < d.frames.size(); ++i)
        sum += mwktest::planePsnr(d.frames[i].y, clip()[i].y);
    return sum / static_cast<double>(d.frames.size());
}

void report(benchmark::State& state, const std::vector<uint8_t>& stream)
{
    const double n = static_cast<double>(clip().size());
    state.counters["fps"] = benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["bits_per_frame"] = 8.0 * static_cast<double>(stream.size()) / n;
    state.counters["psnr_y"] = streamPsnr(stream);
}

// Arg 0: the kernels the processor test picks (the production path); 1: the plain kernels.
void BM_OurEncoder(benchmark::State& state)
{
    cpuSetNoMmx(state.range(0) != 0);
    if (clip().empty()) {
        state.SkipWithError("no clip (ffmpeg missing?)");
        return;
    }
    std::vector<uint8_t> stream, buffer(1 << 20);
    for (auto _ : state) {
        stream.clear();
        EncContext* c = encOpen(0);
        encSetSourceFrameRate(c, 30.0f);
        encSetIntraQuantizer(c, kQuant);
        encSetInterQuantizer(c, kQuant);
        encSetGobHeaderInterval(c, 0);
        encSetPictureFormat(c, ENC_FORMAT_QCIF, kWidth, kHeight);
        encSetIntraPeriod(c, kGop);
        encSetTargetBitRate(c, 0);
        encSetTargetFrameRate(c, 30.0f);
        for (size_t i = 0; i < clip().size(); ++i) {
            const mwktest::YuvFrame& f = clip()[i];
            EncInputFrame in{f.y.data(), f.u.data(), f.v.data(), 0};
            EncOutputBuffer out{buffer.data(), static_cast<uint32_t>(buffer.size())};
            uint32_t next = 0;
            if (encEncodeFrame(c, &in, &out, static_cast<uint32_t>(i), &next) != 0) {
                state.SkipWithError("encoder failed");
                break;
            }
            stream.insert(stream.end(), buffer.begin(), buffer.begin() + out.size);
        }
        encClose(c);
    }
    cpuSetNoMmx(false);
    report(state, stream);
}
BENCHMARK(BM_OurEncoder)->ArgName("plain")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_FfmpegH263(benchmark::State& state)
{
    if (clip().empty()) {
        state.SkipWithError("no clip (ffmpeg missing?)");
        return;
    }
    std::vector<uint8_t> stream;
    for (auto _ : state) {
        const mwktest::FfmpegEncoded e = mwktest::ffmpegEncodeH263(clip(), kQuant, kGop);
        if (e.packets.size() != clip().size()) {
            state.SkipWithError("libavcodec failed");
            break;
        }
        stream.clear();
        for (const auto& p : e.packets) stream.insert(stream.end(), p.begin(), p.end());
    }
    report(state, stream);
}
BENCHMARK(BM_FfmpegH263)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

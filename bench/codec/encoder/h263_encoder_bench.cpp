// Our H.263 encoder beside libavcodec's on the same raw QCIF pictures at the same fixed
// quantiser, one thread each, in the same process: the two run in turn, repetitions interleaved
// (MWK_BENCH_REPS, default 5), and each one's shortest and median pass is reported with pictures
// per second, bits per picture and the luma PSNR of the decoded result against the source. Our
// encoder is set up as the engine sets it up (scene-change detection on) and runs with the
// kernels the processor test picks and with the plain ones; the hash of its stream shows whether
// a change of speed changed the stream.
#include "bench/codec/side_by_side.h"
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

using Bytes = std::vector<uint8_t>;

const std::vector<mwktest::YuvFrame>& clip()
{
    static const std::vector<mwktest::YuvFrame> frames =
        mwktest::lavfiClip("testsrc2", kWidth, kHeight, std::getenv("MWK_BENCH_QUICK") ? 6 : 60);
    return frames;
}

// Mean luma PSNR of a decoded stream against the clip.
double streamPsnr(const Bytes& stream)
{
    const mwktest::DecodedStream d = mwktest::ffmpegDecode(stream);
    if (d.frames.size() != clip().size()) return 0;
    double sum = 0;
    for (size_t i = 0; i < d.frames.size(); ++i)
        sum += mwktest::planePsnr(d.frames[i].y, clip()[i].y);
    return sum / static_cast<double>(d.frames.size());
}

// FNV-1a over the stream.
uint32_t streamHash(const Bytes& stream)
{
    uint32_t h = 2166136261u;
    for (uint8_t b : stream) h = (h ^ b) * 16777619u;
    return h;
}

bool ourEncode(Bytes* stream)
{
    stream->clear();
    Bytes buffer(1 << 20);
    EncContext* c = encOpen(0);
    if (!c) return false;
    encSetSourceFrameRate(c, 30.0f);
    encSetIntraQuantizer(c, kQuant);
    encSetInterQuantizer(c, kQuant);
    encSetGobHeaderInterval(c, 0);
    encSetPictureFormat(c, ENC_FORMAT_QCIF, kWidth, kHeight);
    encSetSceneChangeDetection(c, 1);
    encSetIntraPeriod(c, kGop);
    encSetTargetBitRate(c, 0);
    encSetTargetFrameRate(c, 30.0f);
    bool ok = true;
    for (size_t i = 0; ok && i < clip().size(); ++i) {
        const mwktest::YuvFrame& f = clip()[i];
        EncInputFrame in{f.y.data(), f.u.data(), f.v.data(), 0};
        EncOutputBuffer out{buffer.data(), static_cast<uint32_t>(buffer.size())};
        uint32_t next = 0;
        ok = encEncodeFrame(c, &in, &out, static_cast<uint32_t>(i), &next) == 0;
        stream->insert(stream->end(), buffer.begin(), buffer.begin() + out.size);
    }
    encClose(c);
    return ok;
}

bool libavcodecEncode(Bytes* stream)
{
    const mwktest::FfmpegEncoded e = mwktest::ffmpegEncodeH263(clip(), kQuant, kGop);
    stream->clear();
    for (const auto& p : e.packets) stream->insert(stream->end(), p.begin(), p.end());
    return e.packets.size() == clip().size();
}

// Arg 0: the kernels the processor test picks (the production path); 1: the plain kernels.
void BM_Encoder(benchmark::State& state)
{
    cpuSetNoMmx(state.range(0) != 0);
    if (clip().empty()) {
        cpuSetNoMmx(false);
        state.SkipWithError("no clip (ffmpeg missing?)");
        return;
    }
    Bytes ours, theirs;
    const std::vector<mwkbench::Side> sides = {
        {"ours", [&] { return ourEncode(&ours); }},
        {"libavcodec", [&] { return libavcodecEncode(&theirs); }}};
    for (auto _ : state) {
        std::vector<mwkbench::Times> times;
        if (!mwkbench::interleave(sides, mwkbench::repetitions(5), &times)) {
            state.SkipWithError("an encoder failed");
            break;
        }
        mwkbench::report(state, sides, times, clip().size());
    }
    cpuSetNoMmx(false);
    const double n = static_cast<double>(clip().size());
    state.counters["ours_bits_per_frame"] = 8.0 * static_cast<double>(ours.size()) / n;
    state.counters["libavcodec_bits_per_frame"] = 8.0 * static_cast<double>(theirs.size()) / n;
    state.counters["ours_psnr_y"] = streamPsnr(ours);
    state.counters["libavcodec_psnr_y"] = streamPsnr(theirs);
    state.counters["ours_stream_hash"] = streamHash(ours);
    state.SetLabel(state.range(0) ? "plain" : "processor test");
}
BENCHMARK(BM_Encoder)
    ->ArgName("plain")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

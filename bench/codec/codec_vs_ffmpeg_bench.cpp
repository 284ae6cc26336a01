// Our H.263 encoder and decoder beside libavcodec's in the same process, side by side in one run:
// one thread, a fixed quantiser, the same pictures in memory. testsrc2 and mandelbrot at 10
// pictures per second, an intra picture every 15, our encoder set up as the engine sets it up
// (scene-change detection on, the adapter's worst-case buffer), a single layer. Each benchmark
// times both sides in turn (repetitions interleaved, MWK_BENCH_REPS of them, default 5) and
// reports the shortest and the median time of each, since timings here swing widely between
// runs: pictures per second of both, their ratios, bits per picture and luma PSNR of both. The
// decoder runs on libavcodec's stream and on ours, to YUV through h263dDecodeFrame beside
// avcodec_receive_frame, and to RGB24 through mdcDecodeFrame beside libavcodec plus libswscale's
// BGR24, at every size.
#include "bench/codec/side_by_side.h"
#include "codec/decoder/api/h263d_api.h"
#include "codec/decoder/api/mdc_api.h"
#include "codec/encoder/enc_api.h"
#include "tests/support/ffmpeg_encode.h"
#include "tests/support/ffmpeg_oracle.h"
#include "tests/support/yuv_clips.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;

constexpr int kGop = 15;
constexpr uint32_t kTick = 3; // 10 pictures per second on the 1/30 s clock

int pictureCount()
{
    return std::getenv("MWK_BENCH_QUICK") ? 15 : 300;
}

int repetitions()
{
    return mwkbench::repetitions(5);
}

const char* const kSources[] = {"testsrc2", "mandelbrot"};
struct Size {
    int w, h;
    uint32_t format;
};
const Size kSizes[] = {
    {128, 96, ENC_FORMAT_SQCIF}, {176, 144, ENC_FORMAT_QCIF}, {352, 288, ENC_FORMAT_CIF}};

const std::vector<mwktest::YuvFrame>& clip(int source, int size)
{
    static std::map<int, std::vector<mwktest::YuvFrame>> clips;
    auto& c = clips[source * 8 + size];
    if (c.empty()) {
        // The sources at 30 pictures per second, every third picture kept.
        const auto all = mwktest::lavfiClip(kSources[source], kSizes[size].w, kSizes[size].h,
                                            3 * pictureCount());
        for (size_t i = 0; i < all.size(); i += 3) c.push_back(all[i]);
    }
    return c;
}

// Our encoder, set up in the engine's order; one packet per picture.
std::vector<Bytes> ourEncode(const std::vector<mwktest::YuvFrame>& frames, const Size& s, int qp,
                             int* intraPictures = nullptr)
{
    if (intraPictures) *intraPictures = 0;
    std::vector<Bytes> packets;
    EncContext* c = encOpen(0);
    if (!c) return packets;
    encSetSourceFrameRate(c, 30.0f);
    encSetIntraQuantizer(c, uint32_t(qp));
    encSetInterQuantizer(c, uint32_t(qp));
    encSetGobHeaderInterval(c, 0);
    encSetPictureFormat(c, s.format, uint32_t(s.w), uint32_t(s.h));
    encSetSceneChangeDetection(c, 1);
    const uint8_t options[6] = {0, 0, 0, 0, 0, 0};
    encSetOptions(c, options);
    encSetIntraPeriod(c, kGop * kTick);
    encSetTargetBitRate(c, 0);
    encSetTargetFrameRate(c, 30.0f);
    // The adapter's buffer: six blocks of 64 escaped coefficients per macroblock and headers.
    const size_t mbs = size_t((s.w + 15) / 16) * size_t((s.h + 15) / 16);
    Bytes buffer((mbs * (6 * 64 * 33 + 64) + 8 * 1024 + 7) / 8);
    for (size_t i = 0; i < frames.size(); ++i) {
        const mwktest::YuvFrame& f = frames[i];
        EncInputFrame in{f.y.data(), f.u.data(), f.v.data(), 0};
        EncOutputBuffer out{buffer.data(), uint32_t(buffer.size())};
        uint32_t next = 0;
        if (encEncodeFrame(c, &in, &out, uint32_t(i) * kTick, &next) != 0) {
            packets.clear();
            break;
        }
        packets.emplace_back(buffer.begin(), buffer.begin() + out.size);
        if (intraPictures) *intraPictures += in.intra & 1;
    }
    encClose(c);
    return packets;
}

size_t totalBytes(const std::vector<Bytes>& packets)
{
    size_t n = 0;
    for (const Bytes& p : packets) n += p.size();
    return n;
}

Bytes join(const std::vector<Bytes>& packets)
{
    Bytes all;
    for (const Bytes& p : packets) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// FNV-1a over the packets: equal figures before and after a speed change show that our stream
// did not change.
uint32_t streamHash(const std::vector<Bytes>& packets)
{
    uint32_t h = 2166136261u;
    for (const Bytes& p : packets)
        for (uint8_t b : p) h = (h ^ b) * 16777619u;
    return h;
}

double meanPsnr(const std::vector<Bytes>& packets, const std::vector<mwktest::YuvFrame>& frames)
{
    const mwktest::DecodedStream d = mwktest::ffmpegDecode(join(packets));
    if (d.frames.empty()) return 0;
    double sum = 0;
    size_t n = 0;
    for (size_t i = 0; i < d.frames.size() && i < frames.size(); ++i, ++n)
        sum += mwktest::planePsnr(d.frames[i].y, frames[i].y);
    return n ? sum / double(n) : 0;
}

std::string label(int source, int size, int qp)
{
    return std::string(kSources[source]) + " " + std::to_string(kSizes[size].w) + "x" +
           std::to_string(kSizes[size].h) + " QP " + std::to_string(qp);
}

void BM_Encode(benchmark::State& state)
{
    const int source = int(state.range(0)), size = int(state.range(1)), qp = int(state.range(2));
    const auto& frames = clip(source, size);
    if (frames.empty()) {
        state.SkipWithError("no clip (ffmpeg missing?)");
        return;
    }
    std::vector<Bytes> ours, theirs;
    int intra = 0;
    const std::vector<mwkbench::Side> sides = {
        {"ours",
         [&] {
             ours = ourEncode(frames, kSizes[size], qp, &intra);
             return ours.size() == frames.size();
         }},
        {"ffmpeg", [&] {
             theirs = mwktest::ffmpegEncodeH263(frames, qp, kGop).packets;
             return theirs.size() == frames.size();
         }}};
    for (auto _ : state) {
        std::vector<mwkbench::Times> times;
        if (!mwkbench::interleave(sides, repetitions(), &times)) {
            state.SkipWithError("an encoder failed");
            return;
        }
        mwkbench::report(state, sides, times, frames.size());
    }
    state.SetLabel(label(source, size, qp));
    state.counters["ours_bits"] = 8.0 * double(totalBytes(ours)) / double(frames.size());
    state.counters["ffmpeg_bits"] = 8.0 * double(totalBytes(theirs)) / double(frames.size());
    state.counters["ours_psnr"] = meanPsnr(ours, frames);
    state.counters["ours_intra_pictures"] = intra;
    state.counters["ours_stream_hash"] = streamHash(ours);
    state.counters["ffmpeg_psnr"] = meanPsnr(theirs, frames);
}

DecoderOpenParams engineParams(const Size& s)
{
    return decEngineOpenParams(uint32_t(s.w), uint32_t(s.h));
}

bool ourDecodeToYuv(const std::vector<Bytes>& packets, const Size& s)
{
    DecoderOpenParams p = engineParams(s);
    DecoderInstance* d = h263dOpen(&p);
    if (!d) return false;
    bool ok = true;
    uint8_t first = 1;
    for (const Bytes& pic : packets)
        ok = ok && h263dDecodeFrame(d, pic.data(), uint32_t(pic.size()), &first, nullptr) == 0;
    h263dClose(d);
    return ok;
}

bool ourDecodeToRgb(const std::vector<Bytes>& packets, const Size& s, Bytes* out)
{
    DecoderOpenParams p = engineParams(s);
    MdcHandle* h = mdcOpen(&p, 24);
    if (!h) return false;
    bool ok = true;
    for (const Bytes& pic : packets)
        ok = ok && mdcDecodeFrame(h, pic.data(), uint32_t(pic.size()), out->data(), nullptr,
                                  nullptr, nullptr, nullptr) == 0;
    mdcClose(h);
    return ok;
}

// Arguments: source, size, quantiser, whose stream (0 ours, 1 libavcodec's), output (0 YUV,
// 1 RGB24).
void BM_Decode(benchmark::State& state)
{
    const int source = int(state.range(0)), size = int(state.range(1)), qp = int(state.range(2));
    const bool theirStream = state.range(3) == 1, rgb = state.range(4) == 1;
    const auto& frames = clip(source, size);
    const Size& s = kSizes[size];
    const std::vector<Bytes> packets = theirStream
                                           ? mwktest::ffmpegEncodeH263(frames, qp, kGop).packets
                                           : ourEncode(frames, s, qp);
    if (frames.empty() || packets.size() != frames.size() ||
        (rgb ? mdcLoad(nullptr, nullptr) : h263dLoadAndLinkRenderer(nullptr)) != 0) {
        state.SkipWithError("no stream or no decoder");
        return;
    }
    Bytes ourRgb(size_t(s.w) * s.h * 3), theirRgb(ourRgb.size());
    SwsContext* scaler =
        rgb ? sws_getContext(s.w, s.h, AV_PIX_FMT_YUV420P, s.w, s.h, AV_PIX_FMT_BGR24, SWS_BILINEAR,
                             nullptr, nullptr, nullptr)
            : nullptr;
    const mwktest::PaddedPackets padded = mwktest::padPackets(packets);
    const std::vector<mwkbench::Side> sides = {
        {"ours",
         [&] { return rgb ? ourDecodeToRgb(packets, s, &ourRgb) : ourDecodeToYuv(packets, s); }},
        {"ffmpeg", [&] { return mwktest::lavcDecodeH263(padded, scaler, theirRgb.data()); }}};
    for (auto _ : state) {
        std::vector<mwkbench::Times> times;
        if (!mwkbench::interleave(sides, repetitions(), &times)) {
            state.SkipWithError("a decoder failed");
            break;
        }
        mwkbench::report(state, sides, times, packets.size());
    }
    if (scaler) sws_freeContext(scaler);
    if (rgb)
        mdcFree();
    else
        h263dFree();
    state.SetLabel(label(source, size, qp) + (theirStream ? " ffmpeg's stream" : " our stream") +
                   (rgb ? " to RGB24" : " to YUV"));
    state.counters["bits"] = 8.0 * double(totalBytes(packets)) / double(packets.size());
}

void encodeArgs(benchmark::internal::Benchmark* b)
{
    for (int source : {0, 1})
        for (int size : {0, 1})
            for (int qp : {4, 7}) b->Args({source, size, qp});
    for (int source : {0, 1})
        for (int qp : {4, 7, 12}) b->Args({source, 2, qp});
}

void decodeArgs(benchmark::internal::Benchmark* b)
{
    for (int source : {0, 1})
        for (int size : {0, 1})
            for (int qp : {4, 7})
                for (int stream : {0, 1})
                    for (int rgb : {0, 1}) b->Args({source, size, qp, stream, rgb});
    for (int source : {0, 1})
        for (int qp : {4, 7, 12})
            for (int stream : {0, 1})
                for (int rgb : {0, 1}) b->Args({source, 2, qp, stream, rgb});
}

BENCHMARK(BM_Encode)
    ->Apply(encodeArgs)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode)
    ->Apply(decodeArgs)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

// Whole-stream decoding, pictures per second, side by side in one run: ffmpeg's QCIF and CIF H.263
// at quantiser 4 with an intra picture every 30, and our encoder's 112x80 three-layer stream.
// Ours on one core, with the kernels the processor test picks and with the plain ones, through
// h263dDecodeFrame to YUV (no renderer: the pictures stay in the picture store) beside
// libavcodec's decoder on the same packets in the same process and on one thread, and through
// mdcDecodeFrame to RGB24 beside libavcodec and libswscale to BGR24. The two sides run in turn,
// repetitions interleaved (MWK_BENCH_REPS, default 5), and each one's shortest and median pass is
// reported. libavcodec lacks reference picture selection, which the layered stream uses, so that
// stream is timed on our side alone. The RGB24 runs report a hash of every picture they decode,
// so that a change of speed can show it changed no picture.
#include "bench/codec/side_by_side.h"
#include "codec/common/kernels/pixel_kernels.h"
#include "codec/decoder/api/h263d_api.h"
#include "codec/decoder/api/mdc_api.h"
#include "codec/encoder/enc_api.h"
#include "tests/support/coded_streams.h"
#include "tests/support/ffmpeg_encode.h"
#include "tests/support/test_util.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libswscale/swscale.h>
}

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
    std::string path;            // the raw stream
    std::vector<Bytes> pictures; // one decode call each
    bool libavcodecDecodes = true;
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
    Stream s{"112x80-3-layers", kW, kH, dir().file("layers.263"), {}, false};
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

bool ourDecodeToYuv(const Stream& s)
{
    DecoderOpenParams p = engineParams(s);
    DecoderInstance* d = h263dOpen(&p);
    if (!d) return false;
    bool ok = true;
    uint8_t first = 1;
    for (const Bytes& pic : s.pictures)
        ok = ok && h263dDecodeFrame(d, pic.data(), uint32_t(pic.size()), &first, nullptr) == 0;
    h263dClose(d);
    return ok;
}

// Decodes the stream to RGB24 into out; with hash, FNV-1a over every picture.
bool ourDecodeToRgb24(const Stream& s, Bytes& out, uint32_t* hash = nullptr)
{
    DecoderOpenParams p = engineParams(s);
    MdcHandle* h = mdcOpen(&p, 24);
    bool ok = h != nullptr;
    for (const Bytes& pic : s.pictures) {
        ok = ok && mdcDecodeFrame(h, pic.data(), uint32_t(pic.size()), out.data(), nullptr, nullptr,
                                  nullptr, nullptr) == 0;
        if (hash)
            for (uint8_t b : out) *hash = (*hash ^ b) * 16777619u;
    }
    mdcClose(h);
    return ok;
}

// The hash of every RGB24 picture of one more, untimed, decoding: equal figures before and after
// a change show that the decoded pictures did not change.
uint32_t pictureHash(const Stream& s, Bytes& out)
{
    uint32_t hash = 2166136261u;
    return ourDecodeToRgb24(s, out, &hash) ? hash : 0;
}

// Arguments: the stream, then 1 for the plain kernels (the choice is taken when the decoder
// loads), then the output (0 YUV, 1 RGB24).
void BM_Decode(benchmark::State& state)
{
    const Stream& s = streams()[size_t(state.range(0))];
    const bool plain = state.range(1) == 1, rgb = state.range(2) == 1;
    cpuSetNoMmx(plain);
    if (s.pictures.empty() ||
        (rgb ? mdcLoad(nullptr, nullptr) : h263dLoadAndLinkRenderer(nullptr)) != 0) {
        cpuSetNoMmx(false);
        state.SkipWithError("no stream or no decoder");
        return;
    }
    Bytes ours(size_t(s.width) * s.height * 3), theirs(ours.size());
    SwsContext* toBgr =
        rgb ? sws_getContext(s.width, s.height, AV_PIX_FMT_YUV420P, s.width, s.height,
                             AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr, nullptr)
            : nullptr;
    const mwktest::PaddedPackets padded = mwktest::padPackets(s.pictures);
    std::vector<mwkbench::Side> sides = {
        {"ours", [&] { return rgb ? ourDecodeToRgb24(s, ours) : ourDecodeToYuv(s); }}};
    if (s.libavcodecDecodes)
        sides.push_back(
            {"libavcodec", [&] { return mwktest::lavcDecodeH263(padded, toBgr, theirs.data()); }});
    for (auto _ : state) {
        std::vector<mwkbench::Times> times;
        if (!mwkbench::interleave(sides, mwkbench::repetitions(5), &times)) {
            state.SkipWithError("a decoder failed");
            break;
        }
        mwkbench::report(state, sides, times, s.pictures.size());
    }
    if (rgb) state.counters["picture_hash"] = pictureHash(s, ours);
    if (toBgr) sws_freeContext(toBgr);
    if (rgb)
        mdcFree();
    else
        h263dFree();
    cpuSetNoMmx(false);
    state.SetLabel(std::string(s.name) + (plain ? " plain" : " processor test") +
                   (rgb ? " to RGB24" : " to YUV"));
}

BENCHMARK(BM_Decode)
    ->ArgsProduct({{0, 1, 2}, {0, 1}, {0, 1}})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

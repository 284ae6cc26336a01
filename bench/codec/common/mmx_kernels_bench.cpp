// Every slot of every kernel record, the vector record beside the plain one, ns per call: the
// walk registers one benchmark per record and slot ("vector/inverse.dqIdctStore"). The gates
// (measured by hand): the dequantising inverse transform at least 4 times and the fused forward
// transform at least 2.5 times as fast as the plain forms, and no vector slot slower than its
// plain one.
#include "codec/common/kernels/kernels.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace
{

// A new slot changes a record's size: it then needs its entry in the walk below.
static_assert(sizeof(PixelKernels) == 12 * sizeof(void*));
static_assert(sizeof(SadKernels) == 8 * sizeof(void*));
static_assert(sizeof(ForwardKernels) == 13 * sizeof(void*));
static_assert(sizeof(InverseKernels) == 15 * sizeof(void*));
static_assert(sizeof(EdgeKernels) == 2 * sizeof(void*));
// Slots and benchmarks need not match in number: the two colour slots give four benchmarks,
// because yuvToRgb is timed once for each packing.
static_assert(sizeof(ColourKernels) == 2 * sizeof(void*));

// Input shared by the slots of both records, so that a vector slot and its plain twin work on
// equal data. Bodies that call a slot which changes its argument copy from here first.
struct Data {
    std::vector<uint8_t> cur, ref, plane, nearPlane;
    int8_t levels[64];
    int32_t coeffs[64], residual[64];
    Data() : cur(48 * 48), ref(48 * 48), plane(176 * 144), nearPlane(176 * 144)
    {
        // One generator fills the members in turn. An extra draw, or a change in the order of the
        // loops, alters everything drawn after it, and figures taken before and after would then
        // rest on different data.
        std::mt19937 rng(5);
        for (auto& b : cur) b = static_cast<uint8_t>(rng());
        for (size_t k = 0; k < plane.size(); ++k) {
            // A diagonal ramp, column plus row, kept modulo 256: the last sample is 175 + 143 =
            // 318, stored as 62.
            plane[k] = static_cast<uint8_t>(k % 176 + k / 176);
            // Each sample is 0 to 4 above its partner in plane, again modulo 256.
            nearPlane[k] = static_cast<uint8_t>(plane[k] + rng() % 5);
        }
        // The reference differs from cur by -4 to 4, like a close motion match. The sum wraps
        // instead of clipping: 2 - 4 is stored as 254. This loop needs cur to be filled already.
        for (size_t k = 0; k < ref.size(); ++k)
            ref[k] = static_cast<uint8_t>(cur[k] + rng() % 9 - 4);
        // Levels and coefficients are non-zero at most in their first ten entries, with ranges of
        // -10 to 10 and -200 to 200. The residual fills the whole block with -30 to 30.
        for (int k = 0; k < 64; ++k) {
            levels[k] = static_cast<int8_t>(k < 10 ? static_cast<int>(rng() % 21) - 10 : 0);
            coeffs[k] = k < 10 ? static_cast<int32_t>(rng() % 401) - 200 : 0;
            residual[k] = static_cast<int32_t>(rng() % 61) - 30;
        }
        // This replaces the small value drawn for entry 0, so it has to follow the loop.
        levels[0] = 100;
    }
};
const Data& data()
{
    // Built on the first call and kept until the program exits. The bodies hold references to it
    // and run long after slots() has returned, so it must not become a local.
    static const Data d;
    return d;
}

using Body = std::function<void()>;
using Slots = std::vector<std::pair<std::string, Body>>;

// The colour slots on a CIF picture, as the decoder's RGB output calls them.
void colourSlots(const ColourKernels& k, Slots& v)
{
    constexpr int kW = 352, kH = 288;
    struct Picture {
        std::vector<uint8_t> y, u, v, rgb;
        LumaStretch stretch{};
        // The chroma planes have a quarter of the luma samples. The RGB buffer is sized for 4
        // bytes a pixel, the widest packing timed, and so holds the 2 and 3 byte ones too.
        Picture() : y(kW * kH), u(kW * kH / 4), v(kW * kH / 4), rgb(kW * kH * 4)
        {
            std::mt19937 rng(6);
            for (auto* plane : {&y, &u, &v})
                for (auto& b : *plane) b = static_cast<uint8_t>(rng());
            // Values up to 16 map to 0 and the rest are scaled, rounded and capped: 126 gives 110
            // * 1.164 + 0.5 = 128.54, stored as 128, and 255 gives 278, stored as 255.
            for (int i = 0; i < 256; ++i)
                stretch.table[i] = static_cast<uint8_t>(
                    i <= 16 ? 0 : std::min(static_cast<int>((i - 16) * 1.164 + 0.5), 255));
            // The fit is given the whole structure, so it comes after the table has been filled.
            lumaStretchFit(&stretch);
        }
    };
    // Static because the bodies registered below use it after this function has returned. Both
    // records share the one picture.
    static Picture p;
    v.emplace_back("colour.lumaStretch", [f = k.lumaStretch] {
        // Static so that the buffer is allocated in the first call only and not in each timed one.
        static std::vector<uint8_t> out(kW * kH);
        f(p.y.data(), out.data(), out.size(), p.stretch);
        benchmark::DoNotOptimize(out.data());
    });
    const auto rgb = [&](const char* name, RgbPacking packing) {
        // The slot pointer and the packing are copied into the body, since both belong to calls
        // that are over when it runs. The row size follows the packing: 352 pixels take 1056, 1408
        // or 704 bytes.
        v.emplace_back(name, [f = k.yuvToRgb, packing] {
            f({p.y.data(), p.u.data(), p.v.data(), kW, kH, kW, kW / 2, kW / 2, kH / 2, p.rgb.data(),
               kW * (packing == RgbPacking::Bgr24   ? 3
                     : packing == RgbPacking::Bgr32 ? 4
                                                    : 2)},
              packing);
            benchmark::DoNotOptimize(p.rgb.data());
        });
    };
    rgb("colour.yuvToRgb.bgr24", RgbPacking::Bgr24);
    rgb("colour.yuvToRgb.bgr32", RgbPacking::Bgr32);
    rgb("colour.yuvToRgb.rgb565", RgbPacking::Rgb565);
}

// One call of each slot of record k, with the arguments the encoder and decoder give it.
std::vector<std::pair<std::string, Body>> slots(const CodecKernels& k)
{
    // d refers to the static data, so capturing it by reference below stays valid. Slot pointers
    // and other parameters are captured by value instead.
    const Data& d = data();
    std::vector<std::pair<std::string, Body>> v;
    colourSlots(k.colour, v);
    const auto sad = [&](const char* name, SadFn f) {
        v.emplace_back(name, [f, &d] {
            // In a buffer 48 bytes wide, offset 49 is row 1, column 1 and offset 50 is row 1,
            // column 2. The blocks thus start one column apart, with room to the right and below
            // for the neighbours that half-pel forms read.
            benchmark::DoNotOptimize(f(d.ref.data() + 49, d.cur.data() + 50, 48, 48, 1 << 30));
        });
    };
    sad("sad.sad16", k.sad.sad16);
    sad("sad.sad8", k.sad.sad8);
    sad("sad.sad16H", k.sad.sad16H);
    sad("sad.sad8H", k.sad.sad8H);
    sad("sad.sad16V", k.sad.sad16V);
    sad("sad.sad8V", k.sad.sad8V);
    sad("sad.sad16Hv", k.sad.sad16Hv);
    sad("sad.sad8Hv", k.sad.sad8Hv);
    v.emplace_back("pixel.blockDeviation", [f = k.pixel.blockDeviation, &d] {
        benchmark::DoNotOptimize(f(d.cur.data(), 117, 48));
    });
    v.emplace_back("pixel.mbResidual", [f = k.pixel.mbResidual, &d] {
        // Six blocks of 64 values: four of luma and two of chroma. All planes come from one
        // 48-wide buffer, luma at column 0 and chroma at columns 16 and 24, which is why a single
        // stride serves them.
        int32_t out[384];
        f(out, d.cur.data(), d.cur.data() + 16, d.cur.data() + 24, d.ref.data(), d.ref.data() + 16,
          d.ref.data() + 24, 48);
        benchmark::DoNotOptimize(out);
    });
    v.emplace_back("pixel.mbResidualSums", [f = k.pixel.mbResidualSums, &d] {
        BlockSums sums[6];
        f(sums, d.cur.data(), d.cur.data() + 16, d.cur.data() + 24, d.ref.data(), d.ref.data() + 16,
          d.ref.data() + 24, 48);
        benchmark::DoNotOptimize(sums);
    });
    v.emplace_back("pixel.addClipped", [f = k.pixel.addClipped, &d] {
        uint8_t out[8 * 16];
        // The slot adds into out, so every call starts from a fresh copy. Otherwise the residual
        // would pile up from call to call until samples stuck at 0 or 255.
        std::memcpy(out, d.cur.data(), sizeof out);
        f(out, 16, d.residual, 8, 8, 8);
        benchmark::DoNotOptimize(out);
    });
    v.emplace_back("pixel.storeClipped", [f = k.pixel.storeClipped, &d] {
        uint8_t out[64];
        f(d.residual, out, 8);
        benchmark::DoNotOptimize(out);
    });
    // n is both the block size and the output stride, so the 8-wide case packs its rows into the
    // first 64 bytes of out.
    const auto predict = [&](const char* name, BlockPredictFn f, int n) {
        v.emplace_back(name, [f, n, &d] {
            uint8_t out[16 * 16];
            f(d.ref.data() + 49, out, n, 48, n, 1, 1, 0);
            benchmark::DoNotOptimize(out);
        });
    };
    predict("pixel.predict8", k.pixel.predict8, 8);
    predict("pixel.predict16", k.pixel.predict16, 16);
    v.emplace_back("pixel.predict8x2", [f = k.pixel.predict8x2, &d] {
        uint8_t out[2][8 * 8];
        // The second source is 65 - 49 = 16 columns to the right of the first, on the same row.
        f(d.ref.data() + 49, d.ref.data() + 65, out[0], out[1], 48, 8, 1, 1, 0);
        benchmark::DoNotOptimize(out);
    });
    v.emplace_back("pixel.sum16",
                   [f = k.pixel.sum16, &d] { benchmark::DoNotOptimize(f(d.cur.data(), 48)); });
    // A plane of 176 x 144 against one near it.
    v.emplace_back("pixel.histogramDiff", [f = k.pixel.histogramDiff, &d] {
        benchmark::DoNotOptimize(f(d.plane.data(), d.nearPlane.data(), 176 * 144));
    });
    v.emplace_back("pixel.blockSums",
                   [f = k.pixel.blockSums, &d] { benchmark::DoNotOptimize(f(d.residual, 32)); });
    v.emplace_back("pixel.pixelSums",
                   [f = k.pixel.pixelSums, &d] { benchmark::DoNotOptimize(f(d.cur.data(), 48)); });
    v.emplace_back("forward.intraDcLevel", [f = k.forward.intraDcLevel, &d] {
        benchmark::DoNotOptimize(f(d.cur.data(), 48));
    });
    v.emplace_back("forward.fdctQuantPixels", [f = k.forward.fdctQuantPixels, &d] {
        int8_t lv[64];
        f(d.cur.data(), lv, 48, 8, 1, 0, 0);
        benchmark::DoNotOptimize(lv);
    });
    v.emplace_back("forward.fdctQuantInts", [f = k.forward.fdctQuantInts, &d] {
        int8_t lv[64];
        // The stride of an int32_t block is in bytes: 8 values of 4 bytes make 32. Pixel sources
        // pass 48, the width of their buffer.
        f(d.residual, lv, 32, 8, 0, 0, 0);
        benchmark::DoNotOptimize(lv);
    });
    v.emplace_back("forward.fdctQuantDiff", [f = k.forward.fdctQuantDiff, &d] {
        int8_t lv[64];
        f(d.cur.data(), d.ref.data(), 48, lv, 8, 0, 0);
        benchmark::DoNotOptimize(lv);
    });
    v.emplace_back("forward.fdctQuantDiff2", [f = k.forward.fdctQuantDiff2, &d] {
        int8_t a[64], b[64];
        // The two blocks are neighbours, 8 columns apart, in both the current and the reference
        // buffer.
        f(d.cur.data(), d.ref.data(), 48, d.cur.data() + 8, d.ref.data() + 8, 48, a, b, 8, 0, 0);
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
    });
    v.emplace_back("forward.fdctQuantInts2", [f = k.forward.fdctQuantInts2, &d] {
        int8_t a[64], b[64];
        // Both halves read the same residual but write to separate outputs.
        f(d.residual, 32, d.residual, 32, a, b, 8, 0, 0, 0);
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
    });
    v.emplace_back("forward.fdctQuantPixels2", [f = k.forward.fdctQuantPixels2, &d] {
        int8_t a[64], b[64];
        f(d.cur.data(), 48, d.cur.data() + 8, 48, a, b, 8, 1, 0, 0);
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
    });
    v.emplace_back("forward.fdctPixels", [f = k.forward.fdctPixels, &d] {
        int32_t out[64];
        f(d.cur.data(), out, 48, 1);
        benchmark::DoNotOptimize(out);
    });
    v.emplace_back("forward.fdctInts", [f = k.forward.fdctInts, &d] {
        int32_t out[64];
        f(d.residual, out, 32, 0);
        benchmark::DoNotOptimize(out);
    });
    const auto quant = [&](const char* name, QuantFn f, int intra) {
        v.emplace_back(name, [f, intra, &d] {
            int8_t lv[64];
            int32_t c[64];
            // Scaling the residual by 30 gives values from -900 to 900 over all 64 places. The
            // loop is timed along with the slot, in both records alike.
            for (int j = 0; j < 64; ++j) c[j] = 30 * d.residual[j];
            f(c, lv, 8, intra, 0, 0, 0);
            benchmark::DoNotOptimize(lv);
        });
    };
    quant("forward.quantRecip", k.forward.quantRecip, 0);
    quant("forward.quantIntraDiv", k.forward.quantIntraDiv, 1);
    v.emplace_back("forward.zigzagLevels", [f = k.forward.zigzagLevels, &d] {
        int8_t scanned[64];
        benchmark::DoNotOptimize(f(d.levels, scanned));
        benchmark::DoNotOptimize(scanned);
    });
    v.emplace_back("forward.nonzeroLevels",
                   [f = k.forward.nonzeroLevels, &d] { benchmark::DoNotOptimize(f(d.levels)); });
    v.emplace_back("inverse.dqIdctStore", [f = k.inverse.dqIdctStore, &d] {
        int32_t out[64];
        f(d.levels, out, 32, 8, 0, 0, 0);
        benchmark::DoNotOptimize(out);
    });
    v.emplace_back("inverse.dqIdctStore2", [f = k.inverse.dqIdctStore2, &d] {
        int32_t a[64], b[64];
        f(d.levels, d.levels, a, 32, b, 32, 8, 0, 0, 0);
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
    });
    v.emplace_back("inverse.dqIdctAdd", [f = k.inverse.dqIdctAdd, &d] {
        uint8_t pred[64];
        // pred is prediction and result in one, so it is restored before each call.
        std::memcpy(pred, d.cur.data(), sizeof pred);
        f(d.levels, pred, 8, 8, 0, 0);
        benchmark::DoNotOptimize(pred);
    });
    v.emplace_back("inverse.dqIdctAdd2", [f = k.inverse.dqIdctAdd2, &d] {
        uint8_t a[64], b[64];
        std::memcpy(a, d.cur.data(), sizeof a);
        std::memcpy(b, d.cur.data() + 64, sizeof b);
        f(d.levels, d.levels, a, 8, b, 8, 8, 0, 0);
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
    });
    v.emplace_back("inverse.dqIdctClipStore", [f = k.inverse.dqIdctClipStore, &d] {
        uint8_t out[64];
        f(d.levels, out, 8, 8, 1, 0, 0);
        benchmark::DoNotOptimize(out);
    });
    v.emplace_back("inverse.dqIdctClipStore2", [f = k.inverse.dqIdctClipStore2, &d] {
        uint8_t a[64], b[64];
        f(d.levels, d.levels, a, 8, b, 8, 8, 1, 0, 0);
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
    });
    v.emplace_back("inverse.idctStore", [f = k.inverse.idctStore, &d] {
        int32_t c[64], out[64];
        // The slot gets a local copy, so the shared coefficients stay as they were built for the
        // bodies that run later.
        std::memcpy(c, d.coeffs, sizeof c);
        f(c, out, 32, 0);
        benchmark::DoNotOptimize(out);
    });
    v.emplace_back("inverse.idctClipStore", [f = k.inverse.idctClipStore, &d] {
        int32_t c[64];
        uint8_t out[64];
        std::memcpy(c, d.coeffs, sizeof c);
        f(c, out, 8, 0);
        benchmark::DoNotOptimize(out);
    });
    const auto dqBytes = [&](const char* name, DqBytesFn f) {
        v.emplace_back(name, [f, &d] {
            int32_t out[64];
            f(d.levels, out, 8, 0, 0, 0, 0);
            benchmark::DoNotOptimize(out);
        });
    };
    dqBytes("inverse.dqBytes1", k.inverse.dqBytes1);
    dqBytes("inverse.dqBytes2", k.inverse.dqBytes2);
    v.emplace_back("inverse.idctInPlace", [f = k.inverse.idctInPlace, &d] {
        int32_t c[64];
        std::memcpy(c, d.coeffs, sizeof c);
        f(c);
        benchmark::DoNotOptimize(c);
    });
    v.emplace_back("inverse.dequantInPlace", [f = k.inverse.dequantInPlace, &d] {
        int32_t c[64];
        // The slot works in place on 32-bit values, so the 8-bit levels are widened anew for each
        // call. Reusing c would dequantise values that had been dequantised already.
        for (int j = 0; j < 64; ++j) c[j] = d.levels[j];
        f(c, 8, 1);
        benchmark::DoNotOptimize(c);
    });
    v.emplace_back("inverse.clearInts", [f = k.inverse.clearInts] {
        // The alignment puts the array on a 16-byte boundary, which the type alone does not
        // promise.
        alignas(16) int32_t c[64];
        f(c);
        benchmark::DoNotOptimize(c);
    });
    v.emplace_back("inverse.clearWords", [f = k.inverse.clearWords] {
        alignas(16) int16_t c[64];
        f(c);
        benchmark::DoNotOptimize(c);
    });
    v.emplace_back("inverse.idctAdd16x2", [f = k.inverse.idctAdd16x2, &d] {
        alignas(16) int16_t c[2][64];
        // Both blocks get the same coefficients; at most 200 in size, they fit 16 bits without
        // loss.
        for (int j = 0; j < 64; ++j) c[0][j] = c[1][j] = static_cast<int16_t>(d.coeffs[j]);
        uint8_t pred[16 * 8];
        std::memcpy(pred, d.cur.data(), sizeof pred);
        // pred holds two 8 x 8 blocks side by side in rows of 16, so the second starts at pred + 8
        // and shares the stride.
        f(c[0], pred, 16, c[1], pred + 8, 16);
        benchmark::DoNotOptimize(pred);
    });
    v.emplace_back("edge.edgeHorizontal8", [f = k.edge.edgeHorizontal8, &d] {
        uint8_t out[32];
        const uint8_t* in = d.cur.data();
        // Four input rows, 48 bytes apart, give four output rows of 8 bytes, packed into the 32
        // bytes of out.
        f(in, in + 48, in + 96, in + 144, out, out + 8, out + 16, out + 24, 6);
        benchmark::DoNotOptimize(out);
    });
    v.emplace_back("edge.edgeVertical8", [f = k.edge.edgeVertical8, &d] {
        uint8_t plane[8 * 16];
        std::memcpy(plane, d.cur.data(), sizeof plane);
        // Source and destination are the same here, so the samples are copied in anew before each
        // call.
        f(plane, plane, 6, 16);
        benchmark::DoNotOptimize(plane);
    });
    return v;
}

} // namespace

int main(int argc, char** argv)
{
    // Both records pass through the same slots(), so each slot gets equal arguments and the two
    // names differ only in their prefix.
    for (const auto& [record, k] :
         {std::pair{"vector", &codecKernelsMmx()}, std::pair{"plain", &codecKernelsPlain()}}) {
        for (auto& [slot, body] : slots(*k)) {
            benchmark::RegisterBenchmark((std::string(record) + "/" + slot).c_str(),
                                         [body](benchmark::State& s) {
                                             for (auto _ : s) body();
                                         });
        }
    }
    // Registration comes first, since RunSpecifiedBenchmarks picks from what is registered by
    // then. Initialize takes the flags it knows out of argv, so anything left is an unknown
    // argument and ends the program with 1 before any timing.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

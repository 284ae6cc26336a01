// Timings of the plain codec kernels, ns per call: the baseline that faster forms must beat.
#include "codec/common/kernels/block_predictor.h"
#include "codec/common/kernels/deblock.h"
#include "codec/common/kernels/fdct_quant.h"
#include "codec/common/kernels/idct.h"
#include "codec/common/kernels/sad.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace
{

// The fixed seed makes the generator give the same bytes on every run, so timings from different
// runs rest on equal input. Callers pass different seeds to keep, say, a reference and a current
// block unrelated.
std::vector<uint8_t> randomBytes(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

void BM_Idct(benchmark::State& state)
{
    std::mt19937 rng(1);
    int32_t coeffs[64];
    // The cast comes before the subtraction so that it is done in signed arithmetic: a remainder
    // of 40 becomes -60, and the range is -100 to 100.
    for (auto& c : coeffs) c = static_cast<int32_t>(rng() % 201) - 100;
    int32_t block[64];
    for (auto _ : state) {
        // idctC writes its result over its input, so each pass needs fresh coefficients; without
        // the copy it would transform the previous output. The copy is part of the measured time.
        std::copy(coeffs, coeffs + 64, block);
        idctC(block);
        benchmark::DoNotOptimize(block);
    }
}
BENCHMARK(BM_Idct);

void BM_DequantIdctClipStore(benchmark::State& state)
{
    int8_t levels[64] = {};
    // Only indices 0, 1, 8 and 9 are set, the top-left 2 x 2 corner of an 8-wide block.
    levels[0] = 100;
    levels[1] = 5;
    levels[8] = -3;
    levels[9] = 2;
    uint8_t out[8 * 16];
    for (auto _ : state) {
        dqIdctClipStore(levels, out, 16, 8, 1, 0, 0);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_DequantIdctClipStore);

void BM_ForwardDctQuantPixels(benchmark::State& state)
{
    const auto pixels = randomBytes(8 * 16, 2);
    int8_t levels[64];
    for (auto _ : state) {
        fdctQuantPixels(pixels.data(), levels, 16, 8, 1, 0, 0);
        benchmark::DoNotOptimize(levels);
    }
}
BENCHMARK(BM_ForwardDctQuantPixels);

void BM_ForwardDctQuantInts(benchmark::State& state)
{
    std::mt19937 rng(3);
    int32_t residual[64];
    for (auto& r : residual) r = static_cast<int32_t>(rng() % 61) - 30;
    int8_t levels[64];
    for (auto _ : state) {
        fdctQuantInts(residual, levels, 32, 8, 0, 0, 0);
        benchmark::DoNotOptimize(levels);
    }
}
BENCHMARK(BM_ForwardDctQuantInts);

constexpr int kRefStride = 64;

void BM_Sad16x16(benchmark::State& state)
{
    const auto ref = randomBytes(kRefStride * 20, 4), cur = randomBytes(16 * 16, 5);
    for (auto _ : state)
        benchmark::DoNotOptimize(sad16x16(cur.data(), ref.data(), 16, kRefStride, INT32_MAX));
}
BENCHMARK(BM_Sad16x16);

void BM_Sad16x16HalfPel(benchmark::State& state)
{
    const auto ref = randomBytes(kRefStride * 20, 6), cur = randomBytes(16 * 16, 7);
    using Fn = int (*)(const uint8_t*, const uint8_t*, int, int, int);
    // These forms take the reference and its stride first, the reverse of the sad16x16 call above.
    // The benchmark's argument indexes this table, so it must stay within 0 to 2.
    const Fn fns[3] = {sad16x16H, sad16x16V, sad16x16Hv};
    const Fn fn = fns[state.range(0)];
    for (auto _ : state)
        benchmark::DoNotOptimize(fn(ref.data(), cur.data(), kRefStride, 16, INT32_MAX));
}
BENCHMARK(BM_Sad16x16HalfPel)->Arg(0)->Arg(1)->Arg(2)->ArgName("direction"); // 0 horizontal, 1
                                                                             // vertical, 2 diagonal

void BM_BlockPredictor(benchmark::State& state)
{
    // 16 x 16 luma, half-pel in both directions; inside the plane, or overhanging its corner.
    const auto plane = randomBytes(176 * 144, 8);
    uint8_t dst[16 * 16];
    const bool edge = state.range(0) != 0;
    // At -5, -7 the block covers columns -5 to 10 and rows -7 to 8, so 11 columns and 9 rows lie
    // inside the plane. Both variables go to mcBlockOverhang by address and are read again for
    // a.src, so that call must come first.
    int x = edge ? -5 : 40, y = edge ? -7 : 30;
    McBlockArgs a{};
    mcBlockOverhang(16, 16, 176, 144, 1, 1, &x, &y, &a.left, &a.insideWidth, &a.right, &a.top,
                    &a.insideHeight, &a.bottom);
    a.src = plane.data() + y * 176 + x;
    a.dst = dst;
    a.hx = a.hy = 1;
    a.srcStride = 176;
    a.dstStride = 16;
    a.width = a.height = 16;
    for (auto _ : state) {
        if (edge)
            mcBlockEdge(a);
        else
            mcBlock(a);
        benchmark::DoNotOptimize(dst);
    }
}
BENCHMARK(BM_BlockPredictor)->Arg(0)->Arg(1)->ArgNames({"edge"});

void BM_DeblockCif(benchmark::State& state)
{
    constexpr int kW = 352, kH = 288;
    auto y = randomBytes(kW * kH, 9), u = randomBytes(kW * kH / 4, 10),
         v = randomBytes(kW * kH / 4, 11);
    // Mild content so that most edges are filtered rather than kept.
    for (auto* p : {&y, &u, &v})
        for (auto& s : *p) s = static_cast<uint8_t>(120 + s % 16);
    // One entry for each 16 x 16 macroblock: 352 / 16 = 22 across and 288 / 16 = 18 down.
    std::vector<uint8_t> coded(22 * 18, 1);
    std::vector<int32_t> quant(22 * 18, 12);
    const DeblockPlanes in{y.data(), u.data(),     v.data(),     kW,      kH,     kW,
                           kH,       coded.data(), quant.data(), nullptr, nullptr};
    // The output has its own planes, allocated ahead of the loop so that allocation is not timed.
    std::vector<uint8_t> oy(y.size()), ou(u.size()), ov(v.size());
    for (auto _ : state) {
        pfDeblock(in, {oy.data(), ou.data(), ov.data()});
        benchmark::DoNotOptimize(oy.data());
    }
}
BENCHMARK(BM_DeblockCif);

} // namespace

BENCHMARK_MAIN();

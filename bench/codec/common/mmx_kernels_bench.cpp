// Each vector kernel beside its plain twin, ns per call. The gates (measured by hand): the
// dequantising inverse transform at least 4 times and the fused forward transform at least 2.5
// times as fast as the plain forms, and no twin slower than its plain form.
#include "codec/common/fdct_quant.h"
#include "codec/common/fdct_quant_mmx.h"
#include "codec/common/idct.h"
#include "codec/common/idct_mmx.h"
#include "codec/common/sad.h"
#include "codec/common/sad_mmx.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

namespace
{

struct Data {
    std::vector<uint8_t> cur, ref;
    int8_t levels[64];
    int32_t coeffs[64], residual[64];
    Data() : cur(48 * 48), ref(48 * 48)
    {
        std::mt19937 rng(5);
        for (auto& b : cur) b = static_cast<uint8_t>(rng());
        for (size_t k = 0; k < ref.size(); ++k)
            ref[k] = static_cast<uint8_t>(cur[k] + rng() % 9 - 4);
        for (int k = 0; k < 64; ++k) {
            levels[k] = static_cast<int8_t>(k < 10 ? static_cast<int>(rng() % 21) - 10 : 0);
            coeffs[k] = k < 10 ? static_cast<int32_t>(rng() % 401) - 200 : 0;
            residual[k] = static_cast<int32_t>(rng() % 61) - 30;
        }
        levels[0] = 100;
    }
};
const Data& data()
{
    static const Data d;
    return d;
}

using Sad = int (*)(const uint8_t*, const uint8_t*, int, int, int);
template <Sad F> void BM_Sad(benchmark::State& s)
{
    const Data& d = data();
    for (auto _ : s)
        benchmark::DoNotOptimize(F(d.ref.data() + 49, d.cur.data() + 50, 48, 48, 1 << 30));
}
#define SAD_PAIR(mmx, plain)                                                                       \
    BENCHMARK(BM_Sad<mmx>)->Name(#mmx);                                                            \
    BENCHMARK(BM_Sad<plain>)->Name(#plain);
SAD_PAIR(sad16x16Mmx, sad16x16)
SAD_PAIR(sad8x8Mmx, sad8x8)
SAD_PAIR(sadHalfPel, sad16x16H)
SAD_PAIR(sad8x8HMmx, sad8x8H)
SAD_PAIR(sad16x16VMmx, sad16x16V)
SAD_PAIR(sad8x8VMmx, sad8x8V)
SAD_PAIR(sad16x16HvMmx, sad16x16Hv)
SAD_PAIR(sad8x8HvMmx, sad8x8Hv)

template <int (*F)(const uint8_t*, int, int)> void BM_Deviation(benchmark::State& s)
{
    for (auto _ : s) benchmark::DoNotOptimize(F(data().cur.data(), 117, 48));
}
BENCHMARK(BM_Deviation<blockDeviationMmx>)->Name("blockDeviationMmx");
BENCHMARK(BM_Deviation<blockDeviation>)->Name("blockDeviation");

template <auto F> void BM_Residual(benchmark::State& s)
{
    const Data& d = data();
    int32_t out[384];
    for (auto _ : s) {
        F(out, d.cur.data(), d.cur.data() + 16, d.cur.data() + 24, d.ref.data(), d.ref.data() + 16,
          d.ref.data() + 24, 48);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_Residual<mbResidualMmx>)->Name("mbResidualMmx");
BENCHMARK(BM_Residual<mbResidual>)->Name("mbResidual");

template <auto F> void BM_FdctQuantPixels(benchmark::State& s)
{
    int8_t lv[64];
    for (auto _ : s) {
        F(data().cur.data(), lv, 48, 8, 1, 0, 0);
        benchmark::DoNotOptimize(lv);
    }
}
BENCHMARK(BM_FdctQuantPixels<fdctQuantPixelsMmx>)->Name("fdctQuantPixelsMmx");
BENCHMARK(BM_FdctQuantPixels<fdctQuantPixels>)->Name("fdctQuantPixels");

template <auto F> void BM_FdctQuantInts(benchmark::State& s)
{
    int8_t lv[64];
    for (auto _ : s) {
        F(data().residual, lv, 32, 8, 0, 0, 0);
        benchmark::DoNotOptimize(lv);
    }
}
BENCHMARK(BM_FdctQuantInts<fdctQuantIntsMmx>)->Name("fdctQuantIntsMmx");
BENCHMARK(BM_FdctQuantInts<fdctQuantInts>)->Name("fdctQuantInts");

template <auto F> void BM_FdctPixels(benchmark::State& s)
{
    int32_t out[64];
    for (auto _ : s) {
        F(data().cur.data(), out, 48, 1);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_FdctPixels<fdctPixelsMmx>)->Name("fdctPixelsMmx");
BENCHMARK(BM_FdctPixels<fdctPixels>)->Name("fdctPixels");

template <auto F> void BM_FdctInts(benchmark::State& s)
{
    int32_t out[64];
    for (auto _ : s) {
        F(data().residual, out, 32, 0);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_FdctInts<fdctIntsMmx>)->Name("fdctIntsMmx");
BENCHMARK(BM_FdctInts<fdctInts>)->Name("fdctInts");

template <auto F, int Intra> void BM_Quant(benchmark::State& s)
{
    int8_t lv[64];
    int32_t c[64];
    for (int k = 0; k < 64; ++k) c[k] = 30 * data().residual[k];
    for (auto _ : s) {
        F(c, lv, 8, Intra, 0, 0, 0);
        benchmark::DoNotOptimize(lv);
    }
}
BENCHMARK(BM_Quant<quantMmx, 0>)->Name("quantMmx/inter");
BENCHMARK(BM_Quant<quantRecip, 0>)->Name("quantRecip/inter");
BENCHMARK(BM_Quant<quantMmx, 1>)->Name("quantMmx/intra");
BENCHMARK(BM_Quant<quantIntraDiv, 1>)->Name("quantIntraDiv/intra");

template <auto F> void BM_DqIdctStore(benchmark::State& s)
{
    int32_t out[64];
    for (auto _ : s) {
        F(data().levels, out, 32, 8, 0, 0, 0);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_DqIdctStore<dqIdctStoreMmx>)->Name("dqIdctStoreMmx");
BENCHMARK(BM_DqIdctStore<dqIdctStore>)->Name("dqIdctStore");

template <auto F> void BM_DqIdctClipStore(benchmark::State& s)
{
    uint8_t out[64];
    for (auto _ : s) {
        F(data().levels, out, 8, 8, 1, 0, 0);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_DqIdctClipStore<dqIdctClipStoreMmx>)->Name("dqIdctClipStoreMmx");
BENCHMARK(BM_DqIdctClipStore<dqIdctClipStore>)->Name("dqIdctClipStore");

template <auto F> void BM_IdctStore(benchmark::State& s)
{
    int32_t c[64], out[64];
    for (auto _ : s) {
        std::memcpy(c, data().coeffs, sizeof c);
        F(c, out, 32, 0);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_IdctStore<idctMmx>)->Name("idctMmx");
BENCHMARK(BM_IdctStore<idctStore>)->Name("idctStore");

template <auto F> void BM_IdctClipStore(benchmark::State& s)
{
    int32_t c[64];
    uint8_t out[64];
    for (auto _ : s) {
        std::memcpy(c, data().coeffs, sizeof c);
        F(c, out, 8, 0);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_IdctClipStore<idctClipStoreMmx>)->Name("idctClipStoreMmx");
BENCHMARK(BM_IdctClipStore<idctClipStore>)->Name("idctClipStore");

template <auto F> void BM_DqBytes(benchmark::State& s)
{
    int32_t out[64];
    for (auto _ : s) {
        F(data().levels, out, 8, 0, 0, 0, 0);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_DqBytes<dqBlockBytesMmx>)->Name("dqBlockBytesMmx");
BENCHMARK(BM_DqBytes<dqBlockBytes>)->Name("dqBlockBytes");

} // namespace
BENCHMARK_MAIN();

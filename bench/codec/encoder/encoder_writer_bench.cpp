// Throughput of the H.263 macroblock writer: the coefficient walk, table lookups and PutBits
// over the levels of a CIF intra picture at a low quantiser (the largest pictures we write).
#include "codec/encoder/bitstream/h263_mb_writer.h"
#include "codec/encoder/enc_context.h"
#include "codec/encoder/enc_instance.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <vector>

namespace
{

void BM_IntraMacroblockLayerCif(benchmark::State& state)
{
    EncContext* c = encCreate(0);
    c->params->sourceFormat = ENC_FORMAT_CIF;
    encFramesAlloc(c);
    const bool quick = std::getenv("MWK_BENCH_QUICK") != nullptr;
    const uint32_t mbs = quick ? 22 : c->mbCount;
    std::vector<int8_t> levels(384 * mbs);
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> level(-12, 12), dc(1, 254);
    for (size_t i = 0; i < levels.size(); ++i)
        levels[i] = static_cast<int8_t>(i % 64 == 0 ? dc(rng) : (rng() % 3 ? 0 : level(rng)));
    std::vector<uint8_t> buffer(static_cast<size_t>(mbs) * 1600);
    size_t bytes = 0;
    for (auto _ : state) {
        bwAttach(c->bitstream->writer, buffer.data(), static_cast<uint32_t>(buffer.size()));
        for (uint32_t m = 0; m < mbs; ++m) {
            h263PutMbHeader(c, MB_INTRA, 0, 63, 0, 0);
            h263PutBlocks(c, &levels[384 * m], MB_INTRA, 63, 0);
        }
        bytes += c->bitstream->writer->bytes;
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["macroblocks"] = mbs;
    encDestroy(c);
}
BENCHMARK(BM_IntraMacroblockLayerCif);

} // namespace

BENCHMARK_MAIN();

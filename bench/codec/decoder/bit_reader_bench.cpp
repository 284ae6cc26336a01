// The decoder's innermost reads: variable-width gets as the VLC readers make them, and the
// start-code search over a picture's worth of coded data.
#include "codec/decoder/h263/bit_buffer.h"
#include "codec/decoder/h263/sync_search.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <vector>

namespace
{

std::vector<uint8_t> randomBytes(size_t n)
{
    std::mt19937 rng(5);
    std::vector<uint8_t> v(n);
    // Every byte ends in a 1 bit, so no more than 7 zero bits ever follow one another, far fewer
    // than the 16 that open a start code.
    for (auto& b : v) b = uint8_t(rng() | 1); // no start-code emulation
    return v;
}

size_t blockSize()
{
    // Only the presence of the variable counts, not its value: 4096 bytes with it, 1048576
    // without.
    return std::getenv("MWK_BENCH_QUICK") ? 4096 : 1 << 20;
}

void BM_GetVariableWidths(benchmark::State& state)
{
    const std::vector<uint8_t> data = randomBytes(blockSize());
    for (auto _ : state) {
        BitBuffer b;
        bitsInit(&b, data.data(), uint32_t(data.size()));
        uint16_t status = 0;
        uint32_t sum = 0, n = 1;
        while (b.bitsLeft > 0) {
            sum += bitsShow(13, &b, nullptr, nullptr, &status);
            bitsFlush(n, &b, nullptr, nullptr, &status);
            // Widths run from 1 to 12 and start again, as 12 % 12 + 1 = 1, so a round of twelve
            // reads uses up 78 bits.
            n = n % 12 + 1;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_GetVariableWidths);

void BM_SyncNextH263(benchmark::State& state)
{
    std::vector<uint8_t> data = randomBytes(blockSize());
    for (size_t i = 0; i + 3 < data.size(); i += 512) { // a GOB start every 512 bytes
        data[i] = 0;
        data[i + 1] = 0;
        // 0x84 is 1000 0100 in binary, so its top bit completes the code: 16 zeros and a 1.
        data[i + 2] = 0x84;
    }
    for (auto _ : state) {
        BitBuffer b;
        bitsInit(&b, data.data(), uint32_t(data.size()));
        uint16_t status = 0;
        int codes = 0;
        while (syncNextH263(&b, &status) != SYNC_NONE) {
            ++codes;
            // Steps over the 17 bits of the code just found, so that the next search does not
            // begin on it again.
            bitsFlush(17, &b, nullptr, nullptr, &status);
        }
        benchmark::DoNotOptimize(codes);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_SyncNextH263);

} // namespace

BENCHMARK_MAIN();

// The decoder's coefficient and macroblock-header readers over data that our encoder's writers
// made: the innermost loop of H.263 decoding.
#include "codec/decoder/h263/mb_header.h"
#include "codec/decoder/h263/tcoef.h"
#include "codec/encoder/bitstream/bitstream.h"
#include "codec/encoder/bitstream/h263_mb_writer.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <vector>

namespace
{

// Sizes both benchmarks, as blocks in one and macroblocks in the other. The variable only has to
// exist, so even a value of 0 selects the small run.
int blockCount()
{
    return std::getenv("MWK_BENCH_QUICK") ? 64 : 8192;
}

// Blocks of random Table 16 events (a few per block, small levels mostly), with sign bits.
std::vector<uint8_t> codedBlocks(int blocks)
{
    // At most 8 events go into a block, so this leaves 8 bytes for each, with 64 spare for the
    // padding at the end.
    std::vector<uint8_t> buffer(size_t(blocks) * 64 + 64);
    EncBitWriter* w = bwCreate();
    EncBitstream* bs = encBitstreamCreate(0, w);
    bwAttach(w, buffer.data(), uint32_t(buffer.size()));
    // The fixed seed gives every run the same stream, so timings can be compared.
    std::mt19937 rng(11);
    for (int b = 0; b < blocks; ++b) {
        const int events = 1 + int(rng() % 8);
        int pos = 0;
        for (int e = 0; e < events; ++e) {
            // An event moves pos on by at most 4, so 8 events cover at most 32 of the 64
            // coefficients.
            const bool last = e == events - 1 || pos > 50;
            int run = int(rng() % 4), level = 1 + int(rng() % 3);
            // A last event with run 2 and level 3 has no table code, for instance, and becomes run
            // 0, level 1, which has one either way.
            if (!tcoefInterInTable(last, run, level)) run = 0, level = 1;
            vlcPutTcoef(bs, BITS_LUMA_COEFF, run, level, last);
            encPut(bs, BITS_LUMA_COEFF, 1, rng() & 1);
            pos += run + 1;
            if (last) break;
        }
    }
    // Read the byte count after this padding and before bwFree.
    PutBits(w, 0, 32, 0);
    const uint32_t bytes = w->bytes;
    encBitstreamFree(bs);
    bwFree(w);
    buffer.resize(bytes);
    return buffer;
}

void BM_TcoefBlocks(benchmark::State& state)
{
    const int blocks = blockCount();
    const std::vector<uint8_t> data = codedBlocks(blocks);
    int32_t block[64];
    for (auto _ : state) {
        // A fresh reader makes each pass start again at the first block.
        BitBuffer br;
        bitsInit(&br, data.data(), uint32_t(data.size()));
        uint16_t err = 0;
        uint32_t status = 0;
        for (int b = 0; b < blocks; ++b) tcoefGetBlock(&br, &err, 0, 0, block, &status, 0, 10);
        benchmark::DoNotOptimize(block[0]);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * blocks);
}
BENCHMARK(BM_TcoefBlocks);

// P-picture macroblock headers: COD 0, MCBPC, CBPY and one MVD pair each.
void BM_InterMbHeaders(benchmark::State& state)
{
    const int mbs = blockCount();
    std::vector<uint8_t> buffer(size_t(mbs) * 8 + 64);
    EncBitWriter* w = bwCreate();
    EncBitstream* bs = encBitstreamCreate(0, w);
    bwAttach(w, buffer.data(), uint32_t(buffer.size()));
    std::mt19937 rng(12);
    for (int m = 0; m < mbs; ++m) {
        encPut(bs, BITS_COD, 1, 0);
        // Both writers need the same pattern: MCBPC carries its two chroma bits, CBPY the four
        // luma ones.
        const uint32_t cbp = rng() % 64;
        vlcPutMcbpcInter(bs, cbp, MB_INTER);
        vlcPutCbpy(bs, cbp, MB_INTER);
        // Differences run from -4 to 4: a remainder of 0 gives -4, 8 gives 4.
        vlcPutMvd(bs, int(rng() % 9) - 4);
        vlcPutMvd(bs, int(rng() % 9) - 4);
    }
    PutBits(w, 0, 32, 0);
    buffer.resize(w->bytes);
    encBitstreamFree(bs);
    bwFree(w);
    InterMbHeaderArgs a{};
    a.pictureType = 1;
    a.quant = 10;
    for (auto _ : state) {
        BitBuffer br;
        bitsInit(&br, buffer.data(), uint32_t(buffer.size()));
        uint16_t err = 0;
        uint32_t status = 0;
        InterMbHeader h;
        // No coefficients were written, whatever cbp says, so each header starts right where the
        // previous one ends.
        for (int m = 0; m < mbs; ++m) mbGetInterHeader(&br, &err, &a, &h, &status);
        benchmark::DoNotOptimize(h.mvdX[0]);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * mbs);
}
BENCHMARK(BM_InterMbHeaders);

} // namespace

BENCHMARK_MAIN();

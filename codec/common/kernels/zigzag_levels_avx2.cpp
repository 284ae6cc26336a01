#include "codec/common/kernels/zigzag_levels.h"

#include "codec/common/scan_tables.h"

#include <immintrin.h>

// Built without -mavx2: its table is made as the program starts, on any processor; only the
// kernel itself is AVX2 code.

namespace
{

// The scan as byte shuffles: each 16-byte piece of the levels, in both halves of a register,
// gives the scanned pieces 0 | 1 (low) and 2 | 3 (high) the levels it holds; 0x80 clears a byte
// that comes from another piece.
struct Shuffles {
    alignas(32) uint8_t low[4][32], high[4][32];
};

Shuffles makeShuffles()
{
    Shuffles s{};
    for (int piece = 0; piece < 4; ++piece)
        for (int i = 0; i < 64; ++i) {
            const int from = kZigzagScan[i];
            const uint8_t index = from / 16 == piece ? static_cast<uint8_t>(from % 16) : 0x80;
            (i < 32 ? s.low : s.high)[piece][i % 32] = index;
        }
    return s;
}

const Shuffles kShuffles = makeShuffles();

} // namespace

__attribute__((target("avx2"))) uint64_t zigzagLevelsAvx2(const int8_t levels[64],
                                                          int8_t scanned[64])
{
    __m256i low = _mm256_setzero_si256(), high = _mm256_setzero_si256();
    for (int piece = 0; piece < 4; ++piece) {
        const __m256i v = _mm256_broadcastsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(levels + 16 * piece)));
        low = _mm256_or_si256(
            low, _mm256_shuffle_epi8(
                     v, _mm256_load_si256(reinterpret_cast<const __m256i*>(kShuffles.low[piece]))));
        high = _mm256_or_si256(
            high, _mm256_shuffle_epi8(v, _mm256_load_si256(reinterpret_cast<const __m256i*>(
                                             kShuffles.high[piece]))));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(scanned), low);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(scanned + 32), high);
    const __m256i z = _mm256_setzero_si256();
    const uint32_t zeroLow = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, z)));
    const uint32_t zeroHigh =
        static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, z)));
    return ~((static_cast<uint64_t>(zeroHigh) << 32) | zeroLow);
}

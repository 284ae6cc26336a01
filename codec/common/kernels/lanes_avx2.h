// The lane-wise operations of the transforms (lanes.h) on two blocks, one per 128-bit lane. Only
// the AVX2 sources include this; its anonymous namespace keeps every transform made over it local
// to the source that makes it, so no copy built for another processor can stand in for it.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace
{

struct Avx2Lanes {
    using V = __m256i;
    // clang-format off
    [[gnu::always_inline]] static V unpacklo16(V a, V b) { return _mm256_unpacklo_epi16(a, b); }
    [[gnu::always_inline]] static V unpackhi16(V a, V b) { return _mm256_unpackhi_epi16(a, b); }
    [[gnu::always_inline]] static V unpacklo32(V a, V b) { return _mm256_unpacklo_epi32(a, b); }
    [[gnu::always_inline]] static V unpackhi32(V a, V b) { return _mm256_unpackhi_epi32(a, b); }
    [[gnu::always_inline]] static V unpacklo64(V a, V b) { return _mm256_unpacklo_epi64(a, b); }
    [[gnu::always_inline]] static V unpackhi64(V a, V b) { return _mm256_unpackhi_epi64(a, b); }
    [[gnu::always_inline]] static V madd(V a, V b) { return _mm256_madd_epi16(a, b); }
    [[gnu::always_inline]] static V add32(V a, V b) { return _mm256_add_epi32(a, b); }
    [[gnu::always_inline]] static V sub32(V a, V b) { return _mm256_sub_epi32(a, b); }
    [[gnu::always_inline]] static V srai32(V a, int n) { return _mm256_srai_epi32(a, n); }
    [[gnu::always_inline]] static V slli32(V a, int n) { return _mm256_slli_epi32(a, n); }
    [[gnu::always_inline]] static V packs32(V a, V b) { return _mm256_packs_epi32(a, b); }
    [[gnu::always_inline]] static V add16(V a, V b) { return _mm256_add_epi16(a, b); }
    [[gnu::always_inline]] static V sub16(V a, V b) { return _mm256_sub_epi16(a, b); }
    [[gnu::always_inline]] static V srai16(V a, int n) { return _mm256_srai_epi16(a, n); }
    [[gnu::always_inline]] static V slli16(V a, int n) { return _mm256_slli_epi16(a, n); }
    [[gnu::always_inline]] static V subsu16(V a, V b) { return _mm256_subs_epu16(a, b); }
    [[gnu::always_inline]] static V addsu16(V a, V b) { return _mm256_adds_epu16(a, b); }
    [[gnu::always_inline]] static V mulhiu16(V a, V b) { return _mm256_mulhi_epu16(a, b); }
    [[gnu::always_inline]] static V min16(V a, V b) { return _mm256_min_epi16(a, b); }
    [[gnu::always_inline]] static V packs16(V a, V b) { return _mm256_packs_epi16(a, b); }
    [[gnu::always_inline]] static V bitxor(V a, V b) { return _mm256_xor_si256(a, b); }
    [[gnu::always_inline]] static V set32(int32_t v) { return _mm256_set1_epi32(v); }
    [[gnu::always_inline]] static V set16(int16_t v) { return _mm256_set1_epi16(v); }
    // clang-format on
};

} // namespace

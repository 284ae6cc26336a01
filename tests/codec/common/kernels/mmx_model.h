// Scalar models of the MMX kernels' arithmetic, written from their definitions lane by lane
// (32-bit multiply-add sums, 16-bit packs, wrapping and saturating steps), so that the vector
// kernels can be checked bit for bit. All wrapping is explicit: no signed overflow.
#pragma once

#include <cstdint>

namespace mmxmodel
{

void idct(const int32_t c[64], int32_t out[64]); // idctMmx
void dequant(const int8_t levels[64], int16_t out[64], int Q, bool intra, bool advancedIntra,
             bool table);                        // the dequantisers' values
void fdct(const int32_t x[64], int32_t out[64]); // the four transform kernels
void quant(const int32_t c[64], int8_t levels[64], int q, bool intra, bool advIntra,
           bool fusedDc); // quantMmx / the fused step
int sad(const uint8_t* ref, const uint8_t* cur, int strideRef, int strideCur, int n, int interp,
        int limit); // interp 0 full, 1 H, 2 V, 3 HV

} // namespace mmxmodel

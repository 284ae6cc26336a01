// The Annex J edge filter of the plain deblocking kernels, below the filter and the kernel
// records that both use it.
#pragma once

#include <cstdint>

// H.263 Annex J Table J.2, STRENGTH by QUANT 0..31.
extern const uint8_t deblockStrength[32];

// The up-down ramp of Annex J: full correction for small steps, none for steps that are
// probably real edges.
int deblockRamp(int d, int limit);

// Annex J across one horizontal edge: count positions of rows A, B (above the edge) and C, D
// (below), written to the output rows (which may be the input rows).
void pfEdgeHorizontal(const uint8_t* a, const uint8_t* b, const uint8_t* c, const uint8_t* d,
                      uint8_t* outA, uint8_t* outB, uint8_t* outC, uint8_t* outD, int strength,
                      int count);
// Annex J across one vertical edge over count rows; in and out point two pixels left of the
// edge in the first row.
void pfEdgeVertical(const uint8_t* in, uint8_t* out, int strength, int stride, int count);

// The vector twins of the Annex J edge kernels: eight positions at once, results equal to
// pfEdgeHorizontal and pfEdgeVertical with count 8. Reentrant.
#pragma once

#include <cstdint>

// Across one horizontal edge: rows A, B above it and C, D below, eight positions each.
void pfEdgeHorizontalMmx(const uint8_t* a, const uint8_t* b, const uint8_t* c, const uint8_t* d,
                         uint8_t* outA, uint8_t* outB, uint8_t* outC, uint8_t* outD, int strength);
// Across one vertical edge over eight rows; in and out point two pixels left of the edge in the
// first row and may be equal.
void pfEdgeVerticalMmx(const uint8_t* in, uint8_t* out, int strength, int stride);

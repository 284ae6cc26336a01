// A block's byte levels in zigzag scan order with the mask of the nonzero ones, for the block
// writer: its runs are the gaps between the mask's set bits and its levels sit at their places,
// so it visits only the coded levels. Every form gives the same results.
#pragma once

#include <cstdint>

// scanned[i] = levels[kZigzagScan[i]] for i 0..63; bit i of the result is set when scanned[i] is
// nonzero.
uint64_t zigzagLevels(const int8_t levels[64], int8_t scanned[64]);
// Only where cpuProbeAvx2() allows it.
uint64_t zigzagLevelsAvx2(const int8_t levels[64], int8_t scanned[64]);

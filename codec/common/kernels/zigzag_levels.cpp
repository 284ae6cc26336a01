#include "codec/common/kernels/zigzag_levels.h"

#include "codec/common/scan_tables.h"

uint64_t zigzagLevels(const int8_t levels[64], int8_t scanned[64])
{
    uint64_t mask = 0;
    for (int i = 0; i < 64; ++i) {
        scanned[i] = levels[kZigzagScan[i]];
        mask |= static_cast<uint64_t>(scanned[i] != 0) << i;
    }
    return mask;
}

// The result of the block-sums kernels, below the kernels that return it and the records that
// hold them.
#pragma once

#include <cstdint>

// The sum and the sum of squares of an 8x8 block of values.
struct BlockSums {
    int32_t sum, squares;
};

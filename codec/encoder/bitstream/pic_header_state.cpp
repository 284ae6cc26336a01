/*
 * Zeroes a header state and compares two by the raw bytes of their value arrays.
 */
#include "codec/encoder/bitstream/pic_header_state.h"

#include <cstring>

void hdrStateClear(PicHeaderState* state)
{
    std::memset(state, 0, sizeof *state);
}

int hdrStateChanged(const PicHeaderState* a, const PicHeaderState* b)
{
    return std::memcmp(a->value, b->value, sizeof a->value) != 0 ? 1 : 0;
}

// The settings that make up an H.263 picture's type information, captured per picture by the
// header writer so that it can change GFID exactly when they change.
#pragma once

#include <cstdint>

struct PicHeaderState {
    uint32_t value[31];
};

void hdrStateClear(PicHeaderState* state);
// 1 when any value differs, else 0.
int hdrStateChanged(const PicHeaderState* a, const PicHeaderState* b);

// The settings that make up an H.263 picture's type information, captured per picture so that
// the header writer can change GFID exactly when they change.
#pragma once

#include <cstdint>

struct EncContext;

struct PicHeaderState {
    uint32_t value[31];
};

void hdrStateClear(PicHeaderState* state);
// Fills the context's current record (headerStates[0]) for the picture being coded.
void hdrStateFill(EncContext* context);
// 1 when any value differs, else 0.
int hdrStateChanged(const PicHeaderState* a, const PicHeaderState* b);

// The decoder's exported C functions (visible from the shared library; everything else is
// hidden).
#pragma once

#define MWK_DEC_EXPORT extern "C" __attribute__((visibility("default")))

// The H.263 TCOEF tables (Table 16 and Table I.2 with their ESCAPE, shared with the encoder's
// writers), below the H.263 coefficient readers and the MPEG-4 ones, whose inter coefficients
// use Table 16 too.
#pragma once

#include "codec/decoder/h263/vlc_util.h"

#include <cstdint>

inline constexpr auto kTcoefInter = vlcBuildTable<12>(kH263TcoefCodes);
inline constexpr auto kTcoefAic = vlcBuildTable<12>(kH263TcoefAicCodes);

// Table look-up as the coefficient readers use it; exposed for the writers' cross-checks.
struct TcoefCode {
    uint8_t last; // 2 for ESCAPE
    uint8_t run;
    uint8_t level;  // magnitude; wide enough for every table's levels
    uint8_t length; // without the sign bit; 0 for no code
};
TcoefCode tcoefLookupInter(uint32_t look12);
TcoefCode tcoefLookupAic(uint32_t look12);

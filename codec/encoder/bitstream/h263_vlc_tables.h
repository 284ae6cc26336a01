// The variable-length codes of ITU-T H.263 that the macroblock layer writes, as {code, length}
// pairs derived from the shared code lists (codec/common/h263_vlc_codes.h) that the decoder's
// readers are built from too.
#pragma once

#include "codec/common/h263_vlc_codes.h"
#include "codec/common/scan_tables.h"

#include <cstdint>

struct VlcCode {
    uint16_t code;
    uint8_t length; // 0: no code
};

// One (LAST, RUN, LEVEL) event of a transform-coefficient table; the sign bit follows the code.
struct TcoefEvent {
    uint8_t last, run, level;
    uint16_t code;
    uint8_t length;
};

extern const VlcCode (&kMcbpcIntra)[8];  // Table 7, by CBPC + 4 for INTRA+Q
extern const VlcCode (&kMcbpcInter)[20]; // Table 8, by macroblock type x 4 + CBPC (types 0..4)
extern const VlcCode (&kCbpy)[16];       // Table 13, by the intra CBPY pattern
extern const VlcCode (&kMvd)[33];        // Table 14 without its sign bit, by magnitude in half-pels
extern const TcoefEvent (&kTcoefTable16)[102]; // Table 16 without the sign bit, ESCAPE left out
extern const TcoefEvent (&kTcoefTableI2)[102]; // Annex I Table I.2: the same codewords

constexpr VlcCode vlcWriterCode(const char* bits)
{
    return {uint16_t(vlcCodeValue(bits)), uint8_t(vlcCodeLength(bits))};
}

constexpr VlcCode tcoefEscapeCode()
{
    for (const auto& c : kH263TcoefCodes)
        if (c.value.last == kTcoefEscapeEvent.last) return vlcWriterCode(c.bits);
    return {0, 0};
}
constexpr VlcCode kTcoefEscape = tcoefEscapeCode();

// Direct lookup by [table][last][run][level]; each entry is code << 4 | length (0: no code),
// so that the whole index stays small enough to live in the first-level cache.
struct TcoefIndex {
    uint16_t code[2][2][64][32] = {};
};
extern const TcoefIndex kTcoefIndex;

// The same codes by signed level for the block writer: [table][last][run][level + 32] holds
// (code << 1 | sign) << 5 | (length + 1), the code and its sign bit as one write; 0 where the
// table has no code (levels past -31..31 have none either).
struct TcoefSignedIndex {
    uint32_t code[2][2][64][64] = {};
};
extern const TcoefSignedIndex kTcoefSignedIndex;

// The code of an event, or length 0 when the table has none (escape). aic selects Table I.2.
inline VlcCode tcoefLookup(int aic, int last, int run, int level)
{
    if (run < 0 || run > 63 || level < 1 || level > 31) return {0, 0};
    const uint16_t e = kTcoefIndex.code[aic ? 1 : 0][last ? 1 : 0][run][level];
    return {static_cast<uint16_t>(e >> 4), static_cast<uint8_t>(e & 15)};
}

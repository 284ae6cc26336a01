/*
 * Finds TCOEF codes by indexing the compile-time tables with twelve look-ahead bits; higher bits
 * of the argument are masked off.
 */
#include "codec/decoder/h263/tcoef_table.h"

namespace
{

TcoefCode toCode(const VlcEntry<TcoefRunLevel>& e)
{
    return {e.value.last, e.value.run, e.value.level, e.length};
}

} // namespace

TcoefCode tcoefLookupInter(uint32_t look12)
{
    return toCode(kTcoefInter[look12 & 4095]);
}
TcoefCode tcoefLookupAic(uint32_t look12)
{
    return toCode(kTcoefAic[look12 & 4095]);
}

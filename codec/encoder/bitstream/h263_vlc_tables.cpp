/*
 * Turns the shared H.263 codeword lists, written as bit strings, into the {code, length} tables
 * that the macroblock writer indexes. Static assertions stop the build when a code is absent or
 * does not fit its packed entry. The two coefficient lists first become plain event arrays, and
 * both lookup indexes, one by magnitude and one by signed level, are filled from those.
 */
#include "codec/encoder/bitstream/h263_vlc_tables.h"

#include <cstddef>

namespace
{

template <size_t N> struct CodeTable {
    VlcCode codes[N] = {};
};

// The codes of a list by their value; values past the table (stuffing) are not written.
template <size_t N, size_t M> constexpr CodeTable<N> byValue(const VlcCodeword<int8_t> (&list)[M])
{
    // Entries start with length 0, so a value that the list lacks stays recognisable and fails
    // everyValueHasACode.
    CodeTable<N> t;
    for (const auto& c : list)
        if (c.value >= 0 && size_t(c.value) < N) t.codes[c.value] = vlcWriterCode(c.bits);
    return t;
}

template <size_t N> constexpr bool everyValueHasACode(const CodeTable<N>& t)
{
    for (const VlcCode& c : t.codes)
        if (c.length == 0) return false;
    return true;
}

constexpr auto kMcbpcIntraTable = byValue<8>(kH263McbpcIntraCodes);
constexpr auto kMcbpcInterTable = byValue<20>(kH263McbpcInterCodes);
constexpr auto kCbpyTable = byValue<16>(kH263CbpyCodes);
constexpr auto kMvdTable = byValue<33>(kH263MvdCodes);
static_assert(everyValueHasACode(kMcbpcIntraTable) && everyValueHasACode(kMcbpcInterTable) &&
              everyValueHasACode(kCbpyTable) && everyValueHasACode(kMvdTable));

struct EventTable {
    TcoefEvent events[102] = {};
};

// The events of a coefficient list in its order, ESCAPE left out.
template <size_t M> constexpr EventTable eventsOf(const VlcCodeword<TcoefRunLevel> (&list)[M])
{
    // 102 events plus one ESCAPE fill the array exactly; a list without its ESCAPE would index
    // past the end and fail to compile.
    static_assert(M == 103);
    EventTable t;
    size_t n = 0;
    for (const auto& c : list) {
        if (c.value.last == kTcoefEscapeEvent.last) continue;
        const VlcCode code = vlcWriterCode(c.bits);
        t.events[n++] = {c.value.last, c.value.run, c.value.level, code.code, code.length};
    }
    return t;
}

constexpr EventTable kTable16 = eventsOf(kH263TcoefCodes);
constexpr EventTable kTableI2 = eventsOf(kH263TcoefAicCodes);

constexpr TcoefIndex buildTcoefIndex()
{
    TcoefIndex index;
    // Code 2 of length 2 is stored as 2 << 4 | 2 = 34; slots that no event fills stay 0.
    for (const TcoefEvent& e : kTable16.events)
        index.code[0][e.last][e.run][e.level] = static_cast<uint16_t>(e.code << 4 | e.length);
    for (const TcoefEvent& e : kTableI2.events)
        index.code[1][e.last][e.run][e.level] = static_cast<uint16_t>(e.code << 4 | e.length);
    return index;
}

constexpr TcoefSignedIndex buildSignedIndex()
{
    TcoefSignedIndex index;
    const EventTable* tables[2] = {&kTable16, &kTableI2};
    for (int t = 0; t < 2; ++t)
        for (const TcoefEvent& e : tables[t]->events)
            for (uint32_t sign = 0; sign < 2; ++sign) {
                // Level -3 lands in slot 29 and 3 in slot 35. With code 2 of length 2 they hold
                // 163 and 131.
                const int level = sign ? -e.level : e.level;
                index.code[t][e.last][e.run][level + 32] =
                    ((static_cast<uint32_t>(e.code) << 1 | sign) << 5) |
                    static_cast<uint32_t>(e.length + 1);
            }
    return index;
}

// The packed entries hold every code: at most 12 bits of code, lengths 1..15, and every event
// inside the index.
template <size_t N> constexpr bool packable(const TcoefEvent (&events)[N])
{
    // A 16-bit entry leaves 12 bits for the code above its 4-bit length; a wider code would lose
    // its top bits in the cast.
    for (const TcoefEvent& e : events)
        if (e.length < 1 || e.length > 15 || (e.code >> e.length) != 0 || e.code >= 4096 ||
            e.last > 1 || e.run > 63 || e.level < 1 || e.level > 31)
            return false;
    return true;
}
static_assert(packable(kTable16.events) && packable(kTableI2.events));

} // namespace

extern const TcoefIndex kTcoefIndex = buildTcoefIndex();
extern const TcoefSignedIndex kTcoefSignedIndex = buildSignedIndex();

const VlcCode (&kMcbpcIntra)[8] = kMcbpcIntraTable.codes;
const VlcCode (&kMcbpcInter)[20] = kMcbpcInterTable.codes;
const VlcCode (&kCbpy)[16] = kCbpyTable.codes;
const VlcCode (&kMvd)[33] = kMvdTable.codes;
const TcoefEvent (&kTcoefTable16)[102] = kTable16.events;
const TcoefEvent (&kTcoefTableI2)[102] = kTableI2.events;

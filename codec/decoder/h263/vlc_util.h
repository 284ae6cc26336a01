// Shared pieces of the decoder's variable-length code readers: look-up tables built at compile
// time from the standards' code lists, and the look/consume helpers over the bit reader.
#pragma once

#include "codec/common/h263_vlc_codes.h"

#include "codec/decoder/h263/bit_buffer.h"

#include <array>
#include <cstddef>
#include <cstdint>

// Bit 0x1000 of a picture's status word: the data cannot be used as it stands.
constexpr uint32_t DEC_STATUS_DAMAGED = 0x1000;

// Looks at the next n bits (n <= 24) without moving. Bits past the end of the data count as
// zeros, and looking there is not an error.
inline uint32_t vlcPeek(uint32_t n, BitBuffer* br)
{
    uint32_t got = 0;
    uint16_t ignored = 0;
    uint32_t v = bitsShow(n, br, &got, nullptr, &ignored);
    return got < n ? v << (n - got) : v;
}

// Consumes n bits of a code already looked at. Returns false when the data ran out (the error
// word then holds the reader's code).
inline bool vlcConsume(uint32_t n, BitBuffer* br, uint16_t* err)
{
    uint32_t got = 0;
    bitsFlush(n, br, &got, nullptr, err);
    return got == n;
}

// Reads an n-bit field; false when the data ran out.
inline bool vlcField(uint32_t n, BitBuffer* br, uint16_t* err, uint32_t* value)
{
    uint32_t got = 0;
    *value = bitsGet(n, br, &got, nullptr, err);
    return got == n;
}

// One code of a table as the standard prints it: its bits as a string of '0' and '1'. The tables
// the encoder writes too live in codec/common/h263_vlc_codes.h.
template <typename V> using VlcCode = VlcCodeword<V>;

// A flat table indexed by the next LookBits bits: every entry that starts with a code carries
// that code's value and length; the others keep length 0 (invalid).
template <typename V> struct VlcEntry {
    V value{};
    uint8_t length = 0;
};

template <unsigned LookBits, typename V, size_t N>
constexpr std::array<VlcEntry<V>, (size_t(1) << LookBits)>
vlcBuildTable(const VlcCode<V> (&codes)[N])
{
    std::array<VlcEntry<V>, (size_t(1) << LookBits)> table{};
    for (const auto& c : codes) {
        const unsigned len = vlcCodeLength(c.bits);
        const uint32_t first = vlcCodeValue(c.bits) << (LookBits - len);
        const uint32_t count = uint32_t(1) << (LookBits - len);
        for (uint32_t i = 0; i < count; ++i) {
            table[first + i].value = c.value;
            table[first + i].length = uint8_t(len);
        }
    }
    return table;
}

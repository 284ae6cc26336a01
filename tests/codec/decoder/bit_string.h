// A tiny MSB-first bit writer for hand-made fixtures: codes as the standards print them
// ("0000 0000 1"; spaces ignored) and fixed-width fields.
#pragma once

#include "codec/decoder/h263/bit_buffer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace mwktest
{

class BitString
{
public:
    BitString& operator()(const std::string& bits)
    {
        for (char c : bits)
            if (c == '0' || c == '1') putBit(c == '1');
        return *this;
    }
    BitString& put(uint32_t value, int width)
    {
        for (int i = width - 1; i >= 0; --i) putBit((value >> i) & 1);
        return *this;
    }
    // Pads with zeros to a byte boundary.
    BitString& align()
    {
        while (m_bits % 8) putBit(false);
        return *this;
    }
    size_t bits() const { return m_bits; }
    const std::vector<uint8_t>& bytes() const { return m_bytes; }

private:
    void putBit(bool b)
    {
        if (m_bits % 8 == 0) m_bytes.push_back(0);
        if (b) m_bytes.back() |= uint8_t(0x80 >> (m_bits % 8));
        ++m_bits;
    }
    std::vector<uint8_t> m_bytes;
    size_t m_bits = 0;
};

// A reader over a fixture, with the two words every syntax reader takes.
struct FixtureReader {
    explicit FixtureReader(const BitString& s) : data(s.bytes())
    {
        bitsInit(&br, data.data(), uint32_t(data.size()));
    }
    explicit FixtureReader(std::vector<uint8_t> bytes) : data(std::move(bytes))
    {
        bitsInit(&br, data.data(), uint32_t(data.size()));
    }
    uint32_t position() const { return bitsPosition(&br); }
    std::vector<uint8_t> data;
    BitBuffer br{};
    uint16_t err = 0;
    uint32_t status = 0;
};

} // namespace mwktest

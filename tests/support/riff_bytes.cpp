#include "tests/support/riff_bytes.h"

#include <algorithm>
#include <cstring>

namespace mwktest
{

void put16(std::vector<uint8_t>& v, uint32_t x)
{
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}
void put32(std::vector<uint8_t>& v, uint32_t x)
{
    put16(v, x & 0xFFFF);
    put16(v, x >> 16);
}
void putId(std::vector<uint8_t>& v, const char* id)
{
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(id[i]));
}

std::vector<uint8_t> riff(const std::vector<Chunk>& chunks, uint32_t riffSize, bool pad)
{
    std::vector<uint8_t> v;
    putId(v, "RIFF");
    put32(v, 0);
    putId(v, "WAVE");
    for (const Chunk& c : chunks) {
        putId(v, c.id);
        put32(v, c.declared == UINT32_MAX - 1 ? uint32_t(c.data.size()) : c.declared);
        v.insert(v.end(), c.data.begin(), c.data.end());
        if (pad && (c.data.size() & 1)) v.push_back(0);
    }
    const uint32_t size = riffSize ? riffSize : uint32_t(v.size() - 8);
    std::memcpy(v.data() + 4, &size, 4);
    return v;
}
std::vector<uint8_t> fmt(uint16_t tag, uint16_t ch, uint32_t rate, uint32_t avg, uint16_t align,
                         uint16_t bits, int cbSize, std::vector<uint8_t> extra)
{
    std::vector<uint8_t> v;
    put16(v, tag);
    put16(v, ch);
    put32(v, rate);
    put32(v, avg);
    put16(v, align);
    put16(v, bits);
    if (cbSize >= 0) put16(v, uint32_t(cbSize));
    v.insert(v.end(), extra.begin(), extra.end());
    return v;
}

std::vector<uint8_t> zeroAviVideoFrames(std::vector<uint8_t> avi, int first, int count)
{
    const uint8_t* movi = nullptr;
    for (size_t i = 12; i + 4 <= avi.size() && !movi; ++i)
        if (std::memcmp(&avi[i], "movi", 4) == 0) movi = &avi[i];
    if (!movi) return {};
    auto le32 = [](const uint8_t* p) {
        return uint32_t(p[0] | p[1] << 8 | p[2] << 16) | uint32_t(p[3]) << 24;
    };
    const size_t start = size_t(movi - avi.data());
    const size_t end = std::min(avi.size(), start + le32(movi - 4));
    int frame = 0;
    for (size_t pos = start + 4; pos + 8 <= end;) {
        const uint32_t size = le32(&avi[pos + 4]);
        if (pos + 8 + size > end) break;
        if (std::memcmp(&avi[pos], "00dc", 4) == 0) {
            if (frame >= first && (count < 0 || frame < first + count))
                std::memset(&avi[pos + 8], 0, size);
            ++frame;
        }
        pos += 8 + size + (size & 1);
    }
    return avi;
}

} // namespace mwktest

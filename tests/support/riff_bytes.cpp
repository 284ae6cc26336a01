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

std::vector<MoviChunk> moviChunks(const std::vector<uint8_t>& avi, const char* id)
{
    auto le32 = [](const uint8_t* p) {
        return uint32_t(p[0] | p[1] << 8 | p[2] << 16) | uint32_t(p[3]) << 24;
    };
    std::vector<MoviChunk> chunks;
    size_t movi = 12;
    while (movi + 4 <= avi.size() && std::memcmp(&avi[movi], "movi", 4) != 0) ++movi;
    if (movi + 4 > avi.size() || movi < 4) return chunks;
    const size_t end = std::min<size_t>(avi.size(), movi + le32(&avi[movi - 4]));
    for (size_t pos = movi + 4; pos + 8 <= end;) {
        const uint32_t size = le32(&avi[pos + 4]);
        if (pos + 8 + size > end) break;
        if (std::memcmp(&avi[pos], id, 4) == 0) chunks.push_back({pos + 8, size});
        pos += 8 + size + (size & 1);
    }
    return chunks;
}

} // namespace mwktest

// RIFF files built byte by byte, for the cases no tool writes: chunks that claim more than is
// there, missing chunks, odd format records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mwktest
{

void put16(std::vector<uint8_t>& v, uint32_t x);
void put32(std::vector<uint8_t>& v, uint32_t x);
void putId(std::vector<uint8_t>& v, const char* id);

// One chunk of a RIFF WAVE, with the size it declares.
struct Chunk {
    const char* id;
    std::vector<uint8_t> data;
    uint32_t declared = UINT32_MAX - 1; // UINT32_MAX - 1: the real size
};
// A RIFF WAVE of the chunks in order; riffSize 0 gives the real size, pad the pad byte after an
// odd chunk.
std::vector<uint8_t> riff(const std::vector<Chunk>& chunks, uint32_t riffSize = 0, bool pad = true);
// A WAVEFORMATEX record; cbSize -1 leaves the field out (the 16-byte PCM form).
std::vector<uint8_t> fmt(uint16_t tag, uint16_t ch, uint32_t rate, uint32_t avg, uint16_t align,
                         uint16_t bits, int cbSize = -1, std::vector<uint8_t> extra = {});

// The chunks with this id ("00dc", "01wb") of an AVI's first 'movi' list, in file order: where
// each one's data begins in `avi`, and its size. Empty without a 'movi' list.
struct MoviChunk {
    size_t data;
    uint32_t size;
};
std::vector<MoviChunk> moviChunks(const std::vector<uint8_t>& avi, const char* id);

} // namespace mwktest

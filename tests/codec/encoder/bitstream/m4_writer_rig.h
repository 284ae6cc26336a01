// A bare MPEG-4 writer context for syntax tests: a main writer and three partition writers over
// test buffers, default MPEG-4 parameters, and read-outs of what was written.
#pragma once

#include "codec/encoder/bitstream/bit_writer.h"
#include "codec/encoder/bitstream/bitstream.h"
#include "codec/encoder/enc_context.h"
#include "codec/encoder/enc_params.h"

#include <string>
#include <vector>

namespace mwktest
{

// Owns the writers, the bitstream and the buffers they write into. The writers hold raw pointers
// to those buffers, so the rig cannot be copied: a copy would free the same objects twice.
struct M4WriterRig {
    explicit M4WriterRig(size_t capacity = 1 << 16)
        : buffer(capacity), partBuffers{std::vector<uint8_t>(capacity),
                                        std::vector<uint8_t>(capacity),
                                        std::vector<uint8_t>(capacity)}
    {
        w = bwCreate();
        bwAttach(w, buffer.data(), uint32_t(buffer.size()));
        // The bitstream is built around an existing writer but does not own it, which is why the
        // destructor frees both, the bitstream first.
        bs = encBitstreamCreate(0, w);
        encParamsDefaults(&params, true);
        ctx.params = &params;
        ctx.bitstream = bs;
        ctx.mpeg4 = 1;
        ctx.fCode = 1;
        // A QCIF picture, 11 by 9 macroblocks; tests with another size set their own count.
        ctx.mbCount = 99;
        for (int i = 0; i < 3; ++i) {
            ctx.partitionWriters[i] = bwCreate();
            bwAttach(ctx.partitionWriters[i], partBuffers[i].data(),
                     uint32_t(partBuffers[i].size()));
        }
    }
    ~M4WriterRig()
    {
        for (EncBitWriter* p : ctx.partitionWriters) bwFree(p);
        encBitstreamFree(bs);
        bwFree(w);
    }
    M4WriterRig(const M4WriterRig&) = delete;
    M4WriterRig& operator=(const M4WriterRig&) = delete;

    uint32_t bitPosition() const { return bwBitPosition(w); }
    // The bytes written, the pending bits padded with zeros.
    std::vector<uint8_t> bytes() const
    {
        std::vector<uint8_t> out(buffer.begin(), buffer.begin() + long(w->bytes));
        // Pending bits sit at the low end of their byte: 101 with 5 bits free becomes 10100000.
        if (w->free < 8) out.push_back(uint8_t(w->pendingByte << w->free));
        return out;
    }
    std::string bitString() const
    {
        std::string s;
        const auto b = bytes();
        // Stops at the bit position, so the padding from bytes() never shows. Bits run from the
        // top of each byte: bit 9 is byte 1 shifted right by 6.
        for (uint32_t i = 0; i < bitPosition(); ++i)
            s += ((b[i / 8] >> (7 - i % 8)) & 1) ? '1' : '0';
        return s;
    }

    std::vector<uint8_t> buffer;
    std::vector<uint8_t> partBuffers[3];
    EncBitWriter* w = nullptr;
    EncBitstream* bs = nullptr;
    EncParams params{};
    EncContext ctx{};
};

} // namespace mwktest

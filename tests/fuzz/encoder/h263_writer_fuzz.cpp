// The H.263 writers on arbitrary levels, vectors, modes and buffer sizes: every store stays
// inside the buffer (the sanitizers watch), failures come back as -1 or -2, and a writer never
// reports more bytes than its capacity.
#include "codec/encoder/bitstream/h263_header_writer.h"
#include "codec/encoder/bitstream/h263_mb_writer.h"
#include "codec/encoder/enc_context.h"
#include "codec/encoder/enc_instance.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{

struct Input {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    uint8_t byte() { return pos < size ? data[pos++] : 0; }
    int8_t level() { return static_cast<int8_t>(byte()); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static EncContext* c = encCreate(0);
    if (!c) return 0;
    Input in{data, size};
    const uint8_t flags = in.byte();
    EncParams* p = c->params;
    p->advancedIntraCoding = flags & 1;
    p->modifiedQuantization = (flags >> 1) & 1;
    p->unrestrictedMv = (flags >> 2) & 1;
    p->slicesByBits = (flags >> 3) & 1;
    p->referencePictureSelection = (flags >> 4) & 1;
    p->temporalLevels = (flags >> 5) & 3;
    c->umvPlain = p->unrestrictedMv;
    c->pictureType = (flags >> 7) & 1;
    c->intraQpNow = c->interQpNow = 1 + in.byte() % 31;
    const size_t capacity = in.byte() * 8 + in.byte() % 8;
    uint8_t* buffer = static_cast<uint8_t*>(std::malloc(capacity ? capacity : 1));
    bwAttach(c->bitstream->writer, capacity ? buffer : nullptr, static_cast<uint32_t>(capacity));
    encBitCountersClear(c->bitstream->counters);

    int r = h263PutPictureHeader(c);
    while (r >= 0 && in.pos < in.size) {
        const uint8_t op = in.byte();
        const int mbType = op % 5;
        c->aicMode = (op >> 3) % 3 == 0 ? 0 : (op >> 3) % 3 + 1;
        c->dquantKind = (op >> 5) & 2;
        const uint32_t cbp = in.byte() & 63;
        int8_t levels[384] = {};
        int32_t wide[384] = {};
        for (int i = 0; i < 24; ++i) {
            const int at = in.byte() % 384;
            levels[at] = in.level();
            wide[at] = levels[at] * ((op & 0x80) ? 9 : 1);
        }
        if (op & 0x40) {
            c->gobNumber = 1 + in.byte() % 17;
            r = h263PutGobHeader(c, 1 + in.byte() % 31);
            if (r >= 0) r = h263PutSliceHeader(c, in.byte(), 1 + in.byte() % 31, in.byte() % 16, 0);
        }
        if (r >= 0) r = h263PutMbHeader(c, mbType, 0, cbp, 0, static_cast<int8_t>(in.byte()) % 3);
        if (r == -2) r = 0; // an uncodable DQUANT is refused; nothing else went wrong
        if (r >= 0 && !h263IsIntra(mbType)) {
            const int32_t d[4] = {in.level(), in.level(), in.level(), in.level()};
            const int32_t e[4] = {in.level(), in.level(), in.level(), in.level()};
            r = h263PutMvs(c, mbType == MB_INTER4V ? MVS_FOUR_VECTORS : 0, d, e, e, d, 0, 0);
        }
        if (r >= 0)
            r = (op & 0x80) ? h263PutBlocksInt(c, wide, mbType, cbp, op & 1)
                            : h263PutBlocks(c, levels, mbType, cbp, op & 1);
    }
    if (r >= 0) r = h263PutAlign(c->bitstream);
    if (c->bitstream->writer->bytes > capacity) std::abort();
    if (r < -2) std::abort();
    std::free(buffer);
    return 0;
}

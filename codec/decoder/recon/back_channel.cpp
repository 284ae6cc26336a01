/*
 * Packs acknowledgement messages into bit buffers borrowed from a transport and hands each buffer
 * back once it is full enough. bcSend works out a message's length, obtains a buffer when the
 * current one lacks room, writes the fields and flushes when the message quota is reached. bcFlush
 * is the one place that releases a buffer, and it leaves the writer empty so that the next send
 * allocates again.
 */
#include "codec/decoder/recon/back_channel.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace
{

constexpr uint32_t kBuiltinBufferSize = 10;

uint8_t* builtinAllocate(void*, uint32_t* size)
{
    *size = kBuiltinBufferSize;
    return static_cast<uint8_t*>(std::malloc(kBuiltinBufferSize));
}

int builtinRelease(void*, uint8_t* buffer, uint32_t)
{
    std::free(buffer); // no transport is attached
    return 0;
}

} // namespace

// The zero fill is required because bcwPutBits only ORs bits in. A null buffer leaves no bits,
// which makes the next bcSend allocate.
void bcwInit(BackChannelWriter* w, uint8_t* buffer, uint32_t size)
{
    if (buffer && size) std::memset(buffer, 0, size);
    w->start = buffer;
    w->current = buffer;
    w->freeBits = buffer && size ? 8 : 0;
    w->bitsLeft = buffer ? 8 * size : 0;
}

uint32_t bcwBitsWritten(const BackChannelWriter* w)
{
    if (!w->start) return 0;
    return 8 * uint32_t(w->current - w->start) + (8 - w->freeBits);
}

// With 3 bits used in the current byte, a 10-bit value puts its top 5 bits there and the other 5
// at the top of the next byte.
int bcwPutBits(BackChannelWriter* w, uint32_t value, uint32_t n, uint32_t* written)
{
    int result = 1;
    if (n > 32) n = 32;
    if (n > w->bitsLeft) {
        // For 10 bits with 4 left, the value is shifted right by 6.
        value >>= n - w->bitsLeft; // keep the top bits
        n = w->bitsLeft;
        result = -2;
    }
    if (written) *written = n;
    // Drops bits above the field so that an oversized value can't spill into its neighbours; a
    // 32-bit field needs no mask, and shifting by 32 would be undefined.
    if (n < 32) value &= (1u << n) - 1;
    uint32_t left = n;
    while (left > 0) {
        const uint32_t take = left < w->freeBits ? left : w->freeBits;
        const uint32_t bits = (value >> (left - take)) & ((1u << take) - 1);
        *w->current |= uint8_t(bits << (w->freeBits - take));
        w->freeBits -= take;
        w->bitsLeft -= take;
        left -= take;
        // Move to the next byte only while bits are left, so the byte after the buffer is
        // never touched.
        if (w->freeBits == 0 && w->bitsLeft > 0) {
            ++w->current;
            w->freeBits = 8;
        }
    }
    return result;
}

BackChannel* bcCreate(uint32_t mode)
{
    auto* c = new (std::nothrow) BackChannel{};
    if (!c) return nullptr;
    c->mode = mode;
    c->perBuffer = 1;
    c->allocate = builtinAllocate;
    c->release = builtinRelease;
    bcwInit(&c->writer, nullptr, 0);
    return c;
}

int bcFlush(BackChannel* c)
{
    int r = 0;
    if (c->buffer) {
        // A partly filled last byte counts whole: 20 bits are released as 3 bytes.
        const uint32_t bytes = (bcwBitsWritten(&c->writer) + 7) / 8;
        r = c->release(c->transport, c->buffer, bytes);
    }
    bcwInit(&c->writer, nullptr, 0);
    c->buffer = nullptr;
    c->inBuffer = 0;
    return r;
}

// The channel is deleted even if the final flush fails; the result just reports it.
int bcDestroy(BackChannel* c)
{
    if (!c) return 0;
    const int r = bcFlush(c);
    delete c;
    return r < 0 ? -1 : 0;
}

void bcSetEnabled(BackChannel* c, int enabled)
{
    c->enabled = enabled;
}

void bcSetTransport(BackChannel* c, void* transport, BcAllocateFn allocate, BcReleaseFn release)
{
    // The open buffer came from the old transport, so it goes back through the old release hook
    // before the hooks change.
    bcFlush(c);
    c->transport = transport;
    c->allocate = allocate ? allocate : builtinAllocate;
    c->release = release ? release : builtinRelease;
}

int bcSend(BackChannel* c, const BackChannelMessage& m)
{
    if (!c) return -1;
    if (!c->enabled) return 2;
    const bool nack = m.bt == BC_NACK;
    const bool hasGn = m.gn != BC_ABSENT;
    if (!hasGn && (m.mbaWidth == 0 || m.mbaWidth > 14)) return -1;
    // The fixed 15 bits are bt 2, urf 1, tr 10 and two presence flags. A NACK with gn in mode 2,
    // without elnum and bsbi, takes 15 + 5 + 2 + 10 = 32 bits. Knowing the length first keeps a
    // message from being split between buffers.
    const uint32_t needed = 15 + (m.elnum != BC_ABSENT ? 4 : 0) + (m.bsbi != BC_ABSENT ? 2 : 0) +
                            (hasGn ? 5 : m.mbaWidth) + (c->mode == 2 ? 2 : 0) + (nack ? 10 : 0);
    if (c->writer.bitsLeft < needed || c->inBuffer >= c->perBuffer) {
        const int r = bcFlush(c);
        if (r < 0) return r;
        uint32_t size = 0;
        c->buffer = c->allocate(c->transport, &size);
        if (!c->buffer) return -1;
        bcwInit(&c->writer, c->buffer, size);
        if (c->writer.bitsLeft < needed) return -1; // a transport whose buffers are too small
    }
    BackChannelWriter* w = &c->writer;
    bcwPutBits(w, m.bt, 2, nullptr);
    bcwPutBits(w, m.urf, 1, nullptr);
    bcwPutBits(w, m.tr, 10, nullptr);
    bcwPutBits(w, m.elnum != BC_ABSENT, 1, nullptr);
    if (m.elnum != BC_ABSENT) bcwPutBits(w, m.elnum, 4, nullptr);
    bcwPutBits(w, m.bsbi != BC_ABSENT, 1, nullptr);
    if (m.bsbi != BC_ABSENT) bcwPutBits(w, m.bsbi, 2, nullptr);
    if (c->mode == 2) bcwPutBits(w, 1, 1, nullptr);
    if (hasGn)
        bcwPutBits(w, m.gn, 5, nullptr);
    else
        bcwPutBits(w, m.mba, m.mbaWidth, nullptr);
    if (c->mode == 2) bcwPutBits(w, 1, 1, nullptr);
    if (nack) bcwPutBits(w, m.rtr, 10, nullptr);
    // With the initial perBuffer of 1, each message is released as soon as it is written.
    if (++c->inBuffer >= c->perBuffer) return bcFlush(c);
    return 0;
}

// The MPEG-4 Visual VOP layer: configuration, VOP set-up and video packets, with what the VOP
// driver (core/m4_vop_driver.cpp) needs for its recovery from lost VOP headers and packets.
#include "codec/decoder/core/decoder_state.h"
#include "codec/decoder/h263/sync_search.h"
#include "codec/decoder/h263/vlc_util.h"
#include "codec/decoder/m4/m4_decode.h"
#include "codec/decoder/m4/m4_internal.h"
#include "codec/decoder/output/picture_store.h"
#include "codec/decoder/output/render_image.h"
#include "codec/decoder/recon/error_tracker.h"

#include "codec/common/kernels/idct.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace
{

// False for a null item or when the image yields no planes. The plane size is not passed on.
bool planesOf(FrameItem* item, uint8_t** y, uint8_t** u, uint8_t** v)
{
    uint32_t w = 0, h = 0;
    return item && renDriYUV(item->frame->image, y, u, v, &w, &h) >= 0;
}

// Time in units of 1/resolution second, so that times compare exactly: 3 s and increment 5 at
// resolution 30 give 95. The product is formed in 64 bits.
int64_t exactTime(int64_t seconds, uint32_t increment, int32_t resolution)
{
    return seconds * resolution + increment;
}

bool timeUsed(const M4CoreState* m, int64_t exact)
{
    for (int i = 0; i < m->usedTimes && i < 8; ++i)
        if (m->usedTime[i] == exact) return true;
    return false;
}

// Holds at most 8 times for a VOP; later ones are dropped, and timeUsed then does not know them.
void noteTime(M4CoreState* m, int64_t exact)
{
    if (m->usedTimes < 8) m->usedTime[m->usedTimes++] = exact;
}

// 1 when the VOP header at bit position at is well formed up to a vop_coded of 0 (a VOP that
// is not coded); the read position is restored.
bool reachedVopCoded(BitBuffer* br, uint32_t at, int32_t resolution)
{
    // The probe uses its own error word, so running out of bits here leaves the caller's err
    // alone.
    const uint32_t end = bitsPosition(br);
    bitsSeek(br, at);
    uint16_t e = 0;
    uint32_t v = 0;
    // The VOP start code, then a coding type of 0 or 1, the two types accepted here.
    bool ok = vlcField(32, br, &e, &v) && v == 0x1B6 && vlcField(2, br, &e, &v) && v <= 1;
    while (ok && vlcField(1, br, &e, &v) && v == 1) {
    }
    ok = ok && e == 0 && v == 0; // the zero that ends modulo_time_base
    ok = ok && vlcField(1, br, &e, &v) && v == 1;
    // The width of the time increment depends on the resolution, so a wrong resolution would shift
    // each bit read after it.
    ok = ok && vlcField(uint32_t(m4FieldBits(uint32_t(resolution))), br, &e, &v);
    ok = ok && vlcField(1, br, &e, &v) && v == 1;
    ok = ok && vlcField(1, br, &e, &v) && v == 0;
    bitsSeek(br, end);
    return ok;
}

// The picture state of a VOP: one "GOB" of all macroblocks, vectors unrestricted.
void setPictureState(DecoderCore* core, const M4CoreState* m, int32_t type, int32_t rounding,
                     uint32_t ticks)
{
    H263PictureState& s = core->picture;
    // The outgoing state is kept because takeHeaderExtension needs its tr to work out trDelta
    // again.
    core->previousPicture = s;
    s = H263PictureState{};
    const int32_t tr = int32_t(ticks % 256);
    s.tr = tr;
    // The distance is taken modulo 256 and kept non-negative: from 250 to 3 it is 9. m->tr must
    // still hold the previous VOP's value here; m4SetupVop updates it afterwards.
    s.trDelta = ((tr - m->tr) % 256 + 256) % 256;
    s.pictureType = type;
    s.width = m->config.width;
    s.height = m->config.height;
    s.paddedWidth = m->paddedWidth;
    s.paddedHeight = m->paddedHeight;
    s.gobCount = 1;
    s.mbsPerGob = s.mbsInLastGob = m->mbCount;
    s.mbRowsPerGob = m->mbRows;
    s.mbsPerRow = m->mbsPerRow;
    s.umv = 1;
    s.extendedVectors = 1;
    s.roundingType = rounding;
}

} // namespace

// Looks for start code 0x1B0 or 0x1B5 either right here or after 1 to 8 stuffing bits. When found,
// the read position is left on the start code; otherwise it is unchanged.
bool m4ConfigStartAhead(BitBuffer* br)
{
    uint32_t got = 0;
    uint16_t st = 0;
    const uint32_t v = bitsShow(32, br, &got, nullptr, &st);
    if (got < 32) return false;
    for (uint32_t k = 0; k <= 8; ++k) {
        if (k > 0) {
            // A zero and k - 1 ones.
            const uint32_t s = v >> (32 - k);
            // For k = 3 the bits must be 011. Each longer pattern begins with the shorter one, so
            // the first mismatch ends the search.
            if (s != (1u << (k - 1)) - 1) break;
        }
        uint16_t e = 0;
        const uint32_t at = bitsPosition(br);
        bitsFlush(k, br, nullptr, nullptr, &e);
        uint32_t g = 0;
        const uint32_t code = bitsShow(32, br, &g, nullptr, &e);
        if (g == 32 && (code == 0x1B0 || code == 0x1B5)) return true;
        bitsSeek(br, at);
    }
    return false;
}

// The buffer is allocated once at full capacity and then reused. Data beyond the capacity is cut
// off, and if the allocation fails the data is dropped without an error.
void m4AppendUserData(M4CoreState* m, const uint8_t* data, uint32_t length)
{
    if (!length || m->userDataLength >= M4_USER_DATA_MAX) return;
    if (!m->userData) {
        m->userData = static_cast<uint8_t*>(std::calloc(M4_USER_DATA_MAX, 1));
        if (!m->userData) return;
    }
    const uint32_t n = std::min(length, M4_USER_DATA_MAX - m->userDataLength);
    std::memcpy(m->userData + m->userDataLength, data, n);
    m->userDataLength += n;
}

// Must run again whenever m->vop changes, since packet decoding works from these copies. An I-VOP
// gets fcode 1 and rounding 0, and a P-VOP's fcode is raised to at least 1.
void m4ContextFromVop(M4VopContext* c)
{
    const M4VopHeader& h = c->m->vop;
    c->codingType = h.codingType;
    c->fcode = h.codingType == 1 ? std::max(h.fcode, 1) : 1;
    c->intraDcVlcThr = h.intraDcVlcThr;
    c->roundingType = h.codingType == 1 ? h.roundingType : 0;
}

// The range is half open and clipped to the picture: with 99 macroblocks, 90 to 120 marks 9. An
// empty range, or one starting beyond the picture, does nothing. In an I-VOP the macroblocks are
// also reported through etMarkMbsLost.
void m4MarkLost(M4VopContext* c, int32_t first, int32_t end)
{
    if (end <= first || first >= c->mbCount) return;
    end = std::min(end, c->mbCount);
    etMarkSegment(c->core->errorTracker, uint32_t(first), end - first, 1);
    if (c->codingType == 0)
        etMarkMbsLost(c->core->errorTracker, uint32_t(first), uint32_t(end - first));
}

// Searches bit by bit and leaves the read position on the first bit of what it finds, or at the
// end of the buffer for SYNC_NONE. With back above 0 it starts earlier, but accepts only codes
// that end after the original position, so one already passed is not reported again.
int m4FindBoundary(BitBuffer* br, uint32_t fcode, uint32_t back)
{
    const uint32_t from = bitsPosition(br);
    // A resync marker is 15 + fcode zeros and a 1, so fcode 1 gives 17 bits.
    const uint32_t resyncBits = 16 + fcode;
    // Clamped so that a search near the start of the buffer cannot wrap below 0.
    bitsSeek(br, from - std::min(back, from));
    for (;;) {
        uint32_t got = 0;
        uint16_t st = 0;
        uint32_t v = bitsShow(32, br, &got, nullptr, &st);
        if (got < resyncBits) {
            bitsSeek(br, 8 * br->length);
            return SYNC_NONE;
        }
        // A short look-ahead is moved to the top, so the marker test below works on the same bits.
        // Start codes need the full 32 bits.
        if (got < 32) v <<= 32 - got;
        const uint32_t p = bitsPosition(br);
        if (got >= 32 && (v >> 8) == 1 && p + 32 > from) {
            const uint32_t code = v & 0xFF;
            if (code == 0xB6) return SYNC_M4_VOP;
            if (code == 0xB3) return SYNC_M4_GOV;
            if (code == 0xB1) return SYNC_M4_VOS_END;
            return SYNC_M4_VO_VOL;
        }
        if ((v >> (32 - resyncBits)) == 1 && p + resyncBits > from) {
            // Inside a start code's prefix the pattern is no marker: the prefix starts at most
            // 7 bits earlier and would have been found there.
            return SYNC_M4_RESYNC;
        }
        // Skip ahead: no code can start before the next 1 bit less 23 zeros.
        uint16_t e = 0;
        bitsFlush(1, br, nullptr, nullptr, &e);
    }
}

int m4GetConfig(DecoderCore* core, BitBuffer* br)
{
    if (!core) return -1;
    // The state is created once and survives later configurations, so its buffers can be reused.
    if (!core->m4) {
        core->m4 = new (std::nothrow) M4CoreState{};
        if (!core->m4) return -1;
    }
    M4CoreState* m = core->m4;
    M4Config cfg{};
    uint16_t err = 0;
    uint32_t status = 0;
    // Parsed into a local copy: when the headers fail, the configuration in use stays as it was.
    if (m4GetVolHeaders(br, &err, &cfg, &status) != 0) return -1;
    m->config = cfg;
    // Rounded up to whole macroblocks: 180 becomes 192 and 176 stays 176.
    m->paddedWidth = (cfg.width + 15) / 16 * 16;
    m->paddedHeight = (cfg.height + 15) / 16 * 16;
    m->mbsPerRow = m->paddedWidth / 16;
    m->mbRows = m->paddedHeight / 16;
    m->mbCount = m->mbsPerRow * m->mbRows;
    // Reset before the append, or the new data would land behind that of the previous
    // configuration.
    m->userDataLength = 0;
    m4AppendUserData(m, cfg.userData, std::min(cfg.userDataLength, M4_USER_DATA_MAX));
    m->timeline = M4Timeline{};
    m->vop = M4VopHeader{};
    // These defaults are what a VOP with a lost header inherits when no header has been decoded
    // before it.
    m->vop.codingType = 1;
    m->vop.fcode = 1;
    m->vop.quant = 16;
    return 0;
}

// Frees the buffers the state owns before the state itself. Clearing the pointer makes a second
// call harmless and lets m4GetConfig start afresh.
void m4StateFree(DecoderCore* core)
{
    if (!core || !core->m4) return;
    M4CoreState* m = core->m4;
    acdcStoreFree(&m->acdc);
    std::free(m->userData);
    std::free(m->reachedMap);
    delete m;
    core->m4 = nullptr;
}

int m4SetupVop(DecoderCore* core, BitBuffer* br, uint16_t* err, int headerLost, int32_t* quant,
               uint32_t* status)
{
    M4CoreState* m = core->m4;
    const int32_t res = m->config.timeResolution;
    bool unusable = headerLost != 0;
    M4VopHeader h{};
    M4VopTime t{};
    m->usedTimes = 0;
    if (!headerLost) {
        const uint32_t noted = bitsPosition(br);
        const M4VopHeaderArgs args{res};
        const int r = m4GetVopHeader(br, err, &args, &h, status);
        if (r < 0) return M4_SETUP_FAILED;
        // A result of 1 alone does not say the VOP was skipped, so the header is read again from
        // its start to see whether it reaches a vop_coded of 0.
        const bool notCoded = r == 1 && reachedVopCoded(br, noted, res);
        const bool timed = r == 0 || notCoded;
        bool timeOk =
            timed && m4VopTime(&m->timeline, h.moduloTimeBase, h.timeIncrement, res, &t) == 0;
        unusable = !timeOk;
        // Quantizer 0, or fcode 0 in a P-VOP, cannot be decoded with, even though the header
        // parsed.
        if (r == 0 && (h.quant == 0 || (h.codingType == 1 && h.fcode == 0))) {
            unusable = true;
            *status |= DEC_STATUS_DAMAGED;
        }
        if (notCoded) {
            // A VOP that is not coded still moves the timeline, because later times count from it.
            // It returns before any picture state is touched.
            if (timeOk) m4StoreVopTime(&m->timeline, &t, h.timeIncrement);
            return M4_SETUP_NOT_CODED;
        }
        // An unusable header is carried on as a P-VOP, which needs an earlier picture. A usable
        // I-VOP can start the stream without one.
        const int32_t type = unusable ? 1 : h.codingType;
        if (type == 1 && !core->havePicture) return M4_SETUP_NO_PICTURE;
        if (!unusable) {
            m4StoreVopTime(&m->timeline, &t, h.timeIncrement);
            noteTime(m, exactTime(t.seconds, h.timeIncrement, res));
        }
    } else if (!core->havePicture) {
        return M4_SETUP_NO_PICTURE;
    }
    if (!unusable) {
        m->vop = h;
    } else {
        // Goes on as a P-VOP at the previous time until a header extension tells more.
        M4VopHeader p = m->vop;
        p.codingType = 1;
        p.fcode = 1;
        p.roundingType = 0;
        if (p.quant <= 0) p.quant = 16;
        m->vop = p;
    }
    // A usable header has stored its time by now; otherwise this is still the time of the VOP
    // before.
    const uint32_t ticks = m->timeline.ticks;
    m->vopTicks = ticks;
    setPictureState(core, m, m->vop.codingType, m->vop.codingType == 1 ? m->vop.roundingType : 0,
                    ticks);
    // Only after setPictureState, which measures trDelta from the old value.
    m->tr = core->picture.tr;
    core->havePicture = 1;
    uint16_t mvErr = 0;
    mvsSetup(&core->mvStore, m->mbsPerRow - 1, m->paddedWidth, m->paddedHeight, &mvErr);
    if (mvErr) return M4_SETUP_FAILED;
    core->mvStore.mpeg4Range = m4VectorRange(m->vop.fcode);
    if (acdcStoreInit(&m->acdc, m->mbsPerRow) != 0) return M4_SETUP_FAILED;
    // The map only grows. After a failed allocation its size is 0, so the next VOP tries again.
    if (m->mbCount > m->reachedMapSize) {
        std::free(m->reachedMap);
        m->reachedMap = static_cast<uint8_t*>(std::calloc(size_t(m->mbCount), 1));
        m->reachedMapSize = m->reachedMap ? m->mbCount : 0;
        if (!m->reachedMap) return M4_SETUP_FAILED;
    }
    // Cleared first so that the failure path can tell whether a frame was obtained and has to be
    // given back.
    core->current = core->currentB = nullptr;
    uint8_t *y, *u, *v;
    if (psGetFrame(core->pictureStore, uint32_t(m->paddedWidth), uint32_t(m->paddedHeight),
                   &core->current) != 0 ||
        !planesOf(core->current, &y, &u, &v)) {
        if (core->current) psRecycleFrame(core->pictureStore, core->current);
        core->current = nullptr;
        return M4_SETUP_FAILED;
    }
    frameClearItems(core->current->frame);
    *quant = m->vop.quant;
    return unusable ? M4_SETUP_UNUSABLE : M4_SETUP_READY;
}

namespace
{

// A refused packet header: the search resumes one bit after the marker at noted.
int refusePacket(M4VopContext* c, uint32_t noted)
{
    // Starting at noted itself would find the refused marker again, and the caller would make no
    // progress.
    bitsSeek(c->br, noted + 1);
    m4FindBoundary(c->br, m4MarkerFcode(c), 0);
    c->prevDamaged = 1;
    return M4_PACKET_REFUSED;
}

// The VOP's own header was lost: its parameters come from the packet's header extension, which
// must carry a time after the last VOP's and not one already used in this VOP. False refuses the
// packet.
bool takeHeaderExtension(M4VopContext* c, const M4PacketHeader& h)
{
    M4CoreState* m = c->m;
    const int32_t res = m->config.timeResolution;
    // The extension counts its whole seconds from the last stored time.
    const int64_t seconds = m->timeline.seconds + int64_t(h.moduloTimeBase);
    const int64_t exact = exactTime(seconds, h.timeIncrement, res);
    const int64_t last = exactTime(m->timeline.seconds, m->timeline.increment, res);
    // With resolution 30 and a last time of 2 s and increment 10, the last time is 70, so an
    // extension giving 70 or less is refused and 71 is taken.
    if ((m->timeline.haveTime && exact <= last) || timeUsed(m, exact)) return false;
    M4VopTime t{};
    if (m4VopTime(&m->timeline, h.moduloTimeBase, h.timeIncrement, res, &t) != 0) return false;
    if (h.codingType == 1 && !c->haveRef) {
        FrameItem* ref = nullptr;
        // A P-VOP without any stored picture to predict from is refused here, before the timeline
        // and the VOP parameters change.
        if (psFindFrame(c->core->pictureStore, PS_FIND_NEWEST, 0, &ref) != 0 || !ref) return false;
    }
    m4StoreVopTime(&m->timeline, &t, h.timeIncrement);
    noteTime(m, exact);
    M4VopHeader v = m->vop;
    v.codingType = h.codingType;
    v.moduloTimeBase = h.moduloTimeBase;
    v.timeIncrement = h.timeIncrement;
    v.intraDcVlcThr = h.intraDcVlcThr;
    v.fcode = h.codingType == 1 ? h.fcode : 1;
    v.roundingType = 0;
    v.quant = h.quant;
    v.vopCoded = 1;
    m->vop = v;
    m->packetTime = t.ticks;
    m->vopTicks = t.ticks;
    // The context is refreshed from the header just stored; the vector range below relies on the
    // new fcode.
    m4ContextFromVop(c);
    DecoderCore* core = c->core;
    core->picture.pictureType = v.codingType;
    core->picture.roundingType = 0;
    core->picture.tr = int32_t(t.ticks % 256);
    // Measured from previousPicture, because m->tr already holds the value m4SetupVop gave this
    // VOP.
    core->picture.trDelta = ((core->picture.tr - core->previousPicture.tr) % 256 + 256) % 256;
    m->tr = core->picture.tr;
    core->mvStore.mpeg4Range = m4VectorRange(c->fcode);
    return true;
}

// Past damage: the search for the next marker (of fcode's length) or start code; the next
// packet starts out of step.
int resyncPacket(M4VopContext* c, uint32_t fcode)
{
    m4FindBoundary(c->br, fcode, 0);
    c->prevDamaged = 1;
    return 1;
}

} // namespace

// Reads a packet header at the resync marker and moves the context to its first macroblock. A
// refused packet leaves the position at the next boundary, and its damage goes to a local status,
// not to the context's.
int m4StartVideoPacket(M4VopContext* c)
{
    BitBuffer* br = c->br;
    const uint32_t noted = bitsPosition(br);
    const M4PacketHeaderArgs args{c->m->config.timeResolution, c->mbCount, c->codingType, c->fcode};
    M4PacketHeader h{};
    uint32_t st = 0;
    const int r = m4GetVideoPacketHeader(br, c->err, &args, &h, &st);
    if (r < 0) return -1;
    // Macroblock 0 belongs to the data after the VOP header, so a packet naming it is taken as
    // damaged, as is one beyond the picture or with quantizer 0.
    if (r == 1 || h.mbNumber == 0 || h.mbNumber >= c->mbCount || h.quant == 0)
        return refusePacket(c, noted);
    if (h.hec && h.codingType == 1 && h.fcode == 0) return refusePacket(c, noted);
    if (c->headerLost) {
        // Without the VOP's own header only a packet with an extension can supply the coding type
        // and time.
        if (!h.hec || !takeHeaderExtension(c, h)) return refusePacket(c, noted);
    } else if (h.hec) {
        const M4VopHeader& v = c->m->vop;
        // The extension repeats the VOP header, so a difference means that the packet is damaged
        // or belongs to another VOP.
        if (h.codingType != v.codingType || h.moduloTimeBase != v.moduloTimeBase ||
            h.timeIncrement != v.timeIncrement)
            return refusePacket(c, noted);
    }
    int result = M4_PACKET_ACCEPTED;
    // Packets only move forward. With currentMb at 22, a packet at 22 follows on, one at 33
    // reports a gap of 11 macroblocks for the caller to handle, and one at 11 is refused.
    if (h.mbNumber < c->currentMb) return refusePacket(c, noted);
    if (h.mbNumber > c->currentMb) result = M4_PACKET_AFTER_GAP;
    c->currentMb = h.mbNumber;
    c->packetStart = h.mbNumber;
    c->quant = h.quant;
    c->prevDamaged = 0;
    return result;
}

// Decodes one packet's macroblocks from currentMb on, then marks the run as good or damaged.
// Returns 0 for a good packet, 1 for a damaged or skipped one and -1 on failure.
int m4DecodeVopData(M4VopContext* c, int newReference)
{
    DecoderCore* core = c->core;
    BitBuffer* br = c->br;
    const uint32_t fc = m4MarkerFcode(c);
    const int32_t start = c->currentMb;
    if (c->codingType == 1 && (newReference || !c->haveRef)) {
        FrameItem* ref = nullptr;
        uint8_t *y, *u, *v;
        c->haveRef = 0;
        // The newest stored frame may be the one being decoded, which cannot be its own reference.
        // The sizes must match, since prediction uses the same macroblock positions in both.
        if (psFindFrame(core->pictureStore, PS_FIND_NEWEST, 0, &ref) == 0 && ref &&
            ref != core->current && planesOf(ref, &y, &u, &v) &&
            ref->frame->image->header->width == core->current->frame->image->header->width &&
            ref->frame->image->header->height == core->current->frame->image->header->height) {
            c->refY = y, c->refU = u, c->refV = v;
            c->haveRef = 1;
        }
        if (!c->haveRef) {
            uint16_t e = 0;
            // Steps off the current bit so that the search cannot stop at a marker lying exactly
            // here.
            bitsFlush(1, br, nullptr, nullptr, &e);
            return resyncPacket(c, fc);
        }
    }
    // Nothing is known yet about this VOP's parameters, so its first macroblocks are skipped in
    // favour of a packet with an extension.
    if (c->headerLost && start == 0) return resyncPacket(c, fc);

    bool damaged = false;
    if (core->m4->config.dataPartitioned) {
        const int r = c->codingType == 0 ? m4DecodeDpIntraPacket(c) : m4DecodeDpInterPacket(c);
        if (r < 0) return -1;
        damaged = r != 0;
    } else {
        for (;;) {
            const int32_t mb = c->currentMb;
            const int r = m4DecodeMb(c);
            if (r < 0) return -1;
            if (r == 1) {
                damaged = true;
                break;
            }
            // Recorded only after the macroblock decoded, with the quantizer in force after it,
            // which may differ from the packet's.
            c->quantMap[mb] = uint32_t(c->quant);
            c->reached[mb] = 1;
            ++c->currentMb;
            if (c->currentMb >= c->mbCount) break;
            if (br->bitsLeft == 0) break;
            // With markers disabled the loop runs on until the picture is full or the bits run
            // out.
            if (!core->m4->config.resyncMarkerDisable) {
                const uint32_t at = bitsPosition(br);
                uint16_t e = 0;
                const int code = syncCheckM4(br, fc, &e);
                if (code != SYNC_NONE || m4ConfigStartAhead(br)) break;
                // The checks may have moved the read position, and the next macroblock must start
                // at its first bit.
                bitsSeek(br, at);
            }
        }
    }
    if (!damaged) {
        if (c->currentMb > start)
            etMarkSegment(core->errorTracker, uint32_t(start), c->currentMb - start, 0);
        return 0;
    }

    // A damaged packet: the run up to the next packet is lost.
    c->status |= DEC_STATUS_DAMAGED;
    // Damaged codes can make the decoder read into the next marker, so the search backs up 32
    // bits.
    const int code = m4FindBoundary(br, fc, 32);
    c->prevDamaged = 1;
    int32_t next = -1;
    if (code == SYNC_M4_RESYNC) {
        const uint32_t at = bitsPosition(br);
        const M4PacketHeaderArgs args{core->m4->config.timeResolution, c->mbCount, c->codingType,
                                      c->fcode};
        M4PacketHeader h{};
        uint32_t st = 0;
        uint16_t he = 0;
        // A trial read with throwaway error words, only to learn where the next packet starts. The
        // position is put back so that m4StartVideoPacket can read the header itself.
        if (m4GetVideoPacketHeader(br, &he, &args, &h, &st) == 0) next = h.mbNumber;
        bitsSeek(br, at);
    } else if (code != SYNC_M4_VOS_END) {
        // Any other start code, or the end of the data, means that the rest of the VOP is lost.
        next = c->mbCount;
    }
    if (next > start && next <= c->mbCount) {
        // The whole run from start is given up, since the error may lie before the point where it
        // showed. From start 22 with the next packet at 44, macroblocks 22 to 43 are marked and
        // decoding goes on at 44.
        m4MarkLost(c, start, next);
        c->currentMb = next;
    } else if (c->currentMb > start) {
        // The next packet's place is unknown or not ahead, so only the macroblocks already decoded
        // are marked and currentMb stays where decoding stopped.
        etMarkSegment(core->errorTracker, uint32_t(start), c->currentMb - start, 1);
    }
    return 1;
}

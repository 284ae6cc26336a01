// The MPEG-4 Visual VOP layer: configuration, VOP set-up, video packets and the per-call VOP
// driver with its recovery from lost VOP headers and lost packets.
#include "codec/decoder/core/decoder_state.h"
#include "codec/decoder/core/picture_end.h"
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

bool planesOf(FrameItem* item, uint8_t** y, uint8_t** u, uint8_t** v)
{
    uint32_t w = 0, h = 0;
    return item && renDriYUV(item->frame->image, y, u, v, &w, &h) >= 0;
}

int64_t exactTime(int64_t seconds, uint32_t increment, int32_t resolution)
{
    return seconds * resolution + increment;
}

// The marker length used in searches: 16 + fcode bits, fcode at least 1.
uint32_t markerFcode(const M4VopContext* c)
{
    return c->codingType == 1 && c->fcode > 1 ? uint32_t(c->fcode) : 1u;
}

// A configuration start code (visual object sequence, visual object) after 0..8 stuffing bits,
// which the sync classification does not name; the stuffing in front is consumed.
bool configStartAhead(BitBuffer* br)
{
    uint32_t got = 0;
    uint16_t st = 0;
    const uint32_t v = bitsShow(32, br, &got, nullptr, &st);
    if (got < 32) return false;
    for (uint32_t k = 0; k <= 8; ++k) {
        if (k > 0) {
            // A zero and k - 1 ones.
            const uint32_t s = v >> (32 - k);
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

// What follows a VOP: a GOV, a VOP, the end code or a configuration or user-data start code.
bool vopBoundaryAhead(BitBuffer* br, uint32_t fcode)
{
    const uint32_t at = bitsPosition(br);
    uint16_t st = 0;
    const int code = syncCheckM4(br, fcode, &st);
    bool yes = code == SYNC_M4_GOV || code == SYNC_M4_VOP || code == SYNC_M4_VOS_END ||
               code == SYNC_M4_USER_DATA || code == SYNC_M4_VO_VOL || configStartAhead(br);
    bitsSeek(br, at);
    return yes;
}

void appendUserData(M4CoreState* m, const uint8_t* data, uint32_t length)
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

bool timeUsed(const M4CoreState* m, int64_t exact)
{
    for (int i = 0; i < m->usedTimes && i < 8; ++i)
        if (m->usedTime[i] == exact) return true;
    return false;
}

void noteTime(M4CoreState* m, int64_t exact)
{
    if (m->usedTimes < 8) m->usedTime[m->usedTimes++] = exact;
}

// 1 when the VOP header at bit position at is well formed up to a vop_coded of 0 (a VOP that
// is not coded); the read position is restored.
bool reachedVopCoded(BitBuffer* br, uint32_t at, int32_t resolution)
{
    const uint32_t end = bitsPosition(br);
    bitsSeek(br, at);
    uint16_t e = 0;
    uint32_t v = 0;
    bool ok = vlcField(32, br, &e, &v) && v == 0x1B6 && vlcField(2, br, &e, &v) && v <= 1;
    while (ok && vlcField(1, br, &e, &v) && v == 1) {
    }
    ok = ok && e == 0 && v == 0; // the zero that ends modulo_time_base
    ok = ok && vlcField(1, br, &e, &v) && v == 1;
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
    core->previousPicture = s;
    s = H263PictureState{};
    const int32_t tr = int32_t(ticks % 256);
    s.tr = tr;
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

void contextFromVop(M4VopContext* c)
{
    const M4VopHeader& h = c->m->vop;
    c->codingType = h.codingType;
    c->fcode = h.codingType == 1 ? std::max(h.fcode, 1) : 1;
    c->intraDcVlcThr = h.intraDcVlcThr;
    c->roundingType = h.codingType == 1 ? h.roundingType : 0;
}

void concealUnreached(DecoderCore* core, M4VopContext* c)
{
    const uint8_t* reached = c->reached;
    const uint8_t *ry = nullptr, *ru = nullptr, *rv = nullptr;
    FrameItem* ref = nullptr;
    psFindFrame(core->pictureStore, PS_FIND_NEWEST, 0, &ref);
    uint8_t *a, *b, *d;
    if (ref && ref != core->current && planesOf(ref, &a, &b, &d) &&
        ref->frame->image->header->width == core->current->frame->image->header->width &&
        ref->frame->image->header->height == core->current->frame->image->header->height)
        ry = a, ru = b, rv = d;
    const int pw = c->stride, cw = pw / 2;
    for (int i = 0; i < c->mbCount; ++i) {
        if (reached[i]) continue;
        const int mbx = i % c->mbsPerRow, mby = i / c->mbsPerRow;
        for (int r = 0; r < 16; ++r) {
            const intptr_t o = intptr_t(16 * mby + r) * pw + 16 * mbx;
            if (ry)
                std::memcpy(c->y + o, ry + o, 16);
            else
                std::memset(c->y + o, 128, 16);
        }
        for (int r = 0; r < 8; ++r) {
            const intptr_t o = intptr_t(8 * mby + r) * cw + 8 * mbx;
            if (ru) {
                std::memcpy(c->u + o, ru + o, 8);
                std::memcpy(c->v + o, rv + o, 8);
            } else {
                std::memset(c->u + o, 128, 8);
                std::memset(c->v + o, 128, 8);
            }
        }
    }
}

void imageParams(DecoderCore* core, bool show, uint32_t status, uint32_t ticks)
{
    const H263PictureState& s = core->picture;
    DecFrame* f = core->current->frame;
    RenderImage* img = f->image;
    img->user = 0;
    img->time = ticks;
    img->params.flags = 0;
    img->params.clockNumerator = 30000;
    img->params.clockDenominator = 1001;
    img->params.status = status;
    img->params.pictureWidth = uint32_t(s.width);
    img->params.pictureHeight = uint32_t(s.height);
    f->isReference = 1;
    f->displayState = show ? FRAME_TO_SHOW : FRAME_SHOWN;
    f->tr = uint32_t(s.tr);
    f->keepAsSegmentRef = !core->noSegmentBuffering;
    f->freezeMode = 0;
    f->snapshotFlag = 0;
}

void markLost(M4VopContext* c, int32_t first, int32_t end)
{
    if (end <= first || first >= c->mbCount) return;
    end = std::min(end, c->mbCount);
    etMarkSegment(c->core->errorTracker, uint32_t(first), end - first, 1);
    if (c->codingType == 0)
        etMarkMbsLost(c->core->errorTracker, uint32_t(first), uint32_t(end - first));
}

} // namespace

int m4FindBoundary(BitBuffer* br, uint32_t fcode, uint32_t back)
{
    const uint32_t from = bitsPosition(br);
    const uint32_t resyncBits = 16 + fcode;
    bitsSeek(br, from - std::min(back, from));
    for (;;) {
        uint32_t got = 0;
        uint16_t st = 0;
        uint32_t v = bitsShow(32, br, &got, nullptr, &st);
        if (got < resyncBits) {
            bitsSeek(br, 8 * br->length);
            return SYNC_NONE;
        }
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
    if (!core->m4) {
        core->m4 = new (std::nothrow) M4CoreState{};
        if (!core->m4) return -1;
    }
    M4CoreState* m = core->m4;
    M4Config cfg{};
    uint16_t err = 0;
    uint32_t status = 0;
    if (m4GetVolHeaders(br, &err, &cfg, &status) != 0) return -1;
    m->config = cfg;
    m->paddedWidth = (cfg.width + 15) / 16 * 16;
    m->paddedHeight = (cfg.height + 15) / 16 * 16;
    m->mbsPerRow = m->paddedWidth / 16;
    m->mbRows = m->paddedHeight / 16;
    m->mbCount = m->mbsPerRow * m->mbRows;
    m->userDataLength = 0;
    appendUserData(m, cfg.userData, std::min(cfg.userDataLength, M4_USER_DATA_MAX));
    m->timeline = M4Timeline{};
    m->vop = M4VopHeader{};
    m->vop.codingType = 1;
    m->vop.fcode = 1;
    m->vop.quant = 16;
    return 0;
}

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
        const bool notCoded = r == 1 && reachedVopCoded(br, noted, res);
        const bool timed = r == 0 || notCoded;
        bool timeOk =
            timed && m4VopTime(&m->timeline, h.moduloTimeBase, h.timeIncrement, res, &t) == 0;
        unusable = !timeOk;
        if (r == 0 && (h.quant == 0 || (h.codingType == 1 && h.fcode == 0))) {
            unusable = true;
            *status |= DEC_STATUS_DAMAGED;
        }
        if (notCoded) {
            if (timeOk) m4StoreVopTime(&m->timeline, &t, h.timeIncrement);
            return M4_SETUP_NOT_CODED;
        }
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
    const uint32_t ticks = m->timeline.ticks;
    m->vopTicks = ticks;
    setPictureState(core, m, m->vop.codingType, m->vop.codingType == 1 ? m->vop.roundingType : 0,
                    ticks);
    m->tr = core->picture.tr;
    core->havePicture = 1;
    uint16_t mvErr = 0;
    mvsSetup(&core->mvStore, m->mbsPerRow - 1, m->paddedWidth, m->paddedHeight, &mvErr);
    if (mvErr) return M4_SETUP_FAILED;
    core->mvStore.mpeg4Range = m4VectorRange(m->vop.fcode);
    if (acdcStoreInit(&m->acdc, m->mbsPerRow) != 0) return M4_SETUP_FAILED;
    if (m->mbCount > m->reachedMapSize) {
        std::free(m->reachedMap);
        m->reachedMap = static_cast<uint8_t*>(std::calloc(size_t(m->mbCount), 1));
        m->reachedMapSize = m->reachedMap ? m->mbCount : 0;
        if (!m->reachedMap) return M4_SETUP_FAILED;
    }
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

int m4StartVideoPacket(M4VopContext* c)
{
    M4CoreState* m = c->m;
    BitBuffer* br = c->br;
    const uint32_t noted = bitsPosition(br);
    const int32_t res = m->config.timeResolution;
    const M4PacketHeaderArgs args{res, c->mbCount, c->codingType, c->fcode};
    M4PacketHeader h{};
    uint32_t st = 0;
    const int r = m4GetVideoPacketHeader(br, c->err, &args, &h, &st);
    if (r < 0) return -1;
    auto refuse = [&] {
        bitsSeek(br, noted + 1);
        m4FindBoundary(br, markerFcode(c), 0);
        c->prevDamaged = 1;
        return M4_PACKET_REFUSED;
    };
    if (r == 1 || h.mbNumber == 0 || h.mbNumber >= c->mbCount || h.quant == 0) return refuse();
    if (h.hec && h.codingType == 1 && h.fcode == 0) return refuse();
    if (c->headerLost) {
        if (!h.hec) return refuse();
        // The VOP's own header was lost: its parameters come from the header extension, which
        // must carry a time after the last VOP's and not one already used in this VOP.
        const int64_t seconds = m->timeline.seconds + int64_t(h.moduloTimeBase);
        const int64_t exact = exactTime(seconds, h.timeIncrement, res);
        const int64_t last = exactTime(m->timeline.seconds, m->timeline.increment, res);
        if ((m->timeline.haveTime && exact <= last) || timeUsed(m, exact)) return refuse();
        M4VopTime t{};
        if (m4VopTime(&m->timeline, h.moduloTimeBase, h.timeIncrement, res, &t) != 0)
            return refuse();
        if (h.codingType == 1 && !c->haveRef) {
            FrameItem* ref = nullptr;
            if (psFindFrame(c->core->pictureStore, PS_FIND_NEWEST, 0, &ref) != 0 || !ref)
                return refuse();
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
        contextFromVop(c);
        DecoderCore* core = c->core;
        core->picture.pictureType = v.codingType;
        core->picture.roundingType = 0;
        core->picture.tr = int32_t(t.ticks % 256);
        core->picture.trDelta = ((core->picture.tr - core->previousPicture.tr) % 256 + 256) % 256;
        m->tr = core->picture.tr;
        core->mvStore.mpeg4Range = m4VectorRange(c->fcode);
    } else if (h.hec) {
        const M4VopHeader& v = m->vop;
        if (h.codingType != v.codingType || h.moduloTimeBase != v.moduloTimeBase ||
            h.timeIncrement != v.timeIncrement)
            return refuse();
    }
    int result = M4_PACKET_ACCEPTED;
    if (h.mbNumber < c->currentMb) return refuse();
    if (h.mbNumber > c->currentMb) result = M4_PACKET_AFTER_GAP;
    c->currentMb = h.mbNumber;
    c->packetStart = h.mbNumber;
    c->quant = h.quant;
    c->prevDamaged = 0;
    return result;
}

int m4DecodeVopData(M4VopContext* c, int newReference)
{
    DecoderCore* core = c->core;
    BitBuffer* br = c->br;
    const uint32_t fc = markerFcode(c);
    const int32_t start = c->currentMb;
    auto resync = [&] {
        m4FindBoundary(br, fc, 0);
        c->prevDamaged = 1;
        return 1;
    };
    if (c->codingType == 1 && (newReference || !c->haveRef)) {
        FrameItem* ref = nullptr;
        uint8_t *y, *u, *v;
        c->haveRef = 0;
        if (psFindFrame(core->pictureStore, PS_FIND_NEWEST, 0, &ref) == 0 && ref &&
            ref != core->current && planesOf(ref, &y, &u, &v) &&
            ref->frame->image->header->width == core->current->frame->image->header->width &&
            ref->frame->image->header->height == core->current->frame->image->header->height) {
            c->refY = y, c->refU = u, c->refV = v;
            c->haveRef = 1;
        }
        if (!c->haveRef) {
            uint16_t e = 0;
            bitsFlush(1, br, nullptr, nullptr, &e);
            resync();
            return 1;
        }
    }
    if (c->headerLost && start == 0) return resync();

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
            c->quantMap[mb] = uint32_t(c->quant);
            c->reached[mb] = 1;
            ++c->currentMb;
            if (c->currentMb >= c->mbCount) break;
            if (br->bitsLeft == 0) break;
            if (!core->m4->config.resyncMarkerDisable) {
                const uint32_t at = bitsPosition(br);
                uint16_t e = 0;
                const int code = syncCheckM4(br, fc, &e);
                if (code != SYNC_NONE || configStartAhead(br)) break;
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
        if (m4GetVideoPacketHeader(br, &he, &args, &h, &st) == 0) next = h.mbNumber;
        bitsSeek(br, at);
    } else if (code != SYNC_M4_VOS_END) {
        next = c->mbCount;
    }
    if (next > start && next <= c->mbCount) {
        markLost(c, start, next);
        c->currentMb = next;
    } else if (c->currentMb > start) {
        etMarkSegment(core->errorTracker, uint32_t(start), c->currentMb - start, 1);
    }
    return 1;
}

int coreDecodeM4Frame(DecoderCore* core, BitBuffer* br)
{
    core->pictureCount = 0;
    core->current = core->currentB = nullptr;
    M4CoreState* m = core->m4;
    if (!m || m->mbCount <= 0) return -1;
    uint16_t err = 0;
    M4VopContext c{};
    c.core = core;
    c.m = m;
    c.br = br;
    c.err = &err;
    int r = 2;
    bool started = false;
    int32_t packets = 0, lostPackets = 0;
    int headerLost = 0;

    // Phase 0: a VOP (after a GOV, configuration or user data), or a packet whose VOP header
    // was lost.
    bool setUp = false;
    for (int guard = 0; !setUp; ++guard) {
        uint16_t se = 0;
        const uint32_t fc =
            m->vop.codingType == 1 && m->vop.fcode > 1 ? uint32_t(m->vop.fcode) : 1u;
        const int code = syncCheckM4(br, fc, &se);
        if (se && se != BITS_OUT_OF_DATA) return -1;
        if (code == SYNC_M4_VOP) {
            setUp = true;
        } else if (code == SYNC_M4_RESYNC) {
            if (!core->havePicture) {
                // A packet without its VOP and nothing to predict from: passed over.
                uint16_t e = 0;
                bitsFlush(1, br, nullptr, nullptr, &e);
                if (m4FindBoundary(br, fc, 0) == SYNC_NONE) return 2;
                continue;
            }
            headerLost = 1;
            setUp = true;
        } else if (code == SYNC_M4_GOV) {
            M4GovHeader gov{};
            uint32_t st = 0;
            const int gr = m4GetGovHeader(br, &err, &gov, &st);
            if (gr < 0) return -1;
            const bool fits = gr == 0 && (!m->haveGov || (gov.timeCode >= m->lastGovTime &&
                                                          gov.timeCode - m->lastGovTime <= 60));
            if (!fits) {
                // Skipped; the VOP after it is decoded, a GOV or the end code met is phase 0.
                uint16_t e = 0;
                const int next = syncNextM4(br, 0, &e);
                if (next == SYNC_NONE) return 2;
                continue;
            }
            m->lastGovTime = gov.timeCode;
            m->haveGov = 1;
            appendUserData(m, gov.userData, gov.userDataLength);
        } else if (code == SYNC_M4_VOS_END) {
            core->endOfSequence = 1;
            return 2;
        } else if (code == SYNC_M4_USER_DATA || code == SYNC_M4_VO_VOL || configStartAhead(br)) {
            // Repeated configuration and user data: passed over, not read again.
            uint16_t e = 0;
            bitsFlush(32, br, nullptr, nullptr, &e);
            if (syncNextM4(br, 0, &e) == SYNC_NONE) return 2;
        } else {
            if (code == SYNC_STUFFING_TO_END || br->bitsLeft == 0) return 2;
            // Data that is no start code: the next one is searched.
            uint16_t e = 0;
            bitsFlush(1, br, nullptr, nullptr, &e);
            if (m4FindBoundary(br, fc, 0) == SYNC_NONE) return 2;
        }
        if (guard > 100000) return 2;
    }

    // VOP set-up and first packet.
    int32_t quant = 16;
    uint32_t status = 0;
    const int sr = m4SetupVop(core, br, &err, headerLost, &quant, &status);
    if (sr == M4_SETUP_FAILED || sr == M4_SETUP_NO_PICTURE) {
        if (core->current) psRecycleFrame(core->pictureStore, core->current);
        core->current = nullptr;
        return -1;
    }
    if (sr == M4_SETUP_NOT_CODED) return 2;
    if (sr == M4_SETUP_UNUSABLE && !headerLost) {
        const int code = m4FindBoundary(br, 1, 32);
        if (code != SYNC_M4_RESYNC || m->config.resyncMarkerDisable) {
            psRecycleFrame(core->pictureStore, core->current);
            core->current = nullptr;
            return 2;
        }
        headerLost = 1;
    }
    contextFromVop(&c);
    c.mbsPerRow = m->mbsPerRow;
    c.mbCount = m->mbCount;
    c.stride = m->paddedWidth;
    planesOf(core->current, &c.y, &c.u, &c.v);
    c.quant = quant;
    c.headerLost = headerLost;
    c.tag = int32_t(++m->vopCounter & 1023);
    c.rvlc = m->config.dataPartitioned && m->config.reversibleVlc;
    c.quantMap = core->current->frame->quantMap;
    c.codedMap = core->current->frame->image->params.mbMap;
    c.reached = m->reachedMap;
    {
        const H263PictureState& s = core->picture;
        etStartPicture(core->errorTracker, uint32_t(s.tr), uint32_t(s.width), uint32_t(s.height), 0,
                       1, uint32_t(m->mbCount), uint32_t(m->mbsPerRow), core->rpsInForce,
                       core->backChannelUsage ? 3u : 0u);
        DecFrame* f = core->current->frame;
        std::memset(f->image->params.mbMap, 0,
                    size_t(std::min<uint32_t>(uint32_t(m->mbCount), f->image->params.mbCount)));
        std::memset(f->quantMap, 0, size_t(m->mbCount) * sizeof(uint32_t));
        std::memset(f->chromaQuantMap, 0, size_t(m->mbCount) * sizeof(uint32_t));
        std::memset(c.reached, 0, size_t(m->mbCount));
        if (core->pictureCounter == 0 && core->pictureSizeCallback)
            core->pictureSizeCallback(core->owner, uint32_t(s.width), uint32_t(s.height));
        started = true;
    }
    int phase = 1;
    const uint32_t fcm = markerFcode(&c);
    if (!headerLost) {
        packets = 1;
        const int dr = m4DecodeVopData(&c, 1);
        if (dr < 0) {
            r = -1;
            phase = 3;
        } else {
            if (dr > 0) ++lostPackets;
            if (c.currentMb >= c.mbCount)
                phase = 2;
            else if (dr == 1 && vopBoundaryAhead(br, fcm))
                phase = 2;
        }
    }

    // Phase 1: the following video packets.
    while (phase == 1) {
        uint16_t se = 0;
        const uint32_t at = bitsPosition(br);
        const int code = syncCheckM4(br, markerFcode(&c), &se);
        if (se && se != BITS_OUT_OF_DATA) {
            r = -1;
            phase = 3;
            break;
        }
        if (code != SYNC_M4_RESYNC) {
            bitsSeek(br, code == SYNC_STUFFING_TO_END ? bitsPosition(br) : at);
            if (c.currentMb < c.mbCount) {
                ++lostPackets;
                markLost(&c, c.currentMb, c.mbCount);
                c.currentMb = c.mbCount;
            }
            r = 1;
            phase = 3;
            break;
        }
        const int32_t before = c.currentMb;
        const int pr = m4StartVideoPacket(&c);
        if (pr < 0) {
            r = -1;
            phase = 3;
            break;
        }
        if (pr == M4_PACKET_REFUSED) {
            if (c.headerLost && bitsPosition(br) <= at) {
                r = 2;
                phase = 3;
            }
            ++packets;
            ++lostPackets;
            continue;
        }
        if (pr == M4_PACKET_AFTER_GAP) {
            ++packets;
            ++lostPackets;
            markLost(&c, before, c.currentMb);
        }
        ++packets;
        const int dr = m4DecodeVopData(&c, c.headerLost);
        if (dr < 0) {
            r = -1;
            phase = 3;
            break;
        }
        if (dr > 0) ++lostPackets;
        if (dr == 0) c.headerLost = 0;
        if (c.currentMb >= c.mbCount) phase = 2;
    }
    if (phase == 2) r = 0;

    // Ending the VOP.
    {
        const uint32_t at = bitsPosition(br);
        uint16_t e = 0;
        if (syncCheckM4(br, 1, &e) == SYNC_M4_VOS_END) core->endOfSequence = 1;
        bitsSeek(br, at);
    }
    if (r == 0 || r == 1) {
        const bool good = lostPackets == 0 ||
                          (c.currentMb > c.mbCount / 2 && packets > 1 && lostPackets < packets);
        r = good ? (lostPackets ? 1 : 0) : 2;
    }
    if (!core->rpsInForce && core->pictureCounter == 0 && (r == -1 || r == 2))
        core->haveReference = 0;
    if (started && etEndPicture(core->errorTracker) < 0) r = -1;

    int32_t decodedAny = 0;
    for (int32_t i = 0; i < c.mbCount && !decodedAny; ++i) decodedAny = c.reached[i];
    const bool keep = r == 0 || r == 1 || (r == 2 && decodedAny);
    if (keep && core->current) {
        if (r != 2 && core->pictureCounter != 0xFFFFFFFFu) ++core->pictureCounter;
        concealUnreached(core, &c);
        coreCompleteQuantMap(core->current->frame->quantMap, c.mbCount, c.quant);
        DecFrame* f = core->current->frame;
        for (int32_t i = 0; i < c.mbCount; ++i) f->chromaQuantMap[i] = f->quantMap[i];
        imageParams(core, r != 2, c.status, m->vopTicks);
        coreKeepSegmentReference(core, uint32_t(m->paddedWidth / 16),
                                 uint32_t(m->paddedHeight / 16), r == 2);
        core->haveReference = 1;
        core->pictureCount = 1;
    } else if (core->current) {
        psRecycleFrame(core->pictureStore, core->current);
        core->current = nullptr;
    }
    return r;
}

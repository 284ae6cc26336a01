// The MPEG-4 Visual VOP driver: one VOP per call, found behind GOV headers, configuration and
// user data (or, when its header was lost, behind a video packet with a header extension), set
// up, decoded packet by packet, and ended by the steps it shares with the H.263 picture driver.
#include "codec/decoder/core/decoder_core.h"
#include "codec/decoder/core/picture_steps.h"

#include "codec/decoder/h263/sync_search.h"
#include "codec/decoder/m4/m4_decode.h"
#include "codec/decoder/m4/m4_internal.h"
#include "codec/decoder/output/picture_store.h"

#include <optional>

namespace
{

// One VOP under way: the packet loop's context and what the packets counted.
struct VopRun {
    DecoderCore* core;
    M4CoreState* m;
    BitBuffer* br;
    uint16_t err = 0;
    M4VopContext c{};
    int headerLost = 0; // the VOP is decoded from its packets' header extensions
    int32_t packets = 0;
    int32_t lostPackets = 0;

    VopRun(DecoderCore* core_, BitBuffer* b) : core(core_), m(core_->m4), br(b)
    {
        c.core = core;
        c.m = m;
        c.br = br;
        c.err = &err;
    }
    VopRun(const VopRun&) = delete;
    VopRun& operator=(const VopRun&) = delete;
};

// What a step decided: nothing when the driver goes on, else the VOP's result.
using StepEnd = std::optional<int>;

// What follows a VOP: a GOV, a VOP, the end code or a configuration or user-data start code.
bool vopBoundaryAhead(BitBuffer* br, uint32_t fcode)
{
    const uint32_t at = bitsPosition(br);
    uint16_t st = 0;
    const int code = syncCheckM4(br, fcode, &st);
    bool yes = code == SYNC_M4_GOV || code == SYNC_M4_VOP || code == SYNC_M4_VOS_END ||
               code == SYNC_M4_USER_DATA || code == SYNC_M4_VO_VOL || m4ConfigStartAhead(br);
    bitsSeek(br, at);
    return yes;
}

// Phase 0: past GOV headers, repeated configuration and user data to a VOP start code, or to a
// video packet whose VOP header was lost.
StepEnd findVop(VopRun& run)
{
    DecoderCore* core = run.core;
    M4CoreState* m = run.m;
    BitBuffer* br = run.br;
    for (int guard = 0;; ++guard) {
        bool found = false;
        uint16_t se = 0;
        const uint32_t fc =
            m->vop.codingType == 1 && m->vop.fcode > 1 ? uint32_t(m->vop.fcode) : 1u;
        const int code = syncCheckM4(br, fc, &se);
        if (se && se != BITS_OUT_OF_DATA) return -1;
        if (code == SYNC_M4_VOP) {
            found = true;
        } else if (code == SYNC_M4_RESYNC) {
            if (!core->havePicture) {
                // A packet without its VOP and nothing to predict from: passed over.
                uint16_t e = 0;
                bitsFlush(1, br, nullptr, nullptr, &e);
                if (m4FindBoundary(br, fc, 0) == SYNC_NONE) return 2;
                continue;
            }
            run.headerLost = 1;
            found = true;
        } else if (code == SYNC_M4_GOV) {
            M4GovHeader gov{};
            uint32_t st = 0;
            const int gr = m4GetGovHeader(br, &run.err, &gov, &st);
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
            m4AppendUserData(m, gov.userData, gov.userDataLength);
        } else if (code == SYNC_M4_VOS_END) {
            core->endOfSequence = 1;
            return 2;
        } else if (code == SYNC_M4_USER_DATA || code == SYNC_M4_VO_VOL || m4ConfigStartAhead(br)) {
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
        if (found) return std::nullopt;
    }
}

// The VOP's set-up (from its header, or from the previous one when it was lost), the packet
// loop's context and the shared start of the picture.
StepEnd setUpVop(VopRun& run)
{
    DecoderCore* core = run.core;
    M4CoreState* m = run.m;
    int32_t quant = 16;
    uint32_t status = 0;
    const int sr = m4SetupVop(core, run.br, &run.err, run.headerLost, &quant, &status);
    if (sr == M4_SETUP_FAILED || sr == M4_SETUP_NO_PICTURE) {
        coreReleaseFrames(core);
        return -1;
    }
    if (sr == M4_SETUP_NOT_CODED) return 2;
    if (sr == M4_SETUP_UNUSABLE && !run.headerLost) {
        // A damaged header: the VOP goes on from a packet with a header extension, if one comes.
        const int code = m4FindBoundary(run.br, 1, 32);
        if (code != SYNC_M4_RESYNC || m->config.resyncMarkerDisable) {
            coreReleaseFrames(core);
            return 2;
        }
        run.headerLost = 1;
    }
    M4VopContext& c = run.c;
    m4ContextFromVop(&c);
    c.mbsPerRow = m->mbsPerRow;
    c.mbCount = m->mbCount;
    c.stride = m->paddedWidth;
    corePlanes(core->current, &c.y, &c.u, &c.v);
    c.quant = quant;
    c.headerLost = run.headerLost;
    c.tag = int32_t(++m->vopCounter & 1023);
    c.rvlc = m->config.dataPartitioned && m->config.reversibleVlc;
    c.quantMap = core->current->frame->quantMap;
    c.codedMap = core->current->frame->image->params.mbMap;
    c.reached = m->reachedMap;
    coreStartPicture(core, c.reached, m->mbCount);
    return std::nullopt;
}

// Phase 1: the next video packet, from its resync marker.
StepEnd decodeNextPacket(VopRun& run)
{
    M4VopContext& c = run.c;
    BitBuffer* br = run.br;
    uint16_t se = 0;
    const uint32_t at = bitsPosition(br);
    const int code = syncCheckM4(br, m4MarkerFcode(&c), &se);
    if (se && se != BITS_OUT_OF_DATA) return -1;
    if (code != SYNC_M4_RESYNC) {
        // The VOP ends before its last macroblock: the rest is one lost packet.
        bitsSeek(br, code == SYNC_STUFFING_TO_END ? bitsPosition(br) : at);
        if (c.currentMb < c.mbCount) {
            ++run.lostPackets;
            m4MarkLost(&c, c.currentMb, c.mbCount);
            c.currentMb = c.mbCount;
        }
        return 1;
    }
    const int32_t before = c.currentMb;
    const int pr = m4StartVideoPacket(&c);
    if (pr < 0) return -1;
    if (pr == M4_PACKET_REFUSED) {
        // Without the VOP header, a refusal that made no progress ends the VOP.
        const bool stuck = c.headerLost && bitsPosition(br) <= at;
        ++run.packets;
        ++run.lostPackets;
        return stuck ? StepEnd(2) : std::nullopt;
    }
    if (pr == M4_PACKET_AFTER_GAP) {
        ++run.packets;
        ++run.lostPackets;
        m4MarkLost(&c, before, c.currentMb);
    }
    ++run.packets;
    const int dr = m4DecodeVopData(&c, c.headerLost);
    if (dr < 0) return -1;
    if (dr > 0) ++run.lostPackets;
    if (dr == 0) c.headerLost = 0;
    if (c.currentMb >= c.mbCount) return 0;
    return std::nullopt;
}

// The VOP's packets: the first one after the VOP header, then the others from their markers.
int decodePackets(VopRun& run)
{
    M4VopContext& c = run.c;
    if (!run.headerLost) {
        const uint32_t fcode = m4MarkerFcode(&c);
        run.packets = 1;
        const int dr = m4DecodeVopData(&c, 1);
        if (dr < 0) return -1;
        if (dr > 0) ++run.lostPackets;
        if (c.currentMb >= c.mbCount) return 0;
        if (dr == 1 && vopBoundaryAhead(run.br, fcode)) return 0;
    }
    for (;;)
        if (const StepEnd end = decodeNextPacket(run)) return *end;
}

// Ends the VOP with the packet loop's result r: a VOP that lost too much serves only as a
// reference; a kept one takes the shared end steps.
int endVop(VopRun& run, int r)
{
    DecoderCore* core = run.core;
    M4VopContext& c = run.c;
    BitBuffer* br = run.br;
    const uint32_t at = bitsPosition(br);
    uint16_t e = 0;
    if (syncCheckM4(br, 1, &e) == SYNC_M4_VOS_END) core->endOfSequence = 1;
    bitsSeek(br, at);
    if (r == 0 || r == 1) {
        const bool good = run.lostPackets == 0 || (c.currentMb > c.mbCount / 2 && run.packets > 1 &&
                                                   run.lostPackets < run.packets);
        r = good ? (run.lostPackets ? 1 : 0) : 2;
    }
    r = coreEndTracking(core, r);
    if (coreKeepsPicture(r, c.reached, c.mbCount) && core->current) {
        coreCompletePicture(core, r, c.reached, c.quant, false);
        coreMarkImage(core, core->current, ImageMarks{run.m->vopTicks, 0, 0, 0, false}, r != 2,
                      c.status);
        coreKeepPicture(core, r);
    } else {
        coreReleaseFrames(core);
    }
    return r;
}

} // namespace

int coreDecodeM4Frame(DecoderCore* core, BitBuffer* br)
{
    core->pictureCount = 0;
    core->current = core->currentB = nullptr;
    if (!core->m4 || core->m4->mbCount <= 0) return -1;
    VopRun run(core, br);
    if (const StepEnd end = findVop(run)) return *end;
    if (const StepEnd end = setUpVop(run)) return *end;
    return endVop(run, decodePackets(run));
}

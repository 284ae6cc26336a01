/*
 * Parses the MPEG-4 configuration, GOV, VOP and video packet headers from the bit reader into
 * plain structs, and places VOP times on a 30 Hz clock. Most values are read through Fields, which
 * remembers a shortage of data so that a parser can test once after several reads. Results are 0
 * for success, 1 for a header that is damaged or cannot be used, -2 for a configuration value
 * outside the accepted set and -3 for a reader failure. VOP and packet headers need the time
 * resolution from the configuration, because it sets the width of their time fields. m4VopTime
 * only computes a time; m4StoreVopTime must record it before the next VOP is timed.
 */
#include "codec/decoder/m4/m4_headers.h"

#include "codec/decoder/h263/vlc_util.h"

#include <cstring>

namespace
{

constexpr uint32_t kVosStart = 0x1B0;
constexpr uint32_t kUserDataStart = 0x1B2;
constexpr uint32_t kGovStart = 0x1B3;
constexpr uint32_t kVisualObjectStart = 0x1B5;
constexpr uint32_t kVopStart = 0x1B6;

// The header readers' field read: 1 with 0x1000 when the data ran out.
struct Fields {
    BitBuffer* br;
    uint16_t* err;
    uint32_t* status;
    bool ok = true;

    uint32_t get(uint32_t n)
    {
        // Once a read has failed, later ones return 0 without touching the reader. The failing
        // read itself passes on whatever bitsGet gave, so a value means nothing until ok has been
        // tested.
        if (!ok) return 0;
        uint32_t v = 0;
        if (!vlcField(n, br, err, &v)) {
            ok = false;
            *status |= DEC_STATUS_DAMAGED;
        }
        return v;
    }
    // A marker bit; false when it is 0 (or the data ran out).
    bool marker() { return get(1) == 1 && ok; }
    uint32_t moduloTimeBase()
    {
        // The 0 that ends the run is consumed too: 1110 gives 3. Running out of data clears ok,
        // which also ends the loop.
        uint32_t count = 0;
        while (ok && get(1) == 1) ++count;
        return count;
    }
};

// The bit reader failed for a reason other than running out of data.
bool readerFailed(const uint16_t* err)
{
    // Running out of data counts as damage (result 1), any other error word as a reader failure
    // (-3).
    return *err != 0 && *err != BITS_OUT_OF_DATA;
}

uint32_t show32(BitBuffer* br)
{
    return vlcPeek(24, br) << 8 | (vlcPeek(32, br) & 0xFF);
}

bool nextIs(BitBuffer* br, uint32_t code)
{
    // Peeked bits past the end count as zeros, so without the length test a final 28 bits of
    // 0x000001B would pass for 0x1B0.
    return br->bitsLeft >= 32 && show32(br) == code;
}

// next_start_code(): a 0 and 1s up to the byte boundary (a whole 0x7F byte when aligned). Absent
// stuffing is tolerated: the start code that follows is what matters.
void skipStuffing(BitBuffer* br)
{
    // n is 1 to 8, the bits left in the current byte. At bit offset 5 it is 3 and the pattern is
    // 011, which is (1 << 2) - 1. Any other bits leave the reader where it was.
    const uint32_t n = 8 - br->bitOffset;
    if (br->bitsLeft < n) return;
    const uint32_t v = vlcPeek(n, br);
    if (v == (1u << (n - 1)) - 1) bits_detail::advance(br, n);
}

// The reader failure is tested first, because it clears ok as well and would otherwise be reported
// as mere damage.
int finish(const Fields& f, const uint16_t* err)
{
    if (readerFailed(err)) return -3;
    return f.ok ? 0 : 1;
}

} // namespace

// The smallest width, at least 1, whose 2^bits reaches n, so that it holds 0 to n - 1: 30 gives 5,
// 99 gives 7, and 0 and 1 both give 1.
int m4FieldBits(uint32_t n)
{
    int bits = 1;
    while (bits < 32 && (uint64_t(1) << bits) < n) ++bits;
    return bits;
}

// Appends at *count without resetting it, so the sections of one configuration collect in the same
// buffer and the caller must zero the count beforehand. Without a user data start code it consumes
// nothing and returns 0.
int m4GetUserData(BitBuffer* br, uint16_t* err, uint8_t* buffer, uint32_t* count, uint32_t* status)
{
    if (!nextIs(br, kUserDataStart)) return 0;
    bits_detail::advance(br, 32);
    // Bytes up to the next start-code prefix (or the end of the data).
    while (br->bitsLeft >= 8) {
        if (br->bitsLeft >= 24 && vlcPeek(24, br) == 1) break;
        uint32_t byte;
        if (!vlcField(8, br, err, &byte)) break;
        // Bytes that no longer fit are dropped but still consumed, so the reader reaches the next
        // start code whatever the length.
        if (*count < M4_USER_DATA_MAX) buffer[*count] = uint8_t(byte);
        if (*count < M4_USER_DATA_MAX) ++*count;
    }
    (void)status;
    return readerFailed(err) ? -3 : 0;
}

namespace
{

// The configuration headers come in order, each but the video object layer's optional. Each
// reader below gives 0 when the next header may follow, else m4GetVolHeaders' result.

// The visual object sequence header: the profile and level, and its user data.
int readSequenceHeader(BitBuffer* br, uint16_t* err, Fields& f, M4Config* c, uint32_t* status)
{
    // An absent header is accepted and leaves profileLevel at the 0 set by m4GetVolHeaders, the
    // same as code 8 below.
    if (!nextIs(br, kVosStart)) return 0;
    bits_detail::advance(br, 32);
    const uint32_t pli = f.get(8);
    if (!f.ok) return finish(f, err);
    if (pli == 8)
        c->profileLevel = 0;
    else if (pli == 1)
        c->profileLevel = 1;
    else
        return -2;
    return m4GetUserData(br, err, c->userData, &c->userDataLength, status);
}

// The visual object header: its priority, the video signal type, its user data; a video object
// or video object layer start code must follow.
int readVisualObject(BitBuffer* br, uint16_t* err, Fields& f, M4Config* c, uint32_t* status)
{
    if (!nextIs(br, kVisualObjectStart)) return 0;
    bits_detail::advance(br, 32);
    if (f.get(1)) {
        // A wrong value that was really read is unsupported (-2); one that came from a shortage of
        // data goes through finish instead. The same test guards the other fixed fields.
        if (f.get(4) != 1) return f.ok ? -2 : finish(f, err);
        c->priority = int32_t(f.get(3));
    }
    if (f.get(4) != 1) return f.ok ? -2 : finish(f, err);
    if (f.get(1)) {
        c->videoFormat = int32_t(f.get(3));
        c->videoRange = int32_t(f.get(1));
        if (f.get(1)) {
            c->colourPrimaries = int32_t(f.get(8));
            c->transferCharacteristics = int32_t(f.get(8));
            c->matrixCoefficients = int32_t(f.get(8));
        }
    }
    if (!f.ok) return finish(f, err);
    skipStuffing(br);
    if (int r = m4GetUserData(br, err, c->userData, &c->userDataLength, status); r != 0) return r;
    if (br->bitsLeft < 32) {
        *status |= DEC_STATUS_DAMAGED;
        return 1;
    }
    const uint32_t next = show32(br);
    // Accepts 0x100 to 0x11F (video object) and 0x120 to 0x12F (video object layer). The code is
    // only peeked at, since the next reader consumes it.
    if ((next >> 5) != 8 && (next >> 4) != 0x12) return 1;
    return 0;
}

// vol_control_parameters: the bit rate and the VBV buffer's size and occupancy, the defaults
// without them.
int readVolControl(Fields& f, M4Config* c, const uint16_t* err)
{
    // The defaults are stored before any flag is read, so they also stand when the parameters are
    // present but carry no VBV part.
    c->bitRate = 65536;
    c->vbvBufferSize = 5 * 16384;
    c->vbvOccupancy = 5 * 10880;
    if (!f.get(1)) return 0;
    if (f.get(2) != 1) return f.ok ? -2 : finish(f, err);
    f.get(1); // low_delay
    if (!f.get(1)) return 0;
    // vbv_parameters: latter_half_vbv_buffer_size has no marker after it.
    const uint32_t rateHigh = f.get(15);
    // A marker of 0 leaves ok set, so finish alone would return 0 and the caller would carry on;
    // this form turns it into 1 and keeps -3 for a reader failure.
    if (!f.marker()) return finish(f, err) < 0 ? -3 : 1;
    const uint32_t rateLow = f.get(15);
    if (!f.marker()) return finish(f, err) < 0 ? -3 : 1;
    const uint32_t bufHigh = f.get(15);
    if (!f.marker()) return finish(f, err) < 0 ? -3 : 1;
    const uint32_t bufLow = f.get(3);
    const uint32_t occHigh = f.get(11);
    if (!f.marker()) return finish(f, err) < 0 ? -3 : 1;
    const uint32_t occLow = f.get(15);
    if (!f.marker()) return finish(f, err) < 0 ? -3 : 1;
    // The split fields are joined and scaled to their units: a high part of 1 and a low part of 2
    // make 10 buffer units, or 163840. Nothing is stored until the last marker has been checked,
    // so a failure leaves the defaults.
    c->bitRate = ((rateHigh << 15) + rateLow) * 400u;
    c->vbvBufferSize = (bufHigh * 8 + bufLow) * 16384u;
    c->vbvOccupancy = ((occHigh << 15) + occLow) * 64u;
    return 0;
}

// The video object layer header from its start code to its user data: the clock, the size and
// the tools, of which only the simple profile's are accepted.
int readVolHeader(BitBuffer* br, uint16_t* err, Fields& f, M4Config* c, uint32_t* status)
{
    if (br->bitsLeft < 32) {
        *status |= DEC_STATUS_DAMAGED;
        return 1;
    }
    if ((show32(br) >> 4) != 0x12) return 1;
    // Only 28 of the 32 bits are skipped, as the last four are the layer's id: 0x123 gives 3.
    bits_detail::advance(br, 28);
    c->videoObjectLayerId = int32_t(f.get(4));
    c->randomAccessibleVol = uint8_t(f.get(1));
    if (f.get(8) != 1) return f.ok ? -2 : finish(f, err);
    if (f.get(1)) {
        if (f.get(4) != 1) return f.ok ? -2 : finish(f, err);
        c->priority = int32_t(f.get(3));
    }
    c->aspectRatioInfo = int32_t(f.get(4));
    // The value 15 announces 16 more bits of explicit aspect ratio, which must be consumed to keep
    // the following fields in step.
    if (c->aspectRatioInfo == 15) f.get(16);
    if (int r = readVolControl(f, c, err); r != 0) return r;
    if (f.get(2) != 0) return f.ok ? -2 : finish(f, err);
    if (!f.marker()) return finish(f, err) < 0 ? -3 : 1;
    c->timeResolution = int32_t(f.get(16));
    if (!f.marker()) return finish(f, err) < 0 ? -3 : 1;
    if (c->timeResolution == 0) return -2;
    c->fixedVopRate = uint8_t(f.get(1));
    if (c->fixedVopRate)
        c->fixedVopTimeIncrement = f.get(uint32_t(m4FieldBits(uint32_t(c->timeResolution))));
    if (!f.marker()) return finish(f, err) < 0 ? -3 : 1;
    c->width = int32_t(f.get(13));
    if (!f.marker()) return finish(f, err) < 0 ? -3 : 1;
    c->height = int32_t(f.get(13));
    if (!f.marker()) return finish(f, err) < 0 ? -3 : 1;
    if (c->width == 0 || c->height == 0 || c->width > M4_MAX_DIMENSION ||
        c->height > M4_MAX_DIMENSION)
        return -2;
    const uint32_t interlaced = f.get(1);
    const uint32_t obmcDisable = f.get(1);
    const uint32_t sprite = f.get(1);
    const uint32_t not8Bit = f.get(1);
    const uint32_t quantType = f.get(1);
    const uint32_t complexityDisable = f.get(1);
    // The six flags are judged only after all have been read, so truncated data is reported as
    // damage and not as an unsupported feature.
    if (!f.ok) return finish(f, err);
    if (interlaced || !obmcDisable || sprite || not8Bit || quantType || !complexityDisable)
        return -2;
    c->resyncMarkerDisable = uint8_t(f.get(1));
    c->dataPartitioned = uint8_t(f.get(1));
    if (c->dataPartitioned) c->reversibleVlc = uint8_t(f.get(1));
    const uint32_t scalability = f.get(1);
    if (!f.ok) return finish(f, err);
    // Data partitioning is refused when resync markers are disabled.
    if (scalability || (c->dataPartitioned && c->resyncMarkerDisable)) return -2;
    skipStuffing(br);
    return m4GetUserData(br, err, c->userData, &c->userDataLength, status);
}

} // namespace

int m4GetVolHeaders(BitBuffer* br, uint16_t* err, M4Config* c, uint32_t* status)
{
    std::memset(c, 0, sizeof *c);
    // These values stand when the stream has no visual object header or that header leaves out the
    // signal description.
    c->videoFormat = 5;
    c->colourPrimaries = c->transferCharacteristics = c->matrixCoefficients = 1;
    Fields f{br, err, status};
    if (int r = readSequenceHeader(br, err, f, c, status); r != 0) return r;
    if (int r = readVisualObject(br, err, f, c, status); r != 0) return r;
    // The video object start code is optional and holds the id in its low five bits: 0x105 gives
    // 5.
    if (br->bitsLeft >= 32 && (show32(br) >> 5) == 8) {
        bits_detail::advance(br, 27);
        c->videoObjectId = int32_t(f.get(5));
    }
    return readVolHeader(br, err, f, c, status);
}

int m4GetGovHeader(BitBuffer* br, uint16_t* err, M4GovHeader* gov, uint32_t* status)
{
    // m4GetUserData appends, so the length has to start from 0 for each GOV.
    gov->userDataLength = 0;
    Fields f{br, err, status};
    if (f.get(32) != kGovStart) return finish(f, err) < 0 ? -3 : 1;
    const uint32_t hours = f.get(5);
    const uint32_t minutes = f.get(6);
    if (!f.marker()) return finish(f, err) < 0 ? -3 : 1;
    const uint32_t seconds = f.get(6);
    gov->closedGov = uint8_t(f.get(1));
    gov->brokenLink = uint8_t(f.get(1));
    if (!f.ok) return finish(f, err);
    // The time code is in whole seconds: 1:02:03 becomes 3723.
    gov->timeCode = hours * 3600 + minutes * 60 + seconds;
    if (gov->brokenLink && !gov->closedGov) return 1;
    skipStuffing(br);
    return m4GetUserData(br, err, gov->userData, &gov->userDataLength, status);
}

int m4GetVopHeader(BitBuffer* br, uint16_t* err, const M4VopHeaderArgs* args, M4VopHeader* h,
                   uint32_t* status)
{
    *status = 0;
    std::memset(h, 0, sizeof *h);
    // An I-VOP carries no fcode, so it keeps this 1; roundingType likewise stays 0.
    h->fcode = 1;
    Fields f{br, err, status};
    if (f.get(32) != kVopStart) return finish(f, err) < 0 ? -3 : 1;
    h->codingType = int32_t(f.get(2));
    if (!f.ok) return finish(f, err);
    if (h->codingType > 1) return 1;
    h->moduloTimeBase = f.moduloTimeBase();
    if (!f.marker()) return finish(f, err) < 0 ? -3 : 1;
    h->timeIncrement = f.get(uint32_t(m4FieldBits(uint32_t(args->timeResolution))));
    if (!f.marker()) return finish(f, err) < 0 ? -3 : 1;
    h->vopCoded = uint8_t(f.get(1));
    if (!f.ok) return finish(f, err);
    // A VOP that is not coded also returns 1, but with *status still 0 and its time fields already
    // filled in. Its header ends here, so the quantiser fields stay 0.
    if (!h->vopCoded) return 1;
    if (h->codingType == 1) h->roundingType = int32_t(f.get(1));
    h->intraDcVlcThr = int32_t(f.get(3));
    h->quant = int32_t(f.get(5));
    if (h->codingType == 1) h->fcode = int32_t(f.get(3));
    return finish(f, err);
}

int m4GetVideoPacketHeader(BitBuffer* br, uint16_t* err, const M4PacketHeaderArgs* args,
                           M4PacketHeader* h, uint32_t* status)
{
    std::memset(h, 0, sizeof *h);
    h->fcode = 1;
    Fields f{br, err, status};
    // The marker's zero run grows with fcode in a P-VOP: fcode 3 means 18 zeros before the 1,
    // while an I-VOP has 16. The caller's fcode must be the current VOP's, or the marker is not
    // recognised.
    const uint32_t zeros =
        args->codingType == 1 ? 16 + uint32_t(args->fcode > 1 ? args->fcode - 1 : 0) : 16;
    if (f.get(zeros) != 0 || f.get(1) != 1) {
        if (readerFailed(err)) return -3;
        *status |= DEC_STATUS_DAMAGED;
        return 1;
    }
    // The width follows the picture size: 99 macroblocks take 7 bits.
    const uint32_t mbBits = uint32_t(m4FieldBits(uint32_t(args->mbCount)));
    h->mbNumber = int32_t(f.get(mbBits));
    h->quant = int32_t(f.get(5));
    h->hec = uint8_t(f.get(1));
    if (h->hec) {
        h->moduloTimeBase = f.moduloTimeBase();
        if (!f.marker()) goto damaged;
        h->timeIncrement = f.get(uint32_t(m4FieldBits(uint32_t(args->timeResolution))));
        if (!f.marker()) goto damaged;
        h->codingType = int32_t(f.get(2));
        if (f.ok && h->codingType > 1) goto damaged;
        h->intraDcVlcThr = int32_t(f.get(3));
        if (h->codingType == 1) h->fcode = int32_t(f.get(3));
    } else {
        // Without the extension only the coding type is carried over from the caller; the times
        // and intraDcVlcThr stay 0 and fcode stays 1, so they do not describe the VOP.
        h->codingType = args->codingType;
    }
    if (f.ok) return 0;
damaged:
    // A zero marker or a bad coding type has not touched *status, so the damage bit is set here
    // for every path except a reader failure.
    if (readerFailed(err)) return -3;
    *status |= DEC_STATUS_DAMAGED;
    return 1;
}

int m4VopTime(const M4Timeline* line, uint32_t moduloTimeBase, uint32_t increment,
              int32_t resolution, M4VopTime* out)
{
    const int64_t res = resolution > 0 ? resolution : 1;
    // The previous time in units of 1/res second. Comparing integers avoids rounding, but assumes
    // that the stored increment used the same resolution.
    const int64_t prevExact = line->seconds * res + line->increment;
    for (int extra = 0; extra <= 4; ++extra) {
        const int64_t seconds = line->seconds + int64_t(moduloTimeBase) + extra;
        const int64_t exact = seconds * res + increment;
        // The coded time is taken as it is unless a previous nonzero time is not earlier. Then one
        // to four seconds are added until it advances: at resolution 30, after 10 s + 20 (320), a
        // VOP at 10 s + 5 (305) becomes 11 s + 5 (335). If four are not enough, the result is 1
        // and *out is untouched.
        if (extra == 0 && !(line->haveTime && prevExact > 0 && exact <= prevExact)) {
            // fall through to accept
        } else if (extra == 0 || exact <= prevExact) {
            continue;
        }
        out->seconds = seconds;
        // The conversion truncates, so 0.001 is added to keep a product just below a whole tick,
        // such as 334.9999999, from losing one.
        out->ticks =
            uint32_t(int64_t((double(seconds) + double(increment) / double(res)) * 30.0 + 0.001));
        return 0;
    }
    return 1;
}

// The seconds include any that m4VopTime added, so later VOPs count from the corrected time. The
// increment must be the one given to m4VopTime.
void m4StoreVopTime(M4Timeline* line, const M4VopTime* time, uint32_t increment)
{
    line->seconds = time->seconds;
    line->increment = increment;
    line->ticks = time->ticks;
    line->haveTime = 1;
}

#include "codec/decoder/h263/h263_picture_header.h"

#include "codec/decoder/h263/vlc_util.h"

#include <cstring>

namespace
{

constexpr int kRead = 0;
constexpr int kRefuse = 1;
constexpr int kFail = -3;

// Reads the header's fields through the caller's bit operations, counting them into bitsRead.
struct HeaderBits {
    BitBuffer* br;
    uint16_t* err;
    const HeaderReadArgs* args;
    H263PictureHeader* h;
    bool failed = false;

    uint32_t get(uint32_t n)
    {
        if (failed) return 0;
        uint32_t got = 0;
        const uint32_t v = args->getBits(n, br, &got, nullptr, err);
        h->bitsRead += int32_t(got);
        if (got != n) failed = true;
        return v;
    }
    bool skip(uint32_t n)
    {
        while (n > 0 && !failed) {
            const uint32_t step = n > 32 ? 32 : n;
            uint32_t got = 0;
            args->skipBits(step, br, &got, nullptr, err);
            h->bitsRead += int32_t(got);
            if (got != step) failed = true;
            n -= step;
        }
        return !failed;
    }
};

// Pixel aspect ratios of PAR codes 1..5 (Table 6 of H.263).
constexpr int32_t kPar[6][2] = {{0, 0}, {1, 1}, {12, 11}, {10, 11}, {16, 11}, {40, 33}};

// OPPTYPE, the optional part of PLUSPTYPE with UFEP 1: the source format and the options.
int readOptionalPart(HeaderBits& b, H263PictureHeader* h)
{
    const int32_t format = int32_t(b.get(3));
    const uint32_t opp = b.get(15);
    if (b.failed) return kFail;
    if (format == 0 || format == 7) return kRefuse;
    h->customClock = (opp >> 14) & 1;
    h->umv = (opp >> 13) & 1;
    h->sac = (opp >> 12) & 1;
    h->ap = (opp >> 11) & 1;
    h->aic = (opp >> 10) & 1;
    h->df = (opp >> 9) & 1;
    h->ss = (opp >> 8) & 1;
    h->rps = (opp >> 7) & 1;
    h->isd = (opp >> 6) & 1;
    h->aiv = (opp >> 5) & 1;
    h->mq = (opp >> 4) & 1;
    if ((opp & 15) != 8) return kRefuse;
    if (h->sac && (h->aiv || h->mq || h->umv)) return kRefuse;
    if (format == 6)
        h->customFormat = 1;
    else
        h263FormatToSize(format, &h->width, &h->height);
    return kRead;
}

// CPFMT and EPAR: the custom picture format's pixel aspect ratio and size.
int readCustomFormat(HeaderBits& b, H263PictureHeader* h)
{
    const uint32_t par = b.get(4);
    const uint32_t pwi = b.get(9);
    const uint32_t marker = b.get(1);
    const uint32_t phi = b.get(9);
    if (b.failed) return kFail;
    if (par == 15) {
        h->parWidth = int32_t(b.get(8));
        h->parHeight = int32_t(b.get(8));
        if (b.failed) return kFail;
        if (h->parWidth == 0 || h->parHeight == 0) return kRefuse;
    } else if (par >= 1 && par <= 5) {
        h->parWidth = kPar[par][0];
        h->parHeight = kPar[par][1];
    } else {
        return kRefuse;
    }
    if (marker != 1 || phi == 0 || phi > 288) return kRefuse;
    h->width = int32_t(pwi + 1) * 4;
    h->height = int32_t(phi) * 4;
    return kRead;
}

int readPlusPtype(HeaderBits& b, H263PictureHeader* h)
{
    const HeaderReadArgs* args = b.args;
    h->plusPtype = 1;
    h->ufep = int32_t(b.get(3));
    if (b.failed) return kFail;
    if (h->ufep > 1) return kRefuse;
    if (h->ufep == 1) {
        if (const int r = readOptionalPart(b, h); r != kRead) return r;
    }
    // MPPTYPE
    h->pictureType = int32_t(b.get(3));
    const uint32_t mpp = b.get(6);
    if (b.failed) return kFail;
    if (h->pictureType > 5) return kRefuse;
    h->rpr = (mpp >> 5) & 1;
    h->rru = (mpp >> 4) & 1;
    h->roundingType = (mpp >> 3) & 1;
    if ((mpp & 7) != 1) return kRefuse;
    if ((h->rpr || h->rru) && (h->pictureType == 0 || h->pictureType == 4)) return kRefuse;

    h->cpm = int32_t(b.get(1));
    if (h->cpm) h->psbi = int32_t(b.get(2));
    if (b.failed) return kFail;

    if (h->customFormat) {
        if (const int r = readCustomFormat(b, h); r != kRead) return r;
    }
    if (h->customClock) {
        const uint32_t code = b.get(1);
        const uint32_t divisor = b.get(7);
        if (b.failed) return kFail;
        if (divisor == 0) return kRefuse;
        h->clockNumerator = 1800000;
        h->clockDenominator = int32_t(divisor * (1000 + code));
    }
    if (h->customClock || (h->ufep == 0 && args->customClockInForce)) {
        h->tr |= int32_t(b.get(2)) << 8;
        if (b.failed) return kFail;
    }
    if (h->umv) {
        // UUI: 1 -> 1, 01 -> 0, 00 refused.
        if (b.get(1) == 1) {
            h->uui = 1;
        } else {
            const uint32_t second = b.get(1);
            if (b.failed) return kFail;
            if (second != 1) return kRefuse;
            h->uui = 0;
        }
        if (b.failed) return kFail;
    }
    if (h->ss) {
        h->rectangularSlices = int32_t(b.get(1));
        h->arbitrarySliceOrder = int32_t(b.get(1));
        if (b.failed) return kFail;
    }
    if (h->isd && !h->rectangularSlices) return kRefuse;
    if (args->scalabilityInForce) {
        h->elnum = int32_t(b.get(4));
        if (h->ufep == 1) h->rlnum = int32_t(b.get(4));
        if (b.failed) return kFail;
    }
    if (h->rps) {
        const int32_t rpsmf = int32_t(b.get(3));
        if (b.failed) return kFail;
        if (rpsmf < 4) return kRefuse;
        h->rpsMessageMode = rpsmf - 4;
    }
    if ((args->rpsInForce && h->ufep == 0) || h->rps) {
        h->trpi = int32_t(b.get(1));
        if (h->trpi) h->trp = int32_t(b.get(10));
        // BCI: 01; a 1 would carry a back-channel message in the header.
        const uint32_t bci = b.get(1);
        if (b.failed) return kFail;
        if (bci == 1) return kRefuse;
        const uint32_t second = b.get(1);
        if (b.failed) return kFail;
        if (second != 1) return kRefuse;
    }
    if (h->rpr) return kRefuse;
    return kRead;
}

} // namespace

void h263FormatToSize(int32_t format, int32_t* width, int32_t* height)
{
    static constexpr int32_t kSizes[6][2] = {{0, 0},     {128, 96},  {176, 144},
                                             {352, 288}, {704, 576}, {1408, 1152}};
    if (format < 1 || format > 5) return;
    *width = kSizes[format][0];
    *height = kSizes[format][1];
}

int h263GetPictureHeader(BitBuffer* br, uint16_t* err, const HeaderReadArgs* args,
                         H263PictureHeader* h, uint32_t* status)
{
    std::memset(h, 0, sizeof(*h));
    *status = 0;
    h->clockNumerator = 3003;
    h->clockDenominator = 100;
    HeaderBits b{br, err, args, h};
    if (args->bitsToSkip > 0 && !b.skip(uint32_t(args->bitsToSkip))) return kFail;
    if (!b.skip(22)) return kFail; // PSC
    h->tr = int32_t(b.get(8));
    const uint32_t ptype = b.get(5);
    if (b.failed) return kFail;
    if ((ptype >> 3) != 2) return kRefuse; // a 1 then a 0
    h->splitScreen = (ptype >> 2) & 1;
    h->documentCamera = (ptype >> 1) & 1;
    h->freezeRelease = ptype & 1;
    const int32_t format = int32_t(b.get(3));
    if (b.failed) return kFail;
    if (format == 0 || format == 6) return kRefuse;
    if (format != 7) {
        h263FormatToSize(format, &h->width, &h->height);
        const uint32_t bits = b.get(5);
        if (b.failed) return kFail;
        h->pictureType = int32_t(bits >> 4);
        h->umv = (bits >> 3) & 1;
        h->sac = (bits >> 2) & 1;
        h->ap = (bits >> 1) & 1;
        if (bits & 1) {
            if (h->pictureType == 0) return kRefuse;
            h->pictureType = 8;
        }
    } else {
        const int r = readPlusPtype(b, h);
        if (r != kRead) return r;
    }
    h->pquantBitPosition = h->bitsRead;
    h->pquant = int32_t(b.get(5));
    if (b.failed) return kFail;
    if (h->pquant == 0) return kRefuse;
    if (!h->plusPtype) {
        h->cpm = int32_t(b.get(1));
        if (h->cpm) h->psbi = int32_t(b.get(2));
        if (b.failed) return kFail;
    }
    if (h->pictureType == 8 || h->pictureType == 2) {
        const bool longTrb = h->customClock || args->customClockInForce;
        h->trb = int32_t(b.get(longTrb ? 5 : 3));
        h->dbquant = int32_t(b.get(2));
        if (b.failed) return kFail;
        if (h->trb == 0) return kRefuse;
    }
    return kRead;
}

void h263ClearSei(SeiInfo* info)
{
    std::memset(info, 0, sizeof(*info));
    info->snapshotLevel = 0xFF;
    info->layer = -1;
    info->repetitionBytes = 2;
}

int h263GetSeiFunction(BitBuffer* br, uint16_t* err, int32_t* ftype, int32_t* dsize,
                       uint8_t data[15], int32_t* end, uint32_t* status)
{
    *end = 0;
    uint32_t v;
    auto outOfData = [&]() {
        if (*err != BITS_OUT_OF_DATA) return -3;
        *status |= DEC_STATUS_DAMAGED;
        return 1;
    };
    if (!vlcField(1, br, err, &v)) return outOfData();
    if (v == 0) {
        *end = 1;
        return 0;
    }
    if (!vlcField(8, br, err, &v)) return outOfData();
    *ftype = int32_t(v >> 4);
    *dsize = int32_t(v & 15);
    for (int32_t i = 0; i < *dsize; ++i) {
        if (!vlcField(9, br, err, &v)) return outOfData();
        if ((v >> 8) != 1) {
            *status |= DEC_STATUS_DAMAGED;
            return 1;
        }
        data[i] = uint8_t(v);
    }
    return 0;
}

int h263SkipPsupp(BitBuffer* br, uint16_t* err, uint32_t* status)
{
    for (;;) {
        uint32_t pei;
        if (!vlcField(1, br, err, &pei) || (pei == 1 && !vlcConsume(8, br, err))) {
            if (*err != BITS_OUT_OF_DATA) return -3;
            *status |= DEC_STATUS_DAMAGED;
            return 1;
        }
        if (pei == 0) return 0;
    }
}

int h263SkipUnsupportedSei(BitBuffer* br, uint16_t* err, int32_t plusPtypeUsed, int32_t* end,
                           uint32_t* status)
{
    *end = 1;
    if (plusPtypeUsed) {
        *status |= DEC_STATUS_DAMAGED;
        return 1;
    }
    return h263SkipPsupp(br, err, status);
}

namespace
{

// Where a run of picture messages stands: CONT 1 on the last one asks for another of its type.
struct MessageRun {
    bool continued = false;
    int32_t type = -1;
};

// A picture message (FTYPE 14) of dsize bytes: our snapshot and layer messages, and the header
// repetition, whose bytes are kept. False for one this decoder does not take.
bool takePictureMessage(const uint8_t* data, int32_t dsize, int32_t expectedLayerCount,
                        SeiInfo* info, MessageRun* run)
{
    if (dsize < 1) return false;
    const int cont = data[0] >> 7;
    const int ebit = (data[0] >> 4) & 7;
    const int mtype = data[0] & 15;
    // One conjunction of the three conditions: our own layer message (MTYPE 0, EBIT 0) and its
    // header repetition (MTYPE 7, EBIT nonzero, not continued) pass.
    if ((mtype == 0 || mtype > 5) && ebit != 0 && (cont == 1 || dsize == 1)) return false;
    if (run->continued && mtype != run->type) return false;
    bool handled = true;
    if (mtype == 0 && dsize >= 3 && data[1] == 'S' && data[2] == 's') {
        handled = dsize == 4;
        if (handled) info->snapshotLevel = data[3];
    } else if (mtype == 0 && dsize >= 3 && data[1] == 'S' && data[2] == 'l') {
        handled = dsize == 4;
        if (handled) {
            const int32_t count = data[3] & 15;
            if (count < 2 || (expectedLayerCount >= 0 && count != expectedLayerCount)) {
                handled = false;
            } else {
                info->layer = data[3] >> 4;
                info->layerCount = count;
            }
        }
    } else if (mtype == 7) {
        for (int32_t i = 1; i < dsize; ++i) {
            if (info->repetitionBytes < kSeiRepetitionBytes) {
                info->repetition[info->repetitionBytes++] = data[i];
                info->repetitionLastBits = 8 - ebit;
            } else {
                info->repetitionLastBits = 8;
                info->repetitionTruncated = 1;
            }
        }
    }
    if (handled) {
        run->continued = cont == 1;
        run->type = mtype;
    }
    return handled;
}

} // namespace

int h263GetSei(BitBuffer* br, uint16_t* err, int32_t plusPtypeUsed, int32_t expectedLayerCount,
               SeiInfo* info, uint32_t* status)
{
    h263ClearSei(info);
    MessageRun messages;
    bool ignoreNext = false; // after an extended-type function
    for (;;) {
        int32_t ftype = 0, dsize = 0, end = 0;
        uint8_t data[15];
        int r = h263GetSeiFunction(br, err, &ftype, &dsize, data, &end, status);
        if (r != 0) return r;
        if (end) {
            // PSUPP ended inside a continued picture message.
            if (messages.continued && plusPtypeUsed) {
                *status |= DEC_STATUS_DAMAGED;
                return 1;
            }
            return 0;
        }
        if (ignoreNext) {
            ignoreNext = false;
            continue;
        }
        bool handled = true;
        switch (ftype) {
        case 0:
            handled = false;
            break;
        case 1:
            handled = dsize == 0;
            break;
        case 2:
            handled = dsize == 0;
            if (handled) info->fullFreeze = 1;
            break;
        case 3:
        case 5:
        case 8:
        case 9:
        case 10:
        case 11:
            handled = dsize == 4;
            break;
        case 4:
        case 7:
            handled = dsize == 8;
            break;
        case 6:
            handled = dsize == 4;
            if (handled) {
                info->snapshot = 1;
                info->snapshotId = uint32_t(data[0]) | uint32_t(data[1]) << 8 |
                                   uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
            }
            break;
        case 12:
            handled = dsize >= 1 && dsize <= 9;
            break;
        case 13:
            handled = dsize == 1;
            break;
        case 15:
            handled = dsize == 0;
            ignoreNext = handled;
            break;
        case 14:
            handled = takePictureMessage(data, dsize, expectedLayerCount, info, &messages);
            break;
        default:
            handled = false;
            break;
        }
        if (!handled) return h263SkipUnsupportedSei(br, err, plusPtypeUsed, &end, status);
    }
}

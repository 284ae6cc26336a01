/*
 * Decodes macroblock headers: lookup tables built at compile time turn variable-length codes into
 * values, small readers decode one syntax element each, and the intra and inter header functions
 * call those readers in bitstream order. The order matters because the fields already read decide
 * which ones follow. A reader returns 0, 1 for damaged data or -3 for a failed consume, and a
 * non-zero result goes straight up, leaving the header partly filled. The status word is only
 * added to here, so the caller has to clear it.
 */
#include "codec/decoder/h263/mb_header.h"

#include "codec/decoder/h263/vlc_util.h"

#include <cstring>

namespace
{

// H.263 Tables 7, 8 and 13, shared with the encoder's writers (Table 8 up to index 19; the
// INTER4V+Q codes are read in vlcGetMcbpcInter).
static_assert(kH263McbpcIntraStuffing == MCBPC_INTRA_STUFFING &&
              kH263McbpcInterStuffing == MCBPC_INTER_STUFFING);
// Indexed by the next 9 bits (6 for CBPY); lookUp takes an entry of length 0 to mean that no code
// starts that way.
constexpr auto kMcbpcIntra = vlcBuildTable<9>(kH263McbpcIntraCodes);
constexpr auto kMcbpcInter = vlcBuildTable<9>(kH263McbpcInterCodes);
constexpr auto kCbpy = vlcBuildTable<6>(kH263CbpyCodes);

// H.263 Table 14 and ISO/IEC 14496-2 Table B-12 by magnitude, each but 0 with its sign bit
// (1 negative), as MVD in tenths of a sample. Two small tables in place of one of 2^13 entries,
// which would take most of the first-level cache that the coefficient tables need: codes of up
// to 8 bits by the next 8 bits; the longer ones, which all start with five zeros, by the 8 bits
// after those.
struct MvdTable {
    // Entries that no code reaches keep length 0, which vlcGetMvd relies on to tell a miss.
    std::array<VlcEntry<int16_t>, 256> shortCodes{};
    std::array<VlcEntry<int16_t>, 256> longCodes{};
};

// Copies each signed code into all the entries whose index starts with it. The prefix 01 for
// magnitude 1 becomes 010 for +5 and 011 for -5; both have 3 bits, so each fills 2^5 = 32 short
// entries, from 64 and from 96.
constexpr MvdTable buildMvdTable()
{
    MvdTable t;
    for (const auto& c : kH263MvdCodes) {
        const int m = c.value;
        const char* p = c.bits;
        const unsigned plen = vlcCodeLength(p);
        const uint32_t pval = vlcCodeValue(p);
        for (int sign = 0; sign < (m == 0 ? 1 : 2); ++sign) {
            const unsigned len = m == 0 ? plen : plen + 1;
            const uint32_t code = m == 0 ? pval : (pval << 1) | uint32_t(sign);
            const bool isShort = len <= 8;
            // Thrown during constant evaluation, this stops the build. The test for five leading
            // zeros also keeps the index below 256 once the code is widened to 13 bits.
            if (!isShort && (len > 13 || (code >> (len - 5)) != 0))
                throw "a long MVD code outside the second table";
            auto& table = isShort ? t.shortCodes : t.longCodes;
            const unsigned span = isShort ? 8 - len : 13 - len;
            const uint32_t first = code << span;
            for (uint32_t i = 0; i < (uint32_t(1) << span); ++i) {
                table[first + i].value = int16_t(sign ? -5 * m : 5 * m);
                table[first + i].length = uint8_t(len);
            }
        }
    }
    return t;
}
constexpr MvdTable kMvd = buildMvdTable();

// H.263 Table 12: DQUANT.
constexpr int kDquantChange[4] = {-1, -2, 1, 2};

// H.263 Table T.1: the QUANT change of the two-bit Annex T DQUANT codes 10 and 11, by QUANT.
constexpr int annexTChange(int quant, int column)
{
    // Column 0 is the code 10, column 1 the code 11. For QUANT 1 to 31 the sum stays in that range
    // (1 + 2 = 3, 28 + 3 = 31, 31 - 5 = 26), so vlcGetDquant needs no clamp after adding it.
    if (quant <= 1) return column ? 1 : 2;
    if (quant <= 10) return column ? 1 : -1;
    if (quant <= 20) return column ? 2 : -2;
    if (quant <= 28) return column ? 3 : -3;
    if (quant == 29) return column ? 2 : -3;
    if (quant == 30) return column ? 1 : -3;
    return column ? -5 : -3;
}

// A fixed-length field. Running out of data inside it makes the macroblock damaged.
int readBits(BitBuffer* br, uint16_t* err, uint32_t n, uint32_t* value, uint32_t* status)
{
    // Unlike a failed vlcConsume in lookUp, a failed read here gives 1, not -3.
    if (vlcField(n, br, err, value)) return 0;
    *status |= DEC_STATUS_DAMAGED;
    return 1;
}

int invalid(uint32_t* status)
{
    *status |= DEC_STATUS_DAMAGED;
    return 1;
}

// Peeks LookBits bits but consumes just the length of the code found, so an unknown code leaves
// the reader where it was. The peek reports no failure; a shortage of data shows in the consume,
// as -3.
template <unsigned LookBits>
int lookUp(BitBuffer* br, uint16_t* err,
           const std::array<VlcEntry<int8_t>, (1u << LookBits)>& table, int32_t* out,
           uint32_t* status)
{
    const auto& e = table[vlcPeek(LookBits, br)];
    if (e.length == 0) return invalid(status);
    if (!vlcConsume(e.length, br, err)) return -3;
    *out = e.value;
    return 0;
}

// Types 3 and 4 are intra, 4 with DQUANT; the same numbers are set by mbGetIntraHeader.
bool isIntraType(int32_t mbType)
{
    return mbType == 3 || mbType == 4;
}
bool hasDquant(int32_t mbType)
{
    return mbType == 1 || mbType == 4 || mbType == 5;
}

// One pair of differences: the reversible code of Annex D with PLUSPTYPE, the MPEG-4 code, or
// the H.263 code.
int readMvdPair(BitBuffer* br, uint16_t* err, const InterMbHeaderArgs* a, bool allowMpeg4,
                int32_t* x, int32_t* y, uint32_t* status)
{
    int r;
    if (a->plusPtype && a->umv) {
        if ((r = vlcGetMvdRvlc(br, err, x, status)) != 0) return r;
        if ((r = vlcGetMvdRvlc(br, err, y, status)) != 0) return r;
        // A difference of 5 is coded 000, so this pair makes a run of six zeros.
        if (*x == 5 && *y == 5) {
            // Start-code emulation prevention: the pair (0.5, 0.5) is followed by a 1.
            uint32_t bit;
            if ((r = readBits(br, err, 1, &bit, status)) != 0) return r;
            if (bit != 1) return invalid(status);
        }
        return 0;
    }
    // allowMpeg4 is false for the B vector of a PB macroblock, which then takes the plain H.263
    // code.
    if (allowMpeg4 && a->isMpeg4) {
        if ((r = vlcGetMvdFcode(br, err, a->fcode, x, status)) != 0) return r;
        return vlcGetMvdFcode(br, err, a->fcode, y, status);
    }
    if ((r = vlcGetMvd(br, err, x, status)) != 0) return r;
    return vlcGetMvd(br, err, y, status);
}

// The three-word code 0, 10, 11 as 0, 1, 2.
int readZeroTenEleven(BitBuffer* br, uint16_t* err, int32_t* value, uint32_t* status)
{
    uint32_t bit;
    int r;
    if ((r = readBits(br, err, 1, &bit, status)) != 0) return r;
    if (bit == 0) {
        *value = 0;
        return 0;
    }
    if ((r = readBits(br, err, 1, &bit, status)) != 0) return r;
    *value = 1 + int32_t(bit);
    return 0;
}

} // namespace

int vlcGetMcbpcIntra(BitBuffer* br, uint16_t* err, int32_t* mcbpc, uint32_t* status)
{
    return lookUp<9>(br, err, kMcbpcIntra, mcbpc, status);
}

// Looks at 13 bits, the longest code. If the top nine are not all zero the ordinary table decides;
// otherwise just the four long codes are left, and they need PLUSPTYPE, four vectors or DF, and a
// macroblock other than the first. Their indices lie above the stuffing index, a gap that
// mbGetInterHeader closes.
int vlcGetMcbpcInter(BitBuffer* br, uint16_t* err, int32_t plusPtype, int32_t fourMvAllowedOrDf,
                     int32_t firstMb, int32_t* mcbpc, uint32_t* status)
{
    const uint32_t look = vlcPeek(13, br);
    if ((look >> 4) != 0) return lookUp<9>(br, err, kMcbpcInter, mcbpc, status);
    if (!plusPtype || !fourMvAllowedOrDf || firstMb) return invalid(status);
    // Nine zero bits: the INTER4V+Q codes, 0000 0000 010 and 0000 0000 0110 0 / 0111 0 / 0111 1.
    int32_t index;
    unsigned len;
    // This code has 11 bits, so the last two of the 13 belong to the next field and are shifted
    // out.
    if ((look >> 2) == 2) {
        index = 21, len = 11;
    } else if (look == 0xC) {
        index = 22, len = 13;
    } else if (look == 0xE) {
        index = 23, len = 13;
    } else if (look == 0xF) {
        index = 24, len = 13;
    } else {
        return invalid(status);
    }
    if (!vlcConsume(len, br, err)) return -3;
    *mcbpc = index;
    return 0;
}

int vlcGetCbpy(BitBuffer* br, uint16_t* err, int32_t* cbpy, uint32_t* status)
{
    return lookUp<6>(br, err, kCbpy, cbpy, status);
}

int vlcGetMvd(BitBuffer* br, uint16_t* err, int32_t* mvd, uint32_t* status)
{
    const uint32_t look = vlcPeek(13, br);
    const VlcEntry<int16_t>* e = &kMvd.shortCodes[look >> 5];
    // A miss in the short table is either a longer code or an invalid one. Longer codes start with
    // five zeros, so any bit set above the low eight settles it, and otherwise look itself is an
    // index below 256.
    if (e->length == 0) {
        if (look >> 8) return invalid(status);
        e = &kMvd.longCodes[look];
        if (e->length == 0) return invalid(status);
    }
    if (!vlcConsume(e->length, br, err)) return -3;
    *mvd = e->value;
    return 0;
}

// Builds v from an implied leading 1 and the data bits, with a continuation bit after each: 1 goes
// on, 0 ends. The last data bit is the sign, the rest the magnitude in half samples. For 01100, v
// goes 3, then 6, so the magnitude is 3 and the result +15; 000 gives v = 2 and +5.
int vlcGetMvdRvlc(BitBuffer* br, uint16_t* err, int32_t* mvd, uint32_t* status)
{
    uint32_t bit;
    int r;
    if ((r = readBits(br, err, 1, &bit, status)) != 0) return r;
    if (bit == 1) {
        *mvd = 0;
        return 0;
    }
    if ((r = readBits(br, err, 1, &bit, status)) != 0) return r;
    int32_t v = 2 + int32_t(bit);
    for (;;) {
        uint32_t more;
        if ((r = readBits(br, err, 1, &more, status)) != 0) return r;
        if (more == 0) break;
        if ((r = readBits(br, err, 1, &bit, status)) != 0) return r;
        v = 2 * v + int32_t(bit);
        // Tested after every added bit, so a long run of continuation bits can't overflow v.
        if (v / 2 > MVD_RVLC_MAX_HALF_SAMPLES) return invalid(status);
    }
    const int32_t magnitude = v / 2;
    *mvd = (v & 1) ? -5 * magnitude : 5 * magnitude;
    return 0;
}

// Scales the plain MVD code by fcode. The code divided by 5 counts half samples, and fcode - 1
// residual bits refine it. With fcode 3, motion code 2 and residual 1, the magnitude is (2 - 1) x
// 4 + 1 + 1 = 6 half samples, returned as 30.
int vlcGetMvdFcode(BitBuffer* br, uint16_t* err, int32_t fcode, int32_t* mvd, uint32_t* status)
{
    int32_t code;
    int r = vlcGetMvd(br, err, &code, status);
    if (r != 0) return r;
    const int32_t motionCode = code / 5;
    // With no scaling or a zero motion code the stream carries no residual, so reading one would
    // lose the position.
    if (fcode <= 1 || motionCode == 0) {
        *mvd = motionCode * 5;
        return 0;
    }
    uint32_t residual;
    if (!vlcField(uint32_t(fcode - 1), br, err, &residual)) return -3;
    const int32_t magnitude =
        ((motionCode < 0 ? -motionCode : motionCode) - 1) * (1 << (fcode - 1)) + int32_t(residual) +
        1;
    *mvd = (motionCode < 0 ? -magnitude : magnitude) * 5;
    return 0;
}

int vlcGetModb(BitBuffer* br, uint16_t* err, int32_t* modb, uint32_t* status)
{
    // H.263 Table 11: 0, 10, 11.
    return readZeroTenEleven(br, err, modb, status);
}

int vlcGetModbImproved(BitBuffer* br, uint16_t* err, int32_t* modb, uint32_t* status)
{
    // H.263 Table M.1: 0, 10, 110, 1110, 11110, 11111.
    int32_t ones = 0;
    // Counts the ones before a zero, but stops at five, since 11111 has no closing zero.
    while (ones < 5) {
        uint32_t bit;
        int r = readBits(br, err, 1, &bit, status);
        if (r != 0) return r;
        if (bit == 0) break;
        ++ones;
    }
    *modb = ones;
    return 0;
}

// quant must hold the QUANT in force on entry and is replaced by the new one. Without mq the
// result is clamped to 1..31, so 30 with a change of +2 gives 31.
int vlcGetDquant(BitBuffer* br, uint16_t* err, int32_t mq, int32_t* quant, uint32_t* status)
{
    uint32_t v;
    int r;
    if (!mq) {
        if ((r = readBits(br, err, 2, &v, status)) != 0) return r;
        int32_t q = *quant + kDquantChange[v];
        *quant = q < 1 ? 1 : (q > 31 ? 31 : q);
        return 0;
    }
    if ((r = readBits(br, err, 1, &v, status)) != 0) return r;
    if (v == 0) {
        // Annex T absolute QUANT. Zero is no quantiser at all.
        if ((r = readBits(br, err, 5, &v, status)) != 0) return r;
        if (v == 0) return invalid(status);
        *quant = int32_t(v);
        return 0;
    }
    if ((r = readBits(br, err, 1, &v, status)) != 0) return r;
    // Clamped before the lookup, because annexTChange keeps the sum in range just for 1..31.
    const int32_t q = *quant < 1 ? 1 : (*quant > 31 ? 31 : *quant);
    *quant = q + annexTChange(q, int(v));
    return 0;
}

int vlcGetIntraMode(BitBuffer* br, uint16_t* err, int32_t* mode, uint32_t* status)
{
    // H.263 Table I.1: 0 DC, 10 vertical, 11 horizontal.
    return readZeroTenEleven(br, err, mode, status);
}

int mbGetIntraHeader(BitBuffer* br, uint16_t* err, const IntraMbHeaderArgs* args,
                     IntraMbHeader* header, uint32_t* status)
{
    // Optional fields that the stream leaves out thus read as 0.
    std::memset(header, 0, sizeof(*header));
    int32_t mcbpc;
    int r;
    do {
        if ((r = vlcGetMcbpcIntra(br, err, &mcbpc, status)) != 0) return r;
    } while (mcbpc == MCBPC_INTRA_STUFFING);
    // The index joins two fields: 6 gives cbpc 2 and, being 4 or more, type 4.
    header->cbpc = mcbpc % 4;
    header->mbType = mcbpc >= 4 ? 4 : 3;
    if (args->aic && (r = vlcGetIntraMode(br, err, &header->intraMode, status)) != 0) return r;
    if (args->isMpeg4) {
        uint32_t bit;
        if ((r = readBits(br, err, 1, &bit, status)) != 0) return r;
        header->acPred = uint8_t(bit);
    }
    if ((r = vlcGetCbpy(br, err, &header->cbpy, status)) != 0) return r;
    // Type 3 keeps this value; for type 4 it is the base that DQUANT changes.
    header->quant = args->quant;
    if (header->mbType == 4) return vlcGetDquant(br, err, args->mq, &header->quant, status);
    return 0;
}

int mbGetInterHeader(BitBuffer* br, uint16_t* err, const InterMbHeaderArgs* args,
                     InterMbHeader* header, uint32_t* status)
{
    std::memset(header, 0, sizeof(*header));
    header->quant = args->quant;
    uint32_t cod;
    int r;
    int32_t mcbpc;
    // A stuffing code is followed by a new COD bit, so both are read again on each round.
    for (;;) {
        if ((r = readBits(br, err, 1, &cod, status)) != 0) return r;
        // The header then holds zeros apart from quant, so coded and mbClass are 0.
        if (cod == 1) return 0; // not coded
        if ((r = vlcGetMcbpcInter(br, err, args->plusPtype, args->fourMvAllowed || args->df,
                                  args->firstMbOfPicture, &mcbpc, status)) != 0)
            return r;
        if (mcbpc != MCBPC_INTER_STUFFING) break;
        if (args->pictureType == 2 && args->customFormat && args->firstMbOfPicture)
            return invalid(status);
    }
    header->coded = 1;
    // Closes the gap that the stuffing index leaves, so that the division and remainder by 4 work:
    // 21 becomes 20, which is type 5 with cbpc 0.
    if (mcbpc > MCBPC_INTER_STUFFING) --mcbpc;
    header->mbType = mcbpc / 4;
    header->cbpc = mcbpc % 4;
    const bool intra = isIntraType(header->mbType);
    header->mbClass = intra ? 2 : 1;

    // An intra macroblock has no vector in a P picture but still carries one in the other picture
    // types.
    if (intra && args->pictureType == 1)
        header->mvCount = 0;
    else
        header->mvCount = (header->mbType == 2 || header->mbType == 5) ? 4 : 1;
    // Type 2 can come from the ordinary table, which doesn't check whether four vectors are
    // allowed, so that is done here.
    if (header->mvCount == 4 && !args->fourMvAllowed && !args->df) return invalid(status);

    if (args->aic && intra && (r = vlcGetIntraMode(br, err, &header->intraMode, status)) != 0)
        return r;

    if (args->pictureType == 8) {
        int32_t modb;
        if ((r = vlcGetModb(br, err, &modb, status)) != 0) return r;
        // MODB 1 announces MVDB alone, 2 both MVDB and CBPB.
        header->mvdbPresent = modb > 0;
        if (modb == 2) {
            uint32_t cbpb;
            if ((r = readBits(br, err, 6, &cbpb, status)) != 0) return r;
            header->cbpb = int32_t(cbpb);
        }
    } else if (args->pictureType == 2) {
        int32_t modb;
        if ((r = vlcGetModbImproved(br, err, &modb, status)) != 0) return r;
        // Bit 0 of MODB announces CBPB, bit 1 MVDB, and the upper bits are the prediction mode. So
        // 3 gives CBPB, MVDB and mode 1, while 5 gives CBPB, no MVDB and mode 2.
        header->mvdbPresent = (modb >> 1) & 1;
        if (modb & 1) {
            uint32_t cbpb;
            if ((r = readBits(br, err, 6, &cbpb, status)) != 0) return r;
            header->cbpb = int32_t(cbpb);
        }
        header->bPrediction = modb / 2;
    }

    if (args->isMpeg4 && intra) {
        uint32_t bit;
        if ((r = readBits(br, err, 1, &bit, status)) != 0) return r;
        header->acPred = uint8_t(bit);
    }
    if ((r = vlcGetCbpy(br, err, &header->cbpy, status)) != 0) return r;
    // The CBPY table holds the intra patterns; inter macroblocks use the complement, so 3 becomes
    // 12.
    if (!intra) header->cbpy = 15 - header->cbpy;
    if (hasDquant(header->mbType) &&
        (r = vlcGetDquant(br, err, args->mq, &header->quant, status)) != 0)
        return r;

    for (int i = 0; i < header->mvCount; ++i) {
        if ((r = readMvdPair(br, err, args, true, &header->mvdX[i], &header->mvdY[i], status)) != 0)
            return r;
    }
    // The B vector comes last in the stream, after all the ordinary vectors.
    if (header->mvdbPresent)
        return readMvdPair(br, err, args, false, &header->mvdbX, &header->mvdbY, status);
    return 0;
}

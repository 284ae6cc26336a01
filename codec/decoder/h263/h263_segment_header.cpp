/*
 * Parses GOB and slice headers field by field and derives the widths of a slice header's address
 * and width fields from the picture size. The readers drop the bits ahead of the header, except
 * for a first slice, then pull fields through a FieldReader that remembers a failed read. They
 * stop at the first value they refuse, so the header may be partly filled on a non-zero return.
 * The table lookup yields the widths and limits that the slice reader takes in its arguments.
 */
#include "codec/decoder/h263/h263_segment_header.h"

#include "codec/decoder/h263/vlc_util.h"

namespace
{

// Dropped without a look at their value, so the caller must already have found the start code
// here.
constexpr uint32_t kSyncBits = 17;

// After one failure it returns 0 and leaves the bit reader alone, so several fields can be read
// before one check. Since 0 can also be a real value, failed must be tested before a result is
// judged.
struct FieldReader {
    BitBuffer* br;
    uint16_t* err;
    bool failed = false;
    uint32_t operator()(uint32_t n)
    {
        uint32_t v = 0;
        if (!failed && !vlcField(n, br, err, &v)) failed = true;
        return v;
    }
};

int refuse(uint32_t* status)
{
    *status |= DEC_STATUS_DAMAGED;
    return 1;
}

bool skip(BitBuffer* br, uint16_t* err, int32_t bits)
{
    if (bits <= 0) return true;
    uint32_t left = uint32_t(bits);
    // Goes in steps of at most 32 bits: 70 are dropped as 32, 32 and 6.
    while (left > 0) {
        const uint32_t n = left > 32 ? 32 : left;
        if (!vlcConsume(n, br, err)) return false;
        left -= n;
    }
    return true;
}

// TRI, TR, TRPI, TRP and BCI of Annex N. Returns 0, 1 (a back-channel message) or -3.
int readRpsFields(FieldReader& get, uint32_t trBits, int32_t* tri, int32_t* tr, int32_t* trpi,
                  int32_t* trp, uint32_t* status)
{
    *tri = int32_t(get(1));
    if (*tri) *tr = int32_t(get(trBits));
    *trpi = int32_t(get(1));
    if (*trpi) *trp = int32_t(get(10));
    // BCI must be 01: a 1 announces a back-channel message, which this decoder does not take.
    const uint32_t bci = get(1);
    // A failed read gives 0, which would pass for the first bit of 01, so this test comes first.
    if (get.failed) return -3;
    if (bci == 1) return refuse(status);
    if (get(1) != 1) return get.failed ? -3 : refuse(status);
    return 0;
}

} // namespace

int h263GetGobHeader(BitBuffer* br, uint16_t* err, const GobHeaderArgs* args, GobHeader* header,
                     uint32_t* status)
{
    *header = {};
    *status = 0;
    if (!skip(br, err, args->bitsToSkip) || !skip(br, err, kSyncBits)) return -3;
    FieldReader get{br, err};
    header->gn = int32_t(get(5));
    if (get.failed) return -3;
    if (header->gn == 0 || header->gn >= 25) return refuse(status);
    if (args->cpmInForce) header->gsbi = int32_t(get(2));
    header->gfid = int32_t(get(2));
    header->gquant = int32_t(get(5));
    if (get.failed) return -3;
    if (header->gquant == 0) return refuse(status);
    if (args->rpsInForce)
        return readRpsFields(get, args->customClockInForce ? 10 : 8, &header->tri, &header->tr,
                             &header->trpi, &header->trp, status);
    return 0;
}

int h263GetSliceHeader(BitBuffer* br, uint16_t* err, const SliceHeaderArgs* args,
                       SliceHeader* header, uint32_t* status)
{
    *header = {};
    *status = 0;
    const bool first = args->isFirstSlice != 0;
    // The first slice follows the picture header directly, so bitsToSkip is ignored for it.
    if (!first && (!skip(br, err, args->bitsToSkip) || !skip(br, err, kSyncBits))) return -3;
    FieldReader get{br, err};
    const uint32_t sepb1 = get(1);
    if (get.failed) return -3;
    if (sepb1 != 1) return refuse(status);
    if (!first && args->cpmInForce) {
        // Continuous presence multipoint is not supported.
        header->ssbi = int32_t(get(4));
        return get.failed ? -3 : refuse(status);
    }
    if (args->mbaBits <= 0 || args->mbaBits > 14) return refuse(status);
    header->mba = int32_t(get(uint32_t(args->mbaBits)));
    if (get.failed) return -3;
    // mbaMax covers a whole size class, mbCount this picture: 320x240 has 300 macroblocks but an
    // mbaMax of 395, so an MBA of 350 fails only the second test.
    if (header->mba > args->mbaMax || header->mba >= args->mbCount) return refuse(status);
    const bool sepb2 =
        first ? args->rectangularSlices != 0 : args->mbaBits > (args->cpmInForce ? 9 : 11);
    if (sepb2 && get(1) != 1) return get.failed ? -3 : refuse(status);
    if (!first) {
        header->squant = int32_t(get(5));
        if (get.failed) return -3;
        if (header->squant == 0) return refuse(status);
    }
    // With 22 macroblocks a row, MBA 30 starts in column 8, so SWI 13 ends in the last column and
    // 14 is refused.
    if (args->rectangularSlices) {
        if (args->swiBits <= 0 || args->swiBits > 7) return refuse(status);
        header->swi = int32_t(get(uint32_t(args->swiBits)));
        if (get.failed) return -3;
        if (header->swi > args->swiMax) return refuse(status);
        // The slice is SWI + 1 macroblocks wide and may not leave its row.
        if (args->mbsPerRow <= 0 || header->mba % args->mbsPerRow + header->swi >= args->mbsPerRow)
            return refuse(status);
    }
    if (get(1) != 1) return get.failed ? -3 : refuse(status);
    if (first) return 0;
    header->gfid = int32_t(get(2));
    if (get.failed) return -3;
    if (args->rpsInForce)
        return readRpsFields(get, 8, &header->tri, &header->tr, &header->trpi, &header->trp,
                             status);
    return 0;
}

int h263SizeClass(int32_t width)
{
    static constexpr int32_t kLimits[6] = {128, 176, 352, 704, 1408, 2048};
    for (int i = 0; i < 6; ++i)
        if (width <= kLimits[i]) return i;
    return -1;
}

// Writes all four outputs or none; the slice reader refuses a width of 0, so that is a usable
// preset. At 352x288 the 22 x 18 = 396 macroblocks give a 9-bit MBA up to 395 and a 5-bit SWI up
// to 21; with RRU the 11 x 9 = 99 blocks give 7 bits up to 98 and 4 bits up to 10.
void h263SliceFieldWidths(int32_t width, int32_t height, int32_t rru, int32_t* mbaBits,
                          int32_t* mbaMax, int32_t* swiBits, int32_t* swiMax)
{
    // Table K.2 by macroblock count; Table K.3 by width class.
    static constexpr int32_t kMbaMax[2][6] = {{47, 98, 395, 1583, 6335, 9215},
                                              {11, 29, 98, 395, 1583, 2303}};
    static constexpr int32_t kMbaBits[2][6] = {{6, 7, 9, 11, 13, 14}, {5, 6, 7, 9, 11, 12}};
    static constexpr int32_t kSwiMax[2][6] = {{7, 10, 21, 43, 87, 127}, {3, 5, 10, 21, 43, 63}};
    static constexpr int32_t kSwiBits[2][6] = {{4, 4, 5, 6, 7, 7}, {3, 3, 4, 5, 6, 6}};
    if (width <= 0 || height <= 0) return;
    const int widthClass = h263SizeClass(width);
    if (widthClass < 0) return;
    const int r = rru ? 1 : 0;
    const int32_t unit = rru ? 32 : 16;
    const int64_t count = int64_t((width + unit - 1) / unit) * ((height + unit - 1) / unit);
    int countClass = -1;
    // The table holds the highest address, one less than the count, hence the + 1.
    for (int i = 0; i < 6; ++i)
        if (count <= int64_t(kMbaMax[r][i]) + 1) {
            countClass = i;
            break;
        }
    if (countClass < 0) return;
    *mbaBits = kMbaBits[r][countClass];
    *mbaMax = kMbaMax[r][countClass];
    *swiBits = kSwiBits[r][widthClass];
    *swiMax = kSwiMax[r][widthClass];
}

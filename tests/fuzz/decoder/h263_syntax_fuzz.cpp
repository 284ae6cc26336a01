// The H.263 syntax readers over arbitrary bytes: the first byte picks what is read (whole
// pictures through the set-up, GOB and slice headers, macroblock headers with their blocks, or
// PSUPP), the second sets the readers' options.
#include "codec/decoder/core/decoder_core.h"
#include "codec/decoder/h263/h263_segment_header.h"
#include "codec/decoder/h263/mb_header.h"
#include "codec/decoder/h263/sync_search.h"
#include "codec/decoder/h263/tcoef.h"
#include "codec/decoder/output/picture_store.h"
#include "tests/codec/decoder/h263_syntax_walker.h"

#include <cstddef>
#include <cstdint>

namespace
{

void walkPictures(const uint8_t* data, size_t size)
{
    PictureStore store{};
    if (psInit(&store, 0, 16, 16, 0) != 0) return;
    {
        DecoderCore core;
        core.pictureStore = &store;
        BitBuffer br;
        bitsInit(&br, data, uint32_t(size));
        uint16_t err = 0;
        for (int pictures = 0; pictures < 8 && syncNextH263(&br, &err) == SYNC_H263_PSC;
             ++pictures) {
            const uint32_t at = bitsPosition(&br);
            dectest::walkH263Picture(&core, &br, &err, false);
            if (bitsPosition(&br) <= at) bitsFlush(1, &br, nullptr, nullptr, &err);
            err = 0;
        }
        mvsFree(&core.mvStore.store);
        aicStoreFree(&core.aicStore);
    }
    psDestroy(&store);
}

void segmentHeaders(uint8_t options, const uint8_t* data, size_t size)
{
    BitBuffer br;
    bitsInit(&br, data, uint32_t(size));
    uint16_t err = 0;
    uint32_t status = 0;
    const GobHeaderArgs g{options & 7, (options >> 3) & 1, (options >> 4) & 1, (options >> 5) & 1};
    GobHeader gh;
    h263GetGobHeader(&br, &err, &g, &gh, &status);
    static const int32_t kSizes[][2] = {{128, 96},    {176, 144}, {352, 288}, {704, 576},
                                        {1408, 1152}, {112, 80},  {176, 208}, {2048, 1152}};
    const auto& wh = kSizes[options % 8];
    SliceHeaderArgs a{};
    a.isFirstSlice = (options >> 3) & 1;
    a.cpmInForce = (options >> 4) & 1;
    a.rpsInForce = (options >> 5) & 1;
    a.rectangularSlices = (options >> 6) & 1;
    h263SliceFieldWidths(wh[0], wh[1], options >> 7, &a.mbaBits, &a.mbaMax, &a.swiBits, &a.swiMax);
    a.mbsPerRow = (wh[0] + 15) / 16;
    a.mbCount = a.mbsPerRow * ((wh[1] + 15) / 16);
    SliceHeader sh;
    for (int i = 0; i < 4; ++i) h263GetSliceHeader(&br, &err, &a, &sh, &status);
}

void macroblocks(uint8_t options, const uint8_t* data, size_t size)
{
    BitBuffer br;
    bitsInit(&br, data, uint32_t(size));
    uint16_t err = 0;
    uint32_t status = 0;
    static const int32_t kTypes[4] = {0, 1, 2, 8};
    const int32_t type = kTypes[options & 3];
    const int mq = (options >> 2) & 1, aic = (options >> 3) & 1;
    int32_t quant = 1 + (options >> 4);
    for (int mb = 0; mb < 64; ++mb) {
        int32_t block[64];
        int cbpy, cbpc, mode = 0;
        bool intra;
        if (type == 0) {
            const IntraMbHeaderArgs a{mq, quant, aic, 0};
            IntraMbHeader h;
            if (mbGetIntraHeader(&br, &err, &a, &h, &status) != 0) return;
            quant = h.quant, cbpy = h.cbpy, cbpc = h.cbpc, mode = h.intraMode, intra = true;
        } else {
            InterMbHeaderArgs a{};
            a.pictureType = type;
            a.plusPtype = (options >> 4) & 1;
            a.umv = (options >> 5) & 1;
            a.fourMvAllowed = (options >> 6) & 1;
            a.df = options >> 7;
            a.mq = mq;
            a.customFormat = aic;
            a.quant = quant;
            a.firstMbOfPicture = mb == 0;
            a.aic = aic;
            InterMbHeader h;
            if (mbGetInterHeader(&br, &err, &a, &h, &status) != 0) return;
            if (!h.coded) continue;
            quant = h.quant, cbpy = h.cbpy, cbpc = h.cbpc, mode = h.intraMode;
            intra = h.mbClass == 2;
        }
        for (int b = 0; b < 6; ++b) {
            const int coded = b < 4 ? (cbpy >> (3 - b)) & 1 : (cbpc >> (5 - b)) & 1;
            int r;
            if (intra && aic)
                r = tcoefGetAicBlock(&br, &err, coded, block, &status, mode, mq, quant);
            else if (intra)
                r = tcoefGetIntraBlock(&br, &err, coded, block, &status, mq, quant);
            else
                r = coded ? tcoefGetBlock(&br, &err, 0, 0, block, &status, mq, quant) : 0;
            if (r != 0) return;
        }
    }
}

void supplemental(uint8_t options, const uint8_t* data, size_t size)
{
    BitBuffer br;
    bitsInit(&br, data, uint32_t(size));
    uint16_t err = 0;
    uint32_t status = 0;
    SeiInfo info;
    h263GetSei(&br, &err, options & 1, int8_t(options) >> 1, &info, &status);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    const uint8_t what = data[0], options = data[1];
    switch (what % 4) {
    case 0:
        walkPictures(data + 1, size - 1);
        break;
    case 1:
        segmentHeaders(options, data + 2, size - 2);
        break;
    case 2:
        macroblocks(options, data + 2, size - 2);
        break;
    default:
        supplemental(options, data + 2, size - 2);
        break;
    }
    return 0;
}

#include "codec/encoder/bitstream/pic_header_state.h"

#include "codec/encoder/enc_context.h"

#include <cstring>

void hdrStateClear(PicHeaderState* state)
{
    std::memset(state, 0, sizeof *state);
}

void hdrStateFill(EncContext* c)
{
    const EncParams* p = c->params;
    uint32_t* v = c->headerStates[0].value;
    std::memset(v, 0, sizeof c->headerStates[0].value);
    v[0] = c->splitScreen;
    v[1] = c->documentCamera;
    v[2] = 0; // freeze-picture release
    v[3] = p->extendedHeader ? 7 : p->sourceFormat;
    v[4] = c->pictureType;
    v[5] = p->unrestrictedMv;
    v[6] = 0; // syntax-based arithmetic coding
    v[7] = p->advancedPrediction;
    v[8] = c->pbPicture;
    v[9] = 1;
    v[10] = 0;
    v[11] = p->advancedIntraCoding;
    v[12] = p->deblockingFilter;
    v[13] = 0;
    v[14] = p->referencePictureSelection;
    v[15] = 0;
    v[16] = 0;
    v[17] = p->modifiedQuantization;
    v[18] = c->pictureType;
    v[19] = 0;
    v[20] = 0;
    v[21] = c->roundingType;
    v[28] = p->unrestrictedMv ? 1 : 0;
    v[29] = p->referencePictureSelection ? 4 : 0;
    v[30] = 0;
}

int hdrStateChanged(const PicHeaderState* a, const PicHeaderState* b)
{
    return std::memcmp(a->value, b->value, sizeof a->value) != 0 ? 1 : 0;
}

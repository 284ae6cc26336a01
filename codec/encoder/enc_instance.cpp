#include "codec/encoder/enc_instance.h"

#include "codec/common/kernels/fdct_quant.h"
#include "codec/encoder/enc_context.h"
#include "codec/encoder/motion/search_control.h"
#include "codec/encoder/rate_control.h"

#include <cstdlib>
#include <cstring>

namespace
{

void freeParams(EncContext* c)
{
    if (!c->params) return;
    for (char*& name : c->params->reconFileNames) {
        std::free(name);
        name = nullptr;
    }
    std::free(c->params);
    c->params = nullptr;
}

} // namespace

EncContext* encCreate(int mpeg4)
{
    auto* c = static_cast<EncContext*>(std::calloc(1, sizeof(EncContext)));
    if (!c) return nullptr;
    c->mpeg4 = mpeg4 ? 1 : 0;
    bool ok = true;
    c->params = static_cast<EncParams*>(std::malloc(sizeof(EncParams)));
    ok = c->params != nullptr;
    if (ok) {
        encParamsDefaults(c->params, c->mpeg4);
        std::memset(c->savedHeaders, 0, sizeof c->savedHeaders);
        c->gfidHistory[0] = c->gfidHistory[1] = 100;
        hdrStateClear(&c->headerStates[0]);
        hdrStateClear(&c->headerStates[1]);
        c->writerHolder = static_cast<EncWriterHolder*>(std::calloc(1, sizeof(EncWriterHolder)));
        ok = c->writerHolder && (c->writerHolder->writer = bwCreate()) != nullptr;
    }
    ok = ok && encFramesAlloc(c);
    if (ok) {
        c->levelBytes = static_cast<int8_t*>(std::calloc(384, 1));
        c->levelInts = static_cast<int32_t*>(std::calloc(384, sizeof(int32_t)));
        c->residual = static_cast<int32_t*>(std::calloc(384, sizeof(int32_t)));
        c->bitstream = encBitstreamCreate(0, c->writerHolder->writer);
        ok = c->levelBytes && c->levelInts && c->residual && c->bitstream;
        encQuantReciprocals();
    }
    if (ok) {
        c->interQpNow = c->params->interQp;
        c->intraQpNow = c->params->intraQp;
        c->dbquant = c->params->pbDbquant;
        c->fCode = 1;
        ok = encReferenceRemake(c) && encPbBuffersAlloc(c) && encMvStoreCreate(c);
        if (ok && c->mpeg4) ok = encAcdcStoreCreate(c);
    }
    ok = ok && encRateControlCreate(c) == 0;
    if (ok) encKernelTableInit(&c->kernels);
    if (ok) c->hasMmx = c->kernels.selector == KERNELS_MMX ? 1 : 0;
    if (!ok) {
        encDestroy(c);
        return nullptr;
    }
    return c;
}

void encDestroy(EncContext* c)
{
    if (!c) return;
    encBitstreamFree(c->bitstream);
    encSearchControlFree(c->searchControl);
    encRateControlFree(c);
    if (c->writerHolder) bwFree(c->writerHolder->writer);
    std::free(c->writerHolder);
    encPaddedRefFree(c);
    encFrameStoreRelease(c);
    encPartitionWritersFree(c);
    std::free(c->levelBytes);
    std::free(c->levelInts);
    std::free(c->residual);
    if (c->params) encPbBuffersFree(c);
    encFramesFree(c);
    encMvStoreFree(c);
    encAcdcStoreFree(c);
    std::free(c->presetHeaders);
    freeParams(c);
    std::free(c);
}

int encReferenceRemake(EncContext* c)
{
    encSearchControlFree(c->searchControl);
    c->searchControl = nullptr;
    const int ok = c->mpeg4 ? encPaddedRefAllocM4(c) : encPaddedRefAlloc(c);
    if (!ok) return 0;
    c->searchControl = encSearchControlCreate(c);
    return c->searchControl ? 1 : 0;
}

int encReferenceEnsure(EncContext* c)
{
    const uint32_t border = encPaddedBorderNeeded(c);
    const SearchControl* s = c->searchControl;
    const bool umvExtended = !c->mpeg4 && c->params->unrestrictedMv && encExtendedHeaderDecision(c);
    const bool current = s && (c->paddedRef ? c->paddedBorder : 0) == border &&
                         s->border == border &&
                         ((s->flags & SEARCH_UMV_EXTENDED) != 0) == umvExtended;
    return current ? 1 : encReferenceRemake(c);
}

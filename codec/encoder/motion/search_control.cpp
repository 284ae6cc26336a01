#include "codec/encoder/motion/search_control.h"

#include "codec/encoder/coding/intra_refresh.h"
#include "codec/encoder/enc_context.h"

#include <algorithm>
#include <cstdlib>

SearchControl* encSearchControlCreate(EncContext* c)
{
    auto* s = static_cast<SearchControl*>(std::calloc(1, sizeof(SearchControl)));
    if (!s) return nullptr;
    const EncParams* p = c->params;
    s->border = c->paddedRef ? c->paddedBorder : 0;
    s->paddedWidth = p->codedWidth + 2 * s->border;
    s->paddedHeight = p->codedHeight + 2 * s->border;
    s->reference = c->paddedRef ? c->paddedPlane.data : c->reference.y.data;
    s->sourceStride = p->codedWidth;
    if (c->mpeg4) {
        const int32_t range = 32 << (c->fCode - 1);
        s->xMin = s->yMin = 1 - range;
        s->xMax = s->yMax = range - 1;
    } else {
        s->xMin = s->yMin = -31;
        s->xMax = s->yMax = 31;
    }
    s->flags = SEARCH_HALF_PEL;
    if (p->advancedPrediction || p->deblockingFilter || c->mpeg4) s->flags |= SEARCH_FOUR_VECTORS;
    // The form of vector coding follows the header the pictures really get, not a setter's
    // passing request, so that no vector is searched that the header cannot code.
    if (!c->mpeg4 && p->unrestrictedMv && encExtendedHeaderDecision(c))
        s->flags |= SEARCH_UMV_EXTENDED;
    s->roundingType = static_cast<uint8_t>(c->roundingType);
    // Adaptive intra refresh: no setter enables it; its state comes with the search control.
    s->intraRefresh = nullptr;
    if (p->intraRefresh) {
        uint32_t n = p->intraRefreshMbs;
        if (n == 0) n = p->bitRate > 0 ? std::max<uint32_t>(1, p->bitRate / 10000) : 5;
        c->params->intraRefreshMbs = n;
        s->intraRefresh = airCreate(static_cast<int>(c->mbCount), static_cast<int>(n),
                                    static_cast<int>(c->mbsPerRow), static_cast<int>(c->mbRows),
                                    static_cast<int>(p->gobHeaderInterval & 0xFF),
                                    static_cast<int>(c->mbsPerGob));
        if (!s->intraRefresh) {
            std::free(s);
            return nullptr;
        }
    }
    return s;
}

void encSearchControlFree(SearchControl* search)
{
    if (search) airFree(search->intraRefresh);
    std::free(search);
}

#include "codec/decoder/core/picture_end.h"

#include "codec/decoder/core/decoder_state.h"
#include "codec/decoder/output/picture_store.h"
#include "codec/decoder/recon/segment_ref_store.h"

void coreKeepSegmentReference(DecoderCore* core, uint32_t columns, uint32_t rows, bool storeOnly)
{
    SegmentRefStore* store = core->segmentRefs;
    FrameItem* item = core->current;
    if (!store || !item) return;
    if (!core->noSegmentBuffering) {
        srsAddPicture(store, columns, rows, item, 0);
        return;
    }
    if (storeOnly || !item->frame->isReference) return;
    // Without segment buffering only the newest picture serves beyond the kept ones: the older
    // unkept one is released, else every picture would stay buffered for good.
    for (ListLink* n = core->pictureStore->buffered.head; n; n = n->next) {
        FrameItem* old = fromLink<FrameItem>(n);
        if (old == item || old->frame->keepAsSegmentRef) continue;
        srsReplacePicture(store, old, item);
        psReleaseReference(core->pictureStore, old);
        return;
    }
}

void coreCompleteQuantMap(uint32_t* map, int32_t count, int32_t fallback)
{
    int32_t first = -1;
    for (int32_t i = 0; i < count && first < 0; ++i)
        if (int32_t(map[i]) > 0) first = i;
    if (first < 0) {
        for (int32_t i = 0; i < count; ++i) map[i] = uint32_t(fallback);
        return;
    }
    for (int32_t i = 0; i < first; ++i) map[i] = map[first];
    for (int32_t i = first + 1; i < count; ++i)
        if (map[i] == 0) map[i] = map[i - 1];
}

#include "codec/decoder/core/picture_steps.h"

#include "codec/common/kernels/idct.h"
#include "codec/decoder/core/decoder_state.h"
#include "codec/decoder/output/picture_store.h"
#include "codec/decoder/output/render_image.h"
#include "codec/decoder/recon/error_tracker.h"
#include "codec/decoder/recon/segment_ref_store.h"
#include "codec/decoder/runtime/user_callbacks.h"

#include <algorithm>
#include <cstring>

namespace
{

int32_t mbCountOf(const H263PictureState& s)
{
    return s.mbsPerRow * (s.paddedHeight / 16);
}

void clearMaps(FrameItem* item, int32_t n, bool quantMaps)
{
    DecFrame* f = item->frame;
    std::memset(f->image->params.mbMap, 0,
                size_t(std::min<uint32_t>(uint32_t(n), f->image->params.mbCount)));
    if (!quantMaps) return;
    std::memset(f->quantMap, 0, size_t(n) * sizeof(uint32_t));
    std::memset(f->chromaQuantMap, 0, size_t(n) * sizeof(uint32_t));
}

// Macroblocks no segment reached keep the co-located reference samples rather than whatever
// the frame held before.
void concealUnreached(DecoderCore* core, const uint8_t* reached)
{
    const H263PictureState& s = core->picture;
    if (!reached) return;
    uint8_t *y, *u, *v;
    if (!corePlanes(core->current, &y, &u, &v)) return;
    const uint8_t *ry = nullptr, *ru = nullptr, *rv = nullptr;
    FrameItem* ref = nullptr;
    psFindFrame(core->pictureStore, PS_FIND_NEWEST, 0, &ref);
    uint8_t *a, *b, *c;
    if (ref && ref != core->current && corePlanes(ref, &a, &b, &c) &&
        ref->frame->image->header->width == core->current->frame->image->header->width &&
        ref->frame->image->header->height == core->current->frame->image->header->height)
        ry = a, ru = b, rv = c;
    const int pw = s.paddedWidth, cw = pw / 2;
    for (int i = 0; i < mbCountOf(s); ++i) {
        if (reached[i]) continue;
        const int mbx = i % s.mbsPerRow, mby = i / s.mbsPerRow;
        for (int r = 0; r < 16; ++r) {
            const intptr_t o = intptr_t(16 * mby + r) * pw + 16 * mbx;
            if (ry)
                std::memcpy(y + o, ry + o, 16);
            else
                std::memset(y + o, 128, 16);
        }
        for (int r = 0; r < 8; ++r) {
            const intptr_t o = intptr_t(8 * mby + r) * cw + 8 * mbx;
            if (ru) {
                std::memcpy(u + o, ru + o, 8);
                std::memcpy(v + o, rv + o, 8);
            } else {
                std::memset(u + o, 128, 8);
                std::memset(v + o, 128, 8);
            }
        }
    }
}

void completeMaps(DecoderCore* core, int32_t fallbackQuant, bool modifiedQuant)
{
    const int32_t n = mbCountOf(core->picture);
    DecFrame* f = core->current->frame;
    coreCompleteQuantMap(f->quantMap, n, fallbackQuant);
    for (int32_t i = 0; i < n; ++i)
        f->chromaQuantMap[i] = modifiedQuant
                                   ? uint32_t(chromaQuantTable[std::min(f->quantMap[i], 31u)])
                                   : f->quantMap[i];
    if (core->currentB) {
        DecFrame* b = core->currentB->frame;
        for (int32_t i = 0; i < n; ++i) {
            const uint32_t q = uint32_t(mbBquant(core->dbquant, int32_t(f->quantMap[i])));
            b->quantMap[i] = q;
            b->chromaQuantMap[i] = modifiedQuant ? uint32_t(chromaQuantTable[q]) : q;
        }
    }
}

} // namespace

bool corePlanes(FrameItem* item, uint8_t** y, uint8_t** u, uint8_t** v)
{
    uint32_t w = 0, h = 0;
    return item && renDriYUV(item->frame->image, y, u, v, &w, &h) >= 0;
}

void coreStartPicture(DecoderCore* core, uint8_t* reached, int32_t reachedBytes)
{
    const H263PictureState& s = core->picture;
    etStartPicture(core->errorTracker, uint32_t(s.tr), uint32_t(s.width), uint32_t(s.height), s.ss,
                   uint32_t(s.gobCount), uint32_t(s.mbsPerGob), uint32_t(s.mbsPerRow),
                   core->rpsInForce, core->backChannelUsage ? 3u : 0u);
    const int32_t n = mbCountOf(s);
    clearMaps(core->current, n, true);
    if (core->currentB) clearMaps(core->currentB, n, false);
    if (reached) std::memset(reached, 0, size_t(reachedBytes));
    if (core->pictureCounter == 0 && core->pictureSizeCallback)
        core->pictureSizeCallback(core->owner, uint32_t(s.width), uint32_t(s.height));
}

int coreEndTracking(DecoderCore* core, int r)
{
    if (!core->rpsInForce && core->pictureCounter == 0 && (r == -1 || r == 2))
        core->haveReference = 0;
    return etEndPicture(core->errorTracker) < 0 ? -1 : r;
}

bool coreKeepsPicture(int r, const uint8_t* reached, int32_t count)
{
    if (r == 0 || r == 1) return true;
    if (r != 2) return false;
    for (int32_t i = 0; i < count; ++i)
        if (reached[i]) return true;
    return false;
}

void coreCompletePicture(DecoderCore* core, int r, const uint8_t* reached, int32_t fallbackQuant,
                         bool modifiedQuant)
{
    if (r != 2 && core->pictureCounter != 0xFFFFFFFFu) ++core->pictureCounter;
    concealUnreached(core, reached);
    completeMaps(core, fallbackQuant, modifiedQuant);
}

void coreMarkImage(DecoderCore* core, FrameItem* item, const ImageMarks& marks, bool show,
                   uint32_t status)
{
    const H263PictureState& s = core->picture;
    DecFrame* f = item->frame;
    RenderImage* img = f->image;
    img->user = 0;
    img->time = marks.time;
    img->params.flags = marks.flags;
    img->params.clockNumerator = 30000;
    img->params.clockDenominator = 1001;
    img->params.status = status;
    img->params.pictureWidth = uint32_t(s.width);
    img->params.pictureHeight = uint32_t(s.height);
    f->isReference = !marks.bPicture;
    f->displayState = show ? FRAME_TO_SHOW : FRAME_SHOWN;
    f->tr = uint32_t(s.tr);
    f->keepAsSegmentRef = !marks.bPicture && !core->noSegmentBuffering;
    f->freezeMode = marks.freezeMode;
    f->snapshotFlag = marks.snapshot;
}

void coreKeepPicture(DecoderCore* core, int r)
{
    const H263PictureState& s = core->picture;
    coreKeepSegmentReference(core, uint32_t(s.paddedWidth / 16), uint32_t(s.paddedHeight / 16),
                             r == 2);
    core->haveReference = 1;
    core->pictureCount = core->currentB ? 2 : 1;
}

void coreReleaseFrames(DecoderCore* core)
{
    if (core->current) psRecycleFrame(core->pictureStore, core->current);
    if (core->currentB) psRecycleFrame(core->pictureStore, core->currentB);
    core->current = core->currentB = nullptr;
}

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

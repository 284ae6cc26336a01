/*
 * Owns the decoder's frames and decides when each may be used again. A frame comes out of a
 * per-size pool with psGetFrame, is filled by the caller and handed over in psStoreDecoded, which
 * files it and starts its display. A reference stays in the buffered list or as currentRef, a
 * frame still on display waits in lent, and one free of both goes back to its pool;
 * psReleaseReference and psReturnImage end the two uses. No function here takes a lock, so calls
 * on one store must not overlap.
 */
#include "codec/decoder/output/picture_store.h"

#include "codec/decoder/decoder_test_hooks.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{

std::atomic<int> liveFrames{0};

uint32_t absHeight(int32_t h)
{
    return h < 0 ? uint32_t(0) - uint32_t(h) : uint32_t(h);
}

FramePool* findPool(PictureStore* s, uint32_t width, uint32_t height)
{
    for (ListLink* n = clFirst(&s->pools); n; n = clNext(&s->pools)) {
        auto* p = fromLink<FramePool>(n);
        if (p->width == width && p->height == height) return p;
    }
    return nullptr;
}

FramePool* poolCreate(uint32_t n, uint32_t width, uint32_t height)
{
    auto* p = new (std::nothrow) FramePool{};
    if (!p) return nullptr;
    p->width = width;
    p->height = height;
    for (uint32_t i = 0; i < n; ++i) {
        FrameItem* f = frameCreate(width, height);
        if (!f) {
            while (ListLink* l = lifoPop(&p->freeFrames)) frameFree(fromLink<FrameItem>(l));
            delete p;
            return nullptr;
        }
        lifoPush(&p->freeFrames, asLink(f));
    }
    return p;
}

FramePool* findOrCreatePool(PictureStore* s, uint32_t width, uint32_t height)
{
    if (FramePool* p = findPool(s, width, height)) return p;
    FramePool* p = poolCreate(0, width, height);
    if (!p) return nullptr;
    clFirst(&s->pools);
    clInsert(&s->pools, asLink(p));
    return p;
}

bool takeOut(CursorList* list, FrameItem* item)
{
    for (ListLink* n = clFirst(list); n; n = clNext(list)) {
        if (n == asLink(item)) {
            clRemove(list);
            return true;
        }
    }
    return false;
}

// Leaves the list's cursor on the match, which psReturnImage relies on to remove it.
FrameItem* findByImage(CursorList* list, const RenderImage* image)
{
    for (ListLink* n = clFirst(list); n; n = clNext(list))
        if (fromLink<FrameItem>(n)->frame->image == image) return fromLink<FrameItem>(n);
    return nullptr;
}

void pushHead(CursorList* list, FrameItem* item)
{
    // Insertion at the head keeps the buffered list newest first, the order psFindFrame reads it
    // in.
    clFirst(list);
    clInsert(list, asLink(item));
}

// A frame the display side still holds waits in `lent`; any other is free again.
void retire(PictureStore* s, FrameItem* item)
{
    if (item->frame->displayState == FRAME_TO_SHOW)
        pushHead(&s->lent, item);
    else
        psRecycleFrame(s, item);
}

void freeDisplayItem(DisplayItem* item, void*)
{
    // Only the pair record: the maps belong to the frame.
    delete item->quantMaps;
    delete item;
}

void freeList(CursorList* list)
{
    while (ListLink* n = (clFirst(list), clRemove(list))) frameFree(fromLink<FrameItem>(n));
}

} // namespace

FrameItem* frameCreate(uint32_t width, uint32_t height)
{
    auto* item = new (std::nothrow) FrameItem{};
    auto* f = new (std::nothrow) DecFrame{};
    if (!item || !f) {
        delete item;
        delete f;
        return nullptr;
    }
    item->frame = f;
    fifoInit(&f->items);
    // Anything but FRAME_TO_SHOW, so that a frame dropped without display can be recycled instead
    // of waiting in lent.
    f->displayState = FRAME_SHOWN;
    f->image = renDriAlloc(width, height);
    // One entry per 16 x 16 macroblock: 176 x 144 gives 99. The product is taken in size_t, and a
    // frame below one macroblock still gets one entry, so that a null from calloc means failure.
    const size_t mbs = size_t(width) * height / 256;
    f->quantMap = static_cast<uint32_t*>(std::calloc(mbs ? mbs : 1, sizeof(uint32_t)));
    f->chromaQuantMap = static_cast<uint32_t*>(std::calloc(mbs ? mbs : 1, sizeof(uint32_t)));
    // Counted before the check because frameFree, which clears up a partly made frame, counts
    // down.
    ++liveFrames;
    if (!f->image || !f->quantMap || !f->chromaQuantMap) {
        frameFree(item);
        return nullptr;
    }
    return item;
}

// Frees the link pointer itself, so items must be malloc blocks with the link at their start.
void frameClearItems(DecFrame* f)
{
    while (ListLink* n = fifoGet(&f->items)) std::free(n);
}

void frameFree(FrameItem* item)
{
    if (!item) return;
    DecFrame* f = item->frame;
    if (f) {
        renDriFree(f->image);
        std::free(f->quantMap);
        std::free(f->chromaQuantMap);
        frameClearItems(f);
        delete f;
        --liveFrames;
    }
    delete item;
}

int psInit(PictureStore* s, uint32_t n, uint32_t width, uint32_t height, int buffering)
{
    *s = {};
    clInit(&s->pools);
    clInit(&s->buffered);
    clInit(&s->lent);
    s->buffering = buffering;
    FramePool* p = poolCreate(n, width, height);
    if (!p) return -1;
    clInsert(&s->pools, asLink(p));
    return 0;
}

int psDestroy(PictureStore* s)
{
    while (ListLink* n = (clFirst(&s->pools), clRemove(&s->pools))) {
        auto* p = fromLink<FramePool>(n);
        while (ListLink* l = lifoPop(&p->freeFrames)) frameFree(fromLink<FrameItem>(l));
        delete p;
    }
    freeList(&s->buffered);
    frameFree(s->currentRef);
    s->currentRef = nullptr;
    freeList(&s->lent);
    return 0;
}

// The caller owns the frame until psStoreDecoded or psRecycleFrame takes it. A reused frame still
// has its old pixels and maps.
int psGetFrame(PictureStore* s, uint32_t width, uint32_t height, FrameItem** item)
{
    *item = nullptr;
    FramePool* p = findOrCreatePool(s, width, height);
    if (!p) return -1;
    if (ListLink* l = lifoPop(&p->freeFrames))
        *item = fromLink<FrameItem>(l);
    else
        *item = frameCreate(width, height);
    return *item ? 0 : -1;
}

int psRecycleFrame(PictureStore* s, FrameItem* item)
{
    if (!item) return -1;
    // The pool is chosen by the image's own size, so after a change of picture size old frames
    // still return to the pool that matches them. When no pool can be made the frame is freed, so
    // the caller gives it up in either case.
    const RenderBitmapHeader* h = item->frame->image->header;
    FramePool* p = findOrCreatePool(s, uint32_t(h->width), absHeight(h->height));
    if (!p) {
        frameFree(item);
        return -1;
    }
    item->frame->segmentRefCount = 0;
    lifoPush(&p->freeFrames, asLink(item));
    return 0;
}

int psStoreDecoded(PictureStore* s, FrameItem* item, void* rendererContext)
{
    DecFrame* f = item->frame;
    // Nobody will give back a frame that is not drawn, so it counts as shown from the start.
    if (f->displayState == FRAME_TO_SHOW && !rendererContext) f->displayState = FRAME_SHOWN;
    // Filed before it is drawn, because a renderer may release the frame during the call and
    // psReturnImage must find it.
    if (f->isReference) {
        if (s->buffering) {
            pushHead(&s->buffered, item);
        } else {
            if (s->currentRef) retire(s, s->currentRef);
            s->currentRef = item;
        }
    } else {
        retire(s, item);
    }
    if (f->displayState != FRAME_TO_SHOW) return 0;

    int r;
    // With a filter the frame itself is not drawn (directContext is null): the renderer gets the
    // stage's copy, and the frame is handed back once filtering ends. Other modes draw the frame
    // directly.
    if (s->output && s->postFilter >= 1 && s->postFilter <= 3) {
        auto* maps = new (std::nothrow) QuantMapPair{f->quantMap, f->chromaQuantMap};
        auto* d = new (std::nothrow) DisplayItem{};
        if (!maps || !d) {
            delete maps;
            delete d;
            r = -1;
        } else {
            *d = {f->image,      nullptr,         rendererContext, maps,
                  s->postFilter, freeDisplayItem, nullptr};
            r = osShow(s->output, d);
        }
    } else {
        r = renDraw(rendererContext, f->image);
    }
    // Takes back a frame that failed to show. The state test avoids a second return when osShow
    // failed after its queue had already called the frame's release and that had reached
    // psReturnImage.
    if (r < 0 && f->displayState == FRAME_TO_SHOW && psReturnImage(s, f->image) < 0) return -1;
    return r < 0 ? -1 : 0;
}

int psReleaseReference(PictureStore* s, FrameItem* item)
{
    if (!item || !takeOut(&s->buffered, item)) return -1;
    retire(s, item);
    return 0;
}

int psReturnImage(PictureStore* s, RenderImage* image)
{
    // A frame that is still a reference stays where it is and is merely marked shown; retire
    // recycles it when the reference ends. Frames found in lent go back to their pool here.
    if (s->buffering) {
        if (FrameItem* i = findByImage(&s->buffered, image)) {
            i->frame->displayState = FRAME_SHOWN;
            return 0;
        }
    } else if (s->currentRef && s->currentRef->frame->image == image) {
        s->currentRef->frame->displayState = FRAME_SHOWN;
        return 0;
    }
    FrameItem* i = findByImage(&s->lent, image);
    if (!i) return -1;
    clRemove(&s->lent);
    i->frame->displayState = FRAME_SHOWN;
    return psRecycleFrame(s, i);
}

int psFindFrame(PictureStore* s, int mode, uint32_t tr, FrameItem** item)
{
    *item = nullptr;
    if (mode < PS_FIND_BY_TR || mode > PS_FIND_OLDEST) return -1;
    // Without buffering there is one candidate, so newest and oldest both mean currentRef. No
    // match is not an error: the result is 0 with a null item.
    if (!s->buffering) {
        if (mode != PS_FIND_BY_TR || (s->currentRef && s->currentRef->frame->tr == tr))
            *item = s->currentRef;
        return 0;
    }
    if (mode == PS_FIND_NEWEST) {
        *item = fromLink<FrameItem>(clFirst(&s->buffered));
    } else if (mode == PS_FIND_OLDEST) {
        clFirst(&s->buffered);
        *item = fromLink<FrameItem>(clLast(&s->buffered));
    } else {
        // Starts at the newest, so of two frames with the same tr the one stored later is found.
        for (ListLink* n = clFirst(&s->buffered); n; n = clNext(&s->buffered)) {
            if (fromLink<FrameItem>(n)->frame->tr == tr) {
                *item = fromLink<FrameItem>(n);
                break;
            }
        }
    }
    return 0;
}

void psSetPostFilter(PictureStore* s, OutputStage* output, int mode)
{
    // Held, not owned: psDestroy leaves the stage alone.
    s->output = output;
    s->postFilter = mode;
}

int dectest::liveFrameCount()
{
    return liveFrames.load();
}

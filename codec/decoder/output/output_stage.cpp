/*
 * Shows a decoded frame through a filtered copy and gives the frame back once it is no longer
 * needed. osShow enters the frame in the display queue, swaps its release callback for the stage's
 * own, has runFilter fill a pool image and lend it to the renderer, then marks the decoder's side
 * done. The mark that completes an entry restores the saved callback and calls it; the renderer's
 * release of the copy leads through ipReturnById to a free list. Queue, size lists and lent images
 * each have their own lock, and callbacks to outside run with none of them held.
 */
#include "codec/decoder/output/output_stage.h"

#include "codec/common/kernels/deblock.h"
#include "codec/decoder/decoder_test_hooks.h"

#include <atomic>
#include <mutex>
#include <new>

namespace
{

// The planes of an image whose strides equal its size, as the filters take them.
struct Planes {
    uint8_t *y, *u, *v;
    uint32_t width, height;
};

bool planesOf(RenderImage* image, Planes* p)
{
    return renDriYUV(image, &p->y, &p->u, &p->v, &p->width, &p->height) >= 0 && p->width >= 16 &&
           p->height >= 16;
}

// Modes 1 and 2 take the three planes at once.
template <typename Run>
int runOnPlanes(const RenderImage* source, const QuantMapPair* maps, RenderImage* destination,
                Run run)
{
    Planes s, d;
    // Source and destination must be the same size because the output carries bare plane pointers
    // with no dimensions. The chroma map may be null and is passed on that way.
    if (!maps || !maps->quant || !source->params.mbMap ||
        !planesOf(const_cast<RenderImage*>(source), &s) || !planesOf(destination, &d) ||
        s.width != d.width || s.height != d.height)
        return -1;
    const DeblockPlanes in{s.y,
                           s.u,
                           s.v,
                           int32_t(s.width),
                           int32_t(s.height),
                           int32_t(s.width),
                           int32_t(s.height),
                           source->params.mbMap,
                           reinterpret_cast<const int32_t*>(maps->quant),
                           reinterpret_cast<const int32_t*>(maps->chromaQuant),
                           nullptr};
    return run(in, DeblockOutput{d.y, d.u, d.v});
}

int deblockFilter(const RenderImage* s, const QuantMapPair* m, RenderImage* d)
{
    return runOnPlanes(s, m, d, [](const DeblockPlanes& in, const DeblockOutput& out) {
        pfDeblock(in, out);
        return 0;
    });
}

int edgeFilter(const RenderImage* s, const QuantMapPair* m, RenderImage* d)
{
    return runOnPlanes(s, m, d, [](const DeblockPlanes& in, const DeblockOutput& out) {
        return pfWeakSmooth(in, out);
    });
}

// Mode 3 plane by plane: luma with the QUANT map, chroma at half size with the chroma map.
int smoothFilter(const RenderImage* source, const QuantMapPair* maps, RenderImage* destination)
{
    Planes s, d;
    if (!maps || !maps->quant || !planesOf(const_cast<RenderImage*>(source), &s) ||
        !planesOf(destination, &d) || s.width != d.width || s.height != d.height)
        return -1;
    const auto* q = reinterpret_cast<const int32_t*>(maps->quant);
    // Without a chroma map the luma map serves the chroma planes too. Unlike the other two modes,
    // this one needs no mbMap.
    const auto* cq = maps->chromaQuant ? reinterpret_cast<const int32_t*>(maps->chromaQuant) : q;
    const int w = int(s.width), h = int(s.height);
    pfAdaptiveSmooth(s.y, w, h, q, 0, d.y);
    pfAdaptiveSmooth(s.u, w / 2, h / 2, cq, 1, d.u);
    pfAdaptiveSmooth(s.v, w / 2, h / 2, cq, 1, d.v);
    return 0;
}

// Guards filters, which osSetFilters may replace while stages run.
std::mutex filtersMutex;
OutputFilters filters = {deblockFilter, edgeFilter, smoothFilter, nullptr};
std::once_flag tablesBuilt;
std::atomic<int> failFilters{0};

uint32_t absHeight(int32_t h)
{
    // Negating as unsigned keeps INT32_MIN defined: it gives 2147483648, and -288 gives 288.
    return h < 0 ? uint32_t(0) - uint32_t(h) : uint32_t(h);
}

struct LockGuard {
    explicit LockGuard(DecLock* l) : lock(l) { lockEnter(lock); }
    ~LockGuard() { lockLeave(lock); }
    DecLock* lock;
};

// ---- image pool --------------------------------------------------------------------------

// The size list of (width, height) under sizeLock, made at the head when missing.
ImageSizeList* sizeList(ImagePool* pool, uint32_t width, uint32_t height)
{
    for (ListLink* n = clFirst(&pool->sizes); n; n = clNext(&pool->sizes)) {
        auto* s = fromLink<ImageSizeList>(n);
        if (s->width == width && s->height == height) return s;
    }
    auto* s = new (std::nothrow) ImageSizeList{};
    if (!s) return nullptr;
    s->width = width;
    s->height = height;
    // The search left the cursor past the last entry; it goes back to the first so that the
    // insertion lands at the head.
    clFirst(&pool->sizes);
    clInsert(&pool->sizes, asLink(s));
    return s;
}

PoolImage* newPoolImage(uint32_t width, uint32_t height)
{
    auto* p = new (std::nothrow) PoolImage{};
    if (!p) return nullptr;
    p->image = renDriAlloc(width, height);
    if (!p->image) {
        delete p;
        return nullptr;
    }
    return p;
}

void freePoolImage(PoolImage* p)
{
    renDriFree(p->image);
    delete p;
}

// ---- stage callbacks ---------------------------------------------------------------------

// A renderer releases a filtered image.
int stageReturnImage(void* argument, RenderImage* image)
{
    return ipReturnById(&static_cast<OutputStage*>(argument)->pool, image);
}

// A renderer releases a source frame that it was given directly.
int stageDisplayDone(void* argument, RenderImage* image)
{
    return dispqReleaseByDisplay(&static_cast<OutputStage*>(argument)->queue, image);
}

int runFilter(OutputStage* stage, const DisplayItem* item)
{
    RenderImage* src = item->source;
    if (!src || !src->header) return -1;
    PoolImage* out = nullptr;
    if (ipGetImage(&stage->pool, uint32_t(src->header->width), absHeight(src->header->height),
                   &out) < 0)
        return -1;
    int r = -1;
    {
        OutputFilters f;
        {
            // The table is copied so that the filter runs without the mutex; osSetFilters then
            // need not wait for a picture to be filtered.
            std::lock_guard<std::mutex> g(filtersMutex);
            f = filters;
        }
        int (*run)(const RenderImage*, const QuantMapPair*, RenderImage*) = nullptr;
        switch (item->mode) {
        case 1:
            run = f.deblock;
            break;
        case 2:
            run = f.edge;
            break;
        case 3:
            run = f.smooth;
            break;
        default:
            break; // modes above 3 are not defined: never lend an unfiltered copy
        }
        // The load keeps the counter from sinking on ordinary runs, and the value fetch_sub
        // returns decides: with a count of 1 and two threads past the load, one fails and the
        // other filters.
        const bool fail = failFilters.load() > 0 && failFilters.fetch_sub(1) > 0;
        if (run && !fail) r = run(src, item->quantMaps, out->image);
    }
    if (r < 0) {
        ipPut(&stage->pool, out);
        return r;
    }
    renBuiltinCopyParameters(out->image, src);
    // Set after the parameters are copied so that these values stand, whatever the copy wrote.
    out->image->user = 0;
    out->image->release = stageReturnImage;
    out->image->releaseArg = stage;
    // Lent before it is drawn: the renderer may release the image from inside renDraw, and
    // ipReturnById finds just what is in lentImages.
    ipLend(&stage->pool, out);
    if (!item->rendererContext) return ipReturnById(&stage->pool, out->image) < 0 ? -1 : 0;
    r = renDraw(item->rendererContext, out->image);
    if (r < 0) ipReturnById(&stage->pool, out->image); // the renderer did not take it
    return r < 0 ? r : 0;
}

// Marks an entry; once both sides are done the frame goes back through its saved callback,
// which is called outside the queue lock because it takes the decoder's control-queue lock.
int markEntry(DisplayQueue* q, RenderImage* image, uint32_t flag)
{
    DisplayEntry* done = nullptr;
    {
        LockGuard g(q->lock);
        DisplayEntry* e = nullptr;
        for (ListLink* n = clFirst(&q->entries); n; n = clNext(&q->entries)) {
            if (fromLink<DisplayEntry>(n)->item->source == image) {
                e = fromLink<DisplayEntry>(n);
                break;
            }
        }
        if (!e) return -1;
        // Marks combine by OR, so repeating one side changes nothing: 2, then 2 again, stays 2,
        // and 1 makes it 3 and completes the entry.
        e->flags |= flag;
        if (e->flags == (DISPLAY_DECODER_DONE | DISPLAY_DISPLAY_DONE)) {
            // The cursor still stands on the entry found above, and that is what clRemove takes
            // out. Removing it under the lock means that one caller at most sees it complete.
            clRemove(&q->entries);
            image->release = e->savedRelease;
            image->releaseArg = e->savedArg;
            done = e;
        }
    }
    if (done) {
        const RenderReleaseFn saved = done->savedRelease;
        void* savedArg = done->savedArg;
        DisplayItem* item = done->item;
        delete done;
        // The item goes first, while its source frame is still held; the saved callback may put
        // the frame to new use. Neither is touched afterwards.
        if (item->release) item->release(item, item->releaseArg);
        if (saved) saved(savedArg, image);
    }
    return 0;
}

} // namespace

// ---- image pool --------------------------------------------------------------------------

int ipInit(ImagePool* pool, uint32_t n, uint32_t width, uint32_t height)
{
    *pool = {};
    // The lists and the cleared lock pointers come first because ipDestroy, the exit for each
    // failure below, walks the lists and skips a lock that is null.
    clInit(&pool->sizes);
    clInit(&pool->lentImages);
    pool->sizeLock = lockCreate();
    pool->lentLock = lockCreate();
    if (!pool->sizeLock || !pool->lentLock) {
        ipDestroy(pool);
        return -1;
    }
    ImageSizeList* s = sizeList(pool, width, height);
    if (!s) {
        ipDestroy(pool);
        return -1;
    }
    for (uint32_t i = 0; i < n; ++i) {
        PoolImage* p = newPoolImage(width, height);
        if (!p) {
            ipDestroy(pool);
            return -1;
        }
        lifoPush(&s->freeImages, asLink(p));
    }
    return 0;
}

int ipGetImage(ImagePool* pool, uint32_t width, uint32_t height, PoolImage** image)
{
    *image = nullptr;
    {
        LockGuard g(pool->sizeLock);
        ImageSizeList* s = sizeList(pool, width, height);
        if (!s) return -1;
        *image = fromLink<PoolImage>(lifoPop(&s->freeImages));
    }
    // Allocation happens outside the lock. The image is in no list now and belongs to the caller
    // until ipLend or ipPut takes it.
    if (!*image) *image = newPoolImage(width, height);
    return *image ? 0 : -1;
}

void ipLend(ImagePool* pool, PoolImage* image)
{
    LockGuard g(pool->lentLock);
    clFirst(&pool->lentImages);
    clInsert(&pool->lentImages, asLink(image));
}

int ipReturnById(ImagePool* pool, RenderImage* image)
{
    PoolImage* found = nullptr;
    {
        LockGuard g(pool->lentLock);
        for (ListLink* n = clFirst(&pool->lentImages); n; n = clNext(&pool->lentImages)) {
            if (fromLink<PoolImage>(n)->image == image) {
                found = fromLink<PoolImage>(clRemove(&pool->lentImages));
                break;
            }
        }
    }
    if (!found) return -1;
    // lentLock is already left here. ipDestroy takes sizeLock before lentLock, so holding lentLock
    // while ipPut takes sizeLock would invert the order and could deadlock.
    return ipPut(pool, found);
}

int ipPut(ImagePool* pool, PoolImage* image)
{
    LockGuard g(pool->sizeLock);
    const RenderBitmapHeader* h = image->image->header;
    ImageSizeList* s = sizeList(pool, uint32_t(h->width), absHeight(h->height));
    if (!s) {
        // The pool takes over the image in either case: with no list to hold it, it is freed, and
        // the caller must not use it after -1.
        freePoolImage(image);
        return -1;
    }
    lifoPush(&s->freeImages, asLink(image));
    return 0;
}

void ipDestroy(ImagePool* pool)
{
    if (pool->sizeLock) lockEnter(pool->sizeLock);
    if (pool->lentLock) lockEnter(pool->lentLock);
    while (ListLink* n = (clFirst(&pool->sizes), clRemove(&pool->sizes))) {
        auto* s = fromLink<ImageSizeList>(n);
        while (ListLink* p = lifoPop(&s->freeImages)) freePoolImage(fromLink<PoolImage>(p));
        delete s;
    }
    while (ListLink* n = (clFirst(&pool->lentImages), clRemove(&pool->lentImages)))
        freePoolImage(fromLink<PoolImage>(n));
    if (pool->lentLock) {
        lockLeave(pool->lentLock);
        lockDestroy(pool->lentLock);
    }
    if (pool->sizeLock) {
        lockLeave(pool->sizeLock);
        lockDestroy(pool->sizeLock);
    }
    pool->lentLock = pool->sizeLock = nullptr;
}

// ---- display queue -----------------------------------------------------------------------

int dispqInit(DisplayQueue* q)
{
    clInit(&q->entries);
    q->lock = lockCreate();
    return q->lock ? 0 : -1;
}

int dispqAdd(DisplayQueue* q, DisplayItem* item)
{
    auto* e = new (std::nothrow) DisplayEntry{};
    if (!e) return -1;
    e->item = item;
    // Saved before osShow puts the stage's callback in their place; taken later, the entry would
    // save that one and the frame would not get home.
    e->savedRelease = item->source->release;
    e->savedArg = item->source->releaseArg;
    LockGuard g(q->lock);
    clToEnd(&q->entries);
    clInsert(&q->entries, asLink(e));
    return 0;
}

int dispqReleaseByDecoder(DisplayQueue* q, RenderImage* image)
{
    return markEntry(q, image, DISPLAY_DECODER_DONE);
}

int dispqReleaseByDisplay(DisplayQueue* q, RenderImage* image)
{
    return markEntry(q, image, DISPLAY_DISPLAY_DONE);
}

void dispqDestroy(DisplayQueue* q)
{
    if (!q->lock) return;
    // Entries are given back whatever their flags say. The lock is taken per entry and left before
    // the callbacks, as in markEntry.
    for (;;) {
        DisplayEntry* e;
        {
            LockGuard g(q->lock);
            clFirst(&q->entries);
            e = fromLink<DisplayEntry>(clRemove(&q->entries));
        }
        if (!e) break;
        // Read now, because the item's release may delete the item.
        RenderImage* image = e->item->source;
        image->release = e->savedRelease;
        image->releaseArg = e->savedArg;
        if (e->item->release) e->item->release(e->item, e->item->releaseArg);
        if (e->savedRelease) e->savedRelease(e->savedArg, image);
        delete e;
    }
    lockDestroy(q->lock);
    q->lock = nullptr;
}

// ---- stage -------------------------------------------------------------------------------

OutputStage* osCreate(uint32_t width, uint32_t height)
{
    auto* stage = new (std::nothrow) OutputStage{};
    if (!stage) return nullptr;
    if (ipInit(&stage->pool, 1, width, height) < 0) {
        delete stage;
        return nullptr;
    }
    if (dispqInit(&stage->queue) < 0) {
        ipDestroy(&stage->pool);
        delete stage;
        return nullptr;
    }
    // Runs for the first stage of the process that gets this far, with filtersMutex held, so
    // buildTables must not call osSetFilters. A table bound later does not have its buildTables
    // run.
    std::call_once(tablesBuilt, [] {
        std::lock_guard<std::mutex> g(filtersMutex);
        if (filters.buildTables) filters.buildTables();
    });
    return stage;
}

int osDestroy(OutputStage* stage)
{
    if (!stage) return -1;
    // Emptying the queue gives waiting frames their own callbacks back, so none of them is left
    // pointing at the deleted stage.
    dispqDestroy(&stage->queue);
    ipDestroy(&stage->pool);
    delete stage;
    return 0;
}

int osShow(OutputStage* stage, DisplayItem* item)
{
    if (!stage || !item || !item->source) return -1;
    RenderImage* src = item->source;
    // The entry must exist before the callback changes and before anything is drawn: it saves the
    // old callback, and a release during renDraw looks for it.
    if (dispqAdd(&stage->queue, item) < 0) return -1;
    src->release = stageDisplayDone;
    src->releaseArg = stage;
    int r = 0;
    if (item->directContext) {
        r = renDraw(item->directContext, src);
        if (r < 0) dispqReleaseByDisplay(&stage->queue, src); // not drawn, so nothing to wait for
    } else {
        dispqReleaseByDisplay(&stage->queue, src);
    }
    // The item and its quant maps stay valid here whatever the display has done, because the entry
    // cannot complete without the decoder's mark below.
    const int f = runFilter(stage, item);
    // Whatever the filter did, the decoder is done with the frame, so the entry completes and
    // the frame goes back.
    dispqReleaseByDecoder(&stage->queue, src);
    // From here neither item nor src may be touched, as the frame may have gone back. A draw error
    // outranks a filter error.
    if (r < 0) return r;
    return f < 0 ? f : 0;
}

void dectest::osSetFilters(const OutputFilters& f)
{
    std::lock_guard<std::mutex> g(filtersMutex);
    filters = f;
}

// A separate copy that osSetFilters leaves alone, so a test can bind the built-in table again.
const OutputFilters& dectest::osBuiltinFilters()
{
    static const OutputFilters builtin = {deblockFilter, edgeFilter, smoothFilter, nullptr};
    return builtin;
}

void dectest::failNextFilters(int count)
{
    // Replaces the count rather than adding to it; 0 ends the forced failures.
    failFilters.store(count);
}

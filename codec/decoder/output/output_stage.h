// The post-filter output stage: a decoded frame is filtered into an image from an ImagePool and
// that copy is lent to the renderer, while the DisplayQueue holds the frame until both the
// decoder (the copy is made) and the display (nothing of the frame itself is drawn) are done,
// and then hands it back through the release callback it carried before.
#pragma once

#include "codec/decoder/output/render_image.h"
#include "codec/decoder/runtime/dec_lists.h"
#include "codec/decoder/runtime/dec_system.h"

#include <cstdint>

// The frame's QUANT maps, one 32-bit value per macroblock; owned by the frame, not the pair.
struct QuantMapPair {
    const uint32_t* quant;
    const uint32_t* chromaQuant;
};

struct DisplayItem;
using DisplayItemReleaseFn = void (*)(DisplayItem* item, void* argument);

struct DisplayItem {
    RenderImage* source;
    void* directContext; // 0: the source itself is not drawn
    void* rendererContext;
    QuantMapPair* quantMaps;
    int mode; // 1 Annex J deblocking, 2 weaker edge filter, 3 floating-point smoothing
    DisplayItemReleaseFn release;
    void* releaseArg;
};

struct PoolImage {
    ListLink link;
    RenderImage* image;
};

struct ImageSizeList {
    ListLink link;
    LifoList freeImages; // of PoolImage
    uint32_t width, height;
};

struct ImagePool {
    CursorList sizes;      // of ImageSizeList, guarded by sizeLock
    CursorList lentImages; // of PoolImage, guarded by lentLock
    DecLock* sizeLock;
    DecLock* lentLock;
};

constexpr uint32_t DISPLAY_DECODER_DONE = 1;
constexpr uint32_t DISPLAY_DISPLAY_DONE = 2;

struct DisplayEntry {
    ListLink link;
    DisplayItem* item;
    uint32_t flags;
    RenderReleaseFn savedRelease;
    void* savedArg;
};

struct DisplayQueue {
    CursorList entries;
    DecLock* lock;
};

struct OutputStage {
    ImagePool pool;
    DisplayQueue queue;
};

OutputStage* osCreate(uint32_t width, uint32_t height);
// Renderers must have given back every lent image before this.
int osDestroy(OutputStage* stage);
int osShow(OutputStage* stage, DisplayItem* item);

int ipInit(ImagePool* pool, uint32_t n, uint32_t width, uint32_t height);
int ipGetImage(ImagePool* pool, uint32_t width, uint32_t height, PoolImage** image);
void ipLend(ImagePool* pool, PoolImage* image);
// The renderer gives a filtered image back: -1 when the pool never lent it.
int ipReturnById(ImagePool* pool, RenderImage* image);
int ipPut(ImagePool* pool, PoolImage* image);
void ipDestroy(ImagePool* pool);

int dispqInit(DisplayQueue* queue);
int dispqAdd(DisplayQueue* queue, DisplayItem* item);
int dispqReleaseByDecoder(DisplayQueue* queue, RenderImage* image);
int dispqReleaseByDisplay(DisplayQueue* queue, RenderImage* image);
void dispqDestroy(DisplayQueue* queue);

// The three filters, from source image to destination image of the same size. Each returns 0,
// or negative when it could not filter.
struct OutputFilters {
    int (*deblock)(const RenderImage* source, const QuantMapPair* maps, RenderImage* destination);
    int (*edge)(const RenderImage* source, const QuantMapPair* maps, RenderImage* destination);
    int (*smooth)(const RenderImage* source, const QuantMapPair* maps, RenderImage* destination);
    void (*buildTables)(); // once per process, when a stage is made
};
// A stage runs the built-in table (the deblocking and post-filter kernels) unless a test bound
// another (decoder_test_hooks.h).

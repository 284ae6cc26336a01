/*
 * Routes image work through a table of renderer functions and supplies the heap-based image
 * functions that fill the table until renBind replaces it. The built-in allocator makes a record
 * with three separate blocks (header, pixels, macroblock map), the built-in copy moves the
 * description but no pixels, and the built-in free releases all of it. An image has to be freed by
 * the function set that allocated it, so binding belongs before the first allocation.
 */
#include "codec/decoder/output/render_image.h"

#include "codec/decoder/decoder_test_hooks.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace
{

std::mutex bindMutex;
RendererFunctions bound = {nullptr, renBuiltinAlloc, renBuiltinCopyParameters, renBuiltinFree,
                           renBuiltinYuv};
// Number of coming built-in allocations that are to fail; each failure takes one off.
std::atomic<int> failAllocs{0};

// The subtraction is unsigned because negating INT32_MIN would overflow an int32_t.
uint32_t absHeight(int32_t h)
{
    return h < 0 ? uint32_t(0) - uint32_t(h) : uint32_t(h);
}

} // namespace

void renBind(const RendererFunctions& functions)
{
    std::lock_guard<std::mutex> g(bindMutex);
    bound = functions;
}

const RendererFunctions& renBound()
{
    return bound;
}

int renDraw(void* context, RenderImage* image)
{
    return bound.draw ? bound.draw(context, image) : -1;
}

RenderImage* renDriAlloc(uint32_t width, uint32_t height)
{
    return bound.alloc ? bound.alloc(width, height) : nullptr;
}

int renDriCopyParameters(RenderImage* d, const RenderImage* s)
{
    return bound.copyParameters ? bound.copyParameters(d, s) : -1;
}

void renDriFree(RenderImage* image)
{
    if (bound.free) bound.free(image);
}

int renDriYUV(RenderImage* image, uint8_t** y, uint8_t** u, uint8_t** v, uint32_t* width,
              uint32_t* height)
{
    return bound.yuv ? bound.yuv(image, y, u, v, width, height) : -1;
}

RenderImage* renBuiltinAlloc(uint32_t width, uint32_t height)
{
    // The load comes first so that ordinary calls leave the counter at zero instead of counting it
    // down.
    if (failAllocs.load() > 0 && failAllocs.fetch_sub(1) > 0) return nullptr;
    // Sizes whose buffer would not fit the 32-bit size field are refused.
    const uint64_t bytes = uint64_t(width) * height * 3 / 2;
    // Holding both sides to 31 bits fits the signed header fields and keeps width * height * 3
    // below 2^64, so a byte count that passes has not wrapped.
    if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF ||
        bytes > 0xFFFFFFFFull)
        return nullptr;
    auto* img = static_cast<RenderImage*>(std::calloc(1, sizeof(RenderImage)));
    if (!img) return nullptr;
    img->header = static_cast<RenderBitmapHeader*>(std::calloc(1, sizeof(RenderBitmapHeader)));
    img->pixels = static_cast<uint8_t*>(std::calloc(bytes ? bytes : 1, 1)); // no stale pixels
    // Whole macroblocks only: 176x144 gives 11 * 9 = 99. A side under 16 gives 0, yet one byte is
    // still requested so that a null map can only mean failure.
    const uint32_t mbCount = (width / 16) * (height / 16);
    img->params.mbMap = static_cast<uint8_t*>(std::calloc(mbCount ? mbCount : 1, 1));
    // The record was zero-filled, so blocks that failed are null and renBuiltinFree can release a
    // partly built image.
    if (!img->header || !img->pixels || !img->params.mbMap) {
        renBuiltinFree(img);
        return nullptr;
    }
    RenderBitmapHeader* h = img->header;
    h->size = sizeof(RenderBitmapHeader);
    h->width = int32_t(width);
    h->height = int32_t(height);
    h->planes = 1;
    h->bitCount = 12;
    h->compression = RENDER_FOURCC_NV12;
    h->sizeImage = uint32_t(bytes);
    img->size = uint32_t(bytes);
    img->params.paramSize = sizeof(RenderParams);
    img->params.mbCount = mbCount;
    return img;
}

int renBuiltinCopyParameters(RenderImage* d, const RenderImage* s)
{
    if (!d || !s || !d->header || !s->header) return -1;
    // Heights are compared by magnitude, so -144 matches 144; the copied header then brings the
    // source's sign along.
    if (s->header->width != d->header->width ||
        absHeight(s->header->height) != absHeight(d->header->height) || s->size != d->size)
        return -1;
    d->user = s->user;
    uint32_t headerBytes = s->header->size;
    if (headerBytes > sizeof(RenderBitmapHeader)) headerBytes = sizeof(RenderBitmapHeader);
    std::memcpy(d->header, s->header, headerBytes);
    d->size = s->size;
    d->time = s->time;
    // The struct assignment below overwrites the map pointer. Without saving it, both images would
    // own the source's map and the destination's would leak.
    uint8_t* ownMap = d->params.mbMap;
    const uint32_t ownCount = d->params.mbCount;
    d->params = s->params;
    d->params.mbMap = ownMap;
    // The smaller count bounds the copy for both maps and becomes the destination's count.
    const uint32_t n = s->params.mbCount < ownCount ? s->params.mbCount : ownCount;
    d->params.mbCount = n;
    if (n && ownMap && s->params.mbMap) std::memcpy(ownMap, s->params.mbMap, n);
    d->release = s->release;
    d->releaseArg = s->releaseArg;
    return 0;
}

void renBuiltinFree(RenderImage* image)
{
    if (!image) return;
    std::free(image->header);
    std::free(image->pixels);
    std::free(image->params.mbMap);
    std::free(image);
}

// Returns 1 on success, unlike the copy's 0. For 176x144, U starts at byte 25344 and V at 31680.
int renBuiltinYuv(RenderImage* image, uint8_t** y, uint8_t** u, uint8_t** v, uint32_t* width,
                  uint32_t* height)
{
    if (!image || !image->header || !image->pixels || !y || !u || !v || !width || !height)
        return -1;
    const uint32_t w = uint32_t(image->header->width);
    const uint32_t h = absHeight(image->header->height);
    *y = image->pixels;
    *u = *y + size_t(w) * h;
    *v = *u + size_t(w) * h / 4;
    *width = w;
    *height = h;
    return 1;
}

void dectest::failNextImageAllocs(int count)
{
    failAllocs.store(count);
}

// The record in which every decoded picture crosses to a renderer, the renderer interface, and
// the built-in image functions that stand in for a renderer library's.
#pragma once

#include <cstdint>

// A BITMAPINFOHEADER-shaped description of the pixels.
struct RenderBitmapHeader {
    uint32_t size; // 40
    int32_t width;
    int32_t height; // positive; a renderer may hand back a negative one
    uint16_t planes;
    uint16_t bitCount;
    uint32_t compression;
    uint32_t sizeImage;
    int32_t xPelsPerMeter;
    int32_t yPelsPerMeter;
    uint32_t clrUsed;
    uint32_t clrImportant;
};
static_assert(sizeof(RenderBitmapHeader) == 40);

// The label renderer libraries know this record by. The pixels are planar Y, U, V all the same.
constexpr uint32_t RENDER_FOURCC_NV12 = 'N' | ('V' << 8) | ('1' << 16) | ('2' << 24);

constexpr uint32_t RENDER_FLAG_FREEZE_RELEASE = 8;
constexpr uint32_t RENDER_FLAG_B_PICTURE = 32;

// The picture parameters, copied as a whole by renDriCopyParameters. The field order is the
// interface's; paramSize is this record's real size.
struct RenderParams {
    uint32_t paramSize;
    uint32_t flags;
    uint32_t clockNumerator;   // 30000
    uint32_t clockDenominator; // 1001
    uint32_t mbCount;
    uint32_t status;   // set by the decoder core, passed through unread
    uint8_t* mbMap;    // mbCount bytes
    uint32_t spare[6]; // carried for renderer libraries
    uint32_t pictureWidth;
    uint32_t pictureHeight;
};

struct RenderImage;
using RenderReleaseFn = int (*)(void* argument, RenderImage* image);

struct RenderImage {
    uint32_t user; // the renderer's word, 0 for every picture
    RenderBitmapHeader* header;
    uint8_t* pixels; // Y (width x height), then U and V (a quarter each), strides = plane widths
    uint32_t size;
    uint32_t time;
    RenderParams params;
    RenderReleaseFn release;
    void* releaseArg;
};

// The renderer interface. A renderer owns an image it was given until it calls the image's
// release(releaseArg, image); one that keeps nothing calls it before returning.
using RenDrawFn = int (*)(void* context, RenderImage* image);
using RenAllocFn = RenderImage* (*)(uint32_t width, uint32_t height);
using RenCopyParametersFn = int (*)(RenderImage* destination, const RenderImage* source);
using RenFreeFn = void (*)(RenderImage* image);
using RenYuvFn = int (*)(RenderImage* image, uint8_t** y, uint8_t** u, uint8_t** v, uint32_t* width,
                         uint32_t* height);

struct RendererFunctions {
    RenDrawFn draw;
    RenAllocFn alloc;
    RenCopyParametersFn copyParameters;
    RenFreeFn free;
    RenYuvFn yuv;
};

// Bound once per process; the image functions start as the built-in ones and draw unbound.
void renBind(const RendererFunctions& functions);
const RendererFunctions& renBound();

// Calls through the bound functions. renDraw without a bound renderer returns -1 and leaves the
// image with the caller.
int renDraw(void* context, RenderImage* image);
RenderImage* renDriAlloc(uint32_t width, uint32_t height);
int renDriCopyParameters(RenderImage* destination, const RenderImage* source);
void renDriFree(RenderImage* image);
int renDriYUV(RenderImage* image, uint8_t** y, uint8_t** u, uint8_t** v, uint32_t* width,
              uint32_t* height);

// The built-in image functions. Alloc zero-fills the pixels. CopyParameters refuses (-1) an
// image of another size, whose buffers the copied description would not fit.
RenderImage* renBuiltinAlloc(uint32_t width, uint32_t height);
int renBuiltinCopyParameters(RenderImage* destination, const RenderImage* source);
void renBuiltinFree(RenderImage* image);
int renBuiltinYuv(RenderImage* image, uint8_t** y, uint8_t** u, uint8_t** v, uint32_t* width,
                  uint32_t* height);

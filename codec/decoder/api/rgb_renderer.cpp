#include "codec/decoder/api/rgb_renderer.h"

#include "codec/decoder/output/render_image.h"

int mdcRgbRendererDraw(void* context, RenderImage* image)
{
    auto* t = static_cast<RgbTarget*>(context);
    int result = 1;
    uint8_t* dst = nullptr;
    uint32_t* timeOut = nullptr;
    if (t && t->pbPending) {
        t->pbPending = 0;
        dst = t->outB;
        timeOut = t->outTimeB;
    } else if (t) {
        dst = t->out;
        timeOut = t->outTime;
    }
    if (t && dst && image) {
        uint8_t *y, *u, *v;
        uint32_t bufferWidth, bufferHeight;
        if (renBuiltinYuv(image, &y, &u, &v, &bufferWidth, &bufferHeight) < 0) {
            result = -1;
        } else {
            const uint32_t w =
                image->params.pictureWidth ? image->params.pictureWidth : bufferWidth;
            const uint32_t h =
                image->params.pictureHeight ? image->params.pictureHeight : bufferHeight;
            // Only pictures of the caller's bitmap size fit its buffer.
            if (w != t->width || h != t->height || w > bufferWidth || h > bufferHeight) {
                result = -1;
            } else {
                uint16_t status = 0;
                ccvtConvert(t->bitDepth, y, u, v, int(w), int(h), int(bufferWidth),
                            int(bufferHeight), 0, dst, t->converter, nullptr, &status);
                if (status) result = -1;
                if (timeOut) *timeOut = image->time;
            }
        }
    }
    if (image) {
        if (image->release)
            image->release(image->releaseArg, image);
        else
            renBuiltinFree(image);
    }
    return result;
}

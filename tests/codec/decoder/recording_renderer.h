// A renderer for tests: records every image it is given, and either gives it back at once or
// keeps it until the test releases it.
#pragma once

#include "codec/decoder/output/render_image.h"

#include <vector>

namespace dectest
{

struct RecordingRenderer {
    bool keep = false;
    int result = 0; // what draw returns; negative draws keep nothing
    struct Drawn {
        RenderImage* image;
        uint32_t time, flags, pictureWidth, pictureHeight, user;
        std::vector<uint8_t> mbMap;
        std::vector<uint8_t> pixels;
    };
    std::vector<Drawn> drawn;
    std::vector<RenderImage*> kept;

    static int draw(void* context, RenderImage* image)
    {
        auto* r = static_cast<RecordingRenderer*>(context);
        Drawn d{image,
                image->time,
                image->params.flags,
                image->params.pictureWidth,
                image->params.pictureHeight,
                image->user,
                {},
                {}};
        d.mbMap.assign(image->params.mbMap, image->params.mbMap + image->params.mbCount);
        d.pixels.assign(image->pixels, image->pixels + image->size);
        r->drawn.push_back(std::move(d));
        if (r->result < 0) return r->result;
        if (r->keep)
            r->kept.push_back(image);
        else if (image->release)
            image->release(image->releaseArg, image);
        return r->result;
    }

    // Gives back the oldest kept image; the release's result.
    int releaseOldest()
    {
        if (kept.empty()) return -100;
        RenderImage* i = kept.front();
        kept.erase(kept.begin());
        return i->release ? i->release(i->releaseArg, i) : -100;
    }
};

// Binds the recording renderer's draw beside the built-in image functions while it lives.
struct BindRecordingDraw {
    BindRecordingDraw()
    {
        RendererFunctions f = renBound();
        f.draw = RecordingRenderer::draw;
        renBind(f);
    }
    ~BindRecordingDraw()
    {
        RendererFunctions f = renBound();
        f.draw = nullptr;
        renBind(f);
    }
};

} // namespace dectest

#include "codec/decoder/output/render_image.h"
#include "codec/decoder/runtime/user_callbacks.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{

TEST(RenderImageTest, BuiltinAllocLaysOutAZeroedPlanarPicture)
{
    RenderImage* img = renDriAlloc(176, 144);
    ASSERT_NE(img, nullptr);
    const RenderBitmapHeader* h = img->header;
    EXPECT_EQ(h->size, 40u);
    EXPECT_EQ(h->width, 176);
    EXPECT_EQ(h->height, 144);
    EXPECT_EQ(h->planes, 1);
    EXPECT_EQ(h->bitCount, 12);
    EXPECT_EQ(std::memcmp(&h->compression, "NV12", 4), 0);
    EXPECT_EQ(h->sizeImage, 176u * 144 * 3 / 2);
    EXPECT_EQ(img->size, 176u * 144 * 3 / 2);
    EXPECT_EQ(img->user, 0u);
    EXPECT_EQ(img->params.paramSize, sizeof(RenderParams));
    EXPECT_EQ(img->params.mbCount, 99u);
    for (uint32_t i = 0; i < img->size; ++i) ASSERT_EQ(img->pixels[i], 0) << "no stale pixels";
    for (uint32_t i = 0; i < 99; ++i) ASSERT_EQ(img->params.mbMap[i], 0);

    uint8_t *y, *u, *v;
    uint32_t w = 0, hh = 0;
    EXPECT_EQ(renDriYUV(img, &y, &u, &v, &w, &hh), 1);
    EXPECT_EQ(y, img->pixels);
    EXPECT_EQ(u, img->pixels + 176 * 144);
    EXPECT_EQ(v, u + 176 * 144 / 4);
    EXPECT_EQ(w, 176u);
    EXPECT_EQ(hh, 144u);
    img->header->height = -144; // a renderer may flip it
    EXPECT_EQ(renDriYUV(img, &y, &u, &v, &w, &hh), 1);
    EXPECT_EQ(hh, 144u);
    EXPECT_EQ(renDriYUV(nullptr, &y, &u, &v, &w, &hh), -1);
    EXPECT_EQ(renDriYUV(img, nullptr, &u, &v, &w, &hh), -1);
    renDriFree(img);
    renDriFree(nullptr);
    EXPECT_EQ(renDriAlloc(0, 16), nullptr);
    EXPECT_EQ(renDriAlloc(0x10000, 0x10000), nullptr) << "larger than the size field holds";
}

TEST(RenderImageTest, CopyParametersKeepsTheDestinationsBuffers)
{
    RenderImage* s = renDriAlloc(32, 32);
    RenderImage* d = renDriAlloc(32, 32);
    s->user = 9;
    s->time = 77;
    s->params.flags = RENDER_FLAG_B_PICTURE;
    s->params.status = 5;
    s->params.spare[2] = 3;
    s->params.pictureWidth = 30;
    s->params.pictureHeight = 28;
    for (int i = 0; i < 4; ++i) s->params.mbMap[i] = uint8_t(i + 1);
    s->release = [](void*, RenderImage*) { return 0; };
    s->releaseArg = s;
    uint8_t* ownMap = d->params.mbMap;
    uint8_t* ownPixels = d->pixels;
    RenderBitmapHeader* ownHeader = d->header;
    ASSERT_EQ(renDriCopyParameters(d, s), 0);
    EXPECT_EQ(d->user, 9u);
    EXPECT_EQ(d->time, 77u);
    EXPECT_EQ(d->params.flags, RENDER_FLAG_B_PICTURE);
    EXPECT_EQ(d->params.status, 5u);
    EXPECT_EQ(d->params.spare[2], 3u);
    EXPECT_EQ(d->params.pictureWidth, 30u);
    EXPECT_EQ(d->params.pictureHeight, 28u);
    EXPECT_EQ(d->params.mbMap, ownMap);
    EXPECT_EQ(ownMap[3], 4);
    EXPECT_EQ(d->pixels, ownPixels);
    EXPECT_EQ(d->header, ownHeader);
    EXPECT_EQ(d->release, s->release);
    EXPECT_EQ(d->releaseArg, s);

    // a source header that claims more than 40 bytes is copied only as far as ours goes
    s->header->size = 4000;
    EXPECT_EQ(renDriCopyParameters(d, s), 0);
    EXPECT_EQ(d->header->size, 4000u);
    // an image of another size would be described wrongly: refused, nothing copied
    RenderImage* other = renDriAlloc(64, 32);
    other->time = 1;
    EXPECT_EQ(renDriCopyParameters(other, s), -1);
    EXPECT_EQ(other->time, 1u);
    renDriFree(other);
    renDriFree(s);
    renDriFree(d);
}

TEST(UserCallbacksTest, CallOnlyWhatIsSet)
{
    static int owner;
    static int gobs = 0;
    UserCallbacks* c = ucCreate(&owner);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(ucCallGobUpdate(c, 1, 2), 0);
    EXPECT_EQ(ucCallPictureUpdate(c), 0);
    EXPECT_EQ(ucCallMbUpdate(c, 1, 2), 0);
    EXPECT_EQ(ucCallNotDecoded(c, 1, 2, 3), 0);
    ucSetGobUpdate(c, [](void* inst, int32_t first, int32_t n) {
        EXPECT_EQ(inst, &owner);
        gobs += first * 10 + n;
        return -1; // ignored
    });
    ucSetMbUpdate(c, [](void*, int32_t minusOne, int32_t, int32_t) {
        EXPECT_EQ(minusOne, -1);
        return 0;
    });
    EXPECT_EQ(ucCallGobUpdate(c, 4, 1), 1);
    EXPECT_EQ(gobs, 41);
    EXPECT_EQ(ucCallMbUpdate(c, 11, 3), 1);
    EXPECT_EQ(ucCallGobUpdate(nullptr, 4, 1), 0);
    ucDestroy(c);
}

} // namespace

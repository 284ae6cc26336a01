#include "codec/decoder/runtime/user_callbacks.h"

#include <new>

UserCallbacks* ucCreate(void* owner)
{
    auto* c = new (std::nothrow) UserCallbacks{};
    if (c) c->owner = owner;
    return c;
}

void ucDestroy(UserCallbacks* c)
{
    delete c;
}

void ucSetGobUpdate(UserCallbacks* c, GobUpdateFn f)
{
    c->gobUpdate = f;
}
void ucSetPictureUpdate(UserCallbacks* c, PictureUpdateFn f)
{
    c->pictureUpdate = f;
}
void ucSetMbUpdate(UserCallbacks* c, MbUpdateFn f)
{
    c->mbUpdate = f;
}
void ucSetNotDecoded(UserCallbacks* c, NotDecodedFn f)
{
    c->notDecoded = f;
}

int ucCallGobUpdate(const UserCallbacks* c, int32_t firstGob, int32_t gobCount)
{
    if (!c || !c->gobUpdate) return 0;
    c->gobUpdate(c->owner, firstGob, gobCount);
    return 1;
}

int ucCallPictureUpdate(const UserCallbacks* c)
{
    if (!c || !c->pictureUpdate) return 0;
    c->pictureUpdate(c->owner);
    return 1;
}

int ucCallMbUpdate(const UserCallbacks* c, int32_t firstMb, int32_t mbCount)
{
    if (!c || !c->mbUpdate) return 0;
    c->mbUpdate(c->owner, -1, firstMb, mbCount);
    return 1;
}

int ucCallNotDecoded(const UserCallbacks* c, int32_t firstMb, int32_t mbCount, uint32_t tr)
{
    if (!c || !c->notDecoded) return 0;
    c->notDecoded(c->owner, firstMb, mbCount, tr);
    return 1;
}

// The application's update-request callbacks of one decoder instance. Their return values are
// ignored; each call operation returns 1 when the callback is set and was called, else 0.
#pragma once

#include "codec/decoder/api/h263d_types.h"

#include <cstdint>

struct UserCallbacks {
    void* owner;
    GobUpdateFn gobUpdate;
    PictureUpdateFn pictureUpdate;
    MbUpdateFn mbUpdate;
    NotDecodedFn notDecoded;
};

UserCallbacks* ucCreate(void* owner);
void ucDestroy(UserCallbacks* callbacks);
void ucSetGobUpdate(UserCallbacks* c, GobUpdateFn f);
void ucSetPictureUpdate(UserCallbacks* c, PictureUpdateFn f);
void ucSetMbUpdate(UserCallbacks* c, MbUpdateFn f);
void ucSetNotDecoded(UserCallbacks* c, NotDecodedFn f);

// firstGob counts from 0; firstMb from 1.
int ucCallGobUpdate(const UserCallbacks* c, int32_t firstGob, int32_t gobCount);
int ucCallPictureUpdate(const UserCallbacks* c);
int ucCallMbUpdate(const UserCallbacks* c, int32_t firstMb, int32_t mbCount);
int ucCallNotDecoded(const UserCallbacks* c, int32_t firstMb, int32_t mbCount, uint32_t tr);

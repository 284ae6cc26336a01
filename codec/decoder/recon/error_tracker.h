// Per-picture records of lost macroblocks, and the policy that asks for them to be repaired:
// fast updates of the picture, of GOBs or of macroblocks, a not-decoded indication, or NACKs on
// the back channel. Maps of recent pictures are kept for a time window, so that a loss already
// being repaired is not requested twice. Decoding thread only.
#pragma once

#include "codec/decoder/output/picture_store.h"
#include "codec/decoder/recon/back_channel.h"
#include "codec/decoder/recon/segment_ref_store.h"
#include "codec/decoder/runtime/dec_lists.h"
#include "codec/decoder/runtime/user_callbacks.h"

#include <cstdint>

constexpr uint32_t ET_LOST_SEGMENT = 0x4000; // bit 14 of a segment id

struct MbStatusMap {
    ListLink link;
    int whole; // every GOB marked
    uint32_t gobCount;
    uint32_t* gobMarks; // set when all of the GOB's macroblocks are marked
    uint32_t mbCount;
    uint32_t mbsPerGob;
    uint8_t* mbMarks;
    int requested;
    uint32_t* segmentStart; // per GOB; GOB 0 always starts one
    uint32_t* segmentId;    // per macroblock
    uint32_t created;       // clock ticks
    int countdown;
    uint32_t countdownLeft;
};

MbStatusMap* msmCreate(uint32_t gobCount, uint32_t mbCount, uint32_t mbsPerGob);
void msmFree(MbStatusMap* m);
void msmReset(MbStatusMap* m);
void msmMarkGobs(MbStatusMap* m, uint32_t first, uint32_t count);
void msmMarkMbs(MbStatusMap* m, uint32_t first, uint32_t count);
void msmMarkAll(MbStatusMap* m);
void msmClearGobs(MbStatusMap* m, uint32_t first, uint32_t count);
void msmClearMbs(MbStatusMap* m, uint32_t first, uint32_t count);
void msmClearAll(MbStatusMap* m);
uint32_t msmCount(const MbStatusMap* m);
uint32_t msmCountRange(const MbStatusMap* m, uint32_t first, uint32_t count);
int32_t msmFirstMarked(const MbStatusMap* m, uint32_t first, uint32_t count);
uint32_t msmGobRun(const MbStatusMap* m, uint32_t firstGob);
uint32_t msmMbRun(const MbStatusMap* m, uint32_t firstMb);
int msmAny(const MbStatusMap* m);
void msmMerge(const MbStatusMap* from, MbStatusMap* into);
void msmIntersect(const MbStatusMap* with, MbStatusMap* m);

enum UpdateAction : int {
    UPDATE_PICTURE = 1,
    UPDATE_GOBS = 2,
    UPDATE_MBS = 3,
    UPDATE_NOT_DECODED = 4,
    UPDATE_NACK = 5,
};

// A negative setting selects the default.
struct EtSettings {
    int32_t pictureShare = -1; // percent, default 75
    int32_t requestShare = -1; // percent, default 25
    int32_t gap = -1;          // macroblocks, default 1
    int32_t window = -1;       // ticks, default 10000 (1000 ms)
};

struct ErrorTracker {
    CursorList history; // oldest first
    MbStatusMap* pending;
    MbStatusMap* lost;
    uint32_t tr; // 0xFFFFFFFF when the picture has none
    uint32_t width, height;
    uint32_t gobCount, mbCount, mbsPerGob, mbsPerRow;
    int sliceMode;
    int rpsMode;
    uint32_t segmentCounter;
    uint32_t mbaWidth;
    uint32_t backChannelMode; // bit 0 ACKs, bit 1 NACKs
    uint32_t pictureShare, pictureShareMbs, requestShare, gap, window;
    int lists[3][5];
    BackChannel* backChannel;
    SegmentRefStore* segments;
    UserCallbacks* callbacks;
    PictureStore* pictures;
    int started;
};

constexpr uint32_t ET_NO_TR = 0xFFFFFFFFu;

// listHeads: for each of the three lists an action to move to its head, or 0.
ErrorTracker* etCreate(const EtSettings& settings, const int listHeads[3], BackChannel* channel,
                       SegmentRefStore* segments, UserCallbacks* callbacks, PictureStore* pictures);
void etDestroy(ErrorTracker* et);
int etStartPicture(ErrorTracker* et, uint32_t tr, uint32_t width, uint32_t height, int sliceMode,
                   uint32_t gobCount, uint32_t mbsPerGob, uint32_t mbsPerRow, int rpsMode,
                   uint32_t backChannelMode);
// 4, or 5 when no picture is started.
int etMarkGobsLost(ErrorTracker* et, uint32_t first, uint32_t count);
int etMarkMbsLost(ErrorTracker* et, uint32_t first, uint32_t count);
int etGobSegmentDone(ErrorTracker* et, uint32_t firstGob, uint32_t count, int lost);
// A count of 0 or below labels the macroblocks from firstMb that shared its old id.
int etMarkSegment(ErrorTracker* et, uint32_t firstMb, int32_t count, int lost);
// 0 nothing requested, 3 losses left that no action took, 10 to 20 the code of the last action
// that took losses, or -1.
int etEndPicture(ErrorTracker* et);

// The MBA field width of H.263 Annex K for a picture of this many macroblocks.
uint32_t etMbaWidth(uint32_t mbCount);

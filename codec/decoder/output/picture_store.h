// Decoded frames and their recycling: one FramePool of free frames per picture size, the
// reference picture (or, with reference buffering, a list of them), and the frames that the
// display side still holds. Used on the decoding thread only; images come back through the
// control queue.
#pragma once

#include "codec/decoder/output/output_stage.h"
#include "codec/decoder/output/render_image.h"
#include "codec/decoder/runtime/dec_lists.h"

#include <cstdint>

constexpr int FRAME_TO_SHOW = 2; // to be shown, or lent to the display
constexpr int FRAME_SHOWN = 4;   // shown and given back, or not to be shown

struct DecFrame {
    RenderImage* image;
    int isReference; // every picture but the B picture of a PB frame
    int displayState;
    uint32_t tr; // the frame's identity for lookups
    int keepAsSegmentRef;
    uint32_t* quantMap; // one QUANT per macroblock
    uint32_t* chromaQuantMap;
    uint32_t segmentRefCount; // cells of the segment reference store that hold the frame
    FifoList items;           // heap records (ListLink first) that decoding attaches
    int freezeMode;
    int snapshotFlag;
};

struct FrameItem {
    ListLink link;
    DecFrame* frame;
};

struct FramePool {
    ListLink link;
    LifoList freeFrames; // of FrameItem
    uint32_t width, height;
};

struct PictureStore {
    CursorList pools; // newest size first
    int buffering;
    FrameItem* currentRef; // without buffering
    CursorList buffered;   // with buffering, newest first
    CursorList lent;       // held by the display side
    OutputStage* output;
    int postFilter;
};

// Reference buffering keeps more than one reference, and only a segment reference store, which
// exists only for more than one reference, ever releases buffered references again.
inline int psBufferingWanted(int bufferingFlag, uint32_t referenceCount)
{
    return bufferingFlag && referenceCount > 1;
}

int psInit(PictureStore* store, uint32_t n, uint32_t width, uint32_t height, int buffering);
int psDestroy(PictureStore* store);
int psGetFrame(PictureStore* store, uint32_t width, uint32_t height, FrameItem** item);
int psRecycleFrame(PictureStore* store, FrameItem* item);
int psStoreDecoded(PictureStore* store, FrameItem* item, void* rendererContext);
int psReleaseReference(PictureStore* store, FrameItem* item);
int psReturnImage(PictureStore* store, RenderImage* image);

constexpr int PS_FIND_BY_TR = 0;
constexpr int PS_FIND_NEWEST = 1;
constexpr int PS_FIND_OLDEST = 2;
// 0 with the item (null when none), -1 for an unknown mode.
int psFindFrame(PictureStore* store, int mode, uint32_t tr, FrameItem** item);
void psSetPostFilter(PictureStore* store, OutputStage* output, int mode);

FrameItem* frameCreate(uint32_t width, uint32_t height);
void frameFree(FrameItem* item);
// Frees the records attached by the previous picture's decoding.
void frameClearItems(DecFrame* frame);

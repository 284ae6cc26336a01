// The steps of a picture that the H.263 and the MPEG-4 Visual drivers share: its start, once its
// frames exist, and the end of a picture, from the error tracker's verdict to the reference it
// leaves. Each driver keeps its own loop over segments and its own result rule; both take the
// picture's geometry from core->picture.
#pragma once

#include <cstdint>

struct DecoderCore;
struct FrameItem;

// The planes of a frame; false when it has none.
bool corePlanes(FrameItem* item, uint8_t** y, uint8_t** u, uint8_t** v);

// Starts the picture: the error tracker learns its geometry, the current frames' macroblock and
// quantiser maps and the first reachedBytes bytes of reached are cleared, and the picture-size
// callback hears of the stream's first picture.
void coreStartPicture(DecoderCore* core, uint8_t* reached, int32_t reachedBytes);

// The end every started picture goes through, with the driver's result r: without reference
// picture selection a failed picture before any good one leaves no reference, and the error
// tracker ends the picture. r, or -1 when the tracker failed.
int coreEndTracking(DecoderCore* core, int r);

// A picture ending with r is kept when it decoded (0, 1) or, as a reference only (2), when at
// least one of its count macroblocks was reached.
bool coreKeepsPicture(int r, const uint8_t* reached, int32_t count);

// The pixels and maps of a kept picture: it counts as decoded unless r is 2, macroblocks no
// segment reached take the newest reference's samples (grey without one), and the quantiser
// maps are completed (fallbackQuant for a map without a positive entry; the chroma map through
// the Annex T table when modifiedQuant; the B picture's maps by the BQUANT rule).
void coreCompletePicture(DecoderCore* core, int r, const uint8_t* reached, int32_t fallbackQuant,
                         bool modifiedQuant);

// What a frame's image and record carry beside the picture's size and TR.
struct ImageMarks {
    uint32_t time;
    uint32_t flags; // RENDER_FLAG_…
    int freezeMode; // 1 freeze release, 2 freeze request, 0 neither
    int snapshot;
    bool bPicture; // the B picture of a PB frame: never a reference
};
void coreMarkImage(DecoderCore* core, FrameItem* item, const ImageMarks& marks, bool show,
                   uint32_t status);

// A kept picture becomes the reference (a store-only one when r is 2) and the call's pictures.
void coreKeepPicture(DecoderCore* core, int r);

// The current frames go back to their pools.
void coreReleaseFrames(DecoderCore* core);

// The decoded picture (core->current) and the segment reference store, at the end of a picture
// that is kept: with segment buffering it joins the store on a grid of columns x rows
// macroblocks; without, a picture to show takes the place of the buffered reference that is not
// kept for segments, which leaves the picture store, and a store-only one changes nothing (it
// goes back to its pool, as without a store). Nothing without a store.
void coreKeepSegmentReference(DecoderCore* core, uint32_t columns, uint32_t rows, bool storeOnly);

// The end-of-picture QUANT map rule: entries before the first positive one take it, later zeros
// the entry before them; a map without a positive entry takes fallback.
void coreCompleteQuantMap(uint32_t* map, int32_t count, int32_t fallback);

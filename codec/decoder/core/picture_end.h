// End-of-picture steps that the H.263 and the MPEG-4 Visual drivers share.
#pragma once

#include <cstdint>

struct DecoderCore;

// The decoded picture (core->current) and the segment reference store, at the end of a picture
// that is kept: with segment buffering it joins the store on a grid of columns x rows
// macroblocks; without, a picture to show takes the place of the buffered reference that is not
// kept for segments, which leaves the picture store, and a store-only one changes nothing (it
// goes back to its pool, as without a store). Nothing without a store.
void coreKeepSegmentReference(DecoderCore* core, uint32_t columns, uint32_t rows, bool storeOnly);

// The end-of-picture QUANT map rule: entries before the first positive one take it, later zeros
// the entry before them; a map without a positive entry takes fallback.
void coreCompleteQuantMap(uint32_t* map, int32_t count, int32_t fallback);

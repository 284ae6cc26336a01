// Motion vectors of the decoder: H.263 prediction and decoding (clause 6.1.1, Annexes D, F, K),
// the B-block vectors of PB frames (Annexes G and M), and the read-backs that overlapped motion
// compensation and PB prediction use. Vectors are in tenths of a luma sample (half = 5).
// Every operation writes a 16-bit code into *err (0 for success).
#pragma once

#include "codec/common/mv_store.h"

#include <cstdint>

enum DecMvStatus : uint16_t {
    kMvsNotStored = 1207,
    kMvsNotCoded = 1208,
    kMvsIntra = 1209,
    kMvsDiffXRange = 1250,
    kMvsDiffYRange = 1258,
    kMvsOutOfRange = 1260,
};

// The shared store with the flags the decoder keeps beside it. The store's leftEdge/topEdge
// hold the current macroblock's left- and top-unavailable flags, prevLeftEdge/prevTopEdge
// those of the previous one.
struct DecMvStore {
    MvStore store;
    uint8_t aboveRightIsSliceStart = 0;
    uint8_t rightUnavailable = 0;
    int32_t sliceMode = 0;
    int32_t mpeg4Range = 0;
};

// Sizes and empties the store for a picture; sets the Annex D (UUI 1) limits from the padded
// size (H.263 Tables D.1 and D.2).
void mvsSetup(DecMvStore* s, int lastMbx, int paddedWidth, int paddedHeight, uint16_t* err);

// firstMbOfSlice is the slice's first macroblock address, or -1 outside slice mode.
void mvNeighbourAvailability(DecMvStore* s, int mbx, int mby, int firstMbOfSlice, int mbsPerRow,
                             int* leftUnavailable, int* topUnavailable);

// One H.263 vector of block 0..3 (0 for a one-vector macroblock), predicted, decoded and stored.
// mode: 1 inter, 2 intra (the vector of an intra macroblock of a PB frame).
void mvDecodeH263(DecMvStore* s, int dx, int dy, int* vx, int* vy, int block, int fourMv, int umv,
                  int topBorder, int mbx, int mby, int tag, int mode, uint16_t* err, int plusPtype,
                  int uui);

// Annex G: forward and backward B vectors of a PB macroblock from its P vectors (count 1 or 4).
void mvDirectPb(DecMvStore* s, int fx[4], int fy[4], int bx[4], int by[4], const int px[4],
                const int py[4], int mvdbX, int mvdbY, int trb, int trd, int count, int umv,
                int mbx, int mby, int tag);
// Annex M: the forward B vector of an improved-PB macroblock (its backward vectors are 0).
void mvForwardImprovedPb(DecMvStore* s, int fx[4], int fy[4], int bx[4], int by[4], int mvdbX,
                         int mvdbY, int mbx, int mby, int umv);
int mvScaleDirect(int trb, int vector, int trd, int mvdb, int umv);

// Read-backs for overlapped motion compensation and PB prediction.
void mvsGetMbVectors(DecMvStore* s, int x[4], int y[4], uint16_t* err);
void mvsObmcVectors(DecMvStore* s, int x[6], int y[6], uint16_t* err);
void mvsObmcVectorsLeft(DecMvStore* s, int remoteX[6], int remoteY[6], int ownX[4], int ownY[4],
                        int* fourMv, uint16_t* err);
void mvsPbVectorsLeft(DecMvStore* s, int fx[4], int fy[4], int bx[4], int by[4], int* fourMv,
                      uint16_t* err);
// The six remote vectors of macroblock (mbx, mby): 0, 1 left of blocks 0 and 2; 2, 3 above
// blocks 0 and 1; 4, 5 right of blocks 1 and 3.
void mvsCollectRemote(DecMvStore* s, int mbx, int mby, int tag, int x[6], int y[6], int forLeft,
                      uint16_t* err);

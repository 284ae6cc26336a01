/*
 * Rebuilds motion vectors as the median of three neighbouring vectors plus a coded difference, and
 * stores them stamped with block row and segment so that later macroblocks can predict from them.
 * mvsSetup comes first for a picture. For a macroblock, mvNeighbourAvailability then sets the edge
 * flags, mvDecodeH263 fills the row buffers, and the PB functions fill one of two alternating sets
 * of B vectors. The read-backs serve the current macroblock or the one to its left, whose
 * right-hand neighbour is by then decoded. A record whose stamps do not match counts as missing.
 */
#include "codec/decoder/h263/mv_decode.h"

#include <algorithm>

namespace
{

// A component below this is a marker (intra, not coded), not a vector.
constexpr int32_t kNoVector = -32000;

// The zero default matters: a candidate that is absent enters the median as a zero vector.
struct Vec {
    int x = 0, y = 0;
};

bool holdsVector(const MvRecord& r)
{
    return r.x >= kNoVector && r.y >= kNoVector;
}

// The row and segment stamps reject a record left at this column by other data; like a marker, it
// then counts as a zero vector.
Vec candidate(const MvRecord& r, int blockRow, int tag)
{
    if (!holdsVector(r) || r.blockRow != blockRow || r.segment != tag) return {};
    return {r.x, r.y};
}

// For 10, -5 and 20 the inner steps give -5 and 10, and the larger of those, 10, is the median.
int median3(int a, int b, int c)
{
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// Truncation toward zero, then to a multiple of 5 (half samples).
int truncToHalf(int v)
{
    return v / 5 * 5;
}

bool outside(int v, int lo, int hi)
{
    return v < lo || v > hi;
}

int signClass(int v)
{
    return (v > 0) - (v < 0);
}

// Plain-PTYPE Annex D: the difference is read as the value nearest the predictor's side.
int decodeUmvPlain(int p, int d, bool* outOfRange)
{
    int v = p + d;
    // Inside this window the sum stands as it is, so a predictor of 160 with a difference of 155
    // reaches 315.
    if (p >= -155 && p <= 160) return v;
    const int pc = signClass(p), vc = signClass(v);
    // Beyond the window the vector must keep the predictor's sign and stay within 315 either way.
    // With p 200 and d 150 the sum 350 is too large and becomes 30; with p 200 and d -160 the sum
    // 40 stands.
    if (outside(v, -315, 315) || (vc != 0 && vc != pc)) v += d < 0 ? 320 : -320;
    if ((p < -155 && v > 0) || (p > 160 && v < 0)) *outOfRange = true;
    return v;
}

int decodePlain(int p, int d, bool* outOfRange)
{
    int v = p + d;
    // The sum wraps by 320, so p 100 and d 100 give 200 and then -120. For a predictor within
    // -160..155 one correction is enough; the second test catches predictors outside it.
    if (outside(v, -160, 155)) v += d < 0 ? 320 : -320;
    if (outside(v, -160, 155)) *outOfRange = true;
    return v;
}

// PLUSPTYPE Annex D: the vector may reach 15 samples past the padded picture.
bool reachOk(int v, int mbCoord, int paddedSize)
{
    // Works in half samples, 32 to a macroblock, measuring from the left or top edge for v <= 0
    // and from the far edge otherwise. With width 176 and column 10, v 150 reaches 30 + 352 = 382,
    // which is the limit; 155 is refused.
    const int64_t reach = v / 5 + 32 * int64_t(v <= 0 ? mbCoord : mbCoord + 1);
    return reach >= -30 && reach <= 2 * int64_t(paddedSize) + 30;
}

// The mode is stored beside the vector because the read-backs look at it before they use the
// components.
void setBlock(MvRecord* r, int x, int y, int blockRow, int tag, int fourMv, int mode)
{
    *r = MvRecord{x, y, blockRow, tag, uint8_t(fourMv), mode};
}

// A neighbour's vector for overlapped motion compensation: a vector is taken, a not-coded block
// gives 0, an intra one the own block's vector; a record of another row or picture gives 0.
Vec remote(const MvRecord& r, int blockRow, int tag, Vec own, uint16_t* err)
{
    // The error does not stop the collection: this side becomes zero and the caller goes on with
    // the others.
    if (r.blockRow != blockRow || r.segment != tag) {
        *err = kMvsNeighbourMissing;
        return {};
    }
    // Must precede the marker test, or an intra record holding markers would yield zero instead of
    // the own block's vector.
    if (r.mode == kMvModeIntra) return own;
    if (r.mode == kMvModeNotCoded || !holdsVector(r)) return {};
    return {r.x, r.y};
}

uint16_t ownStatus(const MvStore& st)
{
    if (!st.records || st.curMbx < 0) return kMvsNotStored;
    // Block 0 stands for the whole macroblock; its stamps tell whether the current macroblock has
    // been stored yet.
    const MvRecord& r = st.topRow[2 * st.curMbx];
    if (r.blockRow != 2 * st.curMby || r.segment != st.curSegment) return kMvsNotStored;
    if (r.mode == kMvModeNotCoded) return kMvsNotCoded;
    if (r.mode == kMvModeIntra) return kMvsIntra;
    return r.mode == kMvModeInter && holdsVector(r) ? 0 : kMvsNotStored;
}

} // namespace

void mvsSetup(DecMvStore* s, int lastMbx, int paddedWidth, int paddedHeight, uint16_t* err)
{
    *err = 0;
    if (lastMbx < 0) {
        *err = kMvsBadWidth;
        return;
    }
    MvStore& st = s->store;
    mvsInit(&st, lastMbx, err);
    if (*err) return;
    // Limits are chosen again only when the size differs from the recorded one. A padded height of
    // 288 gives -320..315, which is -32 to 31.5 samples. The recorded sizes also serve reachOk.
    if (paddedHeight != st.limitHeight) {
        // Table D.2 in tenths.
        if (paddedHeight >= 4 && paddedHeight <= 288)
            st.minY = -320, st.maxY = 315;
        else if (paddedHeight >= 292 && paddedHeight <= 576)
            st.minY = -640, st.maxY = 635;
        else if (paddedHeight >= 580 && paddedHeight <= 1152)
            st.minY = -1280, st.maxY = 1275;
        st.limitHeight = paddedHeight;
    }
    if (paddedWidth != st.limitWidth) {
        // Table D.1 in tenths.
        if (paddedWidth >= 4 && paddedWidth <= 352)
            st.minX = -320, st.maxX = 315;
        else if (paddedWidth >= 356 && paddedWidth <= 704)
            st.minX = -640, st.maxX = 635;
        else if (paddedWidth >= 708 && paddedWidth <= 1408)
            st.minX = -1280, st.maxX = 1275;
        else if (paddedWidth >= 1412 && paddedWidth <= 2048)
            st.minX = -2560, st.maxX = 2555;
        st.limitWidth = paddedWidth;
    }
    s->aboveRightIsSliceStart = s->rightUnavailable = 0;
}

void mvNeighbourAvailability(DecMvStore* s, int mbx, int mby, int firstMbOfSlice, int mbsPerRow,
                             int* leftUnavailable, int* topUnavailable)
{
    MvStore& st = s->store;
    // The old flags are moved aside before being overwritten, because mvsCollectRemote needs them
    // when it works on the left macroblock. A second call for the same macroblock would lose them.
    st.prevLeftEdge = st.leftEdge;
    st.prevTopEdge = st.topEdge;
    bool left, top;
    s->aboveRightIsSliceStart = 0;
    if (firstMbOfSlice < 0 || mbsPerRow <= 0) {
        left = mbx == 0;
        // Outside slice mode this flag is set for every macroblock; mvDecodeH263 heeds it only
        // with topBorder, and mvsCollectRemote only with sliceMode.
        top = true;
    } else {
        // With 11 macroblocks per row, a slice starting at 25 begins at column 3 of row 2. Top is
        // then unavailable throughout row 2 and for columns 0 to 2 of row 3, and the macroblock at
        // column 2 of row 3 has the slice's first one above and to its right.
        const int fx = firstMbOfSlice % mbsPerRow, fy = firstMbOfSlice / mbsPerRow;
        top = mby == fy || (mby == fy + 1 && mbx < fx);
        left = mbx == 0 || (mbx == fx && mby == fy);
        s->aboveRightIsSliceStart = mbx + 1 == fx && mby - 1 == fy;
    }
    st.leftEdge = st.leftEdgeCopy = left;
    st.topEdge = top;
    s->rightUnavailable = 0;
    if (leftUnavailable) *leftUnavailable = left;
    if (topUnavailable) *topUnavailable = top;
}

// Arguments are checked before mvsEnterMb, so a refused call leaves the store and the output
// vector untouched. The blocks of a four-vector macroblock must come in the order 0 to 3, since
// the later ones predict from the earlier ones.
void mvDecodeH263(DecMvStore* s, int dx, int dy, int* vx, int* vy, int block, int fourMv, int umv,
                  int topBorder, int mbx, int mby, int tag, int mode, uint16_t* err, int plusPtype,
                  int uui)
{
    *err = 0;
    MvStore& st = s->store;
    const bool plusUmv = plusPtype && umv;
    // With plusUmv a difference may be larger than this range, so it passes here and the finished
    // vector is bounded by reachOk instead.
    if (!plusUmv && outside(dx, -160, 155)) {
        *err = kMvsDiffXRange;
        return;
    }
    if (!plusUmv && outside(dy, -160, 155)) {
        *err = kMvsDiffYRange;
        return;
    }
    if (!vx) {
        *err = kMvsNullX;
        return;
    }
    if (!vy) {
        *err = kMvsNullY;
        return;
    }
    if (block < 0 || block > (fourMv ? 3 : 0)) {
        *err = kMvsBadBlock;
        return;
    }
    if (!st.records || mbx < 0 || mbx > st.lastMbx) {
        *err = kMvsBadColumn;
        return;
    }
    if (mby < 0) {
        *err = kMvsBadRow;
        return;
    }
    if (tag < 0) {
        *err = kMvsBadSegment;
        return;
    }
    mvsEnterMb(&st, mbx, mby, tag);

    // Block 3 of the macroblock at column 4, row 2 maps to block column 9 and block row 5.
    const int col = 2 * mbx + (block & 1);
    const int row = 2 * mby + (block >> 1);
    MvRecord* own = block < 2 ? st.topRow : st.bottomRow;
    const bool lastColumn = mbx == st.lastMbx;

    Vec mv1, mv2, mv3;
    if (block & 1) {
        // The left neighbour lies in this same macroblock and was stored by the preceding call, so
        // its stamps need no check.
        const MvRecord& r = own[col - 1];
        mv1 = {r.x, r.y};
    } else if (mbx > 0 && !st.leftEdge) {
        mv1 = candidate(own[col - 1], row, tag);
    }
    if (block < 2) {
        mv2 = candidate(st.aboveRow[col], row - 1, tag);
        // Blocks 0 and 1 share this candidate, the lower left block of the macroblock above and to
        // the right. In the last column it stays zero.
        if (!lastColumn) mv3 = candidate(st.aboveRow[2 * mbx + 2], row - 1, tag);
        // With nothing usable above, mv2 repeats mv1, and two equal candidates make the median
        // mv1.
        if (mby == 0 || (topBorder && st.topEdge)) {
            mv2 = mv1;
            if (!s->aboveRightIsSliceStart) mv3 = mv1;
            if (lastColumn) mv3 = {};
        }
    } else {
        // For blocks 2 and 3 the row above is blocks 0 and 1 of this macroblock.
        mv2 = candidate(st.topRow[2 * mbx], 2 * mby, tag);
        mv3 = candidate(st.topRow[2 * mbx + 1], 2 * mby, tag);
    }
    // The components are handled separately, so the predictor may match none of the candidates:
    // (10, 0), (0, 20) and (5, 30) give (5, 20).
    const int px = median3(mv1.x, mv2.x, mv3.x);
    const int py = median3(mv1.y, mv2.y, mv3.y);

    bool outOfRange = false;
    int x, y;
    if (!umv) {
        x = decodePlain(px, dx, &outOfRange);
        y = decodePlain(py, dy, &outOfRange);
    } else if (!plusPtype) {
        x = decodeUmvPlain(px, dx, &outOfRange);
        y = decodeUmvPlain(py, dy, &outOfRange);
    } else {
        x = px + dx;
        y = py + dy;
        if (!reachOk(x, mbx, st.limitWidth) || !reachOk(y, mby, st.limitHeight)) outOfRange = true;
        // The size-dependent limits from mvsSetup apply on top of the reach test.
        if (uui && (outside(x, st.minX, st.maxX) || outside(y, st.minY, st.maxY)))
            outOfRange = true;
    }
    *vx = x;
    *vy = y;
    // An out-of-range vector is still returned and stored, and later blocks predict from it; the
    // error code is set last.
    if (fourMv) {
        setBlock(&own[col], x, y, row, tag, 1, mode);
    } else {
        // A single vector is copied to all four blocks, so neighbours can look it up by block
        // position without knowing how many vectors were coded.
        for (int b = 0; b < 4; ++b)
            setBlock((b < 2 ? st.topRow : st.bottomRow) + 2 * mbx + (b & 1), x, y,
                     2 * mby + (b >> 1), tag, 0, mode);
    }
    if (outOfRange) *err = kMvsOutOfRange;
}

int mvScaleDirect(int trb, int vector, int trd, int mvdb, int umv)
{
    // Avoids dividing by zero; the difference alone is the result.
    if (trd <= 0) return mvdb;
    // The product is formed in 64 bits and truncated twice. With trb 1, vector -35 and trd 3, the
    // division gives -11 and the half-sample step -10.
    const int s = truncToHalf(int(int64_t(trb) * vector / trd));
    int f = s + mvdb;
    int lo, hi;
    if (!umv) {
        lo = -160, hi = 155;
    } else if (s >= -155 && s <= 160) {
        // The window moves with s: 50 allows -110..205. As s is a multiple of 5, a value below
        // -155 is at most -160, so the branches leave no gap.
        lo = s - 160, hi = s + 155;
    } else if (s < -159) {
        lo = -315, hi = 0;
    } else {
        lo = 0, hi = 315;
    }
    if (outside(f, lo, hi)) f += mvdb < 0 ? 320 : -320;
    return f;
}

void mvDirectPb(DecMvStore* s, int fx[4], int fy[4], int bx[4], int by[4], const int px[4],
                const int py[4], int mvdbX, int mvdbY, int trb, int trd, int count, int umv,
                int mbx, int mby, int tag)
{
    MvStore& st = s->store;
    // Two sets alternate. One toggle per macroblock leaves the previous macroblock's vectors at
    // bToggle ^ 1, where mvsPbVectorsLeft reads them.
    st.bToggle ^= 1;
    MvBSet& set = st.bSets[st.bToggle];
    const int n = count == 4 ? 4 : 1;
    for (int i = 0; i < n; ++i) {
        fx[i] = mvScaleDirect(trb, px[i], trd, mvdbX, umv);
        fy[i] = mvScaleDirect(trb, py[i], trd, mvdbY, umv);
        // Without a difference the backward vector is scaled on its own, which can differ from f -
        // p through truncation: for trb 1, trd 3 and p 35, f is 10 and f - p is -25, but scaling
        // gives -20.
        auto backward = [&](int f, int p, int mvdb) {
            if (mvdb != 0 || trd <= 0) return f - p;
            return truncToHalf(int(int64_t(trb - trd) * p / trd));
        };
        bx[i] = backward(fx[i], px[i], mvdbX);
        by[i] = backward(fy[i], py[i], mvdbY);
    }
    for (int i = n; i < 4; ++i) {
        fx[i] = fx[0], fy[i] = fy[0], bx[i] = bx[0], by[i] = by[0];
    }
    for (int i = 0; i < 4; ++i) {
        set.forward[i] = MvRecord{fx[i], fy[i], 2 * mby + (i >> 1), tag, uint8_t(n == 4), 1};
        set.backward[i] = MvRecord{bx[i], by[i], 2 * mby + (i >> 1), tag, uint8_t(n == 4), 1};
    }
    set.mbx = mbx;
    set.mby = mby;
    set.segment = tag;
    set.fourVectors = uint8_t(n == 4);
}

void mvForwardImprovedPb(DecMvStore* s, int fx[4], int fy[4], int bx[4], int by[4], int mvdbX,
                         int mvdbY, int mbx, int mby, int umv)
{
    MvStore& st = s->store;
    const int tag = st.curSegment;
    // Must be taken before the toggle, while bToggle still selects the set written last.
    const MvBSet& left = st.bSets[st.bToggle];
    st.bToggle ^= 1;
    MvBSet& set = st.bSets[st.bToggle];
    Vec pred;
    // The stamps prove that the set belongs to the macroblock directly to the left in this
    // segment; otherwise the predictor is zero.
    if (mbx != 0 && !st.leftEdge && st.leftBPredType == 1 && left.mbx == mbx - 1 &&
        left.mby == mby && left.segment == tag)
        pred = {left.forward[0].x, left.forward[0].y};
    int x = mvdbX + pred.x, y = mvdbY + pred.y;
    if (!umv) {
        // Each component wraps into -160..155, so 150 + 20 becomes -150.
        if (x < -160) x += 320;
        if (x > 155) x -= 320;
        if (y < -160) y += 320;
        if (y > 155) y -= 320;
    }
    for (int i = 0; i < 4; ++i) {
        fx[i] = x, fy[i] = y, bx[i] = 0, by[i] = 0;
        set.forward[i] = MvRecord{x, y, 2 * mby + (i >> 1), tag, 0, 1};
        set.backward[i] = MvRecord{0, 0, 2 * mby + (i >> 1), tag, 0, 1};
    }
    set.mbx = mbx;
    set.mby = mby;
    set.segment = tag;
    set.fourVectors = 0;
}

void mvsGetMbVectors(DecMvStore* s, int x[4], int y[4], uint16_t* err)
{
    const MvStore& st = s->store;
    *err = ownStatus(st);
    for (int b = 0; b < 4; ++b) {
        // On an error the outputs are cleared rather than left unset.
        if (*err) {
            x[b] = y[b] = 0;
            continue;
        }
        const MvRecord& r = (b < 2 ? st.topRow : st.bottomRow)[2 * st.curMbx + (b & 1)];
        x[b] = r.x;
        y[b] = r.y;
    }
}

void mvsCollectRemote(DecMvStore* s, int mbx, int mby, int tag, int x[6], int y[6], int forLeft,
                      uint16_t* err)
{
    *err = 0;
    MvStore& st = s->store;
    if (!st.records || mbx < 0 || mbx > st.lastMbx) {
        *err = kMvsBadColumn;
        return;
    }
    auto ownBlock = [&](int b) -> Vec {
        const MvRecord& r = (b < 2 ? st.topRow : st.bottomRow)[2 * mbx + (b & 1)];
        if (r.segment != tag || r.blockRow != 2 * mby + (b >> 1) || !holdsVector(r)) return {};
        return {r.x, r.y};
    };
    const Vec own[4] = {ownBlock(0), ownBlock(1), ownBlock(2), ownBlock(3)};
    Vec out[6];
    // For the left macroblock the flags in force are the ones saved before the current macroblock
    // replaced them.
    const bool leftUnavailable = forLeft ? st.prevLeftEdge : st.leftEdge;
    const bool topFlag = forLeft ? st.prevTopEdge : st.topEdge;
    // Left of blocks 0 and 2.
    if (leftUnavailable || mbx == 0) {
        out[0] = own[0], out[1] = own[2];
    } else {
        out[0] = remote(st.topRow[2 * mbx - 1], 2 * mby, tag, own[0], err);
        out[1] = remote(st.bottomRow[2 * mbx - 1], 2 * mby + 1, tag, own[2], err);
    }
    // Above blocks 0 and 1.
    const bool topUnavailable = mby == 0 || (s->sliceMode && topFlag);
    if (topUnavailable) {
        out[2] = own[0], out[3] = own[1];
    } else {
        out[2] = remote(st.aboveRow[2 * mbx], 2 * mby - 1, tag, own[0], err);
        out[3] = remote(st.aboveRow[2 * mbx + 1], 2 * mby - 1, tag, own[1], err);
    }
    // Right of blocks 1 and 3.
    const bool rightUnavailable =
        mbx == st.lastMbx || (!forLeft && s->sliceMode && s->rightUnavailable);
    // The right neighbour must already be stored. When the left macroblock is processed, that
    // neighbour is the current one, so its vectors have to be decoded first.
    if (rightUnavailable) {
        out[4] = own[1], out[5] = own[3];
    } else {
        out[4] = remote(st.topRow[2 * mbx + 2], 2 * mby, tag, own[1], err);
        out[5] = remote(st.bottomRow[2 * mbx + 2], 2 * mby + 1, tag, own[3], err);
    }
    for (int i = 0; i < 6; ++i) x[i] = out[i].x, y[i] = out[i].y;
}

void mvsObmcVectors(DecMvStore* s, int x[6], int y[6], uint16_t* err)
{
    const MvStore& st = s->store;
    mvsCollectRemote(s, st.curMbx, st.curMby, st.curSegment, x, y, 0, err);
    // A missing neighbour is reported only if the current macroblock itself is a stored inter one;
    // otherwise its own status replaces the code.
    if (*err == kMvsNeighbourMissing) {
        const uint16_t own = ownStatus(st);
        if (own) *err = own;
    }
}

void mvsObmcVectorsLeft(DecMvStore* s, int remoteX[6], int remoteY[6], int ownX[4], int ownY[4],
                        int* fourMv, uint16_t* err)
{
    const MvStore& st = s->store;
    for (int b = 0; b < 4; ++b) ownX[b] = ownY[b] = 0;
    *fourMv = 0;
    if (st.curMbx <= 0) {
        *err = kMvsNoLeftMb;
        return;
    }
    const int mbx = st.curMbx - 1;
    mvsCollectRemote(s, mbx, st.curMby, st.curSegment, remoteX, remoteY, 1, err);
    // The left macroblock's own state overrides an error from the collection. For an inter one the
    // collection's code is kept, so a missing neighbour still shows.
    const MvRecord& r = st.topRow[2 * mbx];
    if (r.blockRow != 2 * st.curMby || r.segment != st.curSegment) {
        *err = kMvsLeftNotStored;
    } else if (r.mode == kMvModeNotCoded) {
        *err = kMvsLeftNotCoded;
    } else if (r.mode == kMvModeIntra) {
        *err = kMvsLeftIntra;
    } else if (r.mode == kMvModeInter && holdsVector(r)) {
        for (int b = 0; b < 4; ++b) {
            const MvRecord& o = (b < 2 ? st.topRow : st.bottomRow)[2 * mbx + (b & 1)];
            ownX[b] = o.x;
            ownY[b] = o.y;
        }
        *fourMv = r.fourVectors;
    } else {
        *err = kMvsLeftNotStored;
    }
}

void mvsPbVectorsLeft(DecMvStore* s, int fx[4], int fy[4], int bx[4], int by[4], int* fourMv,
                      uint16_t* err)
{
    const MvStore& st = s->store;
    *err = 0;
    for (int i = 0; i < 4; ++i) fx[i] = fy[i] = bx[i] = by[i] = 0;
    *fourMv = 0;
    if (st.curMbx <= 0) {
        *err = kMvsNoLeftMb;
        return;
    }
    // The other set is the left macroblock's only once the current macroblock's B vectors have
    // been derived, because that call flips bToggle. The stamps below reject anything else.
    const MvBSet& set = st.bSets[st.bToggle ^ 1];
    if (set.mbx != st.curMbx - 1 || set.mby != st.curMby || set.segment != st.curSegment ||
        !holdsVector(set.backward[0])) {
        *err = kMvsLeftNotStored;
        return;
    }
    for (int i = 0; i < 4; ++i) {
        fx[i] = set.forward[i].x, fy[i] = set.forward[i].y;
        bx[i] = set.backward[i].x, by[i] = set.backward[i].y;
    }
    *fourMv = set.fourVectors;
}

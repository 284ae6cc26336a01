// Adaptive intra refresh: forces chosen macroblocks of inter pictures to be coded intra, so that
// a decoder recovers from lost data before the next intra picture. A cyclic pass after every
// intra picture refreshes a quota of macroblocks per picture in a fixed column order; a
// cost-driven schedule refreshes, each picture, the macroblocks that have gone longest or changed
// most without intra coding, at most one per window of macroblocks. The motion search asks
// airUpdateMb for every macroblock; the coder reports not-coded ones; the picture loops plan,
// mark segments and reset.
#pragma once

#include <cstdint>

struct AirRecord {
    int32_t cost;
    int32_t lastSad;  // last zero-vector SAD
    uint8_t interRun; // inter codings since the last intra coding
    uint8_t flag;
};

struct IntraRefreshState {
    AirRecord* records; // one per macroblock
    int32_t* schedule;  // capacity entries; the first count are due this picture (-1: none)
    int32_t enabled;
    int32_t mbTotal;
    int32_t window;
    int32_t mbsPerRow;
    uint8_t holdoff; // pictures still to wait after an intra picture
    int32_t count;   // cost-driven refreshes per picture
    int32_t remaining;
    int32_t segmentStarted;
    int32_t segmentStart;
    int32_t costStep;
    int32_t costIncrement;
    int32_t meanSad;
    int64_t sadSum;
    int32_t sadCount;
    int32_t capacity;
    int32_t deferred;
    const int32_t* cyclicOrder;
    uint8_t cyclicActive;
    int32_t cursor;
    int32_t lastIndex;
    int32_t cyclicQuota;
    int32_t cyclicRemaining;
    int32_t runLength;
    int32_t* order1;
    int32_t* order2; // serves as cyclicOrder
};

inline constexpr int kAirIntra = 1;
inline constexpr int kAirInter = 2;
// A macroblock coded inter this many times in a row is coded intra next (H.263 forced update).
inline constexpr int kAirMaxInterRun = 132;

// window is mbsPerGob when GOB headers are written (gobIntervalByte nonzero), else 15. Returns
// null when memory is short.
IntraRefreshState* airCreate(int mbTotal, int count, int mbsPerRow, int mbRows, int gobIntervalByte,
                             int mbsPerGob);
void airFree(IntraRefreshState* s);

// In place of the search's intra test: kAirIntra or kAirInter; -1 for a null state.
int airUpdateMb(IntraRefreshState* s, int mb, int zeroSad, int deviation, int bestSad);
// A macroblock that ended not coded: residualVanished 0 when the motion decision skipped it.
void airMbCoded(IntraRefreshState* s, int mb, int residualVanished);
// At the start of every inter picture.
void airPlanPicture(IntraRefreshState* s);
void airSegmentStart(IntraRefreshState* s, int mb);
// At the end of every intra picture.
void airReset(IntraRefreshState* s);

// Helpers, exposed for tests.
void airSortRuns(int n, int runLength, int32_t* table); // ascending within each run
int airIsRefreshMb(IntraRefreshState* s, int mb, int onlyTest);
int airNextFits(const IntraRefreshState* s, int mb, int k);
void airAdvance(IntraRefreshState* s, int countDown);
void airUpdateActive(IntraRefreshState* s);

/*
 * Decides, macroblock by macroblock, which parts of an inter picture are coded intra, combining a
 * natural intra test, a limit on inter runs, a cyclic pass and a cost-ranked schedule. airReset
 * restarts the pass and clears the costs; airPlanPicture turns the costs into a schedule, which
 * airUpdateMb consumes in scan order while it updates the costs for the next plan. airMbCoded
 * corrects that bookkeeping when a macroblock ends not coded. airCreate leaves the cyclic pass
 * inactive, so airReset must run before it takes part.
 */
#include "codec/encoder/coding/intra_refresh.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>
#include <vector>

namespace
{

constexpr int kNaturalMargin = 500;
constexpr int kDefaultMeanSad = 3500;

// The cursor stays on its macroblock until that one is handled, so a place the scan has already
// gone past waits for the next picture.
bool cyclicDue(const IntraRefreshState* s, int mb)
{
    return s->cyclicActive && s->cyclicRemaining > 0 && s->cyclicOrder[s->cursor] == mb;
}

// Position within the segment, counted from one: with the segment starting at 30, macroblock 35
// gives 6.
int segmentOffset(const IntraRefreshState* s, int mb)
{
    return mb - s->segmentStart + 1;
}

bool validMb(const IntraRefreshState* s, int mb)
{
    return mb >= 0 && mb < s->mbTotal;
}

} // namespace

// Insertion sort within each run, the last of which may be short: ten values with runs of four
// sort places 0..3, 4..7 and 8..9 separately.
void airSortRuns(int n, int runLength, int32_t* table)
{
    if (runLength < 2) return; // runs of one are sorted already; zero would never advance
    for (int start = 0; start < n; start += runLength) {
        const int end = std::min(n, start + runLength);
        for (int i = start + 1; i < end; ++i) {
            const int32_t v = table[i];
            int j = i;
            for (; j > start && table[j - 1] > v; --j) table[j] = table[j - 1];
            table[j] = v;
        }
    }
}

IntraRefreshState* airCreate(int mbTotal, int count, int mbsPerRow, int mbRows, int gobIntervalByte,
                             int mbsPerGob)
{
    if (mbTotal <= 0 || mbsPerRow <= 0 || mbRows <= 0 || count < 0) return nullptr;
    auto* s = static_cast<IntraRefreshState*>(std::calloc(1, sizeof(IntraRefreshState)));
    if (!s) return nullptr;
    s->capacity = 4 * count;
    s->records =
        static_cast<AirRecord*>(std::calloc(static_cast<size_t>(mbTotal), sizeof(AirRecord)));
    // The extra entry keeps the request above zero bytes when count is 0; calloc may return null
    // for an empty request, which would pass for a failure.
    s->schedule =
        static_cast<int32_t*>(std::calloc(static_cast<size_t>(s->capacity) + 1, sizeof(int32_t)));
    s->order1 = static_cast<int32_t*>(std::calloc(static_cast<size_t>(mbTotal), sizeof(int32_t)));
    s->order2 = static_cast<int32_t*>(std::calloc(static_cast<size_t>(mbTotal), sizeof(int32_t)));
    if (!s->records || !s->schedule || !s->order1 || !s->order2) {
        // The zeroed state lets airFree run on a half-built one, since free ignores null.
        airFree(s);
        return nullptr;
    }
    s->enabled = 1;
    s->mbTotal = mbTotal;
    // At least 1, because airPlanPicture divides by the window.
    s->window = std::max(1, gobIntervalByte ? mbsPerGob : 15);
    s->mbsPerRow = mbsPerRow;
    s->holdoff = 2;
    s->count = count;
    // No refreshes asked, no step: nothing is ever taken off a cost.
    s->costStep = count ? mbTotal / count : 0;
    s->costIncrement = 2;
    s->meanSad = kDefaultMeanSad;
    s->lastIndex = mbTotal - 1;
    // Nine percent of the picture, rounded: 99 macroblocks give 8.91, hence 9.
    s->runLength = static_cast<int32_t>(std::trunc(0.09 * mbTotal + 0.5));
    // Column order, rightmost column first, each column top to bottom.
    std::vector<int32_t> order;
    for (int col = mbsPerRow - 1; col >= 0; --col)
        for (int row = 0; row < mbRows; ++row)
            if (col + row * mbsPerRow < mbTotal) order.push_back(col + row * mbsPerRow);
    // A geometry that does not cover every macroblock still gets each one once.
    std::vector<bool> listed(static_cast<size_t>(mbTotal));
    for (int32_t mb : order) listed[static_cast<size_t>(mb)] = true;
    for (int mb = 0; mb < mbTotal; ++mb)
        if (!listed[static_cast<size_t>(mb)]) order.push_back(mb);
    order.resize(static_cast<size_t>(mbTotal));
    std::copy(order.begin(), order.end(), s->order1);
    std::copy(order.begin(), order.end(), s->order2);
    airSortRuns(mbTotal, s->runLength, s->order1);
    // The run length equals the quota airReset sets, and ascending order lets one scan meet a
    // whole run. With 11 by 9 macroblocks the third run, 98, 9, 20, 31, becomes 9, 20, 31, 98.
    airSortRuns(mbTotal, s->runLength / 2, s->order2);
    s->cyclicOrder = s->order2;
    std::fill(s->schedule, s->schedule + s->capacity, -1);
    return s;
}

void airFree(IntraRefreshState* s)
{
    if (!s) return;
    std::free(s->records);
    std::free(s->schedule);
    std::free(s->order1);
    std::free(s->order2);
    std::free(s);
}

void airSegmentStart(IntraRefreshState* s, int mb)
{
    if (!s) return;
    s->segmentStarted = 1;
    s->segmentStart = mb;
}

void airUpdateActive(IntraRefreshState* s)
{
    s->cyclicActive = s->cyclicQuota != 0 ? 1 : 0;
}

// meanSad is kept, so the first inter picture that follows still compares against the earlier
// mean.
void airReset(IntraRefreshState* s)
{
    if (!s) return;
    std::fill(s->records, s->records + s->mbTotal, AirRecord{});
    s->remaining = s->count;
    // Zero for very small pictures, in which case airUpdateActive leaves the pass off.
    s->cyclicQuota = s->cyclicRemaining = s->runLength / 2;
    s->deferred = 0;
    s->sadSum = 0;
    s->sadCount = 0;
    airSegmentStart(s, 0);
    s->holdoff = 2;
    s->cursor = 0;
    s->lastIndex = s->mbTotal - 1;
    airUpdateActive(s);
}

// Steps past the current cyclic place; the last place ends the pass until the next airReset.
void airAdvance(IntraRefreshState* s, int countDown)
{
    if (s->cursor == s->lastIndex) {
        s->cyclicRemaining = 0;
        s->cyclicActive = 0;
        return;
    }
    // With a quota of 1 a place passed over costs nothing, so the picture can still refresh the
    // next one.
    if (countDown && s->cyclicQuota >= 2) --s->cyclicRemaining;
    s->cursor = (s->cursor + 1) % s->mbTotal;
}

// Tells whether the next cyclic place lies ahead within the current segment's window. With k = 6
// at macroblock 5 and a window of 15, macroblock 14 fits (9 + 6) and 15 does not.
int airNextFits(const IntraRefreshState* s, int mb, int k)
{
    if (!s->cyclicActive || s->cyclicRemaining <= 0) return 0;
    const int candidate = s->cyclicOrder[s->cursor];
    return candidate > mb && candidate - mb + k <= s->window;
}

void airPlanPicture(IntraRefreshState* s)
{
    if (!s) return;
    // From 2 after a reset, the first inter picture leaves 1 and gets no plan; the second reaches
    // 0 and is planned.
    if (s->holdoff) --s->holdoff;
    airSegmentStart(s, 0);
    if (s->count == 0 || s->holdoff) return;
    s->meanSad = s->sadCount ? static_cast<int32_t>(s->sadSum / s->sadCount) : kDefaultMeanSad;
    s->sadSum = 0;
    s->sadCount = 0;
    s->deferred = 0;
    s->remaining = s->count;
    if (s->cyclicActive) s->cyclicRemaining = s->cyclicQuota;

    // Candidates by cost, highest first, each cost by last zero-vector SAD, largest first.
    std::vector<int32_t> byCost(static_cast<size_t>(s->mbTotal));
    std::iota(byCost.begin(), byCost.end(), 0);
    const AirRecord* r = s->records;
    // The stable sort leaves full ties in macroblock order.
    std::stable_sort(byCost.begin(), byCost.end(), [r](int32_t a, int32_t b) {
        if (r[a].cost != r[b].cost) return r[a].cost > r[b].cost;
        return r[a].lastSad > r[b].lastSad;
    });
    const int candidates = std::min(s->capacity, s->mbTotal);

    // One per window among the due places; the others follow them.
    std::vector<int32_t> later;
    int taken = 0;
    for (int i = 0; i < candidates; ++i) {
        const int mb = byCost[static_cast<size_t>(i)];
        // With count 2, window 15 and costs ranking 16, 20, 40, 3, the due places are 16 and 40,
        // since 20 shares window 1 with 16; 20 and 3 become reserves.
        bool clash = taken >= s->count;
        for (int j = 0; j < taken && !clash; ++j)
            clash = s->schedule[j] / s->window == mb / s->window;
        if (clash)
            later.push_back(mb);
        else
            s->schedule[taken++] = mb;
    }
    for (int j = taken; j < s->count; ++j) s->schedule[j] = -1;
    std::fill(s->schedule + s->count, s->schedule + s->capacity, -1);
    std::copy_n(later.begin(), std::min<size_t>(later.size(), s->capacity - s->count),
                s->schedule + s->count);
}

// Unless onlyTest is set, this changes deferred, so a macroblock should be asked about once. Each
// deferred refresh opens one more reserve entry after the first count.
int airIsRefreshMb(IntraRefreshState* s, int mb, int onlyTest)
{
    const int k = segmentOffset(s, mb);
    const int limit =
        std::min(s->capacity, s->count + (s->deferred && !onlyTest ? s->deferred : 0));
    int found = -1;
    bool laterFits = false;
    for (int i = 0; i < limit; ++i) {
        const int e = s->schedule[i];
        if (e == mb && found < 0) found = i;
        if (e > mb && e - mb + k <= s->window) laterFits = true;
    }
    if (found < 0) return 0;
    if (onlyTest) return 1;
    // Waits while a later candidate still fits the window, so the segment's refresh falls on the
    // last one that does.
    if (s->segmentStarted && !laterFits && !airNextFits(s, mb, k)) {
        if (found >= s->count) --s->deferred;
        return 1;
    }
    // A due macroblock turned down here lets a reserve take its place later in the picture.
    if (found < s->count) ++s->deferred;
    return 0;
}

int airUpdateMb(IntraRefreshState* s, int mb, int zeroSad, int deviation, int bestSad)
{
    if (!s) return -1;
    if (!s->enabled || !validMb(s, mb)) return kAirInter;
    AirRecord& rec = s->records[mb];
    // Intra must win by more than 500 against both SADs: a deviation of 2000 needs each to be at
    // least 2501.
    const bool natural =
        deviation < bestSad - kNaturalMargin && deviation < zeroSad - kNaturalMargin;
    s->sadSum += zeroSad;
    ++s->sadCount;

    bool intra = natural || rec.interRun >= kAirMaxInterRun;
    if (intra) {
        // Already intra, so the cyclic pass need not refresh it again.
        if (cyclicDue(s, mb)) airAdvance(s, 1);
        if (rec.interRun >= kAirMaxInterRun) {
            if (s->remaining > 0) --s->remaining;
            s->segmentStarted = 0;
        }
    }
    bool refresh = false;
    if (!intra && s->count) {
        const int k = segmentOffset(s, mb);
        if (cyclicDue(s, mb)) {
            // Counted here and not in airAdvance, which would skip the count for a quota of 1.
            --s->cyclicRemaining;
            airAdvance(s, 0);
            s->segmentStarted = 0;
            refresh = true;
        } else if (s->holdoff) {
            // No schedule exists yet in this picture, so a zero-vector SAD above the mean picks
            // the macroblock instead.
            if (s->segmentStarted && s->remaining > 0 && !airNextFits(s, mb, k) &&
                zeroSad > s->meanSad) {
                s->segmentStarted = 0;
                --s->remaining;
                refresh = true;
            }
        } else if (s->remaining > 0 && airIsRefreshMb(s, mb, 0)) {
            s->segmentStarted = 0;
            --s->remaining;
            refresh = true;
        }
    }

    if (s->count) {
        if (refresh) {
            rec.lastSad = 0;
            // With 99 macroblocks and 5 refreshes the step is 19, roughly the pictures one full
            // turn takes at a cost of 1 each.
            rec.cost = std::max(0, rec.cost - s->costStep);
        } else if (intra) {
            rec.cost += s->costIncrement;
            rec.lastSad = zeroSad;
        } else {
            rec.cost += zeroSad > s->meanSad ? s->costIncrement : 1;
            rec.lastSad = zeroSad;
        }
    }
    if (intra || refresh) {
        rec.interRun = 0;
        return kAirIntra;
    }
    if (rec.interRun < 255) ++rec.interRun;
    return kAirInter;
}

void airMbCoded(IntraRefreshState* s, int mb, int residualVanished)
{
    if (!s || !s->count || s->holdoff || !validMb(s, mb)) return;
    AirRecord& rec = s->records[mb];
    if (residualVanished) {
        // Takes back what airUpdateMb added for an inter macroblock; the comparison comes out the
        // same because lastSad holds that SAD and meanSad changes only when a picture is planned.
        rec.cost = std::max(0, rec.cost - (rec.lastSad > s->meanSad ? s->costIncrement : 1));
        if (rec.interRun) --rec.interRun;
        return;
    }
    if (cyclicDue(s, mb)) airAdvance(s, 1);
    // A skipped macroblock that was due hands its refresh to a reserve entry.
    if (s->remaining > 0 && airIsRefreshMb(s, mb, 1)) ++s->deferred;
}

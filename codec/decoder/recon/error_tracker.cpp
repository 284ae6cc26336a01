/*
 * Keeps track of which macroblocks of each picture were damaged and, at the end of the picture,
 * asks for their repair through the user's callbacks or the back channel. A picture runs from
 * etStartPicture, which sizes and resets the maps, through the marking calls, which fill `lost`,
 * to etEndPicture, which tries lists of actions on the losses not already awaiting repair. An
 * action that is accepted moves its macroblocks from the working map back into `lost`, which then
 * joins a history of maps. The union of that history is `pending`, and it keeps one loss from
 * being requested picture after picture.
 */
#include "codec/decoder/recon/error_tracker.h"

#include "codec/decoder/runtime/dec_system.h"

#include <cstdlib>
#include <cstring>
#include <new>

// ---- macroblock status maps --------------------------------------------------------------

namespace
{

// gobMarks and `whole` follow mbMarks; a GOB's macroblocks past the last one count as marked.
void recompute(MbStatusMap* m)
{
    // The marks are 0 or 1, so a GOB's value can be ANDed straight into `whole`. The inner loop
    // stops at the first clear mark. A GOB that starts past the last macroblock has an empty loop
    // and keeps 1, so it cannot hold `whole` at 0.
    int whole = 1;
    for (uint32_t g = 0; g < m->gobCount; ++g) {
        const uint64_t first = uint64_t(g) * m->mbsPerGob;
        const uint64_t end = first + m->mbsPerGob < m->mbCount ? first + m->mbsPerGob : m->mbCount;
        uint32_t all = 1;
        for (uint64_t i = first; i < end && all; ++i) all = m->mbMarks[i];
        m->gobMarks[g] = all;
        whole &= int(all);
    }
    m->whole = whole;
}

// Clamps a run to the map.
void clampRun(uint32_t total, uint32_t& first, uint32_t& count)
{
    // Testing `first` before subtracting keeps total - first from wrapping below zero. The
    // comparison that follows also avoids forming first + count, which could overflow for a large
    // count.
    if (first >= total) {
        count = 0;
        return;
    }
    if (count > total - first) count = total - first;
}

// The msmMark and msmClear functions all end here, so the GOB marks are current after each of
// them. Code that writes mbMarks directly must bring them up to date itself; a call with a count
// of 0 changes no mark but still recomputes.
void setMbs(MbStatusMap* m, uint32_t first, uint32_t count, uint8_t value)
{
    clampRun(m->mbCount, first, count);
    if (count) std::memset(m->mbMarks + first, value, count);
    recompute(m);
}

// Turns a run of GOBs into a run of macroblocks, cut at the end of the picture. With 10
// macroblocks and 4 per GOB, GOB 2 covers 8..11 on paper and yields first 8, count 2. The products
// are 64-bit, so a large GOB number cannot wrap.
void gobRange(const MbStatusMap* m, uint32_t first, uint32_t count, uint32_t& mbFirst,
              uint32_t& mbCount)
{
    clampRun(m->gobCount, first, count);
    const uint64_t a = uint64_t(first) * m->mbsPerGob;
    const uint64_t b = uint64_t(first + count) * m->mbsPerGob;
    mbFirst = uint32_t(a < m->mbCount ? a : m->mbCount);
    mbCount = uint32_t((b < m->mbCount ? b : m->mbCount) - mbFirst);
}

} // namespace

MbStatusMap* msmCreate(uint32_t gobCount, uint32_t mbCount, uint32_t mbsPerGob)
{
    auto* m = new (std::nothrow) MbStatusMap{};
    if (!m) return nullptr;
    m->gobCount = gobCount;
    m->mbCount = mbCount;
    m->mbsPerGob = mbsPerGob;
    // One spare element each, because calloc may return null for a size of zero, which the test
    // below would take for a failed allocation.
    m->gobMarks = static_cast<uint32_t*>(std::calloc(gobCount + 1, sizeof(uint32_t)));
    m->segmentStart = static_cast<uint32_t*>(std::calloc(gobCount + 1, sizeof(uint32_t)));
    m->mbMarks = static_cast<uint8_t*>(std::calloc(mbCount + 1, 1));
    m->segmentId = static_cast<uint32_t*>(std::calloc(mbCount + 1, sizeof(uint32_t)));
    if (!m->gobMarks || !m->segmentStart || !m->mbMarks || !m->segmentId) {
        // The map was value-initialised, so arrays that were not obtained are null and msmFree can
        // release a half-built map.
        msmFree(m);
        return nullptr;
    }
    msmReset(m);
    return m;
}

void msmFree(MbStatusMap* m)
{
    if (!m) return;
    std::free(m->gobMarks);
    std::free(m->segmentStart);
    std::free(m->mbMarks);
    std::free(m->segmentId);
    delete m;
}

// Starts the map for a new picture: no marks, no segments, and GOB 0 as the one known segment
// start. The sizes stay as msmCreate set them. The creation time taken here is what the history's
// expiry test later compares.
void msmReset(MbStatusMap* m)
{
    std::memset(m->mbMarks, 0, m->mbCount);
    std::memset(m->segmentId, 0, sizeof(uint32_t) * m->mbCount);
    std::memset(m->segmentStart, 0, sizeof(uint32_t) * m->gobCount);
    if (m->gobCount) m->segmentStart[0] = 1;
    m->requested = 0;
    m->countdown = 0;
    m->countdownLeft = 0;
    m->created = clockTicks();
    recompute(m);
}

void msmMarkGobs(MbStatusMap* m, uint32_t first, uint32_t count)
{
    uint32_t a, n;
    gobRange(m, first, count, a, n);
    setMbs(m, a, n, 1);
}

void msmMarkMbs(MbStatusMap* m, uint32_t first, uint32_t count)
{
    setMbs(m, first, count, 1);
}
void msmMarkAll(MbStatusMap* m)
{
    setMbs(m, 0, m->mbCount, 1);
}

void msmClearGobs(MbStatusMap* m, uint32_t first, uint32_t count)
{
    uint32_t a, n;
    gobRange(m, first, count, a, n);
    setMbs(m, a, n, 0);
}

void msmClearMbs(MbStatusMap* m, uint32_t first, uint32_t count)
{
    setMbs(m, first, count, 0);
}
void msmClearAll(MbStatusMap* m)
{
    setMbs(m, 0, m->mbCount, 0);
}

uint32_t msmCount(const MbStatusMap* m)
{
    return m->whole ? m->mbCount : msmCountRange(m, 0, m->mbCount);
}

uint32_t msmCountRange(const MbStatusMap* m, uint32_t first, uint32_t count)
{
    clampRun(m->mbCount, first, count);
    uint32_t n = 0;
    for (uint32_t i = first; i < first + count; ++i) n += m->mbMarks[i];
    return n;
}

int32_t msmFirstMarked(const MbStatusMap* m, uint32_t first, uint32_t count)
{
    clampRun(m->mbCount, first, count);
    for (uint32_t i = first; i < first + count; ++i)
        if (m->mbMarks[i]) return int32_t(i);
    return -1;
}

// Reads gobMarks, so it is right only while they follow mbMarks. GOBs without macroblocks count as
// marked and can lengthen the run; gobRange cuts them off again.
uint32_t msmGobRun(const MbStatusMap* m, uint32_t firstGob)
{
    uint32_t n = 0;
    while (firstGob + n < m->gobCount && m->gobMarks[firstGob + n]) ++n;
    return n;
}

uint32_t msmMbRun(const MbStatusMap* m, uint32_t firstMb)
{
    uint32_t n = 0;
    while (firstMb + n < m->mbCount && m->mbMarks[firstMb + n]) ++n;
    return n;
}

int msmAny(const MbStatusMap* m)
{
    return msmFirstMarked(m, 0, m->mbCount) >= 0;
}

// ORs the marks only; segment data, times and the repair state of `into` stay its own. A whole
// source marks all of `into`, whatever its size, so both maps should describe the same picture
// grid.
void msmMerge(const MbStatusMap* from, MbStatusMap* into)
{
    const uint32_t n = from->mbCount < into->mbCount ? from->mbCount : into->mbCount;
    if (from->whole) {
        msmMarkAll(into);
        return;
    }
    for (uint32_t i = 0; i < n; ++i) into->mbMarks[i] |= from->mbMarks[i];
    recompute(into);
}

// Macroblocks beyond the end of `with` count as unmarked there and are cleared in `m`.
void msmIntersect(const MbStatusMap* with, MbStatusMap* m)
{
    if (with->whole && m->whole) return;
    for (uint32_t i = 0; i < m->mbCount; ++i)
        if (i >= with->mbCount || !with->mbMarks[i]) m->mbMarks[i] = 0;
    recompute(m);
}

// ---- tracker -----------------------------------------------------------------------------

namespace
{

// Default order of the five actions for each list. List 0 is tried on a full map when a large part
// of the picture is lost, lists 1 and 2 in turn on the losses that remain.
constexpr int kDefaultLists[3][5] = {{1, 2, 4, 3, 5}, {5, 4, 3, 2, 1}, {4, 3, 5, 2, 1}};

// A percentage of count, rounded to the nearest whole number: 75 percent of 99 is 74.25 and gives
// 74, 25 percent of 11 is 2.75 and gives 3. For small counts it can be 0: 25 percent of 1 gives 0.
uint32_t shareOf(uint32_t share, uint32_t count)
{
    return uint32_t(double(share) * double(count) * 0.01 + 0.5);
}

// A negative setting selects the default; 0 is a real value and is kept.
uint32_t settingOr(int32_t v, uint32_t fallback)
{
    return v < 0 ? fallback : uint32_t(v);
}

// The list works from a current position: clFirst goes to the head and clRemove takes that entry
// out, so the loop ends when the list is empty. The history owns its maps, hence msmFree on each.
void freeHistory(ErrorTracker* et)
{
    while (ListLink* n = (clFirst(&et->history), clRemove(&et->history)))
        msmFree(fromLink<MbStatusMap>(n));
}

// Fields a caller does not fill stay BC_ABSENT. The temporal reference is sent in its low 10 bits,
// so 1030 goes out as 6; without one, urf is set instead.
BackChannelMessage message(const ErrorTracker* et, uint32_t bt)
{
    BackChannelMessage m{bt, 0, 0, BC_ABSENT, BC_ABSENT, BC_ABSENT, 0, 0, BC_ABSENT};
    if (et->tr == ET_NO_TR)
        m.urf = 1;
    else
        m.tr = et->tr & 0x3FF;
    return m;
}

// Acknowledges a segment by GOB number, or by macroblock address when gn is BC_ABSENT. Without a
// channel, or with bit 0 of the mode clear, it does nothing and reports success.
int sendAck(ErrorTracker* et, uint32_t gn, uint32_t mba)
{
    if (!et->backChannel || !(et->backChannelMode & 1)) return 0;
    BackChannelMessage m = message(et, BC_ACK);
    if (gn != BC_ABSENT) {
        m.gn = gn & 31;
    } else {
        m.mba = mba;
        m.mbaWidth = et->mbaWidth;
    }
    return bcSend(et->backChannel, m) < 0 ? -1 : 0;
}

// Takes a run away from M and records it as being repaired in `lost`.
void takeRun(ErrorTracker* et, MbStatusMap* M, uint32_t first, uint32_t count, bool request)
{
    msmMarkMbs(et->lost, first, count);
    msmClearMbs(M, first, count);
    if (request) et->lost->requested = 1;
}

// Requests the whole picture once M marks at least requestShare percent of it. The entire `lost`
// map is then marked, not just M's losses, since the repair covers every macroblock.
int actionPicture(ErrorTracker* et, MbStatusMap* M)
{
    if (!et->callbacks || !et->callbacks->pictureUpdate) return 3;
    if (msmCount(M) < shareOf(et->requestShare, et->mbCount)) return 3;
    ucCallPictureUpdate(et->callbacks);
    msmMarkAll(et->lost);
    msmClearAll(M);
    et->lost->requested = 1;
    return 10;
}

// First fills up each GOB whose losses reach the share, then requests runs of fully marked GOBs.
// With 11 macroblocks and a share of 25, three losses are enough. Losses in GOBs below the share
// stay in M for later actions.
int actionGobs(ErrorTracker* et, MbStatusMap* M, uint32_t share)
{
    if (!et->callbacks || !et->callbacks->gobUpdate) return 3;
    for (uint32_t g = 0; g < M->gobCount; ++g) {
        uint32_t a, n;
        gobRange(M, g, 1, a, n);
        if (n && msmCountRange(M, a, n) >= shareOf(share, n)) msmMarkMbs(M, a, n);
    }
    int result = 3;
    for (uint32_t g = 0; g < M->gobCount;) {
        const uint32_t run = M->gobMarks[g] ? msmGobRun(M, g) : 0;
        if (run == 0) {
            ++g;
            continue;
        }
        uint32_t a, n;
        gobRange(M, g, run, a, n);
        if (n) {
            // The GOB number is passed counting from 0, whereas the macroblock callbacks below get
            // theirs counting from 1.
            ucCallGobUpdate(et->callbacks, int32_t(g), int32_t(run));
            takeRun(et, M, a, n, true);
            result = 11;
        }
        g += run;
    }
    return result;
}

// Actions 3 and 4 take every run of marked macroblocks.
int actionMbRuns(ErrorTracker* et, MbStatusMap* M, bool notDecoded)
{
    if (!et->callbacks) return 3;
    if (notDecoded ? (!et->callbacks->notDecoded || et->tr == ET_NO_TR) : !et->callbacks->mbUpdate)
        return 3;
    int result = 3;
    // The search resumes at i, not past the run: takeRun has just cleared those marks, which is
    // also what makes the loop advance and end.
    for (int32_t i = msmFirstMarked(M, 0, M->mbCount); i >= 0;
         i = msmFirstMarked(M, uint32_t(i), M->mbCount - uint32_t(i))) {
        const uint32_t run = msmMbRun(M, uint32_t(i));
        if (notDecoded)
            ucCallNotDecoded(et->callbacks, i + 1, int32_t(run), et->tr);
        else
            ucCallMbUpdate(et->callbacks, i + 1, int32_t(run));
        takeRun(et, M, uint32_t(i), run, true);
        result = notDecoded ? 13 : 12;
    }
    return result;
}

// One NACK for the segment of macroblocks first..first+count-1.
int sendNack(ErrorTracker* et, uint32_t firstGob, uint32_t firstMb, uint32_t count)
{
    BackChannelMessage m = message(et, BC_NACK);
    if (et->sliceMode) {
        m.mba = firstMb;
        m.mbaWidth = et->mbaWidth;
    } else {
        m.gn = firstGob & 31;
    }
    // The message should name a reference picture that serves the whole segment. If the store
    // finds none and a finer callback exists, 3 leaves the losses to that callback; otherwise the
    // current temporal reference is sent, or 0 without one.
    FrameItem* common = nullptr;
    if (et->segments) srsFindCommon(et->segments, firstMb, firstMb + count - 1, &common);
    if (common) {
        m.rtr = common->frame->tr & 0x3FF;
    } else {
        const UserCallbacks* c = et->callbacks;
        if (c && (c->gobUpdate || c->mbUpdate || c->notDecoded)) return 3;
        m.rtr = et->tr == ET_NO_TR ? 0 : et->tr & 0x3FF;
    }
    const int r = bcSend(et->backChannel, m);
    if (r < 0) return -1;
    return r == 2 ? 3 : 20;
}

int actionNack(ErrorTracker* et, MbStatusMap* M, uint32_t share)
{
    if (!et->backChannel || !(et->backChannelMode & 2)) return 3;
    int last = 3, took = 0;
    // Returns a negative value only to abort; the outcome of the send goes to `last` and `took`. A
    // segment that was accepted leaves M as a whole, including its undamaged macroblocks.
    auto segment = [&](uint32_t gob, uint32_t first, uint32_t count) -> int {
        if (count == 0 || msmCountRange(M, first, count) < shareOf(share, count)) return 0;
        // The share can round to 0 for a short segment, which would let one without any loss
        // through the test above.
        if (msmCountRange(M, first, count) == 0) return 0;
        const int r = sendNack(et, gob, first, count);
        if (r < 0) return r;
        last = r;
        if (r == 20) {
            took = r;
            // `requested` is left unset here, so a map repaired through NACKs alone leaves the
            // history as soon as it is past the window.
            takeRun(et, M, first, count, false);
        }
        return 0;
    };
    if (et->sliceMode) {
        for (uint32_t i = 0; i < et->mbCount;) {
            // Slices are found as runs of equal segment ids in `lost`. Macroblocks that no slice
            // reported share id 0 and form segments of their own.
            uint32_t n = 1;
            while (i + n < et->mbCount && et->lost->segmentId[i + n] == et->lost->segmentId[i]) ++n;
            if (segment(0, i, n) < 0) return -1;
            i += n;
        }
    } else {
        for (uint32_t g = 0; g < et->gobCount;) {
            // Without slices, a segment extends from one flagged GOB up to the next GOB flagged as
            // a start.
            uint32_t n = 1;
            while (g + n < et->gobCount && !et->lost->segmentStart[g + n]) ++n;
            uint32_t a, count;
            gobRange(M, g, n, a, count);
            if (segment(g, a, count) < 0) return -1;
            g += n;
        }
    }
    return took ? took : last;
}

// Actions share one result scale: negative is a failure, 3 means nothing was done, and 10 or more
// means a request went out and its macroblocks left M.
int runAction(ErrorTracker* et, int action, MbStatusMap* M, uint32_t share)
{
    switch (action) {
    case UPDATE_PICTURE:
        return actionPicture(et, M);
    case UPDATE_GOBS:
        return actionGobs(et, M, share);
    case UPDATE_MBS:
        return actionMbRuns(et, M, false);
    case UPDATE_NOT_DECODED:
        return actionMbRuns(et, M, true);
    case UPDATE_NACK:
        return actionNack(et, M, share);
    default:
        return 3;
    }
}

// Offers M to the five actions in order, each seeing what the ones before left over, and stops
// once M is empty. Returns 2 if there was nothing to do, otherwise the code of the last action
// that took something, or 3. Level 2 judges by requestShare, the others by pictureShare.
int runList(ErrorTracker* et, int list, MbStatusMap* M, int level)
{
    if (!msmAny(M)) return 2;
    const uint32_t share = level == 2 ? et->requestShare : et->pictureShare;
    int last = 3;
    for (int k = 0; k < 5; ++k) {
        const int r = runAction(et, et->lists[list][k], M, share);
        if (r < 0) return r;
        if (r >= 10) {
            last = r;
            if (!msmAny(M)) return r;
        }
    }
    return last;
}

} // namespace

// Bits of a macroblock address, stepped by picture format and not by the smallest fit: 99
// macroblocks (176x144) take 7 bits, while 100 already take 9.
uint32_t etMbaWidth(uint32_t mbs)
{
    if (mbs <= 48) return 6;
    if (mbs <= 99) return 7;
    if (mbs <= 396) return 9;
    if (mbs <= 1584) return 11;
    if (mbs <= 6336) return 13;
    return 14;
}

// The channel, segment store, callbacks and picture store are borrowed: etDestroy does not free
// them, so they must outlive the tracker's use of them. Negative settings take the defaults given
// here.
ErrorTracker* etCreate(const EtSettings& s, const int listHeads[3], BackChannel* channel,
                       SegmentRefStore* segments, UserCallbacks* callbacks, PictureStore* pictures)
{
    clockInit();
    auto* et = new (std::nothrow) ErrorTracker{};
    if (!et) return nullptr;
    clInit(&et->history);
    et->tr = ET_NO_TR;
    et->pictureShare = settingOr(s.pictureShare, 75);
    et->requestShare = settingOr(s.requestShare, 25);
    et->gap = settingOr(s.gap, 1);
    et->window = settingOr(s.window, 10000);
    for (int l = 0; l < 3; ++l) {
        const int head = listHeads ? listHeads[l] : 0;
        int k = 0;
        // A valid head moves to the front and is skipped in the defaults, so a list always holds
        // each action once: head 3 turns 1 2 4 3 5 into 3 1 2 4 5. Any other head leaves the
        // default order.
        if (head >= UPDATE_PICTURE && head <= UPDATE_NACK) et->lists[l][k++] = head;
        for (int a : kDefaultLists[l])
            if (a != head) et->lists[l][k++] = a;
    }
    et->backChannel = channel;
    et->segments = segments;
    et->callbacks = callbacks;
    et->pictures = pictures;
    return et;
}

void etDestroy(ErrorTracker* et)
{
    if (!et) return;
    freeHistory(et);
    msmFree(et->pending);
    msmFree(et->lost);
    delete et;
}

int etStartPicture(ErrorTracker* et, uint32_t tr, uint32_t width, uint32_t height, int sliceMode,
                   uint32_t gobCount, uint32_t mbsPerGob, uint32_t mbsPerRow, int rpsMode,
                   uint32_t backChannelMode)
{
    // Partial macroblocks at the right and bottom edges count as full ones: 176x144 gives 11 * 9 =
    // 99. The GOB grid may be larger than the picture but must cover it.
    const uint64_t mbs = uint64_t((width + 15) / 16) * ((height + 15) / 16);
    if (mbs == 0 || mbs > 65536 || gobCount == 0 || gobCount > 65536 || mbsPerGob == 0 ||
        uint64_t(gobCount) * mbsPerGob < mbs) {
        // A refused picture leaves the tracker stopped, so marking calls return 5 and etEndPicture
        // does nothing.
        et->started = 0;
        return -1;
    }
    const bool resized =
        mbs != et->mbCount || gobCount != et->gobCount || mbsPerGob != et->mbsPerGob;
    // Maps of another size cannot be merged, so a size change starts the history afresh.
    if (!rpsMode || resized) freeHistory(et);
    if (resized) {
        msmFree(et->pending);
        msmFree(et->lost);
        et->pending = et->lost = nullptr;
    }
    et->mbCount = uint32_t(mbs);
    et->gobCount = gobCount;
    et->mbsPerGob = mbsPerGob;
    et->mbsPerRow = mbsPerRow;
    et->width = width;
    et->height = height;
    et->sliceMode = sliceMode;
    et->rpsMode = rpsMode;
    et->tr = tr;
    et->backChannelMode = backChannelMode;
    et->segmentCounter = 0;
    et->mbaWidth = etMbaWidth(et->mbCount);
    et->pictureShareMbs = shareOf(et->pictureShare, et->mbCount);
    if (!et->pending) et->pending = msmCreate(gobCount, et->mbCount, mbsPerGob);
    // `lost` is null here whenever the last picture handed its map to the history, so a fresh one
    // is made; otherwise the old map is reused and reset below.
    if (!et->lost) et->lost = msmCreate(gobCount, et->mbCount, mbsPerGob);
    if (!et->pending || !et->lost) {
        et->started = 0;
        return -1;
    }
    msmReset(et->pending);
    msmReset(et->lost);
    et->started = 1;
    return 0;
}

int etMarkGobsLost(ErrorTracker* et, uint32_t first, uint32_t count)
{
    // This test also protects the map: between pictures `lost` may be null. The marking functions
    // return 5 when no picture is open and 4 when the loss was recorded.
    if (!et->started) return 5;
    msmMarkGobs(et->lost, first, count);
    return 4;
}

int etMarkMbsLost(ErrorTracker* et, uint32_t first, uint32_t count)
{
    if (!et->started) return 5;
    msmMarkMbs(et->lost, first, count);
    return 4;
}

// Closes a segment by flagging the GOB after it as the next start, which actionNack uses to find
// segment bounds. A lost segment is merely left unacknowledged; its losses have to be marked with
// etMarkGobsLost.
int etGobSegmentDone(ErrorTracker* et, uint32_t firstGob, uint32_t count, int lost)
{
    if (!et->started) return 5;
    if (uint64_t(firstGob) + count < et->gobCount) et->lost->segmentStart[firstGob + count] = 1;
    if (lost) return 0;
    return sendAck(et, firstGob, BC_ABSENT);
}

// Gives the macroblocks of a slice one id, with the loss carried as a flag that etEndPicture turns
// into marks. The counter is raised first, so no slice gets the number 0 of unreported
// macroblocks.
int etMarkSegment(ErrorTracker* et, uint32_t firstMb, int32_t count, int lost)
{
    if (!et->started) return 5;
    if (firstMb >= et->mbCount) return -1;
    const uint32_t id = ++et->segmentCounter | (lost ? ET_LOST_SEGMENT : 0);
    uint32_t* ids = et->lost->segmentId;
    uint32_t end;
    // Without a count the slice extends as far as the old id at firstMb does. With ids 1 1 0 0 0 2
    // and firstMb 2 it covers 2..4. The scan has to come before the new ids are written.
    if (count <= 0) {
        end = firstMb + 1;
        while (end < et->mbCount && ids[end] == ids[firstMb]) ++end;
    } else {
        end = uint64_t(firstMb) + uint32_t(count) < et->mbCount ? firstMb + uint32_t(count)
                                                                : et->mbCount;
    }
    for (uint32_t i = firstMb; i < end; ++i) ids[i] = id;
    if (lost) return 0;
    return sendAck(et, BC_ABSENT, firstMb);
}

int etEndPicture(ErrorTracker* et)
{
    if (!et->pending || !et->started) return 0;
    // Cleared at once, so a second call without a new etStartPicture returns 0 and requests
    // nothing.
    et->started = 0;
    if (!et->lost) {
        et->lost = msmCreate(et->gobCount, et->mbCount, et->mbsPerGob);
        if (!et->lost) return -1;
    }
    MbStatusMap* W = msmCreate(et->gobCount, et->mbCount, et->mbsPerGob);
    if (!W) return -1;

    // Expire the history: maps older than the window leave it, except that one whose losses
    // were requested lingers for a few more pictures while the repair arrives.
    const uint32_t limit = et->lost->created - et->window;
    // Maps are appended at the end, so the oldest come first and the first one still inside the
    // window ends the scan. A map already counting down is handled before the time test and loses
    // one count per picture.
    for (ListLink* n = clFirst(&et->history); n;) {
        auto* m = fromLink<MbStatusMap>(n);
        bool expire = false;
        if (m->countdown) {
            expire = m->countdownLeft == 0 || --m->countdownLeft == 0;
        } else if (ticksBefore(limit, m->created)) {
            break; // newer than the limit
        } else if (m->requested && et->mbsPerGob > 1) {
            m->countdown = 1;
            // The countdown starts at mbsPerGob - 1: with 11 macroblocks per GOB the map is
            // dropped at the tenth later call.
            m->countdownLeft = et->mbsPerGob - 1;
        } else {
            expire = true; // a countdown of 0 pictures expires at once
        }
        if (expire) {
            msmMerge(m, W);
            msmFree(fromLink<MbStatusMap>(clRemove(&et->history)));
            // Removal already makes the following entry current; clNext here would skip one map.
            n = clCurrent(&et->history);
        } else {
            n = clNext(&et->history);
        }
    }
    // `pending` is rebuilt from the surviving maps, so macroblocks of an expired map can be
    // requested again if they are lost once more.
    msmClearAll(et->pending);
    for (ListLink* n = et->history.head; n; n = n->next)
        msmMerge(fromLink<MbStatusMap>(n), et->pending);
    // Losses of expired pictures are not requested again.
    msmClearAll(W);

    MbStatusMap* lost = et->lost;
    for (uint32_t i = 0; i < et->mbCount; ++i)
        if (lost->segmentId[i] & ET_LOST_SEGMENT) lost->mbMarks[i] = 1;
    msmMarkMbs(lost, 0, 0); // brings the GOB marks up to date

    int result = 0;
    // If the whole picture is already awaiting repair, new losses add nothing and are dropped.
    if (!et->pending->whole) {
        msmMerge(lost, W);
        // From here `lost` changes its meaning: its losses have moved to W, and takeRun marks in
        // it only what is actually requested. Its segment ids and starts survive msmClearAll, and
        // actionNack still needs them.
        msmClearAll(lost);
        for (uint32_t i = 0; i < et->mbCount; ++i)
            if (et->pending->mbMarks[i]) W->mbMarks[i] = 0;
        // Joins losses separated by at most `gap` unmarked macroblocks, so that they go out as one
        // run. With a gap of 1, marks at 4 and 6 also mark 5, while marks at 4 and 7 stay apart.
        for (uint32_t i = 0; i + 1 < et->mbCount; ++i) {
            if (!W->mbMarks[i] || W->mbMarks[i + 1]) continue;
            uint32_t j = i + 2;
            while (j < et->mbCount && !W->mbMarks[j]) ++j;
            if (j < et->mbCount && j <= i + 1 + et->gap)
                for (uint32_t k = i + 1; k < j; ++k) W->mbMarks[k] = 1;
        }
        msmMarkMbs(W, 0, 0);
        if (msmCount(W) >= et->pictureShareMbs) {
            MbStatusMap* P = msmCreate(et->gobCount, et->mbCount, et->mbsPerGob);
            if (!P) {
                msmFree(W);
                return -1;
            }
            // List 0 works on a full map, so its actions can request the picture including its
            // undamaged macroblocks.
            msmMarkAll(P);
            const int r = runList(et, 0, P, 0);
            if (r >= 10) result = r;
            // W keeps only what P still marks, also when P came out empty: otherwise the
            // picture update of list 1 would be asked for a second time below.
            if (r >= 0) msmIntersect(P, W);
            msmFree(P);
            if (r < 0) {
                msmFree(W);
                return -1;
            }
        }
        // List 2 gets only what list 1 left in W.
        for (int list = 1; list < 3 && msmAny(W); ++list) {
            const int r = runList(et, list, W, list);
            if (r < 0) {
                msmFree(W);
                return -1;
            }
            if (r >= 10) result = r;
        }
        // Losses that no action accepted outweigh earlier successes in the result. They are not
        // put into `lost`, so they do not become pending.
        if (msmAny(W)) result = 3;
    } else {
        msmClearAll(lost);
    }
    if (lost->whole || msmAny(lost)) {
        // Inserting at the end keeps the history in order of age, which the expiry scan relies on.
        // Maps without a request are not stored and stay with the tracker for the next picture.
        clToEnd(&et->history);
        clInsert(&et->history, asLink(lost));
        msmMerge(lost, et->pending);
        et->lost = nullptr; // the history owns it now
    }
    msmFree(W);
    return result;
}

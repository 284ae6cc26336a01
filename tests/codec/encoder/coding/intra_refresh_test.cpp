/*
 * Tests the adaptive intra refresh state by itself, with made-up SADs in place of a real search. A
 * state is created and usually reset, then each picture calls airPlanPicture once and airUpdateMb
 * for its macroblocks, which answers intra or inter. Several tests read or overwrite the state's
 * fields between these calls to isolate one rule, so they depend on its layout as well as on its
 * answers.
 */
#include "codec/encoder/coding/intra_refresh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <vector>

namespace
{

// Lets a state be freed through airFree even when a failed ASSERT leaves the test early.
struct StateDeleter {
    void operator()(IntraRefreshState* s) const { airFree(s); }
};
using State = std::unique_ptr<IntraRefreshState, StateDeleter>;

State make(int cols, int rows, int count, int gobInterval = 0)
{
    return State(airCreate(cols * rows, count, cols, rows, gobInterval, cols));
}

// A search outcome that never asks for intra by itself.
int interDecision(IntraRefreshState* s, int mb, int zeroSad = 1000)
{
    // The deviation of 60000 lies far above the SADs used here, so the natural rule cannot fire.
    // An intra answer must then come from the schedule, the cyclic order or the limit on inter
    // runs.
    return airUpdateMb(s, mb, zeroSad, 60000, zeroSad);
}

TEST(IntraRefresh, CreateBuildsTheCyclicOrder)
{
    // 176x144: 11 x 9 macroblocks, runs of trunc(0.09 * 99 + 0.5) = 9, cyclic runs of 4.
    State s = make(11, 9, 5);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->runLength, 9);
    // Integer division: 99 / 5 gives 19.
    EXPECT_EQ(s->costStep, 99 / 5);
    EXPECT_EQ(s->capacity, 20);
    EXPECT_EQ(s->window, 15);
    EXPECT_EQ(s->meanSad, 3500);
    EXPECT_EQ(s->holdoff, 2);
    EXPECT_EQ(s->cyclicOrder, s->order2);
    // Rightmost column top to bottom: 10, 21, 32, 43, ...; first runs of 9 sorted, then of 4.
    EXPECT_EQ(std::vector<int32_t>(s->order1, s->order1 + 9),
              (std::vector<int32_t>{10, 21, 32, 43, 54, 65, 76, 87, 98}));
    EXPECT_EQ(std::vector<int32_t>(s->order1 + 9, s->order1 + 18),
              (std::vector<int32_t>{9, 20, 31, 42, 53, 64, 75, 86, 97}));
    // Shows the effect of the shorter runs. Entries 8 to 11 are the third run of 4: before sorting
    // they are 98, the foot of the rightmost column, then 9, 20 and 31 from the next one. Sorting
    // moves 98 to the end.
    EXPECT_EQ(std::vector<int32_t>(s->order2 + 8, s->order2 + 12),
              (std::vector<int32_t>{9, 20, 31, 98}));
    // Sorted, the order must read 0 to 98, which proves that no macroblock is missing or listed
    // twice.
    std::vector<int32_t> all(s->order2, s->order2 + 99);
    std::sort(all.begin(), all.end());
    for (int k = 0; k < 99; ++k) ASSERT_EQ(all[k], k);
    EXPECT_EQ(make(11, 9, 5, 1)->window, 11);
}

TEST(IntraRefresh, SmallPicturesAndZeroCountNeitherDivideNorLoop)
{
    // Pictures of 1, 6 and 4 macroblocks, so a count of 5 also exceeds the whole picture in two of
    // them.
    for (const auto& [cols, rows] : {std::pair{1, 1}, {3, 2}, {2, 2}}) {
        for (int count : {0, 1, 5}) {
            State s = make(cols, rows, count);
            ASSERT_TRUE(s);
            EXPECT_EQ(s->costStep, count ? cols * rows / count : 0);
            airReset(s.get());
            for (int pic = 0; pic < 300; ++pic) {
                airPlanPicture(s.get());
                for (int mb = 0; mb < cols * rows; ++mb) {
                    const int d = interDecision(s.get(), mb, 4000 + mb);
                    ASSERT_TRUE(d == kAirIntra || d == kAirInter);
                    // Reports only the odd macroblocks, and only after an inter answer, with the
                    // flag alternating by picture, so that reported and unreported macroblocks are
                    // mixed.
                    if (d == kAirInter && mb % 2) airMbCoded(s.get(), mb, pic % 2);
                }
            }
        }
    }
    EXPECT_EQ(airUpdateMb(nullptr, 0, 0, 0, 0), -1);
}

TEST(IntraRefresh, ZeroCountKeepsTheNaturalRuleOnly)
{
    State s = make(11, 9, 0);
    airReset(s.get());
    for (int pic = 0; pic < 5; ++pic) {
        airPlanPicture(s.get());
        for (int mb = 0; mb < 99; ++mb) {
            // Three calls per macroblock and picture. The intra answer of the second keeps the
            // inter run short, so the limit of 132 does not disturb the other two.
            EXPECT_EQ(interDecision(s.get(), mb, 5000), kAirInter);
            // deviation 3000 beats both SADs by more than 500: intra; by 500 exactly: inter.
            EXPECT_EQ(airUpdateMb(s.get(), mb, 4000, 3000, 3600), kAirIntra);
            EXPECT_EQ(airUpdateMb(s.get(), mb, 4000, 3000, 3500), kAirInter);
        }
    }
    for (int mb = 0; mb < 99; ++mb) EXPECT_EQ(s->records[mb].cost, 0);
}

TEST(IntraRefresh, OneHundredThirtyTwoInterCodingsForceIntra)
{
    for (int count : {0, 5}) {
        State s = make(11, 9, count);
        airReset(s.get());
        s->cyclicActive = 0; // only the inter-run rule
        int interRun = 0, forced = -1;
        for (int pic = 0; pic < 140 && forced < 0; ++pic) {
            airPlanPicture(s.get());
            // Only macroblock 50 is asked, far from every schedule: make it cheap.
            std::fill(s->schedule, s->schedule + s->capacity, -1);
            // The schedule is emptied after airPlanPicture, and again for each picture, because
            // planning may fill it anew.
            s->remaining = 0;
            const int d = interDecision(s.get(), 50, 0);
            // Takes the count before this picture is added, so forced is the number of inter
            // answers that came before: 132 of them, then intra on the 133rd call. If that never
            // happens, forced stays -1 after 140 pictures and the check fails.
            if (d == kAirIntra) forced = interRun;
            ++interRun;
        }
        EXPECT_EQ(forced, 132) << "count " << count;
    }
}

TEST(IntraRefresh, HoldOffPictureMakesNoSchedule)
{
    State s = make(11, 9, 5);
    airReset(s.get());
    // Costs rise from 10 to 108 with the index, which makes macroblock 98 the dearest.
    for (int mb = 0; mb < 99; ++mb) s->records[mb].cost = 10 + mb;
    airPlanPicture(s.get()); // first inter picture: hold-off
    EXPECT_EQ(s->holdoff, 1);
    for (int k = 0; k < s->capacity; ++k) EXPECT_EQ(s->schedule[k], -1);
    airPlanPicture(s.get());
    EXPECT_EQ(s->holdoff, 0);
    EXPECT_EQ(s->schedule[0], 98); // highest cost first
}

TEST(IntraRefresh, OneScheduledRefreshPerWindow)
{
    // A fixed seed and a plain remainder, with no library distribution, give the same SADs on each
    // platform.
    std::mt19937 rng(3);
    State s = make(11, 9, 5);
    airReset(s.get());
    for (int pic = 0; pic < 200; ++pic) {
        airPlanPicture(s.get());
        if (!s->holdoff) {
            std::set<int> windows;
            for (int k = 0; k < s->count; ++k) {
                // A negative entry is an empty slot.
                if (s->schedule[k] < 0) continue;
                // The insertion fails if the window is already taken. With windows of 15,
                // macroblocks 20 and 25 both fall in window 1 and would collide.
                EXPECT_TRUE(windows.insert(s->schedule[k] / s->window).second);
            }
        }
        for (int mb = 0; mb < 99; ++mb) interDecision(s.get(), mb, static_cast<int>(rng() % 8000));
    }
}

TEST(IntraRefresh, EveryMacroblockIsRefreshedWithinTheForcedUpdatePeriod)
{
    std::mt19937 rng(4);
    for (const auto& [cols, rows] : {std::pair{8, 6}, {11, 9}}) {
        State s = make(cols, rows, 5);
        airReset(s.get());
        const int n = cols * rows;
        std::vector<int> sinceIntra(n, 0);
        int worst = 0, refreshed = 0;
        for (int pic = 0; pic < 300; ++pic) {
            airPlanPicture(s.get());
            for (int mb = 0; mb < n; ++mb) {
                if (interDecision(s.get(), mb, static_cast<int>(rng() % 6000)) == kAirIntra) {
                    // The finished run is recorded before it is cleared.
                    worst = std::max(worst, sinceIntra[mb]);
                    sinceIntra[mb] = 0;
                    ++refreshed;
                } else {
                    ++sinceIntra[mb];
                }
            }
        }
        // Adds the runs still open after the last picture; without them a macroblock that was
        // never refreshed would go unnoticed.
        for (int v : sinceIntra) worst = std::max(worst, v);
        EXPECT_LE(worst, 132) << cols << "x" << rows;
        // More than 300 intra answers in 300 pictures means more than one per picture on average.
        EXPECT_GT(refreshed, 300) << "the cost-driven schedule refreshes every picture";
    }
}

} // namespace

// Timing our codec beside libavcodec in one run: the sides run in turn, repetitions interleaved,
// so that a change in the shared machine's load reaches every side alike, and each side's
// shortest and median time is reported with the speed of the first side beside the others'.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace mwkbench
{

// MWK_BENCH_REPS repetitions (byDefault without it), one under MWK_BENCH_QUICK.
inline int repetitions(int byDefault)
{
    if (std::getenv("MWK_BENCH_QUICK")) return 1;
    const char* e = std::getenv("MWK_BENCH_REPS");
    return e && std::atoi(e) > 0 ? std::atoi(e) : byDefault;
}

struct Side {
    std::string name;
    std::function<bool()> run; // one whole pass; false on failure
};

struct Times {
    std::vector<double> seconds;

    double shortest() const { return *std::min_element(seconds.begin(), seconds.end()); }
    double median() const
    {
        std::vector<double> s = seconds;
        std::sort(s.begin(), s.end());
        const size_t n = s.size();
        return n % 2 ? s[n / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
    }
};

// Runs every side once per repetition, in turn. False (and times of no use) when a side failed.
inline bool interleave(const std::vector<Side>& sides, int reps, std::vector<Times>* times)
{
    using Clock = std::chrono::steady_clock;
    times->assign(sides.size(), Times{});
    for (int r = 0; r < reps; ++r)
        for (size_t i = 0; i < sides.size(); ++i) {
            const auto t0 = Clock::now();
            if (!sides[i].run()) return false;
            (*times)[i].seconds.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
        }
    return true;
}

// The counters of one comparison: <side>_min_ms and <side>_median_ms, pictures per second of the
// shortest and the median pass as <side>_pps and <side>_median_pps, and for each later side the
// first one's speed beside it, from the shortest and from the median passes (speed_vs_<side>,
// speed_vs_<side>_median; above 1 the first is faster). The benchmark's own time is the first
// side's shortest pass.
inline void report(benchmark::State& state, const std::vector<Side>& sides,
                   const std::vector<Times>& times, size_t pictures)
{
    state.SetIterationTime(times[0].shortest());
    for (size_t i = 0; i < sides.size(); ++i) {
        const std::string& n = sides[i].name;
        state.counters[n + "_min_ms"] = times[i].shortest() * 1e3;
        state.counters[n + "_median_ms"] = times[i].median() * 1e3;
        state.counters[n + "_pps"] = double(pictures) / times[i].shortest();
        state.counters[n + "_median_pps"] = double(pictures) / times[i].median();
        if (i == 0) continue;
        state.counters["speed_vs_" + n] = times[i].shortest() / times[0].shortest();
        state.counters["speed_vs_" + n + "_median"] = times[i].median() / times[0].median();
    }
}

} // namespace mwkbench

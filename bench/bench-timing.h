// How the benchmarks time their comparisons: the sides of one comparison do
// the same work in different ways and run interleaved, round after round, in
// one process, so that they see the same machine state; each side is then
// judged by the median of its rounds.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <vector>

namespace bench {

// The middle value of `values` (the upper of the two for an even count).
inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One side of a comparison: its name, and one round of its work, which
// returns the time it took in the unit the benchmark reports.
struct Side {
    const char *name;
    std::function<double()> round;
};

// Runs `rounds` rounds of every side, rotating which side goes first so that
// no side always follows the same one. Returns the median of each side's
// rounds, in the order of `sides`.
inline std::vector<double> interleavedMedians(const std::vector<Side> &sides, int rounds) {
    std::vector<std::vector<double>> times(sides.size());
    for (int round = 0; round < rounds; ++round) {
        for (size_t k = 0; k < sides.size(); ++k) {
            const size_t side = (round + k) % sides.size();
            times[side].push_back(sides[side].round());
        }
    }
    std::vector<double> medians;
    for (const std::vector<double> &sideTimes : times) medians.push_back(median(sideTimes));
    return medians;
}

}  // namespace bench

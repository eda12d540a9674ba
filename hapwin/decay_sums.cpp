#include "hapwin/decay_sums.hpp"

#include <algorithm>
#include <cmath>

namespace hapld {

int32_t decay_bin(const DecayBinning& binning, int64_t distance) {
    if (distance < binning.edges.front() || distance >= binning.edges.back()) return -1;
    if (binning.width > 0) return static_cast<int32_t>(distance / binning.width);
    const auto above = std::upper_bound(binning.edges.begin(), binning.edges.end(), distance);
    return static_cast<int32_t>(above - binning.edges.begin()) - 1;
}

void reset_decay_sums(DecaySums& sums, int32_t bins) {
    const size_t n = static_cast<size_t>(std::max(0, bins));
    sums.pairs.assign(n, 0);
    sums.r2.assign(n, 0);
    sums.dprime.assign(n, 0);
}

namespace {

// A value from 0 to 1 in units of 2^-64, truncated; exact for every double from 2^-12 up.
decay_sum fixed_point(double value) {
    if (!(value > 0)) return 0;
    return static_cast<decay_sum>(std::ldexp(std::min(value, 1.0), 64));
}

}  // namespace

void add_decay_pair(DecaySums& sums, int32_t bin, double r2, double abs_dprime) {
    const size_t k = static_cast<size_t>(bin);
    ++sums.pairs[k];
    sums.r2[k] += fixed_point(r2);
    sums.dprime[k] += fixed_point(abs_dprime);
}

void merge_decay_sums(DecaySums& total, DecaySums& part) {
    for (size_t k = 0; k < part.pairs.size(); ++k) {
        total.pairs[k] += part.pairs[k];
        total.r2[k] += part.r2[k];
        total.dprime[k] += part.dprime[k];
        part.pairs[k] = 0;
        part.r2[k] = 0;
        part.dprime[k] = 0;
    }
}

double decay_sum_value(decay_sum sum) {
    // Two halves, each exact in a double's range, joined by one rounding of the high part's
    // scale: the same on every machine with IEEE doubles.
    const uint64_t high = static_cast<uint64_t>(sum >> 64);
    const uint64_t low = static_cast<uint64_t>(sum);
    return static_cast<double>(high) + std::ldexp(static_cast<double>(low), -64);
}

}  // namespace hapld

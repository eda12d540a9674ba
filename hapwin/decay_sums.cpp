#include "hapwin/decay_sums.hpp"

#include <algorithm>
#include <cmath>

namespace hapld {

int32_t listed_decay_bin(const DecayBinning& binning, int64_t distance) {
    const auto above = std::upper_bound(binning.edges.begin(), binning.edges.end(), distance);
    return static_cast<int32_t>(above - binning.edges.begin()) - 1;
}

void reset_decay_sums(DecaySums& sums, int32_t bins) {
    const size_t n = static_cast<size_t>(std::max(0, bins));
    sums.bins.assign(n, DecayBin{});
}

void merge_decay_sums(DecaySums& total, DecaySums& part) {
    for (size_t k = 0; k < part.bins.size(); ++k) {
        DecayBin& into = total.bins[k];
        into.pairs += part.bins[k].pairs;
        into.r2 += part.bins[k].r2;
        into.dprime += part.bins[k].dprime;
        part.bins[k] = DecayBin{};
    }
}

double decay_sum_value(decay_sum sum) {
    // Two halves, each converted and scaled by a power of two, then added: the same on every
    // machine with IEEE doubles.
    const uint64_t high = static_cast<uint64_t>(sum >> 63);
    const uint64_t low = static_cast<uint64_t>(sum) & ((uint64_t{1} << 63) - 1);
    return static_cast<double>(high) + std::ldexp(static_cast<double>(low), -63);
}

}  // namespace hapld

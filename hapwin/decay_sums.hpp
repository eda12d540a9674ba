// Pairs summed by distance in place of lines (hapld decay): per distance bin, the pairs and the
// sums of their r² and |D'|. The sums are fixed-point integers (units of 2^-64, each value
// truncated to a unit), so that adding them in any order gives the same bits: the blocks of a
// run on several threads come to the sums a single thread makes.
#pragma once

#include <cstdint>
#include <vector>

namespace hapld {

__extension__ typedef unsigned __int128 decay_sum;

// The bins: bin k holds the distances from edges[k] to edges[k + 1] - 1. With `width` above
// 0 the edges are 0, width, 2 width, ... and a bin is found by division.
struct DecayBinning {
    int64_t width = 0;
    std::vector<int64_t> edges;  // ascending, at least two
};

inline int32_t bin_count(const DecayBinning& binning) { return static_cast<int32_t>(binning.edges.size()) - 1; }

// The bin of a distance; -1 when it lies in none.
int32_t decay_bin(const DecayBinning& binning, int64_t distance);

struct DecaySums {
    std::vector<int64_t> pairs;
    std::vector<decay_sum> r2, dprime;
};

// Sums of `bins` bins, all zero.
void reset_decay_sums(DecaySums& sums, int32_t bins);

// Adds a pair of that r² and |D'| (each from 0 to 1) to bin `bin`.
void add_decay_pair(DecaySums& sums, int32_t bin, double r2, double abs_dprime);

// Adds `part` to `total` (bins alike) and sets `part` to zero.
void merge_decay_sums(DecaySums& total, DecaySums& part);

// A sum as a double (rounded once).
double decay_sum_value(decay_sum sum);

}  // namespace hapld

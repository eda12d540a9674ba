// Pairs summed by distance in place of lines (hapld decay): per distance bin, the pairs and the
// sums of their r² and |D'|. The sums are fixed-point integers (units of 2^-63, each value
// truncated to a unit), so that adding them in any order gives the same bits: the blocks of a
// run on several threads come to the sums a single thread makes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace hapld {

__extension__ typedef unsigned __int128 decay_sum;

// The bins: bin k holds the distances from edges[k] to edges[k + 1] - 1. With `width` above
// 0 the edges are 0, width, 2 width, ... and a bin is found by division.
struct DecayBinning {
    int64_t width = 0;
    std::vector<int64_t> edges;  // ascending, at least two
    // With a width above 1: 2^64 / width rounded up, whose product with a 32-bit distance has
    // the quotient in its high 64 bits (Lemire's division by multiplication), every distance
    // paired being below 2^31. A division each pair would take much of a pair's summing.
    uint64_t reciprocal = 0;
};

// Sets the binning's reciprocal from its width.
inline void prepare_decay_binning(DecayBinning& binning) {
    binning.reciprocal = binning.width > 1 ? UINT64_MAX / static_cast<uint64_t>(binning.width) + 1 : 0;
}

inline int32_t bin_count(const DecayBinning& binning) { return static_cast<int32_t>(binning.edges.size()) - 1; }

// The bin of a distance in a binning without a width.
int32_t listed_decay_bin(const DecayBinning& binning, int64_t distance);

// The bin of a distance, -1 when it lies in none, with the binning's numbers read once: a loop
// over many distances that stores as it goes would read them again each time through a pointer
// that its stores may alias.
struct DecayBinFinder {
    DecayBinFinder() = default;  // finds no bin
    explicit DecayBinFinder(const DecayBinning& binning)
        : binning_(&binning), low_(binning.edges.front()), high_(binning.edges.back()), width_(binning.width),
          reciprocal_(binning.reciprocal) {}

    int32_t operator()(int64_t distance) const {
        if (distance < low_ || distance >= high_) return -1;
        if (width_ > 1)
            return static_cast<int32_t>((static_cast<decay_sum>(reciprocal_) * static_cast<uint32_t>(distance)) >> 64);
        if (width_ == 1) return static_cast<int32_t>(distance);
        return listed_decay_bin(*binning_, distance);
    }

  private:
    const DecayBinning* binning_ = nullptr;
    int64_t low_ = 0, high_ = 0, width_ = 0;
    uint64_t reciprocal_ = 0;
};

inline int32_t decay_bin(const DecayBinning& binning, int64_t distance) { return DecayBinFinder(binning)(distance); }

struct DecayBin {
    decay_sum r2 = 0, dprime = 0;
    int64_t pairs = 0;
};

struct DecaySums {
    std::vector<DecayBin> bins;
};

// Sums of `bins` bins, all zero.
void reset_decay_sums(DecaySums& sums, int32_t bins);

// A value from 0 to 1 in units of 2^-63, truncated; exact for every double from 2^-11 up
// (below 0, and NaN, give 0; above 1 gives 2^63). Scaling by a power of two is exact. With
// SSE2 it takes no branch (values of exactly 0 or 1 are common and would mispredict one): MAXSD
// and MINSD clamp as the comparisons below do (NaN to 0), and the one product out of the signed
// range, 2^63, converts to 0x8000000000000000, which is 2^63 unsigned.
inline uint64_t decay_fixed_point(double value) {
#if defined(__SSE2__)
    const __m128d clamped = _mm_min_sd(_mm_max_sd(_mm_set_sd(value), _mm_setzero_pd()), _mm_set_sd(1.0));
    return static_cast<uint64_t>(_mm_cvttsd_si64(_mm_mul_sd(clamped, _mm_set_sd(9223372036854775808.0))));
#else
    if (!(value > 0)) return 0;
    return static_cast<uint64_t>((value < 1 ? value : 1.0) * 9223372036854775808.0);
#endif
}

// Adds a pair of that r² and |D'| (each from 0 to 1) to bin `bin`.
inline void add_decay_pair(DecaySums& sums, int32_t bin, double r2, double abs_dprime) {
    DecayBin& into = sums.bins[static_cast<size_t>(bin)];
    ++into.pairs;
    into.r2 += decay_fixed_point(r2);
    into.dprime += decay_fixed_point(abs_dprime);
}

// Adds `part` to `total` (bins alike) and sets `part` to zero.
void merge_decay_sums(DecaySums& total, DecaySums& part);

// A sum as a double (rounded once).
double decay_sum_value(decay_sum sum);

}  // namespace hapld

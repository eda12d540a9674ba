// When a pair's EM can be skipped: tests that its r² cannot reach the reporting limit whatever
// the EM estimate, from its tallies or from its loci's own counts. Each test errs only towards
// computing a pair in full, so every pair that can be reported is.
#pragma once

#include "pairstats/pairstats.hpp"

#include <cstdint>

namespace hapld {

struct LocusPlanes;

// The lowest reporting limit at which a pair is skipped for an r² below it. Under it the margin
// of the tests is smaller than the rounding of the exact path: a pair whose D is 0 at both
// extreme phases is computed with a D of some 1e-17 and an r² of some 1e-33, which a limit of
// 1e-40 reports. That D is within about 5e-16 of the true one, so with the tests' r² at most
// 0.998 of the limit the margin holds while 5e-16 < 0.001 sqrt(limit p1 q1 p2 q2): from this
// limit on, for up to a billion haplotypes. Under it only the pairs of a monomorphic locus
// (r² exactly 0) are skipped, at every limit above 0.
inline constexpr double smallest_bounded_limit = 1e-6;

// What the tests take from the reporting limit, read once per batch of pairs.
struct SkipLimits {
    // Far enough below the reporting limit (whose single-precision neighbour is the filter's
    // real limit) that the rounding of these tests and of the exact path cannot bridge it:
    // 0.0499 for the default 0.05.
    double below;
    // A pair with a monomorphic locus has r² 0, reported only when the limit is 0.
    bool monomorphic;
};

// The limits of the reporting limit now set.
SkipLimits skip_limits();

// Totals below which the test of tallies_may_report, taken in doubles, is exact: every product
// and difference in it is then a whole number under 2^53. The vector kernels take it so.
inline constexpr int32_t exact_total_limit = 1 << 26;

// Whether a pair of these tallies (without a code of 2) may be reported: at least 40
// haplotypes, and r² not clearly below the limit at both extreme phases.
bool tallies_may_report(const HaplotypeTallies& tallies, const SkipLimits& limits);

// True when r² stays clearly below the limit for every EM estimate in [0, 1], for tallies that
// may hold codes of 2 and the loci's allele frequencies over the paired samples.
bool r_squared_below_limit(const HaplotypeTallies& tallies, double first_freq, double second_freq,
                           const SkipLimits& limits);

// True when the pair cannot be reported, from the loci's own counts alone: they cannot share
// `min_joint` samples, or r² stays below the limit for any allele frequencies they can have
// over the samples they share. Whatever this rules out, tallies_may_report rejects.
bool frequencies_rule_out(const LocusPlanes& x, const LocusPlanes& y, const SkipLimits& limits, int32_t min_joint);

// frequencies_rule_out of `x` with each of `count` partners, into `ruled_out`.
void frequencies_rule_out_each(const LocusPlanes& x, const LocusPlanes* const* partners, int32_t count,
                               const SkipLimits& limits, int32_t min_joint, bool* ruled_out);

}  // namespace hapld

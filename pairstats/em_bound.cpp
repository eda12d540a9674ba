#include "pairstats/em_bound.hpp"
#include "pairstats/planes.hpp"

#include <algorithm>

namespace hapld {

SkipLimits skip_limits() {
    const double limit = min_r_squared();
    // Below smallest_bounded_limit (see there) a pair is skipped only for a monomorphic locus.
    return {limit >= smallest_bounded_limit ? 0.998 * limit : 0.0, limit > 0};
}

// r² is convex in the EM estimate, so one of the two extreme phases bounds it. In whole
// numbers: with T haplotypes and s1, s2 reference alleles, D = cis / T² and the r²
// denominator is den / T⁴.
static bool r_squared_below_limit_counts(const HaplotypeTallies& t, const SkipLimits& limits) {
    const int64_t total = t.total;
    const int64_t s1 = t.rr + t.ra + t.h;
    const int64_t s2 = t.rr + t.ar + t.h;
    const double den = static_cast<double>(s1 * s2) * static_cast<double>((total - s1) * (total - s2));
    if (den == 0) return limits.monomorphic;
    const double cis = static_cast<double>((t.h + t.rr) * total - s1 * s2);
    const double trans = static_cast<double>(t.rr * total - s1 * s2);
    return std::max(cis * cis, trans * trans) < limits.below * den;
}

bool tallies_may_report(const HaplotypeTallies& tallies, const SkipLimits& limits) {
    return tallies.total >= min_haplotype_total && !r_squared_below_limit_counts(tallies, limits);
}

bool r_squared_below_limit(const HaplotypeTallies& tallies, double first_freq, double second_freq,
                           const SkipLimits& limits) {
    const double p1 = first_freq;
    const double p2 = second_freq;
    const double denominator = ((p1 * p2) * (1 - p1)) * (1 - p2);
    if (denominator == 0) return limits.monomorphic;
    const double per_haplotype = 1.0 / static_cast<double>(tallies.total);
    const double all_cis = (static_cast<double>(tallies.h) + tallies.rr) * per_haplotype - p1 * p2;
    const double all_trans = static_cast<double>(tallies.rr) * per_haplotype - p1 * p2;
    return std::max(all_cis * all_cis, all_trans * all_trans) < limits.below * denominator;
}

namespace {

// The range of a locus's alternate-allele frequency over the samples it shares with another:
// low / den to high / den. Of its typed samples at most `lost` have no genotype in the other
// locus; the frequency is lowest when the lost ones carry only alternate alleles, highest
// when they carry none, and both extremes move outward as more are lost.
struct FrequencyRange {
    double low, high, den;
};

// False when the two cannot share `min_joint` samples.
bool frequency_range(const LocusPlanes& x, const LocusPlanes& other, int32_t min_joint, FrequencyRange& out) {
    const int64_t typed = int64_t{x.ref_count} + x.het_count + x.alt_count;
    const int64_t alts = int64_t{x.het_count} + 2 * int64_t{x.alt_count};
    // The other locus has no genotype in its missing slots and in the slots past its own.
    const int64_t absent = static_cast<int64_t>(other.missing.size()) + std::max(0, x.slots - other.slots);
    const int64_t lost = std::min(absent, typed - min_joint);
    if (lost < 0) return false;
    const int64_t den = 2 * (typed - lost);
    out = {static_cast<double>(std::max<int64_t>(0, alts - 2 * lost)), static_cast<double>(std::min(alts, den)),
           static_cast<double>(den)};
    return true;
}

}  // namespace

// With alternate-allele odds u and v, r² is at most max(min(u/v, v/u), min(uv, 1/(uv))), which
// stays below c over the ranges when the range of u/v and that of uv each lie wholly below c
// or wholly above 1/c. Every product below is of whole numbers under 2^53, so exact, and c is
// 1 % under the EM-skip test's limit: whatever this rules out, tallies_may_report rejects.
bool frequencies_rule_out(const LocusPlanes& x, const LocusPlanes& y, const SkipLimits& limits, int32_t min_joint) {
    FrequencyRange a, b;
    if (!frequency_range(x, y, min_joint, a) || !frequency_range(y, x, min_joint, b)) return true;
    if (!limits.monomorphic) return false;  // at a limit of 0 every pair with enough haplotypes is reported
    const double c = 0.99 * limits.below;
    const bool ratio = a.high * (b.den - b.low) < c * b.low * (a.den - a.high) ||
                       c * a.low * (b.den - b.high) > b.high * (a.den - a.low);
    if (!ratio) return false;
    return a.high * b.high < c * (a.den - a.high) * (b.den - b.high) ||
           c * a.low * b.low > (a.den - a.low) * (b.den - b.low);
}

void frequencies_rule_out_each(const LocusPlanes& x, const LocusPlanes* const* partners, int32_t count,
                               const SkipLimits& limits, int32_t min_joint, bool* ruled_out) {
    for (int32_t i = 0; i < count; ++i) ruled_out[i] = frequencies_rule_out(x, *partners[i], limits, min_joint);
}

}  // namespace hapld

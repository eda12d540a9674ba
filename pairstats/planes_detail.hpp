// What only the tests call of the planes path: the one-pair kernels and the steps inside
// planes_pairs_stats, each held there against the merge or the scalar loop. The programs go
// through planes.hpp alone.
#pragma once

#include "pairstats/em_bound.hpp"
#include "pairstats/planes.hpp"

#include <cstdint>

namespace hapld {

// Packs a locus whose entry keys are slot + 1 (sample numbers counted from 1).
void planes_from_view(LocusPlanes& planes, LocusView view, int32_t slots);

// True when the pair can use planes_histogram: both packable. The slot counts may differ:
// a slot past a locus's own is one it has no genotype for.
bool planes_pairable(const LocusPlanes& first, const LocusPlanes& second);

// The histogram of the pair, cell for cell what extract_locus_haplotypes gives for the same
// loci. Adds to `histogram`, which the caller zeroed.
void planes_histogram(const LocusPlanes& first, const LocusPlanes& second, PairHistogram& histogram);

// stats_from_histogram_bounded of the pair's histogram, without building it: the tallies come
// straight from a few popcounts and the loci's own counts. Every pair that can be reported
// gets exactly the fields stats_from_histogram gives.
void planes_pair_stats(const LocusPlanes& first, const LocusPlanes& second, PairStats& out);

// stats_from_histogram, except that a pair whose r² cannot reach the reporting limit,
// whatever the EM estimate, skips the EM: its record then holds only the total and the
// paired samples (r² 0), so passes_report_filter rejects it. Every pair that can be
// reported gets exactly the fields stats_from_histogram gives.
void stats_from_histogram_bounded(const PairHistogram& histogram, PairStats& out);

// The tallies of a pair of packable loci into `tallies` (those of the histogram that
// extract_locus_haplotypes would give, from a few popcounts and the loci's own counts), and
// false when the pair cannot be reported whatever the EM gives: fewer than 40 haplotypes, or
// r² clearly below the limit at either extreme phase (see smallest_bounded_limit).
bool planes_pair_may_report(const LocusPlanes& first, const LocusPlanes& second, HaplotypeTallies& tallies);

// em_trans_fraction of each of `count` tallies into `out`, several at once in vector lanes
// where the kernel set has them; every estimate has the bits the scalar loop gives.
void em_trans_fractions(const HaplotypeTallies* tallies, int32_t count, double* out);

// The statistics of tallies without a code of 2, given their EM estimate: what
// stats_from_histogram gives for their histogram.
void stats_from_tallies(const HaplotypeTallies& tallies, double trans_fraction, PairStats& out);

// stats_from_tallies of each of `count` tallies and their estimates, several at once in
// vector lanes where the kernel set has them, with the same bits.
void stats_from_tallies_batch(const HaplotypeTallies* tallies, const double* fractions, int32_t count,
                              PairStats* out);

// Whether the pair's loci's own counts rule it out before any popcount: they cannot share
// `min_joint_samples` samples, or r² stays below the reporting limit for any allele
// frequencies they can have over the samples they share (never below smallest_bounded_limit). The batch
// takes it with 20 samples, the 40 haplotypes a report needs; whatever it rules out,
// planes_pair_may_report rejects.
bool planes_frequencies_rule_out(const LocusPlanes& first, const LocusPlanes& second, int32_t min_joint_samples);

// planes_pair_may_report of `anchor` with each of `count` packable partners (at most
// planes_batch_limit): the tallies of those that may be reported are packed to the front of
// `tallies`, their indices into `reportable`, in order; returns how many.
int32_t planes_pairs_may_report(const LocusPlanes& anchor, const LocusPlanes* const* partners, int32_t count,
                                HaplotypeTallies* tallies, int32_t* reportable);

}  // namespace hapld

// The genotype estimator: Pearson's correlation of ALT dosages (0, 1, 2 copies of the counted
// allele), what plink 1.9's --r prints without dprime. It needs no phase: the pair's 3 x 3 table
// of dosages is enough, and every step from it is integer arithmetic up to one division and two
// square roots, in a fixed order, so any path to the same table gives the same bits.
#pragma once

#include "pairstats/pair_engine.hpp"
#include "pairstats/pairstats.hpp"
#include "pairstats/planes.hpp"

#include <cstdint>

namespace hapld {

// Samples by dosage at the first locus (row) and the second (column), over the samples typed at both.
struct GenotypeTable {
    int64_t n[3][3];
};

// The table of a histogram: a code's dosage is its count of set bits.
GenotypeTable genotype_table(const PairHistogram& histogram);

// A locus's own dosages over the samples typed at it: how many, their sum and the sum of squares.
struct DosageSums {
    int64_t typed = 0;
    int64_t sum = 0;
    int64_t squares = 0;
};

// The dosage sums of a pair over the samples typed at both: how many, the first locus's sum,
// the second's, and the sum of their products.
struct BothTypedSums {
    int64_t samples = 0;
    int64_t first = 0;
    int64_t second = 0;
    int64_t product = 0;
};

BothTypedSums both_typed_sums(const GenotypeTable& table);

// both_typed_sums of `anchor` (first) with each of `count` partners, all packable and of the
// same slots, from popcounts of their planes (the fast build; the reference build counts slot by
// slot). The integers are those of the pair's histogram.
void genotype_sums_batch(const LocusPlanes& anchor, const LocusPlanes* const* partners, int32_t count,
                         BothTypedSums* out);

// r over the samples of the table (typed at both); NaN when either locus's dosage does not vary there.
double genotype_r_typed_at_both(const GenotypeTable& table);

// r of two loci whose missing dosages take the locus's mean over its typed samples (`first`,
// `second`); the table holds the samples typed at both. The correlations of a set of loci so
// made are those of one complete samples x loci table: the matrix is positive semi-definite.
// NaN when either locus's dosage does not vary.
double genotype_r_mean_imputed(const GenotypeTable& table, const DosageSums& first, const DosageSums& second);
double genotype_r_mean_imputed(const BothTypedSums& both, const DosageSums& first, const DosageSums& second);

// The genotype estimator's record of a pair typed at both: haplotype_total (twice the samples
// of the table) and paired_samples; from 40 haplotypes on r_squared = r * r and d_value = r (its
// sign is R's; the estimator has no D), d_prime and trans_fraction 0. A dosage that does not
// vary gives r_squared 0, so the reporting filter leaves the pair out.
void genotype_pair_stats(const PairHistogram& histogram, PairStats& out);

enum class PairEstimator : uint8_t { haplotype, genotype };

// The estimator pair_anchor uses for the rest of the process (haplotype unless set): set once,
// before the first pair, as set_min_r_squared.
void set_pair_estimator(PairEstimator estimator);
PairEstimator pair_estimator();

// pair_anchor's genotype path: each pair's histogram (by planes where both loci have them, by
// the merge otherwise; the plain build always merges), genotype_pair_stats, the reporting filter.
void pair_anchor_genotype(const PairLocus& anchor, const PairLocus* partners, int32_t count, PairSink& sink);

}  // namespace hapld

// Pairwise LD statistics shared by hapwin and hapflow: the merge of two loci into a
// 16-cell histogram, the EM estimate of double-heterozygote phase, allele frequencies,
// D, r², D' and the reporting filter. No I/O, no state between calls.
//
// Every floating-point step is written in the exact order the results depend on; the
// project builds with -ffp-contract=off so that none of them is fused.
#pragma once

#include <cstdint>

namespace hapld {

// Genotype code: 2 bits in a byte, each set bit one alternate allele.
// 0 = two reference alleles, 1 = heterozygote, 3 = two alternate alleles.
// A code of 2 is handled by its bits (one reference, one alternate allele).
inline constexpr uint8_t code_ref_ref = 0;
inline constexpr uint8_t code_het = 1;
inline constexpr uint8_t code_alt_alt = 3;

// One typed sample at one locus: the sample's key (sample number or person id) and its code.
struct LocusEntry {
    int32_t key;
    uint8_t code;
};

// What the core reads of a locus: `count` entries in ascending key order (equal keys may
// stand next to each other; the k-th occurrence pairs with the k-th of the other locus).
struct LocusView {
    int32_t count;
    const LocusEntry* entries;
};

// Counters indexed by pair code (first code << 2 | second code); all zero before a merge.
struct PairHistogram {
    int32_t cell[16];
};

// Pair codes of the paired samples in merge order. `codes` must hold at least as many
// bytes as the smaller locus has entries.
struct PairCodes {
    int32_t count;
    uint8_t* codes;
};

// Result of one pair. Below the minimum haplotype total only `haplotype_total` is set.
struct PairStats {
    double d_value;
    double r_squared;
    double trans_fraction;
    int32_t haplotype_total;
    double d_prime;
    int32_t paired_samples;
};

// Haplotype counts of a histogram (first letter: allele at the first locus; R reference,
// A alternate), the double-heterozygote count and the haplotype total T.
struct HaplotypeTallies {
    int32_t rr;
    int32_t aa;
    int32_t ra;
    int32_t ar;
    int32_t h;
    int32_t total;
};

inline constexpr int32_t min_haplotype_total = 40;

constexpr uint8_t pair_code(uint8_t first, uint8_t second) {
    return static_cast<uint8_t>((first << 2) | second);
}

// Merges two loci: appends the pair code of every sample typed at both to `codes`, sets
// its count and adds one to the matching histogram cell (which the caller zeroed).
void extract_locus_haplotypes(LocusView first, LocusView second, PairCodes& codes, PairHistogram& histogram);

// Reference-allele frequencies of the first and second locus over the paired samples;
// both 0 when there are none.
void major_freqs(const PairCodes& codes, double& first_freq, double& second_freq);

// The same frequencies from the histogram cells alone: the reference-allele counts are the
// same integers, so the doubles are the same bits as major_freqs gives.
void histogram_freqs(const PairHistogram& histogram, double& first_freq, double& second_freq);

// Number of samples counted in a histogram.
int32_t histogram_samples(const PairHistogram& histogram);

inline HaplotypeTallies haplotype_tallies(const PairHistogram& histogram) {
    const int32_t* cell = histogram.cell;
    HaplotypeTallies t;
    t.rr = 2 * cell[0] + cell[4] + cell[1];
    t.aa = 2 * cell[15] + cell[7] + cell[13];
    t.ra = 2 * cell[3] + cell[7] + cell[1];
    t.ar = 2 * cell[12] + cell[4] + cell[13];
    t.h = cell[5];
    t.total = t.rr + t.aa + t.ra + t.ar + 2 * t.h;
    return t;
}

// EM estimate of the fraction of double heterozygotes that carry the RA/AR haplotypes.
// Writes the number of passes to `passes` when it is given.
double em_trans_fraction(const HaplotypeTallies& tallies, int* passes = nullptr);

// The maximum-likelihood fraction of double heterozygotes on RA/AR, to full precision: of the
// roots in [0, 1] of the cubic whose roots are the EM's fixed points, the one of largest
// likelihood, the ends included, so that a zero haplotype gives a fraction of exactly 0 or 1.
// Without double heterozygotes the fraction does not enter the statistics; the EM's is given.
double exact_trans_fraction(const HaplotypeTallies& tallies);

// The same from the EM's estimate for these tallies (em_trans_fraction's bits), where the
// search for the root starts: for callers that have it already.
double exact_trans_fraction_from(const HaplotypeTallies& tallies, double em_fraction);

// How a pair's double heterozygotes are split: by the EM (the default) or by the exact fit.
enum class HaplotypeFit : uint8_t { em, exact };

// Sets the fit for the rest of the process, like set_min_r_squared: once, before the first pair.
void set_haplotype_fit(HaplotypeFit fit);

namespace report_setting {
inline HaplotypeFit haplotype_fit = HaplotypeFit::em;  // written by set_haplotype_fit only
}

// The fraction the fit now set gives.
inline double fitted_trans_fraction(const HaplotypeTallies& tallies) {
    return report_setting::haplotype_fit == HaplotypeFit::exact ? exact_trans_fraction(tallies)
                                                                : em_trans_fraction(tallies);
}

// A locus's phased heterozygous calls (as 0|1 or 1|0), by the sample's key - 1 as a bit:
// `phased` marks them, `alt_first` those of them with the ALT allele on the first haplotype
// (1|0). Both `words` long (none: no phased calls).
struct PhasedHets {
    int32_t words;
    const uint64_t* phased;
    const uint64_t* alt_first;
};

// The double heterozygotes of a pair phased at both loci: `cis` carry the RR and AA
// haplotypes, `trans` the RA and AR haplotypes.
struct PhasedDoubleHets {
    int32_t cis;
    int32_t trans;
};

// The samples phased at both loci, by the haplotypes they carry.
PhasedDoubleHets phased_double_hets(PhasedHets first, PhasedHets second);

// The tallies with the phased double heterozygotes counted as their two haplotypes: only the
// unphased ones are left to the fit.
HaplotypeTallies with_phased(HaplotypeTallies tallies, PhasedDoubleHets phased);

// Whether phased calls give their haplotypes (hapld's --phased): set once, before the first
// pair, like set_min_r_squared. The engine then takes calculate_phased_pair_stats for every pair.
void set_phased_counting(bool phased);

namespace report_setting {
inline bool phased_counting = false;  // written by set_phased_counting only
}

// D, r² and D' from the tallies, the EM estimate and the two frequencies; fills `out`.
void finish_pair_stats(const HaplotypeTallies& tallies, double trans_fraction, double first_freq,
                       double second_freq, int32_t paired_samples, PairStats& out);

// Everything from a finished histogram: tallies, minimum, EM, frequencies, D, r², D'.
void stats_from_histogram(const PairHistogram& histogram, PairStats& out);

// Merge, tallies, EM, frequencies and statistics of one pair, the first locus being the
// anchor whose codes form the high bits of each pair code. Fills every field of `out`.
void calculate_pairwise_stats(LocusView first, LocusView second, PairStats& out);

// calculate_pairwise_stats with the double heterozygotes phased at both loci counted as their
// haplotypes and the rest split by the fit now set; with none left no fit runs. Without
// phased double heterozygotes the same fields as calculate_pairwise_stats.
void calculate_phased_pair_stats(LocusView first, PhasedHets first_phased, LocusView second, PhasedHets second_phased,
                                 PairStats& out);

// The statistics of a pair from its counted tallies and its phased double heterozygotes:
// those counted as their haplotypes, the rest split by the fit now set (none when all are
// phased), and the loci's reference-allele frequencies. What calculate_phased_pair_stats gives.
void phased_stats_from_tallies(const HaplotypeTallies& counted, PhasedDoubleHets phased, double first_freq,
                               double second_freq, int32_t paired_samples, PairStats& out);

inline constexpr double default_min_r_squared = 0.05;

// Sets the lowest reportable r² (from 0 to 1) for the rest of the process: the reporting
// filter and the fast path's EM-skip bound both follow it. A run sets it once, before its
// first pair; it is the only setting of the core, like the choice of kernels.
void set_min_r_squared(double limit);

namespace report_setting {
inline double min_r_squared = default_min_r_squared;  // written by set_min_r_squared only
}

inline double min_r_squared() { return report_setting::min_r_squared; }

// True when the pair is to be reported: at least 40 haplotypes, r² (in single precision)
// not below min_r_squared() (0.05 unless set) nor above 1, and signed D' (in single
// precision) not above 1.
inline bool passes_report_filter(const PairStats& stats) {
    if (stats.haplotype_total < min_haplotype_total) return false;
    const float r_squared = static_cast<float>(stats.r_squared);
    if (static_cast<double>(r_squared) < min_r_squared()) return false;
    if (r_squared > 1.0f) return false;
    if (static_cast<float>(stats.d_prime) > 1.0f) return false;
    return true;
}

}  // namespace hapld

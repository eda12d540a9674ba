/*
 * Works out the value of any pair of loci and fills blocks of matrix rows with them. A pair is put
 * in index order, its genotypes are tallied into one histogram, and the estimator then turns that
 * into a correlation of dosages or a haplotype statistic. Rows for the genotype estimator go to
 * genotype_matrix_rows instead, which may come back to matrix_value for single cells. Pairs with
 * too few haplotypes typed at both loci end as NaN.
 */
#include "hapld/matrix_compute.hpp"

#include <cmath>
#include <limits>

namespace hapld {

namespace {

constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();

// The pair's statistics with its phased double heterozygotes counted as their haplotypes: the
// frequencies are the histogram's, as the table's (phasing moves no allele).
void phased_stats(const PairHistogram& histogram, const MatrixLocus& first, const MatrixLocus& second,
                  PairStats& stats) {
    const HaplotypeTallies counted = haplotype_tallies(histogram);
    if (counted.total < min_haplotype_total) {
        stats = PairStats{};
        // The total outlives the reset because haplotype_value tests it to choose NaN.
        stats.haplotype_total = counted.total;
        return;
    }
    double p1 = 0;
    double p2 = 0;
    histogram_freqs(histogram, p1, p2);
    phased_stats_from_tallies(counted, matrix_phased_double_hets(first, second), p1, p2,
                              histogram_samples(histogram), stats);
}

double haplotype_value(const PairHistogram& histogram, const MatrixLocus& first, const MatrixLocus& second,
                       MatrixStat stat) {
    PairStats stats;
    if (report_setting::phased_counting) phased_stats(histogram, first, second, stats);
    else stats_from_histogram(histogram, stats);
    if (stats.haplotype_total < min_haplotype_total) return nan_value;
    switch (stat) {
    case MatrixStat::r: {
        // As the table's R: sqrt(r2) with the sign of D.
        const double r = std::sqrt(stats.r_squared);
        // A D of exactly 0 keeps the positive root. With r2 = 0.25 and D = -0.1 the result is
        // -0.5.
        return stats.d_value < 0 ? -r : r;
    }
    case MatrixStat::r2: return stats.r_squared;
    case MatrixStat::dprime: return stats.d_prime;
    case MatrixStat::d: return stats.d_value;
    }
    return nan_value;
}

}  // namespace

double genotype_matrix_value(const MatrixSpec& job, const BothTypedSums& both, int32_t i, int32_t j) {
    // Each sample counts as two haplotypes: 19 samples make 38, below the minimum of 40, and 20
    // just reach it.
    if (2 * both.samples < min_haplotype_total) return nan_value;
    const std::vector<MatrixLocus>& loci = *job.loci;
    const double r = genotype_r_mean_imputed(both, loci[static_cast<size_t>(i)].sums, loci[static_cast<size_t>(j)].sums);
    return job.stat == MatrixStat::r2 ? r * r : r;  // the command refuses dprime and d
}

double matrix_value(const MatrixSpec& job, int32_t i, int32_t j) {
    // Answered before any genotype is read, so a locus with few typed samples or no variation
    // still has 1 here, not NaN.
    if (i == j && job.stat != MatrixStat::d) return 1;
    const std::vector<MatrixLocus>& loci = *job.loci;
    const MatrixLocus& first = loci[static_cast<size_t>(i < j ? i : j)];
    const MatrixLocus& second = loci[static_cast<size_t>(i < j ? j : i)];
    PairHistogram histogram{};
    matrix_pair_histogram(first, second, histogram);
    // The indexes are ordered as the histogram's loci are, so each side's sums meet their own
    // locus.
    if (job.estimator == PairEstimator::genotype)
        return genotype_matrix_value(job, both_typed_sums(genotype_table(histogram)), i < j ? i : j, i < j ? j : i);
    return haplotype_value(histogram, first, second, job.stat);
}

void matrix_rows(const MatrixSpec& job, int32_t first, int32_t rows, double* out) {
    if (job.estimator == PairEstimator::genotype) {
        genotype_matrix_rows(job, first, rows, out);
        return;
    }
    const int32_t n = static_cast<int32_t>(job.loci->size());
    // Column by column across the rows: each column's genotypes are read once for the block.
    for (int32_t j = 0; j < n; ++j)
        for (int32_t k = 0; k < rows; ++k)
            out[static_cast<size_t>(k) * static_cast<size_t>(n) + static_cast<size_t>(j)] =
                matrix_value(job, first + k, j);
}

}  // namespace hapld

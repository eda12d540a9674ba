// hapld matrix's numbers: the loci of the run held once (their planes in the fast build, their
// calls in the reference build) and the value of any pair of them, in rows of the square matrix.
// A pair's value is always made with the locus of lower index first, as the table's variant A,
// so that the matrix is symmetric to the bit; both builds give the same bits.
#pragma once

#include "hapwin/locus_queue.hpp"
#include "pairstats/genotype_r.hpp"
#include "pairstats/planes.hpp"

#include <cstdint>
#include <vector>

namespace hapld {

// A locus as the matrix reads it.
struct MatrixLocus {
    LocusPlanes planes;                // fast build
    std::vector<LocusEntry> entries;   // reference build; keys are sample numbers from 1
    DosageSums sums;                   // its ALT dosages over its typed samples
    // With phased counting (hapld's --phased) only: its phased heterozygous calls as
    // PhasedHets bits, the `phased` words then the `alt_first` words; empty otherwise.
    std::vector<uint64_t> phased_hets;
};

// Takes the genotypes of `locus` (of a record with `samples` kept samples) into `out`, and its
// phased calls when they are counted; the locus's own storage may be taken. One twin per build.
void take_matrix_locus(Locus& locus, int32_t samples, MatrixLocus& out);

// The histogram of the pair over the samples typed at both, cell for cell the merge's. One twin
// per build.
void matrix_pair_histogram(const MatrixLocus& first, const MatrixLocus& second, PairHistogram& histogram);

// The locus's phased calls as PhasedHets (none without phased counting).
inline PhasedHets phased_view(const MatrixLocus& locus) {
    const int32_t words = static_cast<int32_t>(locus.phased_hets.size() / 2);
    return {words, locus.phased_hets.data(), locus.phased_hets.data() + words};
}

// phased_double_hets of the pair: by the kernel set in use in the fast build. One twin per build.
PhasedDoubleHets matrix_phased_double_hets(const MatrixLocus& first, const MatrixLocus& second);

enum class MatrixStat : uint8_t { r, r2, dprime, d };

struct MatrixSpec {
    const std::vector<MatrixLocus>* loci = nullptr;
    PairEstimator estimator = PairEstimator::haplotype;
    MatrixStat stat = MatrixStat::r;
};

// The value of loci i and j (i may equal j): NaN below 40 haplotypes typed at both (and, for
// the genotype estimator, where a locus's dosage does not vary); 1 on the diagonal for r, r2 and
// dprime, the locus's D with itself for d. With phased counting set (set_phased_counting) the
// double heterozygotes phased at both loci give their haplotypes, as in hapld pairs.
double matrix_value(const MatrixSpec& job, int32_t i, int32_t j);

// matrix_rows for the genotype estimator: the fast build takes the dosage sums of a row's pairs
// from popcounts in batches, the reference build matrix_value of each pair. One twin per build.
void genotype_matrix_rows(const MatrixSpec& job, int32_t first, int32_t rows, double* out);

// The genotype estimator's value of a pair of loci, i < j, from their sums over the samples
// typed at both.
double genotype_matrix_value(const MatrixSpec& job, const BothTypedSums& both, int32_t i, int32_t j);

// Rows first .. first + rows - 1 of the matrix, each of every column, into `out` (row-major).
void matrix_rows(const MatrixSpec& job, int32_t first, int32_t rows, double* out);

}  // namespace hapld

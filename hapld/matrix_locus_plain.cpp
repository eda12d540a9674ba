// The reference build's matrix loci: the calls, and a pair's histogram by the merge.
#include "hapld/matrix_compute.hpp"

#include <algorithm>
#include <utility>

namespace hapld {

// Builds the per-locus data of the matrix run and compares two loci from it. take_matrix_locus
// moves phased_hets out of the Locus when phased counting is on, so the Locus no longer holds them
// afterwards. The pair functions read only the finished MatrixLocus, so it must be filled first.
void take_matrix_locus(Locus& locus, int32_t /*samples*/, MatrixLocus& out) {
    out.entries = locus_calls(locus);
    if (report_setting::phased_counting) out.phased_hets = std::move(locus.phased_hets);
    out.sums = {};
    for (const LocusEntry& entry : out.entries) {
        // The dose adds the code's two low bits: codes 1 and 2 both give 1, code 3 gives 2 and
        // adds 4 to the squares.
        const int64_t dose = (entry.code & 1) + ((entry.code >> 1) & 1);
        out.sums.typed += 1;
        out.sums.sum += dose;
        out.sums.squares += dose * dose;
    }
}

PhasedDoubleHets matrix_phased_double_hets(const MatrixLocus& first, const MatrixLocus& second) {
    return phased_double_hets(phased_view(first), phased_view(second));
}

void matrix_pair_histogram(const MatrixLocus& first, const MatrixLocus& second, PairHistogram& histogram) {
    // The extra byte keeps the buffer non-empty when a locus has no entries.
    std::vector<uint8_t> codes(std::min(first.entries.size(), second.entries.size()) + 1);
    PairCodes pair_codes{0, codes.data()};
    extract_locus_haplotypes({static_cast<int32_t>(first.entries.size()), first.entries.data()},
                             {static_cast<int32_t>(second.entries.size()), second.entries.data()}, pair_codes,
                             histogram);
}

}  // namespace hapld

namespace hapld {

void genotype_matrix_rows(const MatrixSpec& job, int32_t first, int32_t rows, double* out) {
    const size_t n = job.loci->size();
    for (int32_t k = 0; k < rows; ++k)
        for (size_t j = 0; j < n; ++j)
            out[static_cast<size_t>(k) * n + j] = matrix_value(job, first + k, static_cast<int32_t>(j));
}

}  // namespace hapld

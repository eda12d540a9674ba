// The fast build's matrix loci: bit planes, and a pair's histogram from their popcounts.
#include "hapld/matrix_compute.hpp"

#include "pairstats/kernel_table.hpp"
#include "pairstats/planes_detail.hpp"

#include <algorithm>
#include <utility>

namespace hapld {

// The planes must be in place first: whether they are packable decides if the calls are kept as
// well, and where the dosage sums come from. Planes and phased calls are moved out of `locus`, so
// the caller should not read them there afterwards.
void take_matrix_locus(Locus& locus, int32_t samples, MatrixLocus& out) {
    if (locus.packed) out.planes = std::move(locus.planes);
    else planes_from_view(out.planes, locus_view(locus), samples);
    // Calls are kept only for a locus whose planes cannot hold it; matrix_pair_histogram makes the
    // same test to know which form to read.
    if (!out.planes.packable) out.entries = locus_calls(locus);
    if (report_setting::phased_counting) out.phased_hets = std::move(locus.phased_hets);
    const int64_t het = out.planes.het_count, alt = out.planes.alt_count;
    // Dosages are 0, 1 and 2, so their squares are 0, 1 and 4. With 10 ref, 4 het and 3 alt
    // samples: 17 typed, sum 10, squares 16.
    if (out.planes.packable) out.sums = {out.planes.ref_count + het + alt, het + 2 * alt, het + 4 * alt};
    else {
        out.sums = {};
        for (const LocusEntry& entry : out.entries) {
            // Each of the two low bits adds one ALT allele: code 3 gives 2, codes 1 and 2 give 1,
            // and higher bits do not count.
            const int64_t dose = (entry.code & 1) + ((entry.code >> 1) & 1);
            out.sums.typed += 1;
            out.sums.sum += dose;
            out.sums.squares += dose * dose;
        }
    }
}

PhasedDoubleHets matrix_phased_double_hets(const MatrixLocus& first, const MatrixLocus& second) {
    return kernels().phased_double_hets(phased_view(first), phased_view(second));
}

// Popcounts serve when the two sets of planes can be paired; otherwise both loci are brought to
// lists of calls and merged, which works for any mix of forms.
void matrix_pair_histogram(const MatrixLocus& first, const MatrixLocus& second, PairHistogram& histogram) {
    if (planes_pairable(first.planes, second.planes)) {
        planes_histogram(first.planes, second.planes, histogram);
        return;
    }
    std::vector<LocusEntry> first_entries, second_entries;
    if (first.planes.packable) planes_entries(first.planes, first_entries);
    if (second.planes.packable) planes_entries(second.planes, second_entries);
    const std::vector<LocusEntry>& a = first.planes.packable ? first_entries : first.entries;
    const std::vector<LocusEntry>& b = second.planes.packable ? second_entries : second.entries;
    // Samples typed at both cannot outnumber the shorter list, and the extra byte keeps the buffer
    // from being empty when a locus has no calls. The codes are dropped on return; only the
    // histogram is wanted.
    std::vector<uint8_t> codes(std::min(a.size(), b.size()) + 1);
    PairCodes pair_codes{0, codes.data()};
    extract_locus_haplotypes({static_cast<int32_t>(a.size()), a.data()}, {static_cast<int32_t>(b.size()), b.data()},
                             pair_codes, histogram);
}

}  // namespace hapld

namespace hapld {

void genotype_matrix_rows(const MatrixSpec& job, int32_t first, int32_t rows, double* out) {
    const std::vector<MatrixLocus>& loci = *job.loci;
    const int32_t n = static_cast<int32_t>(loci.size());
    // Columns a batch at a time across the block's rows: each batch's planes are read from
    // memory once for the block.
    constexpr int32_t batch = 64;
    const LocusPlanes* partners[batch];
    BothTypedSums sums[batch];
    // With n = 150 the batches hold 64, 64 and 22 columns.
    for (int32_t from = 0; from < n; from += batch) {
        const int32_t count = std::min(batch, n - from);
        bool packable = true;
        for (int32_t k = 0; k < count; ++k) {
            partners[k] = &loci[static_cast<size_t>(from + k)].planes;
            // One locus that is not packable sends its whole batch to matrix_value, for every row
            // of the block.
            packable &= partners[k]->packable;
        }
        for (int32_t row = first; row < first + rows; ++row) {
            double* line = out + static_cast<size_t>(row - first) * static_cast<size_t>(n);
            if (!packable || !loci[static_cast<size_t>(row)].planes.packable) {
                for (int32_t k = 0; k < count; ++k) line[from + k] = matrix_value(job, row, from + k);
                continue;
            }
            genotype_sums_batch(loci[static_cast<size_t>(row)].planes, partners, count, sums);
            for (int32_t k = 0; k < count; ++k) {
                const int32_t column = from + k;
                // The diagonal is set without its sums, to the same 1 that matrix_value gives.
                if (column == row) {
                    line[column] = 1;
                    continue;
                }
                // The integers are the same whichever locus comes first; the lower index does.
                BothTypedSums both = sums[k];
                // The batch was made with the row's locus first. At row 5, column 2 the swap puts
                // locus 2's sums first, matching the index order passed below, so the cell equals
                // the one at row 2, column 5 to the bit.
                if (column < row) std::swap(both.first, both.second);
                line[column] = genotype_matrix_value(job, both, std::min(row, column), std::max(row, column));
            }
        }
    }
}

}  // namespace hapld

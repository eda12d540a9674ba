// The fast build's matrix loci: bit planes, and a pair's histogram from their popcounts.
#include "hapld/matrix_compute.hpp"

#include "pairstats/planes_detail.hpp"

#include <algorithm>
#include <utility>

namespace hapld {

void take_matrix_locus(Locus& locus, int32_t samples, MatrixLocus& out) {
    if (locus.packed) out.planes = std::move(locus.planes);
    else planes_from_view(out.planes, locus_view(locus), samples);
    if (!out.planes.packable) out.entries = locus_calls(locus);
    const int64_t het = out.planes.het_count, alt = out.planes.alt_count;
    if (out.planes.packable) out.sums = {out.planes.ref_count + het + alt, het + 2 * alt, het + 4 * alt};
    else {
        out.sums = {};
        for (const LocusEntry& entry : out.entries) {
            const int64_t dose = (entry.code & 1) + ((entry.code >> 1) & 1);
            out.sums.typed += 1;
            out.sums.sum += dose;
            out.sums.squares += dose * dose;
        }
    }
}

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
    std::vector<uint8_t> codes(std::min(a.size(), b.size()) + 1);
    PairCodes pair_codes{0, codes.data()};
    extract_locus_haplotypes({static_cast<int32_t>(a.size()), a.data()}, {static_cast<int32_t>(b.size()), b.data()},
                             pair_codes, histogram);
}

}  // namespace hapld

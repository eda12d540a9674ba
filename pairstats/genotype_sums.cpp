// The dosage sums of pairs of packable loci from the kernels' popcounts: the double hets and the
// ALT-ALT haplotype count give the product sum, and a margin is counted only where the other
// locus has untyped samples (a complete locus's own counts give it otherwise).
#include "pairstats/genotype_r.hpp"
#include "pairstats/kernel_table.hpp"

namespace hapld {

namespace {

PlaneRef plane_ref(const LocusPlanes& planes) {
    return {planes.bits.data(), planes.words, planes.missing.empty() ? nullptr : &planes.missing.back()};
}

int64_t typed(const LocusPlanes& planes) {
    return int64_t{planes.ref_count} + planes.het_count + planes.alt_count;
}

int64_t alts(const LocusPlanes& planes) { return int64_t{planes.het_count} + 2 * int64_t{planes.alt_count}; }

}  // namespace

void genotype_sums_batch(const LocusPlanes& anchor, const LocusPlanes* const* partners, int32_t count,
                         BothTypedSums* out) {
    constexpr int32_t most = 64;
    const PlaneRef anchor_ref = plane_ref(anchor);
    const bool anchor_complete = anchor.missing.empty();
    for (int32_t from = 0; from < count; from += most) {
        const int32_t n = count - from < most ? count - from : most;
        PlaneRef refs[most];
        uint8_t margins[most];
        PairCounts counts[most];
        for (int32_t k = 0; k < n; ++k) {
            const LocusPlanes& other = *partners[from + k];
            refs[k] = plane_ref(other);
            margins[k] = static_cast<uint8_t>((other.missing.empty() ? 0 : count_row_margin) |
                                              (anchor_complete ? 0 : count_col_margin));
        }
        kernels().pair_counts(anchor_ref, refs, margins, n, counts);
        for (int32_t k = 0; k < n; ++k) {
            const LocusPlanes& other = *partners[from + k];
            const PairCounts& c = counts[k];
            BothTypedSums& sums = out[from + k];
            sums.product = c.hh + 2 * c.alt_pairs;
            sums.first = other.missing.empty() ? alts(anchor) : c.row_alts;
            sums.second = anchor_complete ? alts(other) : c.col_alts;
            sums.samples = margins[k] == (count_row_margin | count_col_margin) ? c.shared
                           : anchor_complete                                 ? typed(other)
                                                                             : typed(anchor);
        }
    }
}

}  // namespace hapld

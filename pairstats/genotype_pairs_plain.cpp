// pair_anchor's genotype path, reference build: the merge for every pair.
#include "pairstats/genotype_r.hpp"

#include <algorithm>
#include <vector>

namespace hapld {

namespace {

// Entries are used in place when given; otherwise the planes are expanded into `storage`, which
// must outlive the returned view and not be refilled while it is in use.
LocusView merge_view(const PairLocus& locus, std::vector<LocusEntry>& storage) {
    if (locus.entries.entries || !locus.planes) return locus.entries;
    planes_entries(*locus.planes, storage);
    return {static_cast<int32_t>(storage.size()), storage.data()};
}

}  // namespace

void pair_anchor_genotype(const PairLocus& anchor, const PairLocus* partners, int32_t count, PairSink& sink) {
    std::vector<LocusEntry> anchor_storage, other_storage;
    std::vector<uint8_t> codes;
    const LocusView anchor_view = merge_view(anchor, anchor_storage);
    for (int32_t i = 0; i < count; ++i) {
        const LocusView other_view = merge_view(partners[i], other_storage);
        // The shared samples cannot outnumber the smaller view: 30 and 50 entries give 31 slots,
        // and an empty view still leaves one.
        codes.resize(static_cast<size_t>(std::min(anchor_view.count, other_view.count)) + 1);
        PairCodes pair_codes{0, codes.data()};
        PairHistogram histogram{};
        extract_locus_haplotypes(anchor_view, other_view, pair_codes, histogram);
        PairStats stats;
        // Pairs with too few haplotypes are not skipped earlier here; this call returns before
        // computing r for them.
        genotype_pair_stats(histogram, stats);
        if (passes_report_filter(stats)) sink.report(i, stats);
    }
}

}  // namespace hapld

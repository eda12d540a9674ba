// The reference pairing: the merge and the full EM for every pair.
#include "pairstats/pair_engine.hpp"

#include "pairstats/genotype_r.hpp"

#include <vector>

namespace hapld {

namespace {

// Pairs one anchor locus with each partner by merging their entry lists, and hands the sink the
// partner's index and statistics when the report filter accepts them. A locus that has planes but
// no entries gets its list rebuilt in the caller's storage, so that view lasts only until the
// storage is refilled.
LocusView merge_view(const PairLocus& locus, std::vector<LocusEntry>& storage) {
    if (locus.entries.entries || !locus.planes) return locus.entries;
    planes_entries(*locus.planes, storage);
    return {static_cast<int32_t>(storage.size()), storage.data()};
}

// Phased counting: the merge of every pair, and its phased calls from the loci's lists.
void pair_anchor_phased(const PairLocus& anchor, const PairLocus* partners, int32_t count, PairSink& sink) {
    // Two buffers: the anchor's view may point into its own throughout the loop, while the other
    // is refilled for each partner.
    std::vector<LocusEntry> anchor_storage, other_storage;
    const LocusView anchor_view = merge_view(anchor, anchor_storage);
    for (int32_t i = 0; i < count; ++i) {
        PairStats stats;
        calculate_phased_pair_stats(anchor_view, anchor.phased, merge_view(partners[i], other_storage),
                                    partners[i].phased, stats);
        if (passes_report_filter(stats)) sink.report(i, stats);
    }
}

}  // namespace

void pair_anchor(const PairLocus& anchor, const PairLocus* partners, int32_t count, PairSink& sink) {
    // Tested first, so phased counting is not consulted here under the genotype estimator.
    if (pair_estimator() == PairEstimator::genotype) return pair_anchor_genotype(anchor, partners, count, sink);
    if (report_setting::phased_counting) {
        pair_anchor_phased(anchor, partners, count, sink);
        return;
    }
    std::vector<LocusEntry> anchor_storage, other_storage;
    const LocusView anchor_view = merge_view(anchor, anchor_storage);
    for (int32_t i = 0; i < count; ++i) {
        PairStats stats;
        calculate_pairwise_stats(anchor_view, merge_view(partners[i], other_storage), stats);
        // With 19 shared samples of codes 0, 1 or 3 the total is 38, below 40, and the pair is
        // dropped.
        if (passes_report_filter(stats)) sink.report(i, stats);
    }
}

}  // namespace hapld

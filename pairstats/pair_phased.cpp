// The pairing of phased calls, shared by both builds: each pair by the merge, the loci read
// back from their planes where they have no entries.
#include "pairstats/pair_engine.hpp"

#include <vector>

namespace hapld {

namespace {

LocusView entries_view(const PairLocus& locus, std::vector<LocusEntry>& storage) {
    if (locus.entries.entries || !locus.planes) return locus.entries;
    planes_entries(*locus.planes, storage);
    return {static_cast<int32_t>(storage.size()), storage.data()};
}

}  // namespace

void pair_anchor_phased(const PairLocus& anchor, const PairLocus* partners, int32_t count, PairSink& sink) {
    std::vector<LocusEntry> anchor_storage, other_storage;
    const LocusView anchor_view = entries_view(anchor, anchor_storage);
    for (int32_t i = 0; i < count; ++i) {
        PairStats stats;
        calculate_phased_pair_stats(anchor_view, anchor.phased, entries_view(partners[i], other_storage),
                                    partners[i].phased, stats);
        if (passes_report_filter(stats)) sink.report(i, stats);
    }
}

}  // namespace hapld

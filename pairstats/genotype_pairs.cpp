// pair_anchor's genotype path, fast build: a pair of packable loci takes its histogram from the
// planes' popcounts, which hold the same integers as the merge's.
#include "pairstats/genotype_r.hpp"
#include "pairstats/planes_detail.hpp"

#include <algorithm>
#include <vector>

namespace hapld {

namespace {

// Counts a locus's typed samples without expanding its planes: the entry count when entries are
// given or there are no planes, else the sum of the three genotype counts.
int32_t typed(const PairLocus& locus) {
    if (locus.entries.entries || !locus.planes) return locus.entries.count;
    return locus.planes->ref_count + locus.planes->het_count + locus.planes->alt_count;
}

// A view made from planes points into `storage`, so it holds only until that vector is refilled or
// destroyed.
LocusView merge_view(const PairLocus& locus, std::vector<LocusEntry>& storage) {
    if (locus.entries.entries || !locus.planes) return locus.entries;
    planes_entries(*locus.planes, storage);
    return {static_cast<int32_t>(storage.size()), storage.data()};
}

}  // namespace

void pair_anchor_genotype(const PairLocus& anchor, const PairLocus* partners, int32_t count, PairSink& sink) {
    // A pair shares at most the samples typed at either locus, so 19 typed here means at most 38
    // haplotypes, under the minimum of 40, with every partner.
    if (2 * typed(anchor) < min_haplotype_total) return;
    std::vector<LocusEntry> anchor_storage, other_storage;
    std::vector<uint8_t> codes;
    LocusView anchor_view{0, nullptr};
    bool anchor_viewed = false;
    for (int32_t i = 0; i < count; ++i) {
        const PairLocus& other = partners[i];
        if (2 * typed(other) < min_haplotype_total) continue;
        PairHistogram histogram{};
        if (anchor.planes && other.planes && planes_pairable(*anchor.planes, *other.planes)) {
            planes_histogram(*anchor.planes, *other.planes, histogram);
        } else {
            // The anchor is expanded at most once, and only when some partner needs the merge; its
            // own storage keeps the view valid while `other_storage` is refilled.
            if (!anchor_viewed) {
                anchor_view = merge_view(anchor, anchor_storage);
                anchor_viewed = true;
            }
            const LocusView other_view = merge_view(other, other_storage);
            codes.resize(static_cast<size_t>(std::min(anchor_view.count, other_view.count)) + 1);
            PairCodes pair_codes{0, codes.data()};
            extract_locus_haplotypes(anchor_view, other_view, pair_codes, histogram);
        }
        PairStats stats;
        genotype_pair_stats(histogram, stats);
        // `i` is the index in `partners`, so skipped partners leave gaps and do not shift it.
        if (passes_report_filter(stats)) sink.report(i, stats);
    }
}

}  // namespace hapld

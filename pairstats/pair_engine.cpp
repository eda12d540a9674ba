#include "pairstats/pair_engine.hpp"
#include "pairstats/kernel_table.hpp"
#include "pairstats/planes_detail.hpp"

#include "pairstats/genotype_r.hpp"

#include <algorithm>
#include <bit>
#include <vector>

namespace hapld {

namespace {

bool batchable(const PairLocus& locus) { return locus.planes && locus.planes->packable; }

// Samples typed at a locus: each adds at most two haplotypes to a pair.
int32_t typed(const PairLocus& locus) {
    if (locus.entries.entries || !locus.planes) return locus.entries.count;
    return locus.planes->ref_count + locus.planes->het_count + locus.planes->alt_count;
}

// The merge's view of a locus, read back from its planes into `storage` when it has no entries.
LocusView merge_view(const PairLocus& locus, std::vector<LocusEntry>& storage) {
    if (locus.entries.entries || !locus.planes) return locus.entries;
    planes_entries(*locus.planes, storage);
    return {static_cast<int32_t>(storage.size()), storage.data()};
}

// Partners with planes wait here and are paired several at a time: popcounts over the planes,
// the EM skipped where r² cannot be reported, and for the rest the bits the merge gives.
struct Batch {
    const LocusPlanes* planes[planes_batch_limit];
    int32_t partner[planes_batch_limit];
    int32_t waiting = 0;
};

void finish_batch(const PairLocus& anchor, Batch& batch, PairSink& sink) {
    if (batch.waiting == 0) return;
    PairStats stats[planes_batch_limit];
    int32_t reportable[planes_batch_limit];
    const int32_t n = planes_pairs_stats(*anchor.planes, batch.planes, batch.waiting, stats, reportable);
    for (int32_t i = 0; i < n; ++i) reportable[i] = batch.partner[reportable[i]];
    sink.offer(reportable, stats, n);
    batch.waiting = 0;
}

// Pairs from a sweep that may be reported wait here, for the EM and the statistics of a batch.
struct TalliesBatch {
    HaplotypeTallies tallies[planes_batch_limit];
    int32_t partner[planes_batch_limit];
    int32_t waiting = 0;
};

void finish_tallies(TalliesBatch& batch, PairSink& sink) {
    if (batch.waiting == 0) return;
    PairStats stats[planes_batch_limit];
    planes_reportable_stats(batch.tallies, batch.waiting, stats);
    sink.offer(batch.partner, stats, batch.waiting);
    batch.waiting = 0;
}

// An anchor's sweep: its listed rows, and the counts of the columns it swept last (partners
// come in order, so each set of columns is swept once).
struct AnchorSweep {
    SweepRows rows;
    const LocusColumns* swept = nullptr;
    SweepCounts counts;
    // The lanes of columns `lanes_of` that are sweepable with the anchor.
    const LocusColumns* lanes_of = nullptr;
    uint64_t lanes = 0;
};

// A packable partner in columns, with no slots past the anchor's.
bool sweepable(const PairLocus& anchor, const PairLocus& other) {
    return other.columns && (other.columns->lanes >> other.lane & 1) &&
           other.columns->lane_slots[other.lane] <= anchor.planes->slots;
}

// The lanes of `columns` sweepable with an anchor of `slots` slots, as bits.
uint64_t sweepable_lanes(const LocusColumns& columns, int32_t slots) {
    if (columns.slots <= slots) return columns.lanes;  // the most slots of its loci
    uint64_t lanes = 0;
    for (int32_t l = 0; l < column_lanes; ++l) lanes |= uint64_t{columns.lane_slots[l] <= slots} << l;
    return lanes & columns.lanes;
}

[[gnu::noinline]] void merge_pair(const PairLocus& anchor, const PairLocus& other, int32_t partner, PairSink& sink) {
    std::vector<LocusEntry> anchor_storage, other_storage;
    PairStats stats;
    calculate_pairwise_stats(merge_view(anchor, anchor_storage), merge_view(other, other_storage), stats);
    if (passes_report_filter(stats)) sink.report(partner, stats);
}

// Phased counting: a pair of packable loci takes its tallies from the planes (which rule out
// the pairs that cannot be reported whatever the split of the double heterozygotes), the
// others the merge; the phased calls then come from the loci's lists.
void pair_anchor_phased(const PairLocus& anchor, const PairLocus* partners, int32_t count, PairSink& sink) {
    std::vector<LocusEntry> anchor_storage, other_storage;
    LocusView anchor_view{0, nullptr};
    bool anchor_read = false;  // its entries, read back once a pair needs the merge
    for (int32_t i = 0; i < count; ++i) {
        const PairLocus& other = partners[i];
        if (2 * typed(other) < min_haplotype_total) continue;
        PairStats stats;
        if (batchable(anchor) && batchable(other)) {
            HaplotypeTallies tallies;
            if (!planes_pair_may_report(*anchor.planes, *other.planes, tallies)) continue;
            // Without a code of 2 the reference alleles are the cell sums, as major_freqs counts.
            const double alleles = static_cast<double>(tallies.total);
            const double p1 = static_cast<double>(tallies.rr + tallies.ra + tallies.h) / alleles;
            const double p2 = static_cast<double>(tallies.rr + tallies.ar + tallies.h) / alleles;
            phased_stats_from_tallies(tallies, kernels().phased_double_hets(anchor.phased, other.phased), p1, p2,
                                      tallies.total / 2, stats);
        } else {
            if (!anchor_read) {
                anchor_view = merge_view(anchor, anchor_storage);
                anchor_read = true;
            }
            calculate_phased_pair_stats(anchor_view, anchor.phased, merge_view(other, other_storage), other.phased,
                                        stats);
        }
        if (passes_report_filter(stats)) sink.report(i, stats);
    }
}

}  // namespace

void pair_anchor(const PairLocus& anchor, const PairLocus* partners, int32_t count, PairSink& sink) {
    if (pair_estimator() == PairEstimator::genotype) return pair_anchor_genotype(anchor, partners, count, sink);
    // Phased calls take the merge in both builds, which the planes do not hold.
    // With fewer than 20 samples typed at either locus a pair stays below the minimum total.
    const int32_t anchor_typed = typed(anchor);
    if (2 * anchor_typed < min_haplotype_total) return;
    // Phased calls are not in the planes: their pairs go one by one.
    if (report_setting::phased_counting) [[unlikely]] {
        pair_anchor_phased(anchor, partners, count, sink);
        return;
    }
    if (!batchable(anchor)) {
        for (int32_t i = 0; i < count; ++i)
            if (2 * typed(partners[i]) >= min_haplotype_total) merge_pair(anchor, partners[i], i, sink);
        return;
    }
    Batch batch;
    // The sweep's room is kept for the thread's next anchor.
    thread_local AnchorSweep sweep;
    thread_local TalliesBatch swept;
    sweep.swept = nullptr;
    sweep.lanes_of = nullptr;
    swept.waiting = 0;
    // Whether the anchor lists few enough samples for a sweep, found out at its first partner
    // in columns: callers without columns pay nothing for it.
    enum class Sweeps : uint8_t { unknown, yes, no } sweeps = Sweeps::unknown;
    for (int32_t i = 0; i < count; ++i) {
        const PairLocus& other = partners[i];
        if (other.columns && sweeps == Sweeps::unknown)
            sweeps = sweep_rows(*anchor.planes, sweep_limit(*anchor.planes), sweep.rows) ? Sweeps::yes : Sweeps::no;
        // A partner in columns is known from them, without a look at its planes.
        if (sweeps == Sweeps::yes && sweepable(anchor, other)) {
            const LocusColumns& columns = *other.columns;
            // The partners that follow in the next lanes of the same columns go with it: only
            // those whose pair may be reported are visited, a bit of the sweep's mask each.
            int32_t run = 1;
            if (other.lanes_ahead > 1) {
                // Known to follow in the lanes: the run ends at the first lane not sweepable.
                if (sweep.lanes_of != &columns) {
                    sweep.lanes = sweepable_lanes(columns, anchor.planes->slots);
                    sweep.lanes_of = &columns;
                }
                run = std::min(std::min(other.lanes_ahead, count - i), std::countr_zero(~sweep.lanes >> other.lane));
            } else {
                while (i + run < count && other.lane + run < column_lanes && partners[i + run].columns == &columns &&
                       partners[i + run].lane == other.lane + run && sweepable(anchor, partners[i + run]))
                    ++run;
            }
            finish_batch(anchor, batch, sink);
            if (sweep.swept != &columns) {
                sweep_columns(sweep.rows, columns, sweep.counts);
                sweep.swept = &columns;
            }
            const uint64_t run_lanes = (run == column_lanes ? ~uint64_t{0} : ((uint64_t{1} << run) - 1)) << other.lane;
            for (uint64_t lanes = sweep.counts.may_report & run_lanes; lanes; lanes &= lanes - 1) {
                const int32_t lane = std::countr_zero(lanes);
                swept.tallies[swept.waiting] = sweep_tallies(sweep.counts, lane);
                swept.partner[swept.waiting] = i + (lane - other.lane);
                if (++swept.waiting == planes_batch_limit) finish_tallies(swept, sink);
            }
            i += run - 1;
            continue;
        }
        if (2 * typed(other) < min_haplotype_total) continue;
        if (!batchable(other)) [[unlikely]] {
            // The lines before it come first.
            finish_batch(anchor, batch, sink);
            finish_tallies(swept, sink);
            merge_pair(anchor, other, i, sink);
            continue;
        }
        finish_tallies(swept, sink);
        batch.planes[batch.waiting] = other.planes;
        batch.partner[batch.waiting] = i;
        if (++batch.waiting == planes_batch_limit) finish_batch(anchor, batch, sink);
    }
    finish_batch(anchor, batch, sink);
    finish_tallies(swept, sink);
}

}  // namespace hapld

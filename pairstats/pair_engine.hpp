// The pairing of one anchor with its partners, shared by both programs: each pair takes the
// bit-plane batch where both loci have packable planes and the merge otherwise, and every pair
// that passes the reporting filter goes to the caller's sink, in partner order. The programs
// only choose the partners and write the columns.
#pragma once

#include "pairstats/pairstats.hpp"
#include "pairstats/planes.hpp"
#include "pairstats/sweep.hpp"

#include <cstdint>

namespace hapld {

// A locus as the engine takes it: its planes, where it has them, and its entries for the
// merge. A locus with planes may leave `entries.entries` null: they are read back from the
// planes when a pair needs the merge.
// A locus may also sit in a lane of transposed columns (sweep.hpp), shared with its
// neighbours: an anchor with few samples outside its largest class then pairs with it by a
// sweep of those columns.
struct PairLocus {
    const LocusPlanes* planes = nullptr;
    LocusView entries{0, nullptr};
    const LocusColumns* columns = nullptr;
    int32_t lane = 0;
    // When above 0: this partner and the lanes_ahead - 1 after it in the list sit in the lanes
    // of `columns` that follow from `lane` on, one each (0: not known; each is looked at).
    int32_t lanes_ahead = 0;
    // Its phased heterozygous calls, keyed as its entries: read only with phased counting.
    PhasedHets phased{0, nullptr, nullptr};
};

// Receives the reportable pairs of an anchor, in the order of its partners.
class PairSink {
  public:
    virtual void report(int32_t partner, const PairStats& stats) = 0;

    // A batch of pairs before the reporting filter: stats[i] of partner partners[i], in partner
    // order. Each that passes passes_report_filter is reported; a sink may take them at once.
    virtual void offer(const int32_t* partners, const PairStats* stats, int32_t count) {
        for (int32_t i = 0; i < count; ++i)
            if (passes_report_filter(stats[i])) report(partners[i], stats[i]);
    }

  protected:
    ~PairSink() = default;
};

// Pairs `anchor` (whose codes form the high bits of each pair code) with each of the `count`
// partners in turn, and hands every pair that passes passes_report_filter to `sink` with the
// partner's index. The reference build takes the merge and the full EM for every pair; the
// fast build gives the same fields for every reported pair.
void pair_anchor(const PairLocus& anchor, const PairLocus* partners, int32_t count, PairSink& sink);

}  // namespace hapld

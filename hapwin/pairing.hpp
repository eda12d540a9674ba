// Which queued loci are paired, in which order, and the output line of each reported pair:
// "1 1 pos id pos id r2 |D'| haplotypes", the lower position first (the anchor on a tie).
// With a pool, the pairs of flushed heads are made on its threads in blocks of anchors and
// their lines written in anchor order, so the output is the one a single thread writes.
#pragma once

#include "common/line_writer.hpp"
#include "common/ordered_blocks.hpp"
#include "common/work_pool.hpp"
#include "hapwin/locus_queue.hpp"
#include "hapwin/table_line.hpp"
#include "pairstats/sweep.hpp"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace hapld {

struct AnchorBlock;
struct PartnerRun;

// The queue's loci transposed 64 at a time (loci[64 g] to loci[64 g + 63] in group g), made
// once a group is read in full, for anchors that pair by a sweep; freed once its loci are.
struct ColumnGroups {
    std::vector<std::unique_ptr<LocusColumns>> owned;  // made up to owned.size()
    std::vector<const LocusColumns*> groups;           // the same, null once freed
    int32_t freed = 0;                                 // groups below this are freed
};

// The run's pairing: where its lines go and, with several threads, the blocks of anchors
// still being paired. Loci that left the queue stay in place until no block needs them.
struct Pairing {
    LineWriter output;
    WorkPool* pool = nullptr;  // null: every pair is made at once on the calling thread
    ColumnGroups columns;
    OrderedBlocks<AnchorBlock> blocks;  // on the pool; they read the columns
    const TableLayout* table = nullptr;  // the table's lines in place of hapwin's
    // Without a pool: the flushed heads' partners, made once a locus (pairing.cpp).
    std::unique_ptr<PartnerRun> partner_run;
    Pairing();
    ~Pairing();
    Pairing(Pairing&&) = delete;
};

// A pairing that writes to `stream`, on `pool` when given.
void start_pairing(Pairing& pairing, std::FILE* stream, WorkPool* pool = nullptr);

// Sliding-window flush: while the head lies farther than `window` from `position`, pairs it
// (as anchor) with each later locus within `window` of it (every later locus when `window`
// is 0 or less), then takes it off the queue. Resets the queue once it has drained.
// A failed write throws Failure{1}.
void process_window(LocusQueue& queue, int32_t window, Pairing& pairing, int32_t position);

// The loci whose record POS lies in [first, last] (1-based, inclusive): the anchors a shard reports.
struct AnchorRange {
    int64_t first = 0;
    int64_t last = 0;
};

// process_window, with only the pairs of heads in `anchors` computed and written; the others
// leave the queue as they would there.
void process_window_anchors(LocusQueue& queue, int32_t window, Pairing& pairing, int32_t position,
                            const AnchorRange& anchors);

// Pairs loci[target] (as anchor) with every other live locus within `window` of it (all of
// them when `window` is 0 or less), in index order. Leaves the queue unchanged.
void calculate_ld(const LocusQueue& queue, Pairing& pairing, int32_t window, int32_t target);

// Waits for every block, writes its lines and releases the loci that left the queue: the queue
// may then move or reuse its room.
void settle_pairing(LocusQueue& queue, Pairing& pairing);

// settle_pairing, then writes what the output still holds.
void finish_pairing(LocusQueue& queue, Pairing& pairing);

// Distance of two positions, taken wide so that no pair of 32-bit positions overflows.
inline int64_t position_distance(int32_t a, int32_t b) {
    const int64_t d = static_cast<int64_t>(a) - b;
    return d < 0 ? -d : d;
}

}  // namespace hapld

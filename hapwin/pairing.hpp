// Which queued loci are paired, in which order, and the output line of each reported pair:
// "1 1 pos id pos id r2 |D'| haplotypes", the lower position first (the anchor on a tie).
#pragma once

#include "hapwin/locus_queue.hpp"

#include <cstdint>
#include <cstdio>

// Sliding-window flush: while the head lies farther than `window` from `position`, pairs it
// (as anchor) with each later locus within `window` of it (every later locus when `window`
// is 0 or less), then releases it. Resets the queue once it has drained.
// A failed write: message, RunFailure{1}.
void process_window(LocusQueue& queue, int32_t window, std::FILE* output, int32_t position);

// The loci whose record POS lies in [first, last] (1-based, inclusive): the anchors a shard reports.
struct AnchorRange {
    int64_t first = 0;
    int64_t last = 0;
};

// process_window, with only the pairs of heads in `anchors` computed and written; the others
// leave the queue as they would there.
void process_window_anchors(LocusQueue& queue, int32_t window, std::FILE* output, int32_t position,
                            const AnchorRange& anchors);

// Pairs loci[target] (as anchor) with every other live locus within `window` of it (all of
// them when `window` is 0 or less), in index order. Leaves the queue unchanged.
void calculate_ld(const LocusQueue& queue, std::FILE* output, int32_t window, int32_t target);

// Distance of two positions, taken wide so that no pair of 32-bit positions overflows.
inline int64_t position_distance(int32_t a, int32_t b) {
    const int64_t d = static_cast<int64_t>(a) - b;
    return d < 0 ? -d : d;
}

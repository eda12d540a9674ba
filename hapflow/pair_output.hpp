// Pairing of the head locus with the later held loci, and hapflow's output line
// "partition group head_pos later_pos r2 |D'| haplotypes".
#pragma once

#include "common/line_writer.hpp"
#include "hapflow/locus_queue.hpp"

#include <cstdint>
#include <cstdio>

namespace hapld {

// Pairs loci[head] (first locus) with every later held locus of its partition key, in input
// order along the key's chain, and writes a line for each pair that passes the reporting
// filter (a row to the queue's sink when it has one). Does not move `head`.
void calculate_ld(const StreamLocusQueue& queue, int32_t group_key, LineWriter& output);

// Pairs loci[anchor] likewise with the later held loci of its key up to loci[last] (the tail
// when it was flushed), into `lines`, without counting them for the progress line (for lines
// made on another thread while the queue takes in more loci).
// With `rows`, the rows go there in place of the lines.
void pair_head(const StreamLociView& queue, int32_t anchor, int32_t last, int32_t group_key, LineWriter& lines,
               StreamRows* rows = nullptr);

// Flushes and closes the output (standard output too, so that a failed last write shows);
// throws Failure{1} when that fails.
void close_output(FILE* output);

}  // namespace hapld

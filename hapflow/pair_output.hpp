// Pairing of the head locus with the later held loci, and hapflow's output line.
#pragma once

#include "hapflow/locus_queue.hpp"

#include <cstdint>
#include <cstdio>

// Pairs loci[head] (first locus) with every later held locus of its partition key, in input
// order along the key's chain, and writes a line for each pair that passes the reporting
// filter. Does not move `head`.
void calculate_ld(const StreamLocusQueue& queue, int32_t group_key, FILE* output);

// Writes "partition group head_pos later_pos r2 |D'| haplotypes"; throws StreamFailure{1} when
// the write fails.
void write_pair_line(FILE* output, int32_t partition_key, int32_t group_key, int32_t head_position,
                     int32_t later_position, double r_squared, double abs_d_prime, int32_t haplotype_total);

// Flushes and closes the output (standard output too, so that a failed last write shows);
// throws StreamFailure{1} when that fails.
void close_output(FILE* output);

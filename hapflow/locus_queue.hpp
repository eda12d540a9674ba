// The loci hapflow holds: each StreamLocus carries its genotype entries inline, and the
// StreamLocusQueue keeps them in input order between `head` (oldest not yet flushed) and
// `tail` (newest).
#pragma once

#include "pairstats/pairstats.hpp"
#include "pairstats/planes.hpp"

#include <cstdint>
#include <vector>

inline constexpr int32_t max_genotypes = 500;      // a locus holds at most max_genotypes - 1
inline constexpr int32_t initial_locus_room = 256;

struct StreamLocus {
    int32_t position;
    int32_t aux_value;  // kept from the first record, never used
    int32_t partition_key;
    int32_t genotype_count;
    LocusEntry genotypes[max_genotypes];  // key = person id; sorted once the locus is complete
};

struct StreamLocusQueue {
    int32_t head;
    int32_t tail;  // -1 after a reset; empty when tail < head
    int32_t allocated;
    StreamLocus* loci;
    // The fast build's packed loci, indexed like `loci` and moved in step with them: empty,
    // or `allocated` entries. Kept apart because `loci` is moved with realloc and memmove.
    std::vector<LocusPlanes> planes;
};

// Allocates room for 256 loci (and their planes with `with_planes`) and empties the queue;
// throws StreamFailure{2} if it cannot.
void init_locus_list(StreamLocusQueue& queue, bool with_planes = false);

// Releases the array at the end of the run.
void free_locus_list(StreamLocusQueue& queue);

// Doubles the room, keeping the loci and their planes; throws StreamFailure{2} if it cannot.
void reallocate_locus_list(StreamLocusQueue& queue);

// Appends a locus with one genotype. When the array is full, first moves the held loci to
// the front if the head has passed half of it (flushed loci are not needed any more), and
// grows it otherwise, so storage follows the loci held rather than the loci read. Loci may
// move: refer to them by index.
void enqueue(StreamLocusQueue& queue, int32_t position, int32_t aux_value, int32_t partition_key,
             int32_t person_id, uint8_t code);

// Three-way comparison of two genotype entries by person id: 1, 0 or -1.
int by_person_id(const LocusEntry& a, const LocusEntry& b);

// Sorts a complete locus's entries by ascending person id.
void sort_genotypes(StreamLocus& locus);

inline LocusView locus_view(const StreamLocus& locus) {
    return {locus.genotype_count, locus.genotypes};
}

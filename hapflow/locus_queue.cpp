#include "hapflow/locus_queue.hpp"

#include "hapflow/fatal.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

// Gives the planes one entry per allocated locus. Entries only move (their storage with them),
// so planes already packed keep their room.
static bool resize_planes(StreamLocusQueue& queue) {
    try {
        queue.planes.resize(static_cast<size_t>(queue.allocated));
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return false;
    }
    return true;
}

void init_locus_list(StreamLocusQueue& queue, bool with_planes) {
    queue.allocated = initial_locus_room;
    queue.tail = -1;
    queue.head = 0;
    queue.loci = static_cast<StreamLocus*>(std::malloc(sizeof(StreamLocus) * initial_locus_room));
    if (!queue.loci || (with_planes && !resize_planes(queue))) fail_with_perror("Could not allocate memory", 2);
}

void free_locus_list(StreamLocusQueue& queue) {
    std::free(queue.loci);
    queue.loci = nullptr;
    queue.allocated = 0;
    std::vector<LocusPlanes>().swap(queue.planes);
}

void reallocate_locus_list(StreamLocusQueue& queue) {
    if (queue.allocated > INT32_MAX / 2) {
        errno = ENOMEM;
        fail_with_perror("Out of memory reallocating locus list", 2);
    }
    const int32_t allocated = queue.allocated * 2;
    void* loci = std::realloc(queue.loci, sizeof(StreamLocus) * static_cast<size_t>(allocated));
    if (!loci) fail_with_perror("Out of memory reallocating locus list", 2);
    queue.loci = static_cast<StreamLocus*>(loci);
    queue.allocated = allocated;
    if (!queue.planes.empty() && !resize_planes(queue)) fail_with_perror("Out of memory reallocating locus list", 2);
}

// Called with tail one past the end of the array.
static bool reclaim_flushed_loci(StreamLocusQueue& queue) {
    if (queue.head < queue.allocated / 2) return false;
    const int32_t held = queue.tail - queue.head;
    std::memmove(queue.loci, queue.loci + queue.head, sizeof(StreamLocus) * static_cast<size_t>(held));
    // Swapped rather than copied: the flushed planes' storage is reused by the next loci.
    if (!queue.planes.empty()) {
        auto held_planes = queue.planes.begin() + queue.head;
        std::swap_ranges(held_planes, held_planes + held, queue.planes.begin());
    }
    queue.head = 0;
    queue.tail = held;
    return true;
}

void enqueue(StreamLocusQueue& queue, int32_t position, int32_t aux_value, int32_t partition_key,
             int32_t person_id, uint8_t code) {
    ++queue.tail;
    if (queue.tail == queue.allocated && !reclaim_flushed_loci(queue)) reallocate_locus_list(queue);
    StreamLocus& locus = queue.loci[queue.tail];
    locus.position = position;
    locus.aux_value = aux_value;
    locus.partition_key = partition_key;
    locus.genotypes[0] = {person_id, code};
    locus.genotype_count = 1;
}

int by_person_id(const LocusEntry& a, const LocusEntry& b) {
    if (a.key > b.key) return 1;
    if (a.key == b.key) return 0;
    return -1;
}

void sort_genotypes(StreamLocus& locus) {
    std::sort(locus.genotypes, locus.genotypes + locus.genotype_count,
              [](const LocusEntry& a, const LocusEntry& b) { return by_person_id(a, b) < 0; });
}

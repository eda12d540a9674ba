#include "hapflow/locus_queue.hpp"

#include "common/failure.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace hapld {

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

void init_locus_list(StreamLocusQueue& queue, bool with_planes, int32_t locus_room, int32_t genotype_room) {
    queue.allocated = locus_room;
    queue.tail = -1;
    queue.head = 0;
    queue.loci = static_cast<StreamLocus*>(std::malloc(sizeof(StreamLocus) * static_cast<size_t>(locus_room)));
    queue.genotypes_used = 0;
    queue.genotypes_allocated = genotype_room;
    queue.genotypes = static_cast<LocusEntry*>(std::malloc(sizeof(LocusEntry) * static_cast<size_t>(genotype_room)));
    if (!queue.loci || !queue.genotypes || (with_planes && !resize_planes(queue)))
        fail_with_errno(2, "Could not allocate memory");
}

void free_locus_list(StreamLocusQueue& queue) {
    std::free(queue.loci);
    std::free(queue.genotypes);
    queue.loci = nullptr;
    queue.genotypes = nullptr;
    queue.allocated = 0;
    queue.genotypes_allocated = 0;
    queue.genotypes_used = 0;
    queue.head = 0;
    queue.tail = -1;
    std::unordered_map<int32_t, int32_t>().swap(queue.last_of_key);
    std::vector<LocusPlanes>().swap(queue.planes);
}

[[noreturn]] static void fail_to_grow() { fail_with_errno(2, "Out of memory reallocating locus list"); }

// Doubles a block of `room` items of `size` bytes in place of `block`.
static void double_room(void*& block, int32_t& room, size_t size) {
    if (room > INT32_MAX / 2) {
        errno = ENOMEM;
        fail_to_grow();
    }
    void* grown = std::realloc(block, size * 2 * static_cast<size_t>(room));
    if (!grown) fail_to_grow();
    block = grown;
    room *= 2;
}

void reallocate_locus_list(StreamLocusQueue& queue) {
    void* loci = queue.loci;
    double_room(loci, queue.allocated, sizeof(StreamLocus));
    queue.loci = static_cast<StreamLocus*>(loci);
    if (!queue.planes.empty() && !resize_planes(queue)) fail_to_grow();
}

// Room for a whole locus at the end of the pool. The pool is never below 4096 entries, so
// taking back half of it, or doubling it, leaves room for max_genotypes.
static void make_genotype_room(StreamLocusQueue& queue) {
    static_assert(initial_genotype_room >= 2 * max_genotypes);
    if (queue.genotypes_allocated - queue.genotypes_used >= max_genotypes) return;
    const int32_t first_held =
        queue.tail >= queue.head ? queue.loci[queue.head].first_genotype : queue.genotypes_used;
    if (first_held >= queue.genotypes_allocated / 8 * queue.reclaim_eighths) {
        std::memmove(queue.genotypes, queue.genotypes + first_held,
                     sizeof(LocusEntry) * static_cast<size_t>(queue.genotypes_used - first_held));
        queue.genotypes_used -= first_held;
        for (int32_t i = queue.head; i <= queue.tail; ++i) queue.loci[i].first_genotype -= first_held;
        return;
    }
    void* genotypes = queue.genotypes;
    double_room(genotypes, queue.genotypes_allocated, sizeof(LocusEntry));
    queue.genotypes = static_cast<LocusEntry*>(genotypes);
}

// Called with the array full.
static bool reclaim_flushed_loci(StreamLocusQueue& queue) {
    if (queue.head < queue.allocated / 8 * queue.reclaim_eighths) return false;
    const int32_t held = queue.tail + 1 - queue.head;
    std::memmove(queue.loci, queue.loci + queue.head, sizeof(StreamLocus) * static_cast<size_t>(held));
    // Swapped rather than copied: the flushed planes' storage is reused by the next loci.
    if (!queue.planes.empty()) {
        auto held_planes = queue.planes.begin() + queue.head;
        std::swap_ranges(held_planes, held_planes + held, queue.planes.begin());
    }
    for (auto& entry : queue.last_of_key) entry.second -= queue.head;
    queue.head = 0;
    queue.tail = held - 1;
    return true;
}

// Chains the new tail behind the newest held locus of its partition key.
static void chain_tail(StreamLocusQueue& queue, int32_t partition_key) {
    const auto [entry, added] = queue.last_of_key.try_emplace(partition_key, queue.tail);
    if (added) return;
    if (entry->second >= queue.head)
        std::atomic_ref<int32_t>(queue.loci[entry->second].next_same_key)
            .store(queue.tail - entry->second, std::memory_order_relaxed);
    entry->second = queue.tail;
}

void enqueue(StreamLocusQueue& queue, int32_t position, int32_t aux_value, int32_t partition_key,
             int32_t person_id, uint8_t code) {
    // Room first, so that the loci up to the tail are whole when a failure is thrown.
    if (queue.tail + 1 == queue.allocated && !reclaim_flushed_loci(queue)) reallocate_locus_list(queue);
    make_genotype_room(queue);
    ++queue.tail;
    StreamLocus& locus = queue.loci[queue.tail];
    locus.position = position;
    locus.aux_value = aux_value;
    locus.partition_key = partition_key;
    locus.genotype_count = 1;
    locus.next_same_key = 0;
    locus.first_genotype = queue.genotypes_used;
    queue.genotypes[queue.genotypes_used++] = {person_id, code};
    chain_tail(queue, partition_key);
}

void complete_tail(StreamLocusQueue& queue) {
    const StreamLocus& locus = queue.loci[queue.tail];
    sort_genotypes(genotypes_of(queue, locus), locus.genotype_count);
}

void dequeue(StreamLocusQueue& queue) {
    const StreamLocus& locus = queue.loci[queue.head];
    if (locus.next_same_key == 0) {
        const auto entry = queue.last_of_key.find(locus.partition_key);
        if (entry != queue.last_of_key.end() && entry->second == queue.head) queue.last_of_key.erase(entry);
    }
    ++queue.head;
}

void reset_locus_list(StreamLocusQueue& queue) {
    queue.head = 0;
    queue.tail = -1;
    queue.genotypes_used = 0;
    queue.last_of_key.clear();
}

int by_person_id(const LocusEntry& a, const LocusEntry& b) {
    if (a.key > b.key) return 1;
    if (a.key == b.key) return 0;
    return -1;
}

void sort_genotypes(LocusEntry* entries, int32_t count) {
    std::sort(entries, entries + count,
              [](const LocusEntry& a, const LocusEntry& b) { return by_person_id(a, b) < 0; });
}

}  // namespace hapld

// The loci hapflow holds: the StreamLocusQueue keeps them in input order between `head`
// (oldest not yet flushed) and `tail` (newest), and their genotype entries one run after
// another in a pool beside them, so that a locus takes room for its own records only.
#pragma once

#include "hapflow/stream_rows.hpp"
#include "pairstats/pairstats.hpp"
#include "pairstats/planes.hpp"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace hapld {

inline constexpr int32_t max_genotypes = 500;      // a locus holds at most max_genotypes - 1
inline constexpr int32_t initial_stream_locus_room = 256;
inline constexpr int32_t initial_genotype_room = 4096;

// The line of a reported pair: hapflow's seven columns, or hapld's table row
// "partition group pos_a pos_b n_hap r2 r d_prime" with R and D' signed, or that row without
// d_prime (the genotype estimator's, which has no D).
enum class StreamLines : uint8_t { hapflow, table, table_without_dprime };

struct StreamLocus {
    int32_t position;
    int32_t aux_value;  // kept from the first record, never used
    int32_t partition_key;
    int32_t genotype_count;
    // Loci ahead to the next held locus of this partition key, 0 for none. An offset, so that
    // it survives the moves of the array. Set while other threads may follow the chain of the
    // loci before it (bounded by the tail they were given), so it is read and set atomically.
    int32_t next_same_key;
    // Index in the queue's pool of the first of `genotype_count` entries (key = person id),
    // sorted by key once the locus is complete.
    int32_t first_genotype;
};

struct StreamLocusQueue {
    int32_t head;
    int32_t tail;  // -1 after a reset; empty when tail < head
    int32_t allocated;
    StreamLocus* loci;
    // The entries of the held loci in input order, each locus's together; the tail's grow at
    // the end. Room before the head's first entry is taken back once it is
    // `reclaim_eighths` eighths of the pool.
    int32_t genotypes_used;
    int32_t genotypes_allocated;
    LocusEntry* genotypes;
    // Index of the newest held locus of each partition key that has one.
    std::unordered_map<int32_t, int32_t> last_of_key;
    // The fast build's packed loci, indexed like `loci` and moved in step with them: empty,
    // or `allocated` entries. Kept apart because `loci` is moved with realloc and memmove.
    std::vector<LocusPlanes> planes;
    // The held loci (or entries) move to the front once the flushed ones before them fill
    // this many eighths of the room, and the room grows otherwise. A threaded run waits for
    // every task before storage moves, so it takes more room for fewer moves.
    int32_t reclaim_eighths = 4;
    StreamLines lines = StreamLines::hapflow;
    // Given (with StreamLines::table): the rows go there as values, and no line is written.
    StreamRowSink* rows = nullptr;
    // Given: set from another thread to stop the run; every anchor's pairing looks at it.
    const std::atomic<bool>* cancel = nullptr;
};

// Allocates room for 256 loci (and their planes with `with_planes`) and 4096 entries, or for
// the rooms given (powers of two, no smaller), and empties the queue; throws Failure{2} if it
// cannot.
void init_locus_list(StreamLocusQueue& queue, bool with_planes = false, int32_t locus_room = initial_stream_locus_room,
                     int32_t genotype_room = initial_genotype_room);

// Releases the storage; a released queue may be released again.
void free_locus_list(StreamLocusQueue& queue);

// Doubles the room, keeping the loci and their planes; throws Failure{2} if it cannot.
void reallocate_locus_list(StreamLocusQueue& queue);

// Appends a locus with one genotype, with room in the pool for max_genotypes. When the array
// (or the pool) is full, first moves the held loci (their entries) to the front if the head
// has passed `reclaim_eighths` eighths of it, half unless a threaded run asks for more
// (flushed loci are not needed any more), and grows it otherwise, so
// storage follows the loci held rather than the loci read. Loci and entries may move: refer
// to them by index. Throws Failure{2} when it cannot grow.
void enqueue(StreamLocusQueue& queue, int32_t position, int32_t aux_value, int32_t partition_key,
             int32_t person_id, uint8_t code);

// Whether enqueue would move or reuse the storage of held loci (their entries or planes):
// anything still reading them must be done first.
inline bool enqueue_moves_storage(const StreamLocusQueue& queue) {
    return queue.tail + 1 == queue.allocated || queue.genotypes_allocated - queue.genotypes_used < max_genotypes;
}

// Adds a genotype to the newest locus and returns its count, which must stay within
// max_genotypes: enqueue leaves room for that many, so that taking in a record never
// allocates.
inline int32_t add_genotype(StreamLocusQueue& queue, int32_t person_id, uint8_t code) {
    queue.genotypes[queue.genotypes_used++] = {person_id, code};
    return ++queue.loci[queue.tail].genotype_count;
}

// add_genotype for `count` entries while the newest locus stays below max_genotypes: returns
// how many were added, all of them or those before the one that would reach it.
inline int32_t add_genotypes(StreamLocusQueue& queue, const LocusEntry* entries, int32_t count) {
    StreamLocus& tail = queue.loci[queue.tail];
    const int32_t room = max_genotypes - 1 - tail.genotype_count;
    const int32_t added = count < room ? count : room;
    std::memcpy(queue.genotypes + queue.genotypes_used, entries, sizeof(LocusEntry) * static_cast<size_t>(added));
    queue.genotypes_used += added;
    tail.genotype_count += added;
    return added;
}

// The newest locus is complete: sorts its entries by person id.
void complete_tail(StreamLocusQueue& queue);

// Advances the head past a flushed locus.
void dequeue(StreamLocusQueue& queue);

// Starts again at the front of the array; the queue must be empty.
void reset_locus_list(StreamLocusQueue& queue);

// The queue's arrays as a task on another thread reads them: the run keeps them where they are
// while a task may run. A copy of the three pointers, because the reading thread changes the
// queue's other fields with every record, and a task that read the pointers from the queue
// would fetch their cache line again each time.
struct StreamLociView {
    const StreamLocus* loci;
    const LocusEntry* genotypes;
    const LocusPlanes* planes;  // null when the queue has no planes
    StreamLines lines;
    const std::atomic<bool>* cancel;  // the queue's, or null
};

inline StreamLociView loci_view(const StreamLocusQueue& queue) {
    return {queue.loci, queue.genotypes, queue.planes.empty() ? nullptr : queue.planes.data(), queue.lines,
            queue.cancel};
}

// The held locus after loci[index] with the same partition key, or -1 when there is none.
inline int32_t next_of_key(const StreamLociView& loci, int32_t index) {
    const int32_t offset =
        std::atomic_ref<int32_t>(const_cast<int32_t&>(loci.loci[index].next_same_key)).load(std::memory_order_relaxed);
    return offset == 0 ? -1 : index + offset;
}

// Three-way comparison of two genotype entries by person id: 1, 0 or -1.
int by_person_id(const LocusEntry& a, const LocusEntry& b);

// Sorts `count` entries by ascending person id.
void sort_genotypes(LocusEntry* entries, int32_t count);

inline LocusEntry* genotypes_of(const StreamLocusQueue& queue, const StreamLocus& locus) {
    return queue.genotypes + locus.first_genotype;
}

inline LocusView locus_view(const StreamLociView& loci, const StreamLocus& locus) {
    return {locus.genotype_count, loci.genotypes + locus.first_genotype};
}

}  // namespace hapld

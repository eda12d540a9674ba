/*
 * Adds loci at the tail, frees them from `released` upward and measures their allele counts. Both
 * append functions reject unusable input first, then go through next_locus, which grows a full
 * ring before handing out a slot. Bit planes circulate: releasing or dropping a packed locus puts
 * its planes in `spare_planes`, and the next append takes them out again. init_locus_list has to
 * run first, since slots are found by masking with `allocated - 1`.
 */
#include "hapwin/locus_queue.hpp"

#include "common/failure.hpp"
#include "common/line_format.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

namespace hapld {

void init_locus_list(LocusQueue& queue, int32_t room) {
    queue.loci.reset(new (std::nothrow) Locus[room]);
    if (!queue.loci) fail_with_errno(2, "Could not allocate memory");
    try {
        queue.spare_planes.reserve(spare_planes_most);  // so that releasing never allocates
    } catch (const std::bad_alloc&) {
        // bad_alloc need not set errno, so it is set here for the message.
        errno = ENOMEM;
        fail_with_errno(2, "Could not allocate memory");
    }
    queue.allocated = room;
    queue.head = 0;
    queue.tail = -1;
    queue.released = 0;
}

// Room 2^30 cannot double within int32_t: `grown` stays null and the call fails with the old ring
// intact.
void reallocate_locus_list(LocusQueue& queue) {
    const int64_t room = 2 * static_cast<int64_t>(queue.allocated);
    std::unique_ptr<Locus[]> grown;
    if (room <= INT32_MAX) grown.reset(new (std::nothrow) Locus[room]);
    if (!grown) fail_with_errno(2, "Out of memory reallocating locus list");
    const int64_t mask = room - 1;
    // Starts at `released`, not `head`, because retired loci may still be in use by pairs. Indices
    // stay the same but slots change: growing from 4 to 8, locus 5 moves from slot 1 to slot 5.
    for (int32_t k = queue.released; k <= queue.tail; ++k) grown[k & mask] = std::move(queue_locus(queue, k));
    queue.loci = std::move(grown);
    queue.allocated = static_cast<int32_t>(room);
}

Locus& next_locus(LocusQueue& queue, int32_t position, std::string id, int32_t sample_count) {
    if (queue_full(queue)) reallocate_locus_list(queue);
    // Allocate before taking the slot, so that a failure leaves the queue as it was.
    std::unique_ptr<GenotypeCall[]> calls;
    if (sample_count > 0) calls = std::make_unique<GenotypeCall[]>(static_cast<size_t>(sample_count));
    char number[format_room_int + 1];
    std::string label(number, format_integer_column(number, position));
    label += '\t';
    label += id;
    ++queue.tail;
    Locus& locus = queue_locus(queue, queue.tail);
    locus.position = position;
    locus.id = std::move(id);
    // Position 1200 with id rs7 gives an 8-byte label, so a running total of 100 becomes 108.
    // drop_newest subtracts the label's size at that time, so code that replaces a label must keep
    // this total in step.
    queue.label_bytes += static_cast<int64_t>(label.size());
    locus.label_end = queue.label_bytes;
    locus.label = std::move(label);
    locus.call_count = 0;
    locus.calls = std::move(calls);
    locus.packed = false;
    return locus;
}

void drop_newest(LocusQueue& queue) {
    Locus& locus = queue_locus(queue, queue.tail);
    // The size has to be read before release_locus empties the label.
    queue.label_bytes -= static_cast<int64_t>(locus.label.size());
    if (locus.packed && queue.spare_planes.size() < spare_planes_most) queue.spare_planes.push_back(std::move(locus.planes));
    release_locus(locus);
    --queue.tail;
}

AlleleCounts allele_counts(const Locus& locus) {
    AlleleCounts counts;
    if (locus.packed) {
        const LocusPlanes& planes = locus.planes;
        counts.total = 2 * (int64_t{planes.ref_count} + planes.het_count + planes.alt_count);
        counts.alt = int64_t{planes.het_count} + 2 * int64_t{planes.alt_count};
        return counts;
    }
    for (int32_t k = 0; k < locus.call_count; ++k) {
        const uint8_t code = locus.calls[k].code;
        counts.total += 2;
        // The set bits of a code are its alternate alleles: 0 gives none, 1 gives one, 3 gives
        // two.
        counts.alt += (code & 1) + ((code >> 1) & 1);
    }
    return counts;
}

// With 10 samples, 8 of them typed and 12 alternate alleles of 16, the minor count is 4, so maf is
// 0.25 and missing 0.2. With no sample typed, maf is 0 and missing 1, which only a filter with
// both limits open lets through.
bool passes_locus_filter(const Locus& locus, int32_t samples, const LocusFilter& filter) {
    const AlleleCounts counts = allele_counts(locus);
    const int64_t minor = std::min(counts.alt, counts.total - counts.alt);
    const double maf = counts.total == 0 ? 0 : static_cast<double>(minor) / static_cast<double>(counts.total);
    const int64_t untyped = samples - counts.total / 2;
    const double missing = samples <= 0 ? 1 : static_cast<double>(untyped) / samples;
    return maf >= filter.min_maf && missing <= filter.max_missing;
}

void release_locus(Locus& locus) {
    // Swapped out, not assigned: an empty string moved in keeps the old one's room, and each
    // slot of the ring would hold its last id and label until used again.
    std::string().swap(locus.id);
    std::string().swap(locus.label);
    locus.calls.reset();
    locus.call_count = 0;
    locus.planes = LocusPlanes{};
    locus.packed = false;
    std::vector<uint64_t>().swap(locus.phased_hets);
}

void dequeue(LocusQueue& queue) {
    // Also frees loci retired earlier and still held. `head` moves afterwards, which leaves
    // `released` equal to it.
    release_loci(queue, queue.head + 1);
    ++queue.head;
}

// Does nothing when `end` is not above `released`, so repeated calls are harmless.
void release_loci(LocusQueue& queue, int32_t end) {
    for (; queue.released < end; ++queue.released) {
        Locus& locus = queue_locus(queue, queue.released);
        if (locus.packed && queue.spare_planes.size() < spare_planes_most)
            queue.spare_planes.push_back(std::move(locus.planes));
        release_locus(locus);  // and what the move left
    }
}

namespace {

// Storage for planes about to be packed: a released locus's, when one is kept.
void reuse_spare_planes(LocusQueue& queue, LocusPlanes& planes) {
    if (queue.spare_planes.empty()) return;
    planes = std::move(queue.spare_planes.back());
    queue.spare_planes.pop_back();
}

}  // namespace

// `label_bytes` runs on, as only differences between label ends are used.
void reset_locus_list(LocusQueue& queue) {
    queue.head = 0;
    queue.tail = -1;
    queue.released = 0;
}

std::vector<GenotypeCall> locus_calls(const Locus& locus) {
    // Copies `call_count` entries, not the whole array, which has room for untyped samples too.
    if (!locus.packed) return std::vector<GenotypeCall>(locus.calls.get(), locus.calls.get() + locus.call_count);
    std::vector<GenotypeCall> calls;
    planes_entries(locus.planes, calls);
    return calls;
}

int append_decoded_locus(LocusQueue& queue, const char* id, int32_t position, const uint8_t* codes, int32_t samples,
                         bool any_alternate) {
    if (!any_alternate || samples <= 0 || !id) return 0;
    // Asks for no call array, since the genotypes go into the planes.
    Locus& locus = next_locus(queue, position, id, 0);
    reuse_spare_planes(queue, locus.planes);
    planes_from_codes(locus.planes, codes, samples);
    // Untyped samples are left out: 100 samples with 4 missing count 96 calls.
    locus.call_count = samples - static_cast<int32_t>(locus.planes.missing.size());
    locus.packed = true;
    return 1;
}

int append_packed_locus(LocusQueue& queue, const char* id, int32_t position, LocusPlanes&& planes, bool any_alternate) {
    if (!any_alternate || planes.slots <= 0 || !id) return 0;
    Locus& locus = next_locus(queue, position, id, 0);
    locus.planes = std::move(planes);
    // A move copies plain counts and leaves them behind, so the caller's planes are cleared before
    // a spare is put in. From here on the slot count must come from `locus.planes`.
    planes = LocusPlanes{};
    reuse_spare_planes(queue, planes);
    locus.call_count = locus.planes.slots - static_cast<int32_t>(locus.planes.missing.size());
    locus.packed = true;
    return 1;
}

}  // namespace hapld

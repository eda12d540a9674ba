/*
 * Gives the persons of a group dense slots and writes a locus's genotype codes into planes at
 * those slots. A slot is looked up first by record place, then in a hash table, where a new person
 * takes the next number. Slots have to be assigned one locus after another, as each call can
 * change the shared map; packing the planes uses only what it is handed.
 */
#include "hapflow/locus_packing.hpp"

#include "common/failure.hpp"

#include <algorithm>
#include <cerrno>
#include <new>

namespace hapld {

namespace {

constexpr int table_bits = 11;
constexpr uint32_t table_size = uint32_t{1} << table_bits;
static_assert(table_size >= 2 * max_group_slots, "the table keeps a free bucket for every probe");

// Fibonacci hashing: consecutive ids spread over the whole table.
uint32_t bucket_of(int32_t person_id) {
    // The product's top 11 bits pick one of the 2048 buckets: id 1 lands in 1265, id 2 in 483.
    return (static_cast<uint32_t>(person_id) * 0x9e3779b1u) >> (32 - table_bits);
}

int32_t find_or_add_slot(PersonSlots& slots, int32_t person_id) {
    for (uint32_t b = bucket_of(person_id);; b = (b + 1) & (table_size - 1)) {
        PersonSlots::Bucket& bucket = slots.table[b];
        if (bucket.stamp != slots.stamp) {
            // A refused person is not stored, so at most 1024 of the 2048 buckets are taken and
            // the probe always meets a free one.
            if (slots.count == max_group_slots) return -1;
            bucket = {person_id, slots.count, slots.stamp};
            return slots.count++;
        }
        if (bucket.person_id == person_id) return bucket.slot;
    }
}

// A locus typed for less than about half of the group's persons is left to the merge.
bool dense_enough(int32_t genotype_count, int32_t group_slots) { return group_slots <= 2 * genotype_count + 64; }

[[noreturn]] void fail_to_allocate() {
    errno = ENOMEM;
    fail_with_errno(2, "Could not allocate memory");
}

}  // namespace

void init_person_slots(PersonSlots& slots) {
    try {
        slots.table.assign(table_size, PersonSlots::Bucket{0, 0, 0});
        slots.place_ids.assign(max_genotypes, 0);
        slots.place_slots.assign(max_genotypes, 0);
    } catch (const std::bad_alloc&) {
        fail_to_allocate();
    }
    // The call below raises this to 1, so the buckets stamped 0 above count as free.
    slots.stamp = 0;
    forget_person_slots(slots);
}

void forget_person_slots(PersonSlots& slots) {
    if (++slots.stamp == 0) {  // wrapped: old stamps could look current again
        for (auto& bucket : slots.table) bucket.stamp = 0;
        slots.stamp = 1;
    }
    slots.count = 0;
    slots.places = 0;
}

int32_t person_slot(PersonSlots& slots, int32_t place, int32_t person_id) {
    const size_t at = static_cast<size_t>(place);
    // Places from slots.places on may still hold ids of an earlier group, whose slots no longer
    // apply.
    if (place < slots.places && slots.place_ids[at] == person_id) return slots.place_slots[at];
    const int32_t slot = find_or_add_slot(slots, person_id);
    slots.place_ids[at] = person_id;
    slots.place_slots[at] = slot;
    return slot;
}

int32_t assign_locus_slots(PersonSlots& slots, const LocusEntry* entries, int32_t count, int32_t* slot_of) {
    // Mostly every person is where the last loci had them: then each place answers, as
    // person_slot would, and nothing changes.
    if (count <= slots.places) {
        int32_t differ = 0;
        // Any unequal id leaves a bit set, so 0 means that all places match.
        for (int32_t k = 0; k < count; ++k) differ |= entries[k].key ^ slots.place_ids[static_cast<size_t>(k)];
        if (differ == 0) {
            int32_t lowest = 0;
            for (int32_t k = 0; k < count; ++k) {
                slot_of[k] = slots.place_slots[static_cast<size_t>(k)];
                // A remembered -1, from a person refused earlier, must make the whole locus
                // unpackable.
                lowest = std::min(lowest, slot_of[k]);
            }
            return lowest < 0 || !dense_enough(count, slots.count) ? -1 : slots.count;
        }
    }
    bool all_slotted = true;
    for (int32_t k = 0; k < count; ++k) {
        slot_of[k] = person_slot(slots, k, entries[k].key);
        all_slotted = all_slotted && slot_of[k] >= 0;
    }
    // Raised only once every place below count is filled; after a shorter locus the later places
    // stay usable.
    slots.places = std::max(slots.places, count);
    // With 100 entries, up to 264 group slots pass; slots given out above stay even when this
    // returns -1.
    if (!all_slotted || !dense_enough(count, slots.count)) return -1;
    return slots.count;
}

void pack_slotted_locus(const LocusEntry* entries, int32_t count, const int32_t* slot_of, int32_t group_slots,
                        LocusPlanes& planes) {
    if (group_slots < 0) {
        planes.packable = false;
        return;
    }
    try {
        planes_reset(planes, group_slots);
        for (int32_t k = 0; k < count; ++k) planes_set(planes, slot_of[k], entries[k].code);
        planes_finish(planes);
    } catch (const std::bad_alloc&) {
        fail_to_allocate();
    }
}

void pack_locus(PersonSlots& slots, const LocusEntry* entries, int32_t count, LocusPlanes& planes) {
    int32_t slot_of[max_genotypes];
    const int32_t group_slots = assign_locus_slots(slots, entries, count, slot_of);
    pack_slotted_locus(entries, count, slot_of, group_slots, planes);
}

}  // namespace hapld

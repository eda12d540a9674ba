// The fast build's pairing input: person ids mapped to dense sample slots per group, and each
// complete locus packed into bit planes over those slots. Two loci of one group then share
// one slot per person, so their histogram is a few AND + popcount passes instead of a merge.
#pragma once

#include "hapflow/locus_queue.hpp"
#include "pairstats/planes.hpp"

#include <cstdint>
#include <vector>

namespace hapld {

// Persons a group can give slots to. Later newcomers get none, and a locus holding one of
// them pairs by the merge: this keeps the map and the planes small however long a group runs.
inline constexpr int32_t max_group_slots = 1024;

// Slots of the current group, forgotten at every group change.
struct PersonSlots {
    struct Bucket {
        int32_t person_id;
        int32_t slot;
        uint32_t stamp;  // the bucket is in use when it equals `stamp`
    };
    std::vector<Bucket> table;  // open addressing, twice max_group_slots buckets
    uint32_t stamp;
    int32_t count;  // slots given out in this group
    // The persons of the last packed loci by record place, and their slots: streams mostly
    // list the persons in one order at every locus, so this answers most look-ups.
    std::vector<int32_t> place_ids;
    std::vector<int32_t> place_slots;
    int32_t places;  // places that hold a person of this group
};

// Sets up an empty map; throws Failure{2} when it cannot allocate.
void init_person_slots(PersonSlots& slots);

// Starts a new group: no person has a slot.
void forget_person_slots(PersonSlots& slots);

// The slot of the person at record place `place` (below max_genotypes) of the locus being
// packed, giving the next free one to a person new to the group; -1 when none is left.
int32_t person_slot(PersonSlots& slots, int32_t place, int32_t person_id);

// Packs a complete locus, its `count` entries still in record order, into `planes` over the
// group's slots at this moment. Marks it not packable when a person has no slot, when it holds few
// of the group's persons (the merge is then as quick and the planes mostly empty), or, by
// planes_set, when a person repeats or a code of 2 occurs. Reuses the storage of `planes`;
// throws Failure{2} when more cannot be allocated.
void pack_locus(PersonSlots& slots, const LocusEntry* entries, int32_t count, LocusPlanes& planes);

// pack_locus in two steps, so that the second can run on another thread: the slots of the
// `count` entries into `slot_of` (giving out slots as pack_locus does), and the slot count to
// pack the locus over, or -1 when it is not packable for want of slots or density.
int32_t assign_locus_slots(PersonSlots& slots, const LocusEntry* entries, int32_t count, int32_t* slot_of);

// Then the planes, from the same entries in record order and what assign_locus_slots gave.
void pack_slotted_locus(const LocusEntry* entries, int32_t count, const int32_t* slot_of, int32_t group_slots,
                        LocusPlanes& planes);

}  // namespace hapld

// Pairs of a locus with few samples outside its largest genotype class, by a sweep: the
// planes of 64 loci transposed into one row per sample (bit l for the l-th locus), and the
// rows of the anchor's listed samples summed for all 64 at once. The tallies are those the
// popcounts of the planes give, so the pairs' statistics are the same.
#pragma once

#include "pairstats/planes.hpp"

#include <cstdint>
#include <vector>

namespace hapld {

// Loci one set of columns holds.
inline constexpr int32_t column_lanes = 64;

// Words of a row: one 256-bit vector, so that a row is one load.
inline constexpr int32_t column_row_words = 4;

// Up to 64 packable loci, one row per sample slot: the loci with a het there, those with an
// alt homozygote, those with a genotype at all (bit l: lane l), and a word of padding.
struct LocusColumns {
    int32_t slots = 0;          // rows: the most slots of the loci in it
    uint64_t lanes = 0;         // lanes that hold a locus
    std::vector<uint64_t> rows;  // column_row_words per slot: het, alt, typed, 0
    // Each lane's own counts (0 in an empty lane): hets, alt homozygotes, samples typed, slots.
    int32_t het[column_lanes], alt[column_lanes], typed[column_lanes], lane_slots[column_lanes];
    const uint64_t* row(int32_t slot) const { return rows.data() + column_row_words * static_cast<size_t>(slot); }
};

// Transposes the planes of `count` loci (at most column_lanes; a null or unpackable one leaves
// its lane empty) into `columns`, lane l for loci[l].
void columns_from_planes(LocusColumns& columns, const LocusPlanes* const* loci, int32_t count);

// An anchor's samples outside its largest class, by class, and its missing slots: the rows a
// sweep sums. The largest class itself is left to the partners' own counts.
struct SweepRows {
    uint8_t kinds[2] = {};             // the anchor's two smaller classes (0 ref, 1 het, 2 alt)
    uint8_t largest = 0;               // and its largest
    std::vector<int32_t> slots[3];     // the slots of kinds[0], of kinds[1], and missing ones
    int32_t listed() const { return static_cast<int32_t>(slots[0].size() + slots[1].size() + slots[2].size()); }
};

// The rows of a packable anchor, when it lists at most `limit` samples; false otherwise.
bool sweep_rows(const LocusPlanes& anchor, int32_t limit, SweepRows& rows);

// The most samples an anchor may list for a sweep to cost less than the popcounts of its pairs.
int32_t sweep_limit(const LocusPlanes& anchor);

static_assert(column_lanes == 64, "a lane is a bit of a word");

// Per lane, what the partner there holds at the anchor's listed samples: [list][kind][lane]
// with list 0 and 1 the anchor's smaller classes, 2 its missing slots, and kind 0 het, 1 alt,
// 2 typed; and from those the tallies of the anchor with each lane's locus, by field.
struct SweepCounts {
    int32_t n[3][3][column_lanes];
    TallyLanes tallies;
    uint64_t may_report = 0;  // lanes whose pair may be reported (planes_lanes_may_report)
};

// Sums the columns' rows at the listed slots, and makes every lane's tallies.
void sweep_columns(const SweepRows& rows, const LocusColumns& columns, SweepCounts& counts);

// The tallies of the anchor of `rows` with the locus in `lane` of the swept columns: those
// planes_pair_may_report gives. Only for a lane whose locus has no slots past the anchor's.
inline HaplotypeTallies sweep_tallies(const SweepCounts& counts, int32_t lane) { return counts.tallies.at(lane); }

}  // namespace hapld

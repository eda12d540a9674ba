// The fast pairing path: a locus packed into bit planes (bit i stands for sample slot i),
// so that a pair's histogram takes a few AND + popcount passes instead of a merge.
// The merge of extract_locus_haplotypes stays the reference; these give the same cells.
// What the programs call is here; the steps that only the tests call on their own are in
// planes_detail.hpp.
#pragma once

#include "pairstats/pairstats.hpp"
#include "pairstats/tally_lanes.hpp"

#include <cstdint>
#include <cstddef>
#include <vector>

namespace hapld {

// Planes are padded to a multiple of this many 64-bit words so the vector loop has no tail.
inline constexpr int32_t plane_block_words = 4;

// One locus in bit planes. Codes 0, 1 and 3 only: a locus with a code of 2 (or with a
// slot given twice) is marked `packable` false and must take the merge path.
struct LocusPlanes {
    int32_t slots = 0;             // number of sample slots (bits in use per plane)
    int32_t words = 0;             // 64-bit words per plane, a multiple of plane_block_words
    std::vector<uint64_t> bits;    // ref plane, het plane, alt plane, each `words` long
    std::vector<int32_t> missing;  // slots with no genotype, ascending
    std::vector<uint64_t> kinds;   // 2 bits per slot: 0 ref, 1 het, 2 alt, 3 no genotype
    int32_t ref_count = 0;
    int32_t het_count = 0;
    int32_t alt_count = 0;
    bool packable = true;

    const uint64_t* ref() const { return bits.data(); }
    const uint64_t* het() const { return bits.data() + words; }
    const uint64_t* alt() const { return bits.data() + 2 * static_cast<size_t>(words); }
    unsigned kind(int32_t slot) const { return (kinds[static_cast<size_t>(slot) >> 5] >> (2 * (slot & 31))) & 3; }
};

// Starts an empty locus of `slots` sample slots, all without a genotype.
void planes_reset(LocusPlanes& planes, int32_t slots);

// Records `code` for slot `slot` (0-based, below `slots`).
void planes_set(LocusPlanes& planes, int32_t slot, uint8_t code);

// Counts the planes and lists the slots left without a genotype; call once after the sets.
void planes_finish(LocusPlanes& planes);

// Code meaning "no genotype" for planes_from_codes.
inline constexpr uint8_t no_genotype = 0xff;

// Packs one code per slot (0, 1, 3 or no_genotype; any other value makes the locus not
// packable) in one pass: the same planes as planes_reset, planes_set for each slot with a
// genotype, and planes_finish.
void planes_from_codes(LocusPlanes& planes, const uint8_t* codes, int32_t slots);

// The locus's entries again, in slot order, keyed slot + 1 (a packable locus only).
void planes_entries(const LocusPlanes& planes, std::vector<LocusEntry>& entries);

// Most partners planes_pairs_stats takes at once.
inline constexpr int32_t planes_batch_limit = 64;

// The statistics of the pairs of `anchor` with `count` packable partners (at most
// planes_batch_limit) that may be reported: planes_pairs_may_report, their EMs and
// stats_from_tallies_batch (planes_detail.hpp). Fills `stats` and `reportable` (partner
// indices, in order) for those and returns how many; each gets the fields planes_pair_stats
// gives.
int32_t planes_pairs_stats(const LocusPlanes& anchor, const LocusPlanes* const* partners, int32_t count,
                           PairStats* stats, int32_t* reportable);

// Which of the first `count` tallies (at most 64) may be reported, as bits: the test of
// planes_pairs_may_report.
uint64_t planes_lanes_may_report(const TallyLanes& tallies, int32_t count);

// The statistics planes_pairs_stats gives for `count` tallies (at most planes_batch_limit)
// that planes_lanes_may_report (or its test) has found may be reported.
void planes_reportable_stats(const HaplotypeTallies* tallies, int32_t count, PairStats* stats);

}  // namespace hapld

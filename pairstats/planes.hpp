// The fast pairing path: a locus packed into bit planes (bit i stands for sample slot i),
// so that a pair's histogram takes a few AND + popcount passes instead of a merge.
// The merge of extract_locus_haplotypes stays the reference; these give the same cells.
#pragma once

#include "pairstats/pairstats.hpp"

#include <cstdint>
#include <cstddef>
#include <vector>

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

// Packs a locus whose entry keys are slot + 1 (sample numbers counted from 1).
void planes_from_view(LocusPlanes& planes, LocusView view, int32_t slots);

// The locus's entries again, in slot order, keyed slot + 1 (a packable locus only).
void planes_entries(const LocusPlanes& planes, std::vector<LocusEntry>& entries);

// True when the pair can use planes_histogram: both packable. The slot counts may differ:
// a slot past a locus's own is one it has no genotype for.
bool planes_pairable(const LocusPlanes& first, const LocusPlanes& second);

// The histogram of the pair, cell for cell what extract_locus_haplotypes gives for the same
// loci. Adds to `histogram`, which the caller zeroed.
void planes_histogram(const LocusPlanes& first, const LocusPlanes& second, PairHistogram& histogram);

// stats_from_histogram_bounded of the pair's histogram, without building it: the tallies come
// straight from a few popcounts and the loci's own counts. Every pair that can be reported
// gets exactly the fields stats_from_histogram gives.
void planes_pair_stats(const LocusPlanes& first, const LocusPlanes& second, PairStats& out);

// Selects the kernels (tests run both); AVX2 is taken only where the CPU has it.
// Returns whether AVX2 is now in use.
bool planes_select_avx2(bool wanted);

// Whether the AVX2 kernels are in use.
bool planes_use_avx2();

// stats_from_histogram, except that a pair whose r² cannot reach the reporting limit,
// whatever the EM estimate, skips the EM: its record then holds only the total and the
// paired samples (r² 0), so passes_report_filter rejects it. Every pair that can be
// reported gets exactly the fields stats_from_histogram gives.
void stats_from_histogram_bounded(const PairHistogram& histogram, PairStats& out);

// The tallies of a pair of packable loci into `tallies` (those of the histogram that
// extract_locus_haplotypes would give, from a few popcounts and the loci's own counts), and
// false when the pair cannot be reported whatever the EM gives: fewer than 40 haplotypes, or
// r² clearly below the limit at either extreme phase.
bool planes_pair_may_report(const LocusPlanes& first, const LocusPlanes& second, HaplotypeTallies& tallies);

// em_trans_fraction of each of `count` tallies into `out`, several at once in vector lanes
// where the CPU has AVX2; every estimate has the bits the scalar loop gives.
void em_trans_fractions(const HaplotypeTallies* tallies, int32_t count, double* out);

// The statistics of tallies without a code of 2, given their EM estimate: what
// stats_from_histogram gives for their histogram.
void stats_from_tallies(const HaplotypeTallies& tallies, double trans_fraction, PairStats& out);

// stats_from_tallies of each of `count` tallies and their estimates, several at once in
// vector lanes where the CPU has AVX2, with the same bits.
void stats_from_tallies_batch(const HaplotypeTallies* tallies, const double* fractions, int32_t count,
                              PairStats* out);

// Most partners planes_pairs_may_report takes at once.
inline constexpr int32_t planes_batch_limit = 64;

// planes_pair_may_report of `anchor` with each of `count` packable partners (at most
// planes_batch_limit): the tallies of those that may be reported are packed to the front of
// `tallies`, their indices into `reportable`, in order; returns how many.
int32_t planes_pairs_may_report(const LocusPlanes& anchor, const LocusPlanes* const* partners, int32_t count,
                                HaplotypeTallies* tallies, int32_t* reportable);

// The statistics of the pairs of `anchor` with `count` packable partners (at most
// planes_batch_limit) that may be reported: planes_pairs_may_report, their EMs and
// stats_from_tallies_batch. Fills `stats` and `reportable` (partner indices, in order) for
// those and returns how many; each gets the fields planes_pair_stats gives.
int32_t planes_pairs_stats(const LocusPlanes& anchor, const LocusPlanes* const* partners, int32_t count,
                           PairStats* stats, int32_t* reportable);

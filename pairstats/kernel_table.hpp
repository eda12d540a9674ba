// What the algorithm files ask of a kernel set, and the tables of the sets. Each set lives in
// a file of its own (kernels_portable.cpp, kernels_avx2.cpp, kernels_avx512.cpp), the vector
// ones compiled with their extension's flags alone; kernels.cpp picks one.
//
// Everything here crosses between files built with different instruction sets, so it is plain
// data and pointers: a vector file must not emit a copy of an inline function or template that
// other files use too (a header's helper, std::min, std::vector's members), as the linker keeps
// one copy of such a function for the whole program and may keep the one built with AVX-512.
#pragma once

#include "pairstats/em_bound.hpp"
#include "pairstats/kernels.hpp"
#include "pairstats/pairstats.hpp"
#include "pairstats/tally_lanes.hpp"

#include <cstddef>
#include <cstdint>

namespace hapld {

// One locus's planes as the kernels read them: ref, het and alt, each `words` long (a
// multiple of plane_block_words), one after the other from `bits`; `touch`, when not null, is
// read soon after the planes and worth fetching with them.
struct PlaneRef {
    const uint64_t* bits;
    int32_t words;
    const void* touch;
};

// Popcounts of one pair: het&het (the double heterozygotes), and the AA haplotypes, one per
// sample in a het&alt or alt&het product and two per sample in alt&alt; with the row margin
// counted, the first locus's alt alleles among the second's typed samples; with the column
// margin, the same the other way; with both, the shared samples. Counts not asked for are 0.
struct PairCounts {
    int64_t hh, alt_pairs, row_alts, col_alts, shared;
};

// Which margins a pair's popcounts count (the others come from lookups of missing slots).
inline constexpr uint8_t count_row_margin = 1;
inline constexpr uint8_t count_col_margin = 2;

// The planes of one run of up to 64 slots of codes, and its kinds as two words (slots 0-31
// and 32-63 of the run); `odd` is set when a code is none of 0, 1, 3 and no genotype (0xff).
struct PackedRun {
    uint64_t ref, het, alt, kinds_low, kinds_high;
    bool odd;
};

// What a sweep has summed, and the partners' own counts, by lane.
struct SweepSums {
    const int32_t* het;  // the partners' hets, alt homozygotes and typed samples
    const int32_t* alt;
    const int32_t* typed;
    const int32_t (*n)[3][64];  // [list][kind][lane]: lists 0 and 1 the anchor's smaller classes, 2 its
                                // missing slots; kinds het, alt, typed
    int het_from, alt_from;     // where the anchor's hets and alts are: 0 or 1 a list, 2 the rest
};

struct KernelTable {
    KernelSet set;
    // The run of `count` codes (at most 64) from `codes`.
    PackedRun (*pack_run)(const uint8_t* codes, int32_t count);
    // The counts of `anchor` with each of `count` partners, the margins of partner i as
    // margins[i] asks (count_row_margin | count_col_margin).
    void (*pair_counts)(const PlaneRef& anchor, const PlaneRef* partners, const uint8_t* margins, int32_t count,
                        PairCounts* out);
    // All nine cells of ref/het/alt against ref/het/alt, first locus major.
    void (*full_counts)(const PlaneRef& first, const PlaneRef& second, int64_t* cells);
    // tallies_may_report of each of `count` tallies (at most 64), as bits.
    uint64_t (*tallies_may_report)(const HaplotypeTallies* tallies, int32_t count, const SkipLimits& limits);
    // The same of the first `count` lanes (at most 64).
    uint64_t (*lanes_may_report)(const TallyLanes& tallies, int32_t count, const SkipLimits& limits);
    // em_trans_fraction of each of `count` tallies.
    void (*em_fractions)(const HaplotypeTallies* tallies, int32_t count, double* out);
    // stats_from_tallies of each of `count` tallies with its estimate.
    void (*stats_batch)(const HaplotypeTallies* tallies, const double* fractions, int32_t count, PairStats* out);
    // Per lane, the het, alt and typed bits of the rows at the `n` ascending `slots`, added to
    // out[0], out[1] and out[2]; rows of 4 words (het, alt, typed, 0), `row_count` of them.
    void (*sweep_list)(const int32_t* slots, size_t n, const uint64_t* rows, int32_t row_count,
                       int32_t (*out)[64]);
    // Every lane's tallies from the sums of a sweep.
    void (*lane_tallies)(const SweepSums& sums, TallyLanes& tallies);
    // The codes of diploid one-byte GT values (two per sample) of as many of the first
    // `samples` as the kernel takes in whole steps; returns how many, and sets `alternate`
    // when a value of theirs shows an alternate allele. The caller decodes the rest.
    int32_t (*gt_byte_codes)(const int8_t* values, int32_t samples, uint8_t* codes, bool& alternate);
    // phased_double_hets of a pair (the portable set's is that function).
    PhasedDoubleHets (*phased_double_hets)(PhasedHets first, PhasedHets second);
    // The most samples an anchor may list per plane word for its pairs to take a sweep
    // (sweep_limit): what this set's sweep and popcounts cost against each other.
    int32_t sweep_listed_per_word;
};

// The set in use (kernels.cpp).
const KernelTable& kernels();

// The tables of the sets; the vector ones exist only in builds that compile them.
extern const KernelTable portable_kernel_table;
extern const KernelTable avx2_kernel_table;
extern const KernelTable avx512_kernel_table;

// Portable steps the vector sets share (kernels_portable.cpp).
PackedRun portable_pack_run(const uint8_t* codes, int32_t count);
uint64_t portable_tallies_may_report(const HaplotypeTallies* tallies, int32_t count, const SkipLimits& limits);
uint64_t portable_lanes_may_report(const TallyLanes& tallies, int32_t count, const SkipLimits& limits);
void portable_stats_batch(const HaplotypeTallies* tallies, const double* fractions, int32_t count, PairStats* out);
void portable_lane_tallies(const SweepSums& sums, TallyLanes& tallies);

}  // namespace hapld

// The portable kernel set: plain loops, the reference every vector set is held to, bit for bit.
#include "pairstats/kernel_table.hpp"
#include "pairstats/planes_detail.hpp"

#include <algorithm>
#include <bit>

namespace hapld {

// Packs genotype codes into bits, counts the genotype pairs of two loci, and turns haplotype
// tallies into report masks, EM fractions and statistics. Pairs are counted along one of two
// paths: popcounts over the bit planes of two loci, or a sweep that adds up lane bits over a list
// of slots for 64 partners at once, whose sums then become tallies by subtraction. Masks carry one
// bit per item in a 64-bit word, so packing and masking take at most 64 items a call. Results go
// into the caller's arrays or the return value, and the table at the end gathers the functions as
// pointers.
PackedRun portable_pack_run(const uint8_t* codes, int32_t count) {
    PackedRun run{};
    for (int32_t s = 0; s < count; ++s) {
        const uint8_t c = codes[s];
        const uint64_t bit = uint64_t{1} << s;
        run.ref |= c == code_ref_ref ? bit : 0;
        run.het |= c == code_het ? bit : 0;
        run.alt |= c == code_alt_alt ? bit : 0;
        // Kind 0, 1, 2 for codes 0, 1, 3; 3 for no genotype.
        const uint64_t kind = c == code_ref_ref ? 0 : c == code_het ? 1 : c == code_alt_alt ? 2 : 3;
        // An unknown code also gets kind 3, so this flag is what tells it from a missing genotype.
        run.odd |= c != no_genotype && kind == 3;
        // Two bits a sample, 32 samples to a word: sample 33 with code_alt_alt has shift 2 and
        // sets kinds_high |= 2 << 2.
        const int shift = 2 * (s & 31);
        if (s < 32) run.kinds_low |= kind << shift;
        else run.kinds_high |= kind << shift;
    }
    return run;
}

uint64_t portable_tallies_may_report(const HaplotypeTallies* tallies, int32_t count, const SkipLimits& limits) {
    uint64_t mask = 0;
    // The result is widened before the shift, since a bool would shift as an int and lose the
    // lanes from 32 up.
    for (int32_t k = 0; k < count; ++k) mask |= uint64_t{tallies_may_report(tallies[k], limits)} << k;
    return mask;
}

uint64_t portable_lanes_may_report(const TallyLanes& tallies, int32_t count, const SkipLimits& limits) {
    uint64_t mask = 0;
    for (int32_t k = 0; k < count; ++k) mask |= uint64_t{tallies_may_report(tallies.at(k), limits)} << k;
    return mask;
}

void portable_stats_batch(const HaplotypeTallies* tallies, const double* fractions, int32_t count, PairStats* out) {
    for (int32_t i = 0; i < count; ++i) stats_from_tallies(tallies[i], fractions[i], out[i]);
}

namespace {

// The arrays are distinct, which the loops need to know to be vectorised.
void lane_tallies_of(const int32_t* __restrict het, const int32_t* __restrict alt, const int32_t* __restrict typed,
                     const int32_t (*__restrict n)[3][64], int het_from, int alt_from, TallyLanes& __restrict t) {
    // At the anchor's largest class: the partner's own counts less those at listed samples.
    int32_t rest[3][64];
    const int32_t* own[3] = {het, alt, typed};
    // The three listed groups must not overlap and must cover every sample outside the anchor's
    // largest class, or the remainder is wrong.
    for (int k = 0; k < 3; ++k)
        for (int32_t l = 0; l < 64; ++l) rest[k][l] = own[k][l] - n[0][k][l] - n[1][k][l] - n[2][k][l];
    // The partner's hets, alts and typed samples among the anchor's hets, and its alts.
    const auto source = [&](int from, int k) -> const int32_t* { return from == 2 ? rest[k] : n[from][k]; };
    const int32_t *het_het = source(het_from, 0), *het_alt = source(het_from, 1), *het_typed = source(het_from, 2);
    const int32_t *alt_het = source(alt_from, 0), *alt_alt = source(alt_from, 1), *alt_typed = source(alt_from, 2);
    // Index 2 of n holds the samples the anchor is missing, whereas a `from` of 2 means the
    // remainder.
    const int32_t *missing_het = n[2][0], *missing_alt = n[2][1], *missing_typed = n[2][2];
    for (int32_t l = 0; l < 64; ++l) {
        const int32_t hh = het_het[l];
        const int32_t alt_pairs = het_alt[l] + alt_het[l] + 2 * alt_alt[l];
        const int32_t first_alts = het_typed[l] + 2 * alt_typed[l];
        // The partner's alt alleles, leaving out samples where the anchor has no genotype.
        const int32_t second_alts = het[l] - missing_het[l] + 2 * (alt[l] - missing_alt[l]);
        const int32_t total = 2 * (typed[l] - missing_typed[l]);
        t.h[l] = hh;
        t.aa[l] = alt_pairs;
        t.ar[l] = first_alts - alt_pairs - hh;
        t.ra[l] = second_alts - alt_pairs - hh;
        t.total[l] = total;
        // A double het holds two haplotypes of unknown phase, hence 2 * hh. With ten shared
        // samples, one het/het, one het/alt and eight ref/ref: hh 1, alt_pairs 1, first_alts 2,
        // second_alts 3, total 20, which gives ar 0, ra 1 and rr 16.
        t.rr[l] = total - t.ra[l] - t.ar[l] - alt_pairs - 2 * hh;
    }
}

}  // namespace

// The anchor's het and alt samples are each either one of its listed classes or the rest of
// the partner's typed samples, the rest being its largest class. In whole numbers, lane by
// lane, the sums of the cells the merge would count.
void portable_lane_tallies(const SweepSums& s, TallyLanes& t) {
    lane_tallies_of(s.het, s.alt, s.typed, s.n, s.het_from, s.alt_from, t);
}

namespace {

// `row` and `col` choose at compile time which margins are counted; those left out stay zero, and
// `shared` needs both.
template <bool row, bool col>
PairCounts counts_of_pair(const PlaneRef& x, const PlaneRef& y) {
    // The planes lie end to end as ref, het, alt, so the offsets use each locus's own word count,
    // not the shorter one used by the loop.
    const uint64_t *r1 = x.bits, *h1 = r1 + x.words, *a1 = h1 + x.words;
    const uint64_t *r2 = y.bits, *h2 = r2 + y.words, *a2 = h2 + y.words;
    const int32_t words = std::min(x.words, y.words);
    PairCounts c{};
    for (int32_t w = 0; w < words; ++w) {
        c.hh += std::popcount(h1[w] & h2[w]);
        // A sample has one class per locus, so the two het/alt masks cannot overlap and one
        // popcount of their union gives their sum.
        c.alt_pairs += std::popcount((h1[w] & a2[w]) | (a1[w] & h2[w])) + 2 * std::popcount(a1[w] & a2[w]);
        const uint64_t typed1 = r1[w] | h1[w] | a1[w], typed2 = r2[w] | h2[w] | a2[w];
        // Hets count once and alts twice, as alleles, among samples typed at both loci.
        if constexpr (row) c.row_alts += std::popcount((h1[w] | a1[w]) & typed2) + std::popcount(a1[w] & typed2);
        if constexpr (col) c.col_alts += std::popcount((h2[w] | a2[w]) & typed1) + std::popcount(a2[w] & typed1);
        if constexpr (row && col) c.shared += std::popcount(typed1 & typed2);
    }
    return c;
}

void pair_counts(const PlaneRef& anchor, const PlaneRef* partners, const uint8_t* margins, int32_t count,
                 PairCounts* out) {
    constexpr int32_t ahead = 2;
    for (int32_t i = 0; i < count; ++i) {
        if (i + ahead < count) {
            const PlaneRef& next = partners[i + ahead];
            const char* bits = reinterpret_cast<const char*>(next.bits);
            const size_t bytes = 3 * static_cast<size_t>(next.words) * sizeof(uint64_t);
            // Fetches all three planes of the partner two places ahead, a 64-byte step at a time;
            // the counts do not depend on it.
            for (size_t b = 0; b < bytes; b += 64) __builtin_prefetch(bits + b);
            if (next.touch) __builtin_prefetch(next.touch);
        }
        switch (margins[i]) {
        case 0: out[i] = counts_of_pair<false, false>(anchor, partners[i]); break;
        case count_row_margin: out[i] = counts_of_pair<true, false>(anchor, partners[i]); break;
        case count_col_margin: out[i] = counts_of_pair<false, true>(anchor, partners[i]); break;
        default: out[i] = counts_of_pair<true, true>(anchor, partners[i]); break;
        }
    }
}

// Cell 3 * i + j counts samples of class i in x and j in y, in the order ref, het, alt: x het with
// y alt lands in cell 5.
void full_counts(const PlaneRef& x, const PlaneRef& y, int64_t* cells) {
    const uint64_t* p1[3] = {x.bits, x.bits + x.words, x.bits + 2 * static_cast<size_t>(x.words)};
    const uint64_t* p2[3] = {y.bits, y.bits + y.words, y.bits + 2 * static_cast<size_t>(y.words)};
    const int32_t words = std::min(x.words, y.words);
    for (int k = 0; k < 9; ++k) cells[k] = 0;
    for (int32_t w = 0; w < words; ++w)
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) cells[3 * i + j] += std::popcount(p1[i][w] & p2[j][w]);
}

// Fractions keep the index of their tallies, the pairing portable_stats_batch expects.
void em_fractions(const HaplotypeTallies* tallies, int32_t count, double* out) {
    for (int32_t i = 0; i < count; ++i) out[i] = em_trans_fraction(tallies[i]);
}

// Adds to `out` without clearing it, so the caller sets the starting counts. Slots must ascend,
// because the first one past row_count ends the loop.
void sweep_list(const int32_t* slots, size_t n, const uint64_t* rows, int32_t row_count, int32_t (*out)[64]) {
    for (size_t i = 0; i < n; ++i) {
        if (slots[i] >= row_count) break;  // ascending: the rest have empty rows
        // Rows are four words apart, of which the first three are read. A word with bits 3 and 5
        // set adds one to lanes 3 and 5 of its plane.
        const uint64_t* row = rows + 4 * static_cast<size_t>(slots[i]);
        for (int p = 0; p < 3; ++p)
            for (uint64_t bits = row[p]; bits; bits &= bits - 1) ++out[p][std::countr_zero(bits)];
    }
}

// Returns 0 for any input and leaves both the codes and the flag untouched.
int32_t gt_byte_codes(const int8_t*, int32_t, uint8_t*, bool&) { return 0; }

}  // namespace

// Filled by position, so the entries must stay in the order of KernelTable's members.
const KernelTable portable_kernel_table = {
    KernelSet::portable, portable_pack_run,   pair_counts,  full_counts,  portable_tallies_may_report,
    portable_lanes_may_report, em_fractions, portable_stats_batch, sweep_list, portable_lane_tallies, gt_byte_codes,
    phased_double_hets, 32,
};

}  // namespace hapld

#include "pairstats/planes_detail.hpp"
#include "pairstats/kernel_table.hpp"

#include <algorithm>
#include <bit>

namespace hapld {

// The low 2·n bits, for n slots of a kinds word.
static uint64_t low_mask(int32_t n) { return n >= 32 ? ~uint64_t{0} : (uint64_t{1} << (2 * n)) - 1; }

void planes_reset(LocusPlanes& planes, int32_t slots) {
    planes.slots = slots;
    const int32_t raw_words = (slots + 63) / 64;
    planes.words = (raw_words + plane_block_words - 1) / plane_block_words * plane_block_words;
    planes.bits.assign(3 * static_cast<size_t>(planes.words), 0);
    planes.missing.clear();
    planes.kinds.assign((static_cast<size_t>(slots) + 31) / 32, ~uint64_t{0});
    planes.ref_count = 0;
    planes.het_count = 0;
    planes.alt_count = 0;
    planes.packable = true;
}

void planes_set(LocusPlanes& planes, int32_t slot, uint8_t code) {
    const size_t word = static_cast<size_t>(slot) >> 6;
    const uint64_t bit = uint64_t{1} << (slot & 63);
    uint64_t* ref = planes.bits.data();
    uint64_t* het = ref + planes.words;
    uint64_t* alt = het + planes.words;
    if ((ref[word] | het[word] | alt[word]) & bit) {
        planes.packable = false;  // a slot given twice pairs k-th with k-th: merge only
        return;
    }
    uint64_t kind;
    switch (code) {
        case code_ref_ref: ref[word] |= bit; kind = 0; break;
        case code_het: het[word] |= bit; kind = 1; break;
        case code_alt_alt: alt[word] |= bit; kind = 2; break;
        default: planes.packable = false; return;
    }
    uint64_t& kinds = planes.kinds[static_cast<size_t>(slot) >> 5];
    const int shift = 2 * (slot & 31);
    kinds = (kinds & ~(uint64_t{3} << shift)) | (kind << shift);
}

static int32_t count_bits(const uint64_t* plane, int32_t words) {
    int32_t n = 0;
    for (int32_t w = 0; w < words; ++w) n += std::popcount(plane[w]);
    return n;
}

void planes_finish(LocusPlanes& planes) {
    planes.ref_count = count_bits(planes.ref(), planes.words);
    planes.het_count = count_bits(planes.het(), planes.words);
    planes.alt_count = count_bits(planes.alt(), planes.words);
    planes.missing.clear();
    const uint64_t* ref = planes.ref();
    const uint64_t* het = planes.het();
    const uint64_t* alt = planes.alt();
    for (int32_t w = 0; w * 64 < planes.slots; ++w) {
        uint64_t absent = ~(ref[w] | het[w] | alt[w]);
        const int32_t in_word = std::min(64, planes.slots - w * 64);
        if (in_word < 64) absent &= (uint64_t{1} << in_word) - 1;
        while (absent) {
            planes.missing.push_back(w * 64 + std::countr_zero(absent));
            absent &= absent - 1;
        }
    }
}

void planes_from_codes(LocusPlanes& planes, const uint8_t* codes, int32_t slots) {
    planes_reset(planes, slots);
    uint64_t* ref = planes.bits.data();
    uint64_t* het = ref + planes.words;
    uint64_t* alt = het + planes.words;
    uint64_t* kinds = planes.kinds.data();
    bool odd = false;
    const KernelTable& k = kernels();
    for (int32_t base = 0; base < slots; base += 64) {
        const int32_t count = std::min(slots - base, 64);
        const PackedRun run = k.pack_run(codes + base, count);
        const size_t w = static_cast<size_t>(base) >> 6;
        ref[w] = run.ref;
        het[w] = run.het;
        alt[w] = run.alt;
        odd |= run.odd;
        kinds[2 * w] = (kinds[2 * w] & ~low_mask(std::min(32, count))) | run.kinds_low;
        if (count > 32) kinds[2 * w + 1] = (kinds[2 * w + 1] & ~low_mask(count - 32)) | run.kinds_high;
    }
    if (odd) planes.packable = false;
    planes_finish(planes);
}

void planes_from_view(LocusPlanes& planes, LocusView view, int32_t slots) {
    planes_reset(planes, slots);
    for (int32_t i = 0; i < view.count; ++i) {
        const int32_t slot = view.entries[i].key - 1;
        if (slot < 0 || slot >= slots) {
            planes.packable = false;
            break;
        }
        planes_set(planes, slot, view.entries[i].code);
    }
    planes_finish(planes);
}

void planes_entries(const LocusPlanes& planes, std::vector<LocusEntry>& entries) {
    static constexpr uint8_t code_of_kind[3] = {code_ref_ref, code_het, code_alt_alt};
    entries.clear();
    for (int32_t slot = 0; slot < planes.slots; ++slot) {
        const unsigned kind = planes.kind(slot);
        if (kind < 3) entries.push_back({slot + 1, code_of_kind[kind]});
    }
}

bool planes_pairable(const LocusPlanes& first, const LocusPlanes& second) {
    return first.packable && second.packable;
}

namespace {

// A locus's planes as the kernels take them; `touch` is the last of its missing slots, which
// a lookup of the column margin reads first.
PlaneRef plane_ref(const LocusPlanes& planes) {
    return {planes.bits.data(), planes.words, planes.missing.empty() ? nullptr : &planes.missing.back()};
}

// What `x` holds in the slots where `y` has no genotype: samples typed, and among them hets
// and alt homozygotes. Only for an `x` with no slots past y's own (those would count too).
struct Lost {
    int32_t present = 0, het = 0, alt = 0;
};

// Three 21-bit counters in one word, indexed by slot kind (ref, het, alt, none).
constexpr uint64_t lost_step[4] = {1, 1 | uint64_t{1} << 21, 1 | uint64_t{1} << 42, 0};
constexpr int32_t lost_field_limit = (1 << 21) - 1;

Lost lost_to(const LocusPlanes& x, const LocusPlanes& y) {
    const int32_t* slots = y.missing.data();
    size_t n = y.missing.size();
    while (n > 0 && slots[n - 1] >= x.slots) --n;
    // Independent sums, so that the loads of one slot need not wait for the last add.
    uint64_t a = 0, b = 0, c = 0, d = 0;
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        a += lost_step[x.kind(slots[i])];
        b += lost_step[x.kind(slots[i + 1])];
        c += lost_step[x.kind(slots[i + 2])];
        d += lost_step[x.kind(slots[i + 3])];
    }
    for (; i < n; ++i) a += lost_step[x.kind(slots[i])];
    const uint64_t packed = a + b + c + d;
    constexpr uint64_t field = (uint64_t{1} << 21) - 1;
    return {static_cast<int32_t>(packed & field), static_cast<int32_t>((packed >> 21) & field),
            static_cast<int32_t>((packed >> 42) & field)};
}

// lost_to, read from x's planes instead of its kinds: for the partner of an anchor, whose
// planes the popcounts have just read while its kinds would have to come from memory.
Lost lost_in_planes(const LocusPlanes& x, const LocusPlanes& y) {
    const int32_t* slots = y.missing.data();
    size_t n = y.missing.size();
    while (n > 0 && slots[n - 1] >= x.slots) --n;
    const uint64_t *ref = x.ref(), *het = x.het(), *alt = x.alt();
    uint64_t present = 0, hets = 0, alts = 0;
    for (size_t i = 0; i < n; ++i) {
        const size_t w = static_cast<size_t>(slots[i]) >> 6;
        const unsigned b = slots[i] & 63;
        const uint64_t h = het[w] >> b, a = alt[w] >> b;
        present += ((ref[w] >> b) | h | a) & 1;
        hets += h & 1;
        alts += a & 1;
    }
    return {static_cast<int32_t>(present), static_cast<int32_t>(hets), static_cast<int32_t>(alts)};
}

// Looking up each missing slot of the other locus costs about a slot; a popcount pass over
// the planes about a word. Below this many missing slots the lookups are cheaper than the
// two passes that give a margin otherwise.
int64_t lookup_limit(const LocusPlanes& x) { return std::min<int64_t>(x.words / 2 - 4, lost_field_limit); }

void below_limit(const HaplotypeTallies& tallies, int32_t paired, PairStats& out) {
    out = PairStats{};
    out.haplotype_total = tallies.total;
    out.paired_samples = paired;
}

void stats_from_tallies_bounded(const HaplotypeTallies& tallies, PairStats& out) {
    if (!tallies_may_report(tallies, skip_limits())) {
        below_limit(tallies, tallies.total < min_haplotype_total ? 0 : tallies.total / 2, out);
        return;
    }
    stats_from_tallies(tallies, fitted_trans_fraction(tallies), out);
}

}  // namespace

void stats_from_tallies_batch(const HaplotypeTallies* tallies, const double* fractions, int32_t count,
                              PairStats* out) {
    kernels().stats_batch(tallies, fractions, count, out);
}

void stats_from_tallies(const HaplotypeTallies& tallies, double trans_fraction, PairStats& out) {
    // Without a code of 2 every paired sample adds two haplotypes, and the reference alleles
    // of each locus are the same integers the cell sums give.
    const double alleles = static_cast<double>(tallies.total);
    const double p1 = static_cast<double>(tallies.rr + tallies.ra + tallies.h) / alleles;
    const double p2 = static_cast<double>(tallies.rr + tallies.ar + tallies.h) / alleles;
    finish_pair_stats(tallies, trans_fraction, p1, p2, tallies.total / 2, out);
}

void em_trans_fractions(const HaplotypeTallies* tallies, int32_t count, double* out) {
    kernels().em_fractions(tallies, count, out);
}

void planes_histogram(const LocusPlanes& first, const LocusPlanes& second, PairHistogram& histogram) {
    int64_t c[9];
    kernels().full_counts(plane_ref(first), plane_ref(second), c);
    static constexpr uint8_t codes[3] = {code_ref_ref, code_het, code_alt_alt};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            histogram.cell[pair_code(codes[i], codes[j])] += static_cast<int32_t>(c[3 * i + j]);
}

void stats_from_histogram_bounded(const PairHistogram& histogram, PairStats& out) {
    const int32_t* cell = histogram.cell;
    const HaplotypeTallies tallies = haplotype_tallies(histogram);
    if ((cell[2] | cell[6] | cell[8] | cell[9] | cell[10] | cell[11] | cell[14]) == 0) {
        stats_from_tallies_bounded(tallies, out);
        return;
    }
    if (tallies.total < min_haplotype_total) {
        below_limit(tallies, 0, out);
        return;
    }
    double p1 = 0;
    double p2 = 0;
    histogram_freqs(histogram, p1, p2);
    const int32_t paired = histogram_samples(histogram);
    if (r_squared_below_limit(tallies, p1, p2, skip_limits())) {
        below_limit(tallies, paired, out);
        return;
    }
    const double f = fitted_trans_fraction(tallies);
    finish_pair_stats(tallies, f, p1, p2, paired, out);
}

namespace {

// How a pair's margins are found: each from lookups of the other locus's missing slots when
// they are few (and this locus has no slots past the other's), else from popcounts.
struct MarginWays {
    uint8_t bits;  // 1: the row margin by lookup; 2: the column margin by lookup
    bool row_by_lookup() const { return bits & 1; }
    bool col_by_lookup() const { return bits & 2; }
    // The margins the popcounts count (kernel_table.hpp).
    uint8_t counted() const {
        return static_cast<uint8_t>((row_by_lookup() ? 0 : count_row_margin) | (col_by_lookup() ? 0 : count_col_margin));
    }
};

MarginWays margin_ways(const LocusPlanes& first, const LocusPlanes& second) {
    const int64_t limit = lookup_limit(first);
    const bool row = static_cast<int64_t>(second.missing.size()) <= limit && first.slots <= second.slots;
    const bool col = static_cast<int64_t>(first.missing.size()) <= limit && second.slots <= first.slots;
    return {static_cast<uint8_t>(row | col << 1)};
}

// The pair's tallies from its popcounts: those of the histogram that extract_locus_haplotypes
// would give.
HaplotypeTallies pair_tallies(const LocusPlanes& first, const LocusPlanes& second, MarginWays ways,
                              const PairCounts& c) {
    const int32_t first_typed = first.ref_count + first.het_count + first.alt_count;
    const int32_t second_typed = second.ref_count + second.het_count + second.alt_count;
    int32_t first_alts, second_alts, paired;
    if (ways.row_by_lookup()) {
        const Lost lost = lost_to(first, second);
        first_alts = first.het_count + 2 * first.alt_count - (lost.het + 2 * lost.alt);
        paired = first_typed - lost.present;
    } else {
        first_alts = static_cast<int32_t>(c.row_alts);
        paired = static_cast<int32_t>(c.shared);
    }
    if (ways.col_by_lookup()) {
        const Lost lost = lost_in_planes(second, first);
        second_alts = second.het_count + 2 * second.alt_count - (lost.het + 2 * lost.alt);
        if (!ways.row_by_lookup()) paired = second_typed - lost.present;
    } else {
        second_alts = static_cast<int32_t>(c.col_alts);
    }
    HaplotypeTallies t;
    t.h = static_cast<int32_t>(c.hh);
    t.aa = static_cast<int32_t>(c.alt_pairs);
    t.ar = first_alts - t.aa - t.h;
    t.ra = second_alts - t.aa - t.h;
    t.total = 2 * paired;
    t.rr = t.total - t.ra - t.ar - t.aa - 2 * t.h;
    return t;
}

HaplotypeTallies planes_pair_tallies(const LocusPlanes& first, const LocusPlanes& second) {
    const MarginWays ways = margin_ways(first, second);
    const PlaneRef anchor = plane_ref(first), partner = plane_ref(second);
    const uint8_t counted = ways.counted();
    PairCounts counts;
    kernels().pair_counts(anchor, &partner, &counted, 1, &counts);
    return pair_tallies(first, second, ways, counts);
}

}  // namespace

void planes_pair_stats(const LocusPlanes& first, const LocusPlanes& second, PairStats& out) {
    stats_from_tallies_bounded(planes_pair_tallies(first, second), out);
}

bool planes_pair_may_report(const LocusPlanes& first, const LocusPlanes& second, HaplotypeTallies& tallies) {
    tallies = planes_pair_tallies(first, second);
    return tallies_may_report(tallies, skip_limits());
}

namespace {

// The tallies of a batch: the popcounts of a few pairs, then their margins, while those
// partners' planes (which the lookups of missing slots read again) are still in cache.
void batch_tallies(const KernelTable& k, const LocusPlanes& anchor, const LocusPlanes* const* partners, int32_t count,
                   HaplotypeTallies* tallies) {
    PlaneRef refs[planes_batch_limit];
    MarginWays ways[planes_batch_limit];
    uint8_t counted[planes_batch_limit];
    for (int32_t i = 0; i < count; ++i) {
        refs[i] = plane_ref(*partners[i]);
        ways[i] = margin_ways(anchor, *partners[i]);
        counted[i] = ways[i].counted();
    }
    const PlaneRef anchor_ref = plane_ref(anchor);
    constexpr int32_t step = 16;
    PairCounts counts[planes_batch_limit];
    for (int32_t first = 0; first < count; first += step) {
        const int32_t end = std::min(count, first + step);
        k.pair_counts(anchor_ref, refs + first, counted + first, end - first, counts + first);
        for (int32_t i = first; i < end; ++i) tallies[i] = pair_tallies(anchor, *partners[i], ways[i], counts[i]);
    }
}

// The tallies of those of `count` pairs that may be reported move to the front of `tallies`,
// in order, their `index` to `reportable`; returns how many.
int32_t keep_reportable(const KernelTable& k, HaplotypeTallies* tallies, const int32_t* index, int32_t count,
                        int32_t* reportable, const SkipLimits& limits) {
    const uint64_t may_report = k.tallies_may_report(tallies, count, limits);
    int32_t n = 0;  // never passes i
    for (int32_t i = 0; i < count; ++i) {
        tallies[n] = tallies[i];
        reportable[n] = index[i];
        n += (may_report >> i) & 1;
    }
    return n;
}

}  // namespace

int32_t planes_pairs_may_report(const LocusPlanes& anchor, const LocusPlanes* const* partners, int32_t count,
                                HaplotypeTallies* tallies, int32_t* reportable) {
    const SkipLimits limits = skip_limits();
    const KernelTable& k = kernels();
    // The partners whose loci's own counts already rule the pair out take no popcounts. The
    // rule costs about what the popcounts of 1000 samples do, so smaller loci do without it.
    constexpr int32_t rule_min_words = 16;
    const bool rule = anchor.words >= rule_min_words;
    bool ruled_out[planes_batch_limit] = {};
    if (rule) frequencies_rule_out_each(anchor, partners, count, limits, min_haplotype_total / 2, ruled_out);
    int32_t index[planes_batch_limit];
    const LocusPlanes* kept[planes_batch_limit];
    int32_t m = 0;
    for (int32_t i = 0; i < count; ++i) {
        index[m] = i;
        kept[m] = partners[i];
        m += !ruled_out[i];
    }
    batch_tallies(k, anchor, kept, m, tallies);
    return keep_reportable(k, tallies, index, m, reportable, limits);
}

bool planes_frequencies_rule_out(const LocusPlanes& first, const LocusPlanes& second, int32_t min_joint_samples) {
    return frequencies_rule_out(first, second, skip_limits(), min_joint_samples);
}

void planes_reportable_stats(const HaplotypeTallies* tallies, int32_t count, PairStats* stats) {
    double fractions[planes_batch_limit];
    const KernelTable& k = kernels();
    k.em_fractions(tallies, count, fractions);
    // The exact fit goes on from the EM's estimates pair by pair, in the scalar code both
    // builds share.
    if (report_setting::haplotype_fit == HaplotypeFit::exact)
        for (int32_t i = 0; i < count; ++i) fractions[i] = exact_trans_fraction_from(tallies[i], fractions[i]);
    k.stats_batch(tallies, fractions, count, stats);
}

int32_t planes_pairs_stats(const LocusPlanes& anchor, const LocusPlanes* const* partners, int32_t count,
                           PairStats* stats, int32_t* reportable) {
    HaplotypeTallies tallies[planes_batch_limit];
    const int32_t n = planes_pairs_may_report(anchor, partners, count, tallies, reportable);
    planes_reportable_stats(tallies, n, stats);
    return n;
}

uint64_t planes_lanes_may_report(const TallyLanes& t, int32_t count) {
    return kernels().lanes_may_report(t, count, skip_limits());
}

}  // namespace hapld

#include "pairstats/planes_detail.hpp"
#include "pairstats/vectors.hpp"

#if HAPLD_X86_VECTORS
#include <immintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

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

namespace {

// The planes of one run of up to 64 slots from `codes`, and its kinds as two words (slots
// 0-31 and 32-63 of the run); `odd` is set when a code is none of 0, 1, 3 and no_genotype.
struct PackedRun {
    uint64_t ref = 0, het = 0, alt = 0, kinds_low = 0, kinds_high = 0;
    bool odd = false;
};

PackedRun pack_run_scalar(const uint8_t* codes, int32_t count) {
    PackedRun run;
    for (int32_t s = 0; s < count; ++s) {
        const uint8_t c = codes[s];
        const uint64_t bit = uint64_t{1} << s;
        run.ref |= c == code_ref_ref ? bit : 0;
        run.het |= c == code_het ? bit : 0;
        run.alt |= c == code_alt_alt ? bit : 0;
        // Kind 0, 1, 2 for codes 0, 1, 3; 3 for no genotype.
        const uint64_t kind = c == code_ref_ref ? 0 : c == code_het ? 1 : c == code_alt_alt ? 2 : 3;
        run.odd |= c != no_genotype && kind == 3;
        const int shift = 2 * (s & 31);
        if (s < 32) run.kinds_low |= kind << shift;
        else run.kinds_high |= kind << shift;
    }
    return run;
}

#if HAPLD_X86_VECTORS
// The 32 bits of x moved to the even bit positions of a word.
uint64_t spread_bits(uint32_t x) {
    uint64_t v = x;
    v = (v | v << 16) & 0x0000ffff0000ffffULL;
    v = (v | v << 8) & 0x00ff00ff00ff00ffULL;
    v = (v | v << 4) & 0x0f0f0f0f0f0f0f0fULL;
    v = (v | v << 2) & 0x3333333333333333ULL;
    v = (v | v << 1) & 0x5555555555555555ULL;
    return v;
}

// Kind bits of 32 slots: the low bit of a kind is set for het and none, the high bit for alt
// and none.
uint64_t kinds_of(uint32_t het, uint32_t alt, uint32_t none) {
    return spread_bits(het | none) | spread_bits(alt | none) << 1;
}

__attribute__((target("avx2"))) uint32_t equal_mask(__m256i codes, uint8_t value) {
    return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(codes, _mm256_set1_epi8(static_cast<char>(value)))));
}

// A full run of 64 slots.
__attribute__((target("avx2"))) PackedRun pack_run_avx2(const uint8_t* codes) {
    PackedRun run;
    uint32_t ref[2], het[2], alt[2], none[2];
    for (int half = 0; half < 2; ++half) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(codes + 32 * half));
        ref[half] = equal_mask(v, code_ref_ref);
        het[half] = equal_mask(v, code_het);
        alt[half] = equal_mask(v, code_alt_alt);
        none[half] = equal_mask(v, no_genotype);
        run.odd |= (ref[half] | het[half] | alt[half] | none[half]) != ~uint32_t{0};
    }
    run.ref = ref[0] | uint64_t{ref[1]} << 32;
    run.het = het[0] | uint64_t{het[1]} << 32;
    run.alt = alt[0] | uint64_t{alt[1]} << 32;
    // An odd code is no genotype in the kinds, as in the scalar run.
    run.kinds_low = kinds_of(het[0], alt[0], ~(ref[0] | het[0] | alt[0]));
    run.kinds_high = kinds_of(het[1], alt[1], ~(ref[1] | het[1] | alt[1]));
    return run;
}
#endif

}  // namespace

void planes_from_codes(LocusPlanes& planes, const uint8_t* codes, int32_t slots) {
    planes_reset(planes, slots);
    uint64_t* ref = planes.bits.data();
    uint64_t* het = ref + planes.words;
    uint64_t* alt = het + planes.words;
    uint64_t* kinds = planes.kinds.data();
    bool odd = false;
    [[maybe_unused]] const bool vector = planes_use_avx2();
    for (int32_t base = 0; base < slots; base += 64) {
        const int32_t count = std::min(slots - base, 64);
#if HAPLD_X86_VECTORS
        const PackedRun run = vector && count == 64 ? pack_run_avx2(codes + base) : pack_run_scalar(codes + base, count);
#else
        const PackedRun run = pack_run_scalar(codes + base, count);
#endif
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

#if HAPLD_X86_VECTORS
bool detect_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

// HAPLD_KERNELS=portable in the environment keeps a whole run on the portable kernels, so that
// the programs' own tests can hold those against the reference build too.
bool portable_kernels_asked() {
    const char* kernels = std::getenv("HAPLD_KERNELS");
    return kernels && std::strcmp(kernels, "portable") == 0;
}

bool use_avx2 = !portable_kernels_asked() && detect_avx2();
#else
constexpr bool use_avx2 = false;
#endif

#if HAPLD_X86_VECTORS

__attribute__((target("avx2"))) inline __m256i popcount_bytes(__m256i v) {
    const __m256i lut = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 0, 1, 1, 2, 1,
                                         2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
    const __m256i low = _mm256_set1_epi8(0x0f);
    const __m256i lo = _mm256_and_si256(v, low);
    const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(v, 4), low);
    return _mm256_add_epi8(_mm256_shuffle_epi8(lut, lo), _mm256_shuffle_epi8(lut, hi));
}

__attribute__((target("avx2"))) inline int64_t sum_lanes(__m256i v) {
    return _mm256_extract_epi64(v, 0) + _mm256_extract_epi64(v, 1) + _mm256_extract_epi64(v, 2) +
           _mm256_extract_epi64(v, 3);
}

// The sums of the lanes of a, b, c and d, in that order.
__attribute__((target("avx2"))) inline __m256i sum_lanes4(__m256i a, __m256i b, __m256i c, __m256i d) {
    const __m256i ab = _mm256_add_epi64(_mm256_unpacklo_epi64(a, b), _mm256_unpackhi_epi64(a, b));
    const __m256i cd = _mm256_add_epi64(_mm256_unpacklo_epi64(c, d), _mm256_unpackhi_epi64(c, d));
    return _mm256_add_epi64(_mm256_permute2x128_si256(ab, cd, 0x20), _mm256_permute2x128_si256(ab, cd, 0x31));
}

__attribute__((target("avx2"))) inline __m256i load(const uint64_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

__attribute__((target("avx2"))) inline __m256i add_count(__m256i sum, __m256i v) {
    return _mm256_add_epi8(sum, popcount_bytes(v));
}

__attribute__((target("avx2"))) inline __m256i widen(__m256i total, __m256i bytes) {
    return _mm256_add_epi64(total, _mm256_sad_epu8(bytes, _mm256_setzero_si256()));
}

#endif

// Byte counters hold at most 8 per block, so 31 blocks fit before they are widened.
constexpr int32_t blocks_per_batch = 31;

// All nine cells of ref/het/alt against ref/het/alt, row-major (first locus major).
struct FullCounts {
    int64_t c[9] = {};
};

FullCounts full_scalar(const LocusPlanes& x, const LocusPlanes& y) {
    const uint64_t* p1[3] = {x.ref(), x.het(), x.alt()};
    const uint64_t* p2[3] = {y.ref(), y.het(), y.alt()};
    const int32_t words = std::min(x.words, y.words);
    FullCounts c;
    for (int32_t w = 0; w < words; ++w)
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) c.c[3 * i + j] += std::popcount(p1[i][w] & p2[j][w]);
    return c;
}

#if HAPLD_X86_VECTORS
__attribute__((target("avx2"))) FullCounts full_avx2(const LocusPlanes& x, const LocusPlanes& y) {
    const uint64_t* p1[3] = {x.ref(), x.het(), x.alt()};
    const uint64_t* p2[3] = {y.ref(), y.het(), y.alt()};
    const __m256i zero = _mm256_setzero_si256();
    __m256i total[9];
    for (auto& t : total) t = zero;
    const int32_t words = std::min(x.words, y.words);
    for (int32_t w = 0; w < words;) {
        const int32_t end = std::min(words, w + blocks_per_batch * plane_block_words);
        __m256i batch[9];
        for (auto& b : batch) b = zero;
        for (; w < end; w += plane_block_words) {
            const __m256i v1[3] = {load(p1[0] + w), load(p1[1] + w), load(p1[2] + w)};
            const __m256i v2[3] = {load(p2[0] + w), load(p2[1] + w), load(p2[2] + w)};
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    batch[3 * i + j] =
                        _mm256_add_epi8(batch[3 * i + j], popcount_bytes(_mm256_and_si256(v1[i], v2[j])));
        }
        for (int k = 0; k < 9; ++k) total[k] = _mm256_add_epi64(total[k], _mm256_sad_epu8(batch[k], zero));
    }
    FullCounts c;
    for (int k = 0; k < 9; ++k) c.c[k] = sum_lanes(total[k]);
    return c;
}
#endif

// Popcounts of one pair: het&het (the double heterozygotes), and the AA haplotypes, one per
// sample in a het&alt or alt&het product and two per sample in alt&alt; with `row`, the
// first locus's alt alleles among the second's typed samples; with `col`, the same the other
// way; with both, the shared samples. The margins not counted here come from lookups.
struct PairCounts {
    int64_t hh, alt_pairs, row_alts, col_alts, shared;  // left to the kernels, so a batch's array costs nothing
};

template <bool row, bool col>
PairCounts pair_counts_scalar(const LocusPlanes& x, const LocusPlanes& y) {
    const uint64_t *r1 = x.ref(), *h1 = x.het(), *a1 = x.alt();
    const uint64_t *r2 = y.ref(), *h2 = y.het(), *a2 = y.alt();
    const int32_t words = std::min(x.words, y.words);
    PairCounts c{};
    for (int32_t w = 0; w < words; ++w) {
        c.hh += std::popcount(h1[w] & h2[w]);
        c.alt_pairs += std::popcount((h1[w] & a2[w]) | (a1[w] & h2[w])) + 2 * std::popcount(a1[w] & a2[w]);
        const uint64_t typed1 = r1[w] | h1[w] | a1[w], typed2 = r2[w] | h2[w] | a2[w];
        if constexpr (row) c.row_alts += std::popcount((h1[w] | a1[w]) & typed2) + std::popcount(a1[w] & typed2);
        if constexpr (col) c.col_alts += std::popcount((h2[w] | a2[w]) & typed1) + std::popcount(a2[w] & typed1);
        if constexpr (row && col) c.shared += std::popcount(typed1 & typed2);
    }
    return c;
}

// Each byte counter gains at most 16 per block (two counts of 8 at most), so 15 blocks
// fit before the counters are widened.
constexpr int32_t pair_blocks_per_batch = 15;

#if HAPLD_X86_VECTORS
// Counters of a pair, one per count of PairCounts (those the margin ways leave unused stay 0).
struct PairLanes {
    __m256i hh, alt_pairs, row_alts, col_alts, shared;
};

__attribute__((target("avx2"))) inline PairLanes zero_lanes() {
    const __m256i zero = _mm256_setzero_si256();
    return {zero, zero, zero, zero, zero};
}

// The byte counts of the pair's planes from word `w` to `end` (at most pair_blocks_per_batch
// blocks), added to `batch`.
template <bool row, bool col>
__attribute__((target("avx2"), always_inline)) inline void pair_block_counts(const LocusPlanes& x, const LocusPlanes& y,
                                                                            int32_t w, int32_t end, PairLanes& batch) {
    const uint64_t *r1 = x.ref(), *h1 = x.het(), *a1 = x.alt();
    const uint64_t *r2 = y.ref(), *h2 = y.het(), *a2 = y.alt();
    for (; w < end; w += plane_block_words) {
        const __m256i vh1 = load(h1 + w), va1 = load(a1 + w);
        const __m256i vh2 = load(h2 + w), va2 = load(a2 + w);
        batch.hh = add_count(batch.hh, _mm256_and_si256(vh1, vh2));
        const __m256i both_alt = popcount_bytes(_mm256_and_si256(va1, va2));
        const __m256i mixed = _mm256_or_si256(_mm256_and_si256(vh1, va2), _mm256_and_si256(va1, vh2));
        batch.alt_pairs = _mm256_add_epi8(add_count(batch.alt_pairs, mixed), _mm256_add_epi8(both_alt, both_alt));
        [[maybe_unused]] const __m256i typed1 = _mm256_or_si256(load(r1 + w), _mm256_or_si256(vh1, va1));
        [[maybe_unused]] const __m256i typed2 = _mm256_or_si256(load(r2 + w), _mm256_or_si256(vh2, va2));
        if constexpr (row)
            batch.row_alts = add_count(add_count(batch.row_alts, _mm256_and_si256(_mm256_or_si256(vh1, va1), typed2)),
                                       _mm256_and_si256(va1, typed2));
        if constexpr (col)
            batch.col_alts = add_count(add_count(batch.col_alts, _mm256_and_si256(_mm256_or_si256(vh2, va2), typed1)),
                                       _mm256_and_si256(va2, typed1));
        if constexpr (row && col) batch.shared = add_count(batch.shared, _mm256_and_si256(typed1, typed2));
    }
}

// Byte counters widened into the 64-bit lanes of `total`.
__attribute__((target("avx2"))) inline void widen_lanes(PairLanes& total, const PairLanes& batch) {
    total.hh = widen(total.hh, batch.hh);
    total.alt_pairs = widen(total.alt_pairs, batch.alt_pairs);
    total.row_alts = widen(total.row_alts, batch.row_alts);
    total.col_alts = widen(total.col_alts, batch.col_alts);
    total.shared = widen(total.shared, batch.shared);
}

template <bool row, bool col>
__attribute__((target("avx2"))) PairCounts pair_counts_avx2(const LocusPlanes& x, const LocusPlanes& y) {
    constexpr int32_t batch_words = pair_blocks_per_batch * plane_block_words;
    PairLanes total = zero_lanes();
    const int32_t words = std::min(x.words, y.words);
    if (words <= batch_words) {
        // Loci of up to 3840 samples, the common case: one batch, nothing to carry.
        PairLanes batch = zero_lanes();
        pair_block_counts<row, col>(x, y, 0, words, batch);
        widen_lanes(total, batch);
    } else {
        for (int32_t w = 0; w < words; w += batch_words) {
            PairLanes batch = zero_lanes();
            pair_block_counts<row, col>(x, y, w, std::min(words, w + batch_words), batch);
            widen_lanes(total, batch);
        }
    }
    // The lanes of four totals are summed together, one vector for all.
    alignas(32) int64_t sums[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(sums),
                       sum_lanes4(total.hh, total.alt_pairs, total.row_alts, total.col_alts));
    PairCounts c{};
    c.hh = sums[0];
    c.alt_pairs = sums[1];
    c.row_alts = sums[2];
    c.col_alts = sums[3];
    if constexpr (row && col) c.shared = sum_lanes(total.shared);
    return c;
}
#endif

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

// What the EM-skip tests take from the reporting limit, read once per batch of pairs.
struct SkipLimits {
    // Far enough below the reporting limit (whose single-precision neighbour is the filter's
    // real limit) that the rounding of these tests and of the exact path cannot bridge it:
    // 0.0499 for the default 0.05.
    double below;
    // A pair with a monomorphic locus has r² 0, reported only when the limit is 0.
    bool monomorphic;
};

inline SkipLimits skip_limits() {
    const double limit = min_r_squared();
    // Below smallest_bounded_limit (see there) a pair is skipped only for a monomorphic locus.
    return {limit >= smallest_bounded_limit ? 0.998 * limit : 0.0, limit > 0};
}

// The range of a locus's alternate-allele frequency over the samples it shares with another:
// low / den to high / den. Of its typed samples at most `lost` have no genotype in the other
// locus; the frequency is lowest when the lost ones carry only alternate alleles, highest
// when they carry none, and both extremes move outward as more are lost.
struct FrequencyRange {
    double low, high, den;
};

// False when the two cannot share `min_joint` samples.
bool frequency_range(const LocusPlanes& x, const LocusPlanes& other, int32_t min_joint, FrequencyRange& out) {
    const int64_t typed = int64_t{x.ref_count} + x.het_count + x.alt_count;
    const int64_t alts = int64_t{x.het_count} + 2 * int64_t{x.alt_count};
    // The other locus has no genotype in its missing slots and in the slots past its own.
    const int64_t absent = static_cast<int64_t>(other.missing.size()) + std::max(0, x.slots - other.slots);
    const int64_t lost = std::min(absent, typed - min_joint);
    if (lost < 0) return false;
    const int64_t den = 2 * (typed - lost);
    out = {static_cast<double>(std::max<int64_t>(0, alts - 2 * lost)), static_cast<double>(std::min(alts, den)),
           static_cast<double>(den)};
    return true;
}

// True when the pair cannot be reported, from the loci's own counts alone: fewer than 40
// haplotypes in common, or r² below the limit whatever the haplotypes, for any allele
// frequencies the two can have over the samples they share. With alternate-allele odds u and
// v, r² is at most max(min(u/v, v/u), min(uv, 1/(uv))), which stays below c over the ranges
// when the range of u/v and that of uv each lie wholly below c or wholly above 1/c. Every
// product below is of whole numbers under 2^53, so exact, and c is 1 % under the EM-skip
// test's limit: whatever this rules out, tallies_may_report would reject.
bool frequencies_rule_out(const LocusPlanes& x, const LocusPlanes& y, const SkipLimits& limits, int32_t min_joint) {
    FrequencyRange a, b;
    if (!frequency_range(x, y, min_joint, a) || !frequency_range(y, x, min_joint, b)) return true;
    if (!limits.monomorphic) return false;  // at a limit of 0 every pair with enough haplotypes is reported
    const double c = 0.99 * limits.below;
    const bool ratio = a.high * (b.den - b.low) < c * b.low * (a.den - a.high) ||
                       c * a.low * (b.den - b.high) > b.high * (a.den - a.low);
    if (!ratio) return false;
    return a.high * b.high < c * (a.den - a.high) * (b.den - b.high) ||
           c * a.low * b.low > (a.den - a.low) * (b.den - b.low);
}

// Looking up each missing slot of the other locus costs about a slot; a popcount pass over
// the planes about a word. Below this many missing slots the lookups are cheaper than the
// two passes that give a margin otherwise.
int64_t lookup_limit(const LocusPlanes& x) { return std::min<int64_t>(x.words / 2 - 4, lost_field_limit); }

// The same test as r_squared_below_limit in whole numbers, for tallies without a code of 2:
// with T haplotypes and s1, s2 reference alleles, D = cis / T² and the r² denominator is
// den / T⁴.
bool r_squared_below_limit_counts(const HaplotypeTallies& t, const SkipLimits& limits) {
    const int64_t total = t.total;
    const int64_t s1 = t.rr + t.ra + t.h;
    const int64_t s2 = t.rr + t.ar + t.h;
    const double den = static_cast<double>(s1 * s2) * static_cast<double>((total - s1) * (total - s2));
    if (den == 0) return limits.monomorphic;
    const double cis = static_cast<double>((t.h + t.rr) * total - s1 * s2);
    const double trans = static_cast<double>(t.rr * total - s1 * s2);
    return std::max(cis * cis, trans * trans) < limits.below * den;
}

void below_limit(const HaplotypeTallies& tallies, int32_t paired, PairStats& out) {
    out = PairStats{};
    out.haplotype_total = tallies.total;
    out.paired_samples = paired;
}

bool tallies_may_report(const HaplotypeTallies& tallies, const SkipLimits& limits = skip_limits()) {
    return tallies.total >= min_haplotype_total && !r_squared_below_limit_counts(tallies, limits);
}

void stats_from_tallies_bounded(const HaplotypeTallies& tallies, PairStats& out) {
    if (!tallies_may_report(tallies)) {
        below_limit(tallies, tallies.total < min_haplotype_total ? 0 : tallies.total / 2, out);
        return;
    }
    stats_from_tallies(tallies, em_trans_fraction(tallies), out);
}

// The EM for four tallies at once, in vector lanes: every lane takes the steps of
// em_trans_fraction in the same order, so each gives the same bits as the scalar loop.
// A lane that has converged keeps its estimate while the others go on.
#if HAPLD_X86_VECTORS
struct EmLanes {
    __m256d h, rr, aa, ra, ar, f, previous;
};

// One count of four tallies, in the lanes of a vector. Sums of such lanes are whole numbers
// far below 2^53, so exact: the doubles of the sums of the counts.
__attribute__((target("avx2"))) inline __m256d count_lanes(const HaplotypeTallies* t, int32_t HaplotypeTallies::*count) {
    return _mm256_setr_pd(t[0].*count, t[1].*count, t[2].*count, t[3].*count);
}

__attribute__((target("avx2"))) inline EmLanes em_lanes(const HaplotypeTallies* t) {
    return {count_lanes(t, &HaplotypeTallies::h),  count_lanes(t, &HaplotypeTallies::rr),
            count_lanes(t, &HaplotypeTallies::aa), count_lanes(t, &HaplotypeTallies::ra),
            count_lanes(t, &HaplotypeTallies::ar), _mm256_set1_pd(0.5),
            _mm256_set1_pd(2.0)};
}

// One pass for the lanes still moving (|f - previous| > 0.0001); false when none is.
__attribute__((target("avx2"))) inline bool em_pass(EmLanes& e) {
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256d change = _mm256_andnot_pd(_mm256_set1_pd(-0.0), _mm256_sub_pd(e.f, e.previous));
    const __m256d active = _mm256_cmp_pd(change, _mm256_set1_pd(0.0001), _CMP_GT_OQ);
    if (_mm256_movemask_pd(active) == 0) return false;
    const __m256d hf = _mm256_mul_pd(e.h, e.f);
    const __m256d x = _mm256_mul_pd(_mm256_add_pd(hf, e.ar), _mm256_add_pd(e.ra, hf));
    const __m256d h_rest = _mm256_mul_pd(e.h, _mm256_sub_pd(one, e.f));
    const __m256d y = _mm256_mul_pd(_mm256_add_pd(e.rr, h_rest), _mm256_add_pd(h_rest, e.aa));
    const __m256d sum = _mm256_add_pd(x, y);
    const __m256d next =
        _mm256_blendv_pd(_mm256_div_pd(x, sum), half, _mm256_cmp_pd(sum, _mm256_setzero_pd(), _CMP_EQ_OQ));
    e.previous = _mm256_blendv_pd(e.previous, e.f, active);
    e.f = _mm256_blendv_pd(e.f, next, active);
    return true;
}

__attribute__((target("avx2"))) void em_four(const HaplotypeTallies* t, double* out) {
    EmLanes e = em_lanes(t);
    while (em_pass(e)) {
    }
    _mm256_storeu_pd(out, e.f);
}

// Two groups of four in one loop, so that the division of one need not wait for the other.
__attribute__((target("avx2"))) void em_eight(const HaplotypeTallies* t, double* out) {
    EmLanes a = em_lanes(t), b = em_lanes(t + 4);
    for (;;) {
        const bool a_moving = em_pass(a);
        const bool b_moving = em_pass(b);
        if (!a_moving && !b_moving) break;
    }
    _mm256_storeu_pd(out, a.f);
    _mm256_storeu_pd(out + 4, b.f);
}

// stats_from_tallies for four tallies at once: the same operations in the same order in
// each lane, so the same bits.
__attribute__((target("avx2"))) void stats_four(const HaplotypeTallies* t, const double* fractions, PairStats* out) {
    const __m256d total = count_lanes(t, &HaplotypeTallies::total);
    const __m256d h = count_lanes(t, &HaplotypeTallies::h);
    const __m256d rr = count_lanes(t, &HaplotypeTallies::rr);
    const __m256d rr_h = _mm256_add_pd(rr, h);
    const __m256d s1 = _mm256_add_pd(rr_h, count_lanes(t, &HaplotypeTallies::ra));
    const __m256d s2 = _mm256_add_pd(rr_h, count_lanes(t, &HaplotypeTallies::ar));
    const __m256d f = _mm256_loadu_pd(fractions);
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d zero = _mm256_setzero_pd();
    const __m256d p1 = _mm256_div_pd(s1, total);
    const __m256d p2 = _mm256_div_pd(s2, total);
    const __m256d q1 = _mm256_sub_pd(one, p1);
    const __m256d q2 = _mm256_sub_pd(one, p2);
    const __m256d p_rr = _mm256_div_pd(_mm256_add_pd(_mm256_mul_pd(h, _mm256_sub_pd(one, f)), rr), total);
    const __m256d pp = _mm256_mul_pd(p1, p2);
    const __m256d d = _mm256_sub_pd(p_rr, pp);
    const __m256d denominator = _mm256_mul_pd(_mm256_mul_pd(pp, q1), q2);
    const __m256d r_squared = _mm256_blendv_pd(zero, _mm256_div_pd(_mm256_mul_pd(d, d), denominator),
                                               _mm256_cmp_pd(denominator, zero, _CMP_NEQ_UQ));
    const __m256d qq = _mm256_mul_pd(q1, q2);
    const __m256d pq = _mm256_mul_pd(p1, q2);
    const __m256d qp = _mm256_mul_pd(q1, p2);
    const __m256d below = _mm256_blendv_pd(qq, pp, _mm256_cmp_pd(qq, pp, _CMP_GT_OQ));
    const __m256d above = _mm256_blendv_pd(qp, pq, _mm256_cmp_pd(qp, pq, _CMP_GT_OQ));
    __m256d d_max = _mm256_blendv_pd(zero, above, _mm256_cmp_pd(d, zero, _CMP_GT_OQ));
    d_max = _mm256_blendv_pd(d_max, below, _mm256_cmp_pd(d, zero, _CMP_LT_OQ));
    const __m256d d_prime = _mm256_blendv_pd(zero, _mm256_div_pd(d, d_max), _mm256_cmp_pd(d_max, zero, _CMP_NEQ_UQ));
    alignas(32) double lanes[4][4];
    _mm256_store_pd(lanes[0], d);
    _mm256_store_pd(lanes[1], r_squared);
    _mm256_store_pd(lanes[2], f);
    _mm256_store_pd(lanes[3], d_prime);
    for (int k = 0; k < 4; ++k) {
        out[k].d_value = lanes[0][k];
        out[k].r_squared = lanes[1][k];
        out[k].trans_fraction = lanes[2][k];
        out[k].haplotype_total = t[k].total;
        out[k].d_prime = lanes[3][k];
        out[k].paired_samples = t[k].total / 2;
    }
}
#endif

}  // namespace

void stats_from_tallies_batch(const HaplotypeTallies* tallies, const double* fractions, int32_t count,
                              PairStats* out) {
    int32_t i = 0;
#if HAPLD_X86_VECTORS
    if (use_avx2)
        for (; i + 4 <= count; i += 4) stats_four(tallies + i, fractions + i, out + i);
#endif
    for (; i < count; ++i) stats_from_tallies(tallies[i], fractions[i], out[i]);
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
    if (!use_avx2) {
        for (int32_t i = 0; i < count; ++i) out[i] = em_trans_fraction(tallies[i]);
        return;
    }
#if HAPLD_X86_VECTORS
    int32_t i = 0;
    for (; i + 8 <= count; i += 8) em_eight(tallies + i, out + i);
    for (; i + 4 <= count; i += 4) em_four(tallies + i, out + i);
    if (i == count) return;
    // The last one to three fill a group of four, the spare lanes repeating the last.
    HaplotypeTallies rest[4];
    double rest_out[4];
    for (int32_t k = 0; k < 4; ++k) rest[k] = tallies[std::min(i + k, count - 1)];
    em_four(rest, rest_out);
    for (int32_t k = 0; i + k < count; ++k) out[i + k] = rest_out[k];
#endif
}

bool planes_use_avx2() { return use_avx2; }

bool planes_select_avx2(bool wanted) {
#if HAPLD_X86_VECTORS
    use_avx2 = wanted && detect_avx2();
#else
    (void)wanted;
#endif
    return use_avx2;
}

void planes_histogram(const LocusPlanes& first, const LocusPlanes& second, PairHistogram& histogram) {
#if HAPLD_X86_VECTORS
    const FullCounts c = use_avx2 ? full_avx2(first, second) : full_scalar(first, second);
#else
    const FullCounts c = full_scalar(first, second);
#endif
    static constexpr uint8_t codes[3] = {code_ref_ref, code_het, code_alt_alt};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            histogram.cell[pair_code(codes[i], codes[j])] += static_cast<int32_t>(c.c[3 * i + j]);
}

// True when r² stays clearly below the reporting limit for every EM estimate in [0, 1]:
// r² is convex in the estimate, so one of the two extreme phases bounds it.
static bool r_squared_below_limit(const HaplotypeTallies& tallies, double first_freq, double second_freq) {
    const double p1 = first_freq;
    const double p2 = second_freq;
    const double denominator = ((p1 * p2) * (1 - p1)) * (1 - p2);
    const SkipLimits limits = skip_limits();
    if (denominator == 0) return limits.monomorphic;
    const double per_haplotype = 1.0 / static_cast<double>(tallies.total);
    const double all_cis = (static_cast<double>(tallies.h) + tallies.rr) * per_haplotype - p1 * p2;
    const double all_trans = static_cast<double>(tallies.rr) * per_haplotype - p1 * p2;
    return std::max(all_cis * all_cis, all_trans * all_trans) < limits.below * denominator;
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
    if (r_squared_below_limit(tallies, p1, p2)) {
        below_limit(tallies, paired, out);
        return;
    }
    const double f = em_trans_fraction(tallies);
    finish_pair_stats(tallies, f, p1, p2, paired, out);
}

namespace {

// How a pair's margins are found: each from lookups of the other locus's missing slots when
// they are few (and this locus has no slots past the other's), else from popcounts.
struct MarginWays {
    uint8_t bits;  // 1: the row margin by lookup; 2: the column margin by lookup
    bool row_by_lookup() const { return bits & 1; }
    bool col_by_lookup() const { return bits & 2; }
};

MarginWays margin_ways(const LocusPlanes& first, const LocusPlanes& second) {
    const int64_t limit = lookup_limit(first);
    const bool row = static_cast<int64_t>(second.missing.size()) <= limit && first.slots <= second.slots;
    const bool col = static_cast<int64_t>(first.missing.size()) <= limit && second.slots <= first.slots;
    return {static_cast<uint8_t>(row | col << 1)};
}

template <bool avx2, bool row, bool col>
PairCounts kernel_counts(const LocusPlanes& x, const LocusPlanes& y) {
#if HAPLD_X86_VECTORS
    if constexpr (avx2) return pair_counts_avx2<row, col>(x, y);
    else return pair_counts_scalar<row, col>(x, y);
#else
    static_assert(!avx2, "the vector kernels are compiled out");
    return pair_counts_scalar<row, col>(x, y);
#endif
}

// The popcounts the margin ways leave to the kernel.
template <bool avx2>
PairCounts pair_counts(const LocusPlanes& first, const LocusPlanes& second, MarginWays ways) {
    switch (ways.bits) {
    case 3: return kernel_counts<avx2, false, false>(first, second);
    case 1: return kernel_counts<avx2, false, true>(first, second);
    case 2: return kernel_counts<avx2, true, false>(first, second);
    default: return kernel_counts<avx2, true, true>(first, second);
    }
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
#if HAPLD_X86_VECTORS
    const PairCounts counts = use_avx2 ? pair_counts<true>(first, second, ways) : pair_counts<false>(first, second, ways);
#else
    const PairCounts counts = pair_counts<false>(first, second, ways);
#endif
    return pair_tallies(first, second, ways, counts);
}

}  // namespace

void planes_pair_stats(const LocusPlanes& first, const LocusPlanes& second, PairStats& out) {
    stats_from_tallies_bounded(planes_pair_tallies(first, second), out);
}

bool planes_pair_may_report(const LocusPlanes& first, const LocusPlanes& second, HaplotypeTallies& tallies) {
    tallies = planes_pair_tallies(first, second);
    return tallies_may_report(tallies);
}

namespace {

#if HAPLD_X86_VECTORS
// Totals below which the vector test in doubles is exact.
constexpr int32_t exact_total_limit = 1 << 26;

// tallies_may_report of four tallies given by field, in vector lanes, as four bits. In doubles
// every product and difference below is a whole number under 2^53 for totals under
// exact_total_limit, so exact, and each result has the bits of the test in whole numbers.
__attribute__((target("avx2"))) inline unsigned may_report_lanes(__m256d total, __m256d rr, __m256d h, __m256d ra,
                                                                 __m256d ar, const SkipLimits& limits) {
    const __m256d cis_count = _mm256_add_pd(rr, h);
    const __m256d s1 = _mm256_add_pd(cis_count, ra);
    const __m256d s2 = _mm256_add_pd(cis_count, ar);
    const __m256d zero = _mm256_setzero_pd();
    const __m256d s1s2 = _mm256_mul_pd(s1, s2);
    const __m256d den = _mm256_mul_pd(s1s2, _mm256_mul_pd(_mm256_sub_pd(total, s1), _mm256_sub_pd(total, s2)));
    const __m256d cis = _mm256_sub_pd(_mm256_mul_pd(cis_count, total), s1s2);
    const __m256d trans = _mm256_sub_pd(_mm256_mul_pd(rr, total), s1s2);
    const __m256d larger = _mm256_max_pd(_mm256_mul_pd(cis, cis), _mm256_mul_pd(trans, trans));
    const __m256d monomorphic = _mm256_and_pd(_mm256_cmp_pd(den, zero, _CMP_EQ_OQ),
                                              _mm256_castsi256_pd(_mm256_set1_epi64x(-int64_t{limits.monomorphic})));
    const __m256d below = _mm256_or_pd(monomorphic,
                                       _mm256_cmp_pd(larger, _mm256_mul_pd(_mm256_set1_pd(limits.below), den), _CMP_LT_OQ));
    const __m256d enough = _mm256_cmp_pd(total, _mm256_set1_pd(min_haplotype_total), _CMP_GE_OQ);
    return static_cast<unsigned>(_mm256_movemask_pd(_mm256_andnot_pd(below, enough)));
}

// The same of four tallies; larger totals take the test in whole numbers.
__attribute__((target("avx2"))) unsigned may_report_four(const HaplotypeTallies* t, const SkipLimits& limits) {
    if (std::max({t[0].total, t[1].total, t[2].total, t[3].total}) >= exact_total_limit) {
        unsigned keep = 0;
        for (int k = 0; k < 4; ++k) keep |= static_cast<unsigned>(tallies_may_report(t[k], limits)) << k;
        return keep;
    }
    return may_report_lanes(count_lanes(t, &HaplotypeTallies::total), count_lanes(t, &HaplotypeTallies::rr),
                            count_lanes(t, &HaplotypeTallies::h), count_lanes(t, &HaplotypeTallies::ra),
                            count_lanes(t, &HaplotypeTallies::ar), limits);
}

#endif

// The tallies of a batch, the kernels chosen once for all of it. Each pair's margins are
// finished right after its popcounts, while the partner's planes are still in cache.
template <bool avx2>
void batch_tallies(const LocusPlanes& anchor, const LocusPlanes* const* partners, int32_t count,
                   HaplotypeTallies* tallies) {
    constexpr int32_t ahead = 2;
    for (int32_t i = 0; i < count; ++i) {
        if (i + ahead < count) {
            const LocusPlanes& next = *partners[i + ahead];
            const char* bits = reinterpret_cast<const char*>(next.bits.data());
            const size_t bytes = next.bits.size() * sizeof(uint64_t);
            for (size_t b = 0; b < bytes; b += 64) __builtin_prefetch(bits + b);
            if (!next.missing.empty()) __builtin_prefetch(next.missing.data() + next.missing.size() - 1);
        }
        const LocusPlanes& partner = *partners[i];
        const MarginWays way = margin_ways(anchor, partner);
        tallies[i] = pair_tallies(anchor, partner, way, pair_counts<avx2>(anchor, partner, way));
    }
}

// The tallies of those of `count` pairs that may be reported move to the front of `tallies`,
// in order, their `index` to `reportable`; returns how many.
int32_t keep_reportable(HaplotypeTallies* tallies, const int32_t* index, int32_t count, int32_t* reportable,
                        const SkipLimits& limits) {
    int32_t n = 0;  // never passes k
    const auto keep = [&](int32_t k, bool may_report) {
        tallies[n] = tallies[k];
        reportable[n] = index[k];
        n += may_report;
    };
    int32_t k = 0;
#if HAPLD_X86_VECTORS
    if (use_avx2)
        for (; k + 4 <= count; k += 4) {
            const unsigned four = may_report_four(tallies + k, limits);
            for (int32_t j = 0; j < 4; ++j) keep(k + j, (four >> j) & 1);
        }
#endif
    for (; k < count; ++k) keep(k, tallies_may_report(tallies[k], limits));
    return n;
}

}  // namespace

int32_t planes_pairs_may_report(const LocusPlanes& anchor, const LocusPlanes* const* partners, int32_t count,
                                HaplotypeTallies* tallies, int32_t* reportable) {
    const SkipLimits limits = skip_limits();
    // The partners whose loci's own counts already rule the pair out take no popcounts. The
    // rule costs about what the popcounts of 1000 samples do, so smaller loci do without it.
    constexpr int32_t rule_min_words = 16;
    const bool rule = anchor.words >= rule_min_words;
    int32_t index[planes_batch_limit];
    const LocusPlanes* kept[planes_batch_limit];
    int32_t m = 0;
    for (int32_t i = 0; i < count; ++i) {
        index[m] = i;
        kept[m] = partners[i];
        m += !(rule && frequencies_rule_out(anchor, *partners[i], limits, min_haplotype_total / 2));
    }
#if HAPLD_X86_VECTORS
    if (use_avx2) batch_tallies<true>(anchor, kept, m, tallies);
    else batch_tallies<false>(anchor, kept, m, tallies);
#else
    batch_tallies<false>(anchor, kept, m, tallies);
#endif
    return keep_reportable(tallies, index, m, reportable, limits);
}

bool planes_frequencies_rule_out(const LocusPlanes& first, const LocusPlanes& second, int32_t min_joint_samples) {
    return frequencies_rule_out(first, second, skip_limits(), min_joint_samples);
}

void planes_reportable_stats(const HaplotypeTallies* tallies, int32_t count, PairStats* stats) {
    double fractions[planes_batch_limit];
    em_trans_fractions(tallies, count, fractions);
    stats_from_tallies_batch(tallies, fractions, count, stats);
}

int32_t planes_pairs_stats(const LocusPlanes& anchor, const LocusPlanes* const* partners, int32_t count,
                           PairStats* stats, int32_t* reportable) {
    HaplotypeTallies tallies[planes_batch_limit];
    const int32_t n = planes_pairs_may_report(anchor, partners, count, tallies, reportable);
    planes_reportable_stats(tallies, n, stats);
    return n;
}

#if HAPLD_X86_VECTORS
namespace {
__attribute__((target("avx2"))) inline __m256d four_counts(const int32_t* counts) {
    return _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(counts)));
}

// The bits of the first `count` tallies, four at a time (count a multiple of four).
__attribute__((target("avx2"))) uint64_t lanes_may_report_avx2(const TallyLanes& t, int32_t count,
                                                               const SkipLimits& limits) {
    uint64_t mask = 0;
    for (int32_t k = 0; k < count; k += 4)
        mask |= uint64_t{may_report_lanes(four_counts(t.total + k), four_counts(t.rr + k), four_counts(t.h + k),
                                          four_counts(t.ra + k), four_counts(t.ar + k), limits)}
                << k;
    return mask;
}
}  // namespace
#endif

uint64_t planes_lanes_may_report(const TallyLanes& t, int32_t count) {
    const SkipLimits limits = skip_limits();
    uint64_t mask = 0;
    int32_t k = 0;
#if HAPLD_X86_VECTORS
    if (use_avx2 && *std::max_element(t.total, t.total + count) < exact_total_limit) {
        k = count / 4 * 4;
        mask = lanes_may_report_avx2(t, k, limits);
    }
#endif
    for (; k < count; ++k) mask |= uint64_t{tallies_may_report(t.at(k), limits)} << k;
    return mask;
}

}  // namespace hapld

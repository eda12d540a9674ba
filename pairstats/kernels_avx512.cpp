// The AVX-512 kernel set (F, BW and VL, with VPOPCNTDQ): 512-bit popcounts of the planes,
// eight lanes of doubles for the EM, the statistics and the EM-skip test, 64 codes a step in
// the packing, carry-save adders of ternary logic in the sweep. This file alone is compiled with those extensions' flags; as in the AVX2 file,
// every helper has internal linkage and no shared inline function or template is used here.
#include "pairstats/kernel_table.hpp"

#include <immintrin.h>

namespace hapld {

namespace {

static_assert(sizeof(HaplotypeTallies) == 6 * sizeof(int32_t), "tallies are read as six int32 fields");

int32_t min_of(int32_t a, int32_t b) { return a < b ? a : b; }

// ---- the pair popcounts ----

// The sums of the lanes of a, b, c and d, in that order.
__m256i sum_lanes4(__m512i a, __m512i b, __m512i c, __m512i d) {
    // 128-bit lane k of ab: a's and b's words 2k and 2k + 1 summed; of cd, the same of c and d.
    const __m512i ab = _mm512_add_epi64(_mm512_unpacklo_epi64(a, b), _mm512_unpackhi_epi64(a, b));
    const __m512i cd = _mm512_add_epi64(_mm512_unpacklo_epi64(c, d), _mm512_unpackhi_epi64(c, d));
    // Lanes: ab 0+1, ab 2+3, cd 0+1, cd 2+3.
    const __m512i halves = _mm512_add_epi64(_mm512_shuffle_i64x2(ab, cd, _MM_SHUFFLE(2, 0, 2, 0)),
                                            _mm512_shuffle_i64x2(ab, cd, _MM_SHUFFLE(3, 1, 3, 1)));
    // Lanes: ab 0+1, cd 0+1, ab 2+3, cd 2+3; the two halves summed are a, b, c, d.
    const __m512i ordered = _mm512_shuffle_i64x2(halves, halves, _MM_SHUFFLE(3, 1, 2, 0));
    return _mm256_add_epi64(_mm512_castsi512_si256(ordered), _mm512_extracti64x4_epi64(ordered, 1));
}

__m512i count(__m512i v) { return _mm512_popcnt_epi64(v); }

// Counters of a pair in 64-bit lanes, one per count of PairCounts (those not asked for stay 0).
struct PairLanes {
    __m512i hh, alt_pairs, row_alts, col_alts, shared;
};

// The counts of the words of `mask` from word `w` of the pair's planes, added to `c`.
template <bool row, bool col>
__attribute__((always_inline)) inline void add_block(const uint64_t* r1, const uint64_t* h1, const uint64_t* a1,
                                                     const uint64_t* r2, const uint64_t* h2, const uint64_t* a2,
                                                     int32_t w, __mmask8 mask, PairLanes& c) {
    const __m512i vh1 = _mm512_maskz_loadu_epi64(mask, h1 + w), va1 = _mm512_maskz_loadu_epi64(mask, a1 + w);
    const __m512i vh2 = _mm512_maskz_loadu_epi64(mask, h2 + w), va2 = _mm512_maskz_loadu_epi64(mask, a2 + w);
    c.hh = _mm512_add_epi64(c.hh, count(_mm512_and_si512(vh1, vh2)));
    const __m512i mixed = _mm512_or_si512(_mm512_and_si512(vh1, va2), _mm512_and_si512(va1, vh2));
    const __m512i both_alt = count(_mm512_and_si512(va1, va2));
    c.alt_pairs = _mm512_add_epi64(_mm512_add_epi64(c.alt_pairs, count(mixed)), _mm512_add_epi64(both_alt, both_alt));
    if constexpr (row || col) {
        const __m512i typed1 = _mm512_or_si512(_mm512_maskz_loadu_epi64(mask, r1 + w), _mm512_or_si512(vh1, va1));
        const __m512i typed2 = _mm512_or_si512(_mm512_maskz_loadu_epi64(mask, r2 + w), _mm512_or_si512(vh2, va2));
        if constexpr (row)
            c.row_alts = _mm512_add_epi64(
                c.row_alts, _mm512_add_epi64(count(_mm512_and_si512(_mm512_or_si512(vh1, va1), typed2)),
                                             count(_mm512_and_si512(va1, typed2))));
        if constexpr (col)
            c.col_alts = _mm512_add_epi64(
                c.col_alts, _mm512_add_epi64(count(_mm512_and_si512(_mm512_or_si512(vh2, va2), typed1)),
                                             count(_mm512_and_si512(va2, typed1))));
        if constexpr (row && col) c.shared = _mm512_add_epi64(c.shared, count(_mm512_and_si512(typed1, typed2)));
    }
}

template <bool row, bool col>
PairCounts counts_of_pair(const PlaneRef& x, const PlaneRef& y) {
    const uint64_t *r1 = x.bits, *h1 = r1 + x.words, *a1 = h1 + x.words;
    const uint64_t *r2 = y.bits, *h2 = r2 + y.words, *a2 = h2 + y.words;
    const int32_t words = min_of(x.words, y.words);
    const __m512i zero = _mm512_setzero_si512();
    PairLanes c{zero, zero, zero, zero, zero};
    int32_t w = 0;
    for (; w + 8 <= words; w += 8) add_block<row, col>(r1, h1, a1, r2, h2, a2, w, 0xff, c);
    // Planes come in blocks of four words: the rest is none or one such block.
    if (w < words) add_block<row, col>(r1, h1, a1, r2, h2, a2, w, static_cast<__mmask8>((1u << (words - w)) - 1), c);
    alignas(32) int64_t sums[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(sums), sum_lanes4(c.hh, c.alt_pairs, c.row_alts, c.col_alts));
    PairCounts out{};
    out.hh = sums[0];
    out.alt_pairs = sums[1];
    out.row_alts = sums[2];
    out.col_alts = sums[3];
    if constexpr (row && col) out.shared = _mm512_reduce_add_epi64(c.shared);
    return out;
}

void pair_counts(const PlaneRef& anchor, const PlaneRef* partners, const uint8_t* margins, int32_t n,
                 PairCounts* out) {
    constexpr int32_t ahead = 2;
    for (int32_t i = 0; i < n; ++i) {
        if (i + ahead < n) {
            const PlaneRef& next = partners[i + ahead];
            const char* bits = reinterpret_cast<const char*>(next.bits);
            const size_t bytes = 3 * static_cast<size_t>(next.words) * sizeof(uint64_t);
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

void full_counts(const PlaneRef& x, const PlaneRef& y, int64_t* cells) {
    const uint64_t* p1[3] = {x.bits, x.bits + x.words, x.bits + 2 * static_cast<size_t>(x.words)};
    const uint64_t* p2[3] = {y.bits, y.bits + y.words, y.bits + 2 * static_cast<size_t>(y.words)};
    __m512i total[9];
    for (int k = 0; k < 9; ++k) total[k] = _mm512_setzero_si512();
    const int32_t words = min_of(x.words, y.words);
    for (int32_t w = 0; w < words; w += 8) {
        const __mmask8 mask = words - w >= 8 ? 0xff : static_cast<__mmask8>((1u << (words - w)) - 1);
        __m512i v1[3], v2[3];
        for (int i = 0; i < 3; ++i) {
            v1[i] = _mm512_maskz_loadu_epi64(mask, p1[i] + w);
            v2[i] = _mm512_maskz_loadu_epi64(mask, p2[i] + w);
        }
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                total[3 * i + j] = _mm512_add_epi64(total[3 * i + j], count(_mm512_and_si512(v1[i], v2[j])));
    }
    for (int k = 0; k < 9; ++k) cells[k] = _mm512_reduce_add_epi64(total[k]);
}

// ---- packing codes into planes ----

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

PackedRun pack_run(const uint8_t* codes, int32_t n) {
    if (n < 64) return portable_pack_run(codes, n);
    const __m512i v = _mm512_loadu_si512(codes);
    const uint64_t ref = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(code_ref_ref));
    const uint64_t het = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(code_het));
    const uint64_t alt = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(code_alt_alt));
    const uint64_t none = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(0xff)));
    PackedRun run{};
    run.ref = ref;
    run.het = het;
    run.alt = alt;
    run.odd = (ref | het | alt | none) != ~uint64_t{0};
    // An odd code is no genotype in the kinds, as in the portable run.
    const uint64_t absent = ~(ref | het | alt);
    run.kinds_low = kinds_of(static_cast<uint32_t>(het), static_cast<uint32_t>(alt), static_cast<uint32_t>(absent));
    run.kinds_high = kinds_of(static_cast<uint32_t>(het >> 32), static_cast<uint32_t>(alt >> 32),
                              static_cast<uint32_t>(absent >> 32));
    return run;
}

// ---- eight tallies in the lanes of doubles ----

// The offsets, in int32 fields, of tallies first, first + 1, ... of a group of `n` (at most
// 8): the spare lanes repeat the last tally.
__m256i tally_offsets(int32_t n) {
    alignas(32) int32_t at[8];
    for (int32_t k = 0; k < 8; ++k) at[k] = 6 * min_of(k, n - 1);
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(at));
}

// Eight tallies as they lie in memory, 48 int32 fields in three vectors, and where each lane's
// tally starts among them.
struct TallyGroup {
    __m512i r0, r1, r2, start;
};

// The first `n` (at most 8) tallies from `t`; the spare lanes repeat the last.
TallyGroup load_group(const HaplotypeTallies* t, int32_t n) {
    const int32_t* p = reinterpret_cast<const int32_t*>(t);
    const int32_t fields = 6 * n;
    const auto part = [&](int32_t from) {
        const int32_t k = fields - from;
        const __mmask16 mask = k >= 16 ? 0xffff : k <= 0 ? 0 : static_cast<__mmask16>((1u << k) - 1);
        return _mm512_maskz_loadu_epi32(mask, p + from);
    };
    return {part(0), part(16), part(32), _mm512_zextsi256_si512(tally_offsets(n))};
}

// One field of the eight tallies as doubles (exact, as the fields are int32), picked out of
// the three vectors by permutes rather than gathered from memory.
__m512d field_lanes(const TallyGroup& g, int field) {
    const __m512i at = _mm512_add_epi32(g.start, _mm512_set1_epi32(field));
    const __m512i low = _mm512_permutex2var_epi32(g.r0, at, g.r1);
    const __m512i high = _mm512_permutexvar_epi32(at, g.r2);
    const __m512i v = _mm512_mask_blend_epi32(_mm512_cmpge_epi32_mask(at, _mm512_set1_epi32(32)), low, high);
    return _mm512_cvtepi32_pd(_mm512_castsi512_si256(v));
}

constexpr int field_rr = 0, field_aa = 1, field_ra = 2, field_ar = 3, field_h = 4, field_total = 5;

// tallies_may_report of eight tallies given by field, as eight bits. In doubles every product
// and difference below is a whole number under 2^53 for totals under exact_total_limit, so
// exact, and each result has the bits of the test in whole numbers.
__mmask8 may_report_lanes(__m512d total, __m512d rr, __m512d h, __m512d ra, __m512d ar, const SkipLimits& limits) {
    const __m512d cis_count = _mm512_add_pd(rr, h);
    const __m512d s1 = _mm512_add_pd(cis_count, ra);
    const __m512d s2 = _mm512_add_pd(cis_count, ar);
    const __m512d s1s2 = _mm512_mul_pd(s1, s2);
    const __m512d den = _mm512_mul_pd(s1s2, _mm512_mul_pd(_mm512_sub_pd(total, s1), _mm512_sub_pd(total, s2)));
    const __m512d cis = _mm512_sub_pd(_mm512_mul_pd(cis_count, total), s1s2);
    const __m512d trans = _mm512_sub_pd(_mm512_mul_pd(rr, total), s1s2);
    const __m512d larger = _mm512_max_pd(_mm512_mul_pd(cis, cis), _mm512_mul_pd(trans, trans));
    const __mmask8 monomorphic =
        limits.monomorphic ? _mm512_cmp_pd_mask(den, _mm512_setzero_pd(), _CMP_EQ_OQ) : __mmask8{0};
    const __mmask8 below =
        monomorphic | _mm512_cmp_pd_mask(larger, _mm512_mul_pd(_mm512_set1_pd(limits.below), den), _CMP_LT_OQ);
    const __mmask8 enough = _mm512_cmp_pd_mask(total, _mm512_set1_pd(min_haplotype_total), _CMP_GE_OQ);
    return static_cast<__mmask8>(enough & ~below);
}

uint64_t tallies_may_report(const HaplotypeTallies* t, int32_t n, const SkipLimits& limits) {
    uint64_t mask = 0;
    for (int32_t k = 0; k < n; k += 8) {
        const HaplotypeTallies* group = t + k;
        const int32_t in_group = min_of(8, n - k);
        bool exact = true;
        for (int32_t j = 0; j < in_group; ++j) exact &= group[j].total < exact_total_limit;
        // Larger totals take the test in whole numbers.
        if (!exact) {
            mask |= portable_tallies_may_report(group, in_group, limits) << k;
            continue;
        }
        const TallyGroup at = load_group(group, in_group);
        const __mmask8 bits = may_report_lanes(field_lanes(at, field_total), field_lanes(at, field_rr),
                                               field_lanes(at, field_h), field_lanes(at, field_ra),
                                               field_lanes(at, field_ar), limits);
        mask |= uint64_t{static_cast<uint8_t>(bits & ((1u << in_group) - 1))} << k;
    }
    return mask;
}

__m512d eight_counts(const int32_t* counts) {
    return _mm512_cvtepi32_pd(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(counts)));
}

uint64_t lanes_may_report(const TallyLanes& t, int32_t n, const SkipLimits& limits) {
    int32_t k = 0;
    __mmask16 large = 0;
    for (; k + 16 <= n; k += 16)
        large |= _mm512_cmpge_epi32_mask(_mm512_loadu_si512(t.total + k), _mm512_set1_epi32(exact_total_limit));
    for (; k < n; ++k) large |= t.total[k] >= exact_total_limit;
    if (large) return portable_lanes_may_report(t, n, limits);
    uint64_t mask = 0;
    k = 0;
    for (; k + 8 <= n; k += 8)
        mask |= uint64_t{may_report_lanes(eight_counts(t.total + k), eight_counts(t.rr + k), eight_counts(t.h + k),
                                          eight_counts(t.ra + k), eight_counts(t.ar + k), limits)}
                << k;
    for (; k < n; ++k) {
        const HaplotypeTallies one{t.rr[k], t.aa[k], t.ra[k], t.ar[k], t.h[k], t.total[k]};
        mask |= portable_tallies_may_report(&one, 1, limits) << k;
    }
    return mask;
}

// The EM for eight tallies at once: every lane takes the steps of em_trans_fraction in the
// same order, so each gives the same bits as the scalar loop. A lane that has converged keeps
// its estimate while the others go on.
struct EmLanes {
    __m512d h, rr, aa, ra, ar, f, previous;
};

EmLanes em_lanes(const HaplotypeTallies* t, int32_t n) {
    const TallyGroup at = load_group(t, n);
    return {field_lanes(at, field_h),  field_lanes(at, field_rr), field_lanes(at, field_aa),
            field_lanes(at, field_ra), field_lanes(at, field_ar), _mm512_set1_pd(0.5),
            _mm512_set1_pd(2.0)};
}

// One pass for the lanes still moving (|f - previous| > 0.0001); false when none is.
__attribute__((always_inline)) inline bool em_pass(EmLanes& e) {
    const __m512d one = _mm512_set1_pd(1.0);
    const __m512d change = _mm512_abs_pd(_mm512_sub_pd(e.f, e.previous));
    const __mmask8 active = _mm512_cmp_pd_mask(change, _mm512_set1_pd(0.0001), _CMP_GT_OQ);
    if (active == 0) return false;
    const __m512d hf = _mm512_mul_pd(e.h, e.f);
    const __m512d x = _mm512_mul_pd(_mm512_add_pd(hf, e.ar), _mm512_add_pd(e.ra, hf));
    const __m512d h_rest = _mm512_mul_pd(e.h, _mm512_sub_pd(one, e.f));
    const __m512d y = _mm512_mul_pd(_mm512_add_pd(e.rr, h_rest), _mm512_add_pd(h_rest, e.aa));
    const __m512d sum = _mm512_add_pd(x, y);
    const __mmask8 empty = _mm512_cmp_pd_mask(sum, _mm512_setzero_pd(), _CMP_EQ_OQ);
    const __m512d next = _mm512_mask_blend_pd(empty, _mm512_div_pd(x, sum), _mm512_set1_pd(0.5));
    e.previous = _mm512_mask_blend_pd(active, e.previous, e.f);
    e.f = _mm512_mask_blend_pd(active, e.f, next);
    return true;
}

// The EM of `n` tallies (at most 8 per group) in `groups` groups of lanes taken in one loop:
// a pass is a chain of dependent steps ending in a division, so that the groups' chains
// overlap where one alone would wait.
template <int groups>
void em_groups(const HaplotypeTallies* tallies, int32_t n, double* out) {
    EmLanes e[groups];
    for (int k = 0; k < groups; ++k) e[k] = em_lanes(tallies + 8 * k, min_of(8, n - 8 * k));
    for (;;) {
        bool moving = false;
        for (int k = 0; k < groups; ++k) moving |= em_pass(e[k]);
        if (!moving) break;
    }
    for (int k = 0; k < groups; ++k)
        _mm512_mask_storeu_pd(out + 8 * k, static_cast<__mmask8>((1u << min_of(8, n - 8 * k)) - 1), e[k].f);
}

// A batch's tallies in one loop, up to 64 (eight groups): the loop runs until its slowest lane
// has converged, and two loops of 32 would each wait for their own slowest. On the batches of
// W1's pairs with no r2 limit it takes 0.8 to 0.9 of the time of loops of four groups, though
// the lanes beyond the registers are kept in memory.
void em_fractions(const HaplotypeTallies* tallies, int32_t n, double* out) {
    int32_t i = 0;
    for (; i + 64 <= n; i += 64) em_groups<8>(tallies + i, 64, out + i);
    const int32_t rest = n - i;
    switch ((rest + 7) / 8) {
    case 8: em_groups<8>(tallies + i, rest, out + i); break;
    case 7: em_groups<7>(tallies + i, rest, out + i); break;
    case 6: em_groups<6>(tallies + i, rest, out + i); break;
    case 5: em_groups<5>(tallies + i, rest, out + i); break;
    case 4: em_groups<4>(tallies + i, rest, out + i); break;
    case 3: em_groups<3>(tallies + i, rest, out + i); break;
    case 2: em_groups<2>(tallies + i, rest, out + i); break;
    case 1: em_groups<1>(tallies + i, rest, out + i); break;
    default: break;
    }
}

// stats_from_tallies for eight tallies at once: the same operations in the same order in
// each lane, so the same bits.
void stats_eight(const HaplotypeTallies* t, const double* fractions, int32_t n, PairStats* out) {
    const TallyGroup at = load_group(t, n);
    const __m512d total = field_lanes(at, field_total);
    const __m512d h = field_lanes(at, field_h);
    const __m512d rr = field_lanes(at, field_rr);
    const __m512d rr_h = _mm512_add_pd(rr, h);
    const __m512d s1 = _mm512_add_pd(rr_h, field_lanes(at, field_ra));
    const __m512d s2 = _mm512_add_pd(rr_h, field_lanes(at, field_ar));
    const __mmask8 in_group = static_cast<__mmask8>((1u << n) - 1);
    // Spare lanes take an estimate of 0.5: their results are not stored.
    const __m512d f = _mm512_mask_loadu_pd(_mm512_set1_pd(0.5), in_group, fractions);
    const __m512d one = _mm512_set1_pd(1.0);
    const __m512d zero = _mm512_setzero_pd();
    const __m512d p1 = _mm512_div_pd(s1, total);
    const __m512d p2 = _mm512_div_pd(s2, total);
    const __m512d q1 = _mm512_sub_pd(one, p1);
    const __m512d q2 = _mm512_sub_pd(one, p2);
    const __m512d p_rr = _mm512_div_pd(_mm512_add_pd(_mm512_mul_pd(h, _mm512_sub_pd(one, f)), rr), total);
    const __m512d pp = _mm512_mul_pd(p1, p2);
    const __m512d d = _mm512_sub_pd(p_rr, pp);
    const __m512d denominator = _mm512_mul_pd(_mm512_mul_pd(pp, q1), q2);
    const __m512d r_squared = _mm512_maskz_div_pd(_mm512_cmp_pd_mask(denominator, zero, _CMP_NEQ_UQ),
                                                  _mm512_mul_pd(d, d), denominator);
    const __m512d qq = _mm512_mul_pd(q1, q2);
    const __m512d pq = _mm512_mul_pd(p1, q2);
    const __m512d qp = _mm512_mul_pd(q1, p2);
    const __m512d below = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(qq, pp, _CMP_GT_OQ), qq, pp);
    const __m512d above = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(qp, pq, _CMP_GT_OQ), qp, pq);
    __m512d d_max = _mm512_maskz_mov_pd(_mm512_cmp_pd_mask(d, zero, _CMP_GT_OQ), above);
    d_max = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(d, zero, _CMP_LT_OQ), d_max, below);
    const __m512d d_prime = _mm512_maskz_div_pd(_mm512_cmp_pd_mask(d_max, zero, _CMP_NEQ_UQ), d, d_max);
    alignas(64) double lanes[4][8];
    _mm512_store_pd(lanes[0], d);
    _mm512_store_pd(lanes[1], r_squared);
    _mm512_store_pd(lanes[2], f);
    _mm512_store_pd(lanes[3], d_prime);
    for (int32_t k = 0; k < n; ++k) {
        out[k].d_value = lanes[0][k];
        out[k].r_squared = lanes[1][k];
        out[k].trans_fraction = lanes[2][k];
        out[k].haplotype_total = t[k].total;
        out[k].d_prime = lanes[3][k];
        out[k].paired_samples = t[k].total / 2;
    }
}

void stats_batch(const HaplotypeTallies* tallies, const double* fractions, int32_t n, PairStats* out) {
    for (int32_t i = 0; i < n; i += 8) stats_eight(tallies + i, fractions + i, min_of(8, n - i), out + i);
}

// ---- the sweep ----

// Byte counters of the three planes' 64 lanes, one vector each.
struct LaneBytes {
    __m512i plane[3];
};

// Adds `weight` to the byte counter of every set bit of the first three words of `bits`: a
// masked add per plane, the word itself the mask.
__attribute__((always_inline)) inline void add_weighted(LaneBytes& bytes, __m256i bits, int weight) {
    const __m512i w = _mm512_set1_epi8(static_cast<char>(weight));
    const __mmask64 het = static_cast<uint64_t>(_mm256_extract_epi64(bits, 0));
    const __mmask64 alt = static_cast<uint64_t>(_mm256_extract_epi64(bits, 1));
    const __mmask64 typed = static_cast<uint64_t>(_mm256_extract_epi64(bits, 2));
    bytes.plane[0] = _mm512_mask_add_epi8(bytes.plane[0], het, bytes.plane[0], w);
    bytes.plane[1] = _mm512_mask_add_epi8(bytes.plane[1], alt, bytes.plane[1], w);
    bytes.plane[2] = _mm512_mask_add_epi8(bytes.plane[2], typed, bytes.plane[2], w);
}

// The same for one row read from memory, of weight 1.
__attribute__((always_inline)) inline void add_row(LaneBytes& bytes, const uint64_t* row) {
    const __m512i one = _mm512_set1_epi8(1);
    for (int p = 0; p < 3; ++p) bytes.plane[p] = _mm512_mask_add_epi8(bytes.plane[p], row[p], bytes.plane[p], one);
}

// Adds the byte counters to `out` and clears them.
__attribute__((always_inline)) inline void widen_bytes(LaneBytes& bytes, int32_t (*out)[64]) {
    // The extract takes its quarter as a constant.
    const auto add_quarter = [&](int32_t* at, __m128i quarter) {
        _mm512_storeu_si512(at, _mm512_add_epi32(_mm512_loadu_si512(at), _mm512_cvtepu8_epi32(quarter)));
    };
    for (int p = 0; p < 3; ++p) {
        add_quarter(out[p], _mm512_extracti32x4_epi32(bytes.plane[p], 0));
        add_quarter(out[p] + 16, _mm512_extracti32x4_epi32(bytes.plane[p], 1));
        add_quarter(out[p] + 32, _mm512_extracti32x4_epi32(bytes.plane[p], 2));
        add_quarter(out[p] + 48, _mm512_extracti32x4_epi32(bytes.plane[p], 3));
        bytes.plane[p] = _mm512_setzero_si512();
    }
}

// Carry-save adder: the sum of a, b and c, bit by bit, as high (twos: their majority) and low
// (ones: their parity), one ternary-logic instruction each.
__attribute__((always_inline)) inline void csa(__m256i& high, __m256i& low, __m256i a, __m256i b, __m256i c) {
    high = _mm256_ternarylogic_epi64(a, b, c, 0xe8);
    low = _mm256_ternarylogic_epi64(a, b, c, 0x96);
}

__attribute__((always_inline)) inline __m256i load_row(const uint64_t* rows, int32_t slot) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows + 4 * static_cast<size_t>(slot)));
}

// Eight rows into the adders' ones, twos and fours; what carries out of the fours, in `eights`.
__attribute__((always_inline)) inline void add_eight_rows(const uint64_t* rows, const int32_t* s, __m256i& ones,
                                                          __m256i& twos, __m256i& fours, __m256i& eights) {
    __m256i twos_a, twos_b, fours_a, fours_b;
    csa(twos_a, ones, ones, load_row(rows, s[0]), load_row(rows, s[1]));
    csa(twos_b, ones, ones, load_row(rows, s[2]), load_row(rows, s[3]));
    csa(fours_a, twos, twos, twos_a, twos_b);
    csa(twos_a, ones, ones, load_row(rows, s[4]), load_row(rows, s[5]));
    csa(twos_b, ones, ones, load_row(rows, s[6]), load_row(rows, s[7]));
    csa(fours_b, twos, twos, twos_a, twos_b);
    csa(eights, fours, fours, fours_a, fours_b);
}

// How many of the ascending `slots` lie below `limit`.
size_t count_below(const int32_t* slots, size_t n, int32_t limit) {
    size_t low = 0, high = n;
    while (low < high) {
        const size_t mid = low + (high - low) / 2;
        if (slots[mid] < limit) low = mid + 1;
        else high = mid;
    }
    return low;
}

// The rows of the listed slots summed per lane, 16 rows at a time through carry-save adders,
// what carries out of them added to byte counters by masked adds.
void sweep_list(const int32_t* slots, size_t listed, const uint64_t* rows, int32_t row_count, int32_t (*out)[64]) {
    // Slots past the columns' own have empty rows: the list is ascending, so it ends there.
    const size_t n = count_below(slots, listed, row_count);
    if (n == 0) return;
    const __m256i zero = _mm256_setzero_si256();
    LaneBytes bytes;
    for (int p = 0; p < 3; ++p) bytes.plane[p] = _mm512_setzero_si512();
    __m256i ones = zero, twos = zero, fours = zero, eights = zero;
    // Each block adds at most 16 to a byte counter: 15 blocks fit before they are widened.
    constexpr int blocks_per_widen = 15;
    int blocks = 0;
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m256i eights_a, eights_b, sixteens;
        add_eight_rows(rows, slots + i, ones, twos, fours, eights_a);
        add_eight_rows(rows, slots + i + 8, ones, twos, fours, eights_b);
        csa(sixteens, eights, eights, eights_a, eights_b);
        add_weighted(bytes, sixteens, 16);
        if (++blocks == blocks_per_widen) {
            widen_bytes(bytes, out);
            blocks = 0;
        }
    }
    // What the adders still hold (when a block ran), and the last rows one at a time: at most
    // 8 + 4 + 2 + 1 and 15 more on a counter of at most 14 blocks' 224.
    if (i > 0) {
        add_weighted(bytes, eights, 8);
        add_weighted(bytes, fours, 4);
        add_weighted(bytes, twos, 2);
        add_weighted(bytes, ones, 1);
    }
    for (; i < n; ++i) add_row(bytes, rows + 4 * static_cast<size_t>(slots[i]));
    widen_bytes(bytes, out);
}

// portable_lane_tallies, 16 lanes at a time in whole numbers.
void lane_tallies(const SweepSums& s, TallyLanes& t) {
    const int32_t(*n)[3][64] = s.n;
    for (int32_t l = 0; l < 64; l += 16) {
        const auto at = [&](const int32_t* p) { return _mm512_loadu_si512(p + l); };
        const __m512i own[3] = {at(s.het), at(s.alt), at(s.typed)};
        __m512i listed[3][3];
        for (int list = 0; list < 3; ++list)
            for (int k = 0; k < 3; ++k) listed[list][k] = at(n[list][k]);
        __m512i rest[3];
        for (int k = 0; k < 3; ++k)
            rest[k] = _mm512_sub_epi32(_mm512_sub_epi32(_mm512_sub_epi32(own[k], listed[0][k]), listed[1][k]),
                                       listed[2][k]);
        const auto source = [&](int from, int k) { return from == 2 ? rest[k] : listed[from][k]; };
        const __m512i hh = source(s.het_from, 0);
        const __m512i alt_alt = source(s.alt_from, 1);
        const __m512i alt_pairs = _mm512_add_epi32(_mm512_add_epi32(source(s.het_from, 1), source(s.alt_from, 0)),
                                                   _mm512_add_epi32(alt_alt, alt_alt));
        const __m512i alt_typed = source(s.alt_from, 2);
        const __m512i first_alts = _mm512_add_epi32(source(s.het_from, 2), _mm512_add_epi32(alt_typed, alt_typed));
        const __m512i alts_left = _mm512_sub_epi32(own[1], listed[2][1]);
        const __m512i second_alts =
            _mm512_add_epi32(_mm512_sub_epi32(own[0], listed[2][0]), _mm512_add_epi32(alts_left, alts_left));
        const __m512i typed_left = _mm512_sub_epi32(own[2], listed[2][2]);
        const __m512i total = _mm512_add_epi32(typed_left, typed_left);
        const __m512i ar = _mm512_sub_epi32(_mm512_sub_epi32(first_alts, alt_pairs), hh);
        const __m512i ra = _mm512_sub_epi32(_mm512_sub_epi32(second_alts, alt_pairs), hh);
        const __m512i rr = _mm512_sub_epi32(
            _mm512_sub_epi32(_mm512_sub_epi32(_mm512_sub_epi32(total, ra), ar), alt_pairs), _mm512_add_epi32(hh, hh));
        _mm512_storeu_si512(t.h + l, hh);
        _mm512_storeu_si512(t.aa + l, alt_pairs);
        _mm512_storeu_si512(t.ar + l, ar);
        _mm512_storeu_si512(t.ra + l, ra);
        _mm512_storeu_si512(t.total + l, total);
        _mm512_storeu_si512(t.rr + l, rr);
    }
}

// ---- GT values ----

// 32 samples a step: a value is the reference when it is 2 or 3 and the first alternate when
// 4 or 5; everything else (missing, a later alternate, the end of a shorter vector) leaves the
// sample without a genotype.
int32_t gt_byte_codes(const int8_t* values, int32_t samples, uint8_t* codes, bool& alternate) {
    const __m512i even = _mm512_set1_epi8(static_cast<char>(0xfe));
    const __m512i two = _mm512_set1_epi8(2), three = _mm512_set1_epi8(3), four = _mm512_set1_epi8(4);
    const __m512i one = _mm512_set1_epi8(1), invalid = _mm512_set1_epi8(static_cast<char>(0x80));
    const __m512i low_byte = _mm512_set1_epi16(0x00ff), two_16 = _mm512_set1_epi16(2);
    __mmask64 seen = 0;
    int32_t i = 0;
    for (; i + 32 <= samples; i += 32) {
        const __m512i v = _mm512_loadu_si512(values + 2 * i);
        seen |= _mm512_cmpgt_epi8_mask(v, three);
        const __m512i allele = _mm512_and_si512(v, even);
        // 0 for the reference, 1 for the alternate, 0x80 for anything else: the sum of a
        // sample's two is 0, 1 or 2 when both are alleles, 0x80 or more otherwise.
        __m512i weight = _mm512_mask_mov_epi8(invalid, _mm512_cmpeq_epi8_mask(allele, two), _mm512_setzero_si512());
        weight = _mm512_mask_mov_epi8(weight, _mm512_cmpeq_epi8_mask(allele, four), one);
        const __m512i sum = _mm512_add_epi16(_mm512_and_si512(weight, low_byte), _mm512_srli_epi16(weight, 8));
        // 0, 1, 2 become codes 0, 1, 3; anything more, no genotype.
        const __m512i code = _mm512_or_si512(sum, _mm512_srli_epi16(sum, 1));
        const __m512i code_or_none = _mm512_mask_mov_epi16(code, _mm512_cmpgt_epi16_mask(sum, two_16), low_byte);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(codes + i), _mm512_cvtepi16_epi8(code_or_none));
    }
    alternate = seen != 0;
    return i;
}

// ---- the phased double heterozygotes ----

PhasedDoubleHets count_phased_double_hets(PhasedHets first, PhasedHets second) {
    const int32_t words = min_of(first.words, second.words);
    __m512i both = _mm512_setzero_si512(), trans = both;
    for (int32_t w = 0; w < words; w += 8) {
        const __mmask8 mask = words - w >= 8 ? __mmask8(0xff) : __mmask8((1u << (words - w)) - 1);
        const auto at = [&](const uint64_t* p) { return _mm512_maskz_loadu_epi64(mask, p + w); };
        const __m512i shared = _mm512_and_si512(at(first.phased), at(second.phased));
        both = _mm512_add_epi64(both, count(shared));
        trans = _mm512_add_epi64(
            trans, count(_mm512_and_si512(shared, _mm512_xor_si512(at(first.alt_first), at(second.alt_first)))));
    }
    const int64_t shared = _mm512_reduce_add_epi64(both), apart = _mm512_reduce_add_epi64(trans);
    return {static_cast<int32_t>(shared - apart), static_cast<int32_t>(apart)};
}

}  // namespace

const KernelTable avx512_kernel_table = {
    KernelSet::avx512, pack_run,    pair_counts, full_counts,     tallies_may_report,
    lanes_may_report,  em_fractions, stats_batch, sweep_list, lane_tallies, gt_byte_codes,
    count_phased_double_hets, 64,
};

}  // namespace hapld

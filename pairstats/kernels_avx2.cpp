// The AVX2 kernel set. This file alone is compiled with -mavx2; every helper here has internal
// linkage and no template or inline function of a shared header is used (see kernel_table.hpp),
// so that nothing built for AVX2 can stand in for code the other sets run.
#include "pairstats/kernel_table.hpp"

#include <immintrin.h>

namespace hapld {

namespace {

int32_t min_of(int32_t a, int32_t b) { return a < b ? a : b; }

// ---- the pair popcounts ----

__m256i popcount_bytes(__m256i v) {
    const __m256i lut = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 0, 1, 1, 2, 1,
                                         2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
    const __m256i low = _mm256_set1_epi8(0x0f);
    const __m256i lo = _mm256_and_si256(v, low);
    const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(v, 4), low);
    return _mm256_add_epi8(_mm256_shuffle_epi8(lut, lo), _mm256_shuffle_epi8(lut, hi));
}

int64_t sum_lanes(__m256i v) {
    return _mm256_extract_epi64(v, 0) + _mm256_extract_epi64(v, 1) + _mm256_extract_epi64(v, 2) +
           _mm256_extract_epi64(v, 3);
}

// The sums of the lanes of a, b, c and d, in that order.
__m256i sum_lanes4(__m256i a, __m256i b, __m256i c, __m256i d) {
    const __m256i ab = _mm256_add_epi64(_mm256_unpacklo_epi64(a, b), _mm256_unpackhi_epi64(a, b));
    const __m256i cd = _mm256_add_epi64(_mm256_unpacklo_epi64(c, d), _mm256_unpackhi_epi64(c, d));
    return _mm256_add_epi64(_mm256_permute2x128_si256(ab, cd, 0x20), _mm256_permute2x128_si256(ab, cd, 0x31));
}

__m256i load(const uint64_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

__m256i add_count(__m256i sum, __m256i v) { return _mm256_add_epi8(sum, popcount_bytes(v)); }

__m256i widen(__m256i total, __m256i bytes) {
    return _mm256_add_epi64(total, _mm256_sad_epu8(bytes, _mm256_setzero_si256()));
}

// Each byte counter gains at most 16 per block (two counts of 8 at most), so 15 blocks
// fit before the counters are widened.
constexpr int32_t pair_blocks_per_batch = 15;
constexpr int32_t block_words = 4;

// Counters of a pair, one per count of PairCounts (those not asked for stay 0).
struct PairLanes {
    __m256i hh, alt_pairs, row_alts, col_alts, shared;
};

PairLanes zero_lanes() {
    const __m256i zero = _mm256_setzero_si256();
    return {zero, zero, zero, zero, zero};
}

// The byte counts of the pair's planes from word `w` to `end` (at most pair_blocks_per_batch
// blocks), added to `batch`.
template <bool row, bool col>
__attribute__((always_inline)) inline void pair_block_counts(const PlaneRef& x, const PlaneRef& y, int32_t w,
                                                             int32_t end, PairLanes& batch) {
    const uint64_t *r1 = x.bits, *h1 = r1 + x.words, *a1 = h1 + x.words;
    const uint64_t *r2 = y.bits, *h2 = r2 + y.words, *a2 = h2 + y.words;
    for (; w < end; w += block_words) {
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
void widen_lanes(PairLanes& total, const PairLanes& batch) {
    total.hh = widen(total.hh, batch.hh);
    total.alt_pairs = widen(total.alt_pairs, batch.alt_pairs);
    total.row_alts = widen(total.row_alts, batch.row_alts);
    total.col_alts = widen(total.col_alts, batch.col_alts);
    total.shared = widen(total.shared, batch.shared);
}

template <bool row, bool col>
PairCounts counts_of_pair(const PlaneRef& x, const PlaneRef& y) {
    constexpr int32_t batch_words = pair_blocks_per_batch * block_words;
    PairLanes total = zero_lanes();
    const int32_t words = min_of(x.words, y.words);
    if (words <= batch_words) {
        // Loci of up to 3840 samples, the common case: one batch, nothing to carry.
        PairLanes batch = zero_lanes();
        pair_block_counts<row, col>(x, y, 0, words, batch);
        widen_lanes(total, batch);
    } else {
        for (int32_t w = 0; w < words; w += batch_words) {
            PairLanes batch = zero_lanes();
            pair_block_counts<row, col>(x, y, w, min_of(words, w + batch_words), batch);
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

void pair_counts(const PlaneRef& anchor, const PlaneRef* partners, const uint8_t* margins, int32_t count,
                 PairCounts* out) {
    constexpr int32_t ahead = 2;
    for (int32_t i = 0; i < count; ++i) {
        if (i + ahead < count) {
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

// Byte counters hold at most 8 per block, so 31 blocks fit before they are widened.
constexpr int32_t full_blocks_per_batch = 31;

void full_counts(const PlaneRef& x, const PlaneRef& y, int64_t* cells) {
    const uint64_t* p1[3] = {x.bits, x.bits + x.words, x.bits + 2 * static_cast<size_t>(x.words)};
    const uint64_t* p2[3] = {y.bits, y.bits + y.words, y.bits + 2 * static_cast<size_t>(y.words)};
    const __m256i zero = _mm256_setzero_si256();
    __m256i total[9];
    for (auto& t : total) t = zero;
    const int32_t words = min_of(x.words, y.words);
    for (int32_t w = 0; w < words;) {
        const int32_t end = min_of(words, w + full_blocks_per_batch * block_words);
        __m256i batch[9];
        for (auto& b : batch) b = zero;
        for (; w < end; w += block_words) {
            const __m256i v1[3] = {load(p1[0] + w), load(p1[1] + w), load(p1[2] + w)};
            const __m256i v2[3] = {load(p2[0] + w), load(p2[1] + w), load(p2[2] + w)};
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    batch[3 * i + j] =
                        _mm256_add_epi8(batch[3 * i + j], popcount_bytes(_mm256_and_si256(v1[i], v2[j])));
        }
        for (int k = 0; k < 9; ++k) total[k] = _mm256_add_epi64(total[k], _mm256_sad_epu8(batch[k], zero));
    }
    for (int k = 0; k < 9; ++k) cells[k] = sum_lanes(total[k]);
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

uint32_t equal_mask(__m256i codes, uint8_t value) {
    return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(codes, _mm256_set1_epi8(static_cast<char>(value)))));
}

PackedRun pack_run(const uint8_t* codes, int32_t count) {
    if (count < 64) return portable_pack_run(codes, count);
    PackedRun run{};
    uint32_t ref[2], het[2], alt[2], none[2];
    for (int half = 0; half < 2; ++half) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(codes + 32 * half));
        ref[half] = equal_mask(v, code_ref_ref);
        het[half] = equal_mask(v, code_het);
        alt[half] = equal_mask(v, code_alt_alt);
        none[half] = equal_mask(v, 0xff);
        run.odd |= (ref[half] | het[half] | alt[half] | none[half]) != ~uint32_t{0};
    }
    run.ref = ref[0] | uint64_t{ref[1]} << 32;
    run.het = het[0] | uint64_t{het[1]} << 32;
    run.alt = alt[0] | uint64_t{alt[1]} << 32;
    // An odd code is no genotype in the kinds, as in the portable run.
    run.kinds_low = kinds_of(het[0], alt[0], ~(ref[0] | het[0] | alt[0]));
    run.kinds_high = kinds_of(het[1], alt[1], ~(ref[1] | het[1] | alt[1]));
    return run;
}

// ---- the EM-skip test ----

// One count of four tallies, in the lanes of a vector. Sums of such lanes are whole numbers
// far below 2^53, so exact: the doubles of the sums of the counts.
__m256d count_lanes(const HaplotypeTallies* t, int32_t HaplotypeTallies::*count) {
    return _mm256_setr_pd(t[0].*count, t[1].*count, t[2].*count, t[3].*count);
}

// tallies_may_report of four tallies given by field, in vector lanes, as four bits. In doubles
// every product and difference below is a whole number under 2^53 for totals under
// exact_total_limit, so exact, and each result has the bits of the test in whole numbers.
unsigned may_report_lanes(__m256d total, __m256d rr, __m256d h, __m256d ra, __m256d ar, const SkipLimits& limits) {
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

uint64_t tallies_may_report(const HaplotypeTallies* t, int32_t count, const SkipLimits& limits) {
    uint64_t mask = 0;
    int32_t k = 0;
    for (; k + 4 <= count; k += 4) {
        const HaplotypeTallies* four = t + k;
        const bool exact = four[0].total < exact_total_limit && four[1].total < exact_total_limit &&
                           four[2].total < exact_total_limit && four[3].total < exact_total_limit;
        // Larger totals take the test in whole numbers.
        const uint64_t bits =
            exact ? may_report_lanes(count_lanes(four, &HaplotypeTallies::total), count_lanes(four, &HaplotypeTallies::rr),
                                     count_lanes(four, &HaplotypeTallies::h), count_lanes(four, &HaplotypeTallies::ra),
                                     count_lanes(four, &HaplotypeTallies::ar), limits)
                  : portable_tallies_may_report(four, 4, limits);
        mask |= bits << k;
    }
    if (k < count) mask |= portable_tallies_may_report(t + k, count - k, limits) << k;
    return mask;
}

__m256d four_counts(const int32_t* counts) {
    return _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(counts)));
}

uint64_t lanes_may_report(const TallyLanes& t, int32_t count, const SkipLimits& limits) {
    int32_t largest = 0;
    for (int32_t k = 0; k < count; ++k) largest = t.total[k] > largest ? t.total[k] : largest;
    if (largest >= exact_total_limit) return portable_lanes_may_report(t, count, limits);
    uint64_t mask = 0;
    int32_t k = 0;
    for (; k + 4 <= count; k += 4)
        mask |= uint64_t{may_report_lanes(four_counts(t.total + k), four_counts(t.rr + k), four_counts(t.h + k),
                                          four_counts(t.ra + k), four_counts(t.ar + k), limits)}
                << k;
    for (; k < count; ++k) {
        const HaplotypeTallies one{t.rr[k], t.aa[k], t.ra[k], t.ar[k], t.h[k], t.total[k]};
        mask |= portable_tallies_may_report(&one, 1, limits) << k;
    }
    return mask;
}

// ---- the EM and the statistics ----

// The EM for four tallies at once, in vector lanes: every lane takes the steps of
// em_trans_fraction in the same order, so each gives the same bits as the scalar loop.
// A lane that has converged keeps its estimate while the others go on.
struct EmLanes {
    __m256d h, rr, aa, ra, ar, f, previous;
};

EmLanes em_lanes(const HaplotypeTallies* t) {
    return {count_lanes(t, &HaplotypeTallies::h),  count_lanes(t, &HaplotypeTallies::rr),
            count_lanes(t, &HaplotypeTallies::aa), count_lanes(t, &HaplotypeTallies::ra),
            count_lanes(t, &HaplotypeTallies::ar), _mm256_set1_pd(0.5),
            _mm256_set1_pd(2.0)};
}

// One pass for the lanes still moving (|f - previous| > 0.0001); false when none is.
__attribute__((always_inline)) inline bool em_pass(EmLanes& e) {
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

void em_four(const HaplotypeTallies* t, double* out) {
    EmLanes e = em_lanes(t);
    while (em_pass(e)) {
    }
    _mm256_storeu_pd(out, e.f);
}

// Two groups of four in one loop, so that the division of one need not wait for the other.
void em_eight(const HaplotypeTallies* t, double* out) {
    EmLanes a = em_lanes(t), b = em_lanes(t + 4);
    for (;;) {
        const bool a_moving = em_pass(a);
        const bool b_moving = em_pass(b);
        if (!a_moving && !b_moving) break;
    }
    _mm256_storeu_pd(out, a.f);
    _mm256_storeu_pd(out + 4, b.f);
}

void em_fractions(const HaplotypeTallies* tallies, int32_t count, double* out) {
    int32_t i = 0;
    for (; i + 8 <= count; i += 8) em_eight(tallies + i, out + i);
    for (; i + 4 <= count; i += 4) em_four(tallies + i, out + i);
    if (i == count) return;
    // The last one to three fill a group of four, the spare lanes repeating the last.
    HaplotypeTallies rest[4];
    double rest_out[4];
    for (int32_t k = 0; k < 4; ++k) rest[k] = tallies[min_of(i + k, count - 1)];
    em_four(rest, rest_out);
    for (int32_t k = 0; i + k < count; ++k) out[i + k] = rest_out[k];
}

// stats_from_tallies for four tallies at once: the same operations in the same order in
// each lane, so the same bits.
void stats_four(const HaplotypeTallies* t, const double* fractions, PairStats* out) {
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

void stats_batch(const HaplotypeTallies* tallies, const double* fractions, int32_t count, PairStats* out) {
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) stats_four(tallies + i, fractions + i, out + i);
    portable_stats_batch(tallies + i, fractions + i, count - i, out + i);
}

// ---- the sweep ----

// The bits of `word` as 64 bytes: 0xff where a bit is set, in two vectors (bits 0-31, 32-63).
__attribute__((always_inline)) inline void expand(uint64_t word, __m256i& low, __m256i& high) {
    const __m256i v = _mm256_set1_epi64x(static_cast<long long>(word));
    const __m256i bit = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201ULL));
    const __m256i pick_low = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2,
                                              3, 3, 3, 3, 3, 3, 3, 3);
    const __m256i pick_high = _mm256_setr_epi8(4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6,
                                               7, 7, 7, 7, 7, 7, 7, 7);
    low = _mm256_cmpeq_epi8(_mm256_and_si256(_mm256_shuffle_epi8(v, pick_low), bit), bit);
    high = _mm256_cmpeq_epi8(_mm256_and_si256(_mm256_shuffle_epi8(v, pick_high), bit), bit);
}

// Byte counters of the three planes' 64 lanes.
struct LaneBytes {
    __m256i low[3], high[3];
};

// Adds `weight` to the byte counter of every set bit of the first three words of `bits`.
__attribute__((always_inline)) inline void add_weighted(LaneBytes& bytes, __m256i bits, int weight) {
    alignas(32) uint64_t words[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(words), bits);
    const __m256i w = _mm256_set1_epi8(static_cast<char>(weight));
    for (int p = 0; p < 3; ++p) {
        __m256i low, high;
        expand(words[p], low, high);
        bytes.low[p] = _mm256_add_epi8(bytes.low[p], _mm256_and_si256(low, w));
        bytes.high[p] = _mm256_add_epi8(bytes.high[p], _mm256_and_si256(high, w));
    }
}

__attribute__((always_inline)) inline void clear_bytes(LaneBytes& bytes) {
    for (int p = 0; p < 3; ++p) bytes.low[p] = bytes.high[p] = _mm256_setzero_si256();
}

// Adds the byte counters to `out` and clears them.
__attribute__((always_inline)) inline void widen_bytes(LaneBytes& bytes, int32_t (*out)[64]) {
    for (int p = 0; p < 3; ++p) {
        alignas(32) uint8_t b[64];
        _mm256_store_si256(reinterpret_cast<__m256i*>(b), bytes.low[p]);
        _mm256_store_si256(reinterpret_cast<__m256i*>(b + 32), bytes.high[p]);
        for (int l = 0; l < 64; ++l) out[p][l] += b[l];
    }
    clear_bytes(bytes);
}

// Carry-save adder: the sum of a, b and c, bit by bit, as high (twos) and low (ones).
__attribute__((always_inline)) inline void csa(__m256i& high, __m256i& low, __m256i a, __m256i b, __m256i c) {
    const __m256i u = _mm256_xor_si256(a, b);
    high = _mm256_or_si256(_mm256_and_si256(a, b), _mm256_and_si256(u, c));
    low = _mm256_xor_si256(u, c);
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

int32_t gt_byte_codes(const int8_t* values, int32_t samples, uint8_t* codes, bool& alternate) {
    const __m256i even = _mm256_set1_epi8(static_cast<char>(0xfe));
    const __m256i two = _mm256_set1_epi8(2), three = _mm256_set1_epi8(3), four = _mm256_set1_epi8(4);
    const __m256i one = _mm256_set1_epi8(1), invalid = _mm256_set1_epi8(static_cast<char>(0x80));
    const __m256i low_byte = _mm256_set1_epi16(0x00ff), two_16 = _mm256_set1_epi16(2);
    __m256i seen = _mm256_setzero_si256();
    int32_t i = 0;
    for (; i + 16 <= samples; i += 16) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + 2 * i));
        seen = _mm256_or_si256(seen, _mm256_cmpgt_epi8(v, three));
        const __m256i allele = _mm256_and_si256(v, even);
        const __m256i is_ref = _mm256_cmpeq_epi8(allele, two);
        const __m256i is_alt = _mm256_cmpeq_epi8(allele, four);
        // 0 for the reference, 1 for the alternate, 0x80 for anything else: the sum of a
        // sample's two is 0, 1 or 2 when both are alleles, 0x80 or more otherwise.
        const __m256i weight = _mm256_or_si256(_mm256_and_si256(is_alt, one),
                                               _mm256_andnot_si256(_mm256_or_si256(is_ref, is_alt), invalid));
        const __m256i sum = _mm256_add_epi16(_mm256_and_si256(weight, low_byte), _mm256_srli_epi16(weight, 8));
        // 0, 1, 2 become codes 0, 1, 3.
        const __m256i code = _mm256_or_si256(sum, _mm256_srli_epi16(sum, 1));
        const __m256i code_or_none = _mm256_or_si256(code, _mm256_and_si256(_mm256_cmpgt_epi16(sum, two_16), low_byte));
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(code_or_none, code_or_none), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(codes + i), _mm256_castsi256_si128(packed));
    }
    alternate = _mm256_movemask_epi8(seen) != 0;
    return i;
}

// The rows of the listed slots summed per lane, 16 rows at a time through carry-save adders
// (the three planes of a row side by side in one vector), so that a row costs a load and
// about one adder instead of the expansion of each of its planes.
void sweep_list(const int32_t* slots, size_t listed, const uint64_t* rows, int32_t row_count,
                     int32_t (*out)[64]) {
    // Slots past the columns' own have empty rows: the list is ascending, so it ends there.
    const size_t n = count_below(slots, listed, row_count);
    if (n == 0) return;
    const __m256i zero = _mm256_setzero_si256();
    LaneBytes bytes;
    clear_bytes(bytes);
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
    for (; i < n; ++i) add_weighted(bytes, load_row(rows, slots[i]), 1);
    widen_bytes(bytes, out);
}

// ---- the phased double heterozygotes ----

PhasedDoubleHets count_phased_double_hets(PhasedHets first, PhasedHets second) {
    const int32_t words = min_of(first.words, second.words);
    __m256i both = _mm256_setzero_si256(), trans = both;
    const auto add = [&](__m256i phased1, __m256i phased2, __m256i alt1, __m256i alt2) {
        const __m256i shared = _mm256_and_si256(phased1, phased2);
        both = widen(both, popcount_bytes(shared));
        trans = widen(trans, popcount_bytes(_mm256_and_si256(shared, _mm256_xor_si256(alt1, alt2))));
    };
    int32_t w = 0;
    for (; w + block_words <= words; w += block_words)
        add(load(first.phased + w), load(second.phased + w), load(first.alt_first + w), load(second.alt_first + w));
    if (w < words) {
        // The last words alone: a lane past them reads nothing.
        const __m256i lanes = _mm256_cmpgt_epi64(_mm256_set1_epi64x(words - w), _mm256_setr_epi64x(0, 1, 2, 3));
        const auto tail = [&](const uint64_t* p) {
            return _mm256_maskload_epi64(reinterpret_cast<const long long*>(p + w), lanes);
        };
        add(tail(first.phased), tail(second.phased), tail(first.alt_first), tail(second.alt_first));
    }
    const int64_t shared = sum_lanes(both), apart = sum_lanes(trans);
    return {static_cast<int32_t>(shared - apart), static_cast<int32_t>(apart)};
}

}  // namespace

const KernelTable avx2_kernel_table = {
    KernelSet::avx2, pack_run,    pair_counts, full_counts,     tallies_may_report,
    lanes_may_report, em_fractions, stats_batch, sweep_list, portable_lane_tallies, gt_byte_codes,
    count_phased_double_hets, 64,
};

}  // namespace hapld

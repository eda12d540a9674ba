#include "pairstats/sweep.hpp"
#include "pairstats/vectors.hpp"

#if HAPLD_X86_VECTORS
#include <immintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cstring>

namespace hapld {

namespace {

// Transposes a 64 × 64 bit matrix in place: bit j of a[i] becomes bit i of a[j]. Blocks of
// half the size swap across the diagonal, then quarters, down to single bits.
void transpose_64(uint64_t* a) {
    uint64_t mask = 0x00000000ffffffffULL;
    for (int j = 32; j != 0; j >>= 1, mask ^= mask << j) {
        for (int k = 0; k < 64; k = ((k | j) + 1) & ~j) {
            const uint64_t t = ((a[k] >> j) ^ a[k | j]) & mask;
            a[k] ^= t << j;
            a[k | j] ^= t;
        }
    }
}

}  // namespace

void columns_from_planes(LocusColumns& columns, const LocusPlanes* const* loci, int32_t count) {
    count = std::min(count, column_lanes);
    columns.slots = 0;
    columns.lanes = 0;
    for (int32_t l = 0; l < column_lanes; ++l) {
        columns.het[l] = columns.alt[l] = columns.typed[l] = columns.lane_slots[l] = 0;
        if (l >= count || !loci[l] || !loci[l]->packable) continue;
        const LocusPlanes& p = *loci[l];
        columns.lanes |= uint64_t{1} << l;
        columns.slots = std::max(columns.slots, p.slots);
        columns.het[l] = p.het_count;
        columns.alt[l] = p.alt_count;
        columns.typed[l] = p.ref_count + p.het_count + p.alt_count;
        columns.lane_slots[l] = p.slots;
    }
    columns.rows.assign(column_row_words * static_cast<size_t>(columns.slots), 0);
    uint64_t block[3][64];
    for (int32_t w = 0; w * 64 < columns.slots; ++w) {
        for (int32_t l = 0; l < 64; ++l) {
            const LocusPlanes* p = l < count && (columns.lanes >> l & 1) ? loci[l] : nullptr;
            if (p && w < p->words) {
                block[0][l] = p->het()[w];
                block[1][l] = p->alt()[w];
                block[2][l] = p->ref()[w] | p->het()[w] | p->alt()[w];
            } else {
                block[0][l] = block[1][l] = block[2][l] = 0;
            }
        }
        for (auto& plane : block) transpose_64(plane);
        const int32_t in_word = std::min(64, columns.slots - 64 * w);
        uint64_t* out = columns.rows.data() + column_row_words * static_cast<size_t>(64 * w);
        for (int32_t j = 0; j < in_word; ++j)
            for (int p = 0; p < 3; ++p) out[column_row_words * j + p] = block[p][j];
    }
}

bool sweep_rows(const LocusPlanes& anchor, int32_t limit, SweepRows& rows) {
    if (!anchor.packable) return false;
    const int32_t counts[3] = {anchor.ref_count, anchor.het_count, anchor.alt_count};
    const int largest = counts[1] > counts[0] ? (counts[2] > counts[1] ? 2 : 1) : (counts[2] > counts[0] ? 2 : 0);
    const int64_t listed = int64_t{counts[0]} + counts[1] + counts[2] - counts[largest] +
                           static_cast<int64_t>(anchor.missing.size());
    if (listed > limit) return false;
    rows.largest = static_cast<uint8_t>(largest);
    rows.kinds[0] = static_cast<uint8_t>(largest == 0 ? 1 : 0);
    rows.kinds[1] = static_cast<uint8_t>(largest == 2 ? 1 : 2);
    const uint64_t* planes[3] = {anchor.ref(), anchor.het(), anchor.alt()};
    for (int c = 0; c < 2; ++c) {
        std::vector<int32_t>& slots = rows.slots[c];
        slots.clear();
        const uint64_t* plane = planes[rows.kinds[c]];
        for (int32_t w = 0; w < anchor.words; ++w)
            for (uint64_t bits = plane[w]; bits; bits &= bits - 1) slots.push_back(64 * w + std::countr_zero(bits));
    }
    rows.slots[2].assign(anchor.missing.begin(), anchor.missing.end());
    return true;
}

int32_t sweep_limit(const LocusPlanes& anchor) {
    // A listed sample costs a row for 64 partners at once, a partner of the popcounts a pass
    // over its planes: measured on 500 and 2504 samples, the sweep is the cheaper up to about
    // 32 listed samples per plane word.
    return 32 * anchor.words;
}

namespace {

#if HAPLD_X86_VECTORS
bool sweep_avx2_ok() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

// The bits of `word` as 64 bytes: 0xff where a bit is set, in two vectors (bits 0-31, 32-63).
__attribute__((target("avx2"), always_inline)) inline void expand(uint64_t word, __m256i& low, __m256i& high) {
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
__attribute__((target("avx2"), always_inline)) inline void add_weighted(LaneBytes& bytes, __m256i bits, int weight) {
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

__attribute__((target("avx2"), always_inline)) inline void clear_bytes(LaneBytes& bytes) {
    for (int p = 0; p < 3; ++p) bytes.low[p] = bytes.high[p] = _mm256_setzero_si256();
}

// Adds the byte counters to `out` and clears them.
__attribute__((target("avx2"), always_inline)) inline void widen_bytes(LaneBytes& bytes,
                                                                      int32_t (&out)[3][column_lanes]) {
    for (int p = 0; p < 3; ++p) {
        alignas(32) uint8_t b[64];
        _mm256_store_si256(reinterpret_cast<__m256i*>(b), bytes.low[p]);
        _mm256_store_si256(reinterpret_cast<__m256i*>(b + 32), bytes.high[p]);
        for (int l = 0; l < 64; ++l) out[p][l] += b[l];
    }
    clear_bytes(bytes);
}

// Carry-save adder: the sum of a, b and c, bit by bit, as high (twos) and low (ones).
__attribute__((target("avx2"), always_inline)) inline void csa(__m256i& high, __m256i& low, __m256i a, __m256i b,
                                                              __m256i c) {
    const __m256i u = _mm256_xor_si256(a, b);
    high = _mm256_or_si256(_mm256_and_si256(a, b), _mm256_and_si256(u, c));
    low = _mm256_xor_si256(u, c);
}

__attribute__((target("avx2"), always_inline)) inline __m256i load_row(const LocusColumns& columns, int32_t slot) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(columns.row(slot)));
}

// Eight rows into the adders' ones, twos and fours; what carries out of the fours, in `eights`.
__attribute__((target("avx2"), always_inline)) inline void add_eight_rows(const LocusColumns& columns,
                                                                         const int32_t* s, __m256i& ones,
                                                                         __m256i& twos, __m256i& fours,
                                                                         __m256i& eights) {
    __m256i twos_a, twos_b, fours_a, fours_b;
    csa(twos_a, ones, ones, load_row(columns, s[0]), load_row(columns, s[1]));
    csa(twos_b, ones, ones, load_row(columns, s[2]), load_row(columns, s[3]));
    csa(fours_a, twos, twos, twos_a, twos_b);
    csa(twos_a, ones, ones, load_row(columns, s[4]), load_row(columns, s[5]));
    csa(twos_b, ones, ones, load_row(columns, s[6]), load_row(columns, s[7]));
    csa(fours_b, twos, twos, twos_a, twos_b);
    csa(eights, fours, fours, fours_a, fours_b);
}

// The rows of the listed slots summed per lane, 16 rows at a time through carry-save adders
// (the three planes of a row side by side in one vector), so that a row costs a load and
// about one adder instead of the expansion of each of its planes.
__attribute__((target("avx2"))) void sweep_list_avx2(const std::vector<int32_t>& listed, const LocusColumns& columns,
                                                     int32_t (&out)[3][column_lanes]) {
    // Slots past the columns' own have empty rows: the list is ascending, so it ends there.
    const int32_t* slots = listed.data();
    const size_t n = static_cast<size_t>(std::lower_bound(listed.begin(), listed.end(), columns.slots) - listed.begin());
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
        add_eight_rows(columns, slots + i, ones, twos, fours, eights_a);
        add_eight_rows(columns, slots + i + 8, ones, twos, fours, eights_b);
        csa(sixteens, eights, eights, eights_a, eights_b);
        add_weighted(bytes, sixteens, 16);
        if (++blocks == blocks_per_widen) {
            widen_bytes(bytes, out);
            blocks = 0;
        }
    }
    // What the adders still hold, and the last rows one at a time: at most 15 + 8 + 4 + 2 + 1
    // + 15 more on a counter of at most 240.
    widen_bytes(bytes, out);
    add_weighted(bytes, eights, 8);
    add_weighted(bytes, fours, 4);
    add_weighted(bytes, twos, 2);
    add_weighted(bytes, ones, 1);
    for (; i < n; ++i) add_weighted(bytes, load_row(columns, slots[i]), 1);
    widen_bytes(bytes, out);
}

const bool sweep_avx2 = sweep_avx2_ok();
#endif

void sweep_list_scalar(const std::vector<int32_t>& slots, const LocusColumns& columns, int32_t (&out)[3][column_lanes]) {
    for (const int32_t slot : slots) {
        if (slot >= columns.slots) break;  // ascending: the rest have empty rows
        const uint64_t* row = columns.row(slot);
        for (int p = 0; p < 3; ++p)
            for (uint64_t bits = row[p]; bits; bits &= bits - 1) ++out[p][std::countr_zero(bits)];
    }
}

}  // namespace

namespace {

// Every lane's tallies from the sums of the sweep. The anchor's het and alt samples are each
// either one of its listed classes or the rest of the partner's typed samples, the rest being
// its largest class: `het_from` and `alt_from` say which (0 or 1 a list, 2 the rest). In
// whole numbers, lane by lane, the sums of the cells the merge would count.
void lane_tallies(const LocusColumns& columns, int het_from, int alt_from, SweepCounts& c) {
    // At the anchor's largest class: the partner's own counts less those at listed samples.
    int32_t rest[3][column_lanes];
    const int32_t* own[3] = {columns.het, columns.alt, columns.typed};
    for (int k = 0; k < 3; ++k)
        for (int32_t l = 0; l < column_lanes; ++l) rest[k][l] = own[k][l] - c.n[0][k][l] - c.n[1][k][l] - c.n[2][k][l];
    // The partner's hets, alts and typed samples among the anchor's hets, and its alts.
    const auto source = [&](int from, int k) -> const int32_t* { return from == 2 ? rest[k] : c.n[from][k]; };
    const int32_t *het_het = source(het_from, 0), *het_alt = source(het_from, 1), *het_typed = source(het_from, 2);
    const int32_t *alt_het = source(alt_from, 0), *alt_alt = source(alt_from, 1), *alt_typed = source(alt_from, 2);
    const int32_t *missing_het = c.n[2][0], *missing_alt = c.n[2][1], *missing_typed = c.n[2][2];
    TallyLanes& t = c.tallies;
    for (int32_t l = 0; l < column_lanes; ++l) {
        const int32_t hh = het_het[l];
        const int32_t alt_pairs = het_alt[l] + alt_het[l] + 2 * alt_alt[l];
        const int32_t first_alts = het_typed[l] + 2 * alt_typed[l];
        const int32_t second_alts = columns.het[l] - missing_het[l] + 2 * (columns.alt[l] - missing_alt[l]);
        const int32_t total = 2 * (columns.typed[l] - missing_typed[l]);
        t.h[l] = hh;
        t.aa[l] = alt_pairs;
        t.ar[l] = first_alts - alt_pairs - hh;
        t.ra[l] = second_alts - alt_pairs - hh;
        t.total[l] = total;
        t.rr[l] = total - t.ra[l] - t.ar[l] - alt_pairs - 2 * hh;
    }
    // An empty lane has no pair: its tallies are all 0, fewer than any report needs.
    c.may_report = planes_lanes_may_report(t, column_lanes) & columns.lanes;
}

}  // namespace

void sweep_columns(const SweepRows& rows, const LocusColumns& columns, SweepCounts& counts) {
    std::memset(counts.n, 0, sizeof counts.n);
#if HAPLD_X86_VECTORS
    const bool vector = sweep_avx2 && planes_use_avx2();
#endif
    for (int c = 0; c < 3; ++c) {
#if HAPLD_X86_VECTORS
        if (vector) {
            sweep_list_avx2(rows.slots[c], columns, counts.n[c]);
            continue;
        }
#endif
        sweep_list_scalar(rows.slots[c], columns, counts.n[c]);
    }
    // Kind 1 (het) and 2 (alt): a listed class, or the largest.
    const auto from = [&](int kind) { return rows.kinds[0] == kind ? 0 : rows.kinds[1] == kind ? 1 : 2; };
    lane_tallies(columns, from(1), from(2), counts);
}

}  // namespace hapld

#include "pairstats/planes.hpp"

#include <immintrin.h>

#include <algorithm>
#include <bit>

void planes_reset(LocusPlanes& planes, int32_t slots) {
    planes.slots = slots;
    const int32_t raw_words = (slots + 63) / 64;
    planes.words = (raw_words + plane_block_words - 1) / plane_block_words * plane_block_words;
    planes.bits.assign(3 * static_cast<size_t>(planes.words), 0);
    planes.missing.clear();
    planes.slot_kind.assign(static_cast<size_t>(slots), 3);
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
    uint8_t& kind = planes.slot_kind[static_cast<size_t>(slot)];
    switch (code) {
        case code_ref_ref: ref[word] |= bit; kind = 0; break;
        case code_het: het[word] |= bit; kind = 1; break;
        case code_alt_alt: alt[word] |= bit; kind = 2; break;
        default: planes.packable = false; break;
    }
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

bool planes_pairable(const LocusPlanes& first, const LocusPlanes& second) {
    return first.packable && second.packable;
}

namespace {

// Counts of het&het, het&alt, alt&het, alt&alt.
struct CrossCounts {
    int64_t hh = 0, ha = 0, ah = 0, aa = 0;
};

// All nine cells of ref/het/alt against ref/het/alt, row-major (first locus major).
struct FullCounts {
    int64_t c[9] = {};
};

CrossCounts cross_scalar(const LocusPlanes& x, const LocusPlanes& y) {
    const uint64_t* h1 = x.het();
    const uint64_t* a1 = x.alt();
    const uint64_t* h2 = y.het();
    const uint64_t* a2 = y.alt();
    const int32_t words = std::min(x.words, y.words);
    CrossCounts c;
    for (int32_t w = 0; w < words; ++w) {
        c.hh += std::popcount(h1[w] & h2[w]);
        c.ha += std::popcount(h1[w] & a2[w]);
        c.ah += std::popcount(a1[w] & h2[w]);
        c.aa += std::popcount(a1[w] & a2[w]);
    }
    return c;
}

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

__attribute__((target("avx2"))) inline __m256i load(const uint64_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Byte counters hold at most 8 per block, so 31 blocks fit before they are widened.
constexpr int32_t blocks_per_batch = 31;

__attribute__((target("avx2"))) CrossCounts cross_avx2(const LocusPlanes& x, const LocusPlanes& y) {
    const uint64_t* h1 = x.het();
    const uint64_t* a1 = x.alt();
    const uint64_t* h2 = y.het();
    const uint64_t* a2 = y.alt();
    const __m256i zero = _mm256_setzero_si256();
    __m256i hh = zero, ha = zero, ah = zero, aa = zero;
    const int32_t words = std::min(x.words, y.words);
    for (int32_t w = 0; w < words;) {
        const int32_t end = std::min(words, w + blocks_per_batch * plane_block_words);
        __m256i bhh = zero, bha = zero, bah = zero, baa = zero;
        for (; w < end; w += plane_block_words) {
            const __m256i vh1 = load(h1 + w), va1 = load(a1 + w);
            const __m256i vh2 = load(h2 + w), va2 = load(a2 + w);
            bhh = _mm256_add_epi8(bhh, popcount_bytes(_mm256_and_si256(vh1, vh2)));
            bha = _mm256_add_epi8(bha, popcount_bytes(_mm256_and_si256(vh1, va2)));
            bah = _mm256_add_epi8(bah, popcount_bytes(_mm256_and_si256(va1, vh2)));
            baa = _mm256_add_epi8(baa, popcount_bytes(_mm256_and_si256(va1, va2)));
        }
        hh = _mm256_add_epi64(hh, _mm256_sad_epu8(bhh, zero));
        ha = _mm256_add_epi64(ha, _mm256_sad_epu8(bha, zero));
        ah = _mm256_add_epi64(ah, _mm256_sad_epu8(bah, zero));
        aa = _mm256_add_epi64(aa, _mm256_sad_epu8(baa, zero));
    }
    return {sum_lanes(hh), sum_lanes(ha), sum_lanes(ah), sum_lanes(aa)};
}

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

bool detect_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

// Genotype counts of `x` among the slots that `y` has no genotype for: what the missing
// slots of the other locus take away from this locus's row or column of the histogram.
struct Lost {
    int32_t ref = 0, het = 0, alt = 0;
};

// Genotypes of `x` in slots from `start` on.
Lost counts_from(const LocusPlanes& x, int32_t start) {
    Lost l;
    const uint64_t* planes[3] = {x.ref(), x.het(), x.alt()};
    int32_t* counts[3] = {&l.ref, &l.het, &l.alt};
    for (int i = 0; i < 3; ++i) {
        int32_t w = start >> 6;
        if (w >= x.words) break;
        *counts[i] += std::popcount(planes[i][w] >> (start & 63));
        for (++w; w < x.words; ++w) *counts[i] += std::popcount(planes[i][w]);
    }
    return l;
}

// x's genotypes in the slots where y has none: y's missing slots, and every slot past y's.
Lost lost_to(const LocusPlanes& x, const LocusPlanes& y) {
    // Four 16-bit counters in one word, indexed by slot kind: no dependency through memory.
    uint64_t packed = 0;
    const uint8_t* kind = x.slot_kind.data();
    for (int32_t slot : y.missing) {
        if (slot >= x.slots) break;
        packed += uint64_t{1} << (16 * kind[slot]);
    }
    Lost l{static_cast<int32_t>(packed & 0xffff), static_cast<int32_t>((packed >> 16) & 0xffff),
           static_cast<int32_t>((packed >> 32) & 0xffff)};
    if (x.slots > y.slots) {
        const Lost tail = counts_from(x, y.slots);
        l.ref += tail.ref;
        l.het += tail.het;
        l.alt += tail.alt;
    }
    return l;
}

}  // namespace

static bool use_avx2 = detect_avx2();

bool planes_use_avx2() { return use_avx2; }

bool planes_select_avx2(bool wanted) {
    use_avx2 = wanted && detect_avx2();
    return use_avx2;
}

void planes_histogram(const LocusPlanes& first, const LocusPlanes& second, PairHistogram& histogram) {
    int32_t* cell = histogram.cell;
    // Few missing slots: four popcounts give the het/alt cross cells, and the margins
    // follow from each locus's counts less what the other's missing slots take away.
    // Many: all nine cells directly.
    const size_t missing = first.missing.size() + second.missing.size();
    if (missing <= static_cast<size_t>(4 * first.words)) {
        const CrossCounts c = planes_use_avx2() ? cross_avx2(first, second) : cross_scalar(first, second);
        const Lost row = lost_to(first, second);
        const Lost col = lost_to(second, first);
        const int32_t hh = static_cast<int32_t>(c.hh), ha = static_cast<int32_t>(c.ha);
        const int32_t ah = static_cast<int32_t>(c.ah), aa = static_cast<int32_t>(c.aa);
        const int32_t row_ref = first.ref_count - row.ref;
        const int32_t row_het = first.het_count - row.het;
        const int32_t row_alt = first.alt_count - row.alt;
        const int32_t col_het = second.het_count - col.het;
        const int32_t col_alt = second.alt_count - col.alt;
        const int32_t c1 = col_het - hh - ah;
        const int32_t c3 = col_alt - ha - aa;
        cell[pair_code(0, 1)] += c1;
        cell[pair_code(0, 3)] += c3;
        cell[pair_code(0, 0)] += row_ref - c1 - c3;
        cell[pair_code(1, 0)] += row_het - hh - ha;
        cell[pair_code(1, 1)] += hh;
        cell[pair_code(1, 3)] += ha;
        cell[pair_code(3, 0)] += row_alt - ah - aa;
        cell[pair_code(3, 1)] += ah;
        cell[pair_code(3, 3)] += aa;
        return;
    }
    const FullCounts c = planes_use_avx2() ? full_avx2(first, second) : full_scalar(first, second);
    static constexpr uint8_t codes[3] = {code_ref_ref, code_het, code_alt_alt};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) cell[pair_code(codes[i], codes[j])] += static_cast<int32_t>(c.c[3 * i + j]);
}

// Far enough below the single-precision 0.05 (the filter's real limit) that the rounding of
// this test and of the exact path cannot bridge it.
static constexpr double skip_below = 0.0499;

bool r_squared_below_limit(const HaplotypeTallies& tallies, double first_freq, double second_freq) {
    const double p1 = first_freq;
    const double p2 = second_freq;
    const double denominator = ((p1 * p2) * (1 - p1)) * (1 - p2);
    if (denominator == 0) return true;
    const double per_haplotype = 1.0 / static_cast<double>(tallies.total);
    const double all_cis = (static_cast<double>(tallies.h) + tallies.rr) * per_haplotype - p1 * p2;
    const double all_trans = static_cast<double>(tallies.rr) * per_haplotype - p1 * p2;
    return std::max(all_cis * all_cis, all_trans * all_trans) < skip_below * denominator;
}

void stats_from_histogram_bounded(const PairHistogram& histogram, PairStats& out) {
    const HaplotypeTallies tallies = haplotype_tallies(histogram);
    if (tallies.total < min_haplotype_total) {
        out = PairStats{};
        out.haplotype_total = tallies.total;
        return;
    }
    const int32_t* cell = histogram.cell;
    double p1 = 0;
    double p2 = 0;
    int32_t paired = 0;
    if ((cell[2] | cell[6] | cell[8] | cell[9] | cell[10] | cell[11] | cell[14]) == 0) {
        // Without a code of 2 every paired sample adds two haplotypes, and the reference
        // alleles of each locus are the same integers the cell sums give.
        paired = tallies.total / 2;
        const double alleles = static_cast<double>(tallies.total);
        p1 = static_cast<double>(tallies.rr + tallies.ra + tallies.h) / alleles;
        p2 = static_cast<double>(tallies.rr + tallies.ar + tallies.h) / alleles;
    } else {
        histogram_freqs(histogram, p1, p2);
        paired = histogram_samples(histogram);
    }
    if (r_squared_below_limit(tallies, p1, p2)) {
        out = PairStats{};
        out.haplotype_total = tallies.total;
        out.paired_samples = paired;
        return;
    }
    const double f = em_trans_fraction(tallies);
    finish_pair_stats(tallies, f, p1, p2, paired, out);
}

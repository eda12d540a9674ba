// The fast decoding of a record's GT field: the stored values are read in place (16 samples a
// step where the CPU has AVX2) into one code per sample, packed into bit planes; and the same
// codes read from the text of a VCF line.
#include "hapwin/genotypes.hpp"
#include "hapwin/gt_values.hpp"
#include "pairstats/vectors.hpp"

#include <cstring>
#include <vector>

#if HAPLD_X86_VECTORS
#include <immintrin.h>
#endif

namespace hapld {

namespace {

// The GT values of a record as htslib stores them, (allele + 1) * 2 plus 1 when phased, one
// vector of `stride` values per sample: the codes of a diploid record in one pass (the first
// two values of each vector), and whether any value shows an alternate allele. Negative
// values mark missing data and the end of a shorter vector; halved, a value is 1 for the
// reference, 2 for the first alternate allele.
template <typename T>
bool codes_from_values(const T* values, int32_t stride, int32_t samples, uint8_t* codes) {
    static constexpr uint8_t code_of[4] = {code_ref_ref, code_het, code_het, code_alt_alt};
    bool any_alternate = false;
    for (int32_t i = 0; i < samples; ++i) {
        const T first = load_value(values + stride * i), second = load_value(values + stride * i + 1);
        any_alternate |= first > 3 || second > 3;
        const uint32_t a = static_cast<uint32_t>(first / 2 - 1);
        const uint32_t b = static_cast<uint32_t>(second / 2 - 1);
        codes[i] = (a | b) < 2 ? code_of[2 * a + b] : no_genotype;
    }
    return any_alternate;
}

// The same for one-byte values, two per sample, 16 samples a step. A value is the reference
// when it is 2 or 3 and the first alternate when 4 or 5; everything else (missing, a later
// alternate, the end of a shorter vector) leaves the sample without a genotype.
#if HAPLD_X86_VECTORS
__attribute__((target("avx2"))) bool codes_from_bytes_avx2(const int8_t* values, int32_t samples, uint8_t* codes) {
    const __m256i even = _mm256_set1_epi8(static_cast<char>(0xfe));
    const __m256i two = _mm256_set1_epi8(2), three = _mm256_set1_epi8(3), four = _mm256_set1_epi8(4);
    const __m256i one = _mm256_set1_epi8(1), invalid = _mm256_set1_epi8(static_cast<char>(0x80));
    const __m256i low_byte = _mm256_set1_epi16(0x00ff), two_16 = _mm256_set1_epi16(2);
    __m256i alternate = _mm256_setzero_si256();
    int32_t i = 0;
    for (; i + 16 <= samples; i += 16) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + 2 * i));
        alternate = _mm256_or_si256(alternate, _mm256_cmpgt_epi8(v, three));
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
    const bool tail_alternate = codes_from_values(values + 2 * i, 2, samples - i, codes + i);
    return tail_alternate || _mm256_movemask_epi8(alternate) != 0;
}
#endif

// The codes of a record's GT field in its stored width; false in `diploid` when the record
// is not diploid over its samples.
template <typename T>
bool codes_from_gt(const bcf_fmt_t* gt, int32_t samples, uint8_t* codes, bool& diploid) {
    const T* values = reinterpret_cast<const T*>(gt->p);
    diploid = diploid_over_samples(values, gt->n, samples);
    if (!diploid) return false;
#if HAPLD_X86_VECTORS
    if constexpr (sizeof(T) == 1) {
        if (gt->n == 2 && planes_use_avx2()) return codes_from_bytes_avx2(values, samples, codes);
    }
#endif
    return codes_from_values(values, gt->n, samples, codes);
}

}  // namespace

bool decode_genotypes(const bcf_hdr_t* header, bcf1_t* record, std::vector<uint8_t>& codes, bool& any_alternate) {
    if (bcf_unpack(record, BCF_UN_STR) < 0 || !record->d.id) return false;
    // The stored GT vectors are read in place rather than widened to a buffer of integers:
    // the same values, so the same decisions. A header that does not declare GT a string
    // makes htslib refuse its values, so it yields no locus here either.
    const bcf_fmt_t* gt = bcf_get_fmt(header, record, "GT");
    const int32_t samples = record->n_sample;
    if (!gt || gt->n <= 0 || samples <= 0 || bcf_hdr_id2type(header, BCF_HL_FMT, gt->id) != BCF_HT_STR) return false;
    codes.resize(static_cast<size_t>(samples));
    bool diploid;
    switch (gt->type) {
    case BCF_BT_INT8: any_alternate = codes_from_gt<int8_t>(gt, samples, codes.data(), diploid); break;
    case BCF_BT_INT16: any_alternate = codes_from_gt<int16_t>(gt, samples, codes.data(), diploid); break;
    case BCF_BT_INT32: any_alternate = codes_from_gt<int32_t>(gt, samples, codes.data(), diploid); break;
    default: return false;
    }
    return diploid;
}

int get_genotypes(LocusQueue& queue, const bcf_hdr_t* header, bcf1_t* record, int32_t position) {
    static std::vector<uint8_t> codes;  // the reading thread's
    bool any_alternate;
    if (!decode_genotypes(header, record, codes, any_alternate)) return 0;
    return append_decoded_locus(queue, record->d.id, position, codes.data(), record->n_sample, any_alternate);
}

const char* gt_only_format(const char* text, const char* end) {
    // The ninth tab ends FORMAT; only "GT" there takes the short way.
    const char* format_end = text;
    for (int tab = 1; tab <= 9 && format_end; ++tab) {
        format_end = static_cast<const char*>(std::memchr(format_end, '\t', static_cast<size_t>(end - format_end)));
        if (format_end && tab < 9) ++format_end;
    }
    if (!format_end || format_end - text < 3 || std::memcmp(format_end - 3, "\tGT", 3) != 0) return nullptr;
    return format_end;
}

bool decode_gt_text(const GtTextSamples& samples, const char* text, const char* end, uint8_t* codes,
                    bool& any_alternate) {
    static constexpr uint8_t code_of[4] = {code_ref_ref, code_het, code_het, code_alt_alt};
    const uint8_t* keep = samples.keep;
    any_alternate = false;
    int32_t kept = 0;
    for (int32_t column = 0; column < samples.file_samples; ++column, text += 4) {
        // "a/b" or "a|b", then a tab, or the end of the line after the last column.
        if (end - text < 3) return false;
        const char a = text[0], separator = text[1], b = text[2];
        const bool last = column + 1 == samples.file_samples;
        if (last ? end - text != 3 : (end - text < 4 || text[3] != '\t')) return false;
        if ((separator != '/' && separator != '|') || !(a == '.' || (a >= '0' && a <= '9')) ||
            !(b == '.' || (b >= '0' && b <= '9')))
            return false;
        if (keep && !(keep[column >> 3] & (1 << (column & 7)))) continue;
        if (kept == samples.kept_samples) return false;
        any_alternate |= (a >= '1' && a <= '9') || (b >= '1' && b <= '9');
        const uint32_t x = static_cast<uint32_t>(a - '0'), y = static_cast<uint32_t>(b - '0');
        codes[kept++] = (x | y) < 2 ? code_of[2 * x + y] : no_genotype;
    }
    return kept == samples.kept_samples;
}

}  // namespace hapld

#include "hapwin/locus_queue.hpp"

#include "common/failure.hpp"
#include "common/hts_handles.hpp"
#include "pairstats/vectors.hpp"

#include <cstring>
#include <new>
#include <utility>

#if HAPLD_X86_VECTORS
#include <immintrin.h>
#endif

void init_locus_list(LocusQueue& queue) {
    queue.loci.reset(new (std::nothrow) Locus[initial_locus_room]);
    if (!queue.loci) fail_with_errno(2, "Could not allocate memory");
    queue.allocated = initial_locus_room;
    queue.head = 0;
    queue.tail = -1;
}

void reallocate_locus_list(LocusQueue& queue) {
    const int64_t room = 2 * static_cast<int64_t>(queue.allocated);
    std::unique_ptr<Locus[]> grown;
    if (room <= INT32_MAX) grown.reset(new (std::nothrow) Locus[room]);
    if (!grown) fail_with_errno(2, "Out of memory reallocating locus list");
    for (int32_t i = 0; i < queue.allocated; ++i) grown[i] = std::move(queue.loci[i]);
    queue.loci = std::move(grown);
    queue.allocated = static_cast<int32_t>(room);
}

Locus& next_locus(LocusQueue& queue, int32_t position, std::string id, int32_t sample_count) {
    if (queue.tail + 1 == queue.allocated) reallocate_locus_list(queue);
    // Allocate before taking the slot, so that a failure leaves the queue as it was.
    auto calls = std::make_unique<GenotypeCall[]>(static_cast<size_t>(sample_count));
    ++queue.tail;
    Locus& locus = queue.loci[queue.tail];
    locus.position = position;
    locus.id = std::move(id);
    locus.call_count = 0;
    locus.calls = std::move(calls);
    locus.packed = false;
    return locus;
}

void release_locus(Locus& locus) {
    locus.id = std::string();
    locus.calls.reset();
    locus.call_count = 0;
    locus.planes = LocusPlanes{};
    locus.packed = false;
}

void dequeue(LocusQueue& queue) {
    release_locus(queue.loci[queue.head]);
    ++queue.head;
}

void reset_locus_list(LocusQueue& queue) {
    queue.head = 0;
    queue.tail = -1;
}

std::vector<GenotypeCall> locus_calls(const Locus& locus) {
    if (!locus.packed) return std::vector<GenotypeCall>(locus.calls.get(), locus.calls.get() + locus.call_count);
    std::vector<GenotypeCall> calls;
    planes_entries(locus.planes, calls);
    return calls;
}

namespace {

// GT values of 16 and 32 bits sit at any byte offset of a record: loaded byte-wise.
template <typename T>
T load_value(const T* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

template <typename T>
constexpr T vector_end_marker() {
    if constexpr (sizeof(T) == 1) return bcf_int8_vector_end;
    else if constexpr (sizeof(T) == 2) return bcf_int16_vector_end;
    else return bcf_int32_vector_end;
}

// Whether a record is diploid over the samples it holds: the longest of their GT vectors,
// each ending at its first end marker, has two values. After a sample subset a BCF record
// keeps the vector length of all the file's samples, while a VCF line is parsed for the kept
// samples alone; judging by the kept samples makes the two agree.
template <typename T>
bool diploid_over_samples(const T* values, int32_t stride, int32_t samples) {
    constexpr T end = vector_end_marker<T>();
    if (stride < 2) return false;
    bool some_two = false;
    for (int32_t i = 0; i < samples && !some_two; ++i) some_two = load_value(values + stride * i + 1) != end;
    if (!some_two) return false;
    for (int32_t i = 0; i < samples && stride > 2; ++i)
        for (int32_t k = 2; k < stride; ++k)
            if (load_value(values + stride * i + k) != end) return false;
    return true;
}

}  // namespace

#if HAPLD_PLAIN
namespace {

// Genotype code of two halved GT values (1 reference, 2 first alternate), or -1 when the
// sample is left out: a missing allele, a later alternate, or a haploid call's end marker.
constexpr int genotype_code(int32_t first_allele, int32_t second_allele) {
    if (first_allele == 1 && second_allele == 1) return code_ref_ref;
    if ((first_allele == 1 && second_allele == 2) || (first_allele == 2 && second_allele == 1)) return code_het;
    if (first_allele == 2 && second_allele == 2) return code_alt_alt;
    return -1;
}

// The GT values of one call as integers, released when the call returns.
struct GtValues {
    MallocPtr<int32_t> values;
    int fetch(const bcf_hdr_t* header, bcf1_t* record) {
        void* raw = nullptr;
        int room = 0;
        const int count = bcf_get_format_values(header, record, "GT", &raw, &room, BCF_HT_INT);
        values.reset(static_cast<int32_t*>(raw));
        return count;
    }
};

}  // namespace
#endif

#if !HAPLD_PLAIN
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
#endif

int get_genotypes(LocusQueue& queue, const bcf_hdr_t* header, bcf1_t* record, int32_t position) {
    if (bcf_unpack(record, BCF_UN_STR) < 0 || !record->d.id) return 0;
#if HAPLD_PLAIN
    GtValues gt_values;
    const int value_count = gt_values.fetch(header, record);
    if (value_count <= 0) return 0;
    const int32_t* gt = gt_values.values.get();

    // GT values are (allele + 1) * 2, plus 1 when phased: above 3 means an alternate allele.
    bool any_alternate = false;
    for (int k = 0; k < value_count; ++k) any_alternate |= gt[k] > 3;
    if (!any_alternate) return 0;

    const int32_t samples = record->n_sample;
    if (samples <= 0) return 0;
    const int32_t stride = value_count / samples;
    if (!diploid_over_samples(gt, stride, samples)) return 0;

    Locus& locus = next_locus(queue, position, record->d.id, samples);
    for (int32_t i = 0; i < samples; ++i) {
        const int code = genotype_code(gt[stride * i] / 2, gt[stride * i + 1] / 2);
        if (code < 0) continue;
        locus.calls[locus.call_count++] = GenotypeCall{i + 1, static_cast<uint8_t>(code)};
    }
#else
    // The stored GT vectors are read in place rather than widened to a buffer of integers:
    // the same values, so the same decisions. A header that does not declare GT a string
    // makes htslib refuse its values, so it yields no locus here either.
    const bcf_fmt_t* gt = bcf_get_fmt(header, record, "GT");
    const int32_t samples = record->n_sample;
    if (!gt || gt->n <= 0 || samples <= 0 || bcf_hdr_id2type(header, BCF_HL_FMT, gt->id) != BCF_HT_STR) return 0;
    static std::vector<uint8_t> codes;
    codes.resize(static_cast<size_t>(samples));
    bool any_alternate, diploid;
    switch (gt->type) {
    case BCF_BT_INT8: any_alternate = codes_from_gt<int8_t>(gt, samples, codes.data(), diploid); break;
    case BCF_BT_INT16: any_alternate = codes_from_gt<int16_t>(gt, samples, codes.data(), diploid); break;
    case BCF_BT_INT32: any_alternate = codes_from_gt<int32_t>(gt, samples, codes.data(), diploid); break;
    default: return 0;
    }
    if (!diploid) return 0;
    return append_decoded_locus(queue, record, position, codes.data(), samples, any_alternate);
#endif
    return 1;
}

int append_decoded_locus(LocusQueue& queue, bcf1_t* record, int32_t position, const uint8_t* codes,
                         int32_t samples, bool any_alternate) {
    if (!any_alternate || samples <= 0 || !record->d.id) return 0;
    Locus& locus = next_locus(queue, position, record->d.id, 0);
    planes_from_codes(locus.planes, codes, samples);
    locus.call_count = samples - static_cast<int32_t>(locus.planes.missing.size());
    locus.packed = true;
    return 1;
}

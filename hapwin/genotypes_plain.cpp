// The reference decoding of a record's GT field: htslib widens the values to integers, and
// the locus keeps one call per typed sample.
#include "hapwin/genotypes.hpp"
#include "common/hts_handles.hpp"
#include "hapwin/gt_values.hpp"

namespace hapld {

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

int get_genotypes(LocusQueue& queue, const bcf_hdr_t* header, bcf1_t* record, int32_t position) {
    if (bcf_unpack(record, BCF_UN_STR) < 0 || !record->d.id) return 0;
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
    return 1;
}

}  // namespace hapld

#include "hapwin/locus_queue.hpp"

#include "hapwin/hts_handles.hpp"
#include "hapwin/run_failure.hpp"

#include <cstdio>
#include <new>
#include <utility>

void init_locus_list(LocusQueue& queue) {
    queue.loci.reset(new (std::nothrow) Locus[initial_locus_room]);
    if (!queue.loci) {
        std::perror("Could not allocate memory");
        throw RunFailure{2};
    }
    queue.allocated = initial_locus_room;
    queue.head = 0;
    queue.tail = -1;
}

void reallocate_locus_list(LocusQueue& queue) {
    const int64_t room = 2 * static_cast<int64_t>(queue.allocated);
    std::unique_ptr<Locus[]> grown;
    if (room <= INT32_MAX) grown.reset(new (std::nothrow) Locus[room]);
    if (!grown) {
        std::perror("Out of memory reallocating locus list");
        throw RunFailure{2};
    }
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

void dequeue(LocusQueue& queue) {
    Locus& locus = queue.loci[queue.head];
    locus.id = std::string();
    locus.calls.reset();
    locus.call_count = 0;
    locus.planes = LocusPlanes{};
    locus.packed = false;
    ++queue.head;
}

void reset_locus_list(LocusQueue& queue) {
    queue.head = 0;
    queue.tail = -1;
}

namespace {

// Genotype code of two halved GT values (1 reference, 2 first alternate), or -1 when the
// sample is left out: a missing allele, a later alternate, or a haploid call's end marker.
constexpr int genotype_code(int32_t first_allele, int32_t second_allele) {
    if (first_allele == 1 && second_allele == 1) return code_ref_ref;
    if ((first_allele == 1 && second_allele == 2) || (first_allele == 2 && second_allele == 1)) return code_het;
    if (first_allele == 2 && second_allele == 2) return code_alt_alt;
    return -1;
}

}  // namespace

std::vector<GenotypeCall> locus_calls(const Locus& locus) {
    if (!locus.packed) return std::vector<GenotypeCall>(locus.calls.get(), locus.calls.get() + locus.call_count);
    std::vector<GenotypeCall> calls;
    planes_entries(locus.planes, calls);
    return calls;
}

namespace {

#if HAPLD_PLAIN
// The GT values of one call, released when the call returns.
struct GtValues {
    MallocPtr<int32_t> values;
    int room = 0;
    int fetch(const bcf_hdr_t* header, bcf1_t* record) {
        void* raw = nullptr;
        room = 0;
        const int count = bcf_get_format_values(header, record, "GT", &raw, &room, BCF_HT_INT);
        values.reset(static_cast<int32_t*>(raw));
        return count;
    }
};
#else
// One buffer serves every record of the run: htslib grows it as records need.
struct GtValues {
    int fetch(const bcf_hdr_t* header, bcf1_t* record) {
        static MallocPtr<int32_t> buffer;
        static int buffer_room = 0;
        void* raw = buffer.release();
        const int count = bcf_get_format_values(header, record, "GT", &raw, &buffer_room, BCF_HT_INT);
        buffer.reset(static_cast<int32_t*>(raw));
        values = buffer.get();
        return count;
    }
    int32_t* values = nullptr;
};
#endif

const int32_t* gt_data(const GtValues& gt) {
#if HAPLD_PLAIN
    return gt.values.get();
#else
    return gt.values;
#endif
}

}  // namespace

int get_genotypes(LocusQueue& queue, const bcf_hdr_t* header, bcf1_t* record, int32_t position) {
    if (bcf_unpack(record, BCF_UN_STR) < 0) return 0;
    GtValues gt_values;
    const int value_count = gt_values.fetch(header, record);
    if (value_count <= 0) return 0;
    const int32_t* values = gt_data(gt_values);

    // GT values are (allele + 1) * 2, plus 1 when phased: above 3 means an alternate allele.
    bool any_alternate = false;
    for (int k = 0; k < value_count; ++k) any_alternate |= values[k] > 3;
    if (!any_alternate) return 0;

    const int32_t samples = record->n_sample;
    if (samples <= 0 || value_count / samples != 2) return 0;

    const int32_t* gt = values;
#if HAPLD_PLAIN
    Locus& locus = next_locus(queue, position, record->d.id, samples);
    for (int32_t i = 0; i < samples; ++i) {
        const int code = genotype_code(gt[2 * i] / 2, gt[2 * i + 1] / 2);
        if (code < 0) continue;
        locus.calls[locus.call_count++] = GenotypeCall{i + 1, static_cast<uint8_t>(code)};
    }
#else
    Locus& locus = next_locus(queue, position, record->d.id, 0);
    static std::vector<uint8_t> codes;
    codes.resize(static_cast<size_t>(samples));
    for (int32_t i = 0; i < samples; ++i) {
        // Halved values 1 and 2 are the reference and the first alternate allele.
        const uint32_t a = static_cast<uint32_t>(gt[2 * i] / 2 - 1);
        const uint32_t b = static_cast<uint32_t>(gt[2 * i + 1] / 2 - 1);
        static constexpr uint8_t code_of[4] = {code_ref_ref, code_het, code_het, code_alt_alt};
        codes[static_cast<size_t>(i)] = (a | b) < 2 ? code_of[2 * a + b] : no_genotype;
    }
    planes_from_codes(locus.planes, codes.data(), samples);
    locus.call_count = samples - static_cast<int32_t>(locus.planes.missing.size());
    locus.packed = true;
#endif
    return 1;
}

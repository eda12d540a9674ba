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
    return locus;
}

void dequeue(LocusQueue& queue) {
    Locus& locus = queue.loci[queue.head];
    locus.id = std::string();
    locus.calls.reset();
    locus.call_count = 0;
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

int get_genotypes(LocusQueue& queue, const bcf_hdr_t* header, bcf1_t* record, int32_t position) {
    if (bcf_unpack(record, BCF_UN_STR) < 0) return 0;
    void* raw = nullptr;
    int room = 0;
    const int value_count = bcf_get_format_values(header, record, "GT", &raw, &room, BCF_HT_INT);
    const MallocPtr<int32_t> values(static_cast<int32_t*>(raw));
    if (value_count <= 0) return 0;

    // GT values are (allele + 1) * 2, plus 1 when phased: above 3 means an alternate allele.
    bool any_alternate = false;
    for (int k = 0; k < value_count; ++k) any_alternate |= values.get()[k] > 3;
    if (!any_alternate) return 0;

    const int32_t samples = record->n_sample;
    if (samples <= 0 || value_count / samples != 2) return 0;

    Locus& locus = next_locus(queue, position, record->d.id, samples);
    const int32_t* gt = values.get();
    for (int32_t i = 0; i < samples; ++i) {
        const int code = genotype_code(gt[2 * i] / 2, gt[2 * i + 1] / 2);
        if (code < 0) continue;
        locus.calls[locus.call_count++] = GenotypeCall{i + 1, static_cast<uint8_t>(code)};
    }
    return 1;
}

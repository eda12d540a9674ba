// The phased heterozygous calls of a record, kept for hapld's --phased only: runs without it
// never look at a call's phase.
#include "common/hts_handles.hpp"
#include "hapwin/genotypes.hpp"

namespace hapld {

namespace {
bool phased_setting = false;
}

void set_phased_intake(bool phased) { phased_setting = phased; }
bool phased_intake() { return phased_setting; }

namespace {
bool whole_setting = false;
}

void set_whole_records(bool whole) { whole_setting = whole; }
bool whole_records() { return whole_setting; }

void phased_hets_of(const bcf_hdr_t* header, bcf1_t* record, std::vector<uint64_t>& bits) {
    bits.clear();
    void* raw = nullptr;
    int room = 0;
    const int count = bcf_get_genotypes(header, record, &raw, &room);
    const MallocPtr<int32_t> values(static_cast<int32_t*>(raw));
    const int32_t samples = record->n_sample;
    if (count <= 0 || samples <= 0 || count % samples != 0) return;
    const int32_t stride = count / samples;
    if (stride < 2) return;
    const size_t words = (static_cast<size_t>(samples) + 63) / 64;
    bool any = false;
    bits.assign(2 * words, 0);
    for (int32_t i = 0; i < samples; ++i) {
        const int32_t first = values.get()[stride * i], second = values.get()[stride * i + 1];
        if (bcf_gt_is_missing(first) || bcf_gt_is_missing(second) || second == bcf_int32_vector_end) continue;
        const int a = bcf_gt_allele(first), b = bcf_gt_allele(second);
        // A 0|1 or 1|0 call: the phase mark is on the second allele.
        if (!bcf_gt_is_phased(second) || a + b != 1 || (a != 0 && a != 1)) continue;
        bits[static_cast<size_t>(i) >> 6] |= uint64_t{1} << (i & 63);
        bits[words + (static_cast<size_t>(i) >> 6)] |= static_cast<uint64_t>(a) << (i & 63);
        any = true;
    }
    if (!any) bits.clear();
}

}  // namespace hapld

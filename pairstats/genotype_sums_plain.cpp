// The dosage sums of pairs of packable loci, slot by slot.
#include "pairstats/genotype_r.hpp"

namespace hapld {

void genotype_sums_batch(const LocusPlanes& anchor, const LocusPlanes* const* partners, int32_t count,
                         BothTypedSums* out) {
    static constexpr int64_t dose[3] = {0, 1, 2};  // kinds ref, het, alt
    for (int32_t k = 0; k < count; ++k) {
        const LocusPlanes& other = *partners[k];
        BothTypedSums sums;
        const int32_t slots = anchor.slots < other.slots ? anchor.slots : other.slots;
        for (int32_t slot = 0; slot < slots; ++slot) {
            const unsigned a = anchor.kind(slot), b = other.kind(slot);
            if (a == 3 || b == 3) continue;
            sums.samples += 1;
            sums.first += dose[a];
            sums.second += dose[b];
            sums.product += dose[a] * dose[b];
        }
        out[k] = sums;
    }
}

}  // namespace hapld

// Tallies by field, the layout the sweep makes and the vector tests read.
#pragma once

#include "pairstats/pairstats.hpp"

#include <cstdint>

namespace hapld {

// Up to 64 tallies by field, so that each field of several is at hand at once.
struct TallyLanes {
    int32_t rr[64], aa[64], ra[64], ar[64], h[64], total[64];
    HaplotypeTallies at(int32_t k) const { return {rr[k], aa[k], ra[k], ar[k], h[k], total[k]}; }
};

}  // namespace hapld

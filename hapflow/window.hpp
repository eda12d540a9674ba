// hapflow's window: loci farther apart than this are not paired.
#pragma once

#include <cstdint>

namespace hapld {

inline constexpr int32_t ld_window = 100000;

}  // namespace hapld

// The kernel sets of the statistics core: the portable one, and the x86 vector ones (AVX2;
// AVX-512 F/BW/VL with VPOPCNTDQ) where the build has them. Every set gives the same bits.
// The best set the CPU has is in use from the start; a program may choose another once, at
// start-up, before any work (the choice is not guarded against threads).
#pragma once

#include <cstdint>

namespace hapld {

enum class KernelSet : uint8_t { portable, avx2, avx512 };

inline constexpr KernelSet all_kernel_sets[] = {KernelSet::portable, KernelSet::avx2, KernelSet::avx512};

// "portable", "avx2" or "avx512".
const char* kernel_set_name(KernelSet set);

// The set of that name; false for any other text.
bool kernel_set_from_name(const char* name, KernelSet& set);

// Whether this build has the set and this CPU can run it (the portable set: always).
bool kernel_set_available(KernelSet set);

// The fastest available set.
KernelSet best_kernel_set();

// Puts `set` in use and returns true; false, and nothing changed, when it is not available.
bool select_kernels(KernelSet set);

// The set in use.
KernelSet active_kernel_set();

}  // namespace hapld

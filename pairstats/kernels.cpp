// The choice of kernel set: the CPU is asked once, at start-up, and the set in use is a table
// the algorithm files read through kernels().
#include "pairstats/kernel_table.hpp"
#include "pairstats/vectors.hpp"

#include <cstring>

namespace hapld {

namespace {

struct CpuSets {
    bool avx2 = false;
    bool avx512 = false;
};

CpuSets detect_cpu() {
    CpuSets cpu;
#if HAPLD_X86_VECTORS
    __builtin_cpu_init();
    cpu.avx2 = __builtin_cpu_supports("avx2");
    // The AVX-512 file is built with AVX2 implied.
    cpu.avx512 = cpu.avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                 __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vpopcntdq");
#endif
    return cpu;
}

const CpuSets cpu = detect_cpu();

const KernelTable* table_of(KernelSet set) {
#if HAPLD_X86_VECTORS
    if (set == KernelSet::avx512) return cpu.avx512 ? &avx512_kernel_table : nullptr;
    if (set == KernelSet::avx2) return cpu.avx2 ? &avx2_kernel_table : nullptr;
#endif
    if (set == KernelSet::portable) return &portable_kernel_table;
    return nullptr;
}

KernelSet best_of(const CpuSets& sets) {
    if (sets.avx512) return KernelSet::avx512;
    if (sets.avx2) return KernelSet::avx2;
    return KernelSet::portable;
}

// Constant-initialised, so that it is a usable table before any dynamic initialisation.
const KernelTable* active = &portable_kernel_table;
[[maybe_unused]] const bool best_chosen = (active = table_of(best_of(cpu)), true);

}  // namespace

const KernelTable& kernels() { return *active; }

const char* kernel_set_name(KernelSet set) {
    switch (set) {
    case KernelSet::avx2: return "avx2";
    case KernelSet::avx512: return "avx512";
    default: return "portable";
    }
}

bool kernel_set_from_name(const char* name, KernelSet& set) {
    for (const KernelSet s : all_kernel_sets)
        if (std::strcmp(name, kernel_set_name(s)) == 0) {
            set = s;
            return true;
        }
    return false;
}

bool kernel_set_available(KernelSet set) { return table_of(set) != nullptr; }

KernelSet best_kernel_set() { return best_of(cpu); }

bool select_kernels(KernelSet set) {
    const KernelTable* table = table_of(set);
    if (!table) return false;
    active = table;
    return true;
}

KernelSet active_kernel_set() { return active->set; }

}  // namespace hapld

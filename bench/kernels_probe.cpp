// Prints the kernels the statistics core chose when the program started, as hapwin and hapflow
// choose them (AVX2 where the CPU has it, unless HAPLD_KERNELS=portable), and exits 0 when they
// are the ones named by the argument, 1 when not, 77 (skipped) when AVX2 is named but cannot be
// had: a build without the vector kernels, or a CPU without AVX2.
#include "pairstats/planes.hpp"
#include "pairstats/vectors.hpp"

#include <cstdio>
#include <cstring>

namespace hapld {


}  // namespace hapld

using namespace hapld;

int main(int argc, char** argv) {
    const bool avx2 = planes_use_avx2();
    std::printf("kernels in use: %s\n", avx2 ? "avx2" : "portable");
    if (argc != 2 || (std::strcmp(argv[1], "avx2") != 0 && std::strcmp(argv[1], "portable") != 0)) {
        std::fprintf(stderr, "usage: %s avx2|portable\n", argv[0]);
        return 2;
    }
    const bool want_avx2 = std::strcmp(argv[1], "avx2") == 0;
    if (want_avx2) {
#if HAPLD_X86_VECTORS
        __builtin_cpu_init();
        if (!__builtin_cpu_supports("avx2")) {
            std::puts("skipped: this CPU has no AVX2");
            return 77;
        }
#else
        std::puts("skipped: this build has no vector kernels");
        return 77;
#endif
    }
    return avx2 == want_avx2 ? 0 : 1;
}

// Prints the kernel set the statistics core runs with, chosen at start-up as hapwin and hapflow
// choose it (the best the CPU has, or the one HAPLD_KERNELS names), and exits 0 when it is the
// set named by the argument, 1 when not, 77 (skipped) when that set cannot be had here: a build
// without the vector kernels, or a CPU without the extension. A HAPLD_KERNELS the programs
// refuse is refused here too, with their message and status.
#include "common/failure.hpp"
#include "common/kernel_choice.hpp"
#include "pairstats/kernels.hpp"

#include <cstdio>

using namespace hapld;

int main(int argc, char** argv) {
    KernelSet wanted;
    if (argc != 2 || !kernel_set_from_name(argv[1], wanted)) {
        std::fprintf(stderr, "usage: %s portable|avx2|avx512\n", argv[0]);
        return 2;
    }
    const auto skipped = [&] {
        std::printf("skipped: no %s kernels in this build or on this CPU\n", argv[1]);
        return 77;
    };
    try {
        choose_kernels(argv[0]);
    } catch (const Failure& failure) {
        if (!kernel_set_available(wanted)) return skipped();
        report_failure(failure);
        return failure.status;
    }
    std::printf("kernels in use: %s\n", kernel_set_name(active_kernel_set()));
    if (!kernel_set_available(wanted)) return skipped();
    return active_kernel_set() == wanted ? 0 : 1;
}

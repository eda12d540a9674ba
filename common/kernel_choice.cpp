/*
 * Checks the requested name in two steps, first that it is known, then that its set can run, and
 * ends the run if either fails rather than falling back to another set.
 */
#include "common/kernel_choice.hpp"
#include "common/failure.hpp"
#include "pairstats/kernels.hpp"

#include <cstdlib>

namespace hapld {

void choose_kernels(const char* program) {
    const char* name = std::getenv("HAPLD_KERNELS");
    if (!name || !*name) return;
    KernelSet set;
    if (!kernel_set_from_name(name, set)) fail(1, "%s: HAPLD_KERNELS takes portable, avx2 or avx512, not '%s'\n", program, name);
    if (!select_kernels(set)) fail(1, "%s: HAPLD_KERNELS=%s: this CPU or build cannot run those kernels\n", program, name);
}

}  // namespace hapld

// The kernel set a run uses, as the environment asks: HAPLD_KERNELS=portable|avx2|avx512
// forces one (to compare them, or to hold a run to the portable kernels); unset or empty, the
// best set the CPU has is used. The programs call this first, before any work.
#pragma once

namespace hapld {

// Puts the set HAPLD_KERNELS names in use. Failure, status 1, for a name that is none of the
// sets ("PROGRAM: HAPLD_KERNELS takes portable, avx2 or avx512, not 'X'") and for a set this
// build or CPU cannot run ("PROGRAM: HAPLD_KERNELS=X: this CPU or build cannot run those
// kernels"); PROGRAM as invoked.
void choose_kernels(const char* program);

}  // namespace hapld

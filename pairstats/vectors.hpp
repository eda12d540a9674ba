// Whether the x86 vector kernels are compiled: on x86-64 unless the build turns them off
// (HAPLD_NO_VECTORS); elsewhere only the portable kernels exist, with the same results.
#pragma once

#if defined(__x86_64__) && !defined(HAPLD_NO_VECTORS)
#define HAPLD_X86_VECTORS 1
#else
#define HAPLD_X86_VECTORS 0
#endif

namespace hapld {


}  // namespace hapld

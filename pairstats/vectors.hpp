// Whether the x86 vector kernel sets are compiled (kernels.cpp asks): on x86-64 unless the build
// turns them off (HAPLD_NO_VECTORS); elsewhere only the portable set exists, with the same results.
#pragma once

#if defined(__x86_64__) && !defined(HAPLD_NO_VECTORS)
#define HAPLD_X86_VECTORS 1
#else
#define HAPLD_X86_VECTORS 0
#endif

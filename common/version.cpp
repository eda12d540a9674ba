/*
 * Joins the build's version macro with the version that htslib reports at run time.
 */
#include "common/version.hpp"

#include <htslib/hts.h>

namespace hapld {

const char* hapld_version() { return HAPLD_VERSION; }

void write_version(std::FILE* out, const char* program) {
    std::fprintf(out, "%s %s\nUsing htslib %s\n", program, hapld_version(), hts_version());
}

}  // namespace hapld

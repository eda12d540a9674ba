/*
 * Formats the version text in one place: the shorter overload passes htslib to the longer one,
 * which prints.
 */
#include "common/version.hpp"

#include <htslib/hts.h>

namespace hapld {

const char* hapld_version() { return HAPLD_VERSION; }

void write_version(std::FILE* out, const char* program, const char* library, const char* library_version) {
    std::fprintf(out, "%s %s\nUsing %s %s\n", program, hapld_version(), library, library_version);
}

// hts_version() gives the version of the htslib linked at run time, not of its headers.
void write_version(std::FILE* out, const char* program) { write_version(out, program, "htslib", hts_version()); }

}  // namespace hapld

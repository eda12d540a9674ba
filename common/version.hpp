// The project's version, set once in CMake, and the version text of --version.
#pragma once

#include <cstdio>

namespace hapld {

// "0.2.0".
const char* hapld_version();

// Writes "<program> <version>" and the version of the htslib in use, one line each.
void write_version(std::FILE* out, const char* program);

}  // namespace hapld

// The project's version, set once in CMake, and the version text of --version.
#pragma once

#include <cstdio>

namespace hapld {

// "0.2.0".
const char* hapld_version();

// Writes "<program> <version>" and "Using <library> <library_version>", one line each: the
// library the program reads or draws through.
void write_version(std::FILE* out, const char* program, const char* library, const char* library_version);

// The same with the htslib in use.
void write_version(std::FILE* out, const char* program);

}  // namespace hapld

// `hapld pairs`: LD between the variants of indexed VCF.gz/BCF files, as a table.
#pragma once

#include <cstdio>

namespace hapld {

// Runs the command on its arguments (argv[0] is the command's name); returns the exit status.
// Writes its own messages ("hapld pairs: ...") and failures.
int pairs_command(int argc, char** argv);

// The command's help text.
void write_pairs_help(std::FILE* out);

}  // namespace hapld

// hapflow's options, which come before its file arguments: --help (-h), --version (-V) and
// --min-r2 R (or --min-r2=R) and --threads N (or --threads=N). The first argument that is none
// of these, or the one after "--", begins the file arguments, so every file name keeps the
// meaning it had.
#pragma once

#include "common/command_line.hpp"

#include <cstdio>

namespace hapld {

struct FlowOptions {
    int first_file = 1;    // index in argv of the first file argument
    CommonOptions common;  // a --min-r2 or --threads without a value is refused as ""
};

FlowOptions parse_flow_options(int argc, char** argv);

// The --help text: what the program does, its synopsis and every option with its default.
void write_flow_help(std::FILE* out, const char* program);

// What hapflow writes for --help and --version.
extern const ProgramText hapflow_text;

}  // namespace hapld

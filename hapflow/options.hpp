// hapflow's options, read by getopt_long before its file arguments: --help (-h), --version
// (-V), --min-r2 R and --threads N (-t N), long ones shortened while unambiguous ("--thr 4",
// "--min=0.2"). They stop at the first argument that is none of them, or after "--", so every
// file name given after an option keeps the meaning it had. An unknown option, or one whose
// value is missing, is a usage error (getopt_long's message, then the usage line, status 1),
// unless --help or --version came before it.
#pragma once

#include "common/command_line.hpp"

#include <cstdio>
#include <string>

namespace hapld {

struct FlowOptions {
    int first_file = 1;    // index in argv of the first file argument
    CommonOptions common;
};

// Throws Failure{1, the usage line} for a usage error (getopt_long has written what it was).
FlowOptions parse_flow_options(int argc, char** argv);

// "Usage:  PROGRAM [options] [input_file [output_file]]\n": zero, one or two file arguments.
std::string flow_usage_line(const char* program);

// The --help text: what the program does, its synopsis and every option with its default.
void write_flow_help(std::FILE* out, const char* program);

// What hapflow writes for --help and --version.
extern const ProgramText hapflow_text;

}  // namespace hapld

// hapflow's options, which come before its file arguments: --help (-h), --version (-V) and
// --min-r2 R (or --min-r2=R) and --threads N (or --threads=N). The first argument that is none of these, or the one after
// "--", begins the file arguments, so every file name keeps the meaning it had.
#pragma once

#include "pairstats/pairstats.hpp"

#include <cstdio>

namespace hapld {

struct FlowOptions {
    int first_file = 1;  // index in argv of the first file argument
    double min_r2 = default_min_r_squared;
    const char* bad_min_r2 = nullptr;  // a refused --min-r2 value, or a --min-r2 without one ("")
    int threads = 1;
    const char* bad_threads = nullptr;  // a refused --threads value, or a --threads without one ("")
    bool help = false;
    bool version = false;
};

FlowOptions parse_flow_options(int argc, char** argv);

// The --help text: what the program does, its synopsis and every option with its default.
void write_flow_help(std::FILE* out, const char* program);

}  // namespace hapld

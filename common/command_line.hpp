// The start that the programs' command lines share: --help and --version, which end the run
// with their text on standard output, and hapwin's and hapflow's --min-r2 and --threads, whose
// refused values end it with status 1. Each program parses its own options (getopt_long, or
// hapflow's options-before-files loop) and hands the values here.
#pragma once

#include "pairstats/pairstats.hpp"

#include <cstdio>

namespace hapld {

struct CommonOptions {
    bool help = false;
    bool version = false;
    double min_r2 = default_min_r_squared;
    const char* bad_min_r2 = nullptr;  // the last value given, when it was refused
    int threads = 1;
    const char* bad_threads = nullptr;  // the last value given, when it was refused
};

// Take one --min-r2 or --threads value (see read_min_r2, read_threads): the last one given
// counts, so a good value after a refused one clears the refusal.
void take_min_r2(CommonOptions& options, const char* text);
void take_threads(CommonOptions& options, const char* text);

// What a program writes for --help (`invoked` is argv[0]) and for --version.
struct ProgramText {
    void (*write_help)(std::FILE* out, const char* invoked);
    void (*write_version)(std::FILE* out);
};

// True when --help (which wins) or --version was given: its text is written to standard
// output and the run is over, with status 0 once that text is out. Otherwise throws
// Failure{1, "INVOKED: --min-r2 takes a number from 0 to 1, not 'X'\n"} for a refused limit,
// then the like for a refused thread count, and returns false: the run goes on.
bool answer_common_options(const CommonOptions& options, const char* invoked, const ProgramText& text);

}  // namespace hapld

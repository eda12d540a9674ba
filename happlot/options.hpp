// happlot's command line: the run it asks for, parsed with getopt_long, and the usage line.
#pragma once

#include "common/command_line.hpp"
#include "happlot/happlot.hpp"

namespace hapld {

struct PlotOptions {
    PlotRun run;
    CommonOptions common;  // --help and --version; happlot has no --min-r2 or --threads
};

// Parses the options in order: --help or --version ends the parsing at once. Throws
// Failure{1, "happlot: WHY\n" and the usage line} for a value or an argument that does not
// read (an unknown option: getopt_long's message, then Failure{1, the usage line}).
PlotOptions parse_plot_options(int argc, char** argv);

// What happlot writes for --help and --version.
extern const ProgramText happlot_text;

}  // namespace hapld

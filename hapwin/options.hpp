// hapwin's command line: the settings, their parsing with getopt_long, the usage line
// written on errors and the --help text.
#pragma once

#include "common/command_line.hpp"

#include <cstdint>
#include <cstdio>

namespace hapld {

struct Settings {
    const char* files = nullptr;
    const char* regions = nullptr;
    int32_t numregions = 100;
    bool numregions_given = false;
    const char* samples = nullptr;
    int32_t window = 100000;
    const char* variant = nullptr;
    int32_t var_position = 0;
    const char* include_variants = nullptr;
    bool window_given = false;
    bool var_position_given = false;
    bool anchors = false;  // --anchors: the region names the anchors of a whole-sequence run
    // The texts the numbers were read from (the last given), for the warning when one is
    // not a whole number; null when the option was not given.
    const char* numregions_text = nullptr;
    const char* window_text = nullptr;
    const char* var_position_text = nullptr;
    CommonOptions common;  // --help, --version, --min-r2, --threads
};

// Parses every option; an unknown or ambiguous one, or one without its value, gets
// getopt_long's diagnostic and is otherwise ignored. The last of repeated options counts.
Settings parse_options(int argc, char** argv);

// Whether `text` is read whole as a number (blanks before and after it, and a sign, allowed);
// otherwise the number is what strtol reads of its start, 0 without digits.
bool whole_number(const char* text);

// The usage line, on standard error.
void usage(const char* program);

// The --help text: what the program does, its synopsis and every option with its default.
void write_help(std::FILE* out, const char* program);

// What hapwin writes for --help and --version.
extern const ProgramText hapwin_text;

}  // namespace hapld

// The statistics options that hapld pairs, stream and matrix share: one set of names, one parse
// and one help text, so that the commands cannot drift apart. A command appends
// stat_long_options() to its own getopt_long table, hands each code read_stat_option claims to
// it, and, once every option is read, applies the result with apply_stat_options.
#pragma once

#include "pairstats/genotype_r.hpp"

#include <getopt.h>

#include <string>
#include <vector>

namespace hapld {

struct StatOptions {
    // haplotype: the EM of today's tables; genotype: the correlation of ALT dosages (no D, no D').
    PairEstimator estimator = PairEstimator::haplotype;
};

// getopt_long codes of the shared options, clear of each command's own.
enum StatOptionCode { estimator_option = 1024 };

// The shared options' entries of a getopt_long table (without the closing zero entry).
std::vector<option> stat_long_options();

// `options` of a command's own followed by the shared ones and the closing entry.
std::vector<option> with_stat_options(const option* own);

// When `code` is one of the shared options: reads its value into `options` (Failure{1} naming
// `command` when it is not one the option takes) and returns true; false for any other code.
bool read_stat_option(int code, const char* value, const char* command, StatOptions& options);

// The help lines of the shared options, as the commands' --help print them: the names from
// column 6 (after "  -x, "), the text from `column` (0-based).
std::string stat_options_help(int column);

// Sets the core's estimator for the run (set_pair_estimator).
void apply_stat_options(const StatOptions& options);

}  // namespace hapld

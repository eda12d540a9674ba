// The statistics options that hapld pairs, stream and matrix share (--estimator, --fit,
// --phased): one set of names, one parse, one help text and one check, so that the commands
// cannot drift apart. A command appends the options it takes to its own getopt_long table
// (with_stat_options), hands each code to read_stat_option, and once every option is read checks
// and applies the result (check_stat_options, apply_stat_options).
#pragma once

#include "pairstats/genotype_r.hpp"
#include "pairstats/pairstats.hpp"

#include <getopt.h>

#include <string>
#include <vector>

namespace hapld {

struct StatOptions {
    // haplotype: the statistics of the haplotype frequencies; genotype: the correlation of ALT
    // dosages (no D, no D').
    PairEstimator estimator = PairEstimator::haplotype;
    HaplotypeFit fit = HaplotypeFit::em;  // how the haplotype estimator splits double heterozygotes
    bool phased = false;                  // phased calls give their haplotypes (pairs, matrix)
};

// Which of the shared options a command takes.
enum StatOptionSet : unsigned { stat_estimator = 1, stat_fit = 2, stat_phased = 4 };

// getopt_long codes of the shared options, clear of each command's own.
enum StatOptionCode { estimator_option = 1024, fit_option, phased_option };

// `own` (a command's table, ending in a zero entry) followed by the shared options of `set` and
// the closing entry.
std::vector<option> with_stat_options(const option* own, unsigned set);

// When `code` is one of the shared options: reads its value into `options` (Failure{1} naming
// `command` when it is not one the option takes) and returns true; false for any other code.
bool read_stat_option(int code, const char* value, const char* command, StatOptions& options);

// The help lines of the shared options of `set`: the names from column 6 (after "  -x, "), the
// text from `column` (0-based), lines of at most 80 characters where the words allow.
std::string stat_options_help(int column, unsigned set);

// Failure{1} naming `command` for a combination that means nothing: the exact fit or phased
// calls with the genotype estimator, which has no haplotypes.
void check_stat_options(const StatOptions& options, const char* command);

// Sets the core's estimator, fit and phased counting (and the intake's phased calls) for the run.
void apply_stat_options(const StatOptions& options);

}  // namespace hapld

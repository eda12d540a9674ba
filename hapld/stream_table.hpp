// `hapld stream`'s run: hapflow's records and pairing, written as a table with a header.
#pragma once

#include "pairstats/pairstats.hpp"

#include <atomic>
#include <cstdio>

namespace hapld {

struct StreamRowSink;

inline constexpr const char* stream_table_header = "#PARTITION\tGROUP\tPOS_A\tPOS_B\tN_HAP\tR2\tR\tDPRIME\n";
// The genotype estimator's: it has no D.
inline constexpr const char* stream_genotype_table_header = "#PARTITION\tGROUP\tPOS_A\tPOS_B\tN_HAP\tR2\tR\n";

struct StreamTableRun {
    const char* input = nullptr;  // null or "-": standard input
    double min_r2 = default_min_r_squared;
    HaplotypeFit fit = HaplotypeFit::em;
    int threads = 1;
    bool genotype = false;  // the genotype estimator's table (the caller sets the core's estimator)
};

// Reads the input (plain text, gzip or BGZF) and writes the header and a row per reported pair
// to `sink` (standard output or an output file's stream), which stays open. Throws Failure{1, "hapld stream: ...\n"} for an input that
// cannot be opened or read, a record that does not read ("NAME:LINE: ...", NAME the file or
// "standard input") and a failed write; Failure{2} for a locus of too many genotypes or
// exhausted memory. The rows of the pairs made before a failure are written first.
void write_stream_table(const StreamTableRun& run, std::FILE* sink);

// The command's run on the same arguments (argv[0] the command's name), for a caller in the
// same process (the Python module): failures are thrown as Failure with the command's message.
// With `rows`, the table's rows go there as values and nothing is written (-o included);
// otherwise the table is written as the command writes it.
// Reads the arguments as the command does and nothing more: throws the command's refusal
// (Failure, "hapld stream: ...").
void check_stream_arguments(int argc, char** argv);

// Setting `cancel`, when given, stops the run: Failure{130, "interrupted"}, and no file is left.
void run_stream_command(int argc, char** argv, StreamRowSink* rows, const std::atomic<bool>* cancel = nullptr);

}  // namespace hapld

// `hapld matrix`'s run for a caller in the same process (the Python module): the matrix's rows
// go to the caller as doubles, made in its buffer or handed over a block at a time, and the
// variants as values; nothing is written.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace hapld {

struct MatrixSink {
    // The variants of the rows (and columns), in order, as PREFIX.vars lists them.
    std::vector<std::string> chroms;  // each sequence once, in the order first met
    std::vector<int32_t> chrom;       // into `chroms`
    std::vector<int64_t> pos;         // VCF POS
    std::vector<std::string> id, ref, alt;
    std::vector<double> af;
    std::vector<int32_t> typed;
    // Called once the loci are read (the variants above filled), before any row is made, with
    // their count n. Returns room for the n × n values, row-major: the rows are made in place
    // there, on the run's threads. Null: each block of rows is handed to `block` instead.
    std::function<double*(int32_t n)> start;
    // Rows first .. first + rows - 1 (each n values, row-major), in order, on one thread.
    std::function<void(int32_t first, int32_t rows, const double* values)> block;
};

// The command's run on the same arguments (argv[0] the command's name) without -o/--output,
// --format and --dtype mattering but for the size --max-loci names: every failure is thrown as
// Failure with the command's message ("hapld matrix: ...") and status. Setting `cancel` (from
// another thread) stops the run: Failure{130, "interrupted"}.
void run_matrix_values(int argc, char** argv, MatrixSink& sink, const std::atomic<bool>* cancel = nullptr);

// Reads the arguments as run_matrix_values does and nothing more: throws the command's refusal
// (Failure, "hapld matrix: ..."), before anything is opened.
void check_matrix_arguments(int argc, char** argv);

}  // namespace hapld

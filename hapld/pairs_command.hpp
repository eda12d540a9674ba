// `hapld pairs`: LD between the variants of indexed VCF.gz/BCF files, as a table.
#pragma once

#include <atomic>
#include <cstdio>

namespace hapld {

struct TableRowSink;

// Runs the command on its arguments (argv[0] is the command's name); returns the exit status.
// Writes its own messages ("hapld pairs: ...") and failures.
int pairs_command(int argc, char** argv);

// The command's run on the same arguments, for a caller in the same process (the Python
// module): every failure is thrown as Failure with the command's message ("hapld pairs: ...")
// and status, nothing is reported. With `rows`, the table goes there as values (table_line.hpp)
// and nothing is written, -o/--output included; otherwise the table is written as the command
// writes it. Messages that are not failures (a target not found) go to standard error.
// When `cancel` is given, setting it (from another thread) stops the run: Failure{130,
// "interrupted"}, and no file is left.
void run_pairs_command(int argc, char** argv, TableRowSink* rows, const std::atomic<bool>* cancel = nullptr);

// Reads the arguments as the command does and nothing more: throws the command's refusal of an
// option, a value or a combination of them (Failure, "hapld pairs: ..."), before anything is
// opened.
void check_pairs_arguments(int argc, char** argv);

// The command's help text.
void write_pairs_help(std::FILE* out);

}  // namespace hapld

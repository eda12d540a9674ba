// Standard output that a command-line case is held to, kept as a checked-in file per case
// (DIR/NAME.out), made by scripts/regenerate_expected.sh from the plain build and checked
// against plink 1.9 before it was checked in; the file MADE_BY beside them says which binary.
#pragma once

#include <string>
#include <vector>

namespace hapld {

// DIR/NAME.out, NAME with every character but letters, digits, '-' and '.' made '_'.
std::string expected_output_path(const std::string& dir, const std::string& name);

// The text of the case's file. When HAPLD_WRITE_EXPECTED=1 is in the environment (the
// regeneration script) and `reference` is set, the first call for a file in this process
// writes `actual` to it first: later runs of the same file in the process are held to it.
std::string expected_output(const std::string& dir, const std::string& name, const std::string& actual, bool reference);

// While writing, with HAPLD_CROSSCHECK_DIR in the environment too, keeps a case's input as
// DIR/PROGRAM/NAME.EXTENSION (the first case's, for a file cases share) for
// tests/cli/crosscheck_plink.py; otherwise does nothing.
void keep_crosscheck_input(const std::string& program, const std::string& name, const std::string& extension,
                           const std::string& text);

// The tab-separated fields `columns` (counted from 0) of each line of `text`, joined by tabs.
std::vector<std::string> line_columns(const std::string& text, const std::vector<int>& columns);

}  // namespace hapld

// The --min-r2 option of both programs.
#pragma once

namespace hapld {

// Reads a reporting limit for r²: a whole decimal (or hexadecimal) number from 0 to 1, with
// blanks before or after it and nothing else. A positive number below the smallest double
// (1e-400) gives that double, which reports what the number would: every r² but 0. False for
// anything else (empty, a word, nan, out of range, a negative number however small).
bool read_min_r2(const char* text, double& limit);

}  // namespace hapld

// The --min-r2 option of both programs.
#pragma once

namespace hapld {

// Reads a reporting limit for r²: a whole decimal (or hexadecimal) number from 0 to 1, with
// nothing after it. False for anything else (empty, a word, nan, out of range).
bool read_min_r2(const char* text, double& limit);

// The message for a refused value, one line on standard error.
void report_bad_min_r2(const char* program, const char* text);

}  // namespace hapld

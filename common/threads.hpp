// The --threads option of both programs.
#pragma once

namespace hapld {

inline constexpr int max_threads = 256;

// Reads a thread count: a whole decimal number from 1 to 256, with nothing after it. False for
// anything else (empty, a sign, a word, a fraction, out of range).
bool read_threads(const char* text, int& threads);

// The message for a refused value, one line on standard error.
void report_bad_threads(const char* program, const char* text);

}  // namespace hapld

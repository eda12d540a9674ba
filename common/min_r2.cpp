/*
 * Parses a limit with strtod and range-checks it, leaving the caller's value untouched on refusal;
 * the second function prints the message for a refused text.
 */
#include "common/min_r2.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace hapld {

bool read_min_r2(const char* text, double& limit) {
    if (!text || !*text) return false;
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text, &end);
    // ERANGE also refuses a value too small for a double, such as 1e-400.
    if (*end != '\0' || errno == ERANGE) return false;
    // Also false for nan, which compares false both ways.
    if (!(value >= 0 && value <= 1)) return false;
    limit = value;
    return true;
}

void report_bad_min_r2(const char* program, const char* text) {
    std::fprintf(stderr, "%s: --min-r2 takes a number from 0 to 1, not '%s'\n", program, text);
}

}  // namespace hapld

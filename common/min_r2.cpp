#include "common/min_r2.hpp"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace hapld {

bool read_min_r2(const char* text, double& limit) {
    if (!text) return false;
    char* end = nullptr;
    errno = 0;
    double value = std::strtod(text, &end);
    if (end == text) return false;
    // Blanks after the number are taken as those before it are.
    while (std::isspace(static_cast<unsigned char>(*end))) ++end;
    if (*end != '\0') return false;
    // strtod reads a number below the smallest double as 0, with ERANGE: a positive one is
    // still above an r² of 0, as the smallest double is; a negative one is below 0.
    if (errno == ERANGE && value == 0) {
        if (std::signbit(value)) return false;
        value = std::numeric_limits<double>::denorm_min();
    }
    // Also false for nan, which compares false both ways, and for overflow (HUGE_VAL).
    if (!(value >= 0 && value <= 1)) return false;
    limit = value;
    return true;
}

}  // namespace hapld

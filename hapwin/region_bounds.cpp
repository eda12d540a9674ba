#include "hapwin/region_bounds.hpp"

#include <cctype>
#include <climits>
#include <cstring>

namespace hapld {

namespace {

bool is_digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// 10n + digit, false where that passes 64 bits (htslib's sum wraps there).
bool push_digit(int64_t& n, char c) {
    const int digit = c - '0';
    if (n > (INT64_MAX - digit) / 10) return false;
    n = 10 * n + digit;
    return true;
}

// One number of the coordinates, read from `p` as hts_parse_decimal reads it with thousands
// separators: blanks, a sign, digits and commas, a fraction, then an exponent or a k, m or g
// suffix; `p` is left where htslib leaves its end pointer. False when htslib's arithmetic
// overflows on the way (its exponent is an int) or the value lies beyond max_region_coordinate.
bool number_fits(const char*& p) {
    const char* s = p;
    while (std::isspace(static_cast<unsigned char>(*s))) ++s;
    if (*s == '+' || *s == '-') ++s;
    bool fits = true;
    int64_t n = 0, exponent = 0, digits = 0;
    for (;; ++s) {
        if (is_digit(*s)) {
            ++digits;
            if (!push_digit(n, *s)) fits = false;
        } else if (*s != ',') {
            break;
        }
    }
    if (*s == '.') {
        for (++s; is_digit(*s); ++s, ++digits, --exponent)
            if (!push_digit(n, *s)) fits = false;
    }
    switch (*s) {
    case 'e':
    case 'E': {
        ++s;
        const bool negative = *s == '-';
        if (*s == '+' || *s == '-') ++s;
        int64_t power = 0;
        for (; is_digit(*s); ++s)
            if (!push_digit(power, *s) || power > INT_MAX) fits = false;
        exponent += negative ? -power : power;
        break;
    }
    case 'k': case 'K': exponent += 3, ++s; break;
    case 'm': case 'M': exponent += 6, ++s; break;
    case 'g': case 'G': exponent += 9, ++s; break;
    }
    if (exponent < INT_MIN || exponent > INT_MAX) fits = false;
    for (; fits && exponent > 0 && n != 0; --exponent) {
        if (n > INT64_MAX / 10) fits = false;
        n *= 10;
    }
    for (; exponent < 0 && n != 0; ++exponent) n /= 10;
    if (digits > 0) p = s;
    return fits && n <= max_region_coordinate;
}

// Where hts_parse_region reads the region's coordinates, or null when it reads none: after
// the colon that follows a name in braces, or after the last colon unless the whole text
// names a sequence.
const char* coordinates(const char* region, hts_name2id_f names, void* names_data) {
    if (*region == '{') {
        const char* close = std::strchr(region, '}');
        return close && close[1] == ':' ? close + 2 : nullptr;
    }
    const char* colon = std::strrchr(region, ':');
    if (!colon || names(names_data, region) >= 0) return nullptr;
    return colon + 1;
}

}  // namespace

bool region_bounds_fit(const char* region, hts_name2id_f names, void* names_data) {
    const char* p = coordinates(region, names, names_data);
    if (!p) return true;
    if (!number_fits(p)) return false;
    if (*p != '-') return true;
    ++p;
    return number_fits(p);
}

}  // namespace hapld

// Number formatting for the output lines without printf: std::to_chars gives the exact
// decimal expansion rounded to nearest, which is also what glibc's "%f" and "%d" print.
#pragma once

#include <charconv>
#include <cstdint>

// Room that one formatted value can take; %f of a double can need over 300 digits.
inline constexpr int format_room_int = 12;
inline constexpr int format_room_fixed6 = 330;

// Writes v as "%d" would, returns the end.
inline char* format_int(char* out, int32_t v) {
    return std::to_chars(out, out + format_room_int, v).ptr;
}

// Writes v as "%f" would (six decimals), returns the end.
inline char* format_fixed6(char* out, double v) {
    return std::to_chars(out, out + format_room_fixed6, v, std::chars_format::fixed, 6).ptr;
}

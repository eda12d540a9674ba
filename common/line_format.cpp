/*
 * Formats single columns through the pairstats formatters or a plain byte copy, returning the end
 * without a terminator for text.
 */
#include "common/line_format.hpp"

#include "pairstats/format.hpp"

#include <cstring>

namespace hapld {

char* format_integer_column(char* out, int32_t value) { return format_int(out, value); }

char* format_fixed6_column(char* out, double value) { return format_fixed6(out, value); }

char* format_text_column(char* out, std::string_view text) {
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

}  // namespace hapld

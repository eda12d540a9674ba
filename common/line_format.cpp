/*
 * Builds output lines by passing a write position from one column to the next, each formatter
 * returning the end of what it wrote. No room is checked and no terminating null is added, so
 * callers size the buffer beforehand and use the returned end as the length. format_columns picks
 * a formatter by each column's kind, while the two line functions have their column order fixed in
 * code.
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

namespace {

// A text into a line: pieces of fixed size, the last overlapping the one before, so that the
// copy is a few moves and no call. Every piece lies within the text's own bytes.
inline char* copy_text(char* out, std::string_view text) {
    const char* from = text.data();
    const size_t size = text.size();
    if (size >= 16) {
        // For 21 bytes the loop copies bytes 0 to 15 and the last piece bytes 5 to 20; for exactly
        // 16 the last piece just writes the same bytes again.
        for (size_t at = 0; at + 16 <= size; at += 16) std::memcpy(out + at, from + at, 16);
        std::memcpy(out + size - 16, from + size - 16, 16);
    } else if (size >= 8) {
        // Two pieces of 8 cover 8 to 15 bytes: for 11, bytes 0 to 7 and then 3 to 10.
        std::memcpy(out, from, 8);
        std::memcpy(out + size - 8, from + size - 8, 8);
    } else if (size >= 4) {
        std::memcpy(out, from, 4);
        std::memcpy(out + size - 4, from + size - 4, 4);
    } else {
        // Under 4 bytes a fixed piece would read past the text; an empty text copies nothing.
        for (size_t k = 0; k < size; ++k) out[k] = from[k];
    }
    return out + size;
}

}  // namespace

char* format_columns(char* out, const Column* columns, int count) {
    for (int i = 0; i < count; ++i) {
        const Column& column = columns[i];
        switch (column.kind) {
        case Column::Kind::integer: out = format_int(out, column.integer); break;
        case Column::Kind::fixed6: out = format_fixed6(out, column.number); break;
        case Column::Kind::text: out = copy_text(out, column.text); break;
        }
        *out++ = '\t';
    }
    // Every column left a tab behind it, so the last becomes the newline; with no columns, out[-1]
    // would lie before the buffer.
    if (count > 0) out[-1] = '\n';
    return out;
}

char* format_pair_line(char* out, std::string_view first, std::string_view second, double r_squared,
                       double d_prime, int32_t haplotypes) {
    // Four bytes, without the literal's null; the tab after the second 1 is among them.
    std::memcpy(out, "1\t1\t", 4);
    out = copy_text(out + 4, first);
    *out++ = '\t';
    out = copy_text(out, second);
    *out++ = '\t';
    out = format_fixed6(out, r_squared);
    *out++ = '\t';
    out = format_fixed6(out, d_prime);
    *out++ = '\t';
    out = format_int(out, haplotypes);
    *out++ = '\n';
    return out;
}

char* format_table_line(char* out, std::string_view chrom, std::string_view first, std::string_view second,
                        int32_t haplotypes, double r_squared, double r, double d_prime) {
    out = copy_text(out, chrom);
    *out++ = '\t';
    out = copy_text(out, first);
    *out++ = '\t';
    out = copy_text(out, second);
    *out++ = '\t';
    out = format_int(out, haplotypes);
    *out++ = '\t';
    out = format_fixed6(out, r_squared);
    *out++ = '\t';
    out = format_fixed6(out, r);
    *out++ = '\t';
    out = format_fixed6(out, d_prime);
    *out++ = '\n';
    return out;
}

}  // namespace hapld

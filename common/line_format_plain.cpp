// The reference build's columns: printf's "%d", "%s" and "%f".
#include "common/line_format.hpp"

#include <cstdio>

namespace hapld {

// Turns typed values into tab-separated text in a caller's buffer through snprintf. Each formatter
// returns the position just past its text, so calls chain, and the caller must provide enough room
// beforehand. The pair and table functions only fix the column order and leave the line to
// format_line.
char* format_integer_column(char* out, int32_t value) {
    return out + std::snprintf(out, format_room_int + 1, "%d", value);
}

char* format_fixed6_column(char* out, double value) {
    return out + std::snprintf(out, format_room_fixed6 + 1, "%f", value);
}

char* format_text_column(char* out, std::string_view text) {
    // The precision bounds the read, so the view needs no terminating NUL.
    return out + std::snprintf(out, text.size() + 1, "%.*s", static_cast<int>(text.size()), text.data());
}

char* format_columns(char* out, const Column* columns, int count) {
    for (int i = 0; i < count; ++i) {
        const Column& column = columns[i];
        // The tab overwrites the NUL snprintf leaves, so each column takes one byte beyond its
        // text: 5 and "ab" become "5\tab\n", five bytes.
        switch (column.kind) {
        case Column::Kind::integer: out = format_integer_column(out, column.integer); break;
        case Column::Kind::fixed6: out = format_fixed6_column(out, column.number); break;
        case Column::Kind::text: out = format_text_column(out, column.text); break;
        }
        *out++ = '\t';
    }
    // Without columns, out[-1] would lie before the line.
    if (count > 0) out[-1] = '\n';
    return out;
}

char* format_pair_line(char* out, std::string_view first, std::string_view second, double r_squared,
                       double d_prime, int32_t haplotypes) {
    // The first text holds its own tab, so six columns print as seven fields.
    const Column columns[] = {text_column("1\t1"),         text_column(first),         text_column(second),
                              fixed6_column(r_squared), fixed6_column(d_prime), integer_column(haplotypes)};
    return format_line(out, columns, 6);
}

char* format_table_line(char* out, std::string_view chrom, std::string_view first, std::string_view second,
                        int32_t haplotypes, double r_squared, double r, double d_prime) {
    const Column columns[] = {text_column(chrom),        text_column(first),         text_column(second),
                              integer_column(haplotypes), fixed6_column(r_squared), fixed6_column(r),
                              fixed6_column(d_prime)};
    return format_line(out, columns, 7);
}

}  // namespace hapld

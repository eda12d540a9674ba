// How columns become text: the fixed formatter of the fast build, or printf in the reference
// build; both give the same bytes. Each build has its own formatter of one column of each kind
// and of a whole line of columns.
#pragma once

#include "pairstats/format.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace hapld {

struct Column {
    enum class Kind : uint8_t { integer, text, fixed6 };
    Kind kind;
    int32_t integer = 0;
    double number = 0;
    std::string_view text;
};

inline Column integer_column(int32_t value) { return {Column::Kind::integer, value, 0, {}}; }
inline Column text_column(std::string_view text) { return {Column::Kind::text, 0, 0, text}; }
inline Column fixed6_column(double value) { return {Column::Kind::fixed6, 0, value, {}}; }

// Most bytes a column can take, in both builds: "%d" and "%f" need no more than the fixed
// formatter's room.
inline size_t line_column_room(const Column& column) {
    switch (column.kind) {
    case Column::Kind::integer: return format_room_int;
    case Column::Kind::fixed6: return format_room_fixed6;
    case Column::Kind::text: return column.text.size();
    }
    return 0;
}

// One column at `out`, which has its line_column_room + 1; each returns the end.
char* format_integer_column(char* out, int32_t value);
char* format_fixed6_column(char* out, double value);
char* format_text_column(char* out, std::string_view text);

// Writes the columns separated by tabs and a newline at `out`, which has room for the sum of
// line_column_room + 1 over them; returns the end. Each build formats them in one call.
char* format_columns(char* out, const Column* columns, int count);
inline char* format_line(char* out, const Column* columns, int count) { return format_columns(out, columns, count); }

// hapwin's line of a pair: the columns "1\t1", `first`, `second`, r², |D'| and the haplotypes,
// as format_line writes them (the bytes are the same in both builds), formatted in one call.
// `out` has pair_line_room of the labels' sizes: format_line's room for those columns.
inline size_t pair_line_room(size_t labels) {
    return 4 + labels + 2 + 2 * (format_room_fixed6 + 1) + format_room_int + 1;
}
char* format_pair_line(char* out, std::string_view first, std::string_view second, double r_squared,
                       double d_prime, int32_t haplotypes);

// hapld's table line of its default columns: the sequence, the two labels, the haplotypes, r²,
// r and D', as format_line writes them, formatted in one call. `out` has table_line_room of the
// three texts' sizes.
inline size_t table_line_room(size_t texts) {
    return texts + 3 + format_room_int + 1 + 3 * (format_room_fixed6 + 1);
}
char* format_table_line(char* out, std::string_view chrom, std::string_view first, std::string_view second,
                        int32_t haplotypes, double r_squared, double r, double d_prime);

}  // namespace hapld

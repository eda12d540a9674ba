// How columns become text: the fixed formatter of the fast build, or printf in the reference
// build; both give the same bytes.
#pragma once

#include "common/line_writer.hpp"

namespace hapld {

// Most bytes a column can take, in both builds: an integer's "%d" takes at most 11, a
// double's "%f" at most 317.
inline size_t line_column_room(const Column& column) {
    switch (column.kind) {
    case Column::Kind::integer: return 12;
    case Column::Kind::fixed6: return 330;
    case Column::Kind::text: return column.text.size();
    }
    return 0;
}

// Writes the columns separated by tabs and a newline at `out`, which has room for the sum of
// line_column_room + 1 over them; returns the end.
char* format_line(char* out, const Column* columns, int count);

}  // namespace hapld

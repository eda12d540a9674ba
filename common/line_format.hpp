// How columns become text: the fixed formatter of the fast build, or printf in the reference
// build; both give the same bytes.
#pragma once

#include "common/line_writer.hpp"

namespace hapld {

// Most bytes a column can take.
size_t line_column_room(const Column& column);

// Writes the columns separated by tabs and a newline at `out`, which has room for the sum of
// line_column_room + 1 over them; returns the end.
char* format_line(char* out, const Column* columns, int count);

}  // namespace hapld

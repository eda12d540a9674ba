// The reference build's columns: printf's "%d", "%s" and "%f".
#include "common/line_format.hpp"

#include <cstdio>

namespace hapld {

char* format_line(char* out, const Column* columns, int count) {
    for (int i = 0; i < count; ++i) {
        const Column& column = columns[i];
        const size_t room = line_column_room(column) + 1;
        switch (column.kind) {
        case Column::Kind::integer: out += std::snprintf(out, room, "%d", column.integer); break;
        case Column::Kind::fixed6: out += std::snprintf(out, room, "%f", column.number); break;
        case Column::Kind::text:
            out += std::snprintf(out, room, "%.*s", static_cast<int>(column.text.size()), column.text.data());
            break;
        }
        *out++ = i + 1 == count ? '\n' : '\t';
    }
    return out;
}

}  // namespace hapld

#include "common/line_format.hpp"

#include "pairstats/format.hpp"

#include <cstring>

namespace hapld {

char* format_line(char* out, const Column* columns, int count) {
    for (int i = 0; i < count; ++i) {
        const Column& column = columns[i];
        switch (column.kind) {
        case Column::Kind::integer: out = format_int(out, column.integer); break;
        case Column::Kind::fixed6: out = format_fixed6(out, column.number); break;
        case Column::Kind::text:
            std::memcpy(out, column.text.data(), column.text.size());
            out += column.text.size();
            break;
        }
        *out++ = i + 1 == count ? '\n' : '\t';
    }
    return out;
}

}  // namespace hapld

#include "common/line_writer.hpp"

#include "common/failure.hpp"
#include "common/line_format.hpp"

#include <algorithm>
#include <cstring>

namespace hapld {

namespace {

void write_bytes(std::FILE* stream, const char* data, size_t size) {
    if (std::fwrite(data, 1, size, stream) != size) fail_with_errno(1, "Could not write output");
}

// Adds bytes to a writer; one to a stream writes each buffer as it fills.
void add_bytes(LineWriter& writer, const char* data, size_t size) {
    if (!writer.stream) {
        if (writer.used + size > writer.bytes.size())
            writer.bytes.resize(std::max(writer.bytes.size() * 2, writer.used + size));
        std::memcpy(writer.bytes.data() + writer.used, data, size);
        writer.used += size;
        return;
    }
    while (size > 0) {
        const size_t take = std::min(size, line_writer_buffer - writer.used);
        std::memcpy(writer.bytes.data() + writer.used, data, take);
        writer.used += take;
        data += take;
        size -= take;
        if (writer.used == line_writer_buffer) {
            writer.used = 0;
            write_bytes(writer.stream, writer.bytes.data(), line_writer_buffer);
        }
    }
}

}  // namespace

LineWriter stream_writer(std::FILE* stream) {
    LineWriter writer;
    writer.stream = stream;
    writer.bytes.resize(line_writer_buffer);
    return writer;
}

void write_line(LineWriter& writer, const Column* columns, int count) {
    size_t room = 0;
    for (int i = 0; i < count; ++i) room += line_column_room(columns[i]) + 1;
    ++writer.lines;
    // Formatted in place when the line fits, so that most lines are never copied.
    if (writer.stream ? writer.used + room <= line_writer_buffer : writer.used + room <= writer.bytes.size()) {
        char* end = format_line(writer.bytes.data() + writer.used, columns, count);
        writer.used = static_cast<size_t>(end - writer.bytes.data());
        if (writer.stream && writer.used == line_writer_buffer) {
            writer.used = 0;
            write_bytes(writer.stream, writer.bytes.data(), line_writer_buffer);
        }
        return;
    }
    if (!writer.stream) {
        writer.bytes.resize(std::max({writer.bytes.size() * 2, writer.used + room, size_t{4096}}));
        char* end = format_line(writer.bytes.data() + writer.used, columns, count);
        writer.used = static_cast<size_t>(end - writer.bytes.data());
        return;
    }
    std::vector<char> line(room);
    char* end = format_line(line.data(), columns, count);
    add_bytes(writer, line.data(), static_cast<size_t>(end - line.data()));
}

void append_lines(LineWriter& writer, const LineWriter& lines) {
    add_bytes(writer, lines.bytes.data(), lines.used);
    writer.lines += lines.lines;
}

void flush_lines(LineWriter& writer) {
    if (!writer.stream) return;
    const size_t size = writer.used;
    writer.used = 0;
    if (size > 0) write_bytes(writer.stream, writer.bytes.data(), size);
    if (std::fflush(writer.stream) != 0) fail_with_errno(1, "Could not write output");
}

}  // namespace hapld

// Both programs' output lines: tab-separated columns (integers, text, and numbers with six
// decimals as "%f" gives them), collected in one buffer. A writer to a stream writes every time
// its buffer fills, exactly that many bytes, so the writes follow from the bytes alone, however
// the lines were produced; a writer to memory only grows, for lines made on another thread
// and appended to the stream's writer in order.
#pragma once

#include "common/line_format.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace hapld {

inline constexpr size_t line_writer_buffer = size_t{1} << 16;

struct BackgroundWrites;

struct LineWriter {
    std::FILE* stream = nullptr;  // null: the lines stay in `bytes`
    std::vector<char> bytes;
    size_t used = 0;
    uint64_t lines = 0;  // lines written or appended
    std::shared_ptr<BackgroundWrites> background;  // see write_in_background
};

// A writer that writes to `stream`.
LineWriter stream_writer(std::FILE* stream);

// Formats one line of `count` columns; a writer to a stream writes each filled buffer.
// A failed write throws Failure{1, "Could not write output: ...\n"}. Inline, so that the
// columns a caller builds are formatted without a look at their kinds.
inline void write_line(LineWriter& writer, const Column* columns, int count);

// write_line's other cases: a filled buffer to write, or a line that does not fit.
void write_full_buffer(LineWriter& writer);
void write_line_across(LineWriter& writer, const Column* columns, int count, size_t room);

// Appends another writer's bytes (a writer to memory), as if its lines were written here.
void append_lines(LineWriter& writer, const LineWriter& lines);

// Writes over the room of a writer to memory before lines are made in it on another thread
// than the one that last read it: a fast fill takes each cache line at once, where the
// formatter's first store to each line would wait for it (on W2, a third of the formatting).
inline void claim_room(LineWriter& writer) {
    if (!writer.bytes.empty()) std::memset(writer.bytes.data(), 0, writer.bytes.size());
}

// Empties a writer to memory for reuse, keeping its room.
inline void clear_lines(LineWriter& writer) {
    writer.used = 0;
    writer.lines = 0;
}

// Writes what a writer to a stream still holds (and fflush()es the stream); the same failure.
void flush_lines(LineWriter& writer);

// From now on a writer to a stream hands each filled buffer to a thread of its own, which
// writes them in order, the same bytes in the same writes: the thread that makes the lines does
// not wait for the device. A failed write is thrown, as the writer would have thrown it, when
// the next buffer is handed over, by settle_writes or by flush_lines; no later buffer is
// written. The writer must not be moved any more.
void write_in_background(LineWriter& writer);

// Waits until every buffer handed over is written, and throws the failure of one that was not:
// it came before anything the run did since. Nothing when there is no background thread.
void settle_writes(LineWriter& writer);

inline void write_line(LineWriter& writer, const Column* columns, int count) {
    size_t room = 0;
    for (int i = 0; i < count; ++i) room += line_column_room(columns[i]) + 1;
    ++writer.lines;
    // Formatted in place when the line fits, so that most lines are never copied.
    if (writer.used + room <= (writer.stream ? line_writer_buffer : writer.bytes.size())) [[likely]] {
        char* end = format_line(writer.bytes.data() + writer.used, columns, count);
        writer.used = static_cast<size_t>(end - writer.bytes.data());
        if (writer.stream && writer.used == line_writer_buffer) write_full_buffer(writer);
        return;
    }
    write_line_across(writer, columns, count, room);
}

}  // namespace hapld

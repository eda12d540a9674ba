// Both programs' output lines: tab-separated columns (integers, text, and numbers with six
// decimals as "%f" gives them), collected in buffers. A writer to a stream writes every time
// its buffer fills, exactly that many bytes, so the writes follow from the bytes alone, however
// the lines were produced. A writer to memory holds lines made on another thread, to be
// appended to the stream's writer in order: it only grows, or (made by lines_writer_for a
// stream writer with a background thread) fills buffers of the stream writer's size, which go
// to that thread whole.
#pragma once

#include "common/line_format.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace hapld {

inline constexpr size_t line_writer_buffer = size_t{1} << 16;

struct BackgroundWrites;

struct LineWriter {
    std::FILE* stream = nullptr;  // null: the lines stay in memory
    std::vector<char> bytes;      // the buffer being filled
    size_t used = 0;
    uint64_t lines = 0;  // lines written or appended
    std::shared_ptr<BackgroundWrites> background;  // see write_in_background and lines_writer_for
    // A writer to memory made by lines_writer_for: the buffers it has filled, in order, before
    // `bytes`; each is line_writer_buffer bytes.
    std::vector<std::vector<char>> filled;
    bool in_buffers = false;
    size_t cut = 0;  // a writer to a file: where its first whole buffer is cut (stream_writer)
};

// A writer that writes to `stream`.
LineWriter stream_writer(std::FILE* stream);

// A writer to memory for lines to be handed to `output` (hand_lines), and made on any thread.
// With a background thread at `output`, it fills buffers of the output's size taken from that
// thread's spare ones, so that the lines are neither copied nor held in memory grown for the
// most lines ever made at once; otherwise it is a plain writer to memory.
LineWriter lines_writer_for(const LineWriter& output);

// Formats one line of `count` columns; a writer to a stream writes each filled buffer.
// A failed write throws Failure{1, "Could not write output: ...\n"}. Inline, so that the
// columns a caller builds are formatted without a look at their kinds.
inline void write_line(LineWriter& writer, const Column* columns, int count);

// The same for hapwin's line of a pair (format_pair_line).
inline void write_pair_line(LineWriter& writer, std::string_view first, std::string_view second, double r_squared,
                            double d_prime, int32_t haplotypes);

// The same for hapld's table line of its default columns (format_table_line).
inline void write_table_default_line(LineWriter& writer, std::string_view chrom, std::string_view first,
                                     std::string_view second, int32_t haplotypes, double r_squared, double r,
                                     double d_prime);

// write_line's other cases: a filled buffer to write (or to keep), or a line that does not fit.
void write_full_buffer(LineWriter& writer);
void write_line_across(LineWriter& writer, const Column* columns, int count, size_t room);

// Appends another writer's bytes (a writer to memory), as if its lines were written here.
void append_lines(LineWriter& writer, const LineWriter& lines);

// The same for lines made to be written, not kept, and leaves `lines` empty for more. Lines of
// a lines_writer_for writer go to the background thread as they are, their buffers replaced
// by spare ones: the thread making the lines does not copy them.
void hand_lines(LineWriter& writer, LineWriter& lines);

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
    const bool buffers = writer.stream || writer.in_buffers;
    // Formatted in place when the line fits, so that most lines are never copied.
    if (writer.used + room <= (buffers ? line_writer_buffer : writer.bytes.size())) [[likely]] {
        char* end = format_line(writer.bytes.data() + writer.used, columns, count);
        writer.used = static_cast<size_t>(end - writer.bytes.data());
        if (buffers && writer.used == line_writer_buffer) write_full_buffer(writer);
        return;
    }
    write_line_across(writer, columns, count, room);
}

// A line of at most `room` bytes, made in place by `format` (which returns its end) when it
// fits, so that most lines are never copied; else the columns of `columns` through write_line.
template <class Format, class Columns>
inline void write_line_in_place(LineWriter& writer, size_t room, Format format, Columns columns) {
    const bool buffers = writer.stream || writer.in_buffers;
    if (writer.used + room <= (buffers ? line_writer_buffer : writer.bytes.size())) [[likely]] {
        ++writer.lines;
        char* end = format(writer.bytes.data() + writer.used);
        writer.used = static_cast<size_t>(end - writer.bytes.data());
        if (buffers && writer.used == line_writer_buffer) write_full_buffer(writer);
        return;
    }
    columns();
}

inline void write_pair_line(LineWriter& writer, std::string_view first, std::string_view second, double r_squared,
                            double d_prime, int32_t haplotypes) {
    write_line_in_place(
        writer, pair_line_room(first.size() + second.size()),
        [&](char* out) { return format_pair_line(out, first, second, r_squared, d_prime, haplotypes); },
        [&] {
            const Column columns[] = {text_column("1\t1"),         text_column(first),
                                      text_column(second),         fixed6_column(r_squared),
                                      fixed6_column(d_prime),      integer_column(haplotypes)};
            write_line(writer, columns, 6);
        });
}

inline void write_table_default_line(LineWriter& writer, std::string_view chrom, std::string_view first,
                                     std::string_view second, int32_t haplotypes, double r_squared, double r,
                                     double d_prime) {
    write_line_in_place(
        writer, table_line_room(chrom.size() + first.size() + second.size()),
        [&](char* out) { return format_table_line(out, chrom, first, second, haplotypes, r_squared, r, d_prime); },
        [&] {
            const Column columns[] = {text_column(chrom),        text_column(first),         text_column(second),
                                      integer_column(haplotypes), fixed6_column(r_squared), fixed6_column(r),
                                      fixed6_column(d_prime)};
            write_line(writer, columns, 7);
        });
}

}  // namespace hapld

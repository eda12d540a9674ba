// The shared output pieces: the line writer's writes follow from the bytes alone (so lines made
// on other threads and appended give the same writes), the reference and fast column formats
// agree, and the standard-error filter of threaded runs passes what a one-thread run shows.
#include "common/failure.hpp"
#include "common/line_writer.hpp"
#include "common/log_filter.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace hapld {

namespace {

// A stream that records the size of every write it is given.
struct RecordingStream {
    std::vector<size_t> writes;
    std::string bytes;
    std::FILE* stream = nullptr;
    size_t failing_write = SIZE_MAX;  // the write that fails (no space), counted from 0
    size_t after_failure = 0;         // writes tried once that one failed

    RecordingStream() {
        const cookie_io_functions_t io{nullptr, &RecordingStream::write, nullptr, nullptr};
        stream = fopencookie(this, "w", io);
        std::setvbuf(stream, nullptr, _IONBF, 0);
    }
    ~RecordingStream() { std::fclose(stream); }
    static ssize_t write(void* self, const char* data, size_t size) {
        auto* s = static_cast<RecordingStream*>(self);
        if (s->writes.size() == s->failing_write) {
            s->failing_write = SIZE_MAX - 1;  // failed once: the stream takes nothing more
            errno = ENOSPC;
            return 0;
        }
        if (s->failing_write == SIZE_MAX - 1) {
            ++s->after_failure;
            errno = ENOSPC;
            return 0;
        }
        s->writes.push_back(size);
        s->bytes.append(data, size);
        return static_cast<ssize_t>(size);
    }
};

void write_numbered(LineWriter& writer, int k) {
    const std::string id(static_cast<size_t>(k % 97), 'x');
    const Column columns[] = {integer_column(k), text_column(id), fixed6_column(k / 7.0), integer_column(-k)};
    write_line(writer, columns, 4);
}

TEST(LineWriter, WritesWholeBuffersWhateverTheLinesCameThrough) {
    RecordingStream direct, appended;
    LineWriter to_direct = stream_writer(direct.stream);
    LineWriter to_appended = stream_writer(appended.stream);
    LineWriter block;  // in memory, as a worker's
    for (int k = 0; k < 20000; ++k) {
        write_numbered(to_direct, k);
        write_numbered(block, k);
        if (k % 333 == 0) {
            append_lines(to_appended, block);
            clear_lines(block);
        }
    }
    append_lines(to_appended, block);
    flush_lines(to_direct);
    flush_lines(to_appended);
    ASSERT_GT(direct.bytes.size(), 4 * line_writer_buffer);
    EXPECT_EQ(direct.bytes, appended.bytes);
    EXPECT_EQ(direct.writes, appended.writes);
    for (size_t i = 0; i + 1 < direct.writes.size(); ++i) EXPECT_EQ(direct.writes[i], line_writer_buffer) << i;
    EXPECT_EQ(to_direct.lines, 20000u);
    EXPECT_EQ(to_appended.lines, 20000u);
}

// Writing on a thread of its own gives the same writes, whether the lines are written to the
// writer or handed to it from writers to memory (mixed with lines of its own), and a failed
// write is the failure the writer gives at once, reported at the next buffer or when the
// writes are settled, with no later buffer written.
TEST(LineWriter, BackgroundWritesGiveTheSameWritesAndFailures) {
    // How the 20000 lines reach the background writer: all directly, or in blocks of
    // `block` lines handed over, every `own`-th block's lines written directly instead.
    struct Way {
        int block, own;
    };
    for (const Way way : {Way{1, 1}, Way{333, 0}, Way{2000, 0}, Way{57, 5}}) {
        for (const size_t failing : {SIZE_MAX, size_t{0}, size_t{3}}) {
            RecordingStream direct, background;
            direct.failing_write = background.failing_write = failing;
            LineWriter to_direct = stream_writer(direct.stream);
            LineWriter to_background = stream_writer(background.stream);
            write_in_background(to_background);
            std::string direct_failure, background_failure;
            try {
                for (int k = 0; k < 20000; ++k) write_numbered(to_direct, k);
                flush_lines(to_direct);
            } catch (const Failure& failure) {
                direct_failure = failure.message;
            }
            LineWriter block = lines_writer_for(to_background);  // in memory, as a worker's
            try {
                for (int k = 0; k < 20000; ++k) {
                    const int b = k / way.block;
                    const bool own = way.own > 0 && b % way.own == 0;
                    write_numbered(own ? to_background : block, k);
                    if ((k + 1) % way.block == 0 || k + 1 == 20000) hand_lines(to_background, block);
                }
                flush_lines(to_background);
            } catch (const Failure& failure) {
                background_failure = failure.message;
            }
            const std::string label = std::to_string(way.block) + "/" + std::to_string(way.own) + " failing " +
                                      std::to_string(failing);
            EXPECT_EQ(background.writes, direct.writes) << label;
            EXPECT_EQ(background.bytes, direct.bytes) << label;
            EXPECT_EQ(background_failure, direct_failure) << label;
            EXPECT_EQ(background.after_failure, direct.after_failure) << label;
            if (failing == SIZE_MAX) {
                EXPECT_EQ(to_background.lines, 20000u) << label;
            } else {
                EXPECT_EQ(direct_failure, "Could not write output: No space left on device\n");
                EXPECT_EQ(direct.writes.size(), failing);
            }
        }
    }
}

// Lines handed over reach a file as the writer writes them, one write(2) or writev(2) per
// buffer, whether they are copied (blocks of a few lines) or handed over in their buffers, the
// last part of a block too (300 lines) or not (2000).
TEST(LineWriter, HandedLinesReachAFileWhole) {
    std::string expected;
    {
        RecordingStream direct;
        LineWriter to_direct = stream_writer(direct.stream);
        for (int k = 0; k < 20000; ++k) write_numbered(to_direct, k);
        flush_lines(to_direct);
        expected = direct.bytes;
    }
    for (const int block_lines : {1, 300, 2000}) {
        std::FILE* file = std::tmpfile();
        ASSERT_TRUE(file);
        {
            LineWriter output = stream_writer(file);
            write_in_background(output);
            LineWriter block = lines_writer_for(output);
            for (int k = 0; k < 20000; ++k) {
                write_numbered(block, k);
                if ((k + 1) % block_lines == 0 || k + 1 == 20000) hand_lines(output, block);
            }
            flush_lines(output);
        }
        std::string got(expected.size() + 1, '\0');
        std::rewind(file);
        got.resize(std::fread(got.data(), 1, got.size(), file));
        std::fclose(file);
        EXPECT_EQ(got, expected) << block_lines;
    }
}

// Writes to a file are page-aligned after the first, and in the background the file gets its
// room ahead and the room past the end back: the file holds the bytes it would hold, from the
// descriptor's offset (a file opened at an offset keeps what lies before and after the lines),
// its blocks are about its size, and the descriptor is left past the lines. A file opened to
// append and a pipe get the same lines.
TEST(LineWriter, BackgroundWritesLeaveFilesAsWritesWould) {
    RecordingStream direct;
    {
        LineWriter to_direct = stream_writer(direct.stream);
        for (int k = 0; k < 60000; ++k) write_numbered(to_direct, k);
        flush_lines(to_direct);
    }
    const std::string& lines = direct.bytes;
    ASSERT_GT(lines.size(), size_t{2} << 20);
    const auto write_through = [](std::FILE* file, bool background) {
        LineWriter output = stream_writer(file);
        if (background) write_in_background(output);
        LineWriter block = lines_writer_for(output);
        for (int k = 0; k < 60000; ++k) {
            write_numbered(block, k);
            if ((k + 1) % 700 == 0 || k + 1 == 60000) hand_lines(output, block);
        }
        flush_lines(output);
    };
    const auto read_path = [](const std::string& path) {
        std::FILE* in = std::fopen(path.c_str(), "rb");
        std::string bytes;
        char buffer[1 << 16];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) bytes.append(buffer, n);
        std::fclose(in);
        return bytes;
    };
    const std::string path = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                             "/output_test." + std::to_string(getpid());
    const std::string before = "HEAD\n";
    const std::string after(lines.size() + (size_t{3} << 20), 'z');
    struct Case {
        const char* name;
        std::string content;  // the file before
        const char* mode;
        long offset;
        std::string expected;
    };
    const Case cases[] = {
        {"a new file", "", "w", 0, lines},
        {"a file at an offset", before + after, "r+", static_cast<long>(before.size()),
         before + lines + after.substr(lines.size())},
        {"a file to append to", before, "a", 0, before + lines},
    };
    for (const Case& c : cases) {
        for (const bool background : {false, true}) {
            const std::string label = std::string(c.name) + (background ? ", in the background" : "");
            {
                std::FILE* file = std::fopen(path.c_str(), "w");
                std::fwrite(c.content.data(), 1, c.content.size(), file);
                std::fclose(file);
            }
            std::FILE* file = std::fopen(path.c_str(), c.mode);
            ASSERT_TRUE(file) << c.name;
            ASSERT_EQ(std::fseek(file, c.offset, SEEK_CUR), 0);
            write_through(file, background);
            if (std::string(c.mode) != "a") {
                EXPECT_EQ(lseek(fileno(file), 0, SEEK_CUR), static_cast<off_t>(c.offset + lines.size())) << label;
            }
            std::fclose(file);
            EXPECT_TRUE(read_path(path) == c.expected) << label;
            struct stat status;
            ASSERT_EQ(stat(path.c_str(), &status), 0);
            // No room kept past the end: a block or a few of the file system's beyond its size.
            EXPECT_LE(status.st_blocks * 512, status.st_size + (off_t{1} << 20)) << label;
        }
    }
    std::remove(path.c_str());

    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::string piped;
    std::thread reader([&] {
        char buffer[1 << 16];
        for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;) piped.append(buffer, static_cast<size_t>(n));
    });
    std::FILE* pipe_stream = fdopen(ends[1], "w");
    write_through(pipe_stream, true);
    std::fclose(pipe_stream);
    reader.join();
    close(ends[0]);
    EXPECT_TRUE(piped == lines);
}

TEST(LineWriter, ColumnsAsPrintfWritesThem) {
    RecordingStream out;
    LineWriter writer = stream_writer(out.stream);
    const std::string long_text(100000, 'q');  // longer than the buffer
    const Column columns[] = {integer_column(-2147483647 - 1), fixed6_column(0.0000005), fixed6_column(-1.5e300),
                              text_column(long_text), fixed6_column(0.1234565)};
    write_line(writer, columns, 5);
    flush_lines(writer);
    char expected[512];
    std::snprintf(expected, sizeof expected, "%d\t%f\t%f\t", -2147483647 - 1, 0.0000005, -1.5e300);
    char tail[64];
    std::snprintf(tail, sizeof tail, "\t%f\n", 0.1234565);
    EXPECT_EQ(out.bytes, std::string(expected) + long_text + tail);
}

// hapwin's pair lines, formatted in one call, against printf's text of the same columns: labels
// of every length up to 40 (and one longer than the buffer), values at and around rounding ties,
// 0, 1 and beyond, and random ones; enough lines to cross many buffer ends.
TEST(LineWriter, PairLinesAsPrintfWritesThem) {
    std::vector<double> values = {0.0, -0.0, 1.0, 0.5, 0.05, 0.0000005, 0.0000015, 0.9999995, 0.99999949999,
                                  std::nextafter(1.0, 0.0), std::nextafter(1.0, 2.0), 1.0000005, 2.5e-7,
                                  std::numeric_limits<double>::denorm_min(), std::ldexp(1.0, -1022), 1e300,
                                  -1e300, 4294967296.0, -0.5, -1.0000005, 123456789.0000005};
    for (int k = 0; k < 1000000; k += 997) {
        const double tie = k / 1e6 + 5e-7;
        values.insert(values.end(), {tie, std::nextafter(tie, 0.0), std::nextafter(tie, 3.0), k / 1e6});
    }
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> unit(0, 1.1);
    for (int k = 0; k < 20000; ++k) values.push_back(unit(rng));
    const int32_t totals[] = {40, 0, 5008, 999, 1000, 123456789, -7, -2147483647 - 1};
    RecordingStream out;
    LineWriter writer = stream_writer(out.stream);
    std::string expected;
    char line[1024];
    for (size_t k = 0; k < values.size(); ++k) {
        const std::string first(k % 41, static_cast<char>('a' + k % 26));
        const std::string second = std::to_string(k) + "\trs" + std::string(k % 23, 'x');
        const double r_squared = values[k], d_prime = values[(k * 7919) % values.size()];
        const int32_t total = totals[k % std::size(totals)];
        write_pair_line(writer, first, second, r_squared, d_prime, total);
        std::snprintf(line, sizeof line, "1\t1\t%s\t%s\t%f\t%f\t%d\n", first.c_str(), second.c_str(), r_squared,
                      d_prime, total);
        expected += line;
    }
    const std::string long_label(100000, 'q');
    write_pair_line(writer, long_label, "7\trs7", 0.25, 1.0, 40);
    expected += "1\t1\t" + long_label + "\t7\trs7\t0.250000\t1.000000\t40\n";
    flush_lines(writer);
    EXPECT_EQ(writer.lines, values.size() + 1);
    ASSERT_GT(out.bytes.size(), 20 * line_writer_buffer);
    if (out.bytes != expected) {
        // The first line that differs, not megabytes of both.
        const size_t at = static_cast<size_t>(
            std::mismatch(out.bytes.begin(), out.bytes.end(), expected.begin(), expected.end()).first -
            out.bytes.begin());
        const size_t start = out.bytes.rfind('\n', at == 0 ? 0 : at - 1) + 1;
        ADD_FAILURE() << "lines differ from byte " << start << ": " << out.bytes.substr(start, 120) << " against "
                      << expected.substr(start, 120);
    }
}

TEST(LineWriter, FailedWriteIsAFailureWithPerrorsText) {
    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_TRUE(full);
    LineWriter writer = stream_writer(full);
    for (int k = 0; k < 10; ++k) write_numbered(writer, k);  // held: nothing written yet
    try {
        flush_lines(writer);
        ADD_FAILURE() << "no failure";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.status, 1);
        EXPECT_EQ(failure.message, "Could not write output: No space left on device\n");
    }
    std::fclose(full);
}

// Threads that read ahead write their lines in pieces at the same time, as htslib does
// ("[E::func] ", the text, "\n"): each capture gets its own lines whole, and they reach
// standard error only when released, in the order released; a capture never released
// (a record the run never took) never shows.
TEST(LogFilter, KeepsEachThreadsLinesWithItsRecordUntilReleased) {
    char* text = nullptr;
    size_t size = 0;
    std::FILE* captured = open_memstream(&text, &size);
    std::FILE* saved = stderr;
    stderr = captured;
    install_log_filter();
    constexpr int lines = 2000;
    std::vector<std::string> kept(3);
    std::vector<std::thread> writers;
    for (int t = 0; t < 3; ++t)
        writers.emplace_back([t, &kept] {
            LogCapture capture(kept[t]);
            for (int k = 0; k < lines; ++k) {
                std::fprintf(stderr, "[E::%s] ", "reader");
                std::fprintf(stderr, "thread %d line %d", t, k);
                std::fputs("\n", stderr);
            }
        });
    std::fputs("[W::vcf_parse] the run's ", stderr);  // the run's own thread meanwhile
    std::fputs("own line\n", stderr);
    for (std::thread& writer : writers) writer.join();
    release_log(kept[2]);
    release_log(kept[0]);
    EXPECT_TRUE(kept[0].empty());
    remove_log_filter();
    EXPECT_EQ(stderr, captured);
    stderr = saved;
    std::fclose(captured);
    std::string expected = "[W::vcf_parse] the run's own line\n";
    for (int t : {2, 0})
        for (int k = 0; k < lines; ++k)
            expected += "[E::reader] thread " + std::to_string(t) + " line " + std::to_string(k) + "\n";
    EXPECT_EQ(std::string(text, size), expected);
    std::free(text);
}

}  // namespace

}  // namespace hapld

/*
 * Draws a one-line progress report on the terminal and wipes it before other text reaches standard
 * error. Once progress_start has turned counting on, the header's inline counters run down to
 * look_at_clock, which calls show at most once a second. The report goes straight to the
 * descriptor, while other writes to stderr pass through write_erasing, which erases the line
 * first. The counts live in progress_detail::state and what stands on the screen in report;
 * progress_stop erases the line and puts the stream back.
 */
#include "common/progress.hpp"

#include "common/fd_write.hpp"
#include "common/stderr_stream.hpp"

#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace hapld {

namespace {

using Clock = std::chrono::steady_clock;

// The clock is looked at once per this many records or pairs.
constexpr uint32_t records_per_look = 4096;
constexpr uint32_t pairs_per_look = 1 << 16;

constexpr char erase_line[] = "\r\033[K";

struct Report {
    const char* program = "";
    Clock::time_point started;
    Clock::time_point shown_at;
    bool shown = false;      // a report line stands on the terminal
    bool ever_shown = false;
    StderrStream erasing;  // standard error while the report is on
};

Report report;

// A terminal that cannot be written to loses the report, and what was to follow it.
void write_all(const char* bytes, size_t size) { write_fd(STDERR_FILENO, bytes, size); }

void erase() {
    if (!report.shown) return;
    const int saved = errno;  // a message written with perror still needs it
    write_all(erase_line, sizeof erase_line - 1);
    errno = saved;
    report.shown = false;
}

// Claims the whole size whatever became of the bytes, so that stdio does not take a lost terminal
// for a failed stream.
ssize_t write_erasing(void*, const char* bytes, size_t size) {
    erase();
    write_all(bytes, size);
    return static_cast<ssize_t>(size);
}

void show(Clock::time_point now) {
    const ProgressState& s = progress_detail::state;
    char line[256];
    int n = std::snprintf(line, sizeof line, "%s%s: ", erase_line, report.program);
    // snprintf returns the length the text would have had, so n can pass 255; add then writes
    // nothing more, and the min below cuts the write to the 255 characters that line holds.
    const auto add = [&](const char* format, auto... values) {
        if (n >= 0 && static_cast<size_t>(n) < sizeof line) n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), format, values...);
    };
    if (s.sequence) add("%s, ", s.sequence);
    if (s.group) add("group %d, ", static_cast<int>(*s.group));
    if (s.position) add("position %d; ", static_cast<int>(*s.position));
    const int64_t pairing = progress_detail::pairing_position.load(std::memory_order_relaxed);
    if (pairing != progress_detail::no_pairing) add("pairing at %lld; ", static_cast<long long>(pairing));
    const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(now - report.started).count();
    add("%llu records read, %llu pairs written, %lld s", static_cast<unsigned long long>(s.records),
        static_cast<unsigned long long>(s.pairs), seconds);
    if (n < 0) return;
    write_all(line, std::min(static_cast<size_t>(n), sizeof line - 1));
    report.shown = true;
    report.ever_shown = true;
    report.shown_at = now;
}

}  // namespace

void progress_detail::look_at_clock() {
    ProgressState& s = state;
    // Refilled before the time is tested, so that a look that comes too early still waits for
    // another 4096 records or 65536 pairs.
    s.records_left = records_per_look;
    s.pairs_left = pairs_per_look;
    const Clock::time_point now = Clock::now();
    if (!report.ever_shown || now - report.shown_at >= std::chrono::seconds(1)) show(now);
}

void progress_start(const char* program, int output_fd) {
    ProgressState& s = progress_detail::state;
    // Reset before the terminal test, so that a run without a report has `on` false and its
    // counters do nothing.
    s = ProgressState{};
    progress_detail::pairing_position.store(progress_detail::no_pairing, std::memory_order_relaxed);
    if (!::isatty(STDERR_FILENO) || ::isatty(output_fd)) return;
    report = Report{};
    if (!replace_stderr(report.erasing, write_erasing)) return;
    report.program = program;
    report.started = Clock::now();
    s.on = true;
    s.records_left = records_per_look;
    s.pairs_left = pairs_per_look;
}

void progress_watch(const char* sequence, const int32_t* group, const int32_t* position) {
    ProgressState& s = progress_detail::state;
    // Only the pointers are kept: show reads through them at each look, so what they point to must
    // live until the next watch or the stop.
    s.sequence = sequence;
    s.group = group;
    s.position = position;
    progress_detail::pairing_position.store(progress_detail::no_pairing, std::memory_order_relaxed);
}

void progress_stop() {
    ProgressState& s = progress_detail::state;
    if (!s.on) return;
    erase();
    s.on = false;
    restore_stderr(report.erasing);
}

}  // namespace hapld

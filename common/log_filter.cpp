#include "common/log_filter.hpp"

#include "common/stderr_stream.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace hapld {

namespace {

StderrStream filter;  // in place while the filter is installed
thread_local std::string* capture = nullptr;

// The line this thread is writing. Plain data: a thread-local object with a destructor would
// have glibc register it on first use, which aborts the run where memory has run out (and
// "Out of memory." is to be written). A longer line goes out in pieces.
struct PendingLine {
    char text[4096];
    size_t size;
};
thread_local PendingLine line;

void write_below(const char* text, size_t size) {
    std::FILE* out = filter.below ? filter.below : stderr;
    std::fwrite(text, 1, size, out);
    std::fflush(out);
}

// Called with the stream's lock held; htslib writes a line in several calls, so each
// thread's pieces are gathered apart.
ssize_t write_filtered(void*, const char* bytes, size_t size) {
    if (capture) {
        capture->append(bytes, size);
        return static_cast<ssize_t>(size);
    }
    for (size_t i = 0; i < size;) {
        const void* newline = std::memchr(bytes + i, '\n', size - i);
        const size_t end = newline ? static_cast<size_t>(static_cast<const char*>(newline) - bytes) + 1 : size;
        const size_t take = std::min(end - i, sizeof line.text - line.size);
        std::memcpy(line.text + line.size, bytes + i, take);
        line.size += take;
        i += take;
        if ((newline && i == end) || line.size == sizeof line.text) {
            write_below(line.text, line.size);
            line.size = 0;
        }
    }
    return static_cast<ssize_t>(size);
}

}  // namespace

void install_log_filter() {
    if (filter.stream) return;
    replace_stderr(filter, write_filtered);  // unfiltered where it cannot be made
}

void remove_log_filter() {
    if (!filter.stream) return;
    if (line.size > 0) write_below(line.text, line.size);
    line.size = 0;
    restore_stderr(filter);
}

LogCapture::LogCapture(std::string& text) : previous(capture) {
    if (filter.stream) capture = &text;
}

LogCapture::~LogCapture() { capture = previous; }

void release_log(std::string& text) {
    if (text.empty()) return;
    write_below(text.data(), text.size());
    text.clear();
}

}  // namespace hapld

#include "common/log_filter.hpp"

#include <cstdio>
#include <cstring>

namespace hapld {

namespace {

std::FILE* below = nullptr;  // the stream that was standard error
std::FILE* filtered = nullptr;
thread_local std::string* capture = nullptr;
thread_local std::string line;  // the line this thread is writing

void write_below(const std::string& text) {
    std::FILE* out = below ? below : stderr;
    std::fwrite(text.data(), 1, text.size(), out);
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
        line.append(bytes + i, end - i);
        if (newline) {
            write_below(line);
            line.clear();
        }
        i = end;
    }
    return static_cast<ssize_t>(size);
}

}  // namespace

void install_log_filter() {
    if (filtered) return;
    const cookie_io_functions_t io{nullptr, write_filtered, nullptr, nullptr};
    std::FILE* stream = fopencookie(nullptr, "w", io);
    if (!stream) return;  // unfiltered, then
    std::setvbuf(stream, nullptr, _IONBF, 0);
    below = stderr;
    filtered = stream;
    stderr = stream;  // glibc's stderr is a variable that may be set
}

void remove_log_filter() {
    if (!filtered) return;
    if (!line.empty()) write_below(line);
    line.clear();
    stderr = below;
    std::fclose(filtered);
    filtered = nullptr;
    below = nullptr;
}

LogCapture::LogCapture(std::string& text) : previous(capture) {
    if (filtered) capture = &text;
}

LogCapture::~LogCapture() { capture = previous; }

void release_log(std::string& text) {
    if (text.empty()) return;
    write_below(text);
    text.clear();
}

}  // namespace hapld

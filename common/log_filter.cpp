#include "common/log_filter.hpp"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view decode_failed = "[E::bgzf_uncompress] ";
constexpr std::string_view block_read = "[E::bgzf_read_block] BGZF decode jobs returned error ";

struct Filter {
    std::FILE* below = nullptr;  // the stream that was standard error
    std::FILE* stream = nullptr;
    std::string line;  // the line being written
    std::vector<std::string> held;  // decoding failures of blocks not read yet, in decoding order
};

Filter filter;

void write_below(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), filter.below);
    std::fflush(filter.below);
}

void pass(std::string_view text) {
    if (text.substr(0, decode_failed.size()) == decode_failed) {
        filter.held.emplace_back(text);
        return;
    }
    if (text.substr(0, block_read.size()) == block_read) {
        // The run reads a damaged block: the first held failure is its own (the one-thread
        // reader stops there, so later ones never show).
        if (!filter.held.empty()) write_below(filter.held.front());
        filter.held.clear();
        return;
    }
    write_below(text);
}

// Called with the stream's lock held, so pieces of lines from several threads do not mix
// within one call.
ssize_t write_filtered(void*, const char* bytes, size_t size) {
    for (size_t i = 0; i < size;) {
        const void* newline = std::memchr(bytes + i, '\n', size - i);
        const size_t end = newline ? static_cast<size_t>(static_cast<const char*>(newline) - bytes) + 1 : size;
        filter.line.append(bytes + i, end - i);
        if (newline) {
            pass(filter.line);
            filter.line.clear();
        }
        i = end;
    }
    return static_cast<ssize_t>(size);
}

}  // namespace

void install_log_filter() {
    if (filter.stream) return;
    const cookie_io_functions_t io{nullptr, write_filtered, nullptr, nullptr};
    std::FILE* stream = fopencookie(nullptr, "w", io);
    if (!stream) return;  // unfiltered, then
    std::setvbuf(stream, nullptr, _IONBF, 0);
    filter.below = stderr;
    filter.stream = stream;
    stderr = stream;  // glibc's stderr is a variable that may be set
}

void remove_log_filter() {
    if (!filter.stream) return;
    if (!filter.line.empty()) pass(filter.line);
    filter.line.clear();
    filter.held.clear();  // blocks decoded ahead that the run never read
    stderr = filter.below;
    std::fclose(filter.stream);
    filter.stream = nullptr;
}

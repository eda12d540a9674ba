#include "common/log_filter.hpp"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace hapld {

namespace {

constexpr std::string_view decode_failed = "[E::bgzf_uncompress] ";
constexpr std::string_view block_read = "[E::bgzf_read_block] BGZF decode jobs returned error ";
constexpr std::string_view crc_mismatch = "[E::bgzf_uncompress] CRC32 checksum mismatch";
constexpr std::string_view read_failed = "[E::bgzf_read] Read block operation failed with error ";
constexpr unsigned crc_error = 32;  // the checksum bit of a BGZF error code

struct Filter {
    std::FILE* below = nullptr;  // the stream that was standard error
    std::FILE* stream = nullptr;
    std::string line;  // the line being written
    std::vector<std::string> held;  // decoding failures of blocks not read yet, in decoding order
    bool crc_released = false;      // the failure of the block read was a checksum mismatch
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
        if (!filter.held.empty()) {
            write_below(filter.held.front());
            filter.crc_released = filter.held.front().compare(0, crc_mismatch.size(), crc_mismatch) == 0;
        }
        filter.held.clear();
        return;
    }
    if (filter.crc_released && text.substr(0, read_failed.size()) == read_failed) {
        // A block decoded on the pool reports its failure without the checksum bit that the
        // reading thread's own decoding adds to the code.
        filter.crc_released = false;
        const std::string_view rest = text.substr(read_failed.size());
        size_t digits = 0;
        while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
        if (digits > 0 && digits < 10) {
            const unsigned code = static_cast<unsigned>(std::stoul(std::string(rest.substr(0, digits)))) | crc_error;
            write_below(std::string(read_failed) + std::to_string(code) + std::string(rest.substr(digits)));
            return;
        }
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

}  // namespace hapld

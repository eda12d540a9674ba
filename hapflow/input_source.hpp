// hapflow's input bytes: plain text, or gzip or BGZF data (told from its first two bytes,
// 1f 8b) decompressed through htslib, so that the record reader sees the same text either way.
// Plain text is read from the descriptor itself.
#pragma once

#include "common/hts_handles.hpp"

#include <unistd.h>

#include <cstddef>

namespace hapld {

enum class InputKind { unknown, plain_head, plain, compressed };

struct InputSource {
    int fd = -1;  // the caller's descriptor, never closed here
    InputKind kind = InputKind::unknown;
    // Read handles, so a failing close loses nothing.
    HfilePtr peeked;  // over a duplicate of `fd`: its first bytes
    BgzfPtr bgzf;     // compressed data, over that duplicate
    unsigned char head[2] = {};                  // plain text's first bytes, read while looking
    size_t head_used = 0, head_size = 0;
};

// What input_read gives besides a count of bytes.
inline constexpr ssize_t input_end = 0;
inline constexpr ssize_t input_read_error = -1;  // errno tells why (EINTR: try again)
inline constexpr ssize_t input_damaged = -2;     // compressed data damaged or cut short

// A source over an open descriptor; nothing is read yet.
InputSource make_input_source(int fd);

// The first reads and compressed data: see input_read.
ssize_t input_read_other(InputSource& source, unsigned char* buffer, size_t size);

// Reads up to `size` bytes of text into `buffer`: their count, input_end, input_read_error or
// input_damaged. For plain text the first two bytes come on their own. A BGZF stream must
// end with its end-of-file block, or it counts as cut short.
inline ssize_t input_read(InputSource& source, unsigned char* buffer, size_t size) {
    if (source.kind == InputKind::plain) return ::read(source.fd, buffer, size);
    return input_read_other(source, buffer, size);
}

}  // namespace hapld

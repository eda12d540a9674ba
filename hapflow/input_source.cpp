#include "hapflow/input_source.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace hapld {

// Exported by htslib, and declared by hfile.h only inside hwrite: the one call that keeps an
// hFILE over a descriptor from reading more than it is asked for (HTS_OPT_BLOCK_SIZE does the
// same for an htsFile only, whose opening reads ahead to tell the format).
extern "C" int hfile_set_blksize(hFILE* fp, size_t bufsiz);

namespace {

constexpr size_t compressed_buffer = size_t{1} << 16;

// Takes the first two bytes (fewer at the end) through a handle whose buffer holds just
// those, so that plain text goes on from the descriptor where the handle stopped.
ssize_t start(InputSource& source, unsigned char* buffer, size_t size) {
    const int fd = ::dup(source.fd);  // closing the handle leaves the caller's descriptor open
    if (fd < 0) return input_read_error;
    source.peeked.reset(hdopen(fd, "r"));
    if (!source.peeked) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return input_read_error;
    }
    hFILE* file = source.peeked.get();
    unsigned char magic[2];
    if (hfile_set_blksize(file, sizeof magic) != 0) return input_read_error;
    const ssize_t seen = hpeek(file, magic, sizeof magic);
    if (seen < 0) return input_read_error;
    if (seen == 2 && magic[0] == 0x1f && magic[1] == 0x8b) {
        if (hfile_set_blksize(file, compressed_buffer) != 0) return input_read_error;
        source.bgzf.reset(bgzf_hopen(file, "r"));
        if (!source.bgzf) return input_damaged;
        source.peeked.release();  // closed with the BGZF handle
        source.kind = InputKind::compressed;
        // htslib reads data shorter than a BGZF header (18 bytes) as text; no gzip data is
        // that short (a member takes 20 bytes at least), so it was cut short.
        if (bgzf_compression(source.bgzf.get()) == no_compression) return input_damaged;
        return input_read_other(source, buffer, size);
    }
    if (hread(file, source.head, static_cast<size_t>(seen)) != seen) return input_read_error;
    source.head_size = static_cast<size_t>(seen);
    source.peeked.reset();
    source.kind = InputKind::plain_head;
    return input_read_other(source, buffer, size);
}

// The text of the current block, a block at a time, so that a damaged block costs none of
// the text before it. htslib has no call for that: bgzf_read goes on into the next block and,
// when that one fails, returns no count of the bytes it gave; so the rest of the block is read
// off the handle's fields, which bgzf_read itself reads and writes the same way.
ssize_t read_compressed(BGZF* file, unsigned char* buffer, size_t size) {
    for (;;) {
        const int available = file->block_length - file->block_offset;
        if (available > 0) {
            const size_t n = std::min(size, static_cast<size_t>(available));
            std::memcpy(buffer, static_cast<const unsigned char*>(file->uncompressed_block) + file->block_offset, n);
            file->block_offset += static_cast<int>(n);
            // As bgzf_read leaves a used-up block: the next read fetches a new one.
            if (file->block_offset == file->block_length) file->block_offset = file->block_length = 0;
            return static_cast<ssize_t>(n);
        }
        if (bgzf_read_block(file) != 0) return input_damaged;
        if (file->block_length > 0) continue;
        // The end of the data: htslib passes over empty blocks, and reads nothing more once
        // its hFILE has met the end. BGZF data must end with an empty block, its end-of-file
        // block; gzip data needs none.
        if (bgzf_compression(file) == gzip) return input_end;
        return file->last_block_eof ? input_end : input_damaged;
    }
}

}  // namespace

InputSource make_input_source(int fd) {
    InputSource source;
    source.fd = fd;
    return source;
}

ssize_t input_read_other(InputSource& source, unsigned char* buffer, size_t size) {
    switch (source.kind) {
    case InputKind::unknown: return start(source, buffer, size);
    case InputKind::compressed: return read_compressed(source.bgzf.get(), buffer, size);
    case InputKind::plain_head: {
        const size_t n = std::min(size, source.head_size - source.head_used);
        std::memcpy(buffer, source.head + source.head_used, n);
        source.head_used += n;
        if (source.head_used == source.head_size) source.kind = InputKind::plain;
        if (n > 0) return static_cast<ssize_t>(n);
        break;
    }
    case InputKind::plain: break;
    }
    return ::read(source.fd, buffer, size);
}

}  // namespace hapld

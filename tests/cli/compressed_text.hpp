// Compressed copies of a text, as gzip and as bgzip write them, for the tests of hapflow's
// compressed input.
#pragma once

#include "common/hts_handles.hpp"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace hapld {

// One deflate stream with a gzip header and trailer.
inline std::string gzip_bytes(const std::string& text) {
    z_stream z{};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    std::string out(deflateBound(&z, static_cast<uLong>(text.size())) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int done = deflate(&z, Z_FINISH);
    const uLong size = z.total_out;
    deflateEnd(&z);
    if (done != Z_STREAM_END) throw std::runtime_error("deflate failed");
    out.resize(size);
    return out;
}

// BGZF blocks of at most 64 KiB, then the end-of-file block.
inline std::string bgzf_bytes(const std::string& text) {
    char path[] = "/tmp/hapld-bgzf-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    ::close(fd);
    BgzfPtr file(bgzf_open(path, "w"));
    bool written = file && bgzf_write(file.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (file) written &= bgzf_close(file.release()) == 0;
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(path);
    if (!written) throw std::runtime_error("bgzf write failed");
    return bytes;
}

}  // namespace hapld

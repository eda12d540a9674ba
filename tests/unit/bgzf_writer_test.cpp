// The BGZF writer: whatever the writes and the threads, the file has the same bytes; it is BGZF
// as htslib reads it (so bgzip and tabix too): gzip members with the BC field, each at most
// 64 KiB and holding 0xff00 bytes of the stream but the last, whose CRC-32 htslib checks, then
// the end-of-file block. A failed write is its errno.
#include "common/bgzf_writer.hpp"
#include "common/work_pool.hpp"

#include <htslib/bgzf.h>
#include <libdeflate.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace hapld {

namespace {

std::string temp_path(const char* name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/bgzf_writer_test." + std::to_string(getpid()) + "." + name;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Table-like text, or bytes that do not compress.
std::string stream_bytes(size_t size, bool random) {
    std::string bytes;
    std::mt19937 next(7);
    while (bytes.size() < size) {
        if (random) {
            bytes.push_back(static_cast<char>(next()));
        } else {
            const unsigned k = next() % 1000000;
            bytes += "1\t" + std::to_string(k) + "\trs" + std::to_string(k * 7) + "\t0." + std::to_string(k % 999983) +
                     "\t" + std::to_string(k % 5000) + "\n";
        }
    }
    bytes.resize(size);
    return bytes;
}

// The stream through the writer in writes of the given sizes, on `threads` (a pool of the
// caller's, or of the writer's own).
std::string written(const std::string& bytes, const std::vector<size_t>& writes, int threads, bool own_pool) {
    std::unique_ptr<WorkPool> pool;
    if (!own_pool && threads > 1) pool = std::make_unique<WorkPool>(threads - 1);
    const std::string path = temp_path("ours.gz");
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    BgzfWriter* writer = open_bgzf_writer(fd, pool.get(), threads);
    size_t at = 0;
    for (const size_t size : writes) {
        EXPECT_EQ(bgzf_writer_add(*writer, bytes.data() + at, size), 0);
        at += size;
    }
    EXPECT_EQ(close_bgzf_writer(*writer), 0);
    free_bgzf_writer(writer);
    std::string made = read_file(path);
    std::remove(path.c_str());
    return made;
}

// The size of a BGZF file of the stream's blocks deflated by libdeflate at level 1.
size_t libdeflate_size(const std::string& bytes) {
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(1);
    std::vector<char> out(1 << 16);
    size_t total = 28;
    for (size_t at = 0; at < bytes.size(); at += 0xff00) {
        const size_t size = std::min<size_t>(0xff00, bytes.size() - at);
        const size_t deflated = libdeflate_deflate_compress(compressor, bytes.data() + at, size, out.data(), out.size());
        total += 26 + (deflated ? deflated : size + 5);
    }
    libdeflate_free_compressor(compressor);
    return total;
}

uint32_t le(const std::string& bytes, size_t at, int size) {
    uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
    return value;
}

// Walks the file's blocks: each a gzip member (deflate, FEXTRA) whose one extra field is BC
// with the block's size less one, at most 64 KiB; each holds 0xff00 bytes of a stream of
// `size` bytes but the last one, and the file ends with the empty end-of-file block. Returns
// what is wrong, or "".
std::string block_faults(const std::string& file, size_t size) {
    size_t at = 0;
    size_t held = 0;
    int blocks = 0;
    while (at < file.size()) {
        if (file.size() - at < 26) return "a block cut short at " + std::to_string(at);
        if (le(file, at, 4) != 0x04088b1f) return "not a gzip member with FEXTRA at " + std::to_string(at);
        if (le(file, at + 10, 2) != 6 || file.substr(at + 12, 2) != "BC" || le(file, at + 14, 2) != 2)
            return "no BC field at " + std::to_string(at);
        const size_t block = le(file, at + 16, 2) + size_t{1};
        if (at + block > file.size()) return "a block past the end at " + std::to_string(at);
        const uint32_t isize = le(file, at + block - 4, 4);
        const bool last = at + block == file.size();
        if (last) {
            if (block != 28 || isize != 0) return "no empty block at the end";
        } else if (isize != 0xff00 && held + isize != size) {
            return "block " + std::to_string(blocks) + " holds " + std::to_string(isize) + " bytes";
        } else if (isize == 0) {
            return "an empty block before the end";
        }
        held += isize;
        at += block;
        ++blocks;
    }
    return held == size ? "" : "the blocks hold " + std::to_string(held) + " bytes";
}

std::string read_back(const std::string& path) {
    BGZF* file = bgzf_open(path.c_str(), "r");
    std::string bytes;
    char buffer[1 << 16];
    for (ssize_t n; (n = bgzf_read(file, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<size_t>(n));
    EXPECT_EQ(bgzf_check_EOF(file), 1);
    bgzf_close(file);
    return bytes;
}

TEST(BgzfWriter, TheFileFollowsFromTheBytesAloneAndHtslibReadsIt) {
    struct Shape {
        const char* name;
        size_t size;
        size_t write;  // the size of each write (the last one shorter)
        bool random;
    };
    const Shape shapes[] = {
        {"nothing", 0, 1, false},
        {"a short line", 40, 40, false},
        {"lines a few bytes at a time", 300000, 7, false},
        {"the line writer's buffers", 1500000, size_t{1} << 16, false},
        {"exactly one block", 0xff00, 0xff00, false},
        {"one write of many blocks", 2000000, 2000000, false},
        {"bytes that do not compress", 400000, 5000, true},
    };
    for (const Shape& shape : shapes) {
        const std::string bytes = stream_bytes(shape.size, shape.random);
        // The first file: the whole stream in one write, where the blocks are written.
        const std::string expected = written(bytes, {bytes.size()}, 1, false);
        EXPECT_EQ(block_faults(expected, bytes.size()), "") << shape.name;
        const std::string path = temp_path("expected.gz");
        {
            std::ofstream out(path, std::ios::binary);
            out << expected;
        }
        EXPECT_TRUE(read_back(path) == bytes) << shape.name;
        std::remove(path.c_str());
        // The text takes at most a quarter more than libdeflate's level 1 makes of the same
        // blocks, and bytes that do not compress little more than their blocks' headers.
        if (shape.random) EXPECT_LE(expected.size(), bytes.size() + (bytes.size() / 0xff00 + 2) * 40) << shape.name;
        else EXPECT_LE(expected.size(), libdeflate_size(bytes) * 5 / 4) << shape.name;
        std::vector<size_t> writes;
        for (size_t at = 0; at < bytes.size(); at += shape.write) writes.push_back(std::min(shape.write, bytes.size() - at));
        for (const int threads : {1, 2, 4, 8}) {
            for (const bool own_pool : {false, true}) {
                if (threads == 1 && own_pool) continue;
                const std::string label = std::string(shape.name) + " on " + std::to_string(threads) +
                                          (own_pool ? " threads of its own" : " threads");
                EXPECT_TRUE(written(bytes, writes, threads, own_pool) == expected) << label;
            }
        }
    }
}

// No space: the errno, from the write of a later block or from the close, on any threads; a
// writer freed without closing (a failed run) sees its blocks out.
TEST(BgzfWriter, AFailedWriteIsItsErrno) {
    const std::string bytes = stream_bytes(3000000, true);
    for (const int threads : {1, 4}) {
        WorkPool pool(threads - 1);
        const int fd = open("/dev/full", O_WRONLY);
        ASSERT_GE(fd, 0);
        BgzfWriter* writer = open_bgzf_writer(fd, threads > 1 ? &pool : nullptr, threads);
        int failed = 0;
        for (size_t at = 0; at < bytes.size() && !failed; at += 65536)
            failed = bgzf_writer_add(*writer, bytes.data() + at, std::min<size_t>(65536, bytes.size() - at));
        if (!failed) failed = close_bgzf_writer(*writer);
        EXPECT_EQ(failed, ENOSPC) << threads;
        free_bgzf_writer(writer);

        const int other = open("/dev/null", O_WRONLY);
        BgzfWriter* unfinished = open_bgzf_writer(other, threads > 1 ? &pool : nullptr, threads);
        EXPECT_EQ(bgzf_writer_add(*unfinished, bytes.data(), bytes.size()), 0);
        free_bgzf_writer(unfinished);
    }
}

}  // namespace

}  // namespace hapld

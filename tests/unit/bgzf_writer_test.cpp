// The BGZF writer: whatever the writes and the threads, the file is byte for byte the one
// htslib's own writer makes of the same bytes at the same level (and so readable by htslib,
// bgzip and tabix), and a failed write is its errno.
#include "common/bgzf_writer.hpp"
#include "common/work_pool.hpp"

#include <htslib/bgzf.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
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

// The same writes through htslib's writer, one thread, level 1.
std::string htslib_bytes(const std::string& bytes, const std::vector<size_t>& writes) {
    const std::string path = temp_path("htslib.gz");
    BGZF* file = bgzf_open(path.c_str(), "w1");
    size_t at = 0;
    for (const size_t size : writes) {
        EXPECT_EQ(bgzf_write(file, bytes.data() + at, size), static_cast<ssize_t>(size));
        at += size;
    }
    EXPECT_EQ(bgzf_close(file), 0);
    std::string made = read_file(path);
    std::remove(path.c_str());
    return made;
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

TEST(BgzfWriter, MakesHtslibsFileWhateverTheWritesAndThreads) {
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
        std::vector<size_t> writes;
        for (size_t at = 0; at < bytes.size(); at += shape.write) writes.push_back(std::min(shape.write, bytes.size() - at));
        const std::string expected = htslib_bytes(bytes, writes);
        for (const int threads : {1, 2, 4, 8}) {
            for (const bool own_pool : {false, true}) {
                if (threads == 1 && own_pool) continue;
                std::unique_ptr<WorkPool> pool;
                if (!own_pool && threads > 1) pool = std::make_unique<WorkPool>(threads - 1);
                const std::string path = temp_path("ours.gz");
                const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                ASSERT_GE(fd, 0);
                BgzfWriter* writer = open_bgzf_writer(fd, pool.get(), threads);
                size_t at = 0;
                for (const size_t size : writes) {
                    EXPECT_EQ(bgzf_writer_add(*writer, bytes.data() + at, size), 0);
                    at += size;
                }
                EXPECT_EQ(close_bgzf_writer(*writer), 0);
                free_bgzf_writer(writer);
                const std::string label = std::string(shape.name) + " on " + std::to_string(threads) +
                                          (own_pool ? " threads of its own" : " threads");
                EXPECT_TRUE(read_file(path) == expected) << label;
                EXPECT_TRUE(read_back(path) == bytes) << label;
                std::remove(path.c_str());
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

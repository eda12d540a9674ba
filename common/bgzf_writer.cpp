#include "common/bgzf_writer.hpp"

#include "common/fd_write.hpp"
#include "common/work_pool.hpp"

#include <libdeflate.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <vector>

namespace hapld {

namespace {

// A block is at most 64 KiB, header and footer included (its size less one fits 16 bits).
constexpr size_t most_block = size_t{1} << 16;
constexpr size_t header_size = 18;
constexpr size_t footer_size = 8;
// The most bytes a block holds, as htslib's writer: a virtual offset inside a block has 16 bits,
// and a line that ends at the block's end must not reach 65536.
constexpr size_t most_input = 0xff00;
// The gzip member header with BGZF's extra field; its last two bytes are the block size less one.
constexpr unsigned char block_header[header_size] = {31, 139, 8, 4, 0, 0, 0, 0, 0, 255, 6, 0, 'B', 'C', 2, 0, 0, 0};
constexpr unsigned char eof_block[28] = {31, 139, 8, 4, 0, 0, 0, 0, 0, 255, 6, 0, 'B', 'C',
                                         2,  0,   27, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0};

void put_le(unsigned char* at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

// The thread's compressor, at level 1: an LD table takes a quarter of the default level's time
// for an eighth more bytes.
struct Compressor {
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(1);
    ~Compressor() { libdeflate_free_compressor(compressor); }
};

struct Job {
    std::vector<char> in;
    size_t in_size = 0;
    std::vector<unsigned char> out;
    size_t out_size = 0;
    TaskState state;
};

// Compresses the job's bytes into one block. At most 0xff00 bytes always fit, stored if not
// compressed.
void compress_block(libdeflate_compressor* compressor, Job& job) {
    unsigned char* block = job.out.data();
    const size_t deflated = libdeflate_deflate_compress(compressor, job.in.data(), job.in_size, block + header_size,
                                                        most_block - header_size - footer_size);
    if (deflated == 0) throw std::bad_alloc();  // cannot be: no room is short of stored bytes
    const size_t total = header_size + deflated + footer_size;
    std::memcpy(block, block_header, header_size);
    put_le(block + 16, static_cast<uint32_t>(total - 1), 2);
    put_le(block + header_size + deflated, libdeflate_crc32(0, job.in.data(), job.in_size), 4);
    put_le(block + header_size + deflated + 4, static_cast<uint32_t>(job.in_size), 4);
    job.out_size = total;
}

void compress(Job& job) {
    thread_local Compressor compressor;
    if (!compressor.compressor) throw std::bad_alloc();
    compress_block(compressor.compressor, job);
}

}  // namespace

struct BgzfWriter {
    int fd = -1;
    WorkPool* pool = nullptr;
    std::unique_ptr<WorkPool> own_pool;
    size_t most_jobs = 0;  // compressed or being compressed, not yet written
    std::deque<std::unique_ptr<Job>> jobs;  // submitted, oldest first
    std::vector<std::unique_ptr<Job>> spare;
    std::unique_ptr<Job> filling;  // the block being filled
    int error = 0;  // of the first failed write; later blocks are not written

    // Writes the oldest job's blocks, waiting for them (compressing them here if no thread has
    // started on them).
    void write_oldest() {
        std::unique_ptr<Job> job = std::move(jobs.front());
        jobs.pop_front();
        try {
            pool->wait_own(job->state);
        } catch (const std::bad_alloc&) {
            if (!error) error = ENOMEM;
        }
        write_job(std::move(job));
    }

    void write_job(std::unique_ptr<Job> job) {
        if (!error) error = write_fd(fd, reinterpret_cast<const char*>(job->out.data()), job->out_size);
        spare.push_back(std::move(job));
    }

    void see_out() {
        for (const std::unique_ptr<Job>& job : jobs) try {
                pool->wait(job->state);
            } catch (...) {
            }
        jobs.clear();
    }
};

BgzfWriter* open_bgzf_writer(int fd, WorkPool* pool, int threads) {
    auto writer = std::make_unique<BgzfWriter>();
    writer->fd = fd;
    writer->pool = pool;
    if (!pool && threads > 1) {
        writer->own_pool = std::make_unique<WorkPool>(threads - 1);
        if (writer->own_pool->workers() > 0) writer->pool = writer->own_pool.get();
    }
    if (writer->pool) writer->most_jobs = 4 * static_cast<size_t>(writer->pool->workers() + 1);
    return writer.release();
}

void free_bgzf_writer(BgzfWriter* writer) {
    if (!writer) return;
    writer->see_out();
    if (writer->fd >= 0) close(writer->fd);
    delete writer;
}

namespace {

std::unique_ptr<Job> take_job(BgzfWriter& writer) {
    std::unique_ptr<Job> job;
    if (!writer.spare.empty()) {
        job = std::move(writer.spare.back());
        writer.spare.pop_back();
    } else {
        job = std::make_unique<Job>();
        job->in.resize(most_input);
        job->out.resize(most_block);
    }
    job->in_size = 0;
    return job;
}

// Compresses the block being filled, here or on the pool, and writes what is compressed.
void submit_filled(BgzfWriter& writer) {
    std::unique_ptr<Job> job = std::move(writer.filling);
    if (!writer.pool) {
        try {
            compress(*job);
        } catch (const std::bad_alloc&) {
            if (!writer.error) writer.error = ENOMEM;
        }
        writer.write_job(std::move(job));
        return;
    }
    Job* raw = job.get();
    // Short, and the writing thread waits for it: before the tasks that make lines.
    writer.pool->submit_urgent([raw] { compress(*raw); }, raw->state);
    writer.jobs.push_back(std::move(job));
    while (!writer.jobs.empty() &&
           (writer.jobs.size() > writer.most_jobs || writer.pool->finished(writer.jobs.front()->state)))
        writer.write_oldest();
}

}  // namespace

int bgzf_writer_add(BgzfWriter& writer, const char* bytes, size_t size) {
    while (size > 0 && !writer.error) {
        if (!writer.filling) writer.filling = take_job(writer);
        Job& job = *writer.filling;
        const size_t take = std::min(size, most_input - job.in_size);
        std::memcpy(job.in.data() + job.in_size, bytes, take);
        job.in_size += take;
        bytes += take;
        size -= take;
        if (job.in_size == most_input) submit_filled(writer);
    }
    return writer.error;
}

int close_bgzf_writer(BgzfWriter& writer) {
    if (writer.filling && writer.filling->in_size > 0) submit_filled(writer);
    while (!writer.jobs.empty()) writer.write_oldest();
    if (!writer.error) writer.error = write_fd(writer.fd, reinterpret_cast<const char*>(eof_block), sizeof eof_block);
    const int fd = writer.fd;
    writer.fd = -1;
    if (close(fd) != 0 && !writer.error) writer.error = errno;
    return writer.error;
}

}  // namespace hapld

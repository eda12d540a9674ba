#include "common/bgzf_writer.hpp"

#include "common/fd_write.hpp"
#include "common/work_pool.hpp"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <deque>
#include <iterator>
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

// The blocks are compressed by ISA-L's igzip at its level 0, with one Huffman code for every
// block, made once from the symbols of LD tables (the counts below: the first 4 MB of the
// benchmark's two tables, deflated as level 0 deflates them, each count one more so that every
// symbol has a code). It takes less than half the time of libdeflate's level 1 for blocks about
// a tenth larger. Its levels 1 and 2, which make a code for each block, compress as fast and
// as small as libdeflate's level 1, but on this machine a block now and then comes out in other
// bytes from one run to the next: the file would not be the same on every thread count.
constexpr uint32_t table_literal_lengths[ISAL_DEF_LIT_LEN_SYMBOLS] = {
    1, 1, 1, 1, 1, 1, 1, 1, 1, 4944, 27, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 428, 2677, 1, 81963, 81908, 91190, 92133, 86967, 91859,
    87506, 85412, 75918, 70411, 1, 1, 1, 1, 1, 1, 1, 4541, 9, 4456, 5, 5, 3, 4243, 5, 5, 1, 1, 3, 5, 3,
    5, 7, 1, 11, 3, 4078, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 11, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 10438, 3821, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 3, 1, 426635, 160382, 108743, 48070, 33076, 13590,
    6779, 7958, 12224, 37485, 26626, 91480, 13204, 398, 51, 165, 306, 90, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1
};
constexpr uint32_t table_distances[ISAL_DEF_DIST_SYMBOLS] = {
    145, 20, 1, 1, 20, 42, 25085, 505, 1579, 110, 2028, 21778, 72605, 13647, 42985, 32086, 47716, 34936,
    50224, 35860, 50097, 37041, 56437, 43935, 68622, 53923, 78554, 72792, 95057, 49443
};

const isal_hufftables& table_code() {
    static const isal_hufftables code = [] {
        isal_huff_histogram histogram{};
        std::copy(std::begin(table_literal_lengths), std::end(table_literal_lengths), histogram.lit_len_histogram);
        std::copy(std::begin(table_distances), std::end(table_distances), histogram.dist_histogram);
        isal_hufftables made{};
        if (isal_create_hufftables(&made, &histogram) != 0) throw std::bad_alloc();  // cannot be: every count is > 0
        return made;
    }();
    return code;
}

struct Job {
    std::vector<char> in;
    size_t in_size = 0;
    std::vector<unsigned char> out;
    size_t out_size = 0;
    TaskState state;
};

// Compresses the job's bytes into one block: the deflate data and the gzip trailer (CRC-32, size)
// after the header. At most 0xff00 bytes always fit, stored if they do not compress.
void compress(Job& job) {
    unsigned char* block = job.out.data();
    // The compressor's state (80 KB) is the thread's, off its stack.
    thread_local std::unique_ptr<isal_zstream> state;
    if (!state) state = std::make_unique<isal_zstream>();
    isal_zstream& stream = *state;
    isal_deflate_stateless_init(&stream);
    isal_deflate_set_hufftables(&stream, const_cast<isal_hufftables*>(&table_code()), IGZIP_HUFFTABLE_CUSTOM);
    stream.level = 0;
    stream.gzip_flag = IGZIP_GZIP_NO_HDR;
    stream.end_of_stream = 1;
    stream.flush = NO_FLUSH;
    stream.next_in = reinterpret_cast<uint8_t*>(job.in.data());
    stream.avail_in = static_cast<uint32_t>(job.in_size);
    stream.next_out = block + header_size;
    stream.avail_out = static_cast<uint32_t>(most_block - header_size);
    size_t body = 0;  // deflate data and trailer
    if (isal_deflate_stateless(&stream) == COMP_OK) {
        body = stream.total_out;
    } else {
        // One stored block: its header byte (last block, stored), the size and its complement.
        unsigned char* at = block + header_size;
        const auto size = static_cast<uint32_t>(job.in_size);
        at[0] = 1;
        put_le(at + 1, size, 2);
        put_le(at + 3, ~size & 0xffff, 2);
        std::memcpy(at + 5, job.in.data(), job.in_size);
        put_le(at + 5 + job.in_size, crc32_gzip_refl(0, reinterpret_cast<const uint8_t*>(job.in.data()), job.in_size), 4);
        put_le(at + 9 + job.in_size, size, 4);
        body = 5 + job.in_size + footer_size;
    }
    const size_t total = header_size + body;
    std::memcpy(block, block_header, header_size);
    put_le(block + 16, static_cast<uint32_t>(total - 1), 2);
    job.out_size = total;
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

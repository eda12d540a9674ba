// The BGZF blocks of a file, read and decompressed ahead of their reader on the pool. Only
// blocks that htslib's own reader would take without a word come out usable (a BGZF header,
// the whole block in the file, deflate data that decompresses to something, a matching
// checksum); at the first other block reading ahead stops, and the reader hands that part of
// the file to htslib, so that whatever htslib says of it, it says as on one thread.
#pragma once

#include "common/work_pool.hpp"

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace hapld {

inline constexpr int bgzf_block_room = 65536;  // the most a BGZF block holds

// A little-endian 32-bit number, as BGZF and BCF store them.
inline uint32_t little_endian_u32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

struct BgzfBlock {
    int64_t address = 0;  // where the block starts in the file
    int64_t next = 0;     // where the block after it starts
    bool usable = false;  // false: damaged, not BGZF, empty or cut short; no data
    int32_t length = 0;   // decompressed bytes
    std::unique_ptr<uint8_t[]> data;
};

// A run of consecutive blocks: from the block at `first`, every block that starts before `end`.
struct BgzfSegment {
    int64_t first = 0;
    int64_t end = 0;
};

struct BgzfGroup;

struct BgzfPrefetch {
    WorkPool* pool = nullptr;
    int fd = -1;
    std::vector<BgzfSegment> segments;
    size_t groups_ahead = 0;
    // Reading: the segment and address of the next block to read; `stopped` once a block
    // was not usable or the segments are done.
    size_t read_segment = 0;
    int64_t read_address = 0;
    bool stopped = false;
    std::vector<uint8_t> staged;  // compressed bytes from `staged_address` on
    int64_t staged_address = 0;
    std::deque<std::unique_ptr<BgzfGroup>> groups;  // read, in order, being decompressed or done
    std::vector<std::unique_ptr<BgzfGroup>> spare;
    size_t taken_segment = 0;  // the segment the reader is in
    size_t taken_in_group = 0;  // blocks of the front group given out

    BgzfPrefetch() = default;
    BgzfPrefetch(const BgzfPrefetch&) = delete;
    BgzfPrefetch& operator=(const BgzfPrefetch&) = delete;
    ~BgzfPrefetch();  // waits for the groups still on the pool
};

// Opens `path` for reading the `segments` in order, `threads` threads' worth ahead on `pool`.
// Null when the file cannot be opened (htslib then reads it, and says so if it cannot).
std::unique_ptr<BgzfPrefetch> start_bgzf_prefetch(const char* path, WorkPool& pool, std::vector<BgzfSegment> segments,
                                                  int threads);

// The next block of the current segment, or null past its last block or where reading ahead
// stopped before it. The block stays valid until the next call.
const BgzfBlock* next_bgzf_block(BgzfPrefetch& prefetch);

// Moves on to the next segment; its first block comes next.
void next_bgzf_segment(BgzfPrefetch& prefetch);

}  // namespace hapld

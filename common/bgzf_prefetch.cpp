#include "common/bgzf_prefetch.hpp"

#include <fcntl.h>
#include <libdeflate.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace hapld {

namespace {

constexpr int header_bytes = 18;
constexpr int trailer_bytes = 8;
constexpr size_t group_blocks = 8;  // about 512 KB of text a task
constexpr size_t stage_bytes = size_t{1} << 18;

}  // namespace

// Consecutive blocks of one segment, decompressed by one task.
struct BgzfGroup {
    size_t segment = 0;
    std::vector<uint8_t> compressed;  // the whole blocks, back to back
    std::vector<uint32_t> starts;     // of each whole block in `compressed`
    std::vector<BgzfBlock> blocks;    // the last one may be one that cannot be read
    size_t count = 0;                 // blocks in use
    TaskState state;
    bool submitted = false;
};

namespace {

// The test of htslib's reader for a BGZF block header (anything else it reads as plain gzip).
bool bgzf_header(const uint8_t* h) {
    return h[0] == 31 && h[1] == 139 && h[2] == 8 && (h[3] & 4) != 0 && (h[10] | h[11] << 8) == 6 && h[12] == 'B' &&
           h[13] == 'C' && (h[14] | h[15] << 8) == 2;
}

struct DecompressorFree {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// Decompresses as htslib does, with the same call and checks, so that a block usable here
// is one that htslib reads without a word.
void decompress_group(BgzfGroup& group) {
    // One for the task, not one a thread: a thread-local object with a destructor would have
    // glibc register it, which aborts the run where memory has run out.
    const std::unique_ptr<libdeflate_decompressor, DecompressorFree> decompressor(libdeflate_alloc_decompressor());
    for (size_t k = 0; k < group.starts.size(); ++k) {
        BgzfBlock& block = group.blocks[k];
        const uint8_t* bytes = group.compressed.data() + group.starts[k];
        const size_t size = static_cast<size_t>(block.next - block.address);
        size_t length = 0;
        block.usable = decompressor &&
                       libdeflate_deflate_decompress(decompressor.get(), bytes + header_bytes, size - header_bytes,
                                                     block.data.get(), bgzf_block_room,
                                                     &length) == LIBDEFLATE_SUCCESS &&
                       length > 0 &&  // an empty block: the end, or something htslib passes over its own way
                       libdeflate_crc32(0, block.data.get(), length) == little_endian_u32(bytes + size - trailer_bytes);
        block.length = block.usable ? static_cast<int32_t>(length) : 0;
    }
}

// `n` bytes of the file from `address` (fewer at its end: `available` says how many).
const uint8_t* stage(BgzfPrefetch& p, int64_t address, size_t n, size_t& available) {
    const int64_t staged_end = p.staged_address + static_cast<int64_t>(p.staged.size());
    if (address < p.staged_address || address > staged_end) {
        p.staged.clear();
        p.staged_address = address;
    }
    size_t offset = static_cast<size_t>(address - p.staged_address);
    if (p.staged.size() - offset < n) {
        p.staged.erase(p.staged.begin(), p.staged.begin() + static_cast<std::ptrdiff_t>(offset));
        p.staged_address = address;
        offset = 0;
        while (p.staged.size() < n) {
            const size_t have = p.staged.size();
            p.staged.resize(have + std::max(n - have, stage_bytes));
            const ssize_t got = ::pread(p.fd, p.staged.data() + have, p.staged.size() - have,
                                        static_cast<off_t>(address) + static_cast<off_t>(have));
            if (got < 0 && errno == EINTR) {
                p.staged.resize(have);
                continue;
            }
            p.staged.resize(have + static_cast<size_t>(std::max<ssize_t>(got, 0)));
            if (got <= 0) break;
        }
    }
    available = std::min(n, p.staged.size() - offset);
    return p.staged.data() + offset;
}

std::unique_ptr<BgzfGroup> new_group(BgzfPrefetch& p) {
    std::unique_ptr<BgzfGroup> group;
    if (p.spare.empty()) {
        group = std::make_unique<BgzfGroup>();
        group->blocks.resize(group_blocks);
        for (BgzfBlock& block : group->blocks) block.data = std::make_unique<uint8_t[]>(bgzf_block_room);
    } else {
        group = std::move(p.spare.back());
        p.spare.pop_back();
    }
    group->compressed.clear();
    group->starts.clear();
    group->count = 0;
    group->submitted = false;
    return group;
}

// Reads the next group of blocks of the current segment and hands it to the pool.
void read_group(BgzfPrefetch& p) {
    std::unique_ptr<BgzfGroup> group = new_group(p);
    group->segment = p.read_segment;
    const int64_t end = p.segments[p.read_segment].end;
    while (group->count < group_blocks && p.read_address < end) {
        BgzfBlock& block = group->blocks[group->count++];
        block.address = p.read_address;
        block.usable = false;
        block.length = 0;
        size_t available = 0;
        const uint8_t* header = stage(p, p.read_address, header_bytes, available);
        size_t size = 0;
        if (available == header_bytes && bgzf_header(header)) size = (header[16] | header[17] << 8) + 1u;
        const uint8_t* bytes = size >= header_bytes + trailer_bytes ? stage(p, p.read_address, size, available) : nullptr;
        if (!bytes || available != size) {
            // Not a block htslib reads without a word: htslib is to read it.
            block.next = block.address;
            p.stopped = true;
            break;
        }
        block.next = block.address + static_cast<int64_t>(size);
        group->starts.push_back(static_cast<uint32_t>(group->compressed.size()));
        group->compressed.insert(group->compressed.end(), bytes, bytes + size);
        p.read_address = block.next;
    }
    if (!p.stopped && p.read_address >= end) {
        if (++p.read_segment == p.segments.size()) p.stopped = true;
        else p.read_address = p.segments[p.read_segment].first;
    }
    if (!group->starts.empty()) {
        BgzfGroup* task = group.get();
        p.pool->submit_urgent([task] { decompress_group(*task); }, task->state);
        group->submitted = true;
    }
    p.groups.push_back(std::move(group));
}

void fill(BgzfPrefetch& p) {
    while (!p.stopped && p.groups.size() < p.groups_ahead) read_group(p);
}

void drop_front(BgzfPrefetch& p) {
    std::unique_ptr<BgzfGroup> group = std::move(p.groups.front());
    p.groups.pop_front();
    if (group->submitted) p.pool->wait_own(group->state);
    p.spare.push_back(std::move(group));
    p.taken_in_group = 0;
}

}  // namespace

BgzfPrefetch::~BgzfPrefetch() {
    for (std::unique_ptr<BgzfGroup>& group : groups)
        if (group->submitted) try {
                pool->wait(group->state);
            } catch (...) {
            }
    if (fd >= 0) ::close(fd);
}

std::unique_ptr<BgzfPrefetch> start_bgzf_prefetch(const char* path, WorkPool& pool, std::vector<BgzfSegment> segments,
                                                  int threads) {
    if (segments.empty()) return nullptr;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    auto prefetch = std::make_unique<BgzfPrefetch>();
    prefetch->pool = &pool;
    prefetch->fd = fd;
    prefetch->segments = std::move(segments);
    prefetch->groups_ahead = static_cast<size_t>(std::clamp(2 * threads, 4, 16));
    prefetch->read_address = prefetch->segments.front().first;
    return prefetch;
}

const BgzfBlock* next_bgzf_block(BgzfPrefetch& p) {
    for (;;) {
        fill(p);
        if (p.groups.empty() || p.groups.front()->segment != p.taken_segment) return nullptr;
        BgzfGroup& front = *p.groups.front();
        if (p.taken_in_group < front.count) {
            if (front.submitted && p.taken_in_group == 0) p.pool->wait_own(front.state);
            return &front.blocks[p.taken_in_group++];
        }
        drop_front(p);
    }
}

void next_bgzf_segment(BgzfPrefetch& p) {
    ++p.taken_segment;
    while (!p.groups.empty() && p.groups.front()->segment < p.taken_segment) drop_front(p);
    p.taken_in_group = 0;
}

}  // namespace hapld

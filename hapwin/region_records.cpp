#include "hapwin/region_records.hpp"

#include <htslib/hts_log.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>

namespace hapld {

namespace {

// A longer record is left to htslib (a view holds at most an int's worth).
constexpr uint64_t max_record_bytes = uint64_t{1} << 30;

struct Span {
    const uint8_t* data = nullptr;
    size_t size = 0;
};

// Where a chunk's blocks end: past the block that its end offset points into, or at that
// block when the offset is the block's start.
int64_t block_end(uint64_t offset) { return static_cast<int64_t>(offset >> 16) + ((offset & 0xFFFF) ? 1 : 0); }

// One segment per seek of htslib's iterator: a chunk that does not start where the one
// before it ends starts a segment, one that does goes on with it.
std::vector<BgzfSegment> chunk_segments(const hts_itr_t* iterator) {
    std::vector<BgzfSegment> segments;
    for (int j = 0; j < iterator->n_off; ++j) {
        const hts_pair64_max_t& chunk = iterator->off[j];
        if (j == 0 || iterator->off[j - 1].v != chunk.u)
            segments.push_back({static_cast<int64_t>(chunk.u >> 16), block_end(chunk.v)});
        else
            segments.back().end = std::max(segments.back().end, block_end(chunk.v));
    }
    return segments;
}

// Moves the position on to the next block when it stands at the end of one; false where the
// blocks read ahead do not go on.
bool at_data(RegionRecords& r) {
    while (r.offset == r.block->length) {
        const BgzfBlock* next = next_bgzf_block(*r.prefetch);
        if (!next || !next->usable || next->address != r.block->next) return false;
        r.block = next;
        r.offset = 0;
    }
    return true;
}

// Appends the next `n` bytes to `out`, across blocks.
bool copy_bytes(RegionRecords& r, size_t n, std::vector<uint8_t>& out) {
    while (n > 0) {
        if (!at_data(r)) return false;
        const size_t take = std::min(n, static_cast<size_t>(r.block->length - r.offset));
        const uint8_t* from = r.block->data.get() + r.offset;
        out.insert(out.end(), from, from + take);
        r.offset += static_cast<int32_t>(take);
        n -= take;
    }
    return true;
}

// A VCF line with its line feed, as bgzf_getline reads it.
bool whole_line(RegionRecords& r, Span& span) {
    r.joined.clear();
    for (;;) {
        if (!at_data(r)) return false;
        const uint8_t* from = r.block->data.get() + r.offset;
        const size_t available = static_cast<size_t>(r.block->length - r.offset);
        const auto* line_end = static_cast<const uint8_t*>(std::memchr(from, '\n', available));
        const size_t take = line_end ? static_cast<size_t>(line_end - from) + 1 : available;
        r.offset += static_cast<int32_t>(take);
        if (line_end && r.joined.empty()) {
            span = {from, take};
            return true;
        }
        if (r.joined.size() + take > max_record_bytes) return false;
        r.joined.insert(r.joined.end(), from, from + take);
        if (line_end) {
            span = {r.joined.data(), r.joined.size()};
            return true;
        }
    }
}

// A BCF record: two lengths, then the shared and the per-sample data.
bool whole_record(RegionRecords& r, Span& span) {
    r.joined.clear();
    if (!at_data(r)) return false;
    const uint8_t* from = r.block->data.get() + r.offset;
    const size_t available = static_cast<size_t>(r.block->length - r.offset);
    const uint8_t* lengths = from;
    if (available < 8) {
        if (!copy_bytes(r, 8, r.joined)) return false;
        lengths = r.joined.data();
    }
    const uint32_t shared = little_endian_u32(lengths), individual = little_endian_u32(lengths + 4);
    if (shared < 24) return false;  // not a record: htslib says what it is
    const uint64_t total = 8 + uint64_t{shared} + individual;
    if (total > max_record_bytes) return false;
    if (available >= total) {
        span = {from, static_cast<size_t>(total)};
        r.offset += static_cast<int32_t>(total);
        return true;
    }
    if (!copy_bytes(r, static_cast<size_t>(total) - r.joined.size(), r.joined)) return false;
    span = {r.joined.data(), r.joined.size()};
    return true;
}

// bgzf_tell at the position: a record that ends with its block ends at the next one's start.
uint64_t position_offset(const RegionRecords& r) {
    if (r.offset == r.block->length) return static_cast<uint64_t>(r.block->next) << 16;
    return static_cast<uint64_t>(r.block->address) << 16 | static_cast<uint32_t>(r.offset);
}

// The iterator's seek to `offset`: the next segment's first block.
bool seek_blocks(RegionRecords& r, uint64_t offset) {
    if (r.started) next_bgzf_segment(*r.prefetch);
    r.started = true;
    const BgzfBlock* first = next_bgzf_block(*r.prefetch);
    const int32_t within = static_cast<int32_t>(offset & 0xFFFF);
    if (!first || !first->usable || first->address != static_cast<int64_t>(offset >> 16) || within >= first->length)
        return false;
    r.block = first;
    r.offset = within;
    return true;
}

// htslib's record reader on one whole record. The readers take a BGZF alone, and htslib has
// no BGZF that reads caller memory in place: one over a "mem:" hFILE copies every byte into
// its own block, costs a handle per span and takes a span that begins 1f 8b for gzip data. So
// the view's block is pointed at the record, as bgzf_read_block would fill it.
int read_span(RegionRecords& r, const Span& span, void* record, int& tid, hts_pos_t& beg, hts_pos_t& end) {
    BGZF* view = r.view.get();
    view->uncompressed_block = const_cast<uint8_t*>(span.data);
    view->block_length = static_cast<int>(span.size);
    view->block_offset = 0;
    const int got = r.iterator->readrec(view, r.reader_data, record, &tid, &beg, &end);
    view->uncompressed_block = r.view_block;
    view->block_length = view->block_offset = 0;
    return got;
}

// htslib reads on from the iterator's place (the start of the record not read yet), on this
// thread, as a one-thread run reads.
int hand_over(RegionRecords& r, void* record) {
    r.prefetch.reset();
    r.block = nullptr;
    BGZF* file = hts_get_bgzfp(r.file);
    hts_itr_t* it = r.iterator;
    if (it->curr_off != 0 && bgzf_seek(file, static_cast<int64_t>(it->curr_off), SEEK_SET) < 0) {
        hts_log(HTS_LOG_ERROR, "hts_itr_next", "Failed to seek to offset %" PRIu64 "%s%s", it->curr_off,
                errno ? ": " : "", std::strerror(errno));
        return -2;
    }
    return hts_itr_next(file, it, record, r.reader_data);
}

// hts_itr_next, step for step, on the blocks read ahead.
int next_of(RegionRecords& r, void* record) {
    hts_itr_t* it = r.iterator;
    if (!r.prefetch) return hts_itr_next(hts_get_bgzfp(r.file), it, record, r.reader_data);
    if (it->finished) return -1;
    int got, tid;
    hts_pos_t beg, end;
    for (;;) {
        if (it->curr_off == 0 || it->curr_off >= it->off[it->i].v) {
            if (it->i == it->n_off - 1) {
                got = -1;
                break;
            }
            if (it->i < 0 || it->off[it->i].v != it->off[it->i + 1].u) {
                if (!seek_blocks(r, it->off[it->i + 1].u)) return hand_over(r, record);
                it->curr_off = it->off[it->i + 1].u;
            }
            ++it->i;
        }
        Span span;
        if (!(r.reader_data ? whole_line(r, span) : whole_record(r, span))) return hand_over(r, record);
        if ((got = read_span(r, span, record, tid, beg, end)) < 0) break;
        it->curr_off = position_offset(r);
        if (tid != it->tid || beg >= it->end) {
            got = -1;
            break;
        }
        if (end > it->beg && it->end > beg) {
            it->curr_tid = tid;
            it->curr_beg = beg;
            it->curr_end = end;
            return got;
        }
    }
    it->finished = 1;
    return got;
}

}  // namespace

RegionRecords::~RegionRecords() {
    if (view) view->uncompressed_block = view_block;
}

void open_region_records(RegionRecords& records, htsFile* file, const char* path, hts_itr_t* iterator, tbx_t* index,
                         WorkPool* pool, int threads) {
    records.file = file;
    records.iterator = iterator;
    records.reader_data = index;
    if (!pool || iterator->read_rest || iterator->multi || iterator->finished || !iterator->off || iterator->n_off <= 0)
        return;
    if (hts_get_format(file)->compression != bgzf) return;
    hFILE* empty = hopen("data:,", "r");
    if (!empty) return;
    records.view.reset(bgzf_hopen(empty, "r"));
    if (!records.view) {
        [[maybe_unused]] const int closed = hclose(empty);
        return;
    }
    records.view_block = records.view->uncompressed_block;
    records.prefetch = start_bgzf_prefetch(path, *pool, chunk_segments(iterator), threads);
}

int next_region_line(RegionRecords& records, kstring_t* line) { return next_of(records, line); }

int next_region_record(RegionRecords& records, bcf1_t* record) { return next_of(records, record); }

}  // namespace hapld

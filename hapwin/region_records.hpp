// The records of one region, exactly as htslib's iterator gives them (tbx_itr_next,
// bcf_itr_next), with the BGZF blocks read and decompressed ahead on the pool when the run
// has one. htslib's own record reader parses each record, from the decompressed blocks; the
// iterator's steps over the index's chunks are taken as htslib takes them. Where a block is
// anything but one that htslib reads without a word (damaged, cut short, not BGZF, empty) or
// a record does not end within the blocks read ahead, htslib's iterator takes over on this
// thread from the record's start: so the records, the messages and the errors are those of a
// one-thread run, whatever the file holds.
#pragma once

#include "common/bgzf_prefetch.hpp"
#include "common/hts_handles.hpp"
#include "common/work_pool.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace hapld {

struct RegionRecords {
    htsFile* file = nullptr;
    hts_itr_t* iterator = nullptr;
    void* reader_data = nullptr;  // the index for VCF text, as tbx_itr_next passes it
    std::unique_ptr<BgzfPrefetch> prefetch;  // null: htslib reads
    BgzfPtr view;  // the one record htslib's record reader parses, as a block of its own
    void* view_block = nullptr;  // the view's own buffer, given back before it closes
    const BgzfBlock* block = nullptr;  // where the next record starts: in this block,
    int32_t offset = 0;                // at this offset (its length: at the next block)
    bool started = false;              // the first chunk's blocks are being read
    std::vector<uint8_t> joined;       // a record that spans blocks

    RegionRecords() = default;
    RegionRecords(const RegionRecords&) = delete;
    RegionRecords& operator=(const RegionRecords&) = delete;
    ~RegionRecords();
};

// Sets up `records` for the iterator's region of `file` (at `path`); with a pool, its blocks
// are read ahead there, `threads` threads' worth. `index` is the tabix index for VCF text,
// null for BCF.
void open_region_records(RegionRecords& records, htsFile* file, const char* path, hts_itr_t* iterator, tbx_t* index,
                         WorkPool* pool, int threads);

// The next record of the region, as tbx_itr_next (a line into `line`) or bcf_itr_next
// (`record`) return it: >= 0 a record, -1 the end, below -1 an error.
int next_region_line(RegionRecords& records, kstring_t* line);
int next_region_record(RegionRecords& records, bcf1_t* record);

}  // namespace hapld

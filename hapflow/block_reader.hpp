// hapflow's records read in blocks and parsed on a pool: the input is read in blocks of
// 256 KiB, each cut just after its last newline, and each block is parsed by read_record on
// its own into runs of records of one locus. Each block is read by the task that parses it
// (the reads one after another, in order). A block's records stand when the block before it
// ended clean (only white space after its last record); otherwise the records are read one by
// one from where the block before stopped, across the blocks, until a block ends clean again.
// So the records, and how the input ends (its end, a malformed record, a read error or damaged
// data), are exactly what read_record gives on the whole input, at the same place.
#pragma once

#include "common/work_pool.hpp"
#include "hapflow/locus_queue.hpp"
#include "hapflow/record_reader.hpp"

#include <cstddef>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <deque>
#include <memory>
#include <vector>

namespace hapld {

inline constexpr size_t default_block_bytes = size_t{1} << 18;

// Consecutive records of one group, position and partition key (so of one locus, but for the
// first, which may go on the locus before): `count` entries from `first`. A record with a
// genotype that is none of AA, Aa and aa comes alone, marked `bad`, its entry holding the person id.
struct RecordRun {
    int32_t group_key;
    int32_t position;
    int32_t aux_value;
    int32_t partition_key;
    int32_t count;
    bool bad;
    const LocusEntry* first;
};

// A block's records as runs (their entries in `entries`), and where they stop. `clean`: only
// white space follows the last record, so the next block's bytes parse alike whether or not
// these came before them; otherwise `rest` is where the bytes still to be read one by one
// begin (a record cut by the block's end or malformed, or the record after a bad genotype).
struct ParsedBlock {
    std::vector<RecordRun> runs;
    std::vector<LocusEntry> entries;
    bool clean = true;
    size_t rest = 0;
};

// Parses `size` bytes (`bytes[size]` must be 0) as read_record reads them from a record's
// beginning, up to the first bad genotype.
void parse_block(const unsigned char* bytes, size_t size, ParsedBlock& parsed);

class BlockReader final : private ByteFeed {
  public:
    // Reads `input` (its end marks are set there) in blocks of `block_bytes`, keeping up to
    // `ahead` blocks read and being parsed on `pool`.
    BlockReader(RecordReader& input, WorkPool& pool, size_t block_bytes, size_t ahead);
    // Waits for the parses still running: they write into the blocks.
    ~BlockReader();
    BlockReader(const BlockReader&) = delete;
    BlockReader& operator=(const BlockReader&) = delete;

    // The next run of the records read_record(input, ...) would give, or how they ended.
    // Rethrows a failure of a parse (no memory).
    ReadResult next(RecordRun& run) {
        if (next_ != end_) [[likely]] {
            run = *next_++;
            return ReadResult::record;
        }
        return next_slow(run);
    }

  private:
    struct Block {
        std::unique_ptr<unsigned char[]> bytes;  // size bytes and a 0 after them
        size_t size = 0;
        bool last = false;  // the input ended after it
        uint64_t number = 0;  // of the blocks read, counted from 0
        ParsedBlock parsed;
        TaskState state;
    };

    // The reading of the blocks, shared by their tasks: block n is read once block n - 1 is.
    // The task of block n waits on turns[n % turns.size()], so that each read wakes the next
    // block's task alone: at most `ahead` blocks are out, fewer than the signals.
    struct Reading {
        std::mutex mutex;
        std::vector<std::condition_variable> turns;
        uint64_t next = 0;  // the number of the next block to read
        std::vector<unsigned char> carry;  // read after the last newline of the last block
    };

    ReadResult next_slow(RecordRun& run);
    bool next(RecordReader& reader) override;
    void read_block(Block& block);
    void submit_block();
    void read_ahead();
    void drop_front();
    void take_parsed_front();

    RecordReader& input_;
    WorkPool& pool_;
    size_t block_bytes_;
    size_t ahead_;
    std::deque<std::unique_ptr<Block>> blocks_;  // read, oldest first; the front is being taken
    std::vector<std::unique_ptr<Block>> spare_;  // taken, kept for their room
    Reading reading_;
    uint64_t submitted_ = 0;   // blocks handed to the pool
    bool input_ended_ = false;  // a block that was waited for is the last
    bool started_ = false;
    const RecordRun* next_ = nullptr;  // the front's runs not yet given
    const RecordRun* end_ = nullptr;
    bool one_by_one_ = false;  // records are read from `chain_`, over the front and the blocks after it
    RecordReader chain_;
    LocusEntry single_{};      // the entry of a record read one by one
};

}  // namespace hapld

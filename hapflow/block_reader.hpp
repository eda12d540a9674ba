// hapflow's records read in blocks and parsed on a pool: the input is read ahead in blocks of
// 256 KiB by a thread of its own (common/read_ahead.hpp), each cut just after its last
// newline, and each block is parsed on the pool by read_record on its own into runs of records
// of one locus. A block's records stand when the block before it ended clean (only white space
// after its last record); otherwise the records are read one by one from where the block
// before stopped, across the blocks, until a block ends clean again. So the records, and how
// the input ends (its end, a malformed record, a read error or damaged data), are exactly what
// read_record gives on the whole input, at the same place.
#pragma once

#include "common/read_ahead.hpp"
#include "common/work_pool.hpp"
#include "hapflow/locus_queue.hpp"
#include "hapflow/record_reader.hpp"

#include <cstddef>
#include <cstdint>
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
    // `ahead` blocks read and being parsed on `pool`. Where no thread can be started for the
    // reading, each block is read when it is needed.
    BlockReader(RecordReader& input, WorkPool& pool, size_t block_bytes, size_t ahead);
    // Stops the reading and waits for the parses still running: they write into the blocks.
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

    // Where the records stopped, when the input reader counts lines: the line of record k of
    // the last run given (`run`, asked before the next call: a bad genotype, or the record
    // that takes a locus over its limit), and the line where a malformed record was found,
    // with whether the input ended there and at which field.
    uint64_t line_of_run_record(const RecordRun& run, int32_t k) const;
    uint64_t line_of_end() const { return reader_line(chain_); }
    bool ended_at_input_end() const { return reader_at_end(chain_); }
    int field_of_end() const { return chain_.malformed_field; }

  private:
    struct Block {
        std::unique_ptr<unsigned char[]> bytes;  // size bytes and a 0 after them
        size_t size = 0;
        uint64_t newlines = 0;  // counted by its parse, when lines are counted
        bool last = false;  // the input ended after it
        ParsedBlock parsed;
        TaskState state;
        bool parsing = false;  // its parse went to the pool and was not waited for
    };

    ReadResult next_slow(RecordRun& run);
    bool next(RecordReader& reader) override;
    bool read_block(Block& block);
    void take_front();
    void take_parsed_front();
    void drop_front();

    RecordReader& input_;
    WorkPool& pool_;
    size_t block_bytes_;
    std::vector<unsigned char> carry_;  // read after the last newline of the last block read
    ReadAhead<Block> ahead_;
    size_t taken_ = 0;           // blocks taken before the front
    Block* front_ = nullptr;     // the block being taken
    bool started_ = false;
    const RecordRun* next_ = nullptr;  // the front's runs not yet given
    const RecordRun* end_ = nullptr;
    bool one_by_one_ = false;  // records are read from `chain_`, over the front and the blocks after it
    RecordReader chain_;
    LocusEntry single_{};      // the entry of a record read one by one
    bool count_lines_ = false;
    uint64_t lines_before_front_ = 0;  // newlines of the blocks taken before the front
    // The last record read one by one (a run whose `first` is &single_): whether its line is
    // kept in chain_line_, as its block may be gone, or is still the chain's.
    bool chain_line_kept_ = false;
    uint64_t chain_line_ = 0;
};

}  // namespace hapld

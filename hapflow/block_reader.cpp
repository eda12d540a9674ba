#include "hapflow/block_reader.hpp"

#include <cstring>

namespace hapld {

namespace {

// Each record adds one entry, to its run: the runs' entries follow each other in `entries`.
void point_runs_at_entries(ParsedBlock& parsed) {
    const LocusEntry* at = parsed.entries.data();
    for (RecordRun& run : parsed.runs) {
        run.first = at;
        at += run.count;
    }
}

// The records of the block up to where they stop, as parse_block says.
void parse_runs(const unsigned char* bytes, size_t size, ParsedBlock& parsed) {
    RecordReader reader = memory_record_reader(bytes, size);
    RecordRun* open = nullptr;  // the run the next record may go on
    for (;;) {
        const unsigned char* start = reader.pos;
        StreamRecord record;
        const ReadResult result = read_record(reader, record);
        if (result != ReadResult::record) {
            parsed.clean = result == ReadResult::end_of_input;
            parsed.rest = parsed.clean ? size : static_cast<size_t>(start - bytes);
            return;
        }
        uint8_t code = 0;
        const bool bad = !genotype_code(record.genotype[0], record.genotype[1], code);
        if (!bad && open && open->position == record.position && open->partition_key == record.partition_key &&
            open->group_key == record.group_key) {
            ++open->count;
        } else {
            parsed.runs.push_back(
                {record.group_key, record.position, record.aux_value, record.partition_key, 1, bad, nullptr});
            open = &parsed.runs.back();
        }
        parsed.entries.push_back({record.person_id, code});
        if (bad) {
            // The run fails there: what follows is read only if it were taken, one by one.
            parsed.clean = false;
            parsed.rest = static_cast<size_t>(reader.pos - bytes);
            return;
        }
    }
}

}  // namespace

void parse_block(const unsigned char* bytes, size_t size, ParsedBlock& parsed) {
    parsed.runs.clear();
    parsed.entries.clear();
    parsed.entries.reserve(size / 11 + 1);  // the shortest record, "0 0 0 0 0AA", takes 11 bytes
    parse_runs(bytes, size, parsed);
    point_runs_at_entries(parsed);
}

BlockReader::BlockReader(RecordReader& input, WorkPool& pool, size_t block_bytes, size_t ahead)
    : input_(input), pool_(pool), block_bytes_(block_bytes), ahead_(ahead) {
    for (size_t k = 0; k < ahead_.places(); ++k) ahead_.place(k).bytes.reset(new unsigned char[block_bytes_ + 1]);
    chain_ = memory_record_reader(nullptr, 0);
    chain_.at_end = false;
    chain_.feed = this;
    count_lines_ = input.count_lines;
    chain_.count_lines = count_lines_;
}

uint64_t BlockReader::line_of_run_record(const RecordRun& run, int32_t k) const {
    if (run.first == &single_) return chain_line_kept_ ? chain_line_ : reader_line(chain_);
    // Found again by reading the front's records from its start, as its parse did.
    const unsigned char* bytes = front_->bytes.get();
    RecordReader reader = memory_record_reader(bytes, front_->size);
    reader.count_lines = true;
    StreamRecord record;
    for (ptrdiff_t skip = run.first - front_->parsed.entries.data() + k; skip >= 0; --skip) read_record(reader, record);
    return lines_before_front_ + reader_line(reader);
}

BlockReader::~BlockReader() {
    ahead_.stop();
    for (size_t k = 0; k < ahead_.places(); ++k) {
        Block& block = ahead_.place(k);
        if (block.parsing) try {
                pool_.wait(block.state);
            } catch (...) {
            }
    }
}

// On the reading thread: reads on from where the block before stopped, and hands the block's
// parse to the pool. False once the input has ended.
bool BlockReader::read_block(Block& block) {
    block.size = 0;
    block.last = true;
    block.bytes[0] = 0;
    unsigned char* bytes = block.bytes.get();
    size_t size = carry_.size();
    if (size > 0) std::memcpy(bytes, carry_.data(), size);
    carry_.clear();
    bool ended = false;
    while (size < block_bytes_) {
        const size_t n = read_input_bytes(input_, bytes + size, block_bytes_ - size);
        if (n == 0) {
            ended = true;
            break;
        }
        size += n;
    }
    if (!ended) {
        // Records mostly end at a newline: a block cut there most likely ends clean.
        const void* newline = ::memrchr(bytes, '\n', size);
        if (newline) {
            const size_t cut = static_cast<size_t>(static_cast<const unsigned char*>(newline) - bytes) + 1;
            carry_.assign(bytes + cut, bytes + size);
            size = cut;
        }
    }
    bytes[size] = 0;
    block.size = size;
    block.last = ended;
    const bool count = count_lines_;
    pool_.submit(
        [&block, count] {
            parse_block(block.bytes.get(), block.size, block.parsed);
            block.newlines = count ? count_newlines(block.bytes.get(), block.bytes.get() + block.size) : 0;
        },
        block.state);
    block.parsing = true;
    return !ended;
}

// The next block, read and parsed; rethrows what failed in either.
void BlockReader::take_front() {
    bool last = false;
    Block& front = ahead_.wait_read(taken_, last);
    front_ = &front;
    front.parsing = false;
    pool_.wait(front.state);
}

void BlockReader::take_parsed_front() {
    take_front();
    next_ = front_->parsed.runs.data();
    end_ = next_ + front_->parsed.runs.size();
}

void BlockReader::drop_front() {
    lines_before_front_ += front_->newlines;
    front_ = nullptr;
    next_ = end_ = nullptr;
    ++taken_;
    ahead_.release();
}

// The chain has taken the front's bytes: the next block's, or the input's end marks.
bool BlockReader::next(RecordReader& reader) {
    for (;;) {
        if (front_->last) {
            reader.at_end = input_.at_end;
            reader.read_errno = input_.read_errno;
            reader.damaged = input_.damaged;
            return false;
        }
        drop_front();
        take_front();
        if (front_->size == 0) continue;
        reader.pos = front_->bytes.get();
        reader.end = reader.pos + front_->size;
        return true;
    }
}

ReadResult BlockReader::next_slow(RecordRun& run) {
    for (;;) {
        if (one_by_one_) {
            StreamRecord record;
            const ReadResult result = read_record(chain_, record);
            if (result != ReadResult::record) return result;
            uint8_t code = 0;
            const bool bad = !genotype_code(record.genotype[0], record.genotype[1], code);
            single_ = {record.person_id, code};
            run = {record.group_key, record.position, record.aux_value, record.partition_key, 1, bad, &single_};
            // Only white space left of this block: the next one's own records stand, and the
            // record's line is taken before its block goes.
            const bool block_done = !front_->last && only_white_space(chain_.pos, chain_.end);
            chain_line_kept_ = block_done;
            chain_line_ = block_done && count_lines_ ? reader_line(chain_) : 0;
            if (block_done) {
                one_by_one_ = false;
                drop_front();
                take_parsed_front();
            }
            return result;
        }
        if (!started_) {
            started_ = true;
            const auto read = [this](Block& block) { return read_block(block); };
            if (!ahead_.start(read)) ahead_.read_on_demand(read);
            take_parsed_front();
            continue;
        }
        if (next_ != end_) return next(run);
        const Block& front = *front_;
        if (!front.parsed.clean) {
            one_by_one_ = true;
            chain_.pos = front.bytes.get() + front.parsed.rest;
            chain_.end = front.bytes.get() + front.size;
            chain_.lines_from = front.bytes.get();
            chain_.lines_before = lines_before_front_;
            continue;
        }
        // As the input's own reader ends once its bytes are taken.
        if (front.last) return input_.read_errno != 0 || input_.damaged ? ReadResult::read_error : ReadResult::end_of_input;
        drop_front();
        take_parsed_front();
    }
}

}  // namespace hapld

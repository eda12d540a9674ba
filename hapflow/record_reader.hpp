// Reads hapflow's input records: five decimal integers and two genotype characters, taken
// exactly as a loop of fscanf(in, "%d%d%d%d%d\t%2c", ...) takes them with glibc, but over
// one large read buffer. Gzip and BGZF input is read as its text.
#pragma once

#include "hapflow/input_source.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace hapld {

struct StreamRecord {
    int32_t group_key;
    int32_t position;
    int32_t aux_value;
    int32_t partition_key;
    int32_t person_id;
    unsigned char genotype[2];
};

enum class ReadResult {
    record,        // a whole record was read
    end_of_input,  // the input ended before the first field of a record
    malformed,     // one to five fields converted, the first is no number, or one genotype char
    read_error,    // reading failed; `read_errno` tells why, 0 for damaged compressed data
};

struct RecordReader;

// Where a reader takes its next bytes when they do not come from its input (the threaded run's
// blocks): sets the reader's `pos` and `end` and returns true, or sets how the bytes ended
// (`at_end`, `read_errno` or `damaged`) and returns false.
class ByteFeed {
  public:
    virtual bool next(RecordReader& reader) = 0;

  protected:
    ~ByteFeed() = default;
};

struct RecordReader {
    int fd;
    std::unique_ptr<unsigned char[]> buffer;  // capacity bytes of data and one sentinel
    size_t capacity;
    const unsigned char* pos;
    const unsigned char* end;
    bool at_end;     // read() returned 0: the end is sticky, as in stdio
    int read_errno;  // non-zero once read() failed
    bool damaged;    // compressed data found damaged or cut short
    InputSource input;
    ByteFeed* feed = nullptr;  // when set, the bytes come from it and not from `input`
    // With count_lines, the newlines of the bytes taken before `lines_from` (the start of the
    // bytes being read) are counted into lines_before at each refill, so that a failure can
    // name its line.
    bool count_lines = false;
    uint64_t lines_before = 0;
    const unsigned char* lines_from = nullptr;
    // Set with ReadResult::malformed: the field (0 to 4 the integers, 5 the genotype) that
    // was not there or not a number.
    int malformed_field = 0;
};

inline constexpr size_t default_read_buffer = size_t{1} << 20;

// A reader over an open descriptor; the descriptor stays the caller's. Throws Failure{2}
// when the buffer cannot be allocated.
RecordReader make_record_reader(int fd, size_t capacity = default_read_buffer);

// A reader over `size` bytes in memory and no more: `bytes[size]` must be readable and neither
// white space nor a digit (a 0). Reads as if the input ended after them.
RecordReader memory_record_reader(const unsigned char* bytes, size_t size);

// The genotype test on the raw characters: both upper- or lower-case a, up to the case bit.
// "aA" is taken as "Aa". Code bit 1 is the case bit of the first character, bit 0 that of
// the second.
inline bool genotype_code(unsigned char c1, unsigned char c2, uint8_t& code) {
    if ((c1 | c2 | 0x20) != 0x61) return false;
    if (c1 == 'a' && c2 == 'A') {
        c1 = 'A';
        c2 = 'a';
    }
    code = static_cast<uint8_t>(((c1 >> 4) & 2) | ((c2 >> 5) & 1));
    return true;
}

// Reads the next record into `record` (only complete records are stored there).
ReadResult read_record(RecordReader& reader, StreamRecord& record);

// Reads up to `size` bytes of the input into `into`, as the reader's own refills do: their
// count, or 0 once the input has ended, with `at_end`, `read_errno` or `damaged` telling how.
size_t read_input_bytes(RecordReader& reader, unsigned char* into, size_t size);

// The line (from 1) of the last byte the reader took, or of the first when it took none; needs
// count_lines from the start.
uint64_t reader_line(const RecordReader& reader);

// Whether the reader stopped at the end of its input (a record cut short there).
inline bool reader_at_end(const RecordReader& reader) { return reader.pos == reader.end && reader.at_end; }

// Newlines from `begin` to `end`.
uint64_t count_newlines(const unsigned char* begin, const unsigned char* end);

// Whether the bytes from `begin` to `end` are all white space to the reader (none counts).
bool only_white_space(const unsigned char* begin, const unsigned char* end);

}  // namespace hapld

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
};

inline constexpr size_t default_read_buffer = size_t{1} << 20;

// A reader over an open descriptor; the descriptor stays the caller's. Throws Failure{2}
// when the buffer cannot be allocated.
RecordReader make_record_reader(int fd, size_t capacity = default_read_buffer);

// Reads the next record into `record` (only complete records are stored there).
ReadResult read_record(RecordReader& reader, StreamRecord& record);

}  // namespace hapld

#include "hapflow/record_reader.hpp"

#include "common/failure.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace hapld {

namespace {

constexpr int end_of_stream = -1;

// Stored just past the data in the buffer: neither white space nor a digit, so scanning
// loops stop there without testing for the end on every byte.
constexpr unsigned char sentinel = 0;

// Bytes of the input, or 0 with the reader's end marks set: the end, an error or damage is
// sticky, as in stdio.
size_t read_bytes(RecordReader& r, unsigned char* into, size_t size) {
    if (r.at_end || r.read_errno != 0 || r.damaged) return 0;
    for (;;) {
        const ssize_t n = input_read(r.input, into, size);
        if (n > 0) return static_cast<size_t>(n);
        if (n == 0) {
            r.at_end = true;
            return 0;
        }
        if (n == input_damaged) {
            r.damaged = true;
            return 0;
        }
        if (errno != EINTR) {
            r.read_errno = errno;
            return 0;
        }
    }
}

bool refill_bytes(RecordReader& r) {
    if (r.feed) [[unlikely]] {
        if (r.at_end || r.read_errno != 0 || r.damaged) return false;
        return r.feed->next(r);
    }
    const size_t n = read_bytes(r, r.buffer.get(), r.capacity);
    if (n == 0) return false;
    r.buffer[n] = sentinel;
    r.pos = r.buffer.get();
    r.end = r.pos + n;
    return true;
}

bool refill(RecordReader& r) {
    if (!r.count_lines) [[likely]] return refill_bytes(r);
    const uint64_t before = r.lines_before + count_newlines(r.lines_from, r.end);
    if (!refill_bytes(r)) return false;
    r.lines_before = before;
    r.lines_from = r.pos;
    return true;
}

inline int next_char(RecordReader& r) {
    if (r.pos == r.end && !refill(r)) return end_of_stream;
    return *r.pos++;
}

// White space as isspace() knows it in the C locale.
inline bool is_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

inline bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Skips white space; returns the first other character (consumed) or end_of_stream.
inline int skip_space(RecordReader& r) {
    for (;;) {
        const unsigned char* p = r.pos;
        while (is_space(*p)) ++p;
        r.pos = p;
        if (p != r.end) {
            ++r.pos;
            return *p;
        }
        if (!refill(r)) return end_of_stream;
    }
}

enum class FieldResult { number, no_input, no_number };

// One "%d": optional sign, then at least one digit. glibc converts the digits with strtol,
// which saturates at the range of a 64-bit long, and keeps the low 32 bits in the int.
FieldResult read_int(RecordReader& r, int32_t& value) {
    int c = skip_space(r);
    if (c == end_of_stream) return FieldResult::no_input;
    bool negative = false;
    if (c == '-' || c == '+') {
        negative = c == '-';
        c = next_char(r);
    }
    if (!is_digit(c)) return FieldResult::no_number;

    constexpr uint64_t long_limit = uint64_t{1} << 63;  // |LONG_MIN|
    uint64_t magnitude = static_cast<uint64_t>(c - '0');  // saturates just above long_limit
    // The digits run until a byte that is no digit, which stays unread, or the end of input.
    for (;;) {
        const unsigned char* p = r.pos;
        for (; is_digit(*p); ++p) {
            const unsigned digit = static_cast<unsigned>(*p - '0');
            if (magnitude <= (long_limit - 9) / 10 || magnitude <= (long_limit - digit) / 10) {
                magnitude = magnitude * 10 + digit;
            } else {
                magnitude = long_limit + 1;
            }
        }
        r.pos = p;
        if (p != r.end || !refill(r)) break;
    }

    uint64_t as_long;  // the two's complement bits of the long strtol returns
    if (negative) {
        as_long = magnitude >= long_limit ? long_limit : (~magnitude + 1);
    } else {
        as_long = magnitude >= long_limit ? long_limit - 1 : magnitude;
    }
    value = static_cast<int32_t>(static_cast<uint32_t>(as_long));
    return FieldResult::number;
}

ReadResult failed(const RecordReader& r, ReadResult otherwise) {
    return r.read_errno != 0 || r.damaged ? ReadResult::read_error : otherwise;
}

}  // namespace

RecordReader make_record_reader(int fd, size_t capacity) {
    RecordReader r{};
    r.fd = fd;
    r.input = make_input_source(fd);
    r.capacity = capacity;
    r.buffer.reset(new (std::nothrow) unsigned char[capacity + 1]);
    if (!r.buffer) {
        errno = ENOMEM;
        fail_with_errno(2, "Could not allocate memory");
    }
    r.buffer[0] = sentinel;
    r.pos = r.buffer.get();
    r.end = r.pos;
    r.lines_from = r.pos;
    return r;
}

RecordReader memory_record_reader(const unsigned char* bytes, size_t size) {
    RecordReader r{};
    r.fd = -1;
    r.pos = bytes;
    r.end = bytes + size;
    r.lines_from = bytes;
    r.at_end = true;
    return r;
}

size_t read_input_bytes(RecordReader& reader, unsigned char* into, size_t size) {
    return read_bytes(reader, into, size);
}

uint64_t count_newlines(const unsigned char* begin, const unsigned char* end) {
    // In chunks of 255 bytes, whose count fits in a byte: a loop the compiler turns into
    // vector compares (some 25 GB/s), so that numbering hapflow's lines costs its runs nothing.
    uint64_t count = 0;
    for (; end - begin >= 255; begin += 255) {
        unsigned char chunk = 0;
        for (int i = 0; i < 255; ++i) chunk = static_cast<unsigned char>(chunk + (begin[i] == '\n'));
        count += chunk;
    }
    for (; begin < end; ++begin) count += *begin == '\n';
    return count;
}

uint64_t reader_line(const RecordReader& reader) {
    const unsigned char* last = reader.pos > reader.lines_from ? reader.pos - 1 : reader.pos;
    return reader.lines_before + count_newlines(reader.lines_from, last) + 1;
}

bool only_white_space(const unsigned char* begin, const unsigned char* end) {
    for (; begin != end; ++begin)
        if (!is_space(*begin)) return false;
    return true;
}

ReadResult read_record(RecordReader& reader, StreamRecord& record) {
    int32_t fields[5];
    for (int i = 0; i < 5; ++i) {
        switch (read_int(reader, fields[i])) {
            case FieldResult::number:
                break;
            case FieldResult::no_input:
                reader.malformed_field = i;
                return failed(reader, i == 0 ? ReadResult::end_of_input : ReadResult::malformed);
            case FieldResult::no_number:
                reader.malformed_field = i;
                return failed(reader, ReadResult::malformed);
        }
    }
    // "\t" in the format takes any white space, none included; "%2c" then takes two
    // characters as they come. A single character before the end is no genotype.
    const int first = skip_space(reader);
    const int second = first == end_of_stream ? end_of_stream : next_char(reader);
    if (second == end_of_stream) [[unlikely]] {
        reader.malformed_field = 5;
        return failed(reader, ReadResult::malformed);
    }

    record.group_key = fields[0];
    record.position = fields[1];
    record.aux_value = fields[2];
    record.partition_key = fields[3];
    record.person_id = fields[4];
    record.genotype[0] = static_cast<unsigned char>(first);
    record.genotype[1] = static_cast<unsigned char>(second);
    return ReadResult::record;
}

}  // namespace hapld

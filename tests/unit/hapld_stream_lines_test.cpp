// The newline count that names the line of a record that does not read, against a plain count.
#include "hapflow/record_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace hapld {

namespace {

TEST(StreamLines, CountsNewlinesOfAnyBytesAtAnyOffset) {
    std::mt19937 random(7);
    // Newlines, their neighbours in value and bytes with the high bit, which a word-wise test
    // must not take for newlines.
    const unsigned char alphabet[] = {'\n', 0x0b, 0x09, 0x8a, 0x0a ^ 0x80, 0xff, 0x00, 'A', ' '};
    std::vector<unsigned char> bytes(300);
    for (unsigned char& b : bytes) b = alphabet[random() % sizeof alphabet];
    for (size_t begin = 0; begin < 17; ++begin) {
        for (size_t end = begin; end <= bytes.size(); end += 1 + end % 5) {
            const auto expected = std::count(bytes.begin() + static_cast<long>(begin), bytes.begin() + static_cast<long>(end), '\n');
            EXPECT_EQ(count_newlines(bytes.data() + begin, bytes.data() + end), static_cast<uint64_t>(expected))
                << begin << ".." << end;
        }
    }
}

TEST(StreamLines, ReaderNamesTheLineWhereItStopped) {
    // Line 3 holds a word where a number must be.
    const char text[] = "1 10 0 1 1 AA\n\n1 10 0 x 2 AA\n1 20 0 1 1 AA\n";
    RecordReader reader = memory_record_reader(reinterpret_cast<const unsigned char*>(text), sizeof text - 1);
    reader.count_lines = true;
    StreamRecord record;
    ASSERT_EQ(read_record(reader, record), ReadResult::record);
    EXPECT_EQ(reader_line(reader), 1u);
    ASSERT_EQ(read_record(reader, record), ReadResult::malformed);
    EXPECT_EQ(reader_line(reader), 3u);
    EXPECT_FALSE(reader_at_end(reader));
}

}  // namespace

}  // namespace hapld

// The record reader must take exactly what a loop of glibc's fscanf with
// "%d%d%d%d%d\t%2c" takes, except that a genotype cut to one character is a failure.
#include "hapflow/record_reader.hpp"

#include "compressed_text.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace hapld {

namespace {

// The order matters: operator<< for Outcome uses the value as an index into its names.
enum class Ending { clean, failure, read_error };

// Records read before a failure are kept, so two outcomes are equal only if both readers took the
// same records and then stopped for the same reason.
struct Outcome {
    std::vector<std::string> records;  // "g p a k id" and the two genotype bytes in hex
    Ending ending;
    bool operator==(const Outcome&) const = default;
};

// The genotype is written in hex because its bytes may be white space, NUL or above 127: an A
// followed by a newline becomes 410a.
std::string describe(int g, int p, int a, int k, int id, unsigned char c1, unsigned char c2) {
    // The longest text is five numbers of 11 characters, five spaces, four hex digits and the NUL,
    // 65 bytes in all.
    char buf[96];
    std::snprintf(buf, sizeof buf, "%d %d %d %d %d %02x%02x", g, p, a, k, id, c1, c2);
    return buf;
}

// gtest prints an Outcome through this when a comparison fails.
std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    for (const auto& r : o.records) os << "[" << r << "] ";
    const char* names[] = {"clean end", "failure", "read error"};
    return os << names[static_cast<int>(o.ending)];
}

// One scratch file per test process, removed at exit.
struct StreamFile {
    std::string path;
    StreamFile() {
        path = (std::filesystem::temp_directory_path() / "hapflow-reader-XXXXXX").string();
        // mkstemp replaces the X's in place, so path holds the real name afterwards. The
        // descriptor is not needed: the tests open the file by name.
        const int fd = mkstemp(path.data());
        if (fd < 0) throw std::runtime_error("mkstemp failed");
        ::close(fd);
    }
    ~StreamFile() { std::remove(path.c_str()); }
};

const std::string& stream_path() {
    // Created at the first call and destroyed at normal process exit, which removes the file. Each
    // write_stream replaces the text before it, so a test must finish reading one stream before it
    // writes the next.
    static const StreamFile file;
    return file.path;
}

// Returns void because the ASSERT macros need it. A failed one leaves this helper only, not the
// test that called it.
void write_stream(const std::string& text) {
    FILE* f = std::fopen(stream_path().c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), f), text.size());
    // fclose writes out what is still buffered, so a failed write may show up only here.
    ASSERT_EQ(std::fclose(f), 0);
}

Outcome read_with_fscanf() {
    Outcome o{{}, Ending::clean};
    FILE* f = std::fopen(stream_path().c_str(), "rb");
    if (!f) throw std::runtime_error("cannot open stream file");
    for (;;) {
        int g, p, a, k, id;
        char gt[2];
        // %d skips white space before a number, the tab in the format matches any run of white
        // space or none, and %2c skips nothing. That is why a genotype may follow the id directly
        // and may itself contain a space or a newline.
        const int n = std::fscanf(f, "%d%d%d%d%d\t%2c", &g, &p, &a, &k, &id, gt);
        if (n == EOF) {
            // fscanf returns EOF both at the end and on a failed read before the first conversion;
            // ferror tells the two apart.
            o.ending = std::ferror(f) ? Ending::read_error : Ending::clean;
            break;
        }
        // Six conversions with the end seen means %2c got a single character.
        if (n != 6 || std::feof(f)) {
            // Fewer than six conversions mean a field that did not match or an end inside a
            // record. A whole genotype at the very end of the file does not come here, since %2c
            // stops after its second byte without looking for the end.
            o.ending = Ending::failure;
            break;
        }
        o.records.push_back(describe(g, p, a, k, id, static_cast<unsigned char>(gt[0]),
                                     static_cast<unsigned char>(gt[1])));
    }
    std::fclose(f);
    return o;
}

// Opens the file anew for each call, so that each capacity starts from the first byte. The
// descriptor is opened and closed here, not by the reader. Failure to open throws, as ASSERT
// cannot be used in a function that returns a value.
Outcome read_with_reader(const std::string& path, size_t capacity) {
    Outcome o{{}, Ending::clean};
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) throw std::runtime_error("cannot open " + path);
    RecordReader reader = make_record_reader(fd, capacity);
    StreamRecord r;
    for (;;) {
        const ReadResult result = read_record(reader, r);
        if (result == ReadResult::record) {
            o.records.push_back(describe(r.group_key, r.position, r.aux_value, r.partition_key, r.person_id,
                                         r.genotype[0], r.genotype[1]));
            continue;
        }
        // Results other than the end of input and a malformed record count as a read error.
        o.ending = result == ReadResult::end_of_input ? Ending::clean
                   : result == ReadResult::malformed  ? Ending::failure
                                                      : Ending::read_error;
        break;
    }
    ::close(fd);
    return o;
}

// Buffer sizes that put refills inside numbers, white space and genotypes.
constexpr size_t capacities[] = {1, 2, 3, 7, 64, default_read_buffer};

// fscanf reads the stream once, the reader once per capacity. With a capacity of 1 a refill falls
// between any two bytes, so state lost across a refill shows as a difference. The first capacity
// that differs ends the check of this stream.
void expect_same_as_fscanf(const std::string& text) {
    write_stream(text);
    const Outcome expected = read_with_fscanf();
    for (size_t capacity : capacities) {
        ASSERT_EQ(read_with_reader(stream_path(), capacity), expected)
            << "capacity " << capacity << ", stream \"" << testing::PrintToString(text) << "\"";
    }
}

// The name also becomes the test's name, so it must stay unique once its punctuation and spaces
// are replaced by underscores.
struct ReaderCase {
    const char* name;
    std::string text;
    std::vector<std::string> records;
    Ending ending;
};

// Lets gtest show a case by its name instead of dumping its bytes.
std::ostream& operator<<(std::ostream& os, const ReaderCase& c) { return os << c.name; }

class ReaderEdge : public testing::TestWithParam<ReaderCase> {};

// Each case also goes through fscanf, so the expectations are glibc's, not ours.
TEST_P(ReaderEdge, ReadsAsFscanf) {
    const ReaderCase& c = GetParam();
    write_stream(c.text);
    const Outcome expected{c.records, c.ending};
    // The table is checked against fscanf first: if this fails, the expectation is wrong, whatever
    // the reader does.
    EXPECT_EQ(read_with_fscanf(), expected) << "fscanf";
    for (size_t capacity : capacities) EXPECT_EQ(read_with_reader(stream_path(), capacity), expected) << capacity;
}

const std::string aa = "4141";  // "AA"

// Numbers keep their low 32 bits: 4294967297 is 2^32 + 1 and gives 1, 8589934591 is 2^33 - 1 and
// gives -1. Beyond 64 bits the value is first clamped: to 2^63 - 1, whose low bits are all ones
// and read as -1, or to -2^63, whose low bits are 0. In 0x10 the number ends after the 0, and the
// next field then meets the x.
INSTANTIATE_TEST_SUITE_P(
    Hapflow, ReaderEdge,
    testing::Values(
        ReaderCase{"empty", "", {}, Ending::clean},
        ReaderCase{"only white space", " \t\n\v\f\r\n", {}, Ending::clean},
        ReaderCase{"one record", "1\t2\t3\t4\t5\tAA\n", {"1 2 3 4 5 " + aa}, Ending::clean},
        ReaderCase{"record over several lines", "\n1\n2 3\r\n4\v5\f\nAa", {"1 2 3 4 5 4161"}, Ending::clean},
        ReaderCase{"genotype right after the id", "1 2 3 4 5aa 6 7 8 9 10AA",
                   {"1 2 3 4 5 6161", "6 7 8 9 10 " + aa}, Ending::clean},
        ReaderCase{"genotype characters taken as they come", "1 2 3 4 5 A 1 2 3 4 5 A\n",
                   {"1 2 3 4 5 4120", "1 2 3 4 5 410a"}, Ending::clean},
        ReaderCase{"what follows the genotype starts the next record", "1 2 3 4 5 AA7 8 9 10 11 Aa",
                   {"1 2 3 4 5 " + aa, "7 8 9 10 11 4161"}, Ending::clean},
        ReaderCase{"signs and leading zeros", "-1 +2 -0 +0 007 AA", {"-1 2 0 0 7 " + aa}, Ending::clean},
        ReaderCase{"beyond 32 bits keeps the low bits", "2147483648 4294967297 -2147483649 -4294967295 8589934591 AA",
                   {"-2147483648 1 2147483647 1 -1 " + aa}, Ending::clean},
        ReaderCase{"beyond 64 bits saturates first",
                   "9223372036854775807 9223372036854775808 99999999999999999999999 -9223372036854775808 "
                   "-99999999999999999999999 AA",
                   {"-1 -1 -1 0 0 " + aa}, Ending::clean},
        ReaderCase{"0x is a zero and then no number", "0x10 2 3 4 5 AA", {}, Ending::failure},
        ReaderCase{"header line", "group pos aux part id gt\n1 2 3 4 5 AA\n", {}, Ending::failure},
        ReaderCase{"sign without a digit", "1 2 3 4 5 AA + 1 2 3 4 5 AA", {"1 2 3 4 5 " + aa}, Ending::failure},
        ReaderCase{"sign at the end", "1 2 3 4 5 AA -", {"1 2 3 4 5 " + aa}, Ending::failure},
        ReaderCase{"two signs", "--1 2 3 4 5 AA", {}, Ending::failure},
        ReaderCase{"four fields", "1 2 3 4 5 AA\n1 2 3 4\n", {"1 2 3 4 5 " + aa}, Ending::failure},
        ReaderCase{"no genotype", "1 2 3 4 5\n", {}, Ending::failure},
        ReaderCase{"letter in a number field", "1 2 x 4 5 AA", {}, Ending::failure},
        ReaderCase{"genotype cut to one character", "1 2 3 4 5 AA\n1 2 3 4 5 A", {"1 2 3 4 5 " + aa},
                   Ending::failure}),
    [](const testing::TestParamInfo<ReaderCase>& info) {
        // gtest accepts only letters, digits and underscores in the name of a parameterised test.
        std::string name = info.param.name;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

// The alphabet must not be empty, as its size is the divisor. A character that stands in it
// several times is drawn that much more often.
std::string random_chars(std::mt19937& rng, const std::string& alphabet, int length) {
    std::string s;
    for (int i = 0; i < length; ++i) s += alphabet[rng() % alphabet.size()];
    return s;
}

// The six characters that isspace accepts in the C locale, which are those %d skips.
const std::string white = " \t\n\r\v\f";

std::string random_number(std::mt19937& rng) {
    // Values on both sides of the 32-bit and 64-bit limits, a number with many leading zeros, and
    // signs without a digit, which must fail.
    static const char* edges[] = {"2147483647",           "2147483648",           "-2147483648",
                                  "-2147483649",          "4294967295",           "4294967296",
                                  "9223372036854775807",  "9223372036854775808",  "-9223372036854775808",
                                  "-9223372036854775809", "18446744073709551616", "000000000000000000000042",
                                  "+0",                   "-0",                   "+",
                                  "-"};
    std::string s;
    // Three of the six draws fall to the default, so about half of the numbers are plain and many
    // records get through to their genotype.
    switch (rng() % 6) {
        case 0:
            s = edges[rng() % std::size(edges)];
            break;
        case 1:
            s = rng() % 2 ? "-" : "+";
            s += std::to_string(rng() % 1000);
            break;
        case 2:
            if (rng() % 2) s = "-";
            // Up to 30 digits, well past the 19 of the largest 64-bit value.
            s += random_chars(rng, "0123456789", 1 + rng() % 30);
            break;
        default:
            s = std::to_string(rng() % 200000);
    }
    return s;
}

// Mostly well-formed records with white space of every kind (or none), hostile numbers,
// stray characters and genotypes from a small alphabet, often cut off at a random point.
std::string random_record_stream(std::mt19937& rng) {
    std::string s;
    const int records = rng() % 7;
    for (int r = 0; r < records; ++r) {
        for (int f = 0; f < 5; ++f) {
            // One time in eight there is no space: two numbers then run together into one, unless
            // the second brings its own sign.
            const int spaces = rng() % 8 == 0 ? 0 : 1 + rng() % 3;
            s += random_chars(rng, white, spaces);
            s += random_number(rng);
            if (rng() % 40 == 0) s += random_chars(rng, "xA@+-", 1);
        }
        s += random_chars(rng, white, rng() % 3);
        // The length of 15 is given so that the closing NUL belongs to the alphabet; without it
        // the string would end before the NUL.
        s += random_chars(rng, std::string("AAAaaa@ \t\nx5-+\0", 15), 2);
        if (rng() % 3 == 0) s += '\n';
    }
    // The new size is below the old one, so at least one character goes. The check for empty keeps
    // the remainder from dividing by zero.
    if (rng() % 3 == 0 && !s.empty()) s.resize(rng() % s.size());
    return s;
}

TEST(HapflowReader, RandomRecordStreamsReadAsFscanf) {
    std::mt19937 rng(20240611);
    for (int i = 0; i < 3000; ++i) expect_same_as_fscanf(random_record_stream(rng));
}

TEST(HapflowReader, RandomBytesReadAsFscanf) {
    std::mt19937 rng(77);
    // NUL and a byte above 127 too: neither is white space or a digit.
    using namespace std::string_literals;
    // The s suffix keeps the NUL and what follows it. The digits are listed four times over so
    // that numbers, and now and then whole records, turn up by chance.
    const std::string alphabet = "0123456789012345678901234567890123456789+-+-    \t\t\n\n\r\v\fAAaa@Zq\0\xff"s;
    for (int i = 0; i < 3000; ++i) expect_same_as_fscanf(random_chars(rng, alphabet, rng() % 120));
}

// A compressed copy reads as its text, whatever the buffer size: the same records and the
// same ending. Several gzip members or BGZF files one after another read as one text.
TEST(HapflowReader, CompressedStreamsReadAsTheirText) {
    std::mt19937 rng(5);
    const std::string compressed_path = stream_path() + ".gz";
    for (int i = 0; i < 300; ++i) {
        const std::string text = random_record_stream(rng);
        write_stream(text);
        // The reference is the reader itself on the plain text; the tests above tie that to
        // fscanf.
        const Outcome expected = read_with_reader(stream_path(), default_read_buffer);
        // The cut may fall inside a record or a number, whose rest is then whatever text begins
        // with. The outcome of the joined text therefore cannot be put together from two outcomes
        // and is read from the plain text.
        const std::string half = text.substr(0, text.size() / 2);
        write_stream(half + text);
        const Outcome doubled = read_with_reader(stream_path(), default_read_buffer);
        const std::pair<std::string, const Outcome*> copies[] = {
            {gzip_bytes(text), &expected},
            {bgzf_bytes(text), &expected},
            {gzip_bytes(half) + gzip_bytes(text), &doubled},
            {bgzf_bytes(half) + bgzf_bytes(text), &doubled},
        };
        for (size_t k = 0; k < std::size(copies); ++k) {
            const auto& [bytes, want] = copies[k];
            FILE* f = std::fopen(compressed_path.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
            ASSERT_EQ(std::fclose(f), 0);
            for (size_t capacity : capacities)
                ASSERT_EQ(read_with_reader(compressed_path, capacity), *want)
                    << "capacity " << capacity << ", copy " << k << ", stream \""
                    << testing::PrintToString(text) << "\"";
        }
    }
    // StreamFile removes its own path only, so this second file has to be removed here.
    std::remove(compressed_path.c_str());
}

TEST(HapflowReader, UnreadableInputIsAReadErrorNotAnEnd) {
    const std::string dir = std::filesystem::temp_directory_path().string();
    // A directory can be opened for reading, but read on it fails with EISDIR. That gives a
    // failing read without any special device.
    const Outcome outcome = read_with_reader(dir, 64);
    EXPECT_EQ(outcome.ending, Ending::read_error);
    const int fd = ::open(dir.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // Read once more without the helper, because an Outcome does not carry the errno.
    RecordReader reader = make_record_reader(fd, 64);
    StreamRecord r;
    EXPECT_EQ(read_record(reader, r), ReadResult::read_error);
    EXPECT_EQ(reader.read_errno, EISDIR);
    ::close(fd);
}

}  // namespace

}  // namespace hapld

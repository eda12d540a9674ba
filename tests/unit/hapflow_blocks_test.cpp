// The block reader must give the records read_record gives on the whole input, and end as it
// ends, however the blocks fall: blocks cut inside a record (records over several lines),
// a malformed record at a cut, blocks of white space only, bad genotypes with records after
// them, and compressed input that is damaged or cut.
#include "hapflow/block_reader.hpp"

#include "compressed_text.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace hapld {

namespace {

// All that a reading of one input can be told by: its records in order, how it ended, and the
// reader's error marks. The defaulted comparison covers the four fields, so equal records with a
// different ending still fail.
struct Outcome {
    std::vector<std::string> records;  // "group position partition id code", or "... bad"
    ReadResult ending;
    int read_errno;
    bool damaged;
    bool operator==(const Outcome&) const = default;
};

// Used by the test framework when a comparison fails. Only the last record is printed, which is
// usually where two readings part, to keep the message short.
std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    os << o.records.size() << " records";
    if (!o.records.empty()) os << ", the last [" << o.records.back() << "]";
    return os << ", ending " << static_cast<int>(o.ending) << " errno " << o.read_errno << (o.damaged ? " damaged" : "");
}

// The aux value is left out: a run keeps its first record's only, the only one a locus takes.
std::string describe(int32_t group, int32_t position, int32_t partition, int32_t id, bool bad, uint8_t code) {
    // The code is left out for a bad genotype, so both readings write the same text there whatever
    // value they hold.
    return std::to_string(group) + " " + std::to_string(position) + " " + std::to_string(partition) + " " +
           std::to_string(id) + " " + (bad ? "bad" : std::to_string(code));
}

// A temporary file that lives as long as the object, so the object must outlast the readings of
// its path.
struct InputFile {
    std::string path;
    explicit InputFile(const std::string& bytes) {
        path = (std::filesystem::temp_directory_path() / "hapflow-blocks-XXXXXX").string();
        // mkstemp writes the chosen name over the X's in place, so path holds the real name only
        // after this call.
        const int fd = mkstemp(path.data());
        if (fd < 0) throw std::runtime_error("mkstemp failed");
        if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) throw std::runtime_error("write failed");
        ::close(fd);
    }
    ~InputFile() { std::remove(path.c_str()); }
};

// The reference reading: one record at a time until the reader reports something other than a
// record. A bad genotype does not end it; the record is noted as bad and reading goes on.
Outcome read_one_by_one(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    RecordReader reader = make_record_reader(fd, 64);
    Outcome o{};
    StreamRecord r;
    for (;;) {
        o.ending = read_record(reader, r);
        if (o.ending != ReadResult::record) break;
        uint8_t code = 0;
        const bool bad = !genotype_code(r.genotype[0], r.genotype[1], code);
        o.records.push_back(describe(r.group_key, r.position, r.partition_key, r.person_id, bad, bad ? 0 : code));
    }
    o.read_errno = reader.read_errno;
    o.damaged = reader.damaged;
    ::close(fd);
    return o;
}

// Same input through the block reader, with its runs spread out again into single records so that
// the outcome can be compared directly with that of read_one_by_one.
Outcome read_in_blocks(const std::string& path, size_t block_bytes, int workers) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    RecordReader reader = make_record_reader(fd);
    Outcome o{};
    {
        // The inner scope ends the block reader first and then the pool, before the reader's marks
        // are read and the descriptor is closed below. Both objects must be gone by then, as they
        // work on that reader.
        WorkPool pool(workers);
        BlockReader blocks(reader, pool, block_bytes, 3);
        RecordRun run;
        for (;;) {
            o.ending = blocks.next(run);
            if (o.ending != ReadResult::record) break;
            if (run.bad) {
                // Since bad is a mark on the whole run, a good record sharing a run with a bad one
                // would be described as bad too.
                EXPECT_EQ(run.count, 1) << "a bad genotype comes alone";
            }
            // The keys of the run are common to its records; only the person and the code come
            // from the single entry.
            for (int32_t k = 0; k < run.count; ++k)
                o.records.push_back(describe(run.group_key, run.position, run.partition_key, run.first[k].key, run.bad,
                                             run.bad ? 0 : run.first[k].code));
        }
    }
    o.read_errno = reader.read_errno;
    o.damaged = reader.damaged;
    ::close(fd);
    return o;
}

// Blocks smaller than a record, about one, and a few.
constexpr size_t block_sizes[] = {1, 7, 16, 23, 40, 97, 256, 4096};

// One reference reading against 16 block readings: eight block sizes, each with no workers and
// with two. The first mismatch leaves this function only, so a caller that loops goes on to its
// next input.
void expect_blocks_read_as_one_by_one(const std::string& bytes) {
    const InputFile file(bytes);
    const Outcome expected = read_one_by_one(file.path);
    for (size_t block_bytes : block_sizes)
        for (int workers : {0, 2})
            ASSERT_EQ(read_in_blocks(file.path, block_bytes, workers), expected)
                << "blocks of " << block_bytes << ", " << workers << " workers, input \"" << testing::PrintToString(bytes)
                << "\"";
}

// The name also becomes part of the test's name, so it must be unique and made of letters, digits
// and underscores.
struct SeamCase {
    const char* name;
    std::string text;
};

// Keeps the framework from printing the whole text as the parameter.
std::ostream& operator<<(std::ostream& os, const SeamCase& c) { return os << c.name; }

class BlockSeams : public testing::TestWithParam<SeamCase> {};

TEST_P(BlockSeams, ReadAsOneByOne) { expect_blocks_read_as_one_by_one(GetParam().text); }

// Three records in a row share their second field, which gives the block reader runs to build and
// cuts that fall inside them. Every fifth genotype is aa. Record 4 with a blank as separator is "1
// 101 7 1 4 Aa"; the separator also stands before the genotype, so "\n" puts each field on its own
// line.
std::string lines(int count, const char* separator, const char* end = "\n") {
    std::string s;
    for (int k = 0; k < count; ++k) {
        for (int f : {1, 100 + k / 3, 7, 1 + k % 2, k}) s += std::to_string(f) + separator;
        s += k % 5 ? "Aa" : "aa";
        s += end;
    }
    return s;
}

// The long stretches of white space, 300 to 500 bytes, are there to fill whole blocks at the
// smaller sizes: 300 bytes hold at least two full blocks of 97 wherever the cuts fall. Records
// placed after a malformed one or a bad genotype show whether both readers stop, or go on, at the
// same point.
INSTANTIATE_TEST_SUITE_P(
    Hapflow, BlockSeams,
    testing::Values(SeamCase{"empty", ""}, SeamCase{"white_space_only", std::string(300, ' ') + "\n\n\t\r\n"},
                    SeamCase{"one_record_a_line", lines(40, "\t")},
                    SeamCase{"every_field_on_a_line_of_its_own", lines(40, "\n")},
                    SeamCase{"records_over_two_lines", lines(40, " \n ", "\r\n")},
                    SeamCase{"no_newline_at_all", lines(40, " ", " ")},
                    SeamCase{"white_space_blocks_between_records",
                             lines(10, "\t") + std::string(500, '\n') + lines(10, "\t") + std::string(300, ' ')},
                    SeamCase{"white_space_blocks_inside_a_record", "1 2 3" + std::string(400, '\n') + " 4 5 AA\n" + lines(5, " ")},
                    SeamCase{"malformed_after_records", lines(30, "\t") + "1 2 x 4 5 AA\n" + lines(5, "\t")},
                    SeamCase{"malformed_over_a_line", lines(30, "\t") + "1 2\n3 4 -\n" + lines(5, "\t")},
                    SeamCase{"record_cut_at_the_end", lines(30, "\t") + "1 2 3 4"},
                    SeamCase{"genotype_cut_at_the_end", lines(30, "\t") + "1 2 3 4 5 A"},
                    SeamCase{"bad_genotypes_and_records_after_them",
                             lines(20, "\t") + "1 2 3 4 5 AB\n" + lines(20, " \n") + "1 2 3 4 5 A\n" + lines(3, "\t")}),
    [](const testing::TestParamInfo<SeamCase>& info) { return std::string(info.param.name); });

std::string random_stream(std::mt19937& rng) {
    static const std::string white = " \t\n\r\v\f";
    std::string s;
    const int records = static_cast<int>(rng() % 60);
    for (int r = 0; r < records; ++r) {
        // Keys are drawn from very few values, two groups and four positions, so that neighbouring
        // records often share them and form runs of more than one.
        const int group = 1 + static_cast<int>(rng() % 2), position = static_cast<int>(rng() % 4);
        for (int f : {group, position, 0, static_cast<int>(rng() % 2), static_cast<int>(rng() % 50)}) {
            s += std::to_string(f);
            // Three times in four the separator is a blank or a tab, otherwise any of the six, so
            // some records are spread over several lines.
            s += white[rng() % (rng() % 4 ? 2 : white.size())];
            // The stray letter lands in front of the next field. With five chances a record, about
            // one record in ten gets one.
            if (rng() % 50 == 0) s += "x";
        }
        // Besides good genotypes the list has wrong letters and one cut to a single letter by a
        // newline.
        static const char* genotypes[] = {"AA", "Aa", "aA", "aa", "a@", "AB", "A\n"};
        s += genotypes[rng() % std::size(genotypes)];
        s += rng() % 3 ? "\n" : " ";
    }
    // One stream in three is cut at a random byte and loses at least one. The empty stream is
    // skipped, as the remainder by its size would divide by zero.
    if (rng() % 3 == 0 && !s.empty()) s.resize(rng() % s.size());
    return s;
}

TEST(HapflowBlocks, RandomStreamsReadAsOneByOne) {
    std::mt19937 rng(99);
    for (int i = 0; i < 400; ++i) expect_blocks_read_as_one_by_one(random_stream(rng));
}

// Damaged or cut compressed input ends where one by one it ends, with the same marks.
TEST(HapflowBlocks, DamagedCompressedInputEndsAsOneByOne) {
    const std::string text = lines(3000, "\t");
    const std::string gz = gzip_bytes(text), bgzf = bgzf_bytes(text);
    std::string gz_damaged = gz;
    // Inverts 32 bytes in the middle and leaves the header as it was, so the input still starts as
    // gzip and goes wrong only on the way. The range stays inside the string as long as it has 64
    // bytes or more.
    for (size_t k = gz.size() / 2; k < gz.size() / 2 + 32; ++k) gz_damaged[k] = static_cast<char>(~gz_damaged[k]);
    // Two whole inputs serve as controls, then gzip cut in half, BGZF short of its last 28 bytes,
    // and the altered gzip.
    for (const std::string& bytes : {gz, bgzf, gz.substr(0, gz.size() / 2), bgzf.substr(0, bgzf.size() - 28), gz_damaged}) {
        const InputFile file(bytes);
        const Outcome expected = read_one_by_one(file.path);
        for (size_t block_bytes : {size_t{100}, size_t{4096}, default_block_bytes})
            EXPECT_EQ(read_in_blocks(file.path, block_bytes, 2), expected) << "blocks of " << block_bytes;
    }
}

TEST(HapflowBlocks, UnreadableInputIsAReadError) {
    // A directory can be opened for reading, but read on it fails with EISDIR. The error thus
    // arises inside the block reader's own reading, and must reach the caller as an ending with
    // its errno and not as an end of input.
    const std::string dir = std::filesystem::temp_directory_path().string();
    const Outcome outcome = read_in_blocks(dir, 64, 2);
    EXPECT_EQ(outcome.ending, ReadResult::read_error);
    EXPECT_EQ(outcome.read_errno, EISDIR);
}

}  // namespace

}  // namespace hapld

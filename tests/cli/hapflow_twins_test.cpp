// The fast build pairs packed loci by bit planes, the plain build by the merge: on random
// streams shaped like real ones, and on the shapes that trip up the packing (persons in new
// orders, missing or joining mid-group, more persons than a group has slots for, repeated
// persons, code 2, interrupted loci, ids met again in another group, groups of two loci), both
// must print the same bytes, the same messages and end with the same status; with every thread
// count and kernel choice of thread_runs.hpp, and on streams that fail part-way.
#include "compressed_text.hpp"
#include "run_program.hpp"
#include "thread_runs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace hapld {

namespace {

struct StreamShape {
    const char* name;
    uint32_t seed;
    int groups;
    int loci_per_group;
    int persons;           // per group, drawn from one pool so that groups share ids
    int joiners;           // of those, persons whose first locus lies inside the group
    int stay;              // loci a person stays typed for; 0: to the end of the group
    int mean_gap;          // positions between neighbouring loci
    int shuffled_percent;  // loci whose records come in a fresh order
    int missing_permille;  // per person and locus
    int sparse_percent;    // loci typed for about a third of their persons
    int repeat_percent;    // loci where one person is listed twice
    int code2_percent;     // loci where one person's genotype is "a@"
    int split_percent;     // loci whose records are interrupted by another locus
    int partitions;        // partition keys 1 to `partitions`
    long min_lines;        // the stream must report at least this many pairs
};

std::ostream& operator<<(std::ostream& os, const StreamShape& s) { return os << s.name; }

uint32_t draw(std::mt19937& rng, uint32_t n) { return static_cast<uint32_t>(rng() % n); }
bool chance(std::mt19937& rng, int percent) { return static_cast<int>(draw(rng, 100)) < percent; }

struct Person {
    int32_t id;
    int join;   // first locus
    int leave;  // first locus past the stay
    std::array<bool, 2> alt;
};

std::string letters(const Person& p, std::mt19937& rng) {
    if (p.alt[0] && p.alt[1]) return "aa";
    if (!p.alt[0] && !p.alt[1]) return "AA";
    return chance(rng, 25) ? "aA" : "Aa";
}

void append_record(std::string& out, int group, int32_t position, int32_t partition, int32_t id,
                   const std::string& genotype) {
    out += std::to_string(group) + '\t' + std::to_string(position) + '\t' + std::to_string(position % 89) + '\t' +
           std::to_string(partition) + '\t' + std::to_string(id) + '\t' + genotype + '\n';
}

// Alleles are carried from locus to locus and redrawn with a chance that grows with the
// distance, so nearby loci are in strong LD and it fades across the window.
std::string shaped_stream(const StreamShape& shape) {
    std::mt19937 rng(shape.seed);
    std::vector<int32_t> pool(static_cast<size_t>(shape.persons) * 2);
    for (auto& id : pool) id = static_cast<int32_t>(rng());  // spread over the whole int32 range
    std::string out;
    for (int g = 0; g < shape.groups; ++g) {
        const int group = 1 + g % 3 * 2 + g;  // keys that are neither sorted nor contiguous
        std::shuffle(pool.begin(), pool.end(), rng);
        const int loci = shape.loci_per_group;
        std::vector<Person> persons;
        for (int k = 0; k < shape.persons; ++k) {
            Person p{pool[static_cast<size_t>(k)], 0, loci, {chance(rng, 40), chance(rng, 40)}};
            if (k >= shape.persons - shape.joiners) p.join = 1 + static_cast<int>(draw(rng, loci - 1));
            if (shape.stay > 0) {
                if (p.join == 0) p.join = -static_cast<int>(draw(rng, shape.stay));
                p.leave = p.join + shape.stay;
            }
            persons.push_back(p);
        }
        std::vector<size_t> order(persons.size());
        for (size_t k = 0; k < order.size(); ++k) order[k] = k;
        std::shuffle(order.begin(), order.end(), rng);

        int32_t position = 1000 + static_cast<int32_t>(draw(rng, 5000));
        for (int l = 0; l < loci; ++l) {
            const int32_t gap = 1 + static_cast<int32_t>(draw(rng, 2 * shape.mean_gap));
            position += gap;
            const uint32_t redraw = std::min<uint32_t>(1000, static_cast<uint32_t>(gap) / 25);
            const uint32_t alt_permille = 100 + draw(rng, 500);
            for (auto& p : persons)
                for (bool& allele : p.alt)
                    if (draw(rng, 1000) < redraw) allele = draw(rng, 1000) < alt_permille;

            std::vector<size_t> listed = order;
            if (chance(rng, shape.shuffled_percent)) std::shuffle(listed.begin(), listed.end(), rng);
            const bool sparse = chance(rng, shape.sparse_percent);
            const int32_t partition = 1 + static_cast<int32_t>(draw(rng, shape.partitions));
            std::vector<std::pair<int32_t, std::string>> records;
            for (size_t k : listed) {
                const Person& p = persons[k];
                if (l < p.join || l >= p.leave) continue;
                if (static_cast<int>(draw(rng, 1000)) < shape.missing_permille) continue;
                if (sparse && !chance(rng, 33)) continue;
                records.emplace_back(p.id, letters(p, rng));
            }
            if (records.empty()) continue;
            if (chance(rng, shape.repeat_percent)) {
                auto twin = records[draw(rng, static_cast<uint32_t>(records.size()))];
                // Both builds sort the same entries alike, so even unequal twins pair the same.
                if (chance(rng, 50)) twin.second = twin.second == "AA" ? "aa" : "AA";
                records.insert(records.begin() + draw(rng, static_cast<uint32_t>(records.size())), twin);
            }
            if (chance(rng, shape.code2_percent)) records[draw(rng, static_cast<uint32_t>(records.size()))].second = "a@";
            const size_t split = chance(rng, shape.split_percent) ? records.size() / 2 : records.size();
            for (size_t k = 0; k < records.size(); ++k) {
                if (k == split && k > 0)  // one record of another partition key interrupts the locus
                    append_record(out, group, position, 99, records[0].first, "Aa");
                append_record(out, group, position, partition, records[k].first, records[k].second);
            }
        }
    }
    return out;
}

const StreamShape shapes[] = {
    // name                          seed grp loci pers join stay gap shuf miss sparse rep c2 split part min_lines
    {"same_order_every_locus",         1,  1, 300, 120,   0,   0, 1500,  0,   0,  0, 0, 0, 0, 1, 3000},
    {"shuffled_missing_and_joining",   2,  2, 200, 150,  60,   0, 2000, 50,  30,  3, 0, 0, 0, 2, 1500},
    {"repeats_code2_and_splits",       3,  2, 200,  80,  20,   0, 2000, 20,  10,  2, 6, 6, 4, 1, 3000},
    {"near_the_genotype_limit",        4,  1, 150, 490,   0,   0, 3000, 10,   5,  0, 0, 0, 0, 1, 700},
    {"more_persons_than_slots",        5,  2, 300, 1500, 1400, 80, 1500, 30,  10,  0, 0, 0, 0, 1, 6000},
    {"many_groups_sharing_ids",        6,  8,  40,  60,  30,   0, 4000, 40,  20,  5, 3, 3, 3, 3, 300},
    {"many_partition_keys",            7,  2, 600, 100,  20,   0,  300, 20,  10,  5, 2, 2, 2, 40, 3000},
    // Heads of hundreds of groups paired in one task on threads, each line with its own group.
    {"groups_of_two_loci",             9, 600,  2,  60,   0,   0, 15000, 20,  10,  0, 0, 0, 0, 1, 300},
};

long count_lines(const std::string& s) { return static_cast<long>(std::count(s.begin(), s.end(), '\n')); }

class HapflowTwins : public testing::TestWithParam<std::tuple<StreamShape, int>> {};

TEST_P(HapflowTwins, FastPrintsWhatPlainPrints) {
    const StreamShape& shape = std::get<0>(GetParam());
    const std::string input = shaped_stream(shape);
    ProgramRun plain_run{{HAPFLOW_PLAIN_BIN}, input, {}, {}};
    const ProgramResult plain = run_program(plain_run);
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_GE(count_lines(plain.out), shape.min_lines) << "the stream reports too few pairs to compare";
    for (const FastRun& mode : fast_runs(std::get<1>(GetParam()))) {
        SCOPED_TRACE(fast_run_name(mode));
        const ProgramResult fast = run_program({fast_command(mode, HAPFLOW_BIN), input, {}, {}});
        EXPECT_EQ(fast.status, plain.status);
        EXPECT_EQ(fast.err, plain.err);
        EXPECT_TRUE(fast.out == plain.out) << "outputs differ: " << count_lines(fast.out)
                                           << " lines from the fast build, " << count_lines(plain.out)
                                           << " from the plain one";
    }
}

// At other reporting limits the EM-skip bound moves with the limit (near 0 only monomorphic
// loci are skipped); both builds must still agree, and a lower limit reports more.
TEST_P(HapflowTwins, FastPrintsWhatPlainPrintsAtOtherLimits) {
    const StreamShape& shape = std::get<0>(GetParam());
    const std::string input = shaped_stream(shape);
    long previous = -1;
    for (const char* limit : {"0.2", "0.001", "1e-300", "0"}) {
        SCOPED_TRACE(std::string("--min-r2 ") + limit);
        const ProgramResult plain = run_program({{HAPFLOW_PLAIN_BIN, "--min-r2", limit}, input, {}, {}});
        ASSERT_EQ(plain.status, 0) << plain.err;
        for (const FastRun& mode : fast_runs(std::get<1>(GetParam()))) {
            SCOPED_TRACE(fast_run_name(mode));
            std::vector<std::string> argv = fast_command(mode, HAPFLOW_BIN);
            argv.insert(argv.end(), {"--min-r2", limit});
            const ProgramResult fast = run_program({argv, input, {}, {}});
            EXPECT_EQ(fast.status, plain.status);
            EXPECT_EQ(fast.err, plain.err);
            EXPECT_TRUE(fast.out == plain.out) << "outputs differ: " << count_lines(fast.out)
                                               << " lines from the fast build, " << count_lines(plain.out)
                                               << " from the plain one";
        }
        // From 1e-300 to 0 only pairs of r² exactly 0 come in, which a stream may not have.
        if (std::string(limit) == "0") EXPECT_GE(count_lines(plain.out), previous);
        else EXPECT_GT(count_lines(plain.out), previous);
        previous = count_lines(plain.out);
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, HapflowTwins, testing::Combine(testing::ValuesIn(shapes), testing::ValuesIn(thread_counts)),
                         [](const testing::TestParamInfo<HapflowTwins::ParamType>& info) {
                             return std::string(std::get<0>(info.param).name) + "_threads" +
                                    std::to_string(std::get<1>(info.param));
                         });

// Streams that fail part-way, after a run has printed a good part of its lines: a threaded run
// must print the same lines, the same messages and end with the same status as one thread.
// Two groups of loci 3000 apart on average, each with about thirty partners: about 900 KB of
// output in all.
const StreamShape long_shape = {"long", 8, 2, 800, 100, 10, 0, 3000, 20, 10, 2, 1, 1, 1, 1, 0};

const std::string& long_stream() {
    static const std::string text = shaped_stream(long_shape);
    return text;
}

std::string long_stream_copy() { return long_stream(); }

// The start of the record at about `fraction` of the text.
size_t record_start(const std::string& text, double fraction) {
    return text.find('\n', static_cast<size_t>(static_cast<double>(text.size()) * fraction)) + 1;
}

// The text with the `field`-th field (from 0) of the record at two thirds replaced by `value`.
std::string with_field(int field, const std::string& value) {
    std::string text = long_stream();
    size_t at = record_start(text, 2.0 / 3);
    for (int k = 0; k < field; ++k) at = text.find('\t', at) + 1;
    const size_t end = text.find_first_of("\t\n", at);
    return text.replace(at, end - at, value);
}

std::string damaged_bgzf() {
    std::string bytes = bgzf_bytes(long_stream());
    bytes[bytes.size() * 2 / 3] ^= 0x55;
    return bytes;
}

struct FailingStream {
    const char* name;
    std::vector<std::string> args;  // file arguments: @IN is the input written to a file, @OUT a fresh file
    std::string (*input)();
    std::string stdout_path;        // e.g. /dev/full
    int size_limit_kb;              // when above 0, output beyond this many KiB cannot be written
    size_t min_bytes;               // the one-thread run prints at least this much before failing
};

std::ostream& operator<<(std::ostream& os, const FailingStream& c) { return os << c.name; }

const FailingStream failing_streams[] = {
    {"genotype_error", {}, [] { return with_field(5, "Ab"); }, "", 0, 300000},
    {"word_in_a_number_field", {}, [] { return with_field(1, "12x"); }, "", 0, 300000},
    {"record_cut_short_at_the_end", {}, [] { return long_stream().substr(0, long_stream().size() - 4); }, "", 0, 300000},
    {"damaged_bgzf_on_stdin", {}, damaged_bgzf, "", 0, 300000},
    {"damaged_bgzf_file", {"@IN", "@OUT"}, damaged_bgzf, "", 0, 300000},
    {"gzip_cut_short", {}, [] { const std::string gz = gzip_bytes(long_stream()); return gz.substr(0, gz.size() * 2 / 3); },
     "", 0, 300000},
    {"full_device", {}, long_stream_copy, "/dev/full", 0, 0},
    {"full_device_named_output", {"@IN", "/dev/full"}, long_stream_copy, "", 0, 0},
    {"size_limit", {}, long_stream_copy, "", 400, 300000},
    {"size_limit_named_output", {"@IN", "@OUT"}, long_stream_copy, "", 400, 300000},
};

ProgramResult run_failing(const FailingStream& c, const std::string& input, std::vector<std::string> argv) {
    const std::string dir = make_temp_dir();
    std::string out_file;
    ProgramRun run{{}, "", c.stdout_path, ""};
    for (const std::string& arg : c.args) {
        if (arg == "@IN") {
            write_file(dir + "/in", input);
            argv.push_back(dir + "/in");
        } else if (arg == "@OUT") {
            out_file = dir + "/out";
            argv.push_back(out_file);
        } else {
            argv.push_back(arg);
        }
    }
    if (c.args.empty()) run.input = input;
    if (c.size_limit_kb > 0) {
        argv = with_file_size_limit(c.size_limit_kb, argv);
        if (out_file.empty()) out_file = run.stdout_path = dir + "/stdout";
    }
    run.argv = argv;
    ProgramResult result = run_program(run);
    if (!out_file.empty()) result.out = read_file(out_file);
    return result;
}

class HapflowTwinsFailing : public testing::TestWithParam<std::tuple<FailingStream, int>> {};

TEST_P(HapflowTwinsFailing, FastFailsWherePlainFails) {
    const FailingStream& c = std::get<0>(GetParam());
    const std::string input = c.input();
    const ProgramResult plain = run_failing(c, input, {HAPFLOW_PLAIN_BIN});
    // The case must fail, and where the output can be seen, only after many lines: lines lost
    // or reordered by a threaded run show.
    ASSERT_EQ(plain.status, 1) << plain.err;
    ASSERT_GE(plain.out.size(), c.min_bytes) << "too little output before the failure to catch lost lines";
    for (const FastRun& mode : fast_runs(std::get<1>(GetParam()))) {
        SCOPED_TRACE(fast_run_name(mode));
        const ProgramResult fast = run_failing(c, input, fast_command(mode, HAPFLOW_BIN));
        EXPECT_EQ(fast.status, plain.status);
        EXPECT_EQ(fast.err, plain.err);
        EXPECT_TRUE(fast.out == plain.out) << "outputs differ: " << fast.out.size() << " bytes from the fast build, "
                                           << plain.out.size() << " from the plain one";
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, HapflowTwinsFailing,
                         testing::Combine(testing::ValuesIn(failing_streams), testing::ValuesIn(thread_counts)),
                         [](const testing::TestParamInfo<HapflowTwinsFailing::ParamType>& info) {
                             return std::string(std::get<0>(info.param).name) + "_threads" +
                                    std::to_string(std::get<1>(info.param));
                         });

}  // namespace

}  // namespace hapld

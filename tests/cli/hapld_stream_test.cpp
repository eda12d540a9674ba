// hapld stream as a pipeline runs it: option errors, the table's columns on hand-made loci,
// records that do not read named by file and line, the table held to hapflow's lines, and the
// output file of -o (plain or BGZF, there whole or not at all).
#include "compressed_text.hpp"
#include "run_program.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace hapld {

namespace {

const std::string header = "#PARTITION\tGROUP\tPOS_A\tPOS_B\tN_HAP\tR2\tR\tDPRIME\n";

ProgramResult run_stream(const std::string& program, std::vector<std::string> args, const std::string& input = {}) {
    ProgramRun run;
    run.argv = {program, "stream"};
    run.argv.insert(run.argv.end(), args.begin(), args.end());
    run.input = input;
    run.timeout_seconds = 120;
    return run_program(run);
}

ProgramResult run_hapld(std::vector<std::string> args, const std::string& input = {}) {
    return run_stream(HAPLD_BIN, std::move(args), input);
}

// One locus's records: persons 1.. in order, one genotype each.
std::string locus_records(int group, int position, int partition, const std::vector<std::string>& genotypes) {
    std::string text;
    for (size_t k = 0; k < genotypes.size(); ++k)
        text += std::to_string(group) + " " + std::to_string(position) + " 0 " + std::to_string(partition) + " " +
                std::to_string(k + 1) + " " + genotypes[k] + "\n";
    return text;
}

std::vector<std::string> repeated(std::vector<std::pair<int, std::string>> runs) {
    std::vector<std::string> out;
    for (const auto& [count, letters] : runs) out.insert(out.end(), static_cast<size_t>(count), letters);
    return out;
}

struct OptionError {
    std::vector<std::string> args;
    std::string message;
};

void PrintTo(const OptionError& c, std::ostream* out) {
    for (const std::string& arg : c.args) *out << arg << ' ';
}

class StreamOptionErrors : public testing::TestWithParam<OptionError> {};

TEST_P(StreamOptionErrors, NameTheThingAndRunNothing) {
    const OptionError& c = GetParam();
    // A valid stream on standard input: any output would show the run went on.
    const std::string input = locus_records(1, 100, 1, repeated({{10, "AA"}, {10, "aa"}})) +
                              locus_records(1, 200, 1, repeated({{10, "AA"}, {10, "aa"}}));
    const ProgramResult r = run_hapld(c.args, input);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "hapld stream: " + c.message + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Table, StreamOptionErrors,
    testing::Values(OptionError{{"--foo"}, "unknown or ambiguous option '--foo'"},
                    OptionError{{"-x"}, "unknown option '-x'"},
                    OptionError{{"--min-r2=0.1", "--fil", "x"}, "unknown or ambiguous option '--fil'"},
                    OptionError{{"-t", "0"}, "--threads takes a whole number from 1 to 256, not '0'"},
                    OptionError{{"-t", "257"}, "--threads takes a whole number from 1 to 256, not '257'"},
                    OptionError{{"--threads=abc"}, "--threads takes a whole number from 1 to 256, not 'abc'"},
                    OptionError{{"-t", "2x"}, "--threads takes a whole number from 1 to 256, not '2x'"},
                    OptionError{{"--min-r2", "1.5"}, "--min-r2 takes a number from 0 to 1, not '1.5'"},
                    OptionError{{"--min-r2=-0.1"}, "--min-r2 takes a number from 0 to 1, not '-0.1'"},
                    OptionError{{"--min-r2", "x"}, "--min-r2 takes a number from 0 to 1, not 'x'"},
                    OptionError{{"-t"}, "option '-t' needs a value"},
                    OptionError{{"--min-r2"}, "option '--min-r2' needs a value"},
                    OptionError{{"a.txt", "b.txt"}, "one input file at most, not 2"},
                    OptionError{{"/nonexistent/stream.txt"}, "cannot open /nonexistent/stream.txt: No such file or directory"}));

TEST(StreamOptions, LongOptionsShortenWhileUnambiguousAndHelpEndsTheRun) {
    const std::string input = locus_records(1, 100, 1, repeated({{10, "AA"}, {10, "aa"}})) +
                              locus_records(1, 200, 1, repeated({{10, "AA"}, {10, "aa"}}));
    const ProgramResult full = run_hapld({"--threads", "2", "--min-r2", "0.5"}, input);
    const ProgramResult shortened = run_hapld({"--thr=2", "--min=0.5"}, input);
    EXPECT_EQ(full.status, 0);
    EXPECT_EQ(full.out, header + "1\t1\t100\t200\t40\t1.000000\t1.000000\t1.000000\n");
    EXPECT_EQ(shortened.out, full.out);
    EXPECT_EQ(shortened.status, 0);

    const ProgramResult help = run_hapld({"-t", "3", "--help", "--foo"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: hapld stream"), std::string::npos);
    EXPECT_EQ(help.err, "");
}

// Hand-made pairs of 20 persons, all homozygous so that every haplotype is known: the counts of
// the four haplotypes (first locus, second locus) give D = p(aa) - p(a)p(a), r² = D²/(p q p q),
// D' = D/Dmax, R = the square root of r² with the sign of D.
struct SignCase {
    const char* name;
    std::vector<std::string> first, second;
    std::string row;  // after "1\t1\t100\t200\t"
};

void PrintTo(const SignCase& c, std::ostream* out) { *out << c.name; }

class StreamSigns : public testing::TestWithParam<SignCase> {};

TEST_P(StreamSigns, RowsCarryTheSignOfD) {
    const SignCase& c = GetParam();
    const std::string input = locus_records(1, 100, 1, c.first) + locus_records(1, 200, 1, c.second);
    for (const char* threads : {"1", "4"}) {
        for (const char* program : {HAPLD_BIN, HAPLD_PLAIN_BIN}) {
            const ProgramResult r = run_stream(program, {"-t", threads}, input);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, header + "1\t1\t100\t200\t" + c.row + "\n") << program << " -t " << threads;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    HandMade, StreamSigns,
    testing::Values(
        // Both loci alike: aa with aa 20 haplotypes, AA with AA 20. p = 1/2 each, D = 1/2 - 1/4
        // = 1/4 = Dmax: R = 1, D' = 1.
        SignCase{"coupled", repeated({{10, "aa"}, {10, "AA"}}), repeated({{10, "aa"}, {10, "AA"}}),
                 "40\t1.000000\t1.000000\t1.000000"},
        // Opposite: every a of the first lies with an A of the second: D = 0 - 1/4, Dmax 1/4:
        // R = -1, D' = -1.
        SignCase{"repulsed", repeated({{10, "aa"}, {10, "AA"}}), repeated({{10, "AA"}, {10, "aa"}}),
                 "40\t1.000000\t-1.000000\t-1.000000"},
        // Haplotypes a-a 16, a-A 4, A-a 4, A-A 16 of 40: D = 0.4 - 0.25 = 0.15, r² = 0.0225 /
        // 0.0625 = 0.36, R = 0.6, Dmax = min(1/4, 1/4): D' = 0.6.
        SignCase{"partly coupled", repeated({{8, "aa"}, {2, "aa"}, {2, "AA"}, {8, "AA"}}),
                 repeated({{8, "aa"}, {2, "AA"}, {2, "aa"}, {8, "AA"}}), "40\t0.360000\t0.600000\t0.600000"},
        // The same with the second locus's letters swapped: a-a 4, a-A 16, A-a 16, A-A 4:
        // D = 0.1 - 0.25 = -0.15, R = -0.6, D' = -0.15 / min(1/4, 1/4) = -0.6.
        SignCase{"partly repulsed", repeated({{8, "aa"}, {2, "aa"}, {2, "AA"}, {8, "AA"}}),
                 repeated({{8, "AA"}, {2, "aa"}, {2, "AA"}, {8, "aa"}}), "40\t0.360000\t-0.600000\t-0.600000"},
        // Unequal frequencies: the first locus a in 8 persons (p(a) = 0.4), the second in 4 of
        // them (p(a) = 0.2): a-a 8, a-A 8, A-A 24. D = 0.2 - 0.08 = 0.12, r² = 0.0144 / (0.4 *
        // 0.6 * 0.2 * 0.8 = 0.0384) = 0.375, R = 0.612372, Dmax = min(0.4 * 0.8, 0.6 * 0.2) =
        // 0.12: D' = 1.
        SignCase{"nested", repeated({{8, "aa"}, {12, "AA"}}), repeated({{4, "aa"}, {16, "AA"}}),
                 "40\t0.375000\t0.612372\t1.000000"}),
    [](const testing::TestParamInfo<SignCase>& info) {
        std::string name = info.param.name;
        for (char& c : name)
            if (c == ' ') c = '_';
        return name;
    });

// A valid prefix of `loci` loci of 20 persons each: 20 lines a locus, one group.
std::string valid_prefix(int loci) {
    std::string text;
    for (int k = 0; k < loci; ++k)
        text += locus_records(1, 1000 + 10 * k, 1, repeated({{10, k % 2 ? "Aa" : "aa"}, {10, "AA"}}));
    return text;
}

struct BadRecord {
    const char* name;
    int prefix_loci;     // valid loci before the bad text
    std::string bad;     // what follows them
    int bad_line;        // line of the bad text within `bad`, from 1
    std::string what;    // the message after "NAME:LINE: "
};

void PrintTo(const BadRecord& c, std::ostream* out) { *out << c.name; }

class StreamBadRecords : public testing::TestWithParam<BadRecord> {};

// The line is counted here from the text written, by the prefix's 20 lines a locus; the
// prefix of 2000 loci spans several of the threaded reader's 256 KiB blocks.
TEST_P(StreamBadRecords, NamedByFileAndLine) {
    const BadRecord& c = GetParam();
    const std::string text = valid_prefix(c.prefix_loci) + c.bad;
    const std::string dir = make_temp_dir();
    write_file(dir + "/in.txt", text);
    write_file(dir + "/in.txt.gz", bgzf_bytes(text));
    const std::string line = std::to_string(20 * c.prefix_loci + c.bad_line);
    std::string first_output;
    for (const char* threads : {"1", "3"}) {
        for (const std::string& file : {dir + "/in.txt", dir + "/in.txt.gz", std::string("-")}) {
            const ProgramResult r = run_hapld({"-t", threads, file}, file == "-" ? text : std::string());
            const std::string name = file == "-" ? "standard input" : file;
            EXPECT_EQ(r.status, 1) << file << " -t " << threads;
            EXPECT_EQ(r.err, "hapld stream: " + name + ":" + line + ": " + c.what + "\n") << " -t " << threads;
            // The rows of the pairs made before the bad record stay, the same for every run.
            EXPECT_EQ(r.out.rfind(header, 0), 0u);
            if (first_output.empty()) first_output = r.out;
            EXPECT_EQ(r.out, first_output) << file << " -t " << threads;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, StreamBadRecords,
    testing::Values(
        BadRecord{"header", 0, "group pos aux part person gt\n1 5 0 1 1 AA\n", 1, "not a record of five integers and a genotype"},
        BadRecord{"word_in_a_field", 3, "1 2000 0 1 1 AA\n1 2000 x 1 2 AA\n", 2,
                  "not a record of five integers and a genotype"},
        BadRecord{"word_far_on", 2000, "\n\n1 99999 0 1 1 AA\n1 99999 0 zz 2 AA\n", 4,
                  "not a record of five integers and a genotype"},
        BadRecord{"genotype", 3, "1 2000 0 1 1 AA\n1 2000 0 1 2 Ab\n", 2,
                  "genotype must be AA, Aa or aa (position 2000, person 2)"},
        BadRecord{"genotype_far_on", 2000, "1 99999 0 1 1 AA\n1 99999 0 1 2 AA\n1 99999 0 1 3 XX\n1 99999 0 1 4 AA\n", 3,
                  "genotype must be AA, Aa or aa (position 99999, person 3)"},
        BadRecord{"cut_short", 2000, "1 99999 0 1 1 AA\n1 99999 0 1\n", 2, "record cut short at the end of the input"},
        BadRecord{"cut_in_the_genotype", 5, "1 99999 0 1 1 A", 1, "record cut short at the end of the input"}),
    [](const testing::TestParamInfo<BadRecord>& info) { return std::string(info.param.name); });

TEST(StreamTable, EmptyInputGivesTheHeaderAlone) {
    const ProgramResult r = run_hapld({}, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, header);
    EXPECT_EQ(r.err, "");
}

// A stream of several groups and partition keys whose loci copy two founder haplotypes with
// some noise, so that pairs of both signs and of many strengths are reported.
std::string generated_stream(unsigned seed) {
    std::mt19937 random(seed);
    std::string text;
    for (int group = 1; group <= 3; ++group) {
        for (int k = 0; k < 150; ++k) {
            const int position = 1000 * k + static_cast<int>(random() % 900);
            const int partition = 1 + static_cast<int>(random() % 2);
            const bool flip = random() % 2;
            for (int person = 1; person <= 40; ++person) {
                if (random() % 25 == 0) continue;  // untyped here
                const bool founder = (person % 4) < 2;
                std::string letters;
                for (int allele = 0; allele < 2; ++allele) {
                    bool lower = founder != flip;
                    if (random() % 5 == 0) lower = random() % 2;
                    letters += lower ? 'a' : 'A';
                }
                text += std::to_string(group) + "\t" + std::to_string(position) + "\t7\t" + std::to_string(partition) +
                        "\t" + std::to_string(person) + "\t" + letters + "\n";
            }
        }
    }
    return text;
}

std::vector<std::vector<std::string>> rows_of(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::istringstream cells(line);
        std::string cell;
        while (std::getline(cells, cell, '\t')) fields.push_back(cell);
        rows.push_back(fields);
    }
    return rows;
}

// hapflow is the run the table is made by: the same pairs in the same order, R2 and |DPRIME|
// its r² and |D'| byte for byte, N_HAP its haplotype count; R squared is R2 to the printed
// digits and R has the sign of DPRIME. Every thread count and both builds give the same bytes.
TEST(StreamTable, RowsAreHapflowsPairsWithSigns) {
    for (unsigned seed : {1u, 2u}) {
        const std::string input = generated_stream(seed);
        for (const char* limit : {"0.05", "0"}) {
            ProgramRun flow;
            flow.argv = {HAPFLOW_BIN, "--min-r2", limit};
            flow.input = input;
            const ProgramResult reference = run_program(flow);
            ASSERT_EQ(reference.status, 0);
            const ProgramResult table = run_hapld({"-t", "1", "--min-r2", limit}, input);
            ASSERT_EQ(table.status, 0) << table.err;
            ASSERT_EQ(table.out.rfind(header, 0), 0u);

            const auto expected = rows_of(reference.out);
            const auto rows = rows_of(table.out.substr(header.size()));
            ASSERT_EQ(rows.size(), expected.size());
            ASSERT_GT(rows.size(), 100u);
            int negative = 0;
            for (size_t k = 0; k < rows.size(); ++k) {
                const auto& row = rows[k];
                const auto& flow_line = expected[k];
                ASSERT_EQ(row.size(), 8u);
                EXPECT_EQ(row[0], flow_line[0]);
                EXPECT_EQ(row[1], flow_line[1]);
                EXPECT_EQ(row[2], flow_line[2]);
                EXPECT_EQ(row[3], flow_line[3]);
                EXPECT_EQ(row[4], flow_line[6]);
                EXPECT_EQ(row[5], flow_line[4]);
                const std::string magnitude = row[7][0] == '-' ? row[7].substr(1) : row[7];
                EXPECT_EQ(magnitude, flow_line[5]);
                const double r = std::stod(row[6]);
                EXPECT_NEAR(r * r, std::stod(row[5]), 2e-6);
                if (std::stod(row[5]) > 0.001) {
                    EXPECT_EQ(row[6][0] == '-', row[7][0] == '-') << k;
                }
                negative += row[6][0] == '-';
            }
            EXPECT_GT(negative, 10);
            EXPECT_LT(negative, static_cast<int>(rows.size()) - 10);

            for (const char* threads : {"2", "8"}) {
                EXPECT_EQ(run_hapld({"-t", threads, "--min-r2", limit}, input).out, table.out) << threads;
            }
            EXPECT_EQ(run_stream(HAPLD_PLAIN_BIN, {"--min-r2", limit}, input).out, table.out);
        }
    }
}

TEST(StreamTable, ShippedExampleAsHapflowReadsIt) {
    const std::string example = read_file(EXAMPLES_DIR "/stream.txt");
    ProgramRun flow;
    flow.argv = {HAPFLOW_BIN};
    flow.input = example;
    const auto expected = rows_of(run_program(flow).out);
    const ProgramResult table = run_hapld({EXAMPLES_DIR "/stream.txt"});
    ASSERT_EQ(table.status, 0);
    const auto rows = rows_of(table.out.substr(header.size()));
    ASSERT_EQ(rows.size(), expected.size());
    ASSERT_FALSE(rows.empty());
    for (size_t k = 0; k < rows.size(); ++k) {
        EXPECT_EQ(rows[k][5], expected[k][4]);
        EXPECT_EQ(rows[k][4], expected[k][6]);
    }
}

// ---- -o: the table in a file ----

std::vector<std::string> folder_entries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

struct BgzfText {
    bool opened = false;
    int compression = -1;  // htslib's: 2 for BGZF
    int eof_block = -1;    // 1 when the end-of-file block closes the file
    std::string text;
};

BgzfText read_bgzf(const std::string& path) {
    BgzfText out;
    BgzfPtr file(bgzf_open(path.c_str(), "r"));
    if (!file) return out;
    out.opened = true;
    out.compression = bgzf_compression(file.get());
    out.eof_block = bgzf_check_EOF(file.get());
    char buffer[65536];
    for (ssize_t n; (n = bgzf_read(file.get(), buffer, sizeof buffer)) > 0;) out.text.append(buffer, static_cast<size_t>(n));
    return out;
}

// The file holds standard output's bytes, plain or as BGZF (several blocks: the table is
// larger than one), for one and several threads, and nothing else is left in the folder.
TEST(StreamOutputFile, HoldsStandardOutputsBytes) {
    const std::string dir = make_temp_dir();
    const std::string input = dir + "/in.txt";
    write_file(input, generated_stream(1));
    const ProgramResult reference = run_hapld({"-t", "1", "--min-r2", "0", input});
    ASSERT_EQ(reference.status, 0) << reference.err;
    ASSERT_GT(reference.out.size(), 3u * 65536);
    const std::string out_dir = dir + "/out";
    std::filesystem::create_directory(out_dir);
    for (const char* threads : {"1", "4"}) {
        for (const char* name : {"ld.txt", "ld.gz", "ld.bgz"}) {
            const std::string out = out_dir + "/" + name;
            const ProgramResult r = run_hapld({"-t", threads, "--min-r2", "0", "-o", out, input});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "");
            if (std::string(name) == "ld.txt") {
                EXPECT_EQ(read_file(out), reference.out) << threads;
            } else {
                const BgzfText read = read_bgzf(out);
                ASSERT_TRUE(read.opened) << name;
                EXPECT_EQ(read.compression, 2) << name << " -t " << threads;
                EXPECT_EQ(read.eof_block, 1) << name << " -t " << threads;
                EXPECT_EQ(read.text, reference.out) << name << " -t " << threads;
            }
            EXPECT_EQ(folder_entries(out_dir), std::vector<std::string>{name});
            std::filesystem::remove(out);
        }
    }
    // "-" is standard output.
    const ProgramResult dash = run_hapld({"-t", "1", "--min-r2", "0", "--output", "-", input});
    EXPECT_EQ(dash.status, 0);
    EXPECT_EQ(dash.out, reference.out);
}

// A record that does not read fails the run as it does on standard output, and the output
// file is not made; one already there is left as it was.
TEST(StreamOutputFile, AFailedRunLeavesNoFile) {
    const std::string dir = make_temp_dir();
    const std::string input = dir + "/in.txt";
    write_file(input, valid_prefix(2000) + "1 99999 0 1 1 AA\n1 99999 0 1 2 Ab\n");
    const std::string message = "hapld stream: " + input + ":40002: genotype must be AA, Aa or aa (position 99999, person 2)\n";
    const std::string out_dir = dir + "/out";
    std::filesystem::create_directory(out_dir);
    for (const char* threads : {"1", "3"}) {
        for (const char* name : {"ld.txt", "ld.gz"}) {
            const ProgramResult r = run_hapld({"-t", threads, "-o", out_dir + "/" + name, input});
            EXPECT_EQ(r.status, 1) << name << " -t " << threads;
            EXPECT_EQ(r.err, message);
            EXPECT_EQ(r.out, "");
            EXPECT_TRUE(folder_entries(out_dir).empty()) << name << " -t " << threads;
        }
    }
    write_file(out_dir + "/ld.gz", "old");
    EXPECT_EQ(run_hapld({"-o", out_dir + "/ld.gz", input}).status, 1);
    EXPECT_EQ(folder_entries(out_dir), std::vector<std::string>{"ld.gz"});
    EXPECT_EQ(read_file(out_dir + "/ld.gz"), "old");
}

TEST(StreamOutputFile, AnOutputThatCannotBeMadeIsNamed) {
    const std::string dir = make_temp_dir();
    const std::string input = dir + "/in.txt";
    write_file(input, valid_prefix(3));
    write_file(dir + "/plain", "");
    struct Case {
        std::string out, message;
    };
    std::vector<Case> cases = {
        {dir + "/no/such/folder/ld.txt", "cannot create '" + dir + "/no/such/folder/ld.txt': No such file or directory"},
        {dir + "/plain/ld.gz", "cannot create '" + dir + "/plain/ld.gz': Not a directory"},
    };
    // A folder without write permission stops everyone but root.
    const std::string locked = dir + "/locked";
    std::filesystem::create_directory(locked);
    std::filesystem::permissions(locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    if (geteuid() != 0) cases.push_back({locked + "/ld.txt", "cannot create '" + locked + "/ld.txt': Permission denied"});
    for (const Case& c : cases) {
        const ProgramResult r = run_hapld({"-o", c.out, input});
        EXPECT_EQ(r.status, 1) << c.out;
        EXPECT_EQ(r.err, "hapld stream: " + c.message + "\n");
        EXPECT_EQ(r.out, "");
    }
    std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
    EXPECT_TRUE(folder_entries(locked).empty());
}

}  // namespace

}  // namespace hapld

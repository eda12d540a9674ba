// hapld pairs, run as a user would: the dispatch, the strict option errors, the table's columns
// on hand-made variants (signs worked out by hand), its numbers against hapwin's on the shipped
// example and on generated data in VCF.gz and BCF, the fast build against the plain one and
// one thread against several, the output file (BGZF, the tabix index, nothing left by a
// failed run), regions, several files and samples.
#include "damaged_files.hpp"
#include "hapwin_dataset.hpp"
#include "hapwin_fixture_writer.hpp"
#include "run_program.hpp"

#include <htslib/bgzf.h>
#include <htslib/kstring.h>
#include <htslib/tbx.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace hapld {

namespace {

// EXAMPLES_DIR must be a string literal, because the path is joined to it at compile time. Tests
// that need a writable or damaged input work on a file of their own in a temporary folder, so the
// shipped example is only read.
const std::string demo = EXAMPLES_DIR "/demo.vcf.gz";

// Runs one hapld command to its end and returns status, standard output and standard error. The
// arguments start with the subcommand and go in as separate argv entries, so names with spaces or
// an empty string need no quoting. Passing HAPLD_PLAIN_BIN as the binary runs the same command on
// the plain build.
ProgramResult hapld(std::vector<std::string> args, const char* binary = HAPLD_BIN) {
    ProgramRun run;
    run.argv = {binary};
    run.argv.insert(run.argv.end(), args.begin(), args.end());
    run.timeout_seconds = 120;
    return run_program(run);
}

// hapwin is the yardstick for the numbers: tests run it on the same input with matching limits and
// compare its lines with hapld's table.
ProgramResult hapwin(std::vector<std::string> args) {
    ProgramRun run;
    run.argv = {HAPWIN_BIN};
    run.argv.insert(run.argv.end(), args.begin(), args.end());
    run.timeout_seconds = 120;
    return run_program(run);
}

// The newline is dropped, and a final newline adds no empty last line, so "a\nb\n" and "a\nb" both
// give two lines. Tests that care about the exact bytes compare the whole text instead.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Empty fields in the middle are kept as empty strings, so column numbers stay right. An empty
// last field is lost: "a\t" gives one field, which is why a caller that may meet short lines
// checks the size before indexing.
std::vector<std::string> fields_of(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
    return fields;
}

// Returns the unpacked text. bgzf_read gives 0 at the end and a negative number on an error, and
// the loop stops on both, so a broken file shows up as text shorter than expected. A file that
// cannot be opened gives a marker text, which makes the caller's comparison fail with something
// readable.
std::string bgzf_contents(const std::string& path) {
    BGZF* file = bgzf_open(path.c_str(), "r");
    if (!file) return "(cannot open)";
    std::string text;
    char buffer[65536];
    for (ssize_t n; (n = bgzf_read(file, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    bgzf_close(file);
    return text;
}

// Sorted because directory_iterator promises no order. Hidden names are listed too, so a temporary
// file left beside the output makes the comparisons against an exact list fail.
std::vector<std::string> folder_entries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// ---- The front door ----

TEST(HapldDispatch, CommandsHelpAndVersion) {
    // Without a command the usage goes to standard error with status 1, while --help below is a
    // success and prints to standard output.
    const ProgramResult none = hapld({});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("Usage: hapld COMMAND"), std::string::npos);
    EXPECT_EQ(none.out, "");

    const ProgramResult help = hapld({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* command : {"pairs", "stream", "plot"}) EXPECT_NE(help.out.find(command), std::string::npos);

    const ProgramResult version = hapld({"--version"});
    EXPECT_EQ(version.status, 0);
    // rfind with start 0 can match at index 0 alone, so this is a prefix test. The newline inside
    // the text makes the version end there: a longer version that merely begins with HAPLD_VERSION
    // would fail.
    EXPECT_EQ(version.out.rfind("hapld " HAPLD_VERSION "\n", 0), 0u) << version.out;

    // "pair" is a prefix of "pairs" and is still refused: commands must be spelled in full, unlike
    // long options, which may be shortened.
    const ProgramResult unknown = hapld({"pair"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.err.find("hapld: unknown command 'pair'"), std::string::npos) << unknown.err;

    // --help wins over everything else given, a broken option included.
    const ProgramResult pairs_help = hapld({"pairs", "-w", "abc", "--help"});
    EXPECT_EQ(pairs_help.status, 0);
    EXPECT_EQ(pairs_help.out.rfind("Usage: hapld pairs", 0), 0u) << pairs_help.out;
}

// ---- Strict options: a message naming the thing, status 1, nothing run or written ----

struct OptionError {
    std::vector<std::string> args;  // after "pairs"; "OUT" is the output file
    std::string message;            // part of standard error
};

// GoogleTest prints a failing case's parameter with this operator, so the report shows the
// arguments that were given. Without it the parameter would appear as raw bytes.
std::ostream& operator<<(std::ostream& out, const OptionError& e) {
    for (const std::string& a : e.args) out << a << ' ';
    return out;
}

class HapldPairsOptionErrors : public testing::TestWithParam<OptionError> {};

// Runs one row of the table below in a temporary folder of its own. Status 1, the message on
// standard error, an empty standard output and an empty folder together show that the command was
// refused before it wrote anything, temporary files included.
TEST_P(HapldPairsOptionErrors, RefusedBeforeAnythingRuns) {
    const std::string dir = make_temp_dir();
    std::vector<std::string> args = {"pairs"};
    // The placeholder is replaced only where it is a whole argument, so "OUT" inside a longer one
    // would be passed on as it stands. Rows without it write to standard output, and for them the
    // check on result.out does the work.
    for (const std::string& a : GetParam().args) args.push_back(a == "OUT" ? dir + "/out.gz" : a);
    const ProgramResult result = hapld(args);
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_NE(result.err.find(GetParam().message), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(folder_entries(dir).empty());
}

// Rows give limits from just outside: 2147483648 is one above the largest window and 257 one above
// the most threads. Those on --index with several targets or regions keep the table sorted by
// CHROM and POS_A, which tabix needs: chr20:1-50000 after chr20:100000-200000 would make positions
// fall. The names come from the row's index, since a test name may not hold the characters of an
// option. Inserting a row in the middle therefore renames the cases after it, so add new ones at
// the end.
INSTANTIATE_TEST_SUITE_P(
    Table, HapldPairsOptionErrors,
    testing::Values(
        OptionError{{"--foo", demo, "-o", "OUT"}, "hapld pairs: unrecognized option '--foo'"},
        OptionError{{"-q", demo}, "hapld pairs: invalid option -- 'q'"},
        OptionError{{"--re", "chr20", demo}, "option '--re' is ambiguous"},
        OptionError{{demo, "-w"}, "option requires an argument -- 'w'"},
        OptionError{{"--window=abc", demo, "-o", "OUT"}, "--window takes a whole number of bases from 1 to 2147483647, not 'abc'"},
        OptionError{{"-w", "0", demo}, "--window takes a whole number of bases from 1 to 2147483647, not '0'"},
        OptionError{{"-w", "-5", demo}, "not '-5'"},
        OptionError{{"-w", "100kb", demo}, "not '100kb'"},
        OptionError{{"-w", "2147483648", demo}, "not '2147483648'"},
        OptionError{{"--min-r2", "1.5", demo}, "hapld pairs: --min-r2 takes a number from 0 to 1, not '1.5'"},
        OptionError{{"--min-r2", "x", demo}, "--min-r2 takes a number from 0 to 1, not 'x'"},
        OptionError{{"-t", "0", demo}, "hapld pairs: --threads takes a whole number from 1 to 256, not '0'"},
        OptionError{{"--threads", "257", demo}, "not '257'"},
        OptionError{{"-t", "4x", demo}, "not '4x'"},
        OptionError{{"--columns", "CHROM,FOO", demo}, "--columns: unknown column 'FOO'"},
        OptionError{{"--columns", "R2,R2", demo}, "--columns: column 'R2' given twice"},
        OptionError{{"--columns", "", demo}, "--columns: unknown column ''"},
        OptionError{{}, "hapld pairs: no input file"},
        OptionError{{"/no/such/file.vcf.gz", "-o", "OUT"}, "hapld pairs: cannot open '/no/such/file.vcf.gz'"},
        OptionError{{"-r", "chr21", demo, "-o", "OUT"}, "region 'chr21': '" + demo + "' has no sequence 'chr21'"},
        OptionError{{"-r", "chr20:1-1000,chrX:5-10", demo}, "has no sequence 'chrX'"},
        OptionError{{"-r", "chr20:abc", demo}, "region 'chr20:abc' is not CHROM, CHROM:BEG or CHROM:BEG-END"},
        OptionError{{"-r", "chr20:2000-1000", demo}, "region 'chr20:2000-1000' is not"},
        OptionError{{"-r", ",", demo}, "--regions names no region"},
        OptionError{{"-R", "/no/such.bed", demo}, "cannot read regions file '/no/such.bed'"},
        OptionError{{"-r", "chr20", "-R", "/no/such.bed", demo}, "give -r/--regions or -R/--regions-file, not both"},
        OptionError{{"--index", demo}, "hapld pairs: --index needs an output file (-o) whose name ends .gz or .bgz"},
        OptionError{{"-s", "S1", demo, "-o", "OUT"}, "sample 'S1' is not in '" + demo + "' (use --force-samples"},
        OptionError{{"-s", "^NOPE", demo}, "sample 'NOPE' is not in"},
        OptionError{{"-S", "/no/such/samples.txt", demo}, "cannot read samples file '/no/such/samples.txt'"},
        OptionError{{"-s", ",", demo}, "the sample list names no sample"},
        OptionError{{"-s", "a", "-S", "b", demo}, "give -s/--samples or -S/--samples-file, not both"},
        OptionError{{"--maf", "0.6", demo}, "hapld pairs: --maf takes a number from 0 to 0.5, not '0.6'"},
        OptionError{{"--maf", " 0.1", demo}, "--maf takes a number from 0 to 0.5, not ' 0.1'"},
        OptionError{{"--max-missing", "-0.1", demo}, "--max-missing takes a number from 0 to 1, not '-0.1'"},
        OptionError{{"--max-missing", "nan", demo}, "not 'nan'"},
        OptionError{{"--top", "0", "--target", "snp1100", demo}, "--top takes a whole number from 1 to 2147483647, not '0'"},
        OptionError{{"--top", "5", demo}, "--top works with --target or --targets-file"},
        OptionError{{"--target", "", demo}, "--target takes an ID or CHROM:POS, not ''"},
        OptionError{{"--target", "snp1100", "--targets-file", "/no/such", demo}, "give --target or --targets-file, not both"},
        OptionError{{"--targets-file", "/no/such/targets", demo}, "cannot read targets file '/no/such/targets'"},
        OptionError{{"--include-ids", "/no/such/ids", demo, "-o", "OUT"}, "cannot read --include-ids file '/no/such/ids'"},
        OptionError{{"--target", "nothere", demo, "-o", "OUT"}, "hapld pairs: target 'nothere' not found\nhapld pairs: no target was found\n"},
        OptionError{{"--target", "chr20:60824", "--top", "2", "-o", "OUT", "--index", demo}, "--index cannot be used with --top"},
        OptionError{{"--target", "chr20:900000", "--target", "chr20:60824", "-o", "OUT", "--index", demo},
                    "--index: target 'chr20:60824' lies within the window after 'chr20:900000'"},
        OptionError{{"--target", "snp1100", "-o", "OUT", "--index", demo}, "--index: target 'snp1100' is an ID"},
        OptionError{{"--anchors", demo}, "--anchors needs its regions, CHROM:BEG-END (-r or -R)"},
        OptionError{{"--columns", "POS_A,CHROM,R2", "-o", "OUT", "--index", demo}, "--index needs the columns to start with CHROM,POS_A"},
        OptionError{{"--anchors", "-r", "chr20", demo}, "--anchors needs regions CHROM:BEG-END, not 'chr20'"},
        OptionError{{"--anchors", "--target", "snp1100", "-r", "chr20:1-100", demo}, "--anchors works without targets only"},
        OptionError{{"-r", "chr20:100000-200000,chr20:1-50000", demo, "-o", "OUT", "--index"},
                    "--index: region 'chr20:1-50000' does not follow 'chr20:100000-200000'"}),
    [](const testing::TestParamInfo<OptionError>& info) { return "case" + std::to_string(info.index); });

// The output is spelled with an extra "/./", so comparing the two paths as text would not notice
// that they are one file. The test works on copies, because a run that did go ahead would
// overwrite its own input.
TEST(HapldPairsOptions, TheOutputIsNeverAnInput) {
    const std::string dir = make_temp_dir();
    std::filesystem::copy_file(demo, dir + "/in.vcf.gz");
    std::filesystem::copy_file(demo + ".tbi", dir + "/in.vcf.gz.tbi");
    const std::string before = read_file(dir + "/in.vcf.gz");
    const ProgramResult result = hapld({"pairs", dir + "/in.vcf.gz", "-o", dir + "/./in.vcf.gz"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("hapld pairs: the output '" + dir + "/./in.vcf.gz' is the input"), std::string::npos)
        << result.err;
    EXPECT_EQ(read_file(dir + "/in.vcf.gz"), before);
    // Besides the untouched bytes, the folder must hold just the two copied files: the refusal
    // comes before a temporary output is created.
    EXPECT_EQ(folder_entries(dir), (std::vector<std::string>{"in.vcf.gz", "in.vcf.gz.tbi"}));
}

// Complements the table's row without -o: here an output file is named, but its ending is not one
// that stands for BGZF.
TEST(HapldPairsOptions, IndexNeedsABgzfName) {
    const std::string dir = make_temp_dir();
    const ProgramResult result = hapld({"pairs", demo, "-o", dir + "/out.txt", "--index"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("--index needs an output file"), std::string::npos) << result.err;
    EXPECT_TRUE(folder_entries(dir).empty());
}

// Compares shortened options with the full ones by the bytes they produce, and mixes the "--name
// value" and "--name=value" forms. "--min" works while a single option starts that way: adding
// another "--min..." option makes it ambiguous and fails this test. The last check keeps two empty
// tables from passing as equal.
TEST(HapldPairsOptions, LongOptionsShortenWhileUnambiguous) {
    const ProgramResult full = hapld({"pairs", demo, "--window", "20000", "--min-r2", "0.2", "--no-header"});
    const ProgramResult shortened = hapld({"pairs", demo, "--wind=20000", "--min=0.2", "--no-h"});
    ASSERT_EQ(full.status, 0) << full.err;
    EXPECT_EQ(shortened.status, 0) << shortened.err;
    EXPECT_EQ(shortened.out, full.out);
    EXPECT_FALSE(full.out.empty());
}

// ---- The columns on hand-made variants ----

// 30 samples, so 60 haplotypes at every pair. All calls but those of `multi` are homozygous,
// so the haplotypes are known without the EM and each expected number is counted by hand.
Dataset sign_cases() {
    Dataset d;
    d.samples = sample_names(30);
    d.contigs = {{"chr7", 1000000}};
    // Expands runs of equal genotypes into one call per sample, in sample order: {{15, "0/0"},
    // {15, "1/1"}} gives 0/0 to samples 1-15 and 1/1 to 16-30. The counts of a variant must add up
    // to 30, the number of samples set above.
    const auto calls = [](std::vector<std::pair<int, const char*>> runs) {
        std::vector<std::string> gts;
        for (const auto& [count, gt] : runs)
            for (int k = 0; k < count; ++k) gts.push_back(gt);
        return gts;
    };
    // Appends a record in the order of the calls, so the variants below are added by rising
    // position, as an indexed file needs.
    const auto add = [&](int64_t pos, const char* id, const char* ref, const char* alt, std::vector<std::string> gts) {
        Variant v;
        v.chrom = "chr7";
        v.pos = pos;
        v.id = id;
        v.ref = ref;
        v.alt = alt;
        v.gts = std::move(gts);
        d.variants.push_back(v);
    };
    // base: ALT (1/1) in samples 16-30.
    add(1000, "base", "C", "T", calls({{15, "0/0"}, {15, "1/1"}}));
    // same: 12 of 1-15 REF, 3 ALT; 3 of 16-30 REF, 12 ALT. Against base: haplotypes REF-REF 24,
    // REF-ALT 6, ALT-REF 6, ALT-ALT 24 of 60; both ALT frequencies 0.5; D = 24/60 - 0.25 = 0.15,
    // r2 = 0.15^2 / 0.5^4 = 0.36, R = +0.6, D' = 0.15 / min(0.25, 0.25) = +0.6.
    add(2000, "same", "G", "A", calls({{12, "0/0"}, {3, "1/1"}, {3, "0/0"}, {12, "1/1"}}));
    // opposite: the mirror: REF-REF 6, REF-ALT 24, ALT-REF 24, ALT-ALT 6; D = 6/60 - 0.25 =
    // -0.15, r2 0.36, R = -0.6, D' = -0.15 / min(0.25, 0.25) = -0.6.
    add(3000, "opposite", "A", "G", calls({{12, "1/1"}, {3, "0/0"}, {3, "1/1"}, {12, "0/0"}}));
    // deletion (REF AT, ALT A) at VCF POS 4000: the table's POS is 4000. ALT in 16-25 only:
    // against base ALT-ALT 20 of 60, ALT frequency 1/3; D = 20/60 - 0.5/3 = 1/6,
    // r2 = (1/36) / (0.25 * 2/9) = 0.5, R = +0.707107, D' = +1 (no ALT-REF haplotype).
    add(4000, "deletion", "AT", "A", calls({{15, "0/0"}, {10, "1/1"}, {5, "0/0"}}));
    // multi: ALT G,T; the counted allele is the first ALT, G; samples with T (0/2) are left out.
    // ALT G in 16-30 as base, T in samples 1-5: 25 samples, 50 haplotypes; ALT-ALT 30 of 50,
    // AF_B 0.6; D = 30/50 - 0.6 * 0.6 = 0.24, r2 = 1, R = +1, D' = +1.
    add(5000, "multi", "C", "G,T", calls({{5, "0/2"}, {10, "0/0"}, {15, "1/1"}}));
    return d;
}

// The two IDs find the line and the whole line is then compared, so one case covers the order of
// the fields, the signs and the six decimals. The text begins with the chromosome, ahead of the
// fields listed below.
struct SignCase {
    std::string id_a, id_b;
    std::string expected;  // POS_A ID_A REF_A ALT_A POS_B ID_B REF_B ALT_B N_HAP R2 R DPRIME D AF_A AF_B
};

// Runs the same records through both formats and both builds, four runs in all, against one set of
// expected lines. --min-r2 0 keeps a pair from being dropped for a low r2, so a missing line means
// that the pair was not computed.
TEST(HapldPairsTable, ColumnsOnHandMadeVariants) {
    const std::string dir = make_temp_dir();
    const std::string base = dir + "/signs";
    write_fixture(vcf_text(sign_cases()), base, FixtureFormat::vcf_tbi);
    write_fixture(vcf_text(sign_cases()), base, FixtureFormat::bcf);
    // In the "multi" line AF_A is 0.5 although D was worked out with 0.6. The column counts base's
    // own 30 samples, 30 ALT of 60 haplotypes, while D rests on the 25 samples called at both
    // variants, where base has 30 ALT of 50.
    const std::vector<SignCase> cases = {
        {"base", "same", "chr7\t1000\tbase\tC\tT\t2000\tsame\tG\tA\t60\t0.360000\t0.600000\t0.600000\t0.150000\t0.500000\t0.500000"},
        {"base", "opposite", "chr7\t1000\tbase\tC\tT\t3000\topposite\tA\tG\t60\t0.360000\t-0.600000\t-0.600000\t-0.150000\t0.500000\t0.500000"},
        {"base", "deletion", "chr7\t1000\tbase\tC\tT\t4000\tdeletion\tAT\tA\t60\t0.500000\t0.707107\t1.000000\t0.166667\t0.500000\t0.333333"},
        {"base", "multi", "chr7\t1000\tbase\tC\tT\t5000\tmulti\tC\tG\t50\t1.000000\t1.000000\t1.000000\t0.240000\t0.500000\t0.600000"},
    };
    for (const std::string& file : {fixture_path(base, FixtureFormat::vcf_tbi), fixture_path(base, FixtureFormat::bcf)}) {
        for (const char* binary : {HAPLD_BIN, HAPLD_PLAIN_BIN}) {
            const ProgramResult result =
                hapld({"pairs", file, "--min-r2", "0", "--columns",
                       "CHROM,POS_A,ID_A,REF_A,ALT_A,POS_B,ID_B,REF_B,ALT_B,N_HAP,R2,R,DPRIME,D,AF_A,AF_B"},
                      binary);
            ASSERT_EQ(result.status, 0) << result.err;
            // 30 samples, but the warning is for fewer than 20.
            EXPECT_EQ(result.err, "");
            const std::vector<std::string> lines = lines_of(result.out);
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines[0], "#CHROM\tPOS_A\tID_A\tREF_A\tALT_A\tPOS_B\tID_B\tREF_B\tALT_B\tN_HAP\tR2\tR\tDPRIME\tD\tAF_A\tAF_B");
            for (const SignCase& c : cases) {
                // Fields 2 and 6 are ID_A and ID_B in the column list above, so a change to that
                // list has to be carried over here. The header is passed over because its fields
                // there are the column names.
                const auto found = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
                    const std::vector<std::string> f = fields_of(line);
                    return f.size() > 6 && f[2] == c.id_a && f[6] == c.id_b;
                });
                ASSERT_NE(found, lines.end()) << file << ": " << c.id_a << " " << c.id_b;
                EXPECT_EQ(*found, c.expected) << file;
            }
        }
    }
}

// The region 1-2500 holds just base at 1000 and same at 2000, hence one pair, and the whole output
// can be compared. No --min-r2 is given, so the test also needs a default that lets the pair's r2
// of 0.36 through.
TEST(HapldPairsTable, ColumnsInTheOrderGivenAndTheHeaderLeftOut) {
    const std::string dir = make_temp_dir();
    const std::string base = dir + "/signs";
    write_fixture(vcf_text(sign_cases()), base, FixtureFormat::vcf_tbi);
    const std::string file = fixture_path(base, FixtureFormat::vcf_tbi);
    // B's fields before A's, and a label field apart from its neighbours.
    const ProgramResult result = hapld({"pairs", file, "--columns", "R,ID_B,POS_A,ALT_A,ID_A", "-r", "chr7:1-2500"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "#R\tID_B\tPOS_A\tALT_A\tID_A\n0.600000\tsame\t1000\tT\tbase\n");
    const ProgramResult bare = hapld({"pairs", file, "--columns", "R,ID_B,POS_A,ALT_A,ID_A", "-r", "chr7:1-2500", "--no-header"});
    EXPECT_EQ(bare.out, "0.600000\tsame\t1000\tT\tbase\n");
}

// ---- The numbers are hapwin's ----

// (ID_A, ID_B) in a fixed order -> "R2\t|D'|\tN_HAP", from hapld's table or hapwin's lines.
using PairNumbers = std::map<std::pair<std::string, std::string>, std::string>;

// Puts the IDs in text order, not by position: "v10" comes before "v2". That is enough for a key,
// as both programs' pairs pass through here, and r2, |D'| and the haplotype count do not change
// when the two variants swap places.
std::pair<std::string, std::string> ordered(const std::string& a, const std::string& b) {
    return a < b ? std::make_pair(a, b) : std::make_pair(b, a);
}

// Reads a table made with number_columns, whose order the field numbers here follow. Values stay
// text, so a difference in the last printed digit counts as a difference.
PairNumbers hapld_numbers(const std::string& table) {
    PairNumbers numbers;
    for (const std::string& line : lines_of(table)) {
        if (line.empty() || line[0] == '#') continue;
        const std::vector<std::string> f = fields_of(line);  // ID_A ID_B R2 DPRIME N_HAP
        std::string d_prime = f[3];
        // hapwin prints |D'|, so the sign is cut from the text before comparing: "-0.600000"
        // becomes "0.600000". The signs themselves are tested on the hand-made variants.
        if (d_prime[0] == '-') d_prime.erase(0, 1);
        numbers[ordered(f[0], f[1])] = f[2] + "\t" + d_prime + "\t" + f[4];
    }
    return numbers;
}

// hapwin's lines carry no header, so each one is taken as a pair. Its positions are left out of
// the comparison because a deletion stands at POS + 1 there and at the VCF POS in hapld's table.
PairNumbers hapwin_numbers(const std::string& lines) {
    PairNumbers numbers;
    for (const std::string& line : lines_of(lines)) {
        const std::vector<std::string> f = fields_of(line);  // 1 1 pos id pos id r2 |D'| haplotypes
        numbers[ordered(f[3], f[5])] = f[6] + "\t" + f[7] + "\t" + f[8];
    }
    return numbers;
}

// The order is fixed by hapld_numbers(), which reads these columns by number.
const std::vector<std::string> number_columns = {"--columns", "ID_A,ID_B,R2,DPRIME,N_HAP"};

// Neither run sets --min-r2, so the two defaults take part in the comparison as well. The demand
// for more than 100 pairs keeps two empty results from agreeing.
TEST(HapldPairsNumbers, TheShippedExampleGivesHapwinsBytes) {
    std::vector<std::string> args = {"pairs", demo, "-w", "50000"};
    args.insert(args.end(), number_columns.begin(), number_columns.end());
    const ProgramResult table = hapld(args);
    const ProgramResult lines = hapwin({"-f", demo, "-r", "chr20", "-s", "1", "-w", "50000"});
    ASSERT_EQ(table.status, 0) << table.err;
    ASSERT_EQ(lines.status, 0) << lines.err;
    const PairNumbers expected = hapwin_numbers(lines.out);
    EXPECT_GT(expected.size(), 100u);
    EXPECT_EQ(hapld_numbers(table.out), expected);
}

// AC to A removes the second base, so the first changed base is one after POS; that is the shift
// between hapwin's position and the VCF's. The targets test checks for "AC" literally and must
// follow a change here.
const std::string deletion_ref = "AC", deletion_alt = "A", two_alts = "G,T";

// Two contigs of linked loci with indels, missing calls and multi-allelic records.
Dataset generated_data() {
    // Tests call this again to look up variants or to count genotypes, and match the result
    // against files written from an earlier call. It must therefore return the same data each
    // time, which is why the generator starts from a constant.
    Dataset d;
    d.samples = sample_names(80);
    Lcg rng{77};
    for (const char* chrom : {"chr1", "chr2"}) {
        int64_t pos = 5000;
        for (int k = 0; k < 120; ++k) {
            Variant v = linked_snp(80, pos, numbered(std::string(chrom) + "_v", k), 500 + k, chrom);
            for (std::string& gt : v.gts) {
                // About 3% of the calls become missing, and about 5% of the others get a phased
                // separator in place of the slash. The second draw happens only when the first one
                // fails, so adding, removing or reordering a draw changes the data that follow,
                // and with them the counts that tests demand.
                if (rng.chance(0.03)) gt = "./.";
                else if (rng.chance(0.05)) gt[1] = '|';
            }
            if (k % 11 == 3) {
                v.ref = deletion_ref;  // a deletion: hapwin places it at POS + 1
                v.alt = deletion_alt;
            }
            // This hits k = 5, 18, 31 and so on. It cannot meet a deletion from the step above:
            // the first k that satisfies both conditions is 135, and the loop ends at 119. So no
            // record gets the REF of a deletion together with the ALTs G,T.
            if (k % 13 == 5) {
                v.alt = two_alts;
                // Samples 0, 9, ... 72 carry the second ALT, 9 of the 80, replacing whatever call
                // they had. Since samples with that allele are left out, at most 71 can count at
                // such a variant.
                for (size_t s = 0; s < v.gts.size(); s += 9) v.gts[s] = "0/2";
            }
            d.variants.push_back(v);
            // The step is 1 to 3000 bases, so no two variants of a contig share a position. The
            // last one lies at most at 5000 + 119 * 3000 = 362000, inside the ranges up to 400000
            // and 10000000 that the region and anchor tests use as "to the end".
            pos += 1 + static_cast<int64_t>(rng.next() % 3000);
        }
    }
    return d;
}

struct GeneratedFiles {
    std::string dir, vcf, bcf;
};

// Writes the files on the first call and hands the same ones to later callers in the process. They
// are shared, so a test must not change them; the one that damages its input writes a copy of its
// own.
const GeneratedFiles& generated_files() {
    static const GeneratedFiles files = [] {
        GeneratedFiles f;
        f.dir = make_temp_dir();
        const std::string base = f.dir + "/generated";
        write_fixture(vcf_text(generated_data()), base, FixtureFormat::vcf_tbi);
        write_fixture(vcf_text(generated_data()), base, FixtureFormat::bcf);
        f.vcf = fixture_path(base, FixtureFormat::vcf_tbi);
        f.bcf = fixture_path(base, FixtureFormat::bcf);
        return f;
    }();
    return files;
}

// One hapld run covers both contigs, while hapwin is run once per contig and its results are
// joined. Both get the same window and the same r2 limit, so the sets must match in which pairs
// they hold as well as in their values.
TEST(HapldPairsNumbers, GeneratedDataGivesHapwinsBytesInEachFormatAndSequence) {
    for (const std::string& file : {generated_files().vcf, generated_files().bcf}) {
        std::vector<std::string> args = {"pairs", file, "-w", "30000", "--min-r2", "0.01"};
        args.insert(args.end(), number_columns.begin(), number_columns.end());
        const ProgramResult table = hapld(args);
        ASSERT_EQ(table.status, 0) << table.err;
        PairNumbers expected;
        for (const char* chrom : {"chr1", "chr2"}) {
            const ProgramResult lines =
                hapwin({"-f", file, "-r", chrom, "-s", "1", "-w", "30000", "--min-r2", "0.01"});
            ASSERT_EQ(lines.status, 0) << lines.err;
            // merge() keeps the existing entry when a key is already there. Nothing is lost that
            // way, because the IDs begin with the contig's name and the two sets share no key.
            expected.merge(hapwin_numbers(lines.out));
        }
        EXPECT_GT(expected.size(), 500u);
        EXPECT_EQ(hapld_numbers(table.out), expected) << file;
    }
}

// Takes the plain build on one thread as the reference and compares whole outputs, so the order of
// the lines counts along with the numbers. With 16 columns and --min-r2 0, nearly everything the
// table can show is covered.
TEST(HapldPairsNumbers, PlainBuildAndThreadsGiveTheSameBytes) {
    const std::vector<std::string> all_columns = {
        "--columns", "CHROM,POS_A,ID_A,REF_A,ALT_A,POS_B,ID_B,REF_B,ALT_B,N_HAP,R2,R,DPRIME,D,AF_A,AF_B"};
    for (const std::string& file : {generated_files().vcf, generated_files().bcf}) {
        std::vector<std::string> args = {"pairs", file, "--min-r2", "0"};
        args.insert(args.end(), all_columns.begin(), all_columns.end());
        std::vector<std::string> one = args;
        one.insert(one.end(), {"-t", "1"});
        const ProgramResult plain = hapld(one, HAPLD_PLAIN_BIN);
        ASSERT_EQ(plain.status, 0) << plain.err;
        EXPECT_GT(lines_of(plain.out).size(), 1000u);
        // The run on one thread separates a difference between the builds from one caused by
        // threading: if it passes and 3 or 8 fail, the order or the sharing of work is at fault.
        for (const char* threads : {"1", "3", "8"}) {
            std::vector<std::string> run = args;
            run.insert(run.end(), {"-t", threads});
            const ProgramResult fast = hapld(run);
            EXPECT_EQ(fast.status, 0) << fast.err;
            // A plain true or false on the comparison keeps a failure short; EXPECT_EQ would print
            // both tables, which run to more than a thousand lines.
            EXPECT_TRUE(fast.out == plain.out) << file << " on " << threads << " threads";
        }
    }
}

// ---- Regions, sequences and files ----

TEST(HapldPairsRegions, EachRegionAndFileIsPairedWithinItself) {
    const std::string& vcf = generated_files().vcf;
    const std::vector<std::string> columns = {"--columns", "CHROM,POS_A,POS_B", "--no-header", "--min-r2", "0"};
    // Runs hapld with the same columns and limits for each set of inputs, so that outputs can be
    // joined and compared as text. --no-header matters for this, as a second header would stand in
    // the middle of a joined table. EXPECT is used because ASSERT cannot leave a function that
    // returns a value.
    const auto table = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "pairs");
        args.insert(args.end(), columns.begin(), columns.end());
        const ProgramResult result = hapld(args);
        EXPECT_EQ(result.status, 0) << result.err;
        return result.out;
    };
    const std::string chr1 = table({vcf, "-r", "chr1"});
    const std::string chr2 = table({vcf, "-r", "chr2"});
    ASSERT_FALSE(chr1.empty());
    ASSERT_FALSE(chr2.empty());
    for (const std::string& line : lines_of(chr1)) EXPECT_EQ(fields_of(line)[0], "chr1");
    // No -r: every sequence of the index, in its order.
    EXPECT_EQ(table({vcf}), chr1 + chr2);
    EXPECT_EQ(table({vcf, "-r", "chr2,chr1"}), chr2 + chr1);
    // Two files: one after the other, neither paired with the other.
    EXPECT_EQ(table({vcf, generated_files().bcf, "-r", "chr2"}), chr2 + chr2);
    // Two pieces of chr1: no pair reaches across the cut, and each pair lies within its piece.
    const std::string pieces = table({vcf, "-r", "chr1:1-150000,chr1:150001-400000"});
    ASSERT_FALSE(pieces.empty());
    // Notes that at least one pair starts after the cut; otherwise the checks in the loop would
    // also pass if the second region had been ignored.
    bool second_piece = false;
    for (const std::string& line : lines_of(pieces)) {
        const std::vector<std::string> f = fields_of(line);
        const long a = std::stol(f[1]), b = std::stol(f[2]);
        second_piece |= a > 150000;
        // Both ends must fall on the same side of the cut: 149000 with 151000 gives true against
        // false and fails, while 151000 with 152000 gives false twice and passes.
        EXPECT_EQ(a <= 150000, b <= 150000) << line;
        EXPECT_LE(b, 400000) << line;
    }
    EXPECT_TRUE(second_piece);
    // The pairs of each piece are those of the whole sequence with both ends inside it.
    std::string expected;
    // POS_A is the lower position of a pair, so testing POS_A against the first base and POS_B
    // against the last is enough to hold both ends inside the piece.
    for (const auto& [first, last] : {std::pair{1L, 150000L}, std::pair{150001L, 400000L}}) {
        for (const std::string& line : lines_of(chr1)) {
            const std::vector<std::string> f = fields_of(line);
            const long a = std::stol(f[1]), b = std::stol(f[2]);
            if (a >= first && b <= last) expected += line + "\n";
        }
    }
    EXPECT_EQ(pieces, expected);
}

TEST(HapldPairsRegions, RegionsFileAsBedOrOneBased) {
    const std::string& vcf = generated_files().vcf;
    const std::string dir = make_temp_dir();
    // BED counts from 0 and leaves the end out, so 99999 to 200000 means bases 100000-200000, and
    // 0 to 100000 means 1-100000. The .txt file below gives the same two regions counted from 1
    // with the end included. The contents look alike, so the name's ending decides how they are
    // read.
    write_file(dir + "/r.bed", "# a comment\nchr1\t99999\t200000\n\nchr2\t0\t100000\n");
    write_file(dir + "/r.txt", "chr1\t100000\t200000\nchr2\t1\t100000\n");
    const ProgramResult bed = hapld({"pairs", vcf, "-R", dir + "/r.bed"});
    const ProgramResult text = hapld({"pairs", vcf, "-R", dir + "/r.txt"});
    const ProgramResult listed = hapld({"pairs", vcf, "-r", "chr1:100000-200000,chr2:1-100000"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_GT(lines_of(listed.out).size(), 10u);
    EXPECT_EQ(bed.out, listed.out) << bed.err;
    EXPECT_EQ(text.out, listed.out) << text.err;

    // Two fields where three are needed: the message must name the file and the number of the
    // line.
    write_file(dir + "/bad.txt", "chr1\t100\n");
    const ProgramResult bad = hapld({"pairs", vcf, "-R", dir + "/bad.txt"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find(dir + "/bad.txt:1: expected CHROM, BEG and END"), std::string::npos) << bad.err;
}

// ---- Output files ----

TEST(HapldPairsOutput, FileAndBgzfHoldWhatStandardOutputGets) {
    const std::string dir = make_temp_dir();
    // Standard output is the reference: the text file, and the two BGZF files once unpacked, must
    // hold the same bytes, even with four threads writing.
    const ProgramResult shown = hapld({"pairs", demo});
    ASSERT_EQ(shown.status, 0);
    const ProgramResult text = hapld({"pairs", demo, "-o", dir + "/out.txt"});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out, "");
    EXPECT_EQ(read_file(dir + "/out.txt"), shown.out);
    for (const char* name : {"out.gz", "out.bgz"}) {
        const ProgramResult packed = hapld({"pairs", demo, "-o", dir + "/" + name, "-t", "4"});
        EXPECT_EQ(packed.status, 0) << packed.err;
        const std::string bytes = read_file(dir + "/" + name);
        // BGZF: gzip members with the BC extra field, ending in the empty block.
        ASSERT_GT(bytes.size(), 28u);
        // A gzip header takes 10 bytes and the length of the extra field 2 more, so the first
        // extra field's two-letter name sits at offset 12. This has to be checked apart from the
        // contents, because bgzf_open also reads ordinary gzip and plain text.
        EXPECT_EQ(bytes.substr(12, 2), "BC");
        EXPECT_EQ(bgzf_contents(dir + "/" + name), shown.out);
    }
    // Without --index no .tbi may appear, and no temporary name may stay behind.
    EXPECT_EQ(folder_entries(dir), (std::vector<std::string>{"out.bgz", "out.gz", "out.txt"}));
}

// Reads the table once from end to end and once through the index, and wants the same lines in the
// same order. The input is BCF, and --min-r2 0 gives the index many lines to sort out.
TEST(HapldPairsOutput, TabixIndexReturnsExactlyTheLinesOfARange) {
    const std::string dir = make_temp_dir();
    const std::string out = dir + "/ld.gz";
    const ProgramResult result = hapld({"pairs", generated_files().bcf, "-o", out, "--index", "--min-r2", "0"});
    ASSERT_EQ(result.status, 0) << result.err;
    ASSERT_TRUE(std::filesystem::exists(out + ".tbi"));
    const std::vector<std::string> lines = lines_of(bgzf_contents(out));
    tbx_t* index = tbx_index_load(out.c_str());
    ASSERT_NE(index, nullptr);
    BGZF* file = bgzf_open(out.c_str(), "r");
    for (const auto& [chrom, first, last] :
         {std::tuple{"chr1", 20000L, 60000L}, std::tuple{"chr2", 1L, 30000L}, std::tuple{"chr2", 100000L, 100500L}}) {
        std::vector<std::string> expected;
        for (const std::string& line : lines) {
            const std::vector<std::string> f = fields_of(line);
            // A line belongs to a range by POS_A alone, with both ends included. A pair from 19990
            // to 25000 is not returned for 20000-60000, although its second variant lies inside.
            if (line[0] != '#' && f[0] == chrom && std::stol(f[1]) >= first && std::stol(f[1]) <= last)
                expected.push_back(line);
        }
        std::vector<std::string> got;
        const std::string region = std::string(chrom) + ":" + std::to_string(first) + "-" + std::to_string(last);
        hts_itr_t* it = tbx_itr_querys(index, region.c_str());
        ASSERT_NE(it, nullptr) << region;
        kstring_t line = KS_INITIALIZE;
        while (tbx_bgzf_itr_next(file, index, it, &line) >= 0) got.emplace_back(line.s, line.l);
        // The string and the iterator belong to this pass of the loop and are freed here; the
        // index and the open file serve all three ranges and are closed at the end.
        ks_free(&line);
        hts_itr_destroy(it);
        EXPECT_EQ(got, expected) << region;
        // Only the first range is required to hold lines. The last one spans about 500 bases and
        // may be empty, in which case the index has to return nothing.
        if (std::string(chrom) == "chr1") {
            EXPECT_FALSE(expected.empty());
        }
    }
    // The header is the index's meta: the file's first line.
    int meta_lines = 0;
    EXPECT_EQ(index->conf.meta_char, '#');
    for (const std::string& line : lines) meta_lines += line[0] == '#';
    EXPECT_EQ(meta_lines, 1);
    bgzf_close(file);
    tbx_destroy(index);
}

TEST(HapldPairsOutput, AFailedRunLeavesNoFileAndTheOldOneAlone) {
    const std::string dir = make_temp_dir();
    const std::string base = dir + "/damaged";
    // Ten records to a block spread the 240 variants over many blocks, so damage to one in the
    // middle comes after a good part of the file has been read. The run fails while output may
    // already be under way, which is the case that cleaning up has to handle.
    write_fixture(vcf_text(generated_data()), base, FixtureFormat::vcf_tbi, {.records_per_block = 10});
    const std::string file = fixture_path(base, FixtureFormat::vcf_tbi);
    const std::vector<long> blocks = bgzf_block_offsets(file);
    ASSERT_GT(blocks.size(), 10u);
    corrupt_bgzf_block(file, blocks[blocks.size() / 2]);
    const std::string out_dir = dir + "/out";
    std::filesystem::create_directory(out_dir);
    for (const char* name : {"ld.txt", "ld.gz"}) {
        for (const char* threads : {"1", "4"}) {
            std::vector<std::string> args = {"pairs", file, "-o", out_dir + "/" + name, "-t", threads};
            if (std::string(name) == "ld.gz") args.push_back("--index");
            const ProgramResult result = hapld(args);
            EXPECT_EQ(result.status, 1) << name << " " << threads;
            EXPECT_NE(result.err.find("hapld pairs: Error reading file " + file), std::string::npos) << result.err;
            EXPECT_TRUE(folder_entries(out_dir).empty()) << name;
        }
    }
    // An earlier result must survive a failed run byte for byte, so the new table may not be
    // written straight into the file that carries its name.
    write_file(out_dir + "/ld.gz", "old");
    EXPECT_EQ(hapld({"pairs", file, "-o", out_dir + "/ld.gz"}).status, 1);
    EXPECT_EQ(folder_entries(out_dir), std::vector<std::string>{"ld.gz"});
    EXPECT_EQ(read_file(out_dir + "/ld.gz"), "old");
}

TEST(HapldPairsOutput, DevicesAreWrittenInPlaceAndFailuresNamed) {
    // A device is written as it is, never replaced by a renamed file.
    const ProgramResult null = hapld({"pairs", demo, "-o", "/dev/null", "-t", "2"});
    EXPECT_EQ(null.status, 0) << null.err;
    // Renaming a finished temporary file onto the device would leave an ordinary file here, so the
    // type is checked after the run.
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
    // Opening /dev/full succeeds and writing to it fails with "No space left on device". Output is
    // usually buffered, so the error may come as late as the final flush, and it must still turn
    // into status 1.
    const ProgramResult full = hapld({"pairs", demo, "-o", "/dev/full"});
    EXPECT_EQ(full.status, 1);
    EXPECT_NE(full.err.find("hapld pairs: Could not write output: No space left on device"), std::string::npos)
        << full.err;
    const ProgramResult missing = hapld({"pairs", demo, "-o", "/no/such/folder/ld.gz"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("hapld pairs: cannot create '/no/such/folder/ld.gz': No such file or directory"),
              std::string::npos)
        << missing.err;
}

// ---- Samples ----

TEST(HapldPairsSamples, ChosenOrLeftOutAsHapwinReadsThem) {
    const std::string& vcf = generated_files().vcf;
    std::string some, rest;
    // Multiples of 3 go to `some`, 26 samples, and the other 54 to `rest`. Keeping `rest` and
    // leaving out `some` are thus the same choice, and the four ways of stating it below must give
    // one result.
    for (int k = 1; k <= 80; ++k) {
        std::string& list = k % 3 == 0 ? some : rest;
        if (!list.empty()) list += ",";
        list.append("S").append(std::to_string(k));
    }
    const ProgramResult lines = hapwin({"-f", vcf, "-r", "chr1", "-s", "1", "-l", rest, "--min-r2", "0"});
    ASSERT_EQ(lines.status, 0) << lines.err;
    const PairNumbers expected = hapwin_numbers(lines.out);
    EXPECT_GT(expected.size(), 100u);
    const std::string dir = make_temp_dir();
    std::string file_text = some;
    std::replace(file_text.begin(), file_text.end(), ',', '\n');
    write_file(dir + "/excluded.txt", file_text + "\n");
    // The last name, S80, is followed by "\r\n" and the others by "\n". If the carriage return
    // were kept as part of the name, S80 would not be found and the run would be refused.
    write_file(dir + "/kept.txt", [&] {
        std::string t = rest;
        std::replace(t.begin(), t.end(), ',', '\n');
        return t + "\r\n";
    }());
    for (const std::vector<std::string>& choice :
         {std::vector<std::string>{"-s", rest}, {"-s", "^" + some}, {"-S", "^" + dir + "/excluded.txt"},
          {"-S", dir + "/kept.txt"}}) {
        for (const std::string& file : {vcf, generated_files().bcf}) {
            std::vector<std::string> args = {"pairs", file, "-r", "chr1", "--min-r2", "0", "-t", "2"};
            args.insert(args.end(), choice.begin(), choice.end());
            args.insert(args.end(), number_columns.begin(), number_columns.end());
            const ProgramResult table = hapld(args);
            ASSERT_EQ(table.status, 0) << table.err;
            EXPECT_EQ(hapld_numbers(table.out), expected) << file << " " << choice[0] << " " << choice[1].substr(0, 10);
        }
    }
}

TEST(HapldPairsSamples, ForceSamplesAndTooFewSamples) {
    const std::string& vcf = generated_files().vcf;
    // An unknown sample normally stops the run; with --force-samples it becomes a warning and the
    // other three are used.
    const ProgramResult forced = hapld({"pairs", vcf, "-r", "chr1", "-s", "S1,S2,NOPE,S3", "--force-samples"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_NE(forced.err.find("hapld pairs: warning: sample 'NOPE' is not in '" + vcf + "'; left out"),
              std::string::npos)
        << forced.err;
    // Three samples: six haplotypes, never 40. Said, and the header alone is written.
    EXPECT_NE(forced.err.find("has 3 samples to use: no pair can count the 40 haplotypes"), std::string::npos)
        << forced.err;
    EXPECT_EQ(lines_of(forced.out).size(), 1u);
    // One sample: a list of one name is a name, not a file.
    const ProgramResult one = hapld({"pairs", vcf, "-r", "chr1", "-s", "S7"});
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_NE(one.err.find("has 1 sample to use"), std::string::npos) << one.err;
    // Every sample left out.
    std::string all;
    for (int k = 1; k <= 80; ++k) {
        // Builds "^S1,S2,...,S80": one caret at the front turns the whole list into samples to
        // leave out.
        all.append(k > 1 ? ",S" : "^S");
        all.append(std::to_string(k));
    }
    // No sample left is an error with status 1, whereas too few samples for a pair, as above,
    // gives a warning, status 0 and a table without pairs.
    const ProgramResult none = hapld({"pairs", vcf, "-s", all});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("no sample of '" + vcf + "' is left to use"), std::string::npos) << none.err;
}

// ---- Variant filters ----

// The IDs of the generated variants whose own calls pass --maf and --max-missing, counted
// from the genotype texts over the 80 samples.
std::string ids_passing(double min_maf, double max_missing) {
    std::string ids;
    for (const Variant& v : generated_data().variants) {
        int typed = 0, alt = 0;
        for (const std::string& gt : v.gts) {
            // Only calls made of 0 and 1 count as typed, with either separator. "./." is skipped
            // and so is "0/2", so a sample with the second ALT counts as missing at that variant.
            if (gt.size() != 3 || (gt[0] != '0' && gt[0] != '1') || (gt[2] != '0' && gt[2] != '1')) continue;
            ++typed;
            alt += (gt[0] == '1') + (gt[2] == '1');
        }
        const int total = 2 * typed;
        // The rarer of the two alleles counts: 100 ALT of 160 gives min(100, 60) / 160 = 0.375.
        // With no typed sample the frequency is set to 0, which avoids dividing by zero.
        const double maf = total ? static_cast<double>(std::min(alt, total - alt)) / total : 0;
        const double missing = (80.0 - typed) / 80.0;
        // Both limits are inclusive. With max_missing 0.04, 3 untyped samples pass (3 / 80 =
        // 0.0375) and 4 do not (0.05), so the multi-allelic variants, with at least 9 untyped
        // samples, drop out.
        if (maf >= min_maf && missing <= max_missing) ids += v.id + "\n";
    }
    return ids;
}

// Works out by hand which variants pass and gives hapwin that list. hapld must reach the same
// pairs twice: once by computing the two filters itself, and once by reading the list through
// --include-ids.
TEST(HapldPairsFilters, MafMaxMissingAndIncludeIdsKeepTheVariantsHapwinsListKeeps) {
    const std::string& vcf = generated_files().vcf;
    const std::string dir = make_temp_dir();
    const std::string passing = ids_passing(0.25, 0.04);
    const std::string all = ids_passing(0, 1);
    // Shows that the limits really remove something; the next line shows that enough is left to
    // form pairs.
    ASSERT_LT(lines_of(passing).size(), lines_of(all).size());
    ASSERT_GT(lines_of(passing).size(), 40u);
    write_file(dir + "/passing.txt", passing);
    const ProgramResult lines = hapwin({"-f", vcf, "-r", "chr1", "-s", "1", "-n", dir + "/passing.txt", "--min-r2", "0"});
    ASSERT_EQ(lines.status, 0) << lines.err;
    const PairNumbers expected = hapwin_numbers(lines.out);
    EXPECT_GT(expected.size(), 50u);
    for (const std::vector<std::string>& filter : {std::vector<std::string>{"--maf", "0.25", "--max-missing", "0.04"},
                                                   {"--include-ids", dir + "/passing.txt"}}) {
        for (const char* binary : {HAPLD_BIN, HAPLD_PLAIN_BIN}) {
            std::vector<std::string> args = {"pairs", vcf, "-r", "chr1", "--min-r2", "0"};
            args.insert(args.end(), filter.begin(), filter.end());
            args.insert(args.end(), number_columns.begin(), number_columns.end());
            const ProgramResult table = hapld(args, binary);
            ASSERT_EQ(table.status, 0) << table.err;
            EXPECT_EQ(hapld_numbers(table.out), expected) << filter[0] << " " << binary;
        }
    }
}

// ---- Targets ----

TEST(HapldPairsTargets, EachTargetsLinesTogetherInTheOrderGiven) {
    const std::string& bcf = generated_files().bcf;
    // chr2_v14 is a deletion (k % 11 == 3): its VCF POS names it, hapwin's -p its POS + 1.
    const Dataset data = generated_data();
    // The ID must exist in the data: find_if returns the end otherwise, and that may not be
    // dereferenced.
    const auto variant = [&](const std::string& id) {
        return *std::find_if(data.variants.begin(), data.variants.end(), [&](const Variant& v) { return v.id == id; });
    };
    const Variant deletion = variant("chr2_v14");
    ASSERT_EQ(deletion.ref, "AC");
    const Variant snp = variant("chr1_v40");
    const std::string deletion_target = "chr2:" + std::to_string(deletion.pos);
    const std::string snp_target = "chr1:" + std::to_string(snp.pos);
    const std::string dir = make_temp_dir();
    // The targets go from chr1 to chr2 and back, so a table sorted by sequence would not match.
    // The comment line and the empty line must be skipped, and the unknown ID must not stop the
    // others.
    write_file(dir + "/targets.txt", "chr1_v70\n# a comment\n\nmissing_id\n" + deletion_target + "\n" + snp_target + "\n");

    // These runs follow the order of the targets that exist, since the table is cut into pieces in
    // the same order below.
    const std::vector<std::vector<std::string>> hapwin_runs = {
        {"-r", "chr1", "-v", "chr1_v70"},
        {"-r", "chr2", "-p", std::to_string(deletion.pos + 1)},
        {"-r", "chr1", "-p", std::to_string(snp.pos)},
    };
    std::vector<PairNumbers> expected;
    for (const std::vector<std::string>& run : hapwin_runs) {
        std::vector<std::string> args = {"-f", bcf, "-s", "1", "-w", "20000", "--min-r2", "0"};
        args.insert(args.end(), run.begin(), run.end());
        const ProgramResult lines = hapwin(args);
        ASSERT_EQ(lines.status, 0) << lines.err;
        expected.push_back(hapwin_numbers(lines.out));
        EXPECT_GT(expected.back().size(), 5u);
    }
    for (const std::string& target_args : {std::string("--targets-file"), std::string("--target")}) {
        std::vector<std::string> args = {"pairs", bcf, "-w", "20000", "--min-r2", "0", "-t", "3"};
        if (target_args == "--targets-file") {
            args.insert(args.end(), {"--targets-file", dir + "/targets.txt"});
        } else {
            for (const std::string& t : {std::string("chr1_v70"), std::string("missing_id"), deletion_target, snp_target})
                args.insert(args.end(), {"--target", t});
        }
        args.insert(args.end(), number_columns.begin(), number_columns.end());
        const ProgramResult table = hapld(args);
        ASSERT_EQ(table.status, 0) << table.err;
        // An exact comparison: the missing target is reported once and nothing else is said. The
        // status stays 0 because other targets were found; the run is refused when none is.
        EXPECT_EQ(table.err, "hapld pairs: target 'missing_id' not found\n");
        // The lines of each target come together: cut the table where the expected sets end.
        std::vector<std::string> lines = lines_of(table.out);
        lines.erase(lines.begin());
        // `at` is the first line not yet matched. Each target takes as many lines as hapwin found
        // for it, and the final check makes sure that none are left over.
        size_t at = 0;
        for (const PairNumbers& numbers : expected) {
            // Stops the test before the loop below could read past the table's last line.
            ASSERT_LE(at + numbers.size(), lines.size());
            std::string part;
            for (size_t k = at; k < at + numbers.size(); ++k) part += lines[k] + "\n";
            // The map holds a pair once, so a line printed twice would leave it smaller than
            // expected and fail.
            EXPECT_EQ(hapld_numbers(part), numbers) << target_args << " from line " << at;
            at += numbers.size();
        }
        EXPECT_EQ(at, lines.size());
    }
}

// An ID on several records: hapwin's rule (a later match takes over while it lies within the
// window of the current target; a record that is no locus is no target) over whole sequences,
// with the record all-reference, far before, or on the other sequence.
TEST(HapldPairsTargets, AnIdOnSeveralRecordsIsTheTargetHapwinFinds) {
    Dataset d;
    d.samples = sample_names(60);
    for (const char* chrom : {"chr1", "chr2"}) {
        for (int k = 0; k < 300; ++k) {
            Variant v = linked_snp(60, 1000 + 100 * k, numbered(std::string(chrom) + "_", k), 900 + k, chrom);
            // Positions are 1000 + 100 * k, so "dup" stands at 5000, 21000 and 24000 on chr1. The
            // first is made all-reference below and cannot be a target. The third lies 3000 after
            // the second, within the window of 5000, and so takes over from it by the rule above.
            if (std::string(chrom) == "chr1" && (k == 40 || k == 200 || k == 230)) v.id = "dup";
            if (std::string(chrom) == "chr1" && k == 40)
                for (std::string& gt : v.gts) gt = "0/0";  // no locus
            if (std::string(chrom) == "chr2" && k == 20) v.id = "dup";
            d.variants.push_back(v);
        }
    }
    const std::string dir = make_temp_dir();
    for (const FixtureFormat format : {FixtureFormat::vcf_tbi, FixtureFormat::bcf}) {
        const std::string base = dir + "/dup_" + format_name(format);
        write_fixture(vcf_text(d), base, format);
        const std::string file = fixture_path(base, format);
        // Joined as text, contig by contig, so the order of the lines and the order of the two IDs
        // are compared along with the values.
        std::string expected;
        for (const char* chrom : {"chr1", "chr2"}) {
            const ProgramResult lines =
                hapwin({"-f", file, "-r", chrom, "-s", "1", "-w", "5000", "-v", "dup", "--min-r2", "0"});
            ASSERT_EQ(lines.status, 0) << lines.err;
            EXPECT_GT(lines_of(lines.out).size(), 20u);
            for (const std::string& line : lines_of(lines.out)) {
                const std::vector<std::string> f = fields_of(line);  // 1 1 pos id pos id r2 |D'| haplotypes
                // Field 7 is left out: hapwin gives |D'| without a sign, and this comparison has
                // no step that removes hapld's.
                expected += f[3] + "\t" + f[5] + "\t" + f[6] + "\t" + f[8] + "\n";
            }
        }
        const ProgramResult table = hapld({"pairs", file, "-w", "5000", "--target", "dup", "--min-r2", "0",
                                           "--no-header", "--columns", "ID_A,ID_B,R2,N_HAP"});
        ASSERT_EQ(table.status, 0) << table.err;
        EXPECT_EQ(table.out, expected) << format_name(format);
    }
}

TEST(HapldPairsTargets, TopKeepsTheStrongestByR2ThenPosition) {
    const std::string& vcf = generated_files().vcf;
    const ProgramResult lines = hapwin({"-f", vcf, "-r", "chr1", "-s", "1", "-w", "40000", "-v", "chr1_v60", "--min-r2", "0"});
    ASSERT_EQ(lines.status, 0);
    // hapwin's lines ranked by hand: r2 descending, then the partner's position.
    struct Ranked {
        // Kept as printed, so that two values tie when their text is the same, and so that the
        // expected line can repeat the digits unchanged.
        std::string r2;
        long partner_pos;
        std::string partner;
    };
    std::vector<Ranked> ranked;
    for (const std::string& line : lines_of(lines.out)) {
        const std::vector<std::string> f = fields_of(line);
        const bool target_first = f[3] == "chr1_v60";
        ranked.push_back({f[6], std::stol(target_first ? f[4] : f[2]), target_first ? f[5] : f[3]});
    }
    // More than 12 partners, so that --top 10 has something to cut.
    ASSERT_GT(ranked.size(), 12u);
    // Different texts are compared as numbers, largest first; equal ones fall through to the
    // partner's position, lowest first.
    std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
        if (a.r2 != b.r2) return std::stod(a.r2) > std::stod(b.r2);
        return a.partner_pos < b.partner_pos;
    });
    std::string expected = "#ID_A\tID_B\tR2\n";
    for (size_t k = 0; k < 10; ++k) {
        const std::string& p = ranked[k].partner;
        // ID_A is the variant of lower VCF POS.
        const bool partner_first = ranked[k].partner_pos < [&] {
            // Finds the target's own position in whichever half of a line it stands. The 0 after
            // the loop is not reached, because the lines ranked above contain the target.
            for (const std::string& line : lines_of(lines.out)) {
                const std::vector<std::string> f = fields_of(line);
                if (f[3] == "chr1_v60") return std::stol(f[2]);
                if (f[5] == "chr1_v60") return std::stol(f[4]);
            }
            return 0L;
        }();
        expected += (partner_first ? p + "\tchr1_v60" : "chr1_v60\t" + p) + "\t" + ranked[k].r2 + "\n";
    }
    const ProgramResult top =
        hapld({"pairs", vcf, "-w", "40000", "--target", "chr1_v60", "--top", "10", "--min-r2", "0", "--columns", "ID_A,ID_B,R2"});
    ASSERT_EQ(top.status, 0) << top.err;
    EXPECT_EQ(top.out, expected);
}

// ---- Pieces of a sequence ----

TEST(HapldPairsAnchors, PiecesJoinToTheWholeSequenceRun) {
    const std::string& vcf = generated_files().vcf;
    // The reference is one run over the contig. Headers are turned off in both kinds of run, as
    // the pieces' headers would otherwise end up inside the joined text.
    const ProgramResult whole = hapld({"pairs", vcf, "-r", "chr1", "-w", "30000", "--no-header", "--min-r2", "0"});
    ASSERT_EQ(whole.status, 0) << whole.err;
    std::string joined;
    // The pieces touch without a gap or an overlap, 60000 then 60001, so each first variant falls
    // into one piece. With --anchors its partner may lie past the piece's end. Without it, a pair
    // from 59000 to 61000 would belong to neither piece and the joined text would come out short.
    for (const char* piece : {"chr1:1-60000", "chr1:60001-120000", "chr1:120001-10000000"}) {
        const ProgramResult part =
            hapld({"pairs", vcf, "-r", piece, "--anchors", "-w", "30000", "--no-header", "--min-r2", "0", "-t", "2"});
        ASSERT_EQ(part.status, 0) << part.err;
        EXPECT_FALSE(part.out.empty()) << piece;
        // Joined in the order of the positions and compared as bytes, so a pair that is missing,
        // doubled or out of place at a cut makes the test fail.
        joined += part.out;
    }
    EXPECT_EQ(joined, whole.out);
}

}  // namespace

}  // namespace hapld

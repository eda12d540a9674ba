// hapld matrix and the genotype estimator, run as a user would: the genotype r matrix against
// plink 1.9's --r square, hapld pairs --estimator genotype against plink's --r table (missing
// calls included), the haplotype matrix against hapld pairs' table (--fit and --phased), the matrix of the shipped
// (real, with missing calls) example positive semi-definite and the same numbers in npy and txt
// (NumPy reads them), the .vars rows against the file's records, the same bytes for every thread
// count and for the plain build, the option errors with no file left behind, and hapld stream's
// genotype table against a count made here.
#include "hapwin_fixture_writer.hpp"
#include "run_program.hpp"

#include <htslib/vcf.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace hapld {

namespace {

// EXAMPLES_DIR has to be a macro that expands to a string literal, because it is joined to the
// file name by literal concatenation.
const std::string demo = EXAMPLES_DIR "/demo.vcf.gz";
constexpr const char* plink = "/usr/bin/plink1.9";
constexpr const char* python = "/usr/bin/python3";

// Stops at nothing but the result: a failing exit status is returned, not asserted, so that
// callers can print the program's messages with it. The limit of 300 seconds holds only for
// programs started here; the tests that fill a ProgramRun themselves keep that type's own default.
ProgramResult run(std::vector<std::string> argv, const std::string& input = "") {
    ProgramRun program;
    program.argv = std::move(argv);
    program.input = input;
    program.timeout_seconds = 300;
    return run_program(program);
}

// The argument list is taken by value, so putting the binary in front leaves the caller's vector
// as it was and the same list can be run again. The program gets empty standard input; a test that
// has to feed a stream builds its own ProgramRun.
ProgramResult hapld(std::vector<std::string> args, const char* binary = HAPLD_BIN) {
    args.insert(args.begin(), binary);
    return run(args);
}

// Empty fields between separators are kept, so column indexes stay right, but a separator at the
// very end adds no empty item: "a\n" gives one item and "a\t\tb" gives three. Empty text gives no
// items at all, so a caller that indexes [0] needs text.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> items;
    std::istringstream in(text);
    for (std::string item; std::getline(in, item, separator);) items.push_back(item);
    return items;
}

// Thanks to the getline rule in split, a file of 40 lines that ends in a newline gives 40 items,
// which is what the row counts in the tests compare with.
std::vector<std::string> lines_of(const std::string& text) { return split(text, '\n'); }

// plink 1.9 is installed by scripts/setup.sh: a machine without it has not been set up.
bool have_plink() { return std::filesystem::exists(plink); }
// This is a macro and not a function because a fatal gtest assertion returns from the function it
// stands in: inside a helper it would leave only the helper, and the test would go on without
// plink.
#define REQUIRE_PLINK() \
    ASSERT_TRUE(have_plink()) << "plink1.9 is missing: run scripts/setup.sh (Debian's plink1.9) first"

// Random VCF text with LD: each haplotype copies its allele at the locus before with
// probability 0.8, else draws one at the locus's frequency; a call is missing with `missing`,
// written phased (its haplotypes in order, "|") with `phased`.
std::string ld_vcf(int samples, int loci, double missing, uint64_t seed, double phased = 0) {
    // The whole generator state is this one number, so a seed fixes the text completely and two
    // calls with the same arguments give the same file.
    uint64_t state = seed;
    const auto uniform = [&state] {
        // A linear congruential step; unsigned 64-bit overflow wraps by definition, so the
        // sequence is the same on each platform.
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // The shift keeps the top 53 bits, as many as a double holds exactly, and the divisor is
        // 2^53, so the result lies in [0, 1) and never reaches 1.
        return static_cast<double>(state >> 11) / 9007199254740992.0;
    };
    std::string text = "##fileformat=VCFv4.2\n##contig=<ID=1,length=10000000>\n"
                       "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
                       "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
    for (int s = 0; s < samples; ++s) text += "\tS" + std::to_string(s);
    text += '\n';
    // Sample s owns entries 2s and 2s + 1. The vector outlives the locus loop, since the alleles
    // of one locus are the starting point of the next.
    std::vector<int> haplotypes(2 * static_cast<size_t>(samples), 0);
    for (int k = 0; k < loci; ++k) {
        // Frequencies run from 0.1 to 0.9, so the alternate allele may be the common one; that
        // matters for the sign of r when the two programs are compared.
        const double freq = 0.1 + 0.8 * uniform();
        // At the first locus there is nothing to copy, and the short circuit draws each allele
        // without spending a number on the choice. A redrawn allele can come out the same as
        // before.
        for (int& allele : haplotypes)
            if (k == 0 || uniform() > 0.8) allele = uniform() < freq ? 1 : 0;
        // Loci stand 1000 positions apart from position 1: v0 at 1, v39 at 39001. The contig is
        // declared with 10000000 positions, so up to 10000 loci fit on it. The regions and windows
        // in the tests are worked out from this spacing.
        text += "1\t" + std::to_string(1000 * k + 1) + "\tv" + std::to_string(k) + "\tA\tG\t.\t.\t.\tGT";
        for (int s = 0; s < samples; ++s) {
            // Only the printed call goes missing. The haplotypes keep their alleles, so the next
            // locus copies from them as usual and LD is carried across the gap.
            if (uniform() < missing) text += "\t./.";
            else {
                // With `phased` at 0 the short circuit takes no number from the generator, so the
                // draws for unphased text do not depend on this option.
                const char separator = phased > 0 && uniform() < phased ? '|' : '/';
                // A small zero-terminated string: tab, first allele, separator, second allele.
                // Haplotypes 1 and 0 without phase give "\t1/0".
                const char call[] = {'\t', static_cast<char>('0' + haplotypes[2 * s]), separator,
                                     static_cast<char>('0' + haplotypes[2 * s + 1]), 0};
                text += call;
            }
        }
        text += '\n';
    }
    return text;
}

// A whitespace-separated matrix of numbers ("nan" included).
std::vector<std::vector<double>> read_matrix(const std::string& path) {
    std::vector<std::vector<double>> rows;
    for (const std::string& line : lines_of(read_file(path))) {
        std::istringstream in(line);
        std::vector<double> row;
        for (std::string field; in >> field;) row.push_back(field == "nan" ? NAN : std::stod(field));
        // Rows are kept at whatever length their line has; nothing here checks that the matrix is
        // square, so the callers compare the sizes.
        rows.push_back(row);
    }
    return rows;
}

// Searching backwards from position 0 can match only at the start of the name, so "out" catches
// out.ld, out.vars and a leftover such as out.tmp alike. Only the folder itself is listed, not its
// subfolders, and the caller must keep other files in it from starting with the same letters.
bool no_file_with_prefix(const std::string& dir, const std::string& name) {
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().filename().string().rfind(name, 0) == 0) return false;
    return true;
}

TEST(HapldMatrix, GenotypeRIsPlinksRSquareOnAFileWithoutMissingCalls) {
    REQUIRE_PLINK();
    const std::string dir = make_temp_dir();
    const std::string text = ld_vcf(150, 40, 0, 7);
    write_file(dir + "/g.vcf", text);
    // Both programs get the same records: plink reads the plain VCF text, hapld a BCF made from
    // it.
    write_fixture(text, dir + "/g", FixtureFormat::bcf);
    const ProgramResult mine = hapld({"matrix", fixture_path(dir + "/g", FixtureFormat::bcf), "-r", "1",
                                      "--estimator", "genotype", "--stat", "r", "-o", dir + "/m"});
    ASSERT_EQ(mine.status, 0) << mine.err;
    // --keep-allele-order stops plink from swapping alleles so that the minor one comes first. A
    // swap at one locus of a pair would turn the sign of its r, and the test compares signed
    // values. --double-id uses each sample name as both family and individual ID.
    const ProgramResult theirs = run({plink, "--vcf", dir + "/g.vcf", "--double-id", "--keep-allele-order",
                                      "--r", "square", "--out", dir + "/p"});
    ASSERT_EQ(theirs.status, 0) << theirs.out << theirs.err;
    const auto a = read_matrix(dir + "/m.ld"), b = read_matrix(dir + "/p.ld");
    ASSERT_EQ(a.size(), 40u);
    ASSERT_EQ(b.size(), 40u);
    double largest = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        ASSERT_EQ(a[i].size(), b[i].size());
        for (size_t j = 0; j < a[i].size(); ++j) largest = std::max(largest, std::fabs(a[i][j] - b[i][j]));
    }
    // Both matrices are read back from rounded text, so the entries can differ in the last printed
    // digits.
    EXPECT_LE(largest, 1e-6);
    // The r² matrix is its square.
    ASSERT_EQ(hapld({"matrix", fixture_path(dir + "/g", FixtureFormat::bcf), "-r", "1", "--estimator", "genotype",
                     "--stat", "r2", "-o", dir + "/q"})
                  .status,
              0);
    const auto squared = read_matrix(dir + "/q.ld");
    // Squaring doubles the tolerance: an error e in r becomes about 2·|r|·e in r², which is at
    // most 2e because |r| does not exceed 1.
    for (size_t i = 0; i < a.size(); ++i)
        for (size_t j = 0; j < a.size(); ++j) EXPECT_NEAR(squared[i][j], b[i][j] * b[i][j], 2e-6);
}

// plink's --r table uses the samples typed at both loci, as hapld pairs does.
TEST(HapldMatrix, PairsGenotypeEstimatorIsPlinksRWithMissingCalls) {
    REQUIRE_PLINK();
    const std::string dir = make_temp_dir();
    const std::string text = ld_vcf(120, 30, 0.05, 11);
    write_file(dir + "/g.vcf", text);
    write_fixture(text, dir + "/g", FixtureFormat::vcf_tbi);
    // The 30 loci span 29000 positions, so this window takes in all pairs, and a limit of 0 keeps
    // the weak ones.
    const ProgramResult mine = hapld({"pairs", fixture_path(dir + "/g", FixtureFormat::vcf_tbi), "--estimator",
                                      "genotype", "--min-r2", "0", "-w", "1000000"});
    ASSERT_EQ(mine.status, 0) << mine.err;
    EXPECT_EQ(lines_of(mine.out)[0], "#CHROM\tPOS_A\tID_A\tREF_A\tALT_A\tPOS_B\tID_B\tREF_B\tALT_B\tN_HAP\tR2\tR");
    // The window options are set far beyond the data so that plink leaves no pair out; the count
    // of 435 below depends on it.
    const ProgramResult theirs =
        run({plink, "--vcf", dir + "/g.vcf", "--double-id", "--keep-allele-order", "--r", "--ld-window", "99999",
             "--ld-window-kb", "100000", "--ld-window-r2", "0", "--out", dir + "/p"});
    ASSERT_EQ(theirs.status, 0) << theirs.out << theirs.err;
    std::map<std::pair<std::string, std::string>, double> plink_r;
    for (const std::string& line : lines_of(read_file(dir + "/p.ld"))) {
        std::istringstream in(line);
        std::vector<std::string> f;
        for (std::string field; in >> field;) f.push_back(field);
        // plink pads its columns with spaces, hence the reading by whitespace. The seven columns
        // include the two variant IDs at 2 and 5 and r at 6; the header line is told apart by its
        // first word.
        if (f.size() == 7 && f[0] != "CHR_A") plink_r[{f[2], f[5]}] = std::stod(f[6]);
    }
    // 30 loci give 30 · 29 / 2 = 435 pairs, each listed once.
    ASSERT_EQ(plink_r.size(), 30u * 29u / 2u);
    size_t compared = 0;
    for (const std::string& line : lines_of(mine.out)) {
        if (line[0] == '#') continue;
        const auto f = split(line, '\t');
        // The key is ordered, earlier locus first, so the lookup succeeds only if both tables name
        // the two loci of a pair in the same order.
        const auto theirs_r = plink_r.find({f[2], f[6]});
        ASSERT_NE(theirs_r, plink_r.end()) << line;
        EXPECT_NEAR(std::stod(f[11]), theirs_r->second, 1e-6) << line;
        EXPECT_NEAR(std::stod(f[10]), theirs_r->second * theirs_r->second, 2e-6) << line;
        // N_HAP counts two haplotypes for each sample typed at both loci, so an odd number would
        // mean that half a sample was counted.
        EXPECT_EQ(std::stoi(f[9]) % 2, 0);
        ++compared;
    }
    // The loop shows that hapld's pairs are among plink's; the equal count shows that hapld did
    // not report fewer.
    EXPECT_EQ(compared, plink_r.size());
}

// The haplotype estimator's matrix holds the numbers of hapld pairs' table, signs included, with
// either fit and with the example's phased calls counted (half its calls are phased).
TEST(HapldMatrix, HaplotypeMatrixHoldsThePairsTable) {
    const std::string dir = make_temp_dir();
    for (const std::vector<std::string>& options : std::vector<std::vector<std::string>>{
             {"--fit", "em"}, {"--fit", "exact"}, {"--phased"}, {"--phased", "--fit", "exact"}}) {
        std::string fit;  // the options, for the messages
        for (const std::string& option : options) fit += option + " ";
        // The limit of 0 and the very wide window ask for all the pairs. The chosen columns put
        // the IDs in fields 0 and 1 and the four statistics in fields 2 to 5.
        std::vector<std::string> pairs_args = {"pairs", demo, "-r", "chr20", "--min-r2", "0", "-w", "100000000",
                                               "--columns", "ID_A,ID_B,R2,R,DPRIME,D"};
        pairs_args.insert(pairs_args.end(), options.begin(), options.end());
        const ProgramResult table = hapld(pairs_args);
        ASSERT_EQ(table.status, 0) << table.err;
        // The order must match the R2,R,DPRIME,D of --columns above, because the comparison pairs
        // stats[s] with field 2 + s.
        const char* stats[] = {"r2", "r", "dprime", "d"};
        std::map<std::string, std::vector<std::vector<std::string>>> matrices;
        for (const char* stat : stats) {
            const std::string prefix = dir + "/" + stat;
            std::vector<std::string> args = {"matrix", demo, "-r", "chr20", "--stat", stat, "-o", prefix};
            args.insert(args.end(), options.begin(), options.end());
            const ProgramResult result = hapld(args);
            ASSERT_EQ(result.status, 0) << result.err;
            // The entries stay text, so the matrix has to agree with the table digit by digit,
            // with no tolerance.
            for (const std::string& line : lines_of(read_file(prefix + ".ld")))
                matrices[stat].push_back(split(line, '\t'));
        }
        std::map<std::string, size_t> row_of;
        const auto vars = lines_of(read_file(dir + "/r.vars"));
        for (size_t k = 1; k < vars.size(); ++k) row_of[split(vars[k], '\t')[2]] = k - 1;
        ASSERT_EQ(matrices["r"].size(), vars.size() - 1);
        size_t reported = 0;
        for (const std::string& line : lines_of(table.out)) {
            if (line[0] == '#') continue;
            const auto f = split(line, '\t');
            // at() throws when the table names a locus that the matrix does not have, which fails
            // the test instead of quietly adding row 0.
            const size_t i = row_of.at(f[0]), j = row_of.at(f[1]);
            for (int s = 0; s < 4; ++s) {
                // The table lists a pair once, while the matrix holds it on both sides of the
                // diagonal; both places are checked, so symmetry is tested too.
                EXPECT_EQ(matrices[stats[s]][i][j], f[2 + s]) << fit << " " << stats[s] << " " << line;
                EXPECT_EQ(matrices[stats[s]][j][i], f[2 + s]) << fit << " " << stats[s] << " " << line;
            }
            ++reported;
        }
        // Without a lower bound an almost empty table would pass the loop above unchecked.
        EXPECT_GT(reported, 1000u);
        for (size_t i = 0; i < matrices["r"].size(); ++i) EXPECT_EQ(matrices["r"][i][i], "1.000000");
    }
}

// The shipped example is real data with missing calls: its genotype matrix is a correlation
// matrix (NumPy finds no eigenvalue below -1e-8), and npy (float64 and float32) holds the text's
// numbers.
TEST(HapldMatrix, GenotypeMatrixOfRealDataIsPositiveSemiDefiniteAndNpyMatchesText) {
    ASSERT_TRUE(std::filesystem::exists(python)) << "/usr/bin/python3 is missing: run scripts/setup.sh";
    const std::string dir = make_temp_dir();
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{"--format", "txt"}, {"--format", "npy"}, {"--format", "npy", "--dtype", "float32"}}) {
        // The last option serves as the file prefix, which gives txt.ld, npy.npy and float32.npy,
        // the names the script below opens. Another option set must end in a word not yet used, or
        // it would overwrite an earlier result.
        std::vector<std::string> args = {"matrix", demo, "-r", "chr20", "--estimator", "genotype", "-o",
                                          dir + "/" + extra.back()};
        args.insert(args.end(), extra.begin(), extra.end());
        const ProgramResult result = hapld(args);
        ASSERT_EQ(result.status, 0) << result.err;
    }
    // The script gets the folder as sys.argv[1]. Its 5e-7 is half a unit of the sixth decimal, the
    // most that rounding to text can change; its 1e-7 leaves room for rounding to float32, which
    // moves a value of size up to 1 by about 3e-8 at most. The eigenvalues are taken after the
    // loci that do not vary are cut out, because their nan entries would spoil the decomposition.
    const std::string script = R"(
import sys
import numpy as np
d = sys.argv[1]
text = np.loadtxt(d + "/txt.ld", delimiter="\t")
f64 = np.load(d + "/npy.npy")
f32 = np.load(d + "/float32.npy")
assert f64.dtype == np.float64 and f32.dtype == np.float32, (f64.dtype, f32.dtype)
n = sum(1 for line in open(d + "/txt.vars")) - 1
assert text.shape == (n, n) and f64.shape == (n, n) and f32.shape == (n, n), (text.shape, f64.shape, n)
assert np.array_equal(np.isnan(text), np.isnan(f64)) and np.array_equal(np.isnan(f32), np.isnan(f64))
# The example's pairs all count 40 haplotypes: nan only in the rows of loci whose dosage does
# not vary (every typed sample 1/1), the diagonal excepted.
af = np.array([float(line.split("\t")[5]) for line in open(d + "/txt.vars") if line[0] != "#"])
fixed = (af == 0) | (af == 1)
assert fixed.sum() >= 1
assert np.array_equal(np.isnan(f64[:, ~fixed]).any(axis=1), fixed)
assert np.isnan(f64[np.ix_(fixed, ~fixed)]).all() and not np.isnan(f64[np.ix_(~fixed, ~fixed)]).any()
assert np.nanmax(np.abs(text - f64)) <= 5e-7, np.nanmax(np.abs(text - f64))
assert np.nanmax(np.abs(f32 - f64)) <= 1e-7, np.nanmax(np.abs(f32 - f64))
assert np.array_equal(f64, f64.T, equal_nan=True) and np.all(np.diag(f64) == 1)
varying = f64[np.ix_(~fixed, ~fixed)]
smallest = np.linalg.eigvalsh(varying).min()
assert smallest >= -1e-8, smallest
print("smallest eigenvalue", smallest, "n", n)
)";
    // A failed Python assert ends the interpreter with a nonzero status and a traceback on stderr,
    // so the status alone decides and the message says which assertion it was.
    const ProgramResult checked = run({python, "-c", script, dir});
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
}

// Each .vars row is a record of the file, in the file's order, with its own N_TYPED and AF
// counted here from the GT text.
TEST(HapldMatrix, VarsRowsAreTheFilesRecords) {
    const std::string dir = make_temp_dir();
    ASSERT_EQ(hapld({"matrix", demo, "-r", "chr20:60000-400000", "-o", dir + "/m"}).status, 0);
    const auto vars = lines_of(read_file(dir + "/m.vars"));
    ASSERT_EQ(vars[0], "#CHROM\tPOS\tID\tREF\tALT\tAF\tN_TYPED");
    // Enough rows for the loop to mean something, and for rows 2 and 5 to exist for the
    // --include-ids check at the end.
    ASSERT_GT(vars.size(), 20u);
    // The file is read a second time here through htslib directly, so that the expected values do
    // not come from the program under test.
    htsFile* file = hts_open(demo.c_str(), "r");
    bcf_hdr_t* header = bcf_hdr_read(file);
    bcf1_t* record = bcf_init();
    kstring_t text = KS_INITIALIZE;
    size_t row = 1;
    // The file and the .vars rows are walked together: each record is read once, and `row` moves
    // on only when a record matches it. bcf_read gives 0 for a record and a negative value at the
    // end or on an error, and both end the loop.
    while (bcf_read(file, header, record) == 0 && row < vars.size()) {
        // htslib positions count from 0, while VCF text and the region count from 1 with both ends
        // included.
        if (record->pos + 1 < 60000 || record->pos + 1 > 400000) continue;
        // vcf_format appends to the string, so the length is reset before each record while the
        // buffer is kept for reuse.
        text.l = 0;
        vcf_format(header, record, &text);
        // The formatted line ends in a newline, which is cut off so that it does not stick to the
        // last sample's call.
        const auto f = split(std::string(text.s, text.l - 1), '\t');
        const auto v = split(vars[row], '\t');
        if (v[2] != f[2]) continue;  // a record that gives no locus
        EXPECT_EQ(v[0], f[0]);
        EXPECT_EQ(v[1], f[1]);
        EXPECT_EQ(v[3], f[3]);
        // Only the first of several alternate alleles is expected in the row.
        EXPECT_EQ(v[4], split(f[4], ',')[0]);
        int typed = 0, alts = 0;
        for (size_t s = 9; s < f.size(); ++s) {
            const std::string& gt = f[s];
            // Counts only diploid calls of alleles 0 and 1, with either separator. "./.", "0/2"
            // and a lone "1" are passed over. The length test works on the whole sample field, so
            // it needs records whose FORMAT is GT alone.
            if (gt.size() != 3 || (gt[0] != '0' && gt[0] != '1') || (gt[2] != '0' && gt[2] != '1')) continue;
            ++typed;
            alts += (gt[0] == '1') + (gt[2] == '1');
        }
        EXPECT_EQ(std::stoi(v[6]), typed) << vars[row];
        // For example, 20 typed samples with 7 alternate alleles give 7 / 40 = 0.175. The
        // tolerance is half a unit of the sixth decimal.
        EXPECT_NEAR(std::stod(v[5]), alts / (2.0 * typed), 5e-7) << vars[row];
        ++row;
    }
    // A row that matches no later record leaves `row` standing while the rest of the file goes by,
    // so wrong rows and rows out of order both end up here.
    EXPECT_EQ(row, vars.size()) << "a .vars row that is not a record of the file, in order";
    // htslib allocates the kstring's buffer with the malloc family, so it is released with free.
    free(text.s);
    bcf_destroy(record);
    bcf_hdr_destroy(header);
    hts_close(file);
    // --include-ids: the listed variants only, in the file's order whatever the list's.
    write_file(dir + "/ids", split(vars[5], '\t')[2] + "\n" + split(vars[2], '\t')[2] + "\n");
    ASSERT_EQ(hapld({"matrix", demo, "--include-ids", dir + "/ids", "-o", dir + "/i"}).status, 0);
    // The list names row 5 before row 2, yet row 2 has to come first in the output.
    EXPECT_EQ(read_file(dir + "/i.vars"), vars[0] + "\n" + vars[2] + "\n" + vars[5] + "\n");
    EXPECT_EQ(lines_of(read_file(dir + "/i.ld")).size(), 2u);
}

// Every thread count and the plain build write the same bytes, in each estimator and format;
// generated data with missing calls, half the calls phased, and enough loci for many blocks of
// rows.
TEST(HapldMatrix, ThreadsAndPlainBuildWriteTheSameBytes) {
    const std::string dir = make_temp_dir();
    write_fixture(ld_vcf(300, 700, 0.02, 5, 0.5), dir + "/g", FixtureFormat::bcf);
    const std::string input = fixture_path(dir + "/g", FixtureFormat::bcf);
    // Each variant has at least two words, which the failure message below relies on when it
    // prints options[0] and options[1].
    const std::vector<std::vector<std::string>> variants = {
        {"--estimator", "genotype"}, {"--estimator", "genotype", "--stat", "r2", "--format", "npy"},
        {"--stat", "dprime"}, {"--stat", "r", "--format", "npy", "--dtype", "float32"},
        {"--phased", "--stat", "d"}, {"--phased", "--fit", "exact", "--format", "npy"}};
    for (const auto& options : variants) {
        std::string first_ld, first_vars;
        for (const auto& [binary, threads] : std::vector<std::pair<const char*, const char*>>{
                 {HAPLD_BIN, "1"}, {HAPLD_BIN, "3"}, {HAPLD_BIN, "8"}, {HAPLD_PLAIN_BIN, "2"}}) {
            // All runs write to the same prefix, so the result has to be read before the next run
            // replaces it.
            std::vector<std::string> args = {"matrix", input, "-r", "1", "-t", threads, "-o", dir + "/m"};
            args.insert(args.end(), options.begin(), options.end());
            const ProgramResult result = hapld(args, binary);
            ASSERT_EQ(result.status, 0) << result.err;
            const bool npy = std::find(options.begin(), options.end(), "npy") != options.end();
            const std::string ld = read_file(dir + (npy ? "/m.npy" : "/m.ld"));
            const std::string vars = read_file(dir + "/m.vars");
            // The first run, one thread of the fast build, becomes the reference for the other
            // three. The strings are declared inside the outer loop, so each variant starts with a
            // reference of its own.
            if (first_ld.empty()) {
                first_ld = ld;
                first_vars = vars;
                // The header and 700 loci: none may be dropped, or the runs would be compared on
                // less data than intended.
                EXPECT_EQ(lines_of(vars).size(), 701u);
            } else {
                // Comparing inside EXPECT_TRUE keeps a failure from printing two matrices of 700
                // by 700 entries.
                EXPECT_TRUE(ld == first_ld) << binary << " -t " << threads << " " << options[0] << " " << options[1];
                EXPECT_EQ(vars, first_vars);
            }
        }
    }
}

// hapld pairs and stream with the genotype estimator: the same bytes on any thread count and in
// the plain build (which merges every pair).
TEST(HapldMatrix, GenotypeTablesAreTheSameOnThreadsAndInThePlainBuild) {
    const std::string dir = make_temp_dir();
    write_fixture(ld_vcf(200, 300, 0.03, 9), dir + "/g", FixtureFormat::bcf);
    const std::string input = fixture_path(dir + "/g", FixtureFormat::bcf);
    std::string first;
    for (const auto& [binary, threads] : std::vector<std::pair<const char*, const char*>>{
             {HAPLD_BIN, "1"}, {HAPLD_BIN, "4"}, {HAPLD_PLAIN_BIN, "1"}, {HAPLD_PLAIN_BIN, "3"}}) {
        // With loci 1000 positions apart, a window of 50000 pairs each locus with about 50
        // following ones.
        const ProgramResult result =
            hapld({"pairs", input, "--estimator", "genotype", "-w", "50000", "--min-r2", "0.01", "-t", threads}, binary);
        ASSERT_EQ(result.status, 0) << result.err;
        if (first.empty()) first = result.out;
        else EXPECT_TRUE(result.out == first) << binary << " -t " << threads;
    }
    // An empty first output would be taken as no reference yet, so the comparison above counts
    // only once this holds.
    EXPECT_GT(lines_of(first).size(), 1000u);
    const std::string stream = read_file(EXAMPLES_DIR "/stream.txt");
    std::string first_stream;
    for (const char* binary : {HAPLD_BIN, HAPLD_PLAIN_BIN}) {
        // No file is named on the command line, so the stream comes in on standard input, which
        // the hapld() helper cannot supply.
        ProgramRun program;
        program.argv = {binary, "stream", "--estimator", "genotype", "-t", "3"};
        program.input = stream;
        const ProgramResult result = run_program(program);
        ASSERT_EQ(result.status, 0) << result.err;
        if (first_stream.empty()) first_stream = result.out;
        else EXPECT_EQ(result.out, first_stream);
    }
}

TEST(HapldMatrix, OptionErrorsLeaveNoFile) {
    const std::string dir = make_temp_dir();
    write_file(dir + "/ids", "nothing_here\n");
    const std::string out = dir + "/out";
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The messages are searched for as substrings, so an entry may leave out the parts that depend
    // on the temporary folder or the input's path.
    const std::vector<Case> cases = {
        {{demo, "-r", "chr20"}, "give -o/--output PREFIX"},
        {{demo, "-o", out}, "give the loci: -r/--regions, --include-ids or both"},
        {{"-r", "chr20", "-o", out}, "no input file"},
        {{demo, demo, "-r", "chr20", "-o", out}, "one input file, not 2"},
        {{demo, "-r", "chr20", "-o", out, "--stat", "r3"}, "--stat takes r, r2, dprime or d, not 'r3'"},
        {{demo, "-r", "chr20", "-o", out, "--estimator", "genotype", "--stat", "d"}, "the genotype estimator has no D"},
        {{demo, "-r", "chr20", "-o", out, "--estimator", "plink"}, "--estimator takes haplotype or genotype"},
        {{demo, "-r", "chr20", "-o", out, "--estimator", "genotype", "--fit", "exact"}, "--fit is for the haplotype estimator"},
        {{demo, "-r", "chr20", "-o", out, "--fit", "ml"}, "--fit takes em or exact, not 'ml'"},
        {{demo, "-r", "chr20", "-o", out, "--estimator", "genotype", "--phased"}, "--phased is for the haplotype estimator"},
        {{demo, "-r", "chr20", "-o", out, "--format", "csv"}, "--format takes txt or npy, not 'csv'"},
        {{demo, "-r", "chr20", "-o", out, "--dtype", "float32"}, "--dtype is for --format npy"},
        {{demo, "-r", "chr20", "-o", out, "--format", "npy", "--dtype", "int8"}, "--dtype takes float32 or float64"},
        {{demo, "-r", "chr20", "-o", out, "--max-loci", "0"}, "--max-loci takes a whole number from 1"},
        {{demo, "-r", "chr20", "-o", out, "--max-loci", "100"}, "more than 100 loci (--max-loci): the matrix would take at least 0.1 MB"},
        {{demo, "-r", "chr21", "-o", out}, "has no sequence 'chr21'"},
        {{demo, "-r", "chr20", "-o", out, "-s", "NA10001,nobody"}, "sample 'nobody' is not in"},
        {{demo, "-r", "chr20", "-o", out, "--maf", "0.7"}, "--maf takes a number from 0 to 0.5"},
        {{demo, "-r", "chr20", "-o", out, "-t", "0"}, "--threads takes a whole number"},
        {{dir + "/absent.vcf.gz", "-r", "chr20", "-o", out}, "cannot open"},
        {{demo, "-r", "chr20", "-o", dir + "/no/such/folder/out"}, "hapld matrix: "},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"matrix"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProgramResult result = hapld(args);
        EXPECT_EQ(result.status, 1) << c.message;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        // Any line may carry the program's prefix, not just the first, since htslib can write
        // lines of its own to stderr when a file fails to open.
        const auto said = lines_of(result.err);
        EXPECT_TRUE(std::any_of(said.begin(), said.end(),
                                [](const std::string& line) { return line.rfind("hapld matrix: ", 0) == 0; }))
            << result.err;
        // The folder is shared by all the cases, so a file left by one would also make the
        // following ones fail; the first failure is the one to look at.
        EXPECT_TRUE(no_file_with_prefix(dir, "out")) << c.message;
    }
    // --max-loci is the most allowed: the example's 195 loci pass at 195.
    const ProgramResult at_limit = hapld({"matrix", demo, "-r", "chr20", "-o", out, "--max-loci", "195"});
    EXPECT_EQ(at_limit.status, 0) << at_limit.err;
    // The header line and 195 loci.
    EXPECT_EQ(lines_of(read_file(out + ".vars")).size(), 196u);
    const ProgramResult over = hapld({"matrix", demo, "-r", "chr20", "-o", dir + "/over", "--max-loci", "194"});
    EXPECT_EQ(over.status, 1);
    EXPECT_NE(over.err.find("more than 194 loci"), std::string::npos) << over.err;
    EXPECT_TRUE(no_file_with_prefix(dir, "over"));
    // The genotype estimator's table has no D columns in pairs and stream either.
    const ProgramResult pairs = hapld({"pairs", demo, "--estimator", "genotype", "--columns", "CHROM,POS_A,DPRIME"});
    EXPECT_EQ(pairs.status, 1);
    EXPECT_NE(pairs.err.find("the genotype estimator has no DPRIME column"), std::string::npos) << pairs.err;
    const ProgramResult stream = hapld({"stream", "--estimator", "genotype", EXAMPLES_DIR "/stream.txt"});
    ASSERT_EQ(stream.status, 0) << stream.err;
    // The header has no DPRIME or D column when no columns are asked for; naming such a column is
    // refused, as the pairs run above shows.
    EXPECT_EQ(lines_of(stream.out)[0], "#PARTITION\tGROUP\tPOS_A\tPOS_B\tN_HAP\tR2\tR");
    EXPECT_EQ(hapld({"stream", "--estimator", "dosage"}).status, 1);
    const ProgramResult phased = hapld({"pairs", demo, "--estimator", "genotype", "--phased"});
    EXPECT_EQ(phased.status, 1);
    EXPECT_NE(phased.err.find("--phased is for the haplotype estimator"), std::string::npos) << phased.err;
}

// hapld stream --estimator genotype: each line's R is the correlation of the a-allele counts
// over the persons typed at both loci, counted here from the records.
TEST(HapldMatrix, TooManyLociAreRefusedAsTheRecordsAreRead) {
    // 3000 loci, damaged near the end: a run that reads the whole region fails there, so a
    // refusal of --max-loci shows that the reading stopped at the first locus too many.
    const std::string dir = make_temp_dir();
    const std::string base = dir + "/large";
    // 3000 records at 50 to a block make about 60 blocks, which is why more than 50 are required
    // below.
    write_fixture(ld_vcf(30, 3000, 0, 5), base, FixtureFormat::bcf, {.records_per_block = 50});
    const std::string file = fixture_path(base, FixtureFormat::bcf);
    const std::vector<long> blocks = bgzf_block_offsets(file);
    ASSERT_GT(blocks.size(), 50u);
    // The third block from the end lies far behind the 101st locus, where a run limited to 100
    // loci has to stop, but still within what a run over the whole region reads.
    corrupt_bgzf_block(file, blocks[blocks.size() - 3]);
    const std::string refusal = "hapld matrix: more than 100 loci (--max-loci): the matrix would take at least 0.1 MB; "
                                "give --max-loci to allow more\n";
    for (const char* binary : {HAPLD_BIN, HAPLD_PLAIN_BIN}) {
        // This run proves that the damage is noticed. Without it, a refusal in the runs below
        // would say nothing about how far they had read.
        const ProgramResult whole = hapld({"matrix", file, "-r", "1", "-o", dir + "/whole"}, binary);
        EXPECT_EQ(whole.status, 1) << binary;
        EXPECT_NE(whole.err.find("Error reading file"), std::string::npos) << binary << ": " << whole.err;
        // One region, and two whose loci together pass the limit (positions 1000 k + 1: 60, then 2940).
        for (const char* regions : {"1", "1:1-60000,1:60001-3000000"}) {
            const ProgramResult over =
                hapld({"matrix", file, "-r", regions, "-o", dir + "/over", "--max-loci", "100"}, binary);
            EXPECT_EQ(over.status, 1) << binary << " " << regions;
            // The whole of stderr is compared, not a part of it: a reading error would add a
            // message of its own, so equality shows that the damaged block was not reached.
            EXPECT_EQ(over.err, refusal) << binary << " " << regions;
        }
        // The limit counts the loci of every region: 60 and 40 are the most allowed.
        const ProgramResult at_limit =
            hapld({"matrix", file, "-r", "1:1-60000,1:60001-100000", "-o", dir + "/at", "--max-loci", "100"}, binary);
        // The second region ends at 100000, so it holds the loci at 60001 to 99001, which are 40;
        // the next one stands at 100001. The total equals the limit and must pass.
        EXPECT_EQ(at_limit.status, 0) << binary << ": " << at_limit.err;
        EXPECT_EQ(lines_of(read_file(dir + "/at.vars")).size(), 101u) << binary;
    }
    EXPECT_TRUE(no_file_with_prefix(dir, "whole"));
    EXPECT_TRUE(no_file_with_prefix(dir, "over"));
}

TEST(HapldMatrix, StreamGenotypeEstimatorIsTheCorrelationOfTheRecords) {
    const std::string input = read_file(EXAMPLES_DIR "/stream.txt");
    // group position aux partition person genotype
    std::map<std::tuple<std::string, std::string, int>, std::map<std::string, int>> doses;
    for (const std::string& line : lines_of(input)) {
        std::istringstream in(line);
        std::string group, position, aux, partition, person, genotype;
        // A line with fewer than six fields gives no record and is skipped.
        if (!(in >> group >> position >> aux >> partition >> person >> genotype)) continue;
        // The dose stays -1 for a genotype other than these four spellings, and such a person is
        // left out at this locus, as if not typed.
        int dose = -1;
        if (genotype == "AA") dose = 0;
        else if (genotype == "Aa" || genotype == "aA") dose = 1;
        else if (genotype == "aa") dose = 2;
        // The key puts the partition before the group, as the output columns do, although the
        // input lists the group first. A person listed twice at a locus keeps the last dose.
        if (dose >= 0) doses[{partition, group, std::stoi(position)}][person] = dose;
    }
    ProgramRun program;
    // A limit of 0 also brings in the weakly correlated pairs, so more lines can be checked.
    program.argv = {HAPLD_BIN, "stream", "--estimator", "genotype", "--min-r2", "0", "-t", "2"};
    program.input = input;
    const ProgramResult table = run_program(program);
    ASSERT_EQ(table.status, 0) << table.err;
    size_t checked = 0;
    for (const std::string& line : lines_of(table.out)) {
        if (line[0] == '#') continue;
        const auto f = split(line, '\t');
        // at() throws if the table reports a locus for which no dose was read.
        const auto& a = doses.at({f[0], f[1], std::stoi(f[2])});
        const auto& b = doses.at({f[0], f[1], std::stoi(f[3])});
        double n = 0, x = 0, y = 0, xx = 0, yy = 0, xy = 0;
        for (const auto& [person, dose] : a) {
            const auto other = b.find(person);
            // Only persons with a dose at both loci enter the sums, so n differs from pair to
            // pair.
            if (other == b.end()) continue;
            n += 1, x += dose, y += other->second, xx += dose * dose, yy += other->second * other->second,
                xy += dose * other->second;
        }
        // Pearson's correlation written with sums. Doses 0, 1, 2 against 0, 1, 1 give n = 3, x =
        // 3, y = 2, xx = 5, yy = 2, xy = 3, so r = (9 - 6) / sqrt(6 · 2) = 0.866.
        const double r = (n * xy - x * y) / std::sqrt((n * xx - x * x) * (n * yy - y * y));
        EXPECT_NEAR(std::stod(f[6]), r, 1e-6) << line;
        EXPECT_EQ(std::stoi(f[4]), 2 * static_cast<int>(n)) << line;
        ++checked;
    }
    // Guards against a table so short that the loop above would have compared next to nothing.
    EXPECT_GT(checked, 10u);
}

}  // namespace

}  // namespace hapld

// The fast build of hapwin (bit planes, skipped EM, deferred decoding in the target modes,
// hashed include list, its own number formatting, threads) against the plain build, byte for
// byte, on random data read in every format and under every kind of option, with every thread
// count and kernel choice of thread_runs.hpp; and on inputs that fail part-way.
#include "hapwin_dataset.hpp"
#include "hapwin_fixture_writer.hpp"
#include "run_program.hpp"
#include "thread_runs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace hapld {

namespace {

constexpr int samples = 60;

// Loci in decaying LD on two contigs, with missing calls, phased calls, indels, records with
// a second alternate allele, a target identifier that occurs twice, and an all-reference
// record carrying the identifier of a later target (rejected, so not the target).
Dataset random_data(uint32_t seed) {
    std::mt19937 rng(seed);
    Dataset d;
    d.samples = sample_names(samples);
    for (const char* chrom : {"chr1", "chr2"}) {
        int64_t pos = 1000 + rng() % 500;
        for (int k = 0; k < 150; ++k) {
            Variant v = linked_snp(samples, pos, numbered(std::string(chrom) + "_v", k), seed * 1000 + k, chrom);
            // Nearby loci share more of their LD: every 10th locus draws fresh haplotypes.
            const int noise = 3 + static_cast<int>(rng() % 30);
            for (std::string& gt : v.gts) {
                const int roll = static_cast<int>(rng() % 100);
                if (roll < 2) gt = "./.";
                else if (roll < 3) gt = "0/.";
                else if (roll < noise) gt = rng() % 2 ? "0|1" : "1|1";
                else if (roll < noise + 10 && gt[1] == '/') gt[1] = '|';
            }
            const int kind = static_cast<int>(rng() % 20);
            if (kind == 0) v.alt = "GT";                          // indel: its position is one more
            if (kind == 1) {
                v.alt = "G,T";                                    // a second alternate allele
                for (size_t s = 0; s < v.gts.size(); s += 7) v.gts[s] = "0/2";
            }
            if (k == 40 || k == 75) v.id = std::string(chrom) + "_twice";
            if (k == 60) {
                v.id = std::string(chrom) + "_late";
                for (std::string& gt : v.gts) gt = "0/0";
            }
            if (k == 100) v.id = std::string(chrom) + "_late";
            // Lines whose calls are not all two single-character alleles, or whose FORMAT is
            // not GT alone, or that do not parse: read the long way, or skipped.
            const int64_t vcf_pos = v.pos;
            const auto line = [&](const std::string& format, const std::vector<std::string>& calls,
                                  const std::string& info) {
                std::string text = std::string(chrom) + "\t" + std::to_string(vcf_pos) + "\t" + v.id + "\tA\tG\t.\t.\t" + info + "\t" + format;
                for (const std::string& call : calls) text += "\t" + call;
                return text;
            };
            std::vector<std::string> calls = v.gts;
            if (k == 20) {
                for (std::string& call : calls) call += ":7";
                v.raw = line("GT:DP", calls, ".");
            } else if (k == 30) {
                calls[5] = "1";  // a haploid call in a diploid record
                v.raw = line("GT", calls, ".");
            } else if (k == 50) {
                calls[9] = "0/1/1";  // a triploid call: the record is not diploid
                v.raw = line("GT", calls, ".");
            } else if (k == 90) {
                calls.pop_back();  // a sample column short
                v.raw = line("GT", calls, ".");
            } else if (k == 130) {
                calls[3] = "1|.";
                calls[4] = ".";
                v.raw = line("GT", calls, ".");
            } else if (k == 110) {
                calls[1] = "0/1/1";  // triploid in S2 alone: diploid where the selection drops S2
                v.raw = line("GT", calls, ".");
            } else if (k == 140) {
                v.raw = line("GT", calls, ".");
                v.raw[v.raw.size() / 2] = '\0';  // a NUL byte: the line does not parse
            }
            if (k == 120) {
                // Alleles up to 70: GT needs 16 bits.
                for (int a = 2; a <= 70; ++a) v.alt += ",G";
                v.gts[6] = "0/70";
            }
            d.variants.push_back(v);
            pos += 200 + static_cast<int64_t>(rng() % 3000);
        }
    }
    return d;
}

struct Files {
    std::string dir;
    std::vector<std::string> paths;  // one per format
};

const Files& files() {
    static const Files f = [] {
        Files f;
        f.dir = make_temp_dir();
        const std::string text = vcf_text(random_data(7));
        for (FixtureFormat format : {FixtureFormat::vcf_tbi, FixtureFormat::vcf_csi, FixtureFormat::bcf}) {
            const std::string base = f.dir + "/data_" + format_name(format);
            write_fixture(text, base, format);
            f.paths.push_back(fixture_path(base, format));
        }
        write_file(f.dir + "/include.txt", "chr1_v3\nchr1_v10\nchr1_v41\nchr1_v44\nchr1_v50\nchr1_v76\nchr1_v80\n");
        std::string names;
        for (int s = 10; s <= 60; s += 2) names += numbered("S", s) + "\n";
        write_file(f.dir + "/samples.txt", names);
        return f;
    }();
    return f;
}

// A position that the records of this data hold: the 45th locus of chr1 (as hapwin counts).
std::string target_position() {
    const Dataset d = random_data(7);
    return std::to_string(expected_position(d.variants[45]));
}

std::vector<std::vector<std::string>> option_sets() {
    // Sample lists of 30 and 26 of the 60 samples, so that pairs keep at least 40 haplotypes.
    std::string list = "S1";
    for (int s = 3; s <= 60; s += 2) list += "," + numbered("S", s);
    const std::string dir = "@DIR";  // files().dir, put in when a set runs
    std::vector<std::vector<std::string>> sets = {
        {"-r", "chr1", "-s", "1", "-w", "20000"},
        {"-r", "chr1", "-s", "1", "-w", "0"},
        {"-r", "chr1:30000-200000", "-s", "1", "-w", "5000"},
        {"-r", "chr1", "-s", "1", "-w", "20000", "-l", list},
        {"-r", "chr1", "-s", "1", "-w", "20000", "-l", dir + "/samples.txt"},
        {"-r", "chr1", "-s", "1", "-w", "50000", "-n", dir + "/include.txt"},
        {"-r", "chr1", "-s", "1", "-v", "chr1_twice", "-w", "30000"},
        {"-r", "chr1", "-s", "1", "-v", "chr1_twice", "-w", "1000000"},
        {"-r", "chr1", "-s", "1", "-v", "chr1_twice", "-w", "0"},
        {"-r", "chr1", "-s", "1", "-v", "chr1_twice", "-w", "-5"},
        {"-r", "chr1", "-s", "1", "-v", "chr1_late", "-w", "40000"},
        {"-r", "chr1", "-s", "1", "-v", "chr1_late", "-w", "40000", "-l", list},
        {"-r", "chr1", "-s", "1", "-v", "chr1_twice", "-w", "40000", "-n", dir + "/include.txt"},
        {"-r", "chr1", "-s", "1", "-v", "chr1_v5", "-w", "25000"},
        {"-r", "chr1", "-s", "1", "-v", "chr1_v149", "-w", "25000"},
        {"-r", "chr1", "-s", "1", "-v", "absent", "-w", "25000"},
        {"-r", "chr1", "-s", "1", "-p", target_position(), "-w", "25000"},
        {"-r", "chr1,chr2", "-s", "2", "-v", "chr2_twice"},
        {"-r", "chr2,chr1", "-s", "2", "-v", "chr2_late"},
        {"-r", "chr1:1-60000,chr2", "-s", "2"},
        // Other reporting limits: every pair of 40 haplotypes, only strong ones, only r² of 1.
        {"-r", "chr1", "-s", "1", "-w", "20000", "--min-r2", "0"},
        {"-r", "chr1", "-s", "1", "-w", "20000", "-l", list, "--min-r2", "0.2"},
        {"-r", "chr1", "-s", "1", "-v", "chr1_twice", "-w", "1000000", "--min-r2", "0"},
        {"-r", "chr1", "-s", "1", "-w", "50000", "--min-r2=1"},
        // Limits near 0: only r² of 0 is left out, which the EM-skip test must not widen to
        // the r² of some 1e-30 that rounding gives pairs with a D of 0 at both extreme phases.
        {"-r", "chr1", "-s", "1", "-w", "20000", "--min-r2", "1e-300"},
        {"-r", "chr1", "-s", "1", "-w", "20000", "-l", list, "--min-r2", "4.9e-324"},
    };
    return sets;
}

// The options of a set with the data folder in place of @DIR.
std::vector<std::string> resolved(std::vector<std::string> options) {
    for (std::string& option : options)
        if (option.rfind("@DIR", 0) == 0) option.replace(0, 4, files().dir);
    return options;
}

// Standard error without htslib's own diagnostics: in the target modes the fast build never
// parses the lines it cannot need, so htslib has nothing to say about them.
std::string own_messages(const std::string& err) {
    std::string kept;
    size_t start = 0;
    while (start < err.size()) {
        size_t end = err.find('\n', start);
        end = end == std::string::npos ? err.size() : end + 1;
        const std::string line = err.substr(start, end - start);
        if (line.rfind("[E::", 0) != 0 && line.rfind("[W::", 0) != 0) kept += line;
        start = end;
    }
    return kept;
}

class HapwinTwins : public testing::TestWithParam<std::tuple<size_t, int>> {};

TEST_P(HapwinTwins, FastAndPlainPrintTheSameBytes) {
    const std::vector<std::string> options = resolved(option_sets()[std::get<0>(GetParam())]);
    const Files& f = files();
    for (const std::string& path : f.paths) {
        // Multi-region sets name the same file once per region.
        const bool two = options[1].find(',') != std::string::npos;
        std::vector<std::string> args = {"-f", two ? path + "," + path : path};
        args.insert(args.end(), options.begin(), options.end());
        ProgramRun plain{{HAPWIN_PLAIN_BIN}, "", "", ""};
        plain.argv.insert(plain.argv.end(), args.begin(), args.end());
        const ProgramResult b = run_program(plain);
        for (const FastRun& mode : fast_runs(std::get<1>(GetParam()))) {
            SCOPED_TRACE(fast_run_name(mode));
            ProgramRun fast{fast_command(mode, HAPWIN_BIN), "", "", ""};
            fast.argv.insert(fast.argv.end(), args.begin(), args.end());
            const ProgramResult a = run_program(fast);
            EXPECT_EQ(a.status, b.status) << path;
            EXPECT_EQ(own_messages(a.err), own_messages(b.err)) << path;
            // Window mode reads every line, so there even htslib's lines must agree.
            const bool target_mode = std::find(options.begin(), options.end(), "-v") != options.end() ||
                                     std::find(options.begin(), options.end(), "-p") != options.end();
            if (!target_mode) {
                EXPECT_EQ(a.err, b.err) << path;
            }
            ASSERT_EQ(a.out, b.out) << path;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Options, HapwinTwins,
                         testing::Combine(testing::Range<size_t>(0, option_sets().size()), testing::ValuesIn(thread_counts)),
                         [](const testing::TestParamInfo<HapwinTwins::ParamType>& info) {
                             return std::to_string(std::get<0>(info.param)) + "_threads" + std::to_string(std::get<1>(info.param));
                         });

// Threads write the one-thread bytes wherever standard output goes: a new file, a file opened
// to append (where pwrite-like writes at an offset would land at the end), a file opened at an
// offset whose bytes before and after the lines stay, and a pipe.
TEST(HapwinTwinsData, ThreadsWriteTheSameBytesToFilesAndPipes) {
    const std::string dir = make_temp_dir();
    Dataset d;
    d.samples = sample_names(40);
    for (int k = 0; k < 300; ++k) d.variants.push_back(linked_snp(40, 1000 + 50 * k, numbered("chr1_v", k), 500 + k));
    write_fixture(vcf_text(d), dir + "/data", FixtureFormat::bcf);
    const std::vector<std::string> args = {"-f", fixture_path(dir + "/data", FixtureFormat::bcf), "-r", "chr1",
                                           "-s", "1", "-w", "100000000", "--min-r2", "0"};
    ProgramRun plain{{HAPWIN_PLAIN_BIN}, "", "", ""};
    plain.argv.insert(plain.argv.end(), args.begin(), args.end());
    const ProgramResult reference = run_program(plain);
    ASSERT_EQ(reference.status, 0) << reference.err;
    const std::string& lines = reference.out;
    ASSERT_GT(lines.size(), 8u << 16);  // many buffers
    const std::string trailing(lines.size() + 100000, 'z');
    struct Destination {
        const char* name;
        std::string script;  // runs "$0" "$@" with its output to `out`
        std::string expected;
    };
    const Destination destinations[] = {
        {"a file", "\"$0\" \"$@\" > out", lines},
        {"a file to append to", "printf 'x\\n' > out && \"$0\" \"$@\" >> out", "x\n" + lines},
        {"a file at an offset", "head -c " + std::to_string(trailing.size()) +
                                    " /dev/zero | tr '\\0' z > out && { printf x; \"$0\" \"$@\"; printf end; } 1<> out",
         "x" + lines + "end" + trailing.substr(lines.size() + 4)},
        {"a pipe", "\"$0\" \"$@\" | cat > out", lines},
    };
    for (const Destination& d : destinations) {
        for (const int threads : thread_counts) {
            ProgramRun run{{"/bin/sh", "-c", d.script, HAPWIN_BIN}, "", "", dir};
            run.argv.insert(run.argv.end(), args.begin(), args.end());
            run.argv.insert(run.argv.end(), {"--threads", std::to_string(threads)});
            const ProgramResult result = run_program(run);
            EXPECT_EQ(result.status, reference.status) << d.name << " on " << threads << ": " << result.err;
            EXPECT_TRUE(read_file(dir + "/out") == d.expected) << d.name << " on " << threads << " threads";
        }
    }
}

// Enough samples that a batch of records read ahead is decoded in several parts on the pool
// (the data above, of 60 samples, decodes each batch in one).
TEST(HapwinTwinsData, ManySamplesDecodeInParts) {
    constexpr int many = 2200;
    std::mt19937 rng(17);
    Dataset d;
    d.samples = sample_names(many);
    int64_t pos = 1000;
    for (int k = 0; k < 200; ++k) {
        Variant v = linked_snp(many, pos, numbered("chr1_v", k), 9000 + k);
        for (std::string& gt : v.gts)
            if (rng() % 50 == 0) gt = "./.";
        d.variants.push_back(v);
        pos += 100 + static_cast<int64_t>(rng() % 400);
    }
    const std::string dir = make_temp_dir();
    const std::string text = vcf_text(d);
    for (FixtureFormat format : {FixtureFormat::vcf_tbi, FixtureFormat::bcf}) {
        const std::string base = dir + "/many_" + format_name(format);
        write_fixture(text, base, format);
        const std::vector<std::string> args = {"-f", fixture_path(base, format), "-r", "chr1", "-s", "1", "-w", "20000"};
        ProgramRun plain{{HAPWIN_PLAIN_BIN}, "", "", ""};
        plain.argv.insert(plain.argv.end(), args.begin(), args.end());
        const ProgramResult b = run_program(plain);
        ASSERT_EQ(b.status, 0);
        ASSERT_FALSE(b.out.empty());
        for (int threads : thread_counts) {
            ProgramRun fast{fast_command({threads, nullptr}, HAPWIN_BIN), "", "", ""};
            fast.argv.insert(fast.argv.end(), args.begin(), args.end());
            const ProgramResult a = run_program(fast);
            EXPECT_EQ(a.status, 0) << format_name(format) << ", " << threads << " threads";
            EXPECT_EQ(a.out, b.out) << format_name(format) << ", " << threads << " threads";
        }
    }
}

TEST(HapwinTwinsData, MostOptionSetsReportPairs) {
    // Equal outputs prove little when they are empty: most sets must report something.
    const Files& f = files();
    size_t with_lines = 0;
    const auto sets = option_sets();
    for (const auto& set : sets) {
        const std::vector<std::string> options = resolved(set);
        const bool two = options[1].find(',') != std::string::npos;
        ProgramRun run{{HAPWIN_BIN, "-f", two ? f.paths[2] + "," + f.paths[2] : f.paths[2]}, "", "", ""};
        run.argv.insert(run.argv.end(), options.begin(), options.end());
        if (!run_program(run).out.empty()) ++with_lines;
    }
    EXPECT_GE(with_lines, sets.size() - 2);
}

// Inputs that fail part-way, after a run has printed a good part of its lines: a threaded run
// must print the same lines, the same messages and end with the same status as one thread.
// Many loci close together on one contig, each with a few dozen partners within 5000: a window
// run prints about 1.7 MB.
constexpr int long_loci = 1500;
constexpr int damaged_locus = 1000;  // its BGZF block is damaged

Dataset long_data() {
    std::mt19937 rng(11);
    Dataset d;
    d.samples = sample_names(samples);
    int64_t pos = 1000;
    for (int k = 0; k < long_loci; ++k) {
        Variant v = linked_snp(samples, pos, numbered("chr1_v", k), 5000 + k);
        for (std::string& gt : v.gts) {
            const int roll = static_cast<int>(rng() % 100);
            if (roll < 2) gt = "./.";
            else if (roll < 8) gt = rng() % 2 ? "0|1" : "1|1";
        }
        d.variants.push_back(v);
        pos += 100 + static_cast<int64_t>(rng() % 300);
    }
    return d;
}

// The long data as VCF.gz with .tbi (format 0) or BCF (format 1), intact or with the block of
// one record damaged; each file is written when a case first needs it.
const std::string& long_file(int format, bool damaged) {
    static std::map<std::pair<int, bool>, std::string> paths;
    static const std::string dir = make_temp_dir();
    static const std::string text = vcf_text(long_data());
    auto found = paths.find({format, damaged});
    if (found != paths.end()) return found->second;
    const FixtureFormat fixture_format = format == 0 ? FixtureFormat::vcf_tbi : FixtureFormat::bcf;
    const std::string base = dir + (damaged ? "/damaged" : "/long");
    write_fixture(text, base, fixture_format, {.block_per_record = damaged});
    const std::string path = fixture_path(base, fixture_format);
    if (damaged) {
        // One block per record after the first, then the end-of-file block: count from the end.
        const std::vector<long> blocks = bgzf_block_offsets(path);
        corrupt_bgzf_block(path, blocks.at(blocks.size() - 1 - (long_loci - damaged_locus)));
    }
    return paths.emplace(std::make_pair(format, damaged), path).first->second;
}

// The -n list of the long data: two loci of every three.
const std::string& long_include() {
    static const std::string path = [] {
        std::string ids;
        for (int k = 0; k < long_loci; ++k)
            if (k % 3 != 1) ids += numbered("chr1_v", k) + "\n";
        const std::string path = make_temp_dir() + "/include.txt";
        write_file(path, ids);
        return path;
    }();
    return path;
}

enum class Failure { damaged_block, full_device, size_limit };

struct FailingCase {
    const char* name;
    Failure failure;
    int format;                        // 0 VCF.gz, 1 BCF
    std::vector<std::string> options;  // after -f FILE; @INCLUDE names the -n list
    size_t min_bytes;                  // the one-thread run prints at least this much before failing
    int status = 1;                    // that run's status: 0 where the damage is never read
};

std::ostream& operator<<(std::ostream& os, const FailingCase& c) { return os << c.name; }

std::vector<FailingCase> failing_cases() {
    std::string list = "S1";
    for (int s = 3; s <= samples; s += 2) list += "," + numbered("S", s);
    const std::vector<std::string> window = {"-r", "chr1", "-s", "1", "-w", "5000"};
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> options = window;
        options.insert(options.end(), more.begin(), more.end());
        return options;
    };
    // The files are written only when a case runs; the loci's positions are known before.
    const Dataset d = long_data();
    const auto position = [&](int locus) { return std::to_string(d.variants[static_cast<size_t>(locus)].pos); };
    return {
        {"damaged_block_window_vcf", Failure::damaged_block, 0, window, 300000},
        {"damaged_block_window_bcf", Failure::damaged_block, 1, window, 300000},
        {"damaged_block_samples_bcf", Failure::damaged_block, 1, with({"-l", list}), 300000},
        {"damaged_block_include_vcf", Failure::damaged_block, 0, with({"-n", "@INCLUDE"}), 200000},
        // The target modes print once the target's window has been read: a failure within it
        // comes before any line.
        {"damaged_block_target_window_vcf", Failure::damaged_block, 0,
         {"-r", "chr1", "-s", "1", "-w", "1000000", "-v", numbered("chr1_v", damaged_locus - 300)}, 0},
        {"damaged_block_target_window_bcf", Failure::damaged_block, 1,
         {"-r", "chr1", "-s", "1", "-w", "1000000", "-p", position(damaged_locus - 300)}, 0},
        // Above -s 1 the window spans everything: lines come only at the end, and the damage in
        // the second region comes first.
        {"damaged_block_two_regions_bcf", Failure::damaged_block, 1,
         {"-r", "chr1:1-" + position(200) + ",chr1:" + position(damaged_locus - 100) + "-" + position(damaged_locus + 100),
          "-s", "2"}, 0},
        // Damage that one thread never reads, past the target's window or past the region, must
        // stay unread by threads reading ahead: the complete result and status 0.
        {"damage_past_target_window_vcf", Failure::damaged_block, 0,
         {"-r", "chr1", "-s", "1", "-w", "20000", "-v", numbered("chr1_v", damaged_locus - 150)}, 2000, 0},
        {"damage_past_target_window_bcf", Failure::damaged_block, 1,
         {"-r", "chr1", "-s", "1", "-w", "20000", "-p", position(damaged_locus - 150)}, 2000, 0},
        {"damage_past_region_vcf", Failure::damaged_block, 0,
         {"-r", "chr1:1-" + position(damaged_locus - 10), "-s", "1", "-w", "5000"}, 300000, 0},
        {"damage_past_region_bcf", Failure::damaged_block, 1,
         {"-r", "chr1:1-" + position(damaged_locus - 10), "-s", "1", "-w", "5000"}, 300000, 0},
        {"full_device_window_vcf", Failure::full_device, 0, window, 0},
        {"full_device_window_bcf", Failure::full_device, 1, window, 0},
        {"size_limit_window_vcf", Failure::size_limit, 0, window, 300000},
        {"size_limit_samples_bcf", Failure::size_limit, 1, with({"-l", list}), 300000},
    };
}

constexpr int size_limit_kb = 400;

ProgramResult run_failing(const FailingCase& c, std::vector<std::string> argv) {
    // One file for each region.
    const std::string& path = long_file(c.format, c.failure == Failure::damaged_block);
    const bool two = c.options[1].find(',') != std::string::npos;
    argv.insert(argv.end(), {"-f", two ? path + "," + path : path});
    for (const std::string& option : c.options) argv.push_back(option == "@INCLUDE" ? long_include() : option);
    ProgramRun run{argv, "", "", ""};
    if (c.failure == Failure::full_device) run.stdout_path = "/dev/full";
    if (c.failure == Failure::size_limit) {
        run.argv = with_file_size_limit(size_limit_kb, argv);
        run.stdout_path = make_temp_dir() + "/out";
    }
    ProgramResult result = run_program(run);
    if (c.failure == Failure::size_limit) result.out = read_file(run.stdout_path);
    return result;
}

class HapwinTwinsFailing : public testing::TestWithParam<std::tuple<FailingCase, int>> {};

TEST_P(HapwinTwinsFailing, FastFailsWherePlainFails) {
    const FailingCase& c = std::get<0>(GetParam());
    const ProgramResult plain = run_failing(c, {HAPWIN_PLAIN_BIN});
    // The case must fail (or not) as intended, and where it prints, print much: lines lost or
    // reordered by a threaded run show.
    ASSERT_EQ(plain.status, c.status) << plain.err;
    if (c.status != 0) {
        ASSERT_NE(plain.err, "");
    }
    ASSERT_GE(plain.out.size(), c.min_bytes) << "too little output before the failure to catch lost lines";
    for (const FastRun& mode : fast_runs(std::get<1>(GetParam()))) {
        SCOPED_TRACE(fast_run_name(mode));
        const ProgramResult fast = run_failing(c, fast_command(mode, HAPWIN_BIN));
        EXPECT_EQ(fast.status, plain.status);
        EXPECT_EQ(fast.err, plain.err);
        EXPECT_TRUE(fast.out == plain.out) << "outputs differ: " << fast.out.size() << " bytes from the fast build, "
                                           << plain.out.size() << " from the plain one";
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, HapwinTwinsFailing,
                         testing::Combine(testing::ValuesIn(failing_cases()), testing::ValuesIn(thread_counts)),
                         [](const testing::TestParamInfo<HapwinTwinsFailing::ParamType>& info) {
                             return std::string(std::get<0>(info.param).name) + "_threads" + std::to_string(std::get<1>(info.param));
                         });

}  // namespace

}  // namespace hapld

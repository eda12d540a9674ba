// Runs on several threads that fail, or may: damaged BGZF containers read by hapwin, and
// threads that cannot all be started. `--threads` promises the one-thread bytes, messages and
// status for every input; each run has a watchdog, so that a hang fails its case instead of
// the whole test.
#include "damaged_files.hpp"
#include "hapwin_dataset.hpp"
#include "hapwin_fixture_writer.hpp"
#include "run_program.hpp"
#include "thread_runs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace hapld {

namespace {

constexpr double watchdog_seconds = 10;

struct Files {
    std::string dir;
    std::string intact[2];  // VCF.gz, BCF
    std::map<std::pair<Damage, int>, std::string> damaged;
};

Files& files() {
    static Files f = [] {
        Files made;
        made.dir = make_temp_dir();
        made.intact[0] = write_intact(made.dir, FixtureFormat::vcf_tbi);
        made.intact[1] = write_intact(made.dir, FixtureFormat::bcf);
        return made;
    }();
    return f;
}

// The damaged copy, written when a case first needs it.
const std::string& damaged_file(Damage damage, int format) {
    Files& f = files();
    const auto found = f.damaged.find({damage, format});
    if (found != f.damaged.end()) return found->second;
    return f.damaged.emplace(std::make_pair(damage, format), write_damaged(f.dir, f.intact[format], damage))
        .first->second;
}

// What a one-thread run does where it reads every block (the whole sequence in window mode).
struct OneThread {
    int status;
    bool error_reading;  // its only message is `Error reading file F`
};

struct DamageRow {
    Damage damage;
    std::optional<OneThread> whole_read;
    // A region reaching the damage fails on every option set (all reach this one).
    bool fails_everywhere = false;
};

std::ostream& operator<<(std::ostream& os, const DamageRow& row) { return os << damage_name(row.damage); }

const std::vector<DamageRow>& damage_rows() {
    static const std::vector<DamageRow> rows = {
        {Damage::cut_in_third_block, OneThread{1, true}},
        // Still a gzip member, and htslib reads it as one: the run ends well, with the lines of
        // what it read.
        {Damage::retagged_block, OneThread{0, false}},
        {Damage::overwritten_header, OneThread{1, false}},
        {Damage::deflate_in_three_blocks, OneThread{1, false}},
        {Damage::deflate_in_two_blocks, OneThread{1, false}},
        {Damage::header_block, OneThread{1, false}},
        {Damage::cut_in_last_block, OneThread{1, false}},
        {Damage::trailing_garbage, std::nullopt},
        // A well-formed container that lacks data the index points at: the region's offsets
        // lie past the end, or its blocks cannot be reached. Not a complete read.
        {Damage::cut_at_boundary, OneThread{1, true}, true},
        {Damage::dropped_block, OneThread{1, true}, true},
    };
    return rows;
}

std::string position(int locus) { return std::to_string(damage_dataset().variants[static_cast<size_t>(locus)].pos); }

// chr1 from the position of one locus to that of another (1 for the start).
std::string stretch(int from, int to) {
    std::string region = "chr1:";
    region += from < 0 ? "1" : position(from);
    region += '-';
    region += position(to);
    return region;
}

struct OptionSet {
    const char* name;
    std::vector<std::string> options;  // after -f FILE (FILE,FILE for two regions)
    bool whole_read = false;           // window mode over the whole sequence: reads every block
};

std::ostream& operator<<(std::ostream& os, const OptionSet& set) { return os << set.name; }

// The damage in the middle of the file lies near locus 400; the target's window and the
// anchors' and the second region's stretches take it in, so that every set reads it.
const std::vector<OptionSet>& option_sets() {
    static const std::vector<OptionSet> sets = [] {
        std::string list = "S1";
        for (int s = 3; s <= 50; s += 2) {
            list += ',';
            list += numbered("S", s);
        }
        return std::vector<OptionSet>{
            {"window", {"-r", "chr1", "-s", "1", "-w", "20000"}, true},
            {"window0", {"-r", "chr1", "-s", "1", "-w", "0"}, true},
            {"samples", {"-r", "chr1", "-s", "1", "-w", "20000", "-l", list}, true},
            {"target", {"-r", "chr1", "-s", "1", "-w", "20000", "-p", position(480)}},
            {"anchors", {"--anchors", "-r", stretch(240, 560), "-s", "1", "-w", "20000"}},
            {"two_regions", {"-r", stretch(-1, 60) + "," + stretch(380, 460), "-s", "2"}},
        };
    }();
    return sets;
}

bool htslib_line(const std::string& line) { return line.rfind("[E::", 0) == 0 || line.rfind("[W::", 0) == 0; }

// The program's own lines of standard error, htslib's left out.
std::vector<std::string> own_lines(const std::string& err) {
    std::vector<std::string> own;
    size_t start = 0;
    while (start < err.size()) {
        size_t end = err.find('\n', start);
        end = end == std::string::npos ? err.size() : end + 1;
        const std::string line = err.substr(start, end - start);
        if (!htslib_line(line)) own.push_back(line);
        start = end;
    }
    return own;
}

std::vector<std::string> damage_command(const std::string& program, int threads) {
    return {program, "-t", std::to_string(threads)};
}

ProgramResult run_watched(std::vector<std::string> argv) {
    ProgramRun run{std::move(argv), "", "", ""};
    run.timeout_seconds = watchdog_seconds;
    return run_program(run);
}

class DamagedInputs : public testing::TestWithParam<std::tuple<DamageRow, int, OptionSet>> {};

TEST_P(DamagedInputs, EveryThreadCountDoesWhatOneThreadDoes) {
    const auto& [row, format, set] = GetParam();
    const std::string& path = damaged_file(row.damage, format);
    std::vector<std::string> args = {"-f", set.options[0] == "-r" && set.options[1].find(',') != std::string::npos
                                               ? path + "," + path
                                               : path};
    args.insert(args.end(), set.options.begin(), set.options.end());
    const auto command = [&](const char* program, int threads) {
        std::vector<std::string> argv = damage_command(program, threads);
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    };

    const ProgramResult reference = run_watched(command(HAPWIN_PLAIN_BIN, 1));
    ASSERT_FALSE(reference.timed_out) << "one thread hangs";
    if (row.whole_read && (set.whole_read || row.fails_everywhere)) {
        EXPECT_EQ(reference.status, row.whole_read->status) << reference.err;
        if (row.whole_read->error_reading) {
            EXPECT_EQ(own_lines(reference.err), std::vector<std::string>{"Error reading file " + path + "\n"})
                << reference.err;
        }
    }

    for (const char* program : {HAPWIN_BIN, HAPWIN_PLAIN_BIN}) {
        for (int threads : damage_thread_counts) {
            if (program == std::string(HAPWIN_PLAIN_BIN) && threads == 1) continue;  // the reference
            const std::string run_name = std::string(program == std::string(HAPWIN_BIN) ? "hapwin" : "hapwin_plain") +
                                         " -t " + std::to_string(threads);
            SCOPED_TRACE(run_name);
            const ProgramResult run = run_watched(command(program, threads));
            // One hang is enough: the other counts would each wait out the watchdog too.
            ASSERT_FALSE(run.timed_out) << run_name << " hangs (killed after " << watchdog_seconds << " s)";
            EXPECT_EQ(run.status, reference.status);
            // htslib's lines too, in one thread's order: those of a record read ahead go out
            // with the record.
            EXPECT_EQ(run.err, reference.err);
            EXPECT_TRUE(run.out == reference.out) << "standard output differs: " << run.out.size() << " bytes against "
                                                  << reference.out.size() << " from one thread";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Damages, DamagedInputs,
    testing::Combine(testing::ValuesIn(damage_rows()), testing::Values(0, 1), testing::ValuesIn(option_sets())),
    [](const testing::TestParamInfo<DamagedInputs::ParamType>& info) {
        return std::string(damage_name(std::get<0>(info.param).damage)) + (std::get<1>(info.param) == 0 ? "_vcf_" : "_bcf_") +
               std::get<2>(info.param).name;
    });

// The damaged files must show something: the intact ones give a run lines to lose.
TEST(DamagedInputsData, IntactFilesGiveManyLinesAndManyBlocks) {
    for (int format : {0, 1}) {
        const ProgramResult run = run_watched({HAPWIN_PLAIN_BIN, "-f", files().intact[format], "-r", "chr1", "-s", "1", "-w", "20000"});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_GT(std::count(run.out.begin(), run.out.end(), '\n'), 20000);
        EXPECT_GE(bgzf_block_offsets(files().intact[format]).size(), 800u / damage_records_per_block + 2);
    }
}

// The files above cut their blocks between records; bgzip, and htslib's writer, cut a block
// wherever it fills, so that a damaged block leaves a record cut in two. Each damage again on
// such a file, VCF.gz and BCF: threads give one thread's bytes, htslib's lines included. One of
// them is the case where a one-thread run writes the cut record's [E::vcf_parse_format] and
// then the [W::tbx_parse1] of what htslib reads after it, which threads once wrote the other
// way round.
TEST(DamagedInputsData, BlocksCutInsideRecordsAsOneThread) {
    // 8000 variants: some twenty blocks of VCF text and fifteen of BCF records.
    Dataset data;
    data.samples = sample_names(50);
    data.contigs = {{"chr1", 10000000}};
    for (int k = 0; k < 8000; ++k)
        data.variants.push_back(linked_snp(50, 1000 + 150 * int64_t{k}, numbered("v", k), 90000 + static_cast<uint32_t>(k)));
    const std::string text = vcf_text(data);
    const std::string dir = make_temp_dir();
    const std::string base = dir + "/as_bgzip";
    bool pair_seen = false;
    for (FixtureFormat format : {FixtureFormat::vcf_tbi, FixtureFormat::bcf}) {
        // The header in a block of its own (as the damages take it), the records in blocks cut
        // where they fill (no count of records is ever reached).
        write_fixture(text, base, format, {.records_per_block = 1 << 30});
        const std::string intact = fixture_path(base, format);
        for (const DamageRow& row : damage_rows()) {
            SCOPED_TRACE(std::string(damage_name(row.damage)) + " " + format_name(format));
            const std::string path = write_damaged(dir, intact, row.damage);
            const std::vector<std::string> args = {"-f", path, "-r", "chr1", "-s", "1", "-w", "2000"};
            std::vector<std::string> one = {HAPWIN_PLAIN_BIN, "-t", "1"};
            one.insert(one.end(), args.begin(), args.end());
            const ProgramResult reference = run_watched(one);
            ASSERT_FALSE(reference.timed_out);
            const size_t error = reference.err.find("[E::vcf_parse_format]");
            pair_seen = pair_seen ||
                        (error != std::string::npos && reference.err.find("[W::tbx_parse1]", error) != std::string::npos);
            for (int threads : damage_thread_counts) {
                std::vector<std::string> many = {HAPWIN_BIN, "-t", std::to_string(threads)};
                many.insert(many.end(), args.begin(), args.end());
                const ProgramResult run = run_watched(many);
                ASSERT_FALSE(run.timed_out) << threads << " threads";
                EXPECT_EQ(run.status, reference.status) << threads << " threads";
                EXPECT_EQ(run.err, reference.err) << threads << " threads";
                EXPECT_TRUE(run.out == reference.out) << threads << " threads: standard output differs";
            }
        }
    }
    EXPECT_TRUE(pair_seen) << "no damage gives [E::vcf_parse_format] before [W::tbx_parse1]";
}

// The stream of hapflow for the same data: one group and partition, a record per sample.
const std::string& hapflow_stream() {
    static const std::string text = [] {
        std::string out;
        for (const Variant& v : damage_dataset().variants)
            for (size_t s = 0; s < v.gts.size(); ++s) {
                const int alts = (v.gts[s][0] == '1') + (v.gts[s][2] == '1');
                out += "1\t" + std::to_string(v.pos) + "\t0\t1\t" + std::to_string(s + 1) + "\t" +
                       (alts == 0 ? "AA" : alts == 1 ? "Aa" : "aa") + "\n";
            }
        return out;
    }();
    return text;
}

struct LimitRow {
    const char* name;
    const char* program;
    std::vector<std::string> args;  // after --threads N; @VCF and @BCF name the intact files
};

std::ostream& operator<<(std::ostream& os, const LimitRow& row) { return os << row.name; }

const std::vector<LimitRow>& limit_rows() {
    static const std::vector<LimitRow> rows = {
        {"hapwin_window_vcf", HAPWIN_BIN, {"-f", "@VCF", "-r", "chr1", "-s", "1", "-w", "20000"}},
        {"hapwin_window_bcf", HAPWIN_BIN, {"-f", "@BCF", "-r", "chr1", "-s", "1", "-w", "20000"}},
        {"hapwin_target_bcf", HAPWIN_BIN, {"-f", "@BCF", "-r", "chr1", "-s", "1", "-w", "20000", "-p", position(480)}},
        {"hapflow", HAPFLOW_BIN, {}},
    };
    return rows;
}

ProgramResult run_limited(const LimitRow& row, int threads, int starts) {
    ProgramRun run{{}, row.program == std::string(HAPFLOW_BIN) ? hapflow_stream() : "", "", ""};
    if (starts >= 0) {
        run.argv = {"/usr/bin/env", std::string("LD_PRELOAD=") + THREAD_LIMIT_SHIM, "HAPLD_THREAD_STARTS=" + std::to_string(starts)};
#ifdef HAPLD_UNDER_ASAN
        // AddressSanitizer wants its runtime first among the libraries; the shim before it
        // only passes pthread_create on to it.
        run.argv.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
#endif
    }
    run.argv.insert(run.argv.end(), {row.program, "--threads", std::to_string(threads)});
    for (const std::string& arg : row.args)
        run.argv.push_back(arg == "@VCF" ? files().intact[0] : arg == "@BCF" ? files().intact[1] : arg);
    run.timeout_seconds = watchdog_seconds;
    return run_program(run);
}

class ThreadLimit : public testing::TestWithParam<std::tuple<LimitRow, int>> {};

// A run that cannot start all its threads says so and goes on with those it has: the output
// and status of one thread, its messages after the warning.
TEST_P(ThreadLimit, RunsOnTheThreadsThatStarted) {
#ifdef HAPLD_UNDER_TSAN
    // ThreadSanitizer's runtime starts a thread of its own and must see every thread start.
    GTEST_SKIP() << "not under ThreadSanitizer";
#endif
    const auto& [row, starts] = GetParam();
    const ProgramResult one = run_limited(row, 1, -1);
    ASSERT_FALSE(one.timed_out);
    ASSERT_EQ(one.status, 0) << one.err;
    ASSERT_FALSE(one.out.empty());
    const ProgramResult limited = run_limited(row, 8, starts);
    ASSERT_FALSE(limited.timed_out) << "hangs";
    const int running = std::min(starts + 1, 8);
    EXPECT_EQ(limited.status, one.status);
    EXPECT_EQ(limited.err, "Warning: only " + std::to_string(running) + " of 8 threads could be started; running on " +
                               std::to_string(running) + "\n" + one.err);
    EXPECT_TRUE(limited.out == one.out) << "standard output differs: " << limited.out.size() << " bytes against "
                                        << one.out.size() << " from one thread";
}

INSTANTIATE_TEST_SUITE_P(Starts, ThreadLimit, testing::Combine(testing::ValuesIn(limit_rows()), testing::Values(0, 1, 2, 5)),
                         [](const testing::TestParamInfo<ThreadLimit::ParamType>& info) {
                             return std::string(std::get<0>(info.param).name) + "_starts" +
                                    std::to_string(std::get<1>(info.param));
                         });

// The shim does what the rows above take it to do: under a limit above the threads a run
// starts it changes nothing, and under a low one the run is not what one thread does: it says
// that fewer threads started.
TEST(ThreadLimitShim, LimitsOnlyTheThreadsPastTheLimit) {
#ifdef HAPLD_UNDER_TSAN
    GTEST_SKIP() << "not under ThreadSanitizer";
#endif
    const LimitRow& row = limit_rows()[0];
    const ProgramResult one = run_limited(row, 1, -1);
    const ProgramResult free_run = run_limited(row, 8, 1000);
    EXPECT_EQ(free_run.status, 0) << free_run.err;
    EXPECT_EQ(free_run.err, "");
    EXPECT_TRUE(free_run.out == one.out);
    EXPECT_NE(run_limited(row, 8, 0).err, "");
}

}  // namespace

}  // namespace hapld

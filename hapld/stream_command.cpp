// hapld stream: reads the options and writes the table to standard output or to a file.
#include "common/failure.hpp"
#include "common/min_r2.hpp"
#include "common/progress.hpp"
#include "common/table_file.hpp"
#include "common/threads.hpp"
#include "common/version.hpp"
#include "hapflow/record_reader.hpp"
#include "hapflow/stream_run.hpp"
#include "hapld/commands.hpp"
#include "hapld/stat_options.hpp"

#include <htslib/hts.h>
#include "hapld/stream_table.hpp"

#include <fcntl.h>
#include <getopt.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace hapld {

namespace {

// named() also tests for this, so a message that already starts with it does not get it twice.
constexpr const char* prefix = "hapld stream: ";

// The arguments follow the order of the placeholders. Column 23 is where the texts of the options
// above start, so the shared options line up with them; their set must stay the one
// parse_stream_options accepts.
void write_stream_help(std::FILE* out) {
    std::fprintf(out,
                 "Usage: hapld stream [options] [FILE]\n"
                 "\n"
                 "LD between the loci of a stream of genotype records (hapflow's input: group,\n"
                 "position, auxiliary value, partition, person, genotype AA/Aa/aa), each locus paired\n"
                 "with the later loci of its group and partition within 100000 positions. FILE is\n"
                 "plain text, gzip or BGZF; none or '-' reads standard input.\n"
                 "\n"
                 "Output: a tab-separated table with the header\n"
                 "  #PARTITION GROUP POS_A POS_B N_HAP R2 R DPRIME\n"
                 "R and DPRIME are signed: R > 0 when the two lower-case (a) alleles tend to lie on\n"
                 "the same haplotype.\n"
                 "\n"
                 "Options:\n"
                 "  -t, --threads N      threads, 1 to %d (default: the cores this process may use)\n"
                 "      --min-r2 R       lowest r2 reported, 0 to 1 (default %g)\n"
                 "  -o, --output FILE    write to FILE (default: standard output); a name ending .gz\n"
                 "                       or .bgz is written as BGZF. FILE appears whole when the run\n"
                 "                       ends well, and not at all when it fails\n"
                 "%s"
                 "  -h, --help           this text\n",
                 max_threads, default_min_r_squared, stat_options_help(23, stat_estimator | stat_fit).c_str());
}

// Counts the CPUs in the process's affinity mask, so a run confined to 4 cores of a larger machine
// gets 4 threads. The result is held between 1 and max_threads; a mask that cannot be read gives
// 1.
int default_threads() {
    cpu_set_t cpus;
    if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) return 1;
    const int count = CPU_COUNT(&cpus);
    return count < 1 ? 1 : (count > max_threads ? max_threads : count);
}

struct StreamCommand {
    StreamTableRun run;
    StatOptions stats;
    std::string output;  // empty: standard output
    bool help = false;
};

// Works through getopt's global state (optind, optarg, optopt), so two parses must not run at the
// same time. Once help is set the rest of the arguments go unread and unchecked, so callers test
// help before they use the other fields.
StreamCommand parse_stream_options(int argc, char** argv) {
    // Above the option letters and below the shared codes, which start at 1024, so the codes
    // cannot collide.
    enum { min_r2_option = 256 };
    static const option own_options[] = {{"threads", required_argument, nullptr, 't'},
                                          {"min-r2", required_argument, nullptr, min_r2_option},
                                          {"output", required_argument, nullptr, 'o'},
                                          {"help", no_argument, nullptr, 'h'},
                                          {nullptr, 0, nullptr, 0}};
    const std::vector<option> long_options = with_stat_options(own_options, stat_estimator | stat_fit);
    StreamCommand command;
    command.run.threads = default_threads();
    opterr = 0;
    optind = 0;  // a full start: an earlier parse in this process is forgotten
    for (;;) {
        // The leading ':' makes getopt_long return ':' for a missing value, apart from '?' for an
        // unknown option.
        const int c = getopt_long(argc, argv, ":t:o:h", long_options.data(), nullptr);
        if (c == -1) break;
        switch (c) {
        case 't':
            if (!read_threads(optarg, command.run.threads))
                fail(1, "%s--threads takes a whole number from 1 to %d, not '%s'\n", prefix, max_threads, optarg);
            break;
        case min_r2_option:
            if (!read_min_r2(optarg, command.run.min_r2))
                fail(1, "%s--min-r2 takes a number from 0 to 1, not '%s'\n", prefix, optarg);
            break;
        case 'o': command.output = optarg; break;
        case 'h': command.help = true; return command;
        case ':': fail(1, "%soption '%s' needs a value\n", prefix, argv[optind - 1]);
        default:
            if (c != '?' && read_stat_option(c, optarg, "hapld stream", command.stats)) break;
            // optopt holds the letter of an unknown short option; inside a cluster such as -xh
            // optind has not yet moved past the argument. For an unknown long name glibc sets
            // optopt to 0, and the whole argument is shown.
            if (optopt != 0 && optopt < 256) fail(1, "%sunknown option '-%c'\n", prefix, optopt);
            fail(1, "%sunknown or ambiguous option '%s'\n", prefix, argv[optind - 1]);
        }
    }
    // GNU getopt_long moves operands behind the options, so FILE may come first: "FILE -t 4" after
    // the command's name gives argc 4 and optind 3, one file.
    const int files = argc - optind;
    if (files > 1) fail(1, "%sone input file at most, not %d\n", prefix, files);
    // Points into argv, which must stay alive until the run is over.
    if (files == 1) command.run.input = argv[optind];
    check_stat_options(command.stats, "hapld stream");
    // Chooses the header and the line format in read_stream. The core's estimator is a separate
    // setting, which must agree with it when the run starts.
    command.run.genotype = command.stats.estimator == PairEstimator::genotype;
    command.run.fit = command.stats.fit;
    return command;
}

// Flushes at once, so a sink that cannot be written to is reported before the first record is
// read.
void write_header(std::FILE* sink, bool genotype) {
    if (std::fputs(genotype ? stream_genotype_table_header : stream_table_header, sink) == EOF || std::fflush(sink) != 0)
        fail(1, "%scannot write output: %s\n", prefix, std::strerror(errno));
}

// hapflow's messages for what is not a record's fault, with the command's name first.
Failure named(Failure failure) {
    // rfind with position 0 looks at the start alone, so this is a starts-with test. An empty
    // message stays empty.
    if (!failure.message.empty() && failure.message.rfind(prefix, 0) != 0) failure.message.insert(0, prefix);
    return failure;
}

}  // namespace

namespace {

// The input is opened before the header is written, so a file that cannot be opened leaves the
// sink without one. With `rows` set no header is written.
void read_stream(const StreamTableRun& run, std::FILE* sink, StreamRowSink* rows, const std::atomic<bool>* cancel) {
    const bool from_stdin = run.input == nullptr || std::strcmp(run.input, "-") == 0;
    const std::string name = from_stdin ? "standard input" : run.input;
    int input = STDIN_FILENO;
    if (!from_stdin) {
        input = ::open(run.input, O_RDONLY | O_CLOEXEC);
        if (input < 0) fail(1, "%scannot open %s: %s\n", prefix, run.input, std::strerror(errno));
    }
    // Closes the input on a throw too, after the reader in the inner block is gone. Standard input
    // stays open.
    struct CloseInput {
        int fd;
        ~CloseInput() {
            if (fd != STDIN_FILENO) ::close(fd);
        }
    } close_input{input};
    // Settings of the core, not of this run: they must be in place before process_stream and are
    // not put back afterwards.
    set_min_r_squared(run.min_r2);
    set_haplotype_fit(run.fit);
    if (!rows) write_header(sink, run.genotype);
    try {
        RecordReader reader = make_record_reader(input);
        StreamReport report;
        // Must match the choice in write_header: the genotype table has seven columns, the other
        // has DPRIME as its eighth.
        report.lines = run.genotype ? StreamLines::table_without_dprime : StreamLines::table;
        report.located_input = name.c_str();
        report.rows = rows;
        report.cancel = cancel;
        process_stream(reader, false, sink, run.threads, report);
        // Brings out a write error on bytes still in the stream's buffer.
        if (std::fflush(sink) != 0) fail_with_errno(1, "Could not write output");
    } catch (const Failure& failure) {
        throw named(failure);
    } catch (const std::bad_alloc&) {
        fail(2, "%sout of memory\n", prefix);
    }
}

}  // namespace

void write_stream_table(const StreamTableRun& run, std::FILE* sink) { read_stream(run, sink, nullptr, nullptr); }

void check_stream_arguments(int argc, char** argv) {
    if (parse_stream_options(argc, argv).help) fail(1, "%s--help prints text, not a table\n", prefix);
}

void run_stream_command(int argc, char** argv, StreamRowSink* rows, const std::atomic<bool>* cancel) {
    const StreamCommand command = parse_stream_options(argc, argv);
    // As the command: a damaged input has a message of its own. The caller's level comes back after.
    struct LogLevel {
        // Read when log_level is constructed, so the object must come before the call that turns
        // logging off. The destructor restores the level on a throw too.
        const int level = hts_get_log_level();
        ~LogLevel() { hts_set_log_level(static_cast<htsLogLevel>(level)); }
    } log_level;
    hts_set_log_level(HTS_LOG_OFF);
    if (command.help) fail(1, "%s--help prints text, not a table\n", prefix);
    if (!rows) {
        TableFileOptions options;
        options.program = "hapld stream";
        options.path = command.output;
        options.threads = command.run.threads;
        TableFile table;
        open_table_file(table, options);
        read_stream(command.run, table_stream(table), nullptr, cancel);
        // Reached only when read_stream has returned; a failed or cancelled run skips it.
        commit_table_file(table);
        return;
    }
    // Rows taken as values write no line: the run's stream stays empty.
    std::FILE* null_stream = std::fopen("/dev/null", "w");
    if (!null_stream) fail(1, "%scannot open /dev/null: %s\n", prefix, std::strerror(errno));
    struct CloseStream {
        std::FILE* stream;
        ~CloseStream() { std::fclose(stream); }
    } close_stream{null_stream};
    read_stream(command.run, null_stream, rows, cancel);
}

int stream_command(int argc, char** argv) {
    const StreamCommand command = parse_stream_options(argc, argv);
    if (command.help) {
        write_stream_help(stdout);
        return 0;
    }
    // Needed before the run: write_stream_table sets the fit and the lowest r2 itself, but not the
    // estimator.
    apply_stat_options(command.stats);
    hts_set_log_level(HTS_LOG_OFF);  // a damaged input has a message of its own
    // Ends the report on a throw too. Declared before `table`, it is destroyed after it, and it
    // also runs when open_table_file throws before progress_start.
    struct ProgressEnd {
        ~ProgressEnd() { progress_stop(); }
    } progress_end;
    TableFileOptions options;
    options.program = "hapld stream";
    options.path = command.output;
    options.threads = command.run.threads;
    TableFile table;  // removes what it wrote unless committed
    open_table_file(table, options);
    // The report stays off when the table itself goes to the terminal.
    progress_start("hapld stream", fileno(table_stream(table)));
    write_stream_table(command.run, table_stream(table));
    commit_table_file(table);
    return 0;
}

}  // namespace hapld

// hapld pairs: reads the options, checks every file, region and sample before anything runs,
// then hands each region of each file to run_regions on its own (regions and files are paired
// within themselves), the table's lines going to one output.
#include "hapld/pairs_command.hpp"
#include "hapld/commands.hpp"
#include "hapld/command_run.hpp"
#include "hapld/intake_file.hpp"
#include "hapld/intake_text.hpp"
#include "hapld/stat_options.hpp"
#include "hapld/pairs_intake.hpp"

#include "common/failure.hpp"
#include "common/hts_handles.hpp"
#include "common/log_filter.hpp"
#include "common/min_r2.hpp"
#include "common/progress.hpp"
#include "common/table_file.hpp"
#include "common/threads.hpp"
#include "common/version.hpp"
#include "common/work_pool.hpp"
#include "hapwin/genotypes.hpp"
#include "hapwin/run_regions.hpp"
#include "hapwin/table_line.hpp"

#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace hapld {

namespace {

// Turns a command line into LD results. parse_pairs_options settles the options, make_plan opens
// the input files and fixes their regions and samples, and run_pairs then sends one region at a
// time through run_one to run_regions, by way of run_targets when targets are given. Bad input
// ends the work by a thrown Failure, which pairs_command turns into a message and an exit status.
// The entry points at the end share the parser, and they share command_name, which the messages
// read at the moment they are written.
const char* command_name = "hapld pairs";  // pairs_intake names its caller's command here
constexpr int32_t default_window = 100000;
// Below this many kept samples no pair can count 40 haplotypes.
constexpr int32_t fewest_useful_samples = 20;

// The const char* members keep the pointers the option callback receives, without a copy, so the
// argument text must outlive the settings. Null there means the option was not given, which is how
// the checks tell a missing option from an empty one.
struct PairsSettings {
    std::vector<std::string> files;
    const char* regions = nullptr;
    const char* regions_file = nullptr;
    int32_t window = default_window;
    double min_r2 = default_min_r_squared;
    int threads = 0;  // 0: the cores the process may use
    std::vector<TableColumn> columns = default_table_columns();
    bool header = true;
    std::string output;
    bool index = false;
    const char* samples = nullptr;
    const char* samples_file = nullptr;
    bool force_samples = false;
    LocusFilter filter;
    const char* include_ids = nullptr;
    std::vector<std::string> targets;  // ID or CHROM:POS, in the order given
    const char* targets_file = nullptr;
    // 0 means not given: --top itself accepts 1 and up, so the checks ask for top > 0.
    int32_t top = 0;
    bool anchors = false;
    // Tells a list the user typed from the default one: the genotype estimator refuses a D column
    // in the first and quietly drops it from the second.
    bool columns_given = false;
    StatOptions stats;
    bool help = false;
    bool version = false;
};

// The format's conversions take, in order, the default window, the default r2 and two blocks of
// statistics options. The temporary strings behind c_str() live until fprintf returns. A literal
// percent sign added to this text would have to be doubled.
void write_help(std::FILE* out) {
    std::fprintf(out,
                 "Usage: hapld pairs [options] FILE [FILE...]\n"
                 "\n"
                 "LD between the variants of indexed VCF.gz or BCF files, each pair within the window\n"
                 "once, as a tab-separated table with a header. Regions and files are paired within\n"
                 "themselves; several files are read one after another.\n"
                 "\n"
                 "Options:\n"
                 "  -r, --regions LIST        CHROM[:BEG-END][,...]; default every sequence of the index\n"
                 "  -R, --regions-file FILE   regions, one a line: CHROM, CHROM BEG END, or BED (0-based start)\n"
                 "  -w, --window BP           largest distance between paired variants [%d]\n"
                 "      --min-r2 R            lowest r2 reported, 0 to 1 [%g]\n"
                 "%s"
                 "  -s, --samples LIST        samples to use, separated by commas; ^LIST excludes them\n"
                 "  -S, --samples-file FILE   the same, one name a line (^FILE excludes)\n"
                 "      --force-samples       leave out named samples the file lacks, with a warning\n"
                 "      --maf F               only variants whose minor allele frequency is at least F\n"
                 "      --max-missing F       only variants with at most this share of the samples untyped\n"
                 "      --include-ids FILE    only the variants whose ID is a line of FILE\n"
                 "      --target ID|CHROM:POS pair this variant with those within the window (repeatable)\n"
                 "      --targets-file FILE   the same for each line of FILE\n"
                 "      --top K               a target's K strongest pairs, by R2 descending then POS\n"
                 "      --anchors             one piece of a whole-sequence run: the pairs whose variant A\n"
                 "                            lies in each region CHROM:BEG-END\n"
                 "  -t, --threads N           threads to use [the cores this process may use]\n"
                 "  -o, --output FILE         write to FILE [standard output]; .gz or .bgz: BGZF\n"
                 "      --index               build a tabix index FILE.tbi beside the BGZF output\n"
                 "      --columns LIST        columns to write, separated by commas, from:\n"
                 "                            CHROM POS_A ID_A REF_A ALT_A POS_B ID_B REF_B ALT_B N_HAP\n"
                 "                            R2 R DPRIME D AF_A AF_B [the first 13]\n"
                 "      --no-header           leave out the header line\n"
                 "%s"
                 "  -h, --help                this text\n"
                 "  -V, --version             the version\n"
                 "\n"
                 "POS is the record's VCF POS; variant A is the one of lower POS. R, DPRIME and D are\n"
                 "signed: the counted allele of each variant is its first ALT, and R > 0 means the two\n"
                 "ALT alleles tend to lie on the same haplotype. AF is the ALT allele's frequency over\n"
                 "the kept samples typed at the variant.\n",
                 default_window, default_min_r_squared, stat_options_help(28, stat_fit | stat_phased).c_str(),
                 stat_options_help(28, stat_estimator).c_str());
}

// Keeps the columns in the order given, which is the order the --index check looks at when it
// wants CHROM,POS_A in front. An unknown or repeated name ends the run.
std::vector<TableColumn> read_columns(const char* text) {
    std::vector<TableColumn> columns;
    for (const std::string& name : split(text, ',')) {
        TableColumn column;
        if (!table_column_named(name, column))
            fail(1, "%s: --columns: unknown column '%s' (see hapld pairs --help)\n", command_name, name.c_str());
        if (std::find(columns.begin(), columns.end(), column) != columns.end())
            fail(1, "%s: --columns: column '%s' given twice\n", command_name, name.c_str());
        columns.push_back(column);
    }
    return columns;
}

// Codes for options without a short letter. They start at 256, above any character code, so they
// cannot meet the short letters in the same switch. The codes of the statistics options come
// through that switch too and must differ from these.
enum LongOnly {
    min_r2_option = 256, columns_option, no_header_option, index_option, force_samples_option, maf_option,
    max_missing_option, include_ids_option, target_option, targets_file_option, top_option, anchors_option
};

// Works in two stages: the callback only stores and range-checks single values, and the rules
// between options are tested after the whole line is read, so the order of options does not
// matter. With help or version set it returns early, with files still empty and the rules
// untested, so a caller must look at those two flags before using the rest.
PairsSettings parse_pairs_options(int argc, char** argv) {
    static const option own_options[] = {
        {"regions", required_argument, nullptr, 'r'},
        {"regions-file", required_argument, nullptr, 'R'},
        {"window", required_argument, nullptr, 'w'},
        {"min-r2", required_argument, nullptr, min_r2_option},
        {"samples", required_argument, nullptr, 's'},
        {"samples-file", required_argument, nullptr, 'S'},
        {"force-samples", no_argument, nullptr, force_samples_option},
        {"maf", required_argument, nullptr, maf_option},
        {"max-missing", required_argument, nullptr, max_missing_option},
        {"include-ids", required_argument, nullptr, include_ids_option},
        {"target", required_argument, nullptr, target_option},
        {"targets-file", required_argument, nullptr, targets_file_option},
        {"top", required_argument, nullptr, top_option},
        {"anchors", no_argument, nullptr, anchors_option},
        {"threads", required_argument, nullptr, 't'},
        {"output", required_argument, nullptr, 'o'},
        {"index", no_argument, nullptr, index_option},
        {"columns", required_argument, nullptr, columns_option},
        {"no-header", no_argument, nullptr, no_header_option},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    PairsSettings settings;
    int64_t number;
    const std::vector<option> long_options = with_stat_options(own_options, stat_estimator | stat_fit | stat_phased);
    const ReadOptions read = read_options(command_name, argc, argv, "r:R:w:s:S:t:o:hV", long_options,
        [&](int c, const char* value) {
            switch (c) {
            case 'r': settings.regions = value; return true;
            case 'R': settings.regions_file = value; return true;
            case 'w':
                if (!read_whole(value, 1, INT32_MAX, number))
                    fail(1, "%s: --window takes a whole number of bases from 1 to %d, not '%s'\n", command_name,
                         INT32_MAX, value);
                // The cast loses nothing, as read_whole was given INT32_MAX as its upper bound.
                settings.window = static_cast<int32_t>(number);
                return true;
            case min_r2_option:
                if (!read_min_r2(value, settings.min_r2))
                    fail(1, "%s: --min-r2 takes a number from 0 to 1, not '%s'\n", command_name, value);
                return true;
            case 's': settings.samples = value; return true;
            case 'S': settings.samples_file = value; return true;
            case force_samples_option: settings.force_samples = true; return true;
            case maf_option:
                if (!read_fraction(value, 0, 0.5, settings.filter.min_maf))
                    fail(1, "%s: --maf takes a number from 0 to 0.5, not '%s'\n", command_name, value);
                return true;
            case max_missing_option:
                if (!read_fraction(value, 0, 1, settings.filter.max_missing))
                    fail(1, "%s: --max-missing takes a number from 0 to 1, not '%s'\n", command_name, value);
                return true;
            case include_ids_option: settings.include_ids = value; return true;
            case target_option:
                // An empty text has no colon, so parse_target would otherwise take it as an ID.
                if (!*value) fail(1, "%s: --target takes an ID or CHROM:POS, not ''\n", command_name);
                settings.targets.emplace_back(value);
                return true;
            case targets_file_option: settings.targets_file = value; return true;
            case top_option:
                if (!read_whole(value, 1, INT32_MAX, number))
                    fail(1, "%s: --top takes a whole number from 1 to %d, not '%s'\n", command_name, INT32_MAX, value);
                settings.top = static_cast<int32_t>(number);
                return true;
            case anchors_option: settings.anchors = true; return true;
            case 't': settings.threads = read_threads_option(value, command_name); return true;
            case 'o': settings.output = value; return true;
            case index_option: settings.index = true; return true;
            case columns_option:
                settings.columns = read_columns(value);
                settings.columns_given = true;
                return true;
            case no_header_option: settings.header = false; return true;
            case 'h': settings.help = true; return true;
            case 'V': settings.version = true; return true;
            // Codes not listed above belong to the options that with_stat_options added to the
            // table; its result tells read_options whether the code was taken.
            default: return read_stat_option(c, value, command_name, settings.stats);
            }
        });
    // --help (which wins) and --version end the run with their text.
    if (settings.help || settings.version) return settings;
    // An option error recorded while reading is thrown only here, after the test for help and
    // version, and before the checks below could report a consequence of it instead.
    if (read.refused) throw *read.refused;
    check_stat_options(settings.stats, command_name);
    if (settings.stats.estimator == PairEstimator::genotype) {
        // The genotype estimator has no D: its table has no D columns.
        auto& columns = settings.columns;
        // By the help text the default is the first 13 columns, which include DPRIME but not D, so
        // a default table loses one column and keeps 12. The search starts afresh for each of the
        // two, because erase invalidates iterators from that place on.
        for (const TableColumn column : {TableColumn::dprime, TableColumn::d}) {
            const auto at = std::find(columns.begin(), columns.end(), column);
            if (at == columns.end()) continue;
            if (settings.columns_given)
                fail(1, "%s: --columns: the genotype estimator has no %s column\n", command_name,
                     table_column_name(column));
            columns.erase(at);
        }
    }
    settings.files = read.operands;
    if (settings.files.empty()) fail(1, "%s: no input file (see hapld pairs --help)\n", command_name);
    if (settings.regions && settings.regions_file)
        fail(1, "%s: give -r/--regions or -R/--regions-file, not both\n", command_name);
    if (settings.samples && settings.samples_file)
        fail(1, "%s: give -s/--samples or -S/--samples-file, not both\n", command_name);
    if (settings.targets_file && !settings.targets.empty())
        fail(1, "%s: give --target or --targets-file, not both\n", command_name);
    // Either source counts as targets; --top depends on this and --anchors excludes it.
    const bool targets = settings.targets_file || !settings.targets.empty();
    if (settings.top > 0 && !targets) fail(1, "%s: --top works with --target or --targets-file\n", command_name);
    if (settings.top > 0 && settings.index)
        fail(1, "%s: --index cannot be used with --top, whose lines come by R2, not by position\n", command_name);
    if (settings.anchors && targets) fail(1, "%s: --anchors works without targets only\n", command_name);
    // The size is tested first, so the two indexed reads that follow it never go past a one-column
    // list. The genotype step above removes only D columns and cannot disturb this prefix.
    if (settings.index && (settings.columns.size() < 2 || settings.columns[0] != TableColumn::chrom ||
                           settings.columns[1] != TableColumn::pos_a))
        fail(1, "%s: --index needs the columns to start with CHROM,POS_A, which the index reads\n", command_name);
    if (settings.anchors && !settings.regions && !settings.regions_file)
        fail(1, "%s: --anchors needs its regions, CHROM:BEG-END (-r or -R)\n", command_name);
    // From here on an empty output is the one sign for standard output; the same-file test and the
    // progress report both rely on it.
    if (settings.output == "-") settings.output.clear();
    // Resolved once here, so the pool and the output file are later given the same positive count
    // or whatever usable_cores reports, never the 0 that stood for the default.
    if (settings.threads == 0) settings.threads = usable_cores();
    return settings;
}

// ---- The plan: what is read, checked before anything runs ----

struct Region {
    // Kept exactly as given, for queries and messages, while chrom, begin and end are the parsed
    // form used for checks and for narrowing to a target.
    std::string text;   // in htslib's syntax, as the intake queries it
    std::string chrom;  // the sequence the table names
    int64_t begin = 1;  // 1-based, inclusive
    // An open end: a region without END runs to the end of its sequence, and comparisons treat it
    // as reaching past any position.
    int64_t end = INT64_MAX;
    // Needed beside end, because CHROM, CHROM:5 and CHROM:5- all leave the end open, and --anchors
    // accepts only a region with both bounds.
    bool span = false;  // BEG and END were given
};

struct FilePlan {
    std::string path;
    std::vector<Region> regions;
    std::string samples;  // the kept samples, separated by commas; empty: all
    int32_t kept_samples = 0;
    // Decides whether a text with a colon is a name or a span, and lets run_targets pass over a
    // file that lacks a target's sequence.
    std::set<std::string> sequences;  // those of its index and header
};

// The region list as given: CHROM, CHROM:BEG or CHROM:BEG-END (1-based, inclusive). A text
// that is a sequence name as it stands is that sequence, colons and all.
Region parse_region(const std::string& text, const std::set<std::string>& sequences) {
    Region region;
    region.text = text;
    region.chrom = text;
    // The whole-name test comes before any splitting. The region returned here keeps the defaults,
    // 1 to INT64_MAX, with span false.
    if (sequences.count(text) || text.find(':') == std::string::npos) return region;
    // The last colon splits name from span, so a name with colons of its own survives: HLA:A:5-9
    // becomes sequence HLA:A and span 5-9.
    const size_t colon = text.rfind(':');
    region.chrom = text.substr(0, colon);
    const std::string span = text.substr(colon + 1);
    const size_t dash = span.find('-');
    const std::string first = span.substr(0, dash);
    const std::string last = dash == std::string::npos ? std::string() : span.substr(dash + 1);
    int64_t begin = 0, end = INT64_MAX;
    // Grouping commas can reach this point only from a regions file, since the --regions list has
    // already been split at its commas.
    const auto digits = [](std::string s) {
        s.erase(std::remove(s.begin(), s.end(), ','), s.end());  // 1,000,000 as htslib takes it
        return s;
    };
    // The tests run left to right, so begin and end are both read before they are compared. With
    // chr1:500-100 both numbers are valid but 500 > 100, so it is refused; with chr1:500 or
    // chr1:500- the end is not read and stays open.
    if (!read_whole(digits(first).c_str(), 1, INT32_MAX, begin) ||
        (dash != std::string::npos && !last.empty() && !read_whole(digits(last).c_str(), 1, INT32_MAX, end)) ||
        begin > end)
        fail(1, "%s: region '%s' is not CHROM, CHROM:BEG or CHROM:BEG-END with 1 <= BEG <= END\n", command_name,
             text.c_str());
    region.begin = begin;
    region.end = end;
    region.span = dash != std::string::npos && !last.empty();
    return region;
}

// Does the checks that need the input files themselves: the regions and samples are read from the
// settings once, then matched against each file in turn. The plan keeps the order of the files and
// regions as given, which is the order of the runs and so of the table's lines.
std::vector<FilePlan> make_plan(const PairsSettings& settings) {
    std::vector<std::string> given;
    if (settings.regions) {
        // Empty items are dropped, so chr1,,chr2 names two regions; a list with nothing but commas
        // is refused below instead of standing for the whole index.
        for (std::string& text : split(settings.regions, ','))
            if (!text.empty()) given.push_back(std::move(text));
        if (given.empty()) fail(1, "%s: --regions names no region\n", command_name);
    } else if (settings.regions_file) {
        given = regions_of_file(settings.regions_file, command_name);
    }
    const SampleChoice choice = read_sample_choice(settings.samples, settings.samples_file, command_name);
    std::vector<FilePlan> plan;
    std::vector<std::string> sample_names;
    for (const std::string& path : settings.files) {
        FilePlan file;
        file.path = path;
        // Must come before keep_samples, which reads sample_names; nothing else here fills that
        // list, and it is reused from one file to the next.
        const FileSequences sequences = open_and_list(path, command_name, sample_names);
        file.sequences = sequences.known;
        // The option pointers are tested as well as the list, so that regions asked for but found
        // empty are not widened to every sequence.
        if (given.empty() && !settings.regions && !settings.regions_file) {
            // The name is passed as its own set of known sequences, so parse_region takes it whole
            // even when it has a colon and digits at its end.
            for (const std::string& name : sequences.indexed) file.regions.push_back(parse_region(name, {name}));
        } else {
            for (const std::string& text : given) {
                // Parsed again for each file, because the same text can be a sequence name in one
                // file and a name with a span in another.
                Region region = parse_region(text, sequences.known);
                if (!sequences.known.count(region.chrom))
                    fail(1, "%s: region '%s': '%s' has no sequence '%s'\n", command_name, text.c_str(), path.c_str(),
                         region.chrom.c_str());
                file.regions.push_back(std::move(region));
            }
        }
        KeptSamples kept = keep_samples(path, sample_names, choice, settings.force_samples, command_name);
        file.samples = std::move(kept.samples);
        file.kept_samples = kept.count;
        // Two haplotypes a sample: 19 samples give at most 38, 20 can just reach 40. This is a
        // warning only, and the file stays in the plan.
        if (file.kept_samples < fewest_useful_samples)
            std::fprintf(stderr,
                         "%s: warning: '%s' has %d sample%s to use: no pair can count the 40 haplotypes a line "
                         "needs\n",
                         command_name, path.c_str(), file.kept_samples, file.kept_samples == 1 ? "" : "s");
        plan.push_back(std::move(file));
    }
    return plan;
}

// With --index the lines must come sorted by sequence and POS_A: each sequence's regions
// together, in order, none overlapping the one before.
void check_sorted_for_index(const std::vector<FilePlan>& plan) {
    std::set<std::string> done;
    // Points into the plan, which is const and does not change during the walk.
    const Region* previous = nullptr;
    // previous and done carry over from one file to the next, since all files write to one table.
    // Two files that both bring the whole of chr1 are therefore refused.
    for (const FilePlan& file : plan) {
        for (const Region& region : file.regions) {
            if (previous && previous->chrom == region.chrom) {
                // Bounds are inclusive: after chr1:1-100 a region starting at 100 is refused and
                // one starting at 101 passes. After a region with an open end no other region of
                // that sequence can pass.
                if (region.begin <= previous->end)
                    fail(1, "%s: --index: region '%s' does not follow '%s', so the lines would not be sorted\n",
                         command_name, region.text.c_str(), previous->text.c_str());
            } else if (done.count(region.chrom)) {
                fail(1, "%s: --index: sequence '%s' comes again after another, so the lines would not be sorted\n",
                     command_name, region.chrom.c_str());
            }
            done.insert(region.chrom);
            previous = &region;
        }
    }
}

// ---- The run ----

// A target as given: an ID, or CHROM:POS (the record's VCF POS).
struct Target {
    // For an ID this is the text looked for in the records; for a position it serves messages
    // only.
    std::string text;
    std::string chrom;  // empty: an ID
    int64_t pos = 0;
};

// Decides by the text after the last colon. 1:5000 becomes sequence 1 and position 5000, while
// 1:100:A:G ends in a letter and stays an ID. A text starting with its only colon, such as :5, is
// an ID too, as its sequence would be empty. An ID that ends in a colon and a whole number is read
// as a position.
Target parse_target(const std::string& text) {
    Target target;
    target.text = text;
    const size_t colon = text.rfind(':');
    int64_t pos;
    if (colon != std::string::npos && colon > 0 && read_whole(text.c_str() + colon + 1, 1, INT32_MAX, pos)) {
        target.chrom = text.substr(0, colon);
        target.pos = pos;
    }
    return target;
}

// An empty result means that no target option was given, and run_pairs then pairs whole regions.
std::vector<Target> targets_of(const PairsSettings& settings) {
    std::vector<std::string> texts = settings.targets;
    if (settings.targets_file) {
        for (std::string& line : read_lines(settings.targets_file, "targets file", command_name))
            if (!line.empty() && line[0] != '#') texts.push_back(std::move(line));
        // Without this stop a targets file holding only blank and # lines would look like no
        // targets at all, and the run would pair every region in full.
        if (texts.empty()) fail(1, "%s: targets file '%s' names no target\n", command_name, settings.targets_file);
    }
    std::vector<Target> targets;
    for (const std::string& text : texts) targets.push_back(parse_target(text));
    return targets;
}

// With --index, each target's lines are sorted by POS_A: targets by position must come in
// order, each past the window of the one before.
void check_targets_sorted_for_index(const std::vector<Target>& targets, int32_t window) {
    std::set<std::string> done;
    const Target* previous = nullptr;
    for (const Target& target : targets) {
        // Refused because locate_ids finds an ID's place only once the run has begun, and the
        // order must be settled before the output is opened.
        if (target.chrom.empty())
            fail(1, "%s: --index: target '%s' is an ID, whose place is not known before the run\n", command_name,
                 target.text.c_str());
        if (previous && previous->chrom == target.chrom) {
            // Lines of the earlier target can have a POS_A as high as that target, and lines of
            // this one can start at the low edge of its window, so that edge must lie beyond the
            // earlier position. With a window of 100000 and a target at 500000, the next may stand
            // at 600002: at 600001 the edge is 500000, which is refused.
            if (target.pos - window - 1 <= previous->pos)
                fail(1, "%s: --index: target '%s' lies within the window after '%s', so the lines would not be sorted\n",
                     command_name, target.text.c_str(), previous->text.c_str());
        } else if (done.count(target.chrom)) {
            fail(1, "%s: --index: sequence '%s' comes again after another, so the lines would not be sorted\n",
                 command_name, target.chrom.c_str());
        }
        done.insert(target.chrom);
        previous = &target;
    }
}

// What every run of the command shares.
struct RunShared {
    // Every member is borrowed: run_pairs or its caller owns the objects and must keep them until
    // the last run has returned.
    const PairsSettings& settings;
    // Null means no ID filter. An include file without any ID still gives a list, only an empty
    // one.
    const IncludeList* include_list = nullptr;
    WorkPool* pool = nullptr;
    std::FILE* out = nullptr;
    TableRowSink* rows = nullptr;  // the rows as values, in place of the lines
    const std::atomic<bool>* cancel = nullptr;  // set by the caller to stop the run
};

// Completes a run whose caller has already set what is special to it, the target or the anchors
// flag, and carries it out before returning. A RegionRun serves one call: pairs is appended to,
// and run.table is left pointing at the layout, which is local here.
void run_one(const RunShared& shared, const FilePlan& file, const std::string& region, const std::string& chrom,
             RegionRun& run) {
    TableLayout layout = table_layout(shared.settings.columns, chrom);
    layout.top = shared.settings.top;
    if (shared.rows) {
        std::vector<std::string>& chroms = shared.rows->chroms;
        // Row values name their sequence by its place in chroms. If chroms holds 1 and 2, sequence
        // 3 is not found, at is the end and the index is 2, just where the push then puts it. The
        // index has to be taken before the push, which may move the vector and invalidate at.
        const auto at = std::find(chroms.begin(), chroms.end(), chrom);
        layout.chrom_index = static_cast<int32_t>(at - chroms.begin());
        if (at == chroms.end()) chroms.push_back(chrom);
        layout.rows = shared.rows;
    }
    layout.cancel = shared.cancel;
    run.pairs.push_back({file.path, region});
    run.window = shared.settings.window;
    // Points into the plan's string, so the FilePlan must outlive the run. Null stands for all
    // samples.
    run.samples = file.samples.empty() ? nullptr : file.samples.c_str();
    run.include_list = shared.include_list;
    run.filter = shared.settings.filter;
    run.pool = shared.pool;
    run.table = &layout;
    run_regions(run, shared.out);
}

// A region in htslib's syntax; a sequence name with a colon in braces.
std::string region_text(const std::string& chrom, int64_t begin, int64_t end) {
    // Without braces the parser could split the name at its own colon. HLA:A from 5 to 9 becomes
    // {HLA:A}:5-9.
    const std::string name = chrom.find(':') == std::string::npos ? chrom : "{" + chrom + "}";
    return name + ":" + std::to_string(begin) + "-" + std::to_string(end);
}

// Where the records of some IDs lie: for each ID, file and region, the first and last POS of
// the records that carry it.
struct IdSpan {
    // Both ends are VCF POS, 1-based and inclusive.
    int64_t first = 0;
    int64_t last = 0;
};
using IdPlaces = std::map<std::string, std::map<std::pair<size_t, size_t>, IdSpan>>;

// The first record of an ID in a region sets both ends to its POS, and later ones can only widen
// the span: 300, 100, 200 ends as 100 to 300. An ID enters the map only when a record carries it,
// so a missing key means not found.
void note_place(IdPlaces& places, const std::string& id, size_t file, size_t region, int64_t pos) {
    auto& spans = places[id];
    const auto [at, fresh] = spans.try_emplace({file, region}, IdSpan{pos, pos});
    if (!fresh) {
        at->second.first = std::min(at->second.first, pos);
        at->second.last = std::max(at->second.last, pos);
    }
}

// One pass over every region of every file, reading the records' IDs only: an ID target is
// then paired where its records lie, not by reading every region once for each target.
IdPlaces locate_ids(const std::vector<FilePlan>& plan, const std::set<std::string>& ids,
                    const std::atomic<bool>* cancel) {
    IdPlaces places;
    for (size_t f = 0; f < plan.size(); ++f) {
        const std::string& path = plan[f].path;
        HtsFilePtr file(hts_open(path.c_str(), "r"));
        if (!file) fail(1, "%s: cannot open '%s'\n", command_name, path.c_str());
        HeaderPtr header(bcf_hdr_read(file.get()));
        if (!header) fail(1, "%s: cannot read the header of '%s'\n", command_name, path.c_str());
        // The leading :: is needed: the new variable is already in scope in its own initializer
        // and hides htslib's enumerator of the same name.
        const bool bcf = hts_get_format(file.get())->format == ::bcf;
        IndexPtr bcf_index(bcf ? bcf_index_load(path.c_str()) : nullptr);
        TabixPtr vcf_index(bcf ? nullptr : tbx_index_load(path.c_str()));
        // Only the index that fits the format is loaded, so the other pointer is always null; both
        // being null means the load failed.
        if (!bcf_index && !vcf_index) fail(1, "%s: no index for '%s'\n", command_name, path.c_str());
        RecordPtr record(bcf_init());
        kstring_t line = KS_INITIALIZE;
        // The guard takes the string's address and not its buffer, because reading a line may grow
        // the buffer and move it.
        const TextGuard line_guard{&line};
        for (size_t r = 0; r < plan[f].regions.size(); ++r) {
            const char* region = plan[f].regions[r].text.c_str();
            IteratorPtr iterator(
                bcf ? bcf_itr_querys(bcf_index.get(), header.get(), region) : tbx_itr_querys(vcf_index.get(), region));
            if (!iterator) continue;  // a sequence the index does not hold: no records
            int got;
            if (bcf) {
                while ((got = bcf_itr_next(file.get(), iterator.get(), record.get())) >= 0) {
                    // Asked for every record, since a pass over whole files can be long and a stop
                    // should not wait for its end.
                    if (cancel) check_table_cancel(*cancel);
                    // BCF keeps the strings packed, so d.id may be read only after this unpack. A
                    // record that cannot be unpacked is passed over.
                    if (bcf_unpack(record.get(), BCF_UN_STR) < 0 || !record->d.id) continue;
                    // htslib's pos is 0-based, so a record at pos 999 is noted at POS 1000. The ID
                    // column is compared as one whole text.
                    if (ids.count(record->d.id)) note_place(places, record->d.id, f, r, record->pos + 1);
                }
            } else {
                while ((got = tbx_itr_next(file.get(), vcf_index.get(), iterator.get(), &line)) >= 0) {
                    if (cancel) check_table_cancel(*cancel);
                    // CHROM, POS and ID are the first three columns.
                    const std::string_view text(line.s, line.l);
                    const size_t pos_at = text.find('\t');
                    // Passing npos on unchanged matters: npos + 1 wraps to 0 and the search would
                    // start again at the line's beginning.
                    const size_t id_at = pos_at == std::string_view::npos ? pos_at : text.find('\t', pos_at + 1);
                    if (id_at == std::string_view::npos) continue;
                    // The min lets the ID run to the end of the line when no tab follows. In chr1,
                    // 500, rs7, A joined by tabs, pos_at is 4, id_at 8 and id_end 12, so the ID is
                    // the 3 characters from 9 and POS the 3 from 5.
                    const size_t id_end = std::min(text.find('\t', id_at + 1), text.size());
                    const std::string id(text.substr(id_at + 1, id_end - id_at - 1));
                    int64_t pos;
                    // Copied because read_whole takes a terminated C string, which a slice of the
                    // line is not.
                    const std::string pos_text(text.substr(pos_at + 1, id_at - pos_at - 1));
                    if (ids.count(id) && read_whole(pos_text.c_str(), 1, INT64_MAX, pos)) note_place(places, id, f, r, pos);
                }
            }
            // htslib's iterators return -1 at the normal end and less on an error. Without this
            // test a truncated file would look like a region that simply ended early.
            if (got < -1) fail(1, "Error reading file %s\n", path.c_str());
        }
    }
    return places;
}

// Each target with the loci within the window of it, in each file (and, for an ID, each
// region) that holds it; a target found nowhere is named. None found: Failure{1}.
void run_targets(const RunShared& shared, const std::vector<FilePlan>& plan, const std::vector<Target>& targets) {
    // Held in 64 bits so that a POS near INT32_MAX plus the window cannot overflow below.
    const int64_t window = shared.settings.window;
    std::set<std::string> ids;
    for (const Target& target : targets)
        if (target.chrom.empty()) ids.insert(target.text);
    // The extra pass over the files is made only when some target is an ID; targets by position
    // need none.
    const IdPlaces places = ids.empty() ? IdPlaces{} : locate_ids(plan, ids, shared.cancel);
    int found_count = 0;
    for (const Target& target : targets) {
        bool found = false;
        for (size_t f = 0; f < plan.size(); ++f) {
            const FilePlan& file = plan[f];
            if (!target.chrom.empty()) {
                // A file without the target's sequence is no error, as another file may hold it.
                if (!file.sequences.count(target.chrom)) continue;
                // A locus stands at its POS or one further on: the window's loci lie within this.
                const int64_t begin = std::max<int64_t>(1, target.pos - window - 1);
                // For POS 500 and a window of 100000 the query runs from 1 to 100501; the low end
                // would be -99501 and is held at 1, the first position.
                const int64_t end = target.pos + window + 1;
                bool here = false;
                RegionRun run;
                run.var_position = static_cast<int32_t>(target.pos);
                run.target_vcf_pos = true;
                // The run reports through this pointer whether it met the target. A fresh flag for
                // each run, joined into found, makes one hit in any file enough.
                run.target_found = &here;
                run_one(shared, file, region_text(target.chrom, begin, end), target.chrom, run);
                found |= here;
                continue;
            }
            const auto spans = places.find(target.text);
            if (spans == places.end()) continue;
            // One run for each region that holds the ID, so pairs stay within a region even when
            // the ID lies in several.
            for (size_t r = 0; r < file.regions.size(); ++r) {
                const auto span = spans->second.find({f, r});
                if (span == spans->second.end()) continue;
                // Every record that could be the target, and every locus within the window of one.
                const Region& region = file.regions[r];
                // The span is widened by the window and cut to the region. Take region 1000000 to
                // 2000000, one record at 1050000 and a window of 100000: the low end 949999 is
                // raised to 1000000 and the high end is 1150001. As a region begins at 1 or later,
                // no further guard against low values is needed, and an open end becomes a finite
                // one.
                const int64_t begin = std::max(region.begin, span->second.first - window - 1);
                const int64_t end = std::min(region.end, span->second.last + window + 1);
                bool here = false;
                RegionRun run;
                run.variant = target.text.c_str();
                run.target_found = &here;
                run_one(shared, file, region_text(region.chrom, begin, end), region.chrom, run);
                found |= here;
            }
        }
        if (found) ++found_count;
        else std::fprintf(stderr, "%s: target '%s' not found\n", command_name, target.text.c_str());
    }
    // Single misses are only reported and the run goes on. This failure leaves run_pairs before
    // commit_table_file is reached.
    if (found_count == 0) fail(1, "%s: no target was found\n", command_name);
}

// The same file under two names.
bool same_file(const std::string& a, const std::string& b) {
    struct stat first, second;
    // Compares device and inode, so links and different spellings of a path count as the same
    // file. An output that does not exist yet makes stat fail, which gives false.
    return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

// The order is the point: the checks on files, regions, samples, targets and sorting come before
// open_table_file, so a run refused by them has not opened its output. With rows given, the
// results go there as values and no table file is opened or committed.
void run_pairs(const PairsSettings& settings, TableRowSink* rows, const std::atomic<bool>* cancel) {
    // Has to precede the opening of the output, which could otherwise overwrite the data about to
    // be read.
    for (const std::string& file : settings.files)
        if (!settings.output.empty() && same_file(file, settings.output))
            fail(1, "%s: the output '%s' is the input '%s'\n", command_name, settings.output.c_str(), file.c_str());
    const std::vector<FilePlan> plan = make_plan(settings);
    const std::vector<Target> targets = targets_of(settings);
    if (settings.index) {
        // With targets the lines follow the targets and not the regions, so only the order of the
        // targets is checked.
        if (targets.empty()) check_sorted_for_index(plan);
        else check_targets_sorted_for_index(targets, settings.window);
    }
    if (settings.anchors) {
        for (const FilePlan& file : plan)
            for (const Region& region : file.regions)
                if (!region.span)
                    fail(1, "%s: --anchors needs regions CHROM:BEG-END, not '%s'\n", command_name, region.text.c_str());
    }
    IncludeList include_list;
    if (settings.include_ids) {
        for (std::string& id : read_lines(settings.include_ids, "--include-ids file", command_name))
            if (!id.empty()) include_list.ids.push_back(std::move(id));
        // Called once the last ID is in the list, so that the index covers them all.
        index_include_list(include_list);
    }
    // The threshold and the statistics options are not passed with each run, so they are set
    // before the pool starts and before the first run.
    set_min_r_squared(settings.min_r2);
    apply_stat_options(settings.stats);
    const std::unique_ptr<WorkPool> pool = start_work_pool(settings.threads);
    // start_work_pool may give no pool; later code passes the null on. The callers remove the
    // filter, on failure as well.
    if (pool) install_log_filter();
    TableFileOptions output;
    output.program = command_name;
    output.path = settings.output;
    output.threads = settings.threads;
    output.pool = pool.get();
    output.index = settings.index;
    // Declared after the pool, so it is destroyed before it: its options hold a bare pointer to
    // that pool.
    TableFile table;
    // Rows taken as values write no line: the run's stream stays empty.
    struct NullStream {
        std::FILE* stream = nullptr;
        // A destructor closes the stream, so it is also closed when a run throws.
        ~NullStream() {
            if (stream) std::fclose(stream);
        }
    } null_stream;
    if (rows) {
        null_stream.stream = std::fopen("/dev/null", "w");
        if (!null_stream.stream) fail(1, "%s: cannot open /dev/null: %s\n", command_name, std::strerror(errno));
    } else {
        open_table_file(table, output);
    }
    std::FILE* const out = rows ? null_stream.stream : table_stream(table);
    if (settings.header && !rows) {
        const std::string header = table_header(settings.columns);
        if (std::fwrite(header.data(), 1, header.size(), table_stream(table)) != header.size())
            fail(1, "%s: cannot write the output: %s\n", command_name, std::strerror(errno));
    }
    // Filled by position, so these values must follow the member order of RunShared.
    const RunShared shared{settings, settings.include_ids ? &include_list : nullptr, pool.get(), out, rows, cancel};
    if (!targets.empty()) {
        run_targets(shared, plan, targets);
    } else {
        for (const FilePlan& file : plan) {
            for (const Region& region : file.regions) {
                // A new RegionRun for each region, as run_one appends to it and leaves it tied to
                // a layout that is gone.
                RegionRun run;
                run.anchors = settings.anchors;
                run_one(shared, file, region.text, region.chrom, run);
            }
        }
    }
    // Reached only when every run has returned; a failure or a stop that throws leaves before it.
    if (!rows) commit_table_file(table);
}

}  // namespace

// Parses and throws the settings away: the thrown Failure is the whole result. make_plan is not
// called, so regions and samples are not matched against the files here.
void check_pairs_arguments(int argc, char** argv) {
    const PairsSettings settings = parse_pairs_options(argc, argv);
    if (settings.help || settings.version) fail(1, "%s: --help and --version print text, not a table\n", command_name);
}

void run_pairs_command(int argc, char** argv, TableRowSink* rows, const std::atomic<bool>* cancel) {
    // Stands outside run_named so that the filter is removed after the run has ended, whether by
    // return or by exception.
    struct LogFilterEnd {
        ~LogFilterEnd() { remove_log_filter(); }
    } log_filter_end;
    run_named(command_name, [&] {
        const PairsSettings settings = parse_pairs_options(argc, argv);
        // The caller wants a table, so an option that only prints text is refused here, whereas
        // pairs_command obeys it.
        if (settings.help || settings.version) fail(1, "%s: --help and --version print text, not a table\n", command_name);
        run_pairs(settings, rows, cancel);
    });
}

// write_help lies in the unnamed namespace; this makes it reachable from other sources.
void write_pairs_help(std::FILE* out) { write_help(out); }

// Parses and plans just as a run would, but returns the outcome to another command and pairs
// nothing. The plan's checks thus apply there too, with messages that carry the caller's name.
PairsIntake pairs_intake(int argc, char** argv, const char* caller) {
    struct Naming {
        // Saved when naming is constructed, before the assignment below, and put back by the
        // destructor even when a check throws. The caller's string must stay valid until then.
        const char* before = command_name;
        ~Naming() { command_name = before; }
    } naming;
    command_name = caller;
    const PairsSettings settings = parse_pairs_options(argc, argv);
    PairsIntake intake;
    for (const FilePlan& file : make_plan(settings)) {
        IntakeFile taken;
        taken.path = file.path;
        for (const Region& region : file.regions) {
            // regions and chroms are filled together, so the same index in both means the same
            // region.
            taken.regions.push_back(region.text);
            taken.chroms.push_back(region.chrom);
        }
        taken.samples = file.samples;
        taken.kept_samples = file.kept_samples;
        intake.files.push_back(std::move(taken));
    }
    intake.filter = settings.filter;
    intake.stats = settings.stats;
    intake.threads = settings.threads;
    if (settings.include_ids) {
        // Stays null when the option is absent, which differs from a list that is present but
        // empty.
        intake.include_list = std::make_unique<IncludeList>();
        for (std::string& id : read_lines(settings.include_ids, "--include-ids file", command_name))
            if (!id.empty()) intake.include_list->ids.push_back(std::move(id));
        index_include_list(*intake.include_list);
    }
    return intake;
}

// Turns the outcome into an exit status: 0 on success, a Failure's own status, 2 when memory runs
// out, 1 when the last flush fails. Other exceptions are not caught here.
int pairs_command(int argc, char** argv) {
    int status = 0;
    try {
        const PairsSettings settings = parse_pairs_options(argc, argv);
        if (settings.help) write_help(stdout);
        else if (settings.version) write_version(stdout, command_name);
        else {
            // The report shows when standard error is a terminal and the table goes elsewhere.
            progress_start(command_name, settings.output.empty() ? STDOUT_FILENO : -1);
            run_pairs(settings, nullptr, nullptr);
        }
    } catch (Failure& failure) {
        // Done before the report, so that the message can carry the command's name.
        name_failure(failure, command_name);
        report_failure(failure);
        status = failure.status;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "%s: out of memory\n", command_name);
        status = 2;
    }
    // Runs on all handled paths, including help and early refusals where run_pairs never installed
    // a filter.
    remove_log_filter();
    progress_stop();
    // Output still in stdio's buffer can fail as late as this flush, for instance on a full disk,
    // and would otherwise be lost with status 0. An earlier failure keeps its own status.
    if (status == 0 && std::fflush(stdout) != 0) {
        std::perror("Could not write output");
        status = 1;
    }
    return status;
}

}  // namespace hapld

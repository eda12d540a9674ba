// hapld decay: LD against distance in one pass, the pairs summed into distance bins and no pair
// written. The intake is hapld pairs' (its options are handed to it); with --groups each group's
// samples are a subset of the run's: every record is decoded once, and each group makes its own
// loci of it in a queue and a pairing of its own, on the run's threads.
#include "common/failure.hpp"
#include "common/hts_handles.hpp"
#include "common/log_filter.hpp"
#include "common/min_r2.hpp"
#include "common/table_file.hpp"
#include "common/version.hpp"
#include "common/work_pool.hpp"
#include "hapld/command_run.hpp"
#include "hapld/commands.hpp"
#include "hapld/intake_file.hpp"
#include "hapld/intake_text.hpp"
#include "hapld/pairs_intake.hpp"
#include "hapwin/decay_sums.hpp"
#include "hapwin/genotypes.hpp"
#include "hapwin/pairing.hpp"
#include "hapwin/run_regions.hpp"

#include <getopt.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <climits>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace hapld {

namespace {

// Sums r2 and D' of variant pairs into distance bins per group and sequence and writes the means
// as a table. Parsing splits the command line in two: options used here go into DecaySettings, the
// rest are passed on as an argument list for pairs_intake. run_decay then works out the bins and
// each file's groups, and runs the regions one after another with a GroupTap that pairs each
// group's loci in its own queue. The sums outlive the taps, so regions of one sequence, in one
// file or several, add to the same bins. The table is committed before the half-decay lines are
// written.
constexpr const char* command_name = "hapld decay";
constexpr int64_t default_max_distance = 500000;
constexpr int64_t default_bin = 1000;
// Bins on each side of a bin in the smoothed mean of --half-decay.
constexpr int32_t smoothing_reach = 2;

struct DecaySettings {
    int64_t max_distance = default_max_distance;
    // Kept beside the value because a given --max-distance 500000 looks the same as the default,
    // and --bins must refuse either option even when it repeats the default.
    bool max_distance_given = false;
    int64_t bin = default_bin;
    bool bin_given = false;
    std::vector<int64_t> edges;  // --bins
    const char* groups_file = nullptr;
    std::string group_col = "2";
    bool with_all = false;
    std::optional<double> half_decay;
    std::string output;
    bool header = true;
    const std::atomic<bool>* cancel = nullptr;  // set by an in-process caller to stop the run
    std::vector<std::string> intake_args;  // handed to pairs' intake, files last
    bool help = false;
    bool version = false;
};

// The three conversions in the text take default_max_distance, default_bin and smoothing_reach in
// that order, so text moved around them must keep the arguments in step.
void write_help(std::FILE* out) {
    std::fprintf(out,
                 "Usage: hapld decay [options] FILE [FILE...]\n"
                 "\n"
                 "LD decay: every pair of variants at most --max-distance apart that counts at least 40\n"
                 "haplotypes (no r2 limit) summed into distance bins, one line per group, sequence and bin:\n"
                 "#GROUP CHROM DIST_FROM DIST_TO PAIRS MEAN_R2 MEAN_DPRIME (a bin holds DIST_FROM to DIST_TO,\n"
                 "inclusive; MEAN_DPRIME is the mean |D'|; NA for a bin without pairs, and for D' with\n"
                 "--estimator genotype). No pair is written.\n"
                 "\n"
                 "Options:\n"
                 "      --max-distance BP     largest distance paired [%lld]\n"
                 "      --bin BP              the bins' width [%lld]\n"
                 "      --bins E0,E1,...,En   the bins' edges instead, ascending from 0: bin k holds Ek to\n"
                 "                            E(k+1) - 1; the largest distance paired is then En - 1\n"
                 "      --groups FILE         sample and group per line (whitespace-separated; a first line\n"
                 "                            starting 'sample' or '#' is a header, as 1000 Genomes' panel file):\n"
                 "                            one curve per group, each of its samples the run keeps\n"
                 "      --group-col N|NAME    the groups file's column holding the group [2: pop of the panel\n"
                 "                            file; 3 or super_pop for its super-populations]\n"
                 "      --with-all            with --groups, the curve of all kept samples too, as group 'all'\n"
                 "      --half-decay R        writes on standard error, per group, the first distance at which\n"
                 "                            the smoothed mean r2 falls below R (the bin's DIST_FROM; the\n"
                 "                            smoothing pools each bin with the %d on either side, every\n"
                 "                            sequence's pairs together)\n"
                 "  -r, --regions, -R, --regions-file, -s, --samples, -S, --samples-file, --force-samples,\n"
                 "      --maf, --max-missing, --include-ids, --estimator, --fit, --phased\n"
                 "                            as hapld pairs (see hapld pairs --help)\n"
                 "  -t, --threads N           threads to use [the cores this process may use]; the same bytes\n"
                 "                            on any count\n"
                 "  -o, --output FILE         write to FILE [standard output]; .gz or .bgz: BGZF\n"
                 "      --no-header           leave out the header line\n"
                 "  -h, --help                this text\n"
                 "  -V, --version             the version\n"
                 "\n"
                 "The distance is the window's: a record other than a SNP stands at POS + 1. Sums are exact\n"
                 "to 2^-63 whatever their order, so every thread count gives the same means.\n",
                 static_cast<long long>(default_max_distance), static_cast<long long>(default_bin), smoothing_reach);
}

// --max-distance's and --bin's value: 1 to INT32_MAX bases; Failure{1} naming the option otherwise.
int64_t read_bases(const char* value, const char* option_name) {
    // The limit of INT32_MAX is what lets binning_of narrow the largest distance to int32_t
    // without loss.
    int64_t bases = 0;
    if (!read_whole(value, 1, INT32_MAX, bases))
        fail(1, "%s: %s takes a whole number of bases from 1 to %d, not '%s'\n", command_name, option_name, INT32_MAX,
             value);
    return bases;
}

// Turns the --bins list into strictly ascending edges: "0,100,1000" gives the bins 0 to 99 and 100
// to 999, and binning_of then pairs up to 999.
std::vector<int64_t> read_edges(const char* text) {
    std::vector<int64_t> edges;
    // An empty list has no edge (split gives it one empty item).
    for (const std::string& item : *text ? split(text, ',') : std::vector<std::string>()) {
        int64_t edge;
        if (!read_whole(item.c_str(), 0, INT32_MAX, edge))
            fail(1, "%s: --bins takes whole numbers from 0 separated by commas, not '%s'\n", command_name, text);
        // Equal edges are refused as well as falling ones: with "0,10,10" the second bin would run
        // from 10 to 9 and hold nothing.
        if (!edges.empty() && edge <= edges.back())
            fail(1, "%s: --bins: the edges must ascend, not '%s'\n", command_name, text);
        edges.push_back(edge);
    }
    if (edges.size() < 2) fail(1, "%s: --bins takes two edges at least, not '%s'\n", command_name, text);
    // The window is the last edge less 1, so an edge of 2 gives a window of 1, the least that
    // --max-distance takes too.
    if (edges.back() < 2) fail(1, "%s: --bins: the last edge must be 2 at least, not '%s'\n", command_name, text);
    return edges;
}

// Numbering starts at 256, above the code of any single character, so a long-only option cannot be
// mistaken for a short one such as 'r' in the switch.
enum LongOnly {
    max_distance_option = 256, bin_option, bins_option, groups_option, group_col_option, with_all_option,
    half_decay_option, no_header_option, force_samples_option, maf_option, max_missing_option, include_ids_option
};

// Reads the options without opening a file. Options that belong to the intake are copied as text
// and checked later, when run_decay calls pairs_intake; only this command's own values are checked
// here.
DecaySettings parse_decay_options(int argc, char** argv) {
    static const option long_options[] = {
        {"max-distance", required_argument, nullptr, max_distance_option},
        {"bin", required_argument, nullptr, bin_option},
        {"bins", required_argument, nullptr, bins_option},
        {"groups", required_argument, nullptr, groups_option},
        {"group-col", required_argument, nullptr, group_col_option},
        {"with-all", no_argument, nullptr, with_all_option},
        {"half-decay", required_argument, nullptr, half_decay_option},
        {"regions", required_argument, nullptr, 'r'},
        {"regions-file", required_argument, nullptr, 'R'},
        {"samples", required_argument, nullptr, 's'},
        {"samples-file", required_argument, nullptr, 'S'},
        {"force-samples", no_argument, nullptr, force_samples_option},
        {"maf", required_argument, nullptr, maf_option},
        {"max-missing", required_argument, nullptr, max_missing_option},
        {"include-ids", required_argument, nullptr, include_ids_option},
        {"threads", required_argument, nullptr, 't'},
        {"output", required_argument, nullptr, 'o'},
        {"no-header", no_argument, nullptr, no_header_option},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    DecaySettings settings;
    // Name and value become two separate arguments, so a value needs no quoting or joining with
    // '='. A null value marks an option that takes none.
    const auto hand_on = [&](const char* name, const char* value) {
        settings.intake_args.emplace_back(name);
        if (value) settings.intake_args.emplace_back(value);
    };
    const ReadOptions read = read_options(
        command_name, argc, argv, "r:R:s:S:t:o:hV",
        with_stat_options(long_options, stat_estimator | stat_fit | stat_phased), [&](int c, const char* value) {
            switch (c) {
            case max_distance_option:
                settings.max_distance = read_bases(value, "--max-distance");
                settings.max_distance_given = true;
                return true;
            case bin_option:
                settings.bin = read_bases(value, "--bin");
                settings.bin_given = true;
                return true;
            case bins_option: settings.edges = read_edges(value); return true;
            case groups_option: settings.groups_file = value; return true;
            case group_col_option:
                // An empty name could not match: fields_of splits on whitespace and yields no
                // empty field, so read_groups would only report a missing column.
                if (!*value)
                    fail(1, "%s: --group-col takes a column number from 2 or a header's name, not ''\n", command_name);
                settings.group_col = value;
                return true;
            case with_all_option: settings.with_all = true; return true;
            case half_decay_option: {
                double r = 0;
                // 0 is excluded because a mean r2 is never below 0, so half_decay_of could find no
                // bin under it.
                if (!read_min_r2(value, r) || r <= 0)
                    fail(1, "%s: --half-decay takes an r2 above 0, at most 1, not '%s'\n", command_name, value);
                settings.half_decay = r;
                return true;
            }
            case 'r': hand_on("-r", value); return true;
            case 'R': hand_on("-R", value); return true;
            case 's': hand_on("-s", value); return true;
            case 'S': hand_on("-S", value); return true;
            case force_samples_option: hand_on("--force-samples", nullptr); return true;
            case maf_option: hand_on("--maf", value); return true;
            case max_missing_option: hand_on("--max-missing", value); return true;
            case include_ids_option: hand_on("--include-ids", value); return true;
            case estimator_option: hand_on("--estimator", value); return true;
            case fit_option: hand_on("--fit", value); return true;
            case phased_option: hand_on("--phased", nullptr); return true;
            case 't': hand_on("-t", value); return true;
            case 'o': settings.output = value; return true;
            case no_header_option: settings.header = false; return true;
            case 'h': settings.help = true; return true;
            case 'V': settings.version = true; return true;
            default: return false;
            }
        });
    // Help and version return before the stored refusal is thrown and before the checks below, so
    // `hapld decay --help` works without an input file.
    if (settings.help || settings.version) return settings;
    if (read.refused) throw *read.refused;
    if (!settings.edges.empty() && (settings.bin_given || settings.max_distance_given))
        fail(1, "%s: --bins sets the bins and the largest distance: not with --bin or --max-distance\n", command_name);
    if (settings.with_all && !settings.groups_file) fail(1, "%s: --with-all needs --groups\n", command_name);
    if (read.operands.empty()) fail(1, "%s: no input file (see hapld decay --help)\n", command_name);
    // The separator keeps a file whose name starts with '-' from being read as an option when the
    // intake parses this list again.
    settings.intake_args.emplace_back("--");
    for (const std::string& file : read.operands) settings.intake_args.push_back(file);
    return settings;
}

// Gives the bins' edges and, through `window`, the largest distance paired. The edges are one more
// than the bins, as each bin ends just before the next edge; run_decay reads edges[b + 1] for the
// last bin as well.
DecayBinning binning_of(const DecaySettings& settings, int32_t& window) {
    DecayBinning binning;
    if (!settings.edges.empty()) {
        binning.edges = settings.edges;
        window = static_cast<int32_t>(binning.edges.back() - 1);
        return binning;
    }
    binning.width = settings.bin;
    window = static_cast<int32_t>(settings.max_distance);
    // The edge is added before the test, so the last one lies above the largest distance. With
    // --max-distance 2500 and --bin 1000 the edges are 0, 1000, 2000, 3000. A distance that is
    // itself a multiple gets a bin of its own: the defaults end with 500000 and 501000, a last bin
    // that only distance 500000 can fill.
    for (int64_t edge = 0;; edge += settings.bin) {
        binning.edges.push_back(edge);
        if (edge > settings.max_distance) break;
    }
    prepare_decay_binning(binning);
    return binning;
}

// ---- Groups ----

struct GroupsTable {
    std::vector<std::string> names;          // in order of first appearance
    std::map<std::string, int32_t> of_sample;  // sample -> index into names
};

// Runs of whitespace count as one separator, so an empty column vanishes and later ones move left:
// "s1", two tabs and "EUR" give two fields. A group's name therefore cannot hold a space.
std::vector<std::string> fields_of(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; in >> field;) fields.push_back(field);
    return fields;
}

// Maps each sample to a group index. Only the first line that is not blank can be a header; it is
// needed when the column is chosen by name, and skipped when the column is a number.
GroupsTable read_groups(const char* path, const std::string& group_col) {
    const std::vector<std::string> lines = read_lines(path, "the groups file", command_name);
    GroupsTable table;
    int64_t column = 0;  // 0-based, once known
    // Anything but a whole number from 2 is taken as a header's name, so "1", the sample column,
    // is looked up as a column called "1". The number counts from 1: "2" becomes index 1 below.
    const bool named = !read_whole(group_col.c_str(), 2, INT32_MAX, column);
    if (!named) --column;
    bool first = true;
    int line_number = 0;
    for (const std::string& line : lines) {
        // Counted before blank lines are skipped, so the number in a message includes the blank
        // lines among those read.
        ++line_number;
        const std::vector<std::string> fields = fields_of(line);
        if (fields.empty()) continue;
        if (first) {
            first = false;
            std::string lead = fields[0];
            for (char& c : lead) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // The whole first field must be "sample" in any case, or start with '#'. A first line
            // for a sample named "sample1" is therefore data, while one starting "Sample" and a
            // blank is a header.
            if (lead[0] == '#' || lead == "sample") {
                if (named) {
                    // The search begins at the second field because the first always holds the
                    // sample. For "sample pop super_pop", the name super_pop gives column 2.
                    const auto at = std::find(fields.begin() + 1, fields.end(), group_col);
                    if (at == fields.end())
                        fail(1, "%s: --group-col: the groups file '%s' has no column '%s'\n", command_name, path,
                             group_col.c_str());
                    column = at - fields.begin();
                }
                continue;
            }
            // Reached only by a first line that is data. Without a header, `column` would still be
            // 0 and the sample names would be taken as groups.
            if (named)
                fail(1, "%s: --group-col '%s' names a column, but the groups file '%s' has no header\n", command_name,
                     group_col.c_str(), path);
        }
        // Checked line by line, since lines may differ in length: with column 2 a line of two
        // fields fails, and the message counts it as column 3.
        if (static_cast<int64_t>(fields.size()) <= column)
            fail(1, "%s: %s:%d: no column %lld (the group)\n", command_name, path, line_number,
                 static_cast<long long>(column + 1));
        const std::string& group = fields[static_cast<size_t>(column)];
        auto at = std::find(table.names.begin(), table.names.end(), group);
        // For a new group this is the size of `names`, which is the place push_back fills next. It
        // has to be taken before push_back, which may invalidate `at`.
        const int32_t index = static_cast<int32_t>(at - table.names.begin());
        if (at == table.names.end()) table.names.push_back(group);
        // A sample belongs to one group at most, so a second line for it fails even when it
        // repeats the same group.
        if (!table.of_sample.emplace(fields[0], index).second)
            fail(1, "%s: %s:%d: sample '%s' is listed before\n", command_name, path, line_number, fields[0].c_str());
    }
    if (table.names.empty()) fail(1, "%s: the groups file '%s' names no sample\n", command_name, path);
    return table;
}

// One curve: its name and, per file, the slots of its samples among the run's kept ones.
struct Group {
    std::string name;
    std::vector<int32_t> slots;      // ascending
    // The inverse of `slots`. In a run of five samples with the group at slots 1 and 4, slots is
    // {1, 4} and slot_of is {-1, 0, -1, -1, 1}.
    std::vector<int32_t> slot_of;    // run slot -> index into slots, or -1
    // Lets GroupTap copy packed planes and phased calls whole instead of picking samples. A named
    // group has it too when it takes in all the samples the run reads.
    bool every_slot = false;         // every sample of the run
};

// What one file's run reads and the groups made of it.
struct FileGroups {
    std::string samples;  // the run's samples, each followed by a comma; empty: all
    std::vector<Group> groups;
};

FileGroups groups_of_file(const IntakeFile& file, const GroupsTable* table, const std::vector<std::string>& order,
                          bool with_all) {
    // Works out which samples the run reads and numbers them as slots in the order of `run`, which
    // is also the order of the list made at the end. Each group gets an entry even without a
    // sample in this file, so index g means the same group in each file and can index the shared
    // sums.
    FileGroups made;
    std::vector<std::string> kept;
    // An empty choice means all samples, and their names must come from the file itself. Otherwise
    // the choice is a comma-separated list whose last comma leaves an empty item, dropped below.
    if (file.samples.empty()) open_and_list(file.path, command_name, kept);
    else
        for (std::string& name : split(file.samples, ','))
            if (!name.empty()) kept.push_back(std::move(name));
    // The run reads the kept samples a group takes (all of them for 'all').
    std::vector<std::string> run;
    std::vector<int32_t> group_of;  // per run slot; -1: only in 'all'
    for (const std::string& name : kept) {
        // Stays -1 for a sample in no group. It is then kept only when there is an 'all' curve, so
        // samples that no curve needs are not read.
        int32_t group = -1;
        if (table) {
            const auto at = table->of_sample.find(name);
            if (at != table->of_sample.end()) group = at->second;
            else if (!with_all) continue;
        }
        run.push_back(name);
        group_of.push_back(group);
    }
    const int32_t slots = static_cast<int32_t>(run.size());
    // Builds one group from the run's slots. A negative index takes every slot, which is how 'all'
    // is made; any other takes the slots whose sample has that group index.
    const auto add = [&](const std::string& name, int32_t index) {
        Group group;
        group.name = name;
        group.slot_of.assign(static_cast<size_t>(slots), -1);
        for (int32_t k = 0; k < slots; ++k)
            if (index < 0 || group_of[static_cast<size_t>(k)] == index) {
                group.slot_of[static_cast<size_t>(k)] = static_cast<int32_t>(group.slots.size());
                group.slots.push_back(k);
            }
        group.every_slot = static_cast<int32_t>(group.slots.size()) == slots;
        // Without groups the intake has said so of the file's samples.
        if (table && group.slots.size() < 20)
            std::fprintf(stderr,
                         "%s: warning: group '%s' has %zu sample%s of '%s': no pair can count the 40 haplotypes "
                         "a bin needs\n",
                         command_name, name.c_str(), group.slots.size(), group.slots.size() == 1 ? "" : "s",
                         file.path.c_str());
        made.groups.push_back(std::move(group));
    };
    if (!table || with_all) add("all", -1);
    if (table)
        for (const std::string& name : order) {
            const auto at = std::find(table->names.begin(), table->names.end(), name);
            add(name, static_cast<int32_t>(at - table->names.begin()));
        }
    // Must come before the list is made: an empty list means all samples to the run, so a file
    // with no grouped sample would be read whole instead of refused.
    if (slots == 0) fail(1, "%s: no sample of '%s' is in a group\n", command_name, file.path.c_str());
    if (!table && file.samples.empty()) return made;  // every sample, as the file has them
    for (const std::string& name : run) {
        // The list is split at commas, so such a name would be taken as two others. A run that
        // reads all samples without --groups returned above and needs no list.
        if (name.find(',') != std::string::npos)
            fail(1, "%s: sample '%s' of '%s' holds a comma and cannot be chosen\n", command_name, name.c_str(),
                 file.path.c_str());
        made.samples += name;
        made.samples += ',';
    }
    return made;
}

// ---- The run ----

// Each group's sums, per sequence in the run's order.
struct GroupSums {
    // Runs parallel to `sums`: chroms[c] names the sequence of sums[c]. `of` is what keeps the two
    // the same length.
    std::vector<std::string> chroms;
    std::vector<DecaySums> sums;

    // Finds a sequence's sums or adds them zeroed. The reference holds until another sequence is
    // added, since growing the vector may move its elements. GroupTap keeps it as a pointer, which
    // works because each tap serves one sequence and is gone before the next tap calls this.
    DecaySums& of(const std::string& chrom, int32_t bins) {
        const auto at = std::find(chroms.begin(), chroms.end(), chrom);
        if (at != chroms.end()) return sums[static_cast<size_t>(at - chroms.begin())];
        chroms.push_back(chrom);
        sums.emplace_back();
        reset_decay_sums(sums.back(), bins);
        return sums.back();
    }
};

// A group's loci and pairing within one region's run.
struct GroupPairing {
    const Group* group = nullptr;
    TableLayout layout;
    LocusQueue queue;
    Pairing pairing;  // after the queue: its blocks are seen out first
    std::vector<uint8_t> codes;
};

// Makes each group's locus of every locus the run decodes, and pairs it in the group's queue.
class GroupTap final : public LocusTap {
  public:
    GroupTap(const std::vector<Group>& groups, std::vector<GroupSums>& sums, const std::string& chrom,
             const DecayBinning& binning, int32_t window, const LocusFilter& filter, WorkPool* pool, std::FILE* null,
             const std::atomic<bool>* cancel)
        : window_(window), filter_(filter), pairings_(groups.size()) {
        // Sets up a queue and a pairing per group. The pairing holds a pointer to the layout in
        // the same element, so pairings_ gets its full size in the initializer list and must not
        // grow or be moved afterwards.
        for (size_t g = 0; g < groups.size(); ++g) {
            GroupPairing& p = pairings_[g];
            p.group = &groups[g];
            p.layout.chrom = chrom;
            p.layout.decay_bins = &binning;
            p.layout.decay_sums = &sums[g].of(chrom, bin_count(binning));
            // The stream leads to /dev/null: the pairing has to have one, but the results are
            // wanted only in decay_sums.
            start_pairing(p.pairing, null, pool);
            p.layout.cancel = cancel;
            p.pairing.table = &p.layout;
            init_locus_list(p.queue, pool ? threaded_locus_room : initial_locus_room);
            // Scratch room for one code per sample of the group, used again for each locus.
            p.codes.resize(p.group->slots.size());
        }
    }

    // The locus and record are shared by the groups in turn, so take_group must leave both as they
    // are for the next group.
    void take(const Locus& locus, const bcf_hdr_t* header, bcf1_t* record) override {
        for (GroupPairing& p : pairings_) take_group(p, locus, header, record);
    }

    // The last flush comes before finish_pairing on the same queue. It must run while the tap and
    // the sums still exist, as the layout points at them.
    void finish(int32_t last_position) override {
        for (GroupPairing& p : pairings_) {
            process_window(p.queue, 0, p.pairing, last_position);
            finish_pairing(p.queue, p.pairing);
        }
    }

  private:
    // Whether a sample of the group carries an ALT allele, a later one included (as a run of
    // the group's samples alone judges a record): read from the record's calls.
    bool group_carries_alternate(const Group& group, const bcf_hdr_t* header, bcf1_t* record) {
        // A null buffer with no room makes htslib allocate one. MallocPtr takes it over before the
        // count is tested, so it is freed on the failing path too.
        void* raw = nullptr;
        int room = 0;
        const int count = bcf_get_genotypes(header, record, &raw, &room);
        const MallocPtr<int32_t> values(static_cast<int32_t*>(raw));
        const int32_t samples = static_cast<int32_t>(record->n_sample);
        // A negative count is htslib's error. A count that does not divide by the samples would
        // make the stride below point at other samples' values.
        if (count <= 0 || samples <= 0 || count % samples != 0)
            fail(1, "%s: the calls of a record at %lld are not whole\n", command_name,
                 static_cast<long long>(record->pos) + 1);
        // Values per sample: 20 values for 10 samples give 2, and slot 3 has values 6 and 7. The
        // slots are the run's, so the record must hold the run's samples in the same order. A
        // missing allele is 0 or 1, the reference 2 or 3, the first ALT 4 or 5; the padding after
        // a shorter call is negative and does not count.
        const int32_t stride = count / samples;
        // GT values are (allele + 1) * 2, plus 1 when phased: above 3 means an alternate allele.
        for (const int32_t slot : group.slots)
            for (int32_t k = 0; k < stride; ++k)
                if (values.get()[slot * stride + k] > 3) return true;
        return false;
    }

    void take_group(GroupPairing& p, const Locus& locus, const bcf_hdr_t* header, bcf1_t* record) {
        const char* id = record->d.id;
        const Group& group = *p.group;
        const int32_t n = static_cast<int32_t>(group.slots.size());
        // A group without a sample in this file still has an entry to keep the indexes aligned,
        // but queues nothing.
        if (n == 0) return;
        // Tells the append whether the group by itself shows an ALT allele, which decides if the
        // record would count as variable in a run of that group alone. The packed and unpacked
        // paths below both set it along with the codes.
        bool any_alternate = false;
        if (group.every_slot && locus.packed) {
            // Every sample of the run: the locus's own planes.
            if (p.pairing.pool && queue_full(p.queue)) settle_pairing(p.queue, p.pairing);
            // A copy, because the next group still reads the same locus; the copy itself is then
            // moved into the queue.
            LocusPlanes planes = locus.planes;
            // When nothing is appended, keep_group_locus must not run: it would treat the older
            // locus at the queue's tail as the new one.
            if (!append_packed_locus(p.queue, id, locus.position, std::move(planes), true)) return;
            keep_group_locus(p, locus, n);
            return;
        }
        if (locus.packed) {
            // kinds: 0 ref, 1 het, 2 alt, 3 no genotype; codes 0, 1, 3 and no_genotype
            static constexpr uint8_t code_of_kind[4] = {0, 1, 3, no_genotype};
            for (int32_t k = 0; k < n; ++k) {
                const unsigned kind = locus.planes.kind(group.slots[static_cast<size_t>(k)]);
                p.codes[static_cast<size_t>(k)] = code_of_kind[kind];
                // Kinds 1 and 2 carry an ALT allele. Kind 3 has no genotype and says nothing here,
                // which is why the record may have to be read below.
                any_alternate |= kind == 1 || kind == 2;
            }
        } else {
            // The codes still hold the previous locus, and only samples with a listed call are
            // written below. The others must read as untyped.
            std::fill(p.codes.begin(), p.codes.end(), no_genotype);
            for (int32_t c = 0; c < locus.call_count; ++c) {
                const GenotypeCall& call = locus.calls[c];
                // Keys count the run's samples from 1, so key 5 looks up slot_of[4]. A result of
                // -1 is a sample outside the group.
                const int32_t at = group.slot_of[static_cast<size_t>(call.key - 1)];
                if (at < 0) continue;
                p.codes[static_cast<size_t>(at)] = call.code;
                any_alternate |= call.code != 0;
            }
        }
        // No first ALT among the typed: the group's run would still take the record if one of
        // its untyped samples carries a later ALT.
        if (!any_alternate && !group.every_slot)
            any_alternate = group_carries_alternate(group, header, record);
        // With all the run's samples in the group, the run has already accepted the record on the
        // same calls, so they are not read again.
        if (!any_alternate && group.every_slot) any_alternate = true;  // the run's own record
        // Blocks being paired point into the queue's array, which a new locus may have to move.
        if (p.pairing.pool && queue_full(p.queue)) settle_pairing(p.queue, p.pairing);
        if (!append_decoded_locus(p.queue, id, locus.position, p.codes.data(), n, any_alternate)) return;
        keep_group_locus(p, locus, n);
    }

    // The group's locus just appended: the filter, its phased calls, and the window's flush.
    void keep_group_locus(GroupPairing& p, const Locus& locus, int32_t n) {
        // Completes the locus at the tail in a fixed order: filter, phased calls, then the window.
        // A locus that fails has to leave the queue before process_window can pair it.
        Locus& made = queue_locus(p.queue, p.queue.tail);
        made.vcf_pos = locus.vcf_pos;
        // Judged on the group's own genotypes, not the run's, so a variant may pass in one group
        // and be dropped in another.
        if (filter_.active() && !passes_locus_filter(made, n, filter_)) {
            drop_newest(p.queue);
            return;
        }
        // The phased calls are set before process_window, which may start pairing this locus. An
        // empty list means there are none to pass on.
        if (!locus.phased_hets.empty()) {
            if (p.group->every_slot) made.phased_hets = locus.phased_hets;
            else subset_phased(locus.phased_hets, *p.group, made.phased_hets);
        }
        process_window(p.queue, window_, p.pairing, locus.position);
    }

    // The phased calls of the group's samples, as phased_hets_of keeps them (none: empty).
    static void subset_phased(const std::vector<uint64_t>& bits, const Group& group, std::vector<uint64_t>& out) {
        // `bits` has two halves of equal length: the first marks the samples with a phased call,
        // the second holds one more bit for each of them. For 70 samples each half is 2 words;
        // slot 66 is bit 2 of word 1, and its second bit is bit 2 of word 3.
        const size_t words = bits.size() / 2;
        const size_t n = group.slots.size();
        // Rounded up to whole words: 64 samples need 1, 65 need 2. The result has the same two
        // halves, but numbered by place in the group instead of by run slot.
        const size_t out_words = (n + 63) / 64;
        out.assign(2 * out_words, 0);
        bool any = false;
        for (size_t k = 0; k < n; ++k) {
            const size_t slot = static_cast<size_t>(group.slots[k]);
            // An unmarked sample is skipped with both its bits left at 0, so the second half never
            // has a bit set where the first has none.
            if (!((bits[slot >> 6] >> (slot & 63)) & 1)) continue;
            out[k >> 6] |= uint64_t{1} << (k & 63);
            out[out_words + (k >> 6)] |= ((bits[words + (slot >> 6)] >> (slot & 63)) & 1) << (k & 63);
            any = true;
        }
        if (!any) out.clear();
    }

    int32_t window_;
    LocusFilter filter_;
    std::vector<GroupPairing> pairings_;
};

// The pooled, smoothed mean r2 of each bin over every sequence; the first bin below `limit`.
std::optional<int64_t> half_decay_of(const GroupSums& sums, const DecayBinning& binning, double limit) {
    const int32_t bins = bin_count(binning);
    // Pooled over the sequences before smoothing, so a long sequence weighs by its pairs and not
    // as one mean among several.
    std::vector<int64_t> pairs(static_cast<size_t>(bins), 0);
    std::vector<decay_sum> r2(static_cast<size_t>(bins), 0);
    for (const DecaySums& part : sums.sums)
        for (size_t k = 0; k < pairs.size(); ++k) {
            pairs[k] += part.bins[k].pairs;
            r2[k] += part.bins[k].r2;
        }
    for (int32_t k = 0; k < bins; ++k) {
        // Sums and counts are added over up to five bins and divided once. Bins of 100 pairs with
        // mean 0.5 and 300 with mean 0.1 pool to 80 / 400 = 0.2, not 0.3. At the ends the range is
        // cut short: bin 0 pools bins 0 to 2.
        int64_t n = 0;
        decay_sum total = 0;
        for (int32_t j = std::max(0, k - smoothing_reach); j <= std::min(bins - 1, k + smoothing_reach); ++j) {
            n += pairs[static_cast<size_t>(j)];
            total += r2[static_cast<size_t>(j)];
        }
        // A stretch without pairs is passed over, not taken as a mean of 0, which would be below
        // any limit. The first bin under the limit is the answer even if a later one rises above
        // it again.
        if (n > 0 && decay_sum_value(total) / static_cast<double>(n) < limit) return binning.edges[static_cast<size_t>(k)];
    }
    return std::nullopt;
}

void write_mean(std::string& line, decay_sum sum, int64_t pairs) {
    char number[32];
    // Tested first because the mean of no pairs would be a division by zero.
    if (pairs == 0) {
        line += "NA";
        return;
    }
    std::snprintf(number, sizeof number, "%.6f", decay_sum_value(sum) / static_cast<double>(pairs));
    line += number;
}

void run_decay(const DecaySettings& settings) {
    // Rebuilds an argument vector for the intake's parser: the program's name, the arguments and a
    // closing null that the count leaves out. "-t 4 -- a.bcf" makes six entries and a count of 5.
    // The pointers lead into `name` and the copied `intake_args`, so neither may change while
    // `args` is in use.
    std::vector<char*> args;
    std::string name = command_name;
    args.push_back(name.data());
    std::vector<std::string> intake_args = settings.intake_args;
    for (std::string& arg : intake_args) args.push_back(arg.data());
    args.push_back(nullptr);
    PairsIntake intake = pairs_intake(static_cast<int>(args.size()) - 1, args.data(), command_name);
    // Compared before open_table_file, so that an input named as the output is refused before
    // anything is opened for writing.
    for (const IntakeFile& file : intake.files)
        if (!settings.output.empty() && file.path == settings.output)
            fail(1, "%s: the output '%s' is the input '%s'\n", command_name, settings.output.c_str(), file.path.c_str());
    int32_t window = 0;
    const DecayBinning binning = binning_of(settings, window);
    std::optional<GroupsTable> table;
    std::vector<std::string> order;  // the groups' names, as the lines give them
    if (settings.groups_file) {
        table = read_groups(settings.groups_file, settings.group_col);
        order = table->names;
        // Two curves named 'all' could not be told apart in the table, where the name is the only
        // mark of a group.
        if (settings.with_all && std::find(order.begin(), order.end(), "all") != order.end())
            fail(1, "%s: --with-all: the groups file '%s' has a group named 'all' already\n", command_name,
                 settings.groups_file);
    }
    // Done for all files before the output is opened, so a bad sample choice in the last file is
    // reported before any region is run.
    std::vector<FileGroups> files;
    for (const IntakeFile& file : intake.files)
        files.push_back(groups_of_file(file, table ? &*table : nullptr, order, settings.with_all));
    // Each file's groups come from the same `order` and --with-all, so the count and names of the
    // first file hold for the others.
    const size_t group_count = files.front().groups.size();

    // Takes away the r2 limit, so that weak pairs count too. Leaving them out would raise the
    // means, most of all at long distances.
    set_min_r_squared(0);
    apply_stat_options(intake.stats);
    const bool with_dprime = intake.stats.estimator != PairEstimator::genotype;
    // A group's record needs its later ALT alleles read (group_carries_alternate).
    set_whole_records(std::any_of(files.begin(), files.end(), [](const FileGroups& file) {
        return std::any_of(file.groups.begin(), file.groups.end(), [](const Group& g) { return !g.every_slot; });
    }));
    // The output options, the tap and the run take plain pointers to the pool, so it is declared
    // before them and destroyed after them.
    const std::unique_ptr<WorkPool> pool = start_work_pool(intake.threads);
    if (pool) install_log_filter();
    TableFileOptions output;
    output.program = command_name;
    output.path = settings.output;
    output.threads = intake.threads;
    output.pool = pool.get();
    TableFile out;
    open_table_file(out, output);
    // Owns the stream so that it is closed on each way out, a thrown failure included.
    struct NullStream {
        std::FILE* stream = std::fopen("/dev/null", "w");
        ~NullStream() {
            if (stream) std::fclose(stream);
        }
    } null_stream;
    if (!null_stream.stream) fail(1, "%s: cannot open /dev/null: %s\n", command_name, std::strerror(errno));

    // Sized once, before the taps take pointers into the elements, and kept over all files and
    // regions.
    std::vector<GroupSums> sums(group_count);
    for (size_t f = 0; f < intake.files.size(); ++f) {
        const IntakeFile& file = intake.files[f];
        for (size_t r = 0; r < file.regions.size(); ++r) {
            // A fresh tap per region gives empty queues, so no pair spans two regions or two
            // files; only the sums carry on. regions[r] and chroms[r] belong together. The tap is
            // declared before the run that points to it.
            GroupTap tap(files[f].groups, sums, file.chroms[r], binning, window, intake.filter, pool.get(),
                         null_stream.stream, settings.cancel);
            RegionRun run;
            run.pairs.push_back({file.path, file.regions[r]});
            run.window = window;
            run.samples = files[f].samples.empty() ? nullptr : files[f].samples.c_str();
            run.include_list = intake.include_list.get();
            run.pool = pool.get();
            run.tap = &tap;
            run_regions(run, null_stream.stream);
        }
    }

    std::FILE* stream = table_stream(out);
    std::string text;
    if (settings.header) text += "#GROUP\tCHROM\tDIST_FROM\tDIST_TO\tPAIRS\tMEAN_R2\tMEAN_DPRIME\n";
    const int64_t largest = window;
    for (size_t g = 0; g < group_count; ++g) {
        const std::string& group = files.front().groups[g].name;
        for (size_t c = 0; c < sums[g].chroms.size(); ++c) {
            const DecaySums& part = sums[g].sums[c];
            for (int32_t k = 0; k < bin_count(binning); ++k) {
                const size_t b = static_cast<size_t>(k);
                text += group;
                text += '\t';
                text += sums[g].chroms[c];
                text += '\t';
                text += std::to_string(binning.edges[b]);
                text += '\t';
                // Cuts the last bin at the largest distance paired: with edges 2000 and 3000 and
                // --max-distance 2500 it reads 2000 to 2500. With --bins the last edge less 1 is
                // already that distance, so nothing changes.
                text += std::to_string(std::min(binning.edges[b + 1] - 1, largest));
                text += '\t';
                const DecayBin& bin = part.bins[b];
                text += std::to_string(bin.pairs);
                text += '\t';
                write_mean(text, bin.r2, bin.pairs);
                text += '\t';
                if (with_dprime) write_mean(text, bin.dprime, bin.pairs);
                else text += "NA";  // the genotype estimator has no D'
                text += '\n';
            }
        }
        // Written out between groups once 64 KiB have gathered, and after the last group whatever
        // the size, so the header is written even when no sequence was run.
        if (text.size() >= (size_t{1} << 16) || g + 1 == group_count) {
            if (std::fwrite(text.data(), 1, text.size(), stream) != text.size())
                fail(1, "%s: cannot write the output: %s\n", command_name, std::strerror(errno));
            text.clear();
        }
    }
    // Comes after the last write was checked, so a run that fails earlier never commits its table.
    commit_table_file(out);
    // Uses the same sums as the table but pools the sequences, so there is one line per group. NA
    // means that no bin with pairs near it fell below the limit.
    if (settings.half_decay)
        for (size_t g = 0; g < group_count; ++g) {
            const std::optional<int64_t> at = half_decay_of(sums[g], binning, *settings.half_decay);
            const std::string& group = files.front().groups[g].name;
            if (at)
                std::fprintf(stderr, "%s: half-decay\t%s\t%g\t%lld\n", command_name, group.c_str(),
                             *settings.half_decay, static_cast<long long>(*at));
            else
                std::fprintf(stderr, "%s: half-decay\t%s\t%g\tNA\n", command_name, group.c_str(), *settings.half_decay);
        }
}

}  // namespace

// Only parses and drops the result; a refused option leaves as the failure the parser throws. The
// groups file and the inputs are not opened, so faults in them show up only in the run.
void check_decay_arguments(int argc, char** argv) { parse_decay_options(argc, argv); }

void run_decay_command(int argc, char** argv, const std::atomic<bool>* cancel) {
    // The process goes on: the filter and the record reading go back to what other runs expect.
    struct SettingsBack {
        // A destructor, so the settings go back also when the run ends in a thrown failure.
        ~SettingsBack() {
            remove_log_filter();
            set_whole_records(false);
        }
    } settings_back;
    run_settings_command(command_name, cancel, [&] { return parse_decay_options(argc, argv); }, write_help, run_decay);
}

// The command-line entry: it passes no cancel flag, and run_command provides the exit status.
int decay_command(int argc, char** argv) {
    return run_command(command_name, [&] { run_decay_command(argc, argv, nullptr); });
}

}  // namespace hapld

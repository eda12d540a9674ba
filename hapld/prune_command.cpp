// hapld prune: the loci left when no two within the window are in LD, as plink's
// --indep-pairwise is used. Each region is walked on its own, in the order of the rule; a new
// locus is compared only with the loci already kept within its window, so the cost follows the
// kept loci. Regions go to the threads and are written in order: the same bytes for every count.
#include "common/failure.hpp"
#include "common/table_file.hpp"
#include "common/version.hpp"
#include "hapld/commands.hpp"
#include "hapld/command_run.hpp"
#include "hapld/ld_loci.hpp"
#include "hapwin/table_line.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <numeric>
#include <set>
#include <string>
#include <vector>

namespace hapld {

namespace {

constexpr const char* command_name = "hapld prune";

enum class PruneOrder : uint8_t { position, maf };

// `threads` at 0 means that none was given; parse_prune_options replaces it by the usable cores.
// With `help` or `version` set the other fields are unchecked, and the input file and prefix may
// be empty.
struct PruneSettings {
    IntakeSettings intake;
    int32_t window = 500000;
    double r2 = 0.2;
    PruneOrder order = PruneOrder::position;
    std::string prefix;
    int threads = 0;
    const std::atomic<bool>* cancel = nullptr;  // set by an in-process caller to stop the run
    bool help = false;
    bool version = false;
};

void write_help(std::FILE* out) {
    std::fprintf(out,
                 "Usage: hapld prune [options] FILE -o PREFIX\n"
                 "\n"
                 "The loci of an indexed VCF.gz or BCF file left when no two within the window are in\n"
                 "LD: the loci are walked in order and each is kept unless its r2 with a locus already\n"
                 "kept within the window is at least the limit (a pair of at least 40 haplotypes, as\n"
                 "hapld pairs reports it). Each region is walked on its own. Loci are taken as by\n"
                 "hapld pairs.\n"
                 "\n"
                 "Output:\n"
                 "  PREFIX.prune.in    the kept loci, PREFIX.prune.out the others, one a line in the\n"
                 "                     file's order: the ID, or CHROM:POS:REF:ALT for a locus without\n"
                 "                     one. A summary line goes to standard error.\n"
                 "\n"
                 "Options:\n"
                 "  -w, --window BP           largest distance compared, from 1 [500000]\n"
                 "      --r2 T                r2 at which a locus is pruned, 0 to 1 [0.2]\n"
                 "      --prefer O            position: walk in position order (default); maf: walk in\n"
                 "                            descending minor allele frequency, ties in position\n"
                 "                            order, so that of loci in LD the one of higher MAF is kept\n"
                 "%s"
                 "  -o, --output PREFIX       where the files go (required)\n"
                 "  -t, --threads N           threads, over the regions [the cores this process may use]\n"
                 "  -h, --help                this text\n"
                 "  -V, --version             the version\n",
                 intake_help().c_str());
}

// Above every character code, as for the letters of the short options. The cases of
// parse_prune_options are tried before read_intake_option, so an intake option sharing one of
// these codes would never be reached.
enum LongOnly { r2_option = 256, prefer_option };

// Fills the settings and opens nothing, which lets check_prune_arguments use it alone. The intake
// options are merged into the table and handed on by the default case; its result tells
// read_options whether the code was known.
PruneSettings parse_prune_options(int argc, char** argv) {
    static const option own_options[] = {
        {"window", required_argument, nullptr, 'w'},
        {"r2", required_argument, nullptr, r2_option},
        {"prefer", required_argument, nullptr, prefer_option},
        {"output", required_argument, nullptr, 'o'},
        {"threads", required_argument, nullptr, 't'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    PruneSettings settings;
    const ReadOptions read = read_options(
        command_name, argc, argv, "r:R:s:S:w:o:t:hV", with_intake_options(own_options), [&](int c, const char* value) {
            switch (c) {
            case 'w': settings.window = read_window_option(value, command_name); return true;
            case r2_option: {
                char* end = nullptr;
                // strtod sets errno on a failure but does not clear it, so an old value would make
                // a good number look out of range.
                errno = 0;
                settings.r2 = std::strtod(value, &end);
                // Refuses an empty value, trailing text and a number outside double's range. The
                // range test is written as a negation so that "nan" is refused too: its
                // comparisons are all false.
                if (!*value || *end || errno || !(settings.r2 >= 0 && settings.r2 <= 1))
                    fail(1, "%s: --r2 takes a number from 0 to 1, not '%s'\n", command_name, value);
                return true;
            }
            case prefer_option:
                if (std::strcmp(value, "maf") == 0) settings.order = PruneOrder::maf;
                else if (std::strcmp(value, "position") == 0) settings.order = PruneOrder::position;
                else fail(1, "%s: --prefer takes maf or position, not '%s'\n", command_name, value);
                return true;
            case 'o': settings.prefix = value; return true;
            case 't': settings.threads = read_threads_option(value, command_name); return true;
            case 'h': settings.help = true; return true;
            case 'V': settings.version = true; return true;
            default: return read_intake_option(c, value, command_name, settings.intake);
            }
        });
    // Comes before the stored refusal and the required arguments, so that --help works without a
    // file or a prefix.
    if (settings.help || settings.version) return settings;
    if (read.refused) throw *read.refused;
    settings.intake.file = one_input_file(read.operands, command_name);
    if (settings.prefix.empty()) fail(1, "%s: give -o/--output PREFIX for the files\n", command_name);
    if (settings.threads == 0) settings.threads = usable_cores();
    return settings;
}

// The outcome of one region, built by a thread and kept in memory until its turn to be written.
// Each text holds one name a line, in the file's order, and the counts are the numbers of those
// lines.
struct RegionPrune {
    std::string kept_text;
    std::string pruned_text;
    int64_t kept = 0;
    int64_t pruned = 0;
    TaskState state;
};

// The walk of one region: `keep[k]` for locus k of the file's order.
std::vector<bool> prune_loci(const PruneSettings& settings, const std::vector<LdLocus>& loci) {
    // Three numberings are in use below: the index in `loci` (the file's order), the rank in
    // position order, and the place in the walk. `keep` is indexed by the first, the set `kept`
    // holds the second.
    const int32_t n = static_cast<int32_t>(loci.size());
    // Position order: the file's, made strict where a non-SNP's shift puts it past a SNP.
    std::vector<int32_t> by_position(static_cast<size_t>(n));
    std::iota(by_position.begin(), by_position.end(), 0);
    // Stable, so loci at one position stay in the file's order. Positions 100, 105, 103 give
    // by_position = 0, 2, 1.
    std::stable_sort(by_position.begin(), by_position.end(),
                     [&](int32_t a, int32_t b) { return loci[size_t(a)].position < loci[size_t(b)].position; });
    std::vector<int32_t> walk = by_position;
    if (settings.order == PruneOrder::maf)
        std::stable_sort(walk.begin(), walk.end(), [&](int32_t a, int32_t b) {
            // `walk` starts in position order and the sort is stable, which is what leaves ties in
            // that order: frequencies 0.1, 0.4, 0.4 are walked as 1, 2, 0.
            return minor_allele_freq(loci[size_t(a)]) > minor_allele_freq(loci[size_t(b)]);
        });
    std::vector<bool> keep(static_cast<size_t>(n), false);
    // The kept loci by (position, rank in position order), so that those in a window are a range.
    std::set<std::pair<int64_t, int32_t>> kept;
    // The inverse of by_position. As ranks are distinct, loci at the same position are different
    // keys of `kept`, and none is lost on insertion.
    std::vector<int32_t> rank(static_cast<size_t>(n));
    for (int32_t k = 0; k < n; ++k) rank[size_t(by_position[size_t(k)])] = k;
    std::vector<const LdLocus*> near;
    std::vector<int32_t> found;
    for (const int32_t k : walk) {
        // Asked once for each locus, so a cancelled run stops within a region and not only between
        // regions.
        if (settings.cancel) check_table_cancel(*settings.cancel);
        const LdLocus& locus = loci[size_t(k)];
        near.clear();
        // Nearest first on each side: a hit, most likely there, ends the comparisons early.
        auto at = kept.lower_bound({locus.position, rank[size_t(k)]});
        for (auto left = at; left != kept.begin();) {
            --left;
            const LdLocus& other = loci[size_t(by_position[size_t(left->second)])];
            // The set is sorted by position, so the first locus outside the window ends this side:
            // those beyond are farther still. With a window of 500000 and a locus at 1000000, a
            // kept one at 600000 is taken and one at 400000 stops the loop.
            if (!within_window(other, locus, settings.window)) break;
            near.push_back(&other);
        }
        for (auto right = at; right != kept.end(); ++right) {
            const LdLocus& other = loci[size_t(by_position[size_t(right->second)])];
            if (!within_window(other, locus, settings.window)) break;
            near.push_back(&other);
        }
        found.clear();
        // The r2 limit is not passed here: run_prune has given it to apply_ld_settings before the
        // walk. Only whether `found` is empty matters afterwards, not which locus it names.
        loci_in_ld(locus, near, true, found);
        // A pruned locus never enters `kept`, so it prunes no other. If A and B are in LD, and B
        // and C, but not A and C, a walk in the order A, B, C keeps both A and C.
        if (!found.empty()) continue;
        keep[size_t(k)] = true;
        kept.insert({locus.position, rank[size_t(k)]});
    }
    return keep;
}

// Run by the threads, one call for each region: it writes only to `out`, while the settings and
// the plan are shared and read only. The walk may follow frequency, but names are added in the
// file's order, since `keep` is indexed that way.
void prune_region(const PruneSettings& settings, const IntakePlan& plan, size_t r, RegionPrune& out) {
    const std::vector<LdLocus> loci = read_region_loci(settings.intake, plan, r);
    const std::vector<bool> keep = prune_loci(settings, loci);
    for (size_t k = 0; k < loci.size(); ++k) {
        std::string& text = keep[k] ? out.kept_text : out.pruned_text;
        text += locus_name(loci[k]);
        text += '\n';
        ++(keep[k] ? out.kept : out.pruned);
    }
}

// A short write is a failure with the system's reason. A region may leave one of its texts empty,
// and then nothing is written.
void write_text(const TableFile& file, const std::string& text, const std::string& path) {
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), table_stream(file)) != text.size())
        fail(1, "%s: cannot write '%s': %s\n", command_name, path.c_str(), std::strerror(errno));
}

void run_prune(const PruneSettings& settings) {
    const IntakePlan plan = make_intake_plan(settings.intake, command_name);
    // Must come before the regions are walked, since the comparisons of prune_loci take the
    // estimator settings and the limit from here.
    apply_ld_settings(settings.intake.stats, settings.r2);
    const std::string in_path = settings.prefix + ".prune.in", out_path = settings.prefix + ".prune.out";
    // One set of options serves both files, with only the path changed between the two calls. Both
    // are opened before any region is read, so an output that cannot be opened fails before the
    // long work.
    TableFileOptions options;
    options.program = command_name;
    options.path = in_path;
    TableFile in_file;
    open_table_file(in_file, options);
    options.path = out_path;
    TableFile out_file;
    open_table_file(out_file, options);

    int64_t kept = 0, pruned = 0;
    // The first function computes a region on a thread; the second receives the results in the
    // order of the regions. Files and totals are touched only in the second, which keeps the
    // output the same for every number of threads.
    walk_regions_in_order<RegionPrune>(
        settings.threads, plan.regions.size(),
        [&](size_t r, RegionPrune& result) { prune_region(settings, plan, r, result); },
        [&](const RegionPrune& result) {
            write_text(in_file, result.kept_text, in_path);
            write_text(out_file, result.pruned_text, out_path);
            kept += result.kept;
            pruned += result.pruned;
        });
    // Reached only when every region is in both files. A failure or a cancelled run leaves by an
    // exception before this, with neither list committed.
    commit_together(in_file, in_path, out_file);
    std::fprintf(stderr, "%s: %lld loci kept, %lld pruned (window %d bp, r2 %g, %zu region%s)\n", command_name,
                 static_cast<long long>(kept), static_cast<long long>(pruned), settings.window, settings.r2,
                 plan.regions.size(), plan.regions.size() == 1 ? "" : "s");
}

}  // namespace

// The settings are dropped: the call is made for the failure it throws on a bad argument. Asking
// for help or the version counts as valid.
void check_prune_arguments(int argc, char** argv) { parse_prune_options(argc, argv); }

// Parsing is passed as a function, so run_settings_command decides when it runs and can deal with
// help and version before run_prune. Failures are thrown to the caller.
void run_prune_command(int argc, char** argv, const std::atomic<bool>* cancel) {
    run_settings_command(command_name, cancel, [&] { return parse_prune_options(argc, argv); }, write_help, run_prune);
}

// The same run as for a caller in the process, but with no cancel flag; run_command gives the exit
// status.
int prune_command(int argc, char** argv) {
    return run_command(command_name, [&] { run_prune_command(argc, argv, nullptr); });
}

}  // namespace hapld

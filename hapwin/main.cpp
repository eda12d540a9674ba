// hapwin: pairwise LD between the loci of regions of indexed VCF.gz/BCF files, in a
// distance window or against one target variant. Parses and checks the command line, sets up
// the threads, and hands the run to run_regions.
#include "common/failure.hpp"
#include "common/kernel_choice.hpp"
#include "common/log_filter.hpp"
#include "common/command_line.hpp"
#include "common/progress.hpp"
#include "common/threads.hpp"
#include "common/work_pool.hpp"
#include "hapwin/include_list.hpp"
#include "hapwin/options.hpp"
#include "hapwin/run_regions.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace hapld {

namespace {

inline constexpr int32_t max_numregions = 100;
inline constexpr int32_t multi_region_window = 1000000000;

// Items between commas, empty ones dropped.
std::vector<std::string> split_list(const char* text) {
    std::vector<std::string> items;
    if (!text) return items;
    for (const char* p = text;;) {
        const char* end = p;
        while (*end && *end != ',') ++end;
        if (end != p) items.emplace_back(p, end);
        if (!*end) break;
        p = end + 1;
    }
    return items;
}

// Options that were given but have no effect are named, so that a run is not taken for
// what it is not.
void warn_of_overrides(const Settings& settings) {
    if (settings.window_given && settings.numregions > 1)
        std::fprintf(stderr,
                     "Warning: -w %d is overridden by -s %d (above 1 the window is %d); give -s 1 to use -w\n",
                     settings.window, settings.numregions, multi_region_window);
    if (settings.var_position_given && settings.variant)
        std::fprintf(stderr, "Warning: -p %d is ignored, as -v %s is given\n", settings.var_position, settings.variant);
}

// --anchors prints what a whole-sequence window run prints for the region's anchors, which
// holds for one region read alone in window mode. Null when the run may go on.
const char* anchors_refusal(const Settings& settings, size_t pairs) {
    if (settings.variant || settings.var_position != 0) return "--anchors works in window mode only: not with -v or -p\n";
    if (settings.numregions != 1 || pairs != 1) return "--anchors needs -s 1 and exactly one file and one region\n";

    return nullptr;
}

// The run's request from the command line: the pairs to read (no more than -s), the window
// (with -s above 1, wide enough for the loci of every pair to meet) and the mode's settings.
RegionRun region_run(const Settings& settings, const std::vector<std::string>& files,
                     const std::vector<std::string>& regions, const IncludeList* include_list, WorkPool* pool) {
    RegionRun run;
    // The default of 100 pairs is a ceiling, not a promise: read the pairs that were given.
    const size_t pairs = std::min(static_cast<size_t>(settings.numregions), files.size());
    for (size_t k = 0; k < pairs; ++k) run.pairs.push_back({files[k], regions[k]});
    // Several regions share one queue, so their loci must all meet: no window between them.
    run.window = settings.numregions > 1 ? multi_region_window : settings.window;
    run.samples = settings.samples;
    run.variant = settings.variant;
    run.var_position = settings.var_position;
    run.include_list = include_list;
    run.anchors = settings.anchors;
    run.pool = pool;
    return run;
}

int run_hapwin(int argc, char** argv) try {
    const Settings settings = parse_options(argc, argv);
    if (answer_common_options(settings.common, argv[0], hapwin_text)) return 0;
    set_min_r_squared(settings.common.min_r2);
    // The pool outlives the run: blocks still on it are seen out before the run\'s loci go.
    std::unique_ptr<WorkPool> pool;
    if (settings.common.threads > 1) {
        prepare_threaded_allocation();
        pool = std::make_unique<WorkPool>(settings.common.threads - 1);
        const int started = pool->workers() + 1;
        if (started < settings.common.threads) report_threads_started(started, settings.common.threads);
        if (started == 1) pool.reset();  // a one-thread run, then
        else install_log_filter();
    }
    if (settings.numregions > max_numregions) {
        std::fprintf(stderr, "Number of maximum allowed regions exceeded: %d.\n", settings.numregions);
        return 1;
    }

    const std::vector<std::string> files = split_list(settings.files);
    const std::vector<std::string> regions = split_list(settings.regions);
    const char* problem = nullptr;
    if (files.empty()) problem = "No file(s) specified with -f\n";
    else if (regions.empty()) problem = "No region(s) specified with -r\n";
    else if (files.size() != regions.size()) problem = "Number of files does not match number of regions\n";
    if (problem) {
        std::fputs(problem, stderr);
        usage(argv[0]);
        return 1;
    }

    // The default reads every pair given, and no more than 100 can be read: more would be
    // dropped without a word.
    if (!settings.numregions_given && files.size() > static_cast<size_t>(max_numregions)) {
        std::fprintf(stderr, "Number of maximum allowed regions exceeded: %zu.\n", files.size());
        return 1;
    }

    if (settings.anchors) {
        if (const char* refusal = anchors_refusal(settings, files.size())) {
            std::fputs(refusal, stderr);
            return 1;
        }
    }

    IncludeList include_list;
    const bool include = settings.include_variants && access(settings.include_variants, F_OK) == 0;
    if (include) include_list = read_variants_file(settings.include_variants);
    if (settings.numregions <= 0) return 0;
    warn_of_overrides(settings);
    run_regions(region_run(settings, files, regions, include ? &include_list : nullptr, pool.get()), stdout);
    return 0;
} catch (const std::bad_alloc&) {
    fail(2, "Out of memory.\n");
}

}  // namespace

}  // namespace hapld

using namespace hapld;

int main(int argc, char** argv) {
    progress_start("hapwin", STDOUT_FILENO);
    int status;
    try {
        choose_kernels(argv[0]);
        status = run_hapwin(argc, argv);
    } catch (const Failure& failure) {
        report_failure(failure);
        status = failure.status;
    }
    // Lines still buffered must reach the output, or the run has not succeeded.
    if (status == 0 && std::fflush(stdout) != 0) {
        std::perror("Could not write output");
        status = 1;
    }
    remove_log_filter();
    progress_stop();
    return status;
}

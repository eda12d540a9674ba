// hapwin: pairwise LD between the loci of regions of indexed VCF.gz/BCF files, in a
// distance window or against one target variant. Parses and checks the command line,
// then hands each file/region pair to the intake and makes the final pairing call.
#include "common/failure.hpp"
#include "common/kernel_choice.hpp"
#include "common/line_writer.hpp"
#include "common/log_filter.hpp"
#include "common/min_r2.hpp"
#include "common/work_pool.hpp"
#include "common/hts_handles.hpp"
#include "common/progress.hpp"
#include "common/threads.hpp"
#include "common/version.hpp"
#include "hapwin/include_list.hpp"
#include "hapwin/locus_queue.hpp"
#include "hapwin/options.hpp"
#include "hapwin/pairing.hpp"
#include "hapwin/region_intake.hpp"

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

int run_hapwin(int argc, char** argv) {
    const Settings settings = parse_options(argc, argv);
    if (settings.help || settings.version) {
        if (settings.help) write_help(stdout, argv[0]);
        else write_version(stdout, "hapwin");
        return 0;
    }
    if (settings.bad_min_r2) {
        report_bad_min_r2(argv[0], settings.bad_min_r2);
        return 1;
    }
    if (settings.bad_threads) {
        report_bad_threads(argv[0], settings.bad_threads);
        return 1;
    }
    set_min_r_squared(settings.min_r2);
    // The pool outlives the run's state: blocks still on it are seen out before its loci go.
    std::unique_ptr<WorkPool> pool;
    if (settings.threads > 1) {
        prepare_threaded_allocation();
        pool = std::make_unique<WorkPool>(settings.threads - 1);
        const int started = pool->workers() + 1;
        if (started < settings.threads) report_threads_started(started, settings.threads);
        if (started == 1) pool.reset();  // a one-thread run, then
        else install_log_filter();
    }
    RunState state;
    state.target = -1;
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
        state.anchors = true;
    }

    // Several regions share one queue, so their loci must all meet: no window between them.
    state.window = settings.numregions > 1 ? multi_region_window : settings.window;

    IncludeList include_list;
    if (settings.include_variants && access(settings.include_variants, F_OK) == 0) {
        include_list = read_variants_file(settings.include_variants);
        state.include_list = &include_list;
    }
    state.samples = settings.samples;
    state.variant = settings.variant;
    state.var_position = settings.var_position;
    start_pairing(state.pairing, stdout, pool.get());
    if (pool) write_in_background(state.pairing.output);
    init_locus_list(state.queue, pool ? threaded_locus_room : initial_locus_room);
    if (settings.numregions <= 0) return 0;
    warn_of_overrides(settings);

    if (settings.variant) state.mode = RunMode::target_variant;
    else if (settings.var_position != 0) state.mode = RunMode::target_position;
    else state.mode = RunMode::window;
    state.current_position = 0;

    // The default of 100 pairs is a ceiling, not a promise: read the pairs that were given.
    const size_t pairs = std::min(static_cast<size_t>(settings.numregions), files.size());
    try {
        for (size_t k = 0; k < pairs; ++k) {
            state.last_pair = k + 1 == pairs;
            progress_watch(regions[k].c_str(), nullptr, &state.current_position);
            process_region(state, files[k].c_str(), regions[k].c_str());
        }
    } catch (...) {
        // The lines of the pairs made before the failure are written, as one thread writes
        // them. Writing them, or a block still being paired, can fail too: that failure came
        // first in the run's order, and is the one reported.
        settle_pairing(state.queue, state.pairing);
        settle_writes(state.pairing.output);
        try {
            flush_lines(state.pairing.output);
        } catch (...) {
            // the last part of the lines: one thread writes it at the end, after the failure
        }
        throw;
    }

    if (state.anchors) {
        process_window_anchors(state.queue, 0, state.pairing, state.current_position, state.anchor_range);
    } else if (state.mode == RunMode::window) {
        process_window(state.queue, 0, state.pairing, state.current_position);
    } else if (state.target >= 0) {
        calculate_ld(state.queue, state.pairing, state.window, state.target);
    }
    finish_pairing(state.queue, state.pairing);
    return 0;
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
    } catch (const std::bad_alloc&) {
        std::fputs("Out of memory.\n", stderr);
        status = 2;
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

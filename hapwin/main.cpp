// hapwin: pairwise LD between the loci of regions of indexed VCF.gz/BCF files, in a
// distance window or against one target variant. Parses and checks the command line, sets up
// the threads, and hands the run to run_regions.
#include "common/failure.hpp"
#include "common/kernel_choice.hpp"
#include "common/log_filter.hpp"
#include "common/command_line.hpp"
#include "common/hts_handles.hpp"
#include "common/progress.hpp"
#include "common/threads.hpp"
#include "common/work_pool.hpp"
#include "hapwin/include_list.hpp"
#include "hapwin/options.hpp"
#include "hapwin/run_regions.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace hapld {

namespace {

inline constexpr int32_t max_numregions = 100;
inline constexpr int32_t multi_region_window = 1000000000;
// A pair is reported from 40 haplotypes on, two a sample typed at both loci.
inline constexpr size_t fewest_useful_samples = 20;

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

// A number read only in part (the rest of the text dropped, or no digits at all: 0) is
// named with the value it gave. Only the last of a repeated option counts, so only it is
// looked at.
void warn_of_numbers(const Settings& settings) {
    const auto check = [](const char* option, const char* text, int32_t value) {
        if (text && !whole_number(text))
            std::fprintf(stderr, "Warning: %s '%s' is not a number; taken as %d\n", option, text, value);
    };
    check("-s", settings.numregions_text, settings.numregions);
    check("-w", settings.window_text, settings.window);
    check("-p", settings.var_position_text, settings.var_position);
}

bool target_mode(const Settings& settings) { return settings.variant || settings.var_position != 0; }

// Options that were given but have no effect are named, so that a run is not taken for
// what it is not. In a target mode the window counts even when -w is not given: the default
// -s widens it all the same.
void warn_of_overrides(const Settings& settings) {
    if (settings.include_variants && access(settings.include_variants, F_OK) != 0)
        std::fprintf(stderr, "Warning: include list %s does not exist; no include filter applies\n",
                     settings.include_variants);
    if ((settings.window_given || target_mode(settings)) && settings.numregions > 1)
        std::fprintf(stderr,
                     "Warning: -w %d is overridden by -s %d (above 1 the window is %d); give -s 1 to use -w\n",
                     settings.window, settings.numregions, multi_region_window);
    if (settings.var_position_given && settings.variant)
        std::fprintf(stderr, "Warning: -p %d is ignored, as -v %s is given\n", settings.var_position, settings.variant);
}

// The names of the samples a file gives the run (those -l keeps), from its header alone.
// Nothing when the header cannot be read here: the run reads it again and says what is wrong,
// htslib's lines included, so it stays silent here. Only a regular file is opened twice: a
// pipe would keep from the run what this took.
std::optional<std::vector<std::string>> kept_sample_names(const std::string& path, const char* samples) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    struct QuietHtslib {
        const enum htsLogLevel level = hts_get_log_level();
        QuietHtslib() { hts_set_log_level(HTS_LOG_OFF); }
        ~QuietHtslib() { hts_set_log_level(level); }
    } quiet;
    HtsFilePtr file(hts_open(path.c_str(), "rz"));
    if (!file) return std::nullopt;
    const htsExactFormat format = hts_get_format(file.get())->format;
    if (format != vcf && format != bcf) return std::nullopt;
    HeaderPtr header(bcf_hdr_read(file.get()));
    if (!header) return std::nullopt;
    if (samples) {
        // As the run selects them; a list that keeps none fails the run.
        const bool list = std::strchr(samples, ',') != nullptr;
        if (!list && access(samples, F_OK) != 0) return std::nullopt;
        if (bcf_hdr_set_samples(header.get(), samples, list ? 0 : 1) < 0 || bcf_hdr_nsamples(header.get()) == 0)
            return std::nullopt;
    }
    std::vector<std::string> names;
    for (int k = 0; k < bcf_hdr_nsamples(header.get()); ++k) names.emplace_back(header->samples[k]);
    return names;
}

// What the files' headers show before a record is read: too few samples for any pair to be
// reported (the most that any file keeps, as a file's loci pair only by the columns they
// share), and, when several files meet in one queue, samples that differ from the first
// file's, since they are paired by their column, not by their name.
void warn_of_samples(const std::vector<FileRegion>& pairs, const char* samples) {
    std::vector<std::string> files;
    for (const FileRegion& pair : pairs)
        if (std::find(files.begin(), files.end(), pair.file) == files.end()) files.push_back(pair.file);
    std::optional<size_t> most;
    const std::string* first_file = nullptr;
    std::vector<std::string> first_names;
    bool differ = false;
    for (const std::string& file : files) {
        std::optional<std::vector<std::string>> names = kept_sample_names(file, samples);
        if (!names) continue;
        most = std::max(most.value_or(0), names->size());
        if (!first_file) {
            first_file = &file;
            if (files.size() > 1) first_names = std::move(*names);
        } else if (!differ && *names != first_names) {
            std::fprintf(stderr, "Warning: files %s and %s list different samples; samples are paired by their column\n",
                         first_file->c_str(), file.c_str());
            differ = true;
        }
    }
    if (most && *most < fewest_useful_samples)
        std::fprintf(stderr, "Warning: %zu samples: no pair can reach the 40 haplotypes needed to be reported\n", *most);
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
    warn_of_numbers(settings);  // -s 'abc' reads nothing: that too is worth a word
    if (settings.numregions <= 0) return 0;
    warn_of_overrides(settings);
    RegionRun run = region_run(settings, files, regions, include ? &include_list : nullptr, pool.get());
    warn_of_samples(run.pairs, settings.samples);
    bool target_found = false;
    run.target_found = &target_found;
    run_regions(run, stdout);
    if (settings.variant && !target_found)
        std::fprintf(stderr, "Warning: target variant %s was not found\n", settings.variant);
    else if (target_mode(settings) && !target_found)
        std::fprintf(stderr, "Warning: target position %d was not found\n", settings.var_position);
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

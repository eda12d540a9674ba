// hapwin: pairwise LD between the loci of regions of indexed VCF.gz/BCF files, in a
// distance window or against one target variant. Parses and checks the command line,
// then hands each file/region pair to the intake and makes the final pairing call.
#include "hapwin/include_list.hpp"
#include "hapwin/locus_queue.hpp"
#include "hapwin/pairing.hpp"
#include "hapwin/region_intake.hpp"
#include "hapwin/run_failure.hpp"

#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

namespace {

inline constexpr int32_t max_numregions = 100;
inline constexpr int32_t multi_region_window = 1000000000;

struct Settings {
    const char* files = nullptr;
    const char* regions = nullptr;
    int32_t numregions = 100;
    bool numregions_given = false;
    const char* samples = nullptr;
    int32_t window = 100000;
    const char* variant = nullptr;
    int32_t var_position = 0;
    const char* include_variants = nullptr;
    bool anchors = false;
};

void usage(const char* program) {
    std::fprintf(stderr,
                 "Usage: %s -f [input.vcf.gz] -r [chr:start-end] -l [optional_sample_list] "
                 "(-g [input_two.vcf.gz] -s [chr:start-end]) > output.txt\n",
                 program);
}

// strtol in base 10, nothing reported, the low 32 bits kept.
int32_t read_number(const char* text) {
    return static_cast<int32_t>(std::strtol(text, nullptr, 10));
}

int anchors_flag = 0;  // set by getopt_long itself

Settings parse_options(int argc, char** argv) {
    static const option long_options[] = {
        {"file", required_argument, nullptr, 'f'},
        {"region", required_argument, nullptr, 'r'},
        {"numregions", required_argument, nullptr, 's'},
        {"samples", required_argument, nullptr, 'l'},
        {"window", required_argument, nullptr, 'w'},
        {"variant", required_argument, nullptr, 'v'},
        {"var_position", required_argument, nullptr, 'p'},
        {"include_variants", required_argument, nullptr, 'n'},
        {"anchors", no_argument, &anchors_flag, 1},
        {nullptr, 0, nullptr, 0},
    };
    anchors_flag = 0;
    Settings settings;
    int c;
    while ((c = getopt_long(argc, argv, "f:l:r:s:w:v:n:p:", long_options, nullptr)) != -1) {
        switch (c) {
        case 'f': settings.files = optarg; break;
        case 'r': settings.regions = optarg; break;
        case 's':
            settings.numregions = read_number(optarg);
            settings.numregions_given = true;
            break;
        case 'l': settings.samples = optarg; break;
        case 'w': settings.window = read_number(optarg); break;
        case 'v': settings.variant = optarg; break;
        case 'p': settings.var_position = read_number(optarg); break;
        case 'n': settings.include_variants = optarg; break;
        default: break;  // getopt_long has written its diagnostic; the run goes on
        }
    }
    settings.anchors = anchors_flag != 0;
    return settings;
}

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

// --anchors prints what a whole-sequence window run prints for the region's anchors, which
// holds for one region read alone in window mode. Null when the run may go on.
const char* anchors_refusal(const Settings& settings, size_t pairs) {
    if (settings.variant || settings.var_position != 0) return "--anchors works in window mode only: not with -v or -p\n";
    if (settings.numregions != 1 || pairs != 1) return "--anchors needs -s 1 and exactly one file and one region\n";

    return nullptr;
}

int run_hapwin(int argc, char** argv) {
    const Settings settings = parse_options(argc, argv);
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
    state.output = stdout;
    init_locus_list(state.queue);
    if (settings.numregions <= 0) return 0;

    if (settings.variant) state.mode = RunMode::target_variant;
    else if (settings.var_position != 0) state.mode = RunMode::target_position;
    else state.mode = RunMode::window;
    state.current_position = 0;

    // The default of 100 pairs is a ceiling, not a promise: read the pairs that were given.
    const size_t pairs = std::min(static_cast<size_t>(settings.numregions), files.size());
    for (size_t k = 0; k < pairs; ++k) {
        state.last_pair = k + 1 == pairs;
        process_region(state, files[k].c_str(), regions[k].c_str());
    }

    if (state.anchors) {
        process_window_anchors(state.queue, 0, state.output, state.current_position, state.anchor_range);
    } else if (state.mode == RunMode::window) {
        process_window(state.queue, 0, state.output, state.current_position);
    } else if (state.target >= 0) {
        calculate_ld(state.queue, state.output, state.window, state.target);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int status;
    try {
        status = run_hapwin(argc, argv);
    } catch (const RunFailure& failure) {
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
    return status;
}

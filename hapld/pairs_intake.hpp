// What `hapld pairs` reads, for the commands that read as it does (hapld decay): its intake
// options (-r/-R, -s/-S, --force-samples, --maf, --max-missing, --include-ids, --estimator,
// --fit, --phased,
// -t) read and checked as pairs reads them, every file, region and sample checked before
// anything runs.
#pragma once

#include "hapld/stat_options.hpp"
#include "hapwin/include_list.hpp"
#include "hapwin/locus_queue.hpp"
#include "pairstats/pairstats.hpp"

#include <memory>
#include <string>
#include <vector>

namespace hapld {

struct IntakeFile {
    std::string path;
    std::vector<std::string> regions;  // in htslib's syntax
    std::vector<std::string> chroms;   // the sequence of each region
    std::string samples;  // the kept samples, each followed by a comma; empty: all
    int32_t kept_samples = 0;
};

struct PairsIntake {
    std::vector<IntakeFile> files;
    LocusFilter filter;
    StatOptions stats;  // --estimator, --fit, --phased: apply_stat_options sets them
    int threads = 1;
    std::unique_ptr<IncludeList> include_list;  // none: every ID
};

// Reads `argv` as `hapld pairs` would (intake options and files only) and makes its plan; its
// messages and failures name `caller` ("hapld decay: ...").
PairsIntake pairs_intake(int argc, char** argv, const char* caller);

}  // namespace hapld

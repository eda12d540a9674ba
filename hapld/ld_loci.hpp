// The intake of hapld matrix, prune and clump: the options they share with hapld pairs (-r/-R,
// samples, --maf, --max-missing and the statistics options), the plan checked before anything
// runs and the reading of a region's loci; for prune and clump, the regions walked in order on
// the threads, the loci of one region held with their planes, and the engine's r² test of one
// locus against a set of others.
#pragma once

#include "common/table_file.hpp"
#include "hapld/command_run.hpp"
#include "hapld/matrix_compute.hpp"
#include "hapld/stat_options.hpp"
#include "hapwin/include_list.hpp"
#include "hapwin/locus_queue.hpp"
#include "pairstats/pair_engine.hpp"

#include <getopt.h>

#include <algorithm>
#include <cstdint>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace hapld {

struct IntakeSettings {
    std::string file;
    const char* regions = nullptr;
    const char* regions_file = nullptr;
    const char* samples = nullptr;
    const char* samples_file = nullptr;
    bool force_samples = false;
    LocusFilter filter;
    StatOptions stats;
};

// The intake's options, for a command's getopt_long table (codes clear of the command's own).
enum IntakeOptionCode { samples_file_code = 'S', force_samples_code = 1100, maf_code, max_missing_code };

// When `code` is an intake option (-r, -R, -s, -S, --force-samples, --maf, --max-missing or a
// statistics option): reads it into `settings` and returns true (Failure{1} naming `command` for
// a bad value); false otherwise.
bool read_intake_option(int code, const char* value, const char* command, IntakeSettings& settings);

// The intake's options (-r, -R, -s, -S, --force-samples, --maf, --max-missing), then `own` (a
// command's table, ending in a zero entry), then the statistics options and the closing entry.
std::vector<option> with_intake_options(const option* own);

// -w/--window's value as prune and clump take it: 1 to INT32_MAX bp; Failure{1} naming `command`
// otherwise.
int32_t read_window_option(const char* value, const char* command);

// The help lines of the intake options, names from column 2, text from column 28.
std::string intake_help();

struct IntakeRegion {
    std::string text;   // htslib's syntax
    std::string chrom;
};

struct IntakePlan {
    std::vector<IntakeRegion> regions;
    std::string samples;  // kept samples separated by commas (each followed by one); empty: all
    int32_t kept_samples = 0;
};

// What a plan says when the regions given name none, and of a run with too few samples.
struct IntakeWording {
    const char* no_region = "the regions name no region";
    const char* too_few_samples = "no pair can be in LD";
};

// Opens the file and checks the regions (every indexed sequence when none is given) and the
// samples: Failure{1} naming `command` for any mistake.
IntakePlan make_intake_plan(const IntakeSettings& settings, const char* command, const IntakeWording& wording = {});

// Reads region `r` of the plan (only the variants of `include`, when given) and hands its loci,
// in the file's order, to `take` (while the labels' layout lives). `kept`, when given, is called
// with the count of the region's loci after each is read (it may throw to stop the reading).
void read_region_queue(const IntakeSettings& settings, const IntakePlan& plan, size_t r, const IncludeList* include,
                       const std::function<void(LocusQueue&)>& take, const std::atomic<bool>* cancel = nullptr,
                       const std::function<void(int32_t)>& kept = {});

// Commits `first` (written to `first_path`), then `second`, removing the first when the second
// fails: the two files of a run go together.
void commit_together(TableFile& first, const std::string& first_path, TableFile& second);

// Walks each of `regions` regions with `walk(r, result)`, on up to `threads` threads (a region a
// thread, one in flight for each), and hands the results to `take(result)` in region order, so
// that every thread count gives the same bytes. `Result` has a TaskState `state`.
template <class Result, class Walk, class Take>
void walk_regions_in_order(int threads, size_t regions, Walk&& walk, Take&& take) {
    const std::unique_ptr<WorkPool> pool =
        start_work_pool(static_cast<int>(std::min<size_t>(static_cast<size_t>(threads), regions)));
    const size_t most = pool ? static_cast<size_t>(pool->workers() + 1) : 1;
    std::vector<std::unique_ptr<Result>> results(regions);
    struct SeeOut {
        WorkPool* pool;
        std::vector<std::unique_ptr<Result>>& results;
        ~SeeOut() {
            if (!pool) return;
            for (auto& result : results)
                if (result) try {
                        pool->wait(result->state);
                    } catch (...) {
                        // the first failure is the one reported
                    }
        }
    } see_out{pool.get(), results};
    size_t next = 0;
    for (size_t r = 0; r < regions; ++r) {
        for (; next < regions && next < r + most; ++next) {
            results[next] = std::make_unique<Result>();
            Result* result = results[next].get();
            if (pool) pool->submit([&walk, next, result] { walk(next, *result); }, result->state);
            else walk(next, *result);
        }
        if (pool) pool->wait(results[r]->state);
        take(*results[r]);
        results[r].reset();
    }
}

// A locus as prune and clump hold it.
struct LdLocus {
    MatrixLocus genotypes;  // its phased calls too, with --phased
    int32_t position = 0;               // the window's position (a non-SNP at POS + 1)
    int64_t vcf_pos = 0;
    std::string chrom, id, ref, alt;
    double alt_freq = 0;
};

// Every locus of region `r` of the plan, in the file's order.
std::vector<LdLocus> read_region_loci(const IntakeSettings& settings, const IntakePlan& plan, size_t r);

// The locus's name in a list: its ID, or CHROM:POS:REF:ALT when it has none.
std::string locus_name(const LdLocus& locus);

double minor_allele_freq(const LdLocus& locus);

// The engine's view of a locus (its planes where it has them).
PairLocus ld_pair_locus(const LdLocus& locus);

// Whether two loci are at most `window` apart, as hapld pairs measures it.
bool within_window(const LdLocus& a, const LdLocus& b, int32_t window);

// Sets the statistics options and the r² limit for the run: a pair is "in LD" when it passes the
// reporting filter (at least 40 haplotypes, r² at least `min_r2`).
void apply_ld_settings(const StatOptions& stats, double min_r2);

// Hands to `found` (in the order given) each index k of `others` whose pair with `locus` is in
// LD, in batches from the first; stops after the first batch with a hit when `first_only`.
void loci_in_ld(const LdLocus& locus, const std::vector<const LdLocus*>& others, bool first_only,
                std::vector<int32_t>& found);

}  // namespace hapld

// hapwin's run: the pairwise LD of the loci of one or more regions of indexed VCF.gz or BCF
// files, read in order into one queue, in a distance window or against one target variant,
// one output line per pair that passes the reporting filter (pairing.hpp gives the line).
#pragma once

#include "common/work_pool.hpp"
#include "hapwin/include_list.hpp"
#include "hapwin/table_line.hpp"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace hapld {

// One region of one file, in htslib's region syntax ("chr20", "chr20:60000-900000", "." for
// every record).
struct FileRegion {
    std::string file;
    std::string region;
};

// What a run reads and how it pairs. Text given by pointer is the caller's and must outlive
// the run. The mode: target variant when `variant` is given, else target position when
// `var_position` is not 0, else window.
struct RegionRun {
    std::vector<FileRegion> pairs;  // read in this order into one queue
    // Largest distance paired, a distance equal to it inside, as hapwin's -w with -s 1 (0: no
    // limit in the target modes, the loci up to the next position in window mode).
    int32_t window = 100000;
    const char* samples = nullptr;  // names separated by commas, or a file of names; null: all
    const char* variant = nullptr;  // ID of the target variant
    int32_t var_position = 0;       // position of the target
    const IncludeList* include_list = nullptr;  // only records with these IDs (and the target) are read
    // For one pair in window mode only (hapwin's main refuses the rest): the pairs whose
    // anchor's POS lies in the region, as a whole-sequence run gives them; the records are read
    // from the region's start on, as far as those anchors need. A region the file lacks is
    // then a failure.
    bool anchors = false;
    WorkPool* pool = nullptr;  // null: one thread; it must outlive the run
    // The table's lines (table_line.hpp) in place of hapwin's; null: hapwin's.
    const TableLayout* table = nullptr;
    LocusFilter filter;  // loci left out by their frequency or missing calls; none by default
    // The target position is the record's VCF POS, not the position hapwin gives a locus.
    bool target_vcf_pos = false;
    bool* target_found = nullptr;  // when given, set to whether the target was found
    // Window mode: each locus decoded goes to the tap, unfiltered, and the run pairs none.
    LocusTap* tap = nullptr;
};

// Reads every pair of `run` and writes the lines of the pairs that pass the reporting filter
// to `out` (from a thread of its own when the run has a pool), as hapwin prints them; the
// stream is flushed at the end. A region that names no sequence of its file is reported on
// standard error and read as empty (region_intake.hpp says which regions fail). On a failure,
// the lines of the pairs made before it are written, and it is thrown as a Failure: status 1
// with its message for a file that cannot be read or written, 2 for memory ("Out of
// memory.", whatever part of the run ran out). One run at a time in a process: the reporting
// filter's limit (set_min_r_squared) and the progress report are the process's.
void run_regions(const RegionRun& run, std::FILE* out);

}  // namespace hapld

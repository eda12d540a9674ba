// What the hapwin fuzz targets share: a scratch folder of their own, the indexed files they
// write from fuzz input, and one hapwin run over a region through run_regions, as hapwin's
// main makes it.
#pragma once

#include "common/work_pool.hpp"
#include "hapwin/include_list.hpp"
#include "hapwin/run_state.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace hapld {

// A folder made once per process (under TMPDIR) and removed with everything in it at exit.
const std::string& scratch_folder();

// A path in the scratch folder.
std::string scratch_path(const std::string& name);

// Writes `data` to `path` as it is; aborts when that fails (a harness fault, not a finding).
void write_file(const std::string& path, const void* data, size_t size);

// Writes the concatenated parts as one BGZF file at `path`, a block boundary after `head`,
// and removes the file's old indexes; aborts when that fails.
void write_bgzf(const std::string& path, const std::string& head, const uint8_t* body, size_t body_size);

// The header that the targets with a fixed header use: one contig, chr1; GT and DP; samples
// S1..S24 (so that pairs of well-typed loci pass the 40-haplotype reporting floor).
const std::string& fixed_vcf_header();

// The fixed header in BCF form, uncompressed, as htslib writes it.
const std::string& fixed_bcf_header();

// The run's options that a control byte chooses: mode, window and -l sample list.
struct RunChoice {
    RunMode mode = RunMode::window;
    int32_t window = 100000;
    const char* samples = nullptr;
};

RunChoice run_choice(uint8_t control);

// One hapwin run (run_regions) over `region` of `file`, all output to /dev/null (written from
// a thread of its own when given a pool). A Failure ends it as it ends hapwin; anything else
// propagates to the fuzzer.
void run_region(const RunChoice& choice, const char* file, const char* region, const IncludeList* include_list,
                WorkPool* pool = nullptr);

// The same run as hapwin --threads `threads` makes it (2 or more): its work pool, the log
// filter on standard error and the output written from a thread of its own, set up and taken
// down as hapwin's main does. Lines made before a failure are written before it ends the run.
void run_region_on_threads(const RunChoice& choice, const char* file, const char* region, int threads);

// The first sequence name of a VCF.gz file's index, or "chr1" when it has none.
std::string first_sequence(const std::string& path);

}  // namespace hapld

/*
 * Turns fuzz input into files on disk and drives run_regions over them. A target writes its data
 * under the scratch folder, decodes a control byte with run_choice and passes both to run_region,
 * directly or through run_region_on_threads. The folder, the null output and the two fixed headers
 * are function-local statics, made on first use and shared by later inputs. A failed setup step
 * aborts the process, whereas a Failure thrown by the run is caught as a normal end of that input.
 */
#include "fuzz_support.hpp"

#include "common/failure.hpp"
#include "common/hts_handles.hpp"
#include "common/log_filter.hpp"
#include "common/threads.hpp"
#include "common/work_pool.hpp"
#include "hapwin/run_regions.hpp"

#include <htslib/bgzf.h>
#include <htslib/tbx.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>

namespace hapld {

namespace {

[[noreturn]] void harness_fault(const std::string& what) {
    std::fprintf(stderr, "fuzz harness: %s\n", what.c_str());
    std::abort();
}

std::string make_scratch_folder() {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the six X's in place, so after it succeeds
    // pattern holds the name of the real folder.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/hapld-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) harness_fault("cannot make a scratch folder from " + pattern);
    return pattern;
}

std::FILE* null_output() {
    static std::FILE* output = std::fopen("/dev/null", "w");
    if (!output) harness_fault("cannot open /dev/null");
    return output;
}

}  // namespace

const std::string& scratch_folder() {
    // Never destroyed, so that the exit handler still has it when static objects are gone.
    static const std::string* folder = [] {
        const std::string* made = new std::string(make_scratch_folder());
        // The handler reads folder at exit, long after this initializer has returned and set it.
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(*folder, ignored);
        });
        return made;
    }();
    return *folder;
}

std::string scratch_path(const std::string& name) { return scratch_folder() + "/" + name; }

void write_file(const std::string& path, const void* data, size_t size) {
    FilePtr out(std::fopen(path.c_str(), "wb"));
    if (!out) harness_fault("cannot create " + path);
    const bool ok = std::fwrite(data, 1, size, out.get()) == size;
    // Buffered bytes may reach the disk only at fclose, so its result counts as well as fwrite's.
    // It stands first in the condition so that the file is closed even after a short write, and
    // release() keeps FilePtr from closing it again.
    if (std::fclose(out.release()) != 0 || !ok) harness_fault("cannot write " + path);
}

void write_bgzf(const std::string& path, const std::string& head, const uint8_t* body, size_t body_size) {
    // htslib takes a .csi before a .tbi: an index left by an earlier input must not be found.
    std::remove((path + ".csi").c_str());
    std::remove((path + ".tbi").c_str());
    // Level 1: the data is tiny and compression is not what is being tested.
    BgzfPtr out(bgzf_open(path.c_str(), "w1"));
    if (!out) harness_fault("cannot create " + path);
    bool ok = bgzf_write(out.get(), head.data(), head.size()) == static_cast<ssize_t>(head.size());
    // The flush ends the current block, so body starts in a new one. An empty head has nothing to
    // separate.
    if (!head.empty()) ok &= bgzf_flush(out.get()) == 0;
    ok &= bgzf_write(out.get(), body, body_size) == static_cast<ssize_t>(body_size);
    // Unlike &&, &= still evaluates its right side, so the file is closed even when an earlier
    // write failed.
    ok &= bgzf_close(out.release()) == 0;
    if (!ok) harness_fault("cannot write " + path);
}

const std::string& fixed_vcf_header() {
    static const std::string header = [] {
        std::string text =
            "##fileformat=VCFv4.2\n"
            "##contig=<ID=chr1,length=1000000>\n"
            "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
            "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"Read depth\">\n"
            "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
        for (int s = 1; s <= 24; ++s) text += "\tS" + std::to_string(s);
        return text + "\n";
    }();
    return header;
}

const std::string& fixed_bcf_header() {
    static const std::string bytes = [] {
        HeaderPtr header(bcf_hdr_init("r"));
        if (!header || bcf_hdr_parse(header.get(), const_cast<char*>(fixed_vcf_header().c_str())) != 0)
            harness_fault("cannot parse the fixed header");
        const std::string path = scratch_path("header.bcf");
        // Uncompressed, because write_bgzf compresses these bytes itself when they are passed as
        // its head.
        HtsFilePtr out(hts_open(path.c_str(), "wbu"));
        if (!out || bcf_hdr_write(out.get(), header.get()) != 0) harness_fault("cannot write " + path);
        // Closing comes before the read below, since it writes out what htslib still buffers.
        if (hts_close(out.release()) != 0) harness_fault("cannot close " + path);
        const FilePtr in(std::fopen(path.c_str(), "rb"));
        if (!in) harness_fault("cannot read " + path);
        std::string data;
        char chunk[4096];
        for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, in.get())) > 0;) data.append(chunk, got);
        std::remove(path.c_str());
        return data;
    }();
    return bytes;
}

// Bits 0-1 choose the mode (0 and 1 both give window), bits 2-4 the window and bits 5-6 the sample
// list; bit 7 is ignored here. For example, 0x4E gives target_variant, windows[3] = 3 and
// sample_lists[2], the list that repeats S2.
RunChoice run_choice(uint8_t control) {
    static constexpr int32_t windows[8] = {100000, 0, 1, 3, 20, -1, 1000000000, 1000};
    // Lists with a comma are names; one names a sample twice, one names none of the file's.
    static constexpr const char* sample_lists[4] = {nullptr, "S1,S3,S5,S7,S9,S11,S13,S15,S17,S19,S21,S23",
                                                    "S24,S2,S2,S9,NA1", "NA1,NA2"};
    RunChoice choice;
    switch (control & 3) {
    case 2: choice.mode = RunMode::target_variant; break;
    case 3: choice.mode = RunMode::target_position; break;
    default: choice.mode = RunMode::window; break;
    }
    choice.window = windows[(control >> 2) & 7];
    choice.samples = sample_lists[(control >> 5) & 3];
    return choice;
}

void run_region(const RunChoice& choice, const char* file, const char* region, const IncludeList* include_list,
                WorkPool* pool) {
    RegionRun run;
    run.pairs.push_back({file, region});
    run.samples = choice.samples;
    run.window = choice.window;
    // At most one target is set, by the mode. In the threads target's file rs3 and position 1003
    // are the same record; in the include target's file rs3 is at 1002 and 1003 holds RS3.
    run.variant = choice.mode == RunMode::target_variant ? "rs3" : nullptr;
    run.var_position = choice.mode == RunMode::target_position ? 1003 : 0;
    run.include_list = include_list;
    run.pool = pool;
    try {
        run_regions(run, null_output());
    } catch (const Failure&) {
        // hapwin ends here, writing the message and returning the status.
    }
}

void run_region_on_threads(const RunChoice& choice, const char* file, const char* region, int threads) {
    // As in hapwin's main: the pool outlives the run's state, the log filter the pool.
    {
        prepare_threaded_allocation();
        // The calling thread counts as one of the threads, so 4 threads mean 3 workers.
        const std::unique_ptr<WorkPool> pool = std::make_unique<WorkPool>(threads - 1);
        if (pool->workers() != threads - 1) harness_fault("cannot start the pool's threads");
        install_log_filter();
        run_region(choice, file, region, nullptr, pool.get());
    }
    // The block above has ended by now, so the pool is already destroyed.
    remove_log_filter();
}

std::string first_sequence(const std::string& path) {
    TabixPtr index(tbx_index_load(path.c_str()));
    if (!index) return "chr1";
    int count = 0;
    // MallocPtr frees just the array; the names belong to the index. The returned std::string
    // copies the first name before index is destroyed.
    MallocPtr<const char*> names(tbx_seqnames(index.get(), &count));
    if (!names || count == 0) return "chr1";
    return names.get()[0];
}

}  // namespace hapld

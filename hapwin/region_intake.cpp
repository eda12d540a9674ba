#include "hapwin/region_intake.hpp"

#include "hapwin/hts_handles.hpp"
#include "hapwin/pairing.hpp"
#include "hapwin/run_failure.hpp"

#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <limits>

namespace {

[[noreturn]] __attribute__((format(printf, 1, 2))) void fail(const char* format, ...);

void fail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    throw RunFailure{1};
}

RecordPtr new_record() {
    RecordPtr record(bcf_init());
    if (!record) {
        std::fputs("Out of memory.\n", stderr);
        throw RunFailure{2};
    }
    return record;
}

void select_samples(bcf_hdr_t* header, const char* samples) {
    int result;
    if (std::strchr(samples, ',')) {
        result = bcf_hdr_set_samples(header, samples, 0);
    } else {
        if (access(samples, F_OK) != 0) fail("Failed to read samples list %s\n", samples);
        result = bcf_hdr_set_samples(header, samples, 1);
    }
    // A positive result names a listed sample that the file lacks: not an error.
    if (result < 0) fail("Failed to read or set samples\n");
}

void report_missing_region(const char* file, const char* region) {
    std::fprintf(stderr, "Region %s not found in file %s\n", region, file);
}

// Position rule: a SNP keeps its 1-based VCF position, any other record gets one more.
// Returns false for a record whose position does not fit in 32 bits.
bool record_position(bcf1_t* record, int32_t& position) {
    const int64_t wide = static_cast<int64_t>(record->pos) + 2 - bcf_is_snp(record);
    if (wide < std::numeric_limits<int32_t>::min() || wide > std::numeric_limits<int32_t>::max()) return false;
    position = static_cast<int32_t>(wide);
    return true;
}

void take_record(RunState& state, const bcf_hdr_t* header, bcf1_t* record) {
    if (state.include_list && !check_include_variants(record, *state.include_list, state.variant)) return;
    int32_t position;
    if (!record_position(record, position)) return;
    state.current_position = position;

    // Once the target is known, only records within reach of it are worth decoding.
    if (state.window != 0 && state.target >= 0 &&
        position_distance(position, state.queue.loci[state.target].position) > state.window)
        return;
    if (!get_genotypes(state.queue, header, record, position)) return;

    const Locus& locus = state.queue.loci[state.queue.tail];
    switch (state.mode) {
    case RunMode::window:
        process_window(state.queue, state.window, state.output, position);
        break;
    case RunMode::target_variant:
        if (locus.id == state.variant) state.target = state.queue.tail;
        break;
    case RunMode::target_position:
        if (locus.position == state.var_position) state.target = state.queue.tail;
        break;
    }
}

void read_vcf_region(RunState& state, htsFile* file, bcf_hdr_t* header, const char* path, const char* region) {
    TabixPtr index(tbx_index_load(path));
    if (!index) fail("Could not load .tbi/.csi index for file %s\n", path);
    IteratorPtr iterator(tbx_itr_querys(index.get(), region));
    if (!iterator) {
        report_missing_region(path, region);
        return;
    }
    kstring_t line = KS_INITIALIZE;
    TextGuard line_guard(&line);
    RecordPtr record = new_record();
    int got;
    while ((got = tbx_itr_next(file, index.get(), iterator.get(), &line)) > 0) {
        if (vcf_parse(&line, header, record.get()) != 0) continue;
        take_record(state, header, record.get());
    }
    // Below -1 is a read error: going on would pass a truncated region off as complete.
    if (got < -1) fail("Error reading file %s\n", path);
}

void read_bcf_region(RunState& state, htsFile* file, bcf_hdr_t* header, const char* path, const char* region) {
    IndexPtr index(bcf_index_load(path));
    if (!index) fail("Could not load .csi index for file %s\n", path);
    IteratorPtr iterator(bcf_itr_querys(index.get(), header, region));
    if (!iterator) {
        report_missing_region(path, region);
        return;
    }
    RecordPtr record = new_record();
    int got;
    while ((got = bcf_itr_next(file, iterator.get(), record.get())) >= 0) {
        // Reading through an iterator skips the sample subset that bcf_read would apply.
        if (bcf_subset_format(header, record.get()) != 0) fail("Error reading file %s\n", path);
        take_record(state, header, record.get());
    }
    if (got < -1) fail("Error reading file %s\n", path);
}

}  // namespace

void process_region(RunState& state, const char* file, const char* region) {
    HtsFilePtr handle(hts_open(file, "rz"));
    if (!handle) fail("Unable to open file %s\n", file);
    HeaderPtr header(bcf_hdr_read(handle.get()));
    if (!header) fail("Unable to read header from file %s\n", file);
    if (state.samples) select_samples(header.get(), state.samples);

    switch (hts_get_format(handle.get())->format) {
    case vcf:
        read_vcf_region(state, handle.get(), header.get(), file, region);
        break;
    case bcf:
        read_bcf_region(state, handle.get(), header.get(), file, region);
        break;
    default:
        fail("Unsupported format for file %s\n", file);
    }

    header.reset();
    if (hts_close(handle.release()) != 0) fail("hts_close returned non-zero status: %s\n", file);
}

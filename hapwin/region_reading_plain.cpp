// The reference build's record loops: every line parsed whole by htslib, every record decoded
// as it comes.
#include "common/failure.hpp"
#include "common/progress.hpp"
#include "hapwin/record_step.hpp"
#include "hapwin/record_text.hpp"
#include "hapwin/region_reading.hpp"

#include <cstdio>

namespace hapld {

void read_vcf_lines(RunState& state, htsFile* file, bcf_hdr_t* header, tbx_t* index, hts_itr_t* iterator,
                    const char* path) {
    kstring_t line = KS_INITIALIZE;
    TextGuard line_guard(&line);
    RecordPtr record = new_record();
    int got;
    while ((got = tbx_itr_next(file, index, iterator, &line)) > 0) {
        progress_record();
        if (has_nul(line)) continue;
        const LineStart start = line_start(line);
        if (start.id && past_target(state, start.vcf_pos)) break;
        if (vcf_parse(&line, header, record.get()) == 0) take_record(state, header, record.get());
        if (start.id && shard_complete(state, start.vcf_pos)) break;
    }
    // Below -1 is a read error: going on would pass a truncated region off as complete.
    if (got < -1) fail(1, "Error reading file %s\n", path);
}

void read_bcf_records(RunState& state, htsFile* file, bcf_hdr_t* header, hts_itr_t* iterator, const char* path) {
    RecordPtr record = new_record();
    // Reading through an iterator skips the checks and the sample subset that bcf_read would
    // apply. A record of another sample count than the header's does not parse, as a VCF line
    // would not; the subset would read past its data.
    const int32_t file_samples = header->keep_samples ? header->nsamples_ori : bcf_hdr_nsamples(header);
    int got;
    while ((got = bcf_itr_next(file, iterator, record.get())) >= 0) {
        progress_record();
        const int64_t vcf_pos = static_cast<int64_t>(record->pos) + 1;
        if (past_target(state, vcf_pos)) break;
        if (record->n_sample == static_cast<uint32_t>(file_samples)) {
            if (bcf_subset_format(header, record.get()) != 0) fail(1, "Error reading file %s\n", path);
            take_record(state, header, record.get());
        }
        if (shard_complete(state, vcf_pos)) break;
    }
    if (got < -1) fail(1, "Error reading file %s\n", path);
}

}  // namespace hapld

// Inside the region intake: what the record loops of the fast and the reference build share,
// and the loops themselves (region_reading.cpp, region_reading_plain.cpp).
#pragma once

#include "common/hts_handles.hpp"
#include "hapwin/region_intake.hpp"

#include <cstdint>

namespace hapld {

// A record's calls decoded elsewhere: one code per kept sample, from the text of a VCF line,
// or already packed into planes (moved into the locus).
struct DecodedGt {
    const uint8_t* codes = nullptr;
    int32_t samples = 0;
    bool any_alternate = false;
    LocusPlanes* planes = nullptr;
};

// A new record object; out of memory ends the run.
RecordPtr new_record();

// Copies text into an htslib string; out of memory ends the run.
void set_text(kstring_t& target, const char* text, size_t length);

// Takes a parsed record into the run: the include filter, the position rule, the window
// pre-filter of the target modes, the decoding of its GT values (or `decoded`) into a new
// locus, and the mode's step for it.
void take_record(RunState& state, const bcf_hdr_t* header, bcf1_t* record, const DecodedGt* decoded = nullptr);

// Once the target is found, whether a record at `vcf_pos` lies past the reach of the run: it
// and everything after it would be skipped, so the rest of the region is not read.
bool past_target(const RunState& state, int64_t vcf_pos);

// --anchors: whether the shard has all it prints after a record at `vcf_pos`.
bool shard_complete(const RunState& state, int64_t vcf_pos);

// POS and ID of a VCF line, when it has the columns up to ID: the ID's bounds and POS.
struct LineStart {
    const char* id = nullptr;  // null when the line has no third tab
    const char* id_end = nullptr;
    int64_t vcf_pos = 0;
};
LineStart line_start(const kstring_t& line);

// Whether a line holds a NUL byte, which htslib's parser is not safe on: such a line is skipped.
bool has_nul(const kstring_t& line);

// The record loops, from the iterator's first record to the end of the region (or until the
// run has what it needs). A read error ends the run with "Error reading file PATH".
void read_vcf_lines(RunState& state, htsFile* file, bcf_hdr_t* header, tbx_t* index, hts_itr_t* iterator,
                    const char* path);
void read_bcf_records(RunState& state, htsFile* file, bcf_hdr_t* header, hts_itr_t* iterator, const char* path);

}  // namespace hapld

// The record loops of a region, the fast build's (region_reading.cpp) and the reference
// build's (region_reading_plain.cpp): each record of the iterator is handed to the record step.
#pragma once

#include "common/hts_handles.hpp"
#include "hapwin/run_state.hpp"

#include <cstdint>

namespace hapld {

// The record loops, from the iterator's first record to the end of the region (or until the
// run has what it needs). A read error ends the run with "Error reading file PATH".
void read_vcf_lines(RunState& state, htsFile* file, bcf_hdr_t* header, tbx_t* index, hts_itr_t* iterator,
                    const char* path);
void read_bcf_records(RunState& state, htsFile* file, bcf_hdr_t* header, hts_itr_t* iterator, const char* path);

}  // namespace hapld

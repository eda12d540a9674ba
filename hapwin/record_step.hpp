// The record step: what the run does with each record its loops read. The include filter,
// the position rule, the window pre-filter of the target modes, the decoding of the record's
// GT values into a new locus and the mode's step for it; and the two tests that end a
// region's reading early (past the target's reach, the shard's anchors complete).
#pragma once

#include "hapwin/run_state.hpp"

#include <htslib/vcf.h>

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

// The position rule: a SNP keeps its 1-based VCF position, any other record gets one more.
// False for a record whose position does not fit in 32 bits.
bool record_position(bcf1_t* record, int32_t& position);

// Takes a parsed record into the run: the include filter, the position rule, the window
// pre-filter of the target modes, the decoding of its GT values (or `decoded`) into a new
// locus, and the mode's step for it.
void take_record(RunState& state, const bcf_hdr_t* header, bcf1_t* record, const DecodedGt* decoded = nullptr);

// Once the target is found, whether a record at `vcf_pos` lies past the reach of the run: it
// and everything after it would be skipped, so the rest of the region is not read.
bool past_target(const RunState& state, int64_t vcf_pos);

// --anchors: whether the shard has all it prints after a record at `vcf_pos`.
bool shard_complete(const RunState& state, int64_t vcf_pos);

}  // namespace hapld

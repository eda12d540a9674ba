// Region intake: opens one indexed VCF.gz or BCF file, selects its samples, finds the region
// in its index and hands the region's records to the record loops (region_reading.hpp).
#pragma once

#include "hapwin/run_state.hpp"

namespace hapld {

// Reads `region` of `file` into state.queue. A region that names no sequence of the file is
// reported and read as empty (with state.anchors it is a failure); one of a sequence the header
// declares but no record stands on is empty without a word; one with a start or end that
// cannot be a position (region_bounds.hpp) is a failure in every mode. Any other failure throws
// Failure{1} with its message (2 for memory, a header that cannot be held included).
void process_region(RunState& state, const char* file, const char* region);

}  // namespace hapld

// hapflow's reading loop: records into loci, loci flushed by the 100000 window, at a group
// change and at the end of the input.
#pragma once

#include "hapflow/record_reader.hpp"

#include <cstdio>

namespace hapld {

inline constexpr int32_t ld_window = 100000;

// Reads every record and writes the reported pairs. Closes the input descriptor at the end
// of the input when `close_input` is set. Every failure throws a Failure with its message
// (a malformed record: status 1, no message).
void process_stream(RecordReader& reader, bool close_input, FILE* output);

}  // namespace hapld

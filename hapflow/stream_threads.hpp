// hapflow's run on several threads: the records are parsed in blocks on a pool (block_reader),
// each complete locus has its person slots given on the reading thread and is packed and
// sorted on the pool, and the flushed heads are paired on the pool in blocks whose lines are
// written in the order of their heads. The output, the messages and the status are those of
// one thread, however the work falls.
#pragma once

#include "hapflow/record_reader.hpp"
#include "hapflow/stream_run.hpp"

#include <cstdio>

namespace hapld {

// process_stream on `threads` threads (2 or more).
void process_stream_threads(RecordReader& reader, bool close_input, FILE* output, int threads,
                            const StreamReport& report);

}  // namespace hapld

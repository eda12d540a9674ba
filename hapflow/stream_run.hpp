// hapflow's run over a record stream: the reading loop of stream_loop.hpp, with the pairs of
// each flushed head made at once, or with several threads on a pool.
#pragma once

#include "hapflow/record_reader.hpp"
#include "hapflow/window.hpp"

#include <cstdint>
#include <cstdio>

namespace hapld {

// Reads every record and writes the reported pairs, on `threads` threads (the plain build
// takes one whatever it is given). Closes the input descriptor at the end of the input when
// `close_input` is set. Every failure writes its message and throws Failure (a failed
// write throws Failure{1}); the lines of the pairs made before it are written first.
void process_stream(RecordReader& reader, bool close_input, FILE* output, int threads = 1);

}  // namespace hapld

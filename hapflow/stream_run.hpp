// hapflow's run over a record stream: the reading loop of stream_loop.hpp, with the pairs of
// each flushed head made at once, or with several threads on a pool.
#pragma once

#include "hapflow/record_reader.hpp"
#include "hapflow/locus_queue.hpp"
#include "hapflow/window.hpp"

#include <cstdint>
#include <cstdio>

namespace hapld {

struct StreamState;

// How a run reports: hapflow's lines and its messages, or hapld's table rows and, with
// `located_input` set, a record that does not read named as "NAME:LINE: ..." (status 1).
// With `numbered_lines` (hapflow), a record that does not read, and the record that takes a
// locus over its limit, are told by their line: "hapflow: line N: ...".
struct StreamReport {
    StreamLines lines = StreamLines::hapflow;
    const char* located_input = nullptr;
    bool numbered_lines = false;
    StreamRowSink* rows = nullptr;  // the table's rows as values, in place of its lines
    const std::atomic<bool>* cancel = nullptr;  // set by the caller to stop the run (status 130)
};

// Reads every record and writes the reported pairs, on `threads` threads (the plain build
// takes one whatever it is given). Closes the input descriptor at the end of the input when
// `close_input` is set. Every failure writes its message and throws Failure (a failed
// write throws Failure{1}); the lines of the pairs made before it are written first. `reader`
// must not have been read yet when `report` locates its input.
void process_stream(RecordReader& reader, bool close_input, FILE* output, int threads = 1,
                    const StreamReport& report = {});

// Sets up a run's state and reader as `report` asks.
void apply_stream_report(const StreamReport& report, StreamState& state, RecordReader& reader);

}  // namespace hapld

// The plain build's run: each locus sorted as it completes, each flushed head paired at once
// by the merge, on one thread whatever --threads says.
#include "hapflow/stream_run.hpp"

#include "common/line_writer.hpp"
#include "common/progress.hpp"
#include "hapflow/locus_queue.hpp"
#include "hapflow/pair_output.hpp"
#include "hapflow/stream_loop.hpp"
#include "hapflow/stream_state.hpp"

namespace hapld {

namespace {

struct PlainRun {
    StreamState& state;
    StreamLocusQueue& queue;
    LineWriter& output;

    PlainRun(StreamState& loop, LineWriter& lines) : state(loop), queue(loop.queue), output(lines) {}
    void start() { init_locus_list(queue); }

    void complete_tail() { hapld::complete_tail(queue); }
    void flush_head() {
        calculate_ld(queue, state.group_key, output);
        dequeue(queue);
    }
    void start_group() { reset_locus_list(queue); }
    void drained() { reset_locus_list(queue); }
    void before_enqueue() {}
    void before_failure() {}
    void finish() {}
};

}  // namespace

void process_stream(RecordReader& reader, bool close_input, FILE* output, int, const StreamReport& report) {
    LineWriter lines = stream_writer(output);
    StreamState state;
    apply_stream_report(report, state, reader);
    PlainRun run(state, lines);
    run.start();
    stream_loop::watched_run(run, lines, [&] { stream_loop::read_records(run, reader, close_input); });
}

}  // namespace hapld

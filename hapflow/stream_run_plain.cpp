// The plain build's run: each locus sorted as it completes, each flushed head paired at once
// by the merge, on one thread whatever --threads says.
#include "hapflow/stream_run.hpp"

#include "common/line_writer.hpp"
#include "common/progress.hpp"
#include "hapflow/locus_queue.hpp"
#include "hapflow/pair_output.hpp"
#include "hapflow/stream_loop.hpp"

namespace hapld {

namespace {

struct PlainRun {
    StreamLocusQueue queue{};
    int32_t group_key = -1;
    int32_t previous_position = -1;
    int32_t previous_partition_key = -1;
    LineWriter& output;

    explicit PlainRun(LineWriter& lines) : output(lines) {}
    void start() { init_locus_list(queue); }
    ~PlainRun() { free_locus_list(queue); }

    void complete_tail() { hapld::complete_tail(queue); }
    void flush_head() {
        calculate_ld(queue, group_key, output);
        dequeue(queue);
    }
    void start_group() { reset_locus_list(queue); }
    void drained() { reset_locus_list(queue); }
    void before_enqueue() {}
    void before_failure() {}
    void finish() {}
};

}  // namespace

void process_stream(RecordReader& reader, bool close_input, FILE* output, int) {
    LineWriter lines = stream_writer(output);
    PlainRun run(lines);
    run.start();
    stream_loop::watched_run(run, lines, [&] { stream_loop::read_records(run, reader, close_input); });
}

}  // namespace hapld

#include "hapflow/stream_run.hpp"

#include "common/line_writer.hpp"
#include "common/progress.hpp"
#include "hapflow/locus_packing.hpp"
#include "hapflow/locus_queue.hpp"
#include "hapflow/pair_output.hpp"
#include "hapflow/stream_loop.hpp"
#include "hapflow/stream_state.hpp"
#include "hapflow/stream_threads.hpp"

namespace hapld {

namespace {

// One thread: each locus is packed as it completes, each flushed head paired at once.
struct SequentialRun {
    StreamState& state;
    StreamLocusQueue& queue;
    PersonSlots slots;  // of the current group
    LineWriter& output;

    SequentialRun(StreamState& loop, LineWriter& lines) : state(loop), queue(loop.queue), output(lines) {}
    void start() {
        init_locus_list(queue, true);
        init_person_slots(slots);
    }

    // Packed first, while its entries are still in record order.
    void complete_tail() {
        const StreamLocus& locus = queue.loci[queue.tail];
        LocusPlanes& planes = queue.planes[static_cast<size_t>(queue.tail)];
        pack_locus(slots, genotypes_of(queue, locus), locus.genotype_count, planes);
        hapld::complete_tail(queue);
    }
    void flush_head() {
        calculate_ld(queue, state.group_key, output);
        dequeue(queue);
    }
    void start_group() {
        forget_person_slots(slots);
        reset_locus_list(queue);
    }
    void drained() { reset_locus_list(queue); }
    void before_enqueue() {}
    void before_failure() {}
    void finish() {}
};

void process_one_thread(RecordReader& reader, bool close_input, FILE* output, const StreamReport& report) {
    LineWriter lines = stream_writer(output);
    StreamState state;  // failures are thrown through the run: the loci are released on every way out
    apply_stream_report(report, state, reader);
    SequentialRun run(state, lines);
    run.start();
    stream_loop::watched_run(run, lines, [&] { stream_loop::read_records(run, reader, close_input); });
}

}  // namespace

void process_stream(RecordReader& reader, bool close_input, FILE* output, int threads, const StreamReport& report) {
    if (threads > 1) process_stream_threads(reader, close_input, output, threads, report);
    else process_one_thread(reader, close_input, output, report);
}

}  // namespace hapld

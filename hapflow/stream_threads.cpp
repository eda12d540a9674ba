#include "hapflow/stream_threads.hpp"

#include "common/line_writer.hpp"
#include "common/ordered_blocks.hpp"
#include "common/progress.hpp"
#include "common/threads.hpp"
#include "common/work_pool.hpp"
#include "hapflow/block_reader.hpp"
#include "hapflow/locus_packing.hpp"
#include "hapflow/locus_queue.hpp"
#include "hapflow/pair_output.hpp"
#include "hapflow/stream_loop.hpp"
#include "hapflow/stream_state.hpp"

#include <deque>
#include <memory>
#include <utility>
#include <vector>

namespace hapld {

namespace {

constexpr int32_t threaded_locus_room = 8192;
constexpr int32_t threaded_genotype_room = int32_t{1} << 22;

// Enough entries to pack for a task of its own (a head block's work is counted in pairs and
// heads, up to block_pairs).
constexpr size_t batch_entries = 16384;

// Complete loci to pack and sort, with the slots the reading thread gave their persons.
struct PackBatch {
    std::vector<int32_t> loci;         // queue indices, ascending
    std::vector<int32_t> group_slots;  // assign_locus_slots of each
    std::vector<int32_t> slot_of;      // the slots of their entries, locus after locus
    TaskState state;

    void run(StreamLocusQueue& queue) const {
        // The arrays once: the reading thread changes the queue's other fields meanwhile.
        const StreamLocus* const queue_loci = queue.loci;
        LocusEntry* const genotypes = queue.genotypes;
        LocusPlanes* const planes = queue.planes.data();
        size_t at = 0;
        for (size_t k = 0; k < loci.size(); ++k) {
            const StreamLocus& locus = queue_loci[loci[k]];
            LocusEntry* entries = genotypes + locus.first_genotype;
            pack_slotted_locus(entries, locus.genotype_count, slot_of.data() + at, group_slots[k], planes[loci[k]]);
            sort_genotypes(entries, locus.genotype_count);
            at += static_cast<size_t>(locus.genotype_count);
        }
    }
};

// A flushed head, the tail when it was flushed (its last partner) and its group.
struct FlushedHead {
    int32_t head;
    int32_t last;
    int32_t group_key;
};

// Flushed heads in the order of their flushing, of one group or of several: a stream whose
// groups hold a locus or a few would otherwise send two tasks to the pool for every group.
struct HeadBlock {
    const StreamLocusQueue* queue = nullptr;
    std::vector<FlushedHead> heads;
    int64_t work = 0;  // pairs to make, and one for each head
    LineWriter lines;
    StreamRows rows;  // in place of the lines when the queue has a row sink
    TaskState state;

    void run() {
        const StreamLociView view = loci_view(*queue);
        StreamRows* to = queue->rows ? &rows : nullptr;
        for (const FlushedHead& h : heads) pair_head(view, h.head, h.last, h.group_key, lines, to);
    }
    // Called in block order as the lines are handed on.
    void hand_rows() {
        if (queue->rows) hand_stream_rows(*queue->rows, rows);
    }
    void clear() {
        heads.clear();
        work = 0;
    }
};

// The loci stay where they are while any task may read them: the run settles (waits for every
// task and writes their lines) before the queue moves or reuses its storage, and never resets
// it otherwise.
struct ThreadedRun {
    StreamState& state;
    StreamLocusQueue& queue;
    PersonSlots slots;  // of the current group

    WorkPool& pool;
    LineWriter& output;
    bool batch_failed = false;  // a batch failed (no memory): its loci cannot be paired

    std::unique_ptr<PackBatch> open_batch;
    std::deque<std::unique_ptr<PackBatch>> batches;  // submitted, oldest first
    // Closed blocks wait to be submitted until their partners are packed.
    OrderedBlocks<HeadBlock> blocks;

    ThreadedRun(StreamState& loop, WorkPool& work, LineWriter& lines)
        : state(loop), queue(loop.queue), pool(work), output(lines) {
        blocks.start(lines, work);
    }
    void start() {
        // Room for the window of a large input from the start: growing, like moving, waits
        // for every task. Pages not used are never touched.
        init_locus_list(queue, true, threaded_locus_room, threaded_genotype_room);
        queue.reclaim_eighths = 7;
        init_person_slots(slots);
    }
    ~ThreadedRun() {
        // Tasks still out after a failure read the queue and write into their own state: they
        // are seen out before the caller releases the loci.
        for (const auto& batch : batches) try {
                pool.wait(batch->state);
            } catch (...) {
            }
        blocks.see_out();
    }

    void submit_batch() {
        if (!open_batch) return;
        PackBatch* batch = open_batch.get();
        batches.push_back(std::move(open_batch));
        pool.submit([this, batch] { batch->run(queue); }, batch->state);
    }

    void wait_batch(TaskState& batch_state) {
        try {
            pool.wait(batch_state);
        } catch (...) {
            batch_failed = true;
            throw;
        }
    }

    // Hands the closed blocks whose partners are all packed to the pool, and writes the lines
    // of those done.
    void pump() {
        while (!batches.empty() && pool.finished(batches.front()->state)) {
            wait_batch(batches.front()->state);
            batches.pop_front();
        }
        blocks.submit_ready([&](const HeadBlock& block) {
            return batches.empty() || batches.front()->loci.front() > block.heads.back().last;
        });
        blocks.collect(false);
    }

    void close_block() {
        if (!blocks.open()) return;
        submit_batch();  // the loci it pairs are all complete: none waits on a batch not yet out
        blocks.close();
        pump();
        while (blocks.over_bound()) {
            if (blocks.any_running()) blocks.wait_oldest();
            else wait_batch(batches.front()->state);
            pump();
        }
    }

    // Every task done and its lines written: the queue's storage may move.
    void settle() {
        if (blocks.failed() || batch_failed) return;
        close_block();
        submit_batch();
        while (!batches.empty()) {
            wait_batch(batches.front()->state);
            pump();
        }
        pump();
        blocks.collect(true);
    }

    void complete_tail() {
        const StreamLocus& locus = queue.loci[queue.tail];
        if (!open_batch) open_batch = std::make_unique<PackBatch>();
        PackBatch& batch = *open_batch;
        const size_t at = batch.slot_of.size();
        batch.slot_of.resize(at + static_cast<size_t>(locus.genotype_count));
        batch.group_slots.push_back(
            assign_locus_slots(slots, genotypes_of(queue, locus), locus.genotype_count, batch.slot_of.data() + at));
        batch.loci.push_back(queue.tail);
        if (batch.slot_of.size() >= batch_entries) submit_batch();
        if (blocks.any_closed() || blocks.any_running()) pump();
    }

    void flush_head() {
        HeadBlock& block = blocks.open_block();
        block.queue = &queue;
        block.heads.push_back({queue.head, queue.tail, state.group_key});
        block.work += 1 + queue.tail - queue.head;
        dequeue(queue);
        if (block.work >= block_pairs) close_block();
    }

    // The slots map is the reading thread's alone (batches keep what it gave), and the queue
    // goes on where it is.
    void start_group() { forget_person_slots(slots); }
    void drained() {}
    void before_enqueue() {
        if (enqueue_moves_storage(queue)) settle();
    }
    // A write of the lines before the failure may have failed on the background thread: it
    // came first, and is the failure reported.
    void before_failure() {
        settle();
        settle_writes(output);
    }
    void finish() { settle(); }
};

}  // namespace

void process_stream_threads(RecordReader& reader, bool close_input, FILE* output, int threads,
                            const StreamReport& report) {
    prepare_threaded_allocation();
    WorkPool pool(threads - 1);
    if (pool.workers() + 1 < threads) report_threads_started(pool.workers() + 1, threads);
    LineWriter lines = stream_writer(output);
    write_in_background(lines);
    StreamState state;  // after the pool: released once the run has seen out its tasks
    apply_stream_report(report, state, reader);
    ThreadedRun run(state, pool, lines);
    run.start();
    stream_loop::watched_run(run, lines, [&] {
        try {
            BlockReader records(reader, pool, default_block_bytes, 2 * static_cast<size_t>(threads) + 2);
            stream_loop::read_runs(run, records, reader, close_input);
        } catch (...) {
            // The pairs of the heads flushed before the failure are made and their lines written
            // first, as one thread writes them, unless writing or a task is what failed. The
            // failures the reading loop finds have settled the run already.
            try {
                run.settle();
            } catch (...) {
            }
            throw;
        }
    });
}

}  // namespace hapld

#include "hapflow/stream_threads.hpp"

#include "common/line_writer.hpp"
#include "common/progress.hpp"
#include "common/threads.hpp"
#include "common/work_pool.hpp"
#include "hapflow/block_reader.hpp"
#include "hapflow/locus_packing.hpp"
#include "hapflow/locus_queue.hpp"
#include "hapflow/pair_output.hpp"
#include "hapflow/stream_loop.hpp"

#include <deque>
#include <memory>
#include <utility>
#include <vector>

namespace hapld {

namespace {

constexpr int32_t threaded_locus_room = 8192;
constexpr int32_t threaded_genotype_room = int32_t{1} << 22;

// Enough pairs and heads (or entries to pack) for a task of its own.
constexpr int64_t block_work = 16384;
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
    std::vector<FlushedHead> heads;
    int64_t work = 0;  // pairs to make, and one for each head
    LineWriter lines;
    TaskState state;

    void run(const StreamLocusQueue& queue) {
        const StreamLociView view = loci_view(queue);
        for (const FlushedHead& h : heads) pair_head(view, h.head, h.last, h.group_key, lines);
    }
};

// The loci stay where they are while any task may read them: the run settles (waits for every
// task and writes their lines) before the queue moves or reuses its storage, and never resets
// it otherwise.
struct ThreadedRun {
    StreamLocusQueue queue{};
    PersonSlots slots;  // of the current group
    int32_t group_key = -1;
    int32_t previous_position = -1;
    int32_t previous_partition_key = -1;

    WorkPool& pool;
    LineWriter& output;
    bool output_failed = false;  // a write failed: nothing more is written
    bool task_failed = false;    // a task failed (no memory): its loci cannot be paired
    size_t most_blocks;          // head blocks waiting or in flight before the run waits for one

    std::unique_ptr<PackBatch> open_batch;
    std::deque<std::unique_ptr<PackBatch>> batches;  // submitted, oldest first
    std::unique_ptr<HeadBlock> open_block;
    std::deque<std::unique_ptr<HeadBlock>> waiting;  // closed, their partners still being packed
    std::deque<std::unique_ptr<HeadBlock>> blocks;   // submitted, oldest first
    std::vector<std::unique_ptr<HeadBlock>> spare;   // written, kept for the room of their lines

    ThreadedRun(WorkPool& work, LineWriter& lines)
        : pool(work), output(lines), most_blocks(4 * static_cast<size_t>(work.workers() + 1)) {}
    void start() {
        // Room for the window of a large input from the start: growing, like moving, waits
        // for every task. Pages not used are never touched.
        init_locus_list(queue, true, threaded_locus_room, threaded_genotype_room);
        queue.reclaim_eighths = 7;
        init_person_slots(slots);
    }
    ~ThreadedRun() {
        // Tasks still out after a failure read the queue and write into their own state.
        for (const auto& batch : batches) try {
                pool.wait(batch->state);
            } catch (...) {
            }
        for (const auto& block : blocks) try {
                pool.wait(block->state);
            } catch (...) {
            }
        free_locus_list(queue);
    }

    void submit_batch() {
        if (!open_batch) return;
        PackBatch* batch = open_batch.get();
        batches.push_back(std::move(open_batch));
        pool.submit([this, batch] { batch->run(queue); }, batch->state);
    }

    void wait(TaskState& state) {
        try {
            pool.wait(state);
        } catch (...) {
            task_failed = true;
            throw;
        }
    }

    void append(HeadBlock& block) {
        const uint64_t lines = block.lines.lines;
        try {
            hand_lines(output, block.lines);
        } catch (...) {
            output_failed = true;
            throw;
        }
        progress_pairs(lines);
    }

    // Writes the lines of the blocks that are done, oldest first; with `all`, waits for each.
    void collect(bool all) {
        while (!blocks.empty()) {
            HeadBlock& block = *blocks.front();
            if (!all && !pool.finished(block.state)) break;
            wait(block.state);  // rethrows the block's failure
            append(block);
            block.heads.clear();
            block.work = 0;
            spare.push_back(std::move(blocks.front()));
            blocks.pop_front();
        }
    }

    // Hands the waiting blocks whose partners are all packed to the pool.
    void pump() {
        while (!batches.empty() && pool.finished(batches.front()->state)) {
            wait(batches.front()->state);
            batches.pop_front();
        }
        while (!waiting.empty() &&
               (batches.empty() || batches.front()->loci.front() > waiting.front()->heads.back().last)) {
            HeadBlock* block = waiting.front().get();
            blocks.push_back(std::move(waiting.front()));
            waiting.pop_front();
            pool.submit([this, block] { block->run(queue); }, block->state);
        }
        collect(false);
    }

    void close_block() {
        if (!open_block) return;
        submit_batch();  // the loci it pairs are all complete: none waits on a batch not yet out
        waiting.push_back(std::move(open_block));
        pump();
        // Blocks in flight are bounded, and with them the lines they hold.
        while (waiting.size() + blocks.size() > most_blocks) {
            if (!blocks.empty()) wait(blocks.front()->state);
            else wait(batches.front()->state);
            pump();
        }
    }

    // Every task done and its lines written: the queue's storage may move.
    void settle() {
        if (output_failed || task_failed) return;
        close_block();
        submit_batch();
        while (!batches.empty()) {
            wait(batches.front()->state);
            pump();
        }
        pump();
        collect(true);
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
        if (!waiting.empty() || !blocks.empty()) pump();
    }

    void flush_head() {
        if (!open_block) {
            if (spare.empty()) {
                open_block = std::make_unique<HeadBlock>();
                open_block->lines = lines_writer_for(output);
            } else {
                open_block = std::move(spare.back());
                spare.pop_back();
            }
        }
        open_block->heads.push_back({queue.head, queue.tail, group_key});
        open_block->work += 1 + queue.tail - queue.head;
        dequeue(queue);
        if (open_block->work >= block_work) close_block();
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

void process_stream_threads(RecordReader& reader, bool close_input, FILE* output, int threads) {
    prepare_threaded_allocation();
    WorkPool pool(threads - 1);
    if (pool.workers() + 1 < threads) report_threads_started(pool.workers() + 1, threads);
    LineWriter lines = stream_writer(output);
    write_in_background(lines);
    ThreadedRun run(pool, lines);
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

// Work cut into blocks that run on a pool and whose lines reach the output in the order the
// blocks were opened, so that the output is the one a single thread writes. A block is opened
// (a spare one reused for its room, or a new one), filled by the caller, closed, submitted once
// the caller says it may run, and collected oldest first: its lines handed to the output, its
// work cleared, its room kept for the next. Blocks closed and not yet written are bounded by
// the caller (over_bound, wait_oldest), and with them the lines they hold.
//
// A Block has `LineWriter lines`, `TaskState state`, `void run()` (on a pool thread: makes its
// lines) and `void clear()` (forgets its work, keeps its room); it may have `void hand_rows()`,
// called as its lines are handed over.
#pragma once

#include "common/line_writer.hpp"
#include "common/progress.hpp"
#include "common/work_pool.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

namespace hapld {

// Enough pairs for a block to be worth a task of its own.
inline constexpr int64_t block_pairs = 16384;

// Blocks in flight a pool thread may have, closed or running: the lines they hold stay within
// this many blocks' worth a thread.
inline constexpr size_t blocks_per_thread = 4;

template <class Block>
class OrderedBlocks {
  public:
    OrderedBlocks() = default;
    // Sees out the blocks still on the pool: they write into themselves and read what their
    // caller lent them.
    ~OrderedBlocks() { see_out(); }
    OrderedBlocks(const OrderedBlocks&) = delete;
    OrderedBlocks& operator=(const OrderedBlocks&) = delete;

    // Blocks run on `pool` and their lines go to `output` (kept by the caller, not moved).
    void start(LineWriter& output, WorkPool& pool) {
        output_ = &output;
        pool_ = &pool;
        most_ = blocks_per_thread * static_cast<size_t>(pool.workers() + 1);
    }

    // The block being filled, or null.
    Block* open() const { return open_.get(); }

    // The block being filled: a spare one, or a new one whose lines are made for the output.
    Block& open_block() {
        if (!open_) {
            if (spare_.empty()) {
                open_ = std::make_unique<Block>();
                open_->lines = lines_writer_for(*output_);
            } else {
                open_ = std::move(spare_.back());
                spare_.pop_back();
            }
        }
        return *open_;
    }

    // The open block waits to be submitted, after those closed before it; nothing without one.
    void close() {
        if (open_) closed_.push_back(std::move(open_));
    }

    // Submits the closed blocks, oldest first, while `ready(block)` says one may run.
    template <class Ready>
    void submit_ready(Ready ready) {
        while (!closed_.empty() && ready(static_cast<const Block&>(*closed_.front()))) {
            Block* block = closed_.front().get();
            running_.push_back(std::move(closed_.front()));
            closed_.pop_front();
            pool_->submit([block] { block->run(); }, block->state);
        }
    }

    void submit_closed() {
        submit_ready([](const Block&) { return true; });
    }

    // Hands the lines of the running blocks that are done to the output, oldest first,
    // stopping at the first still running (with `all`, waiting for each). A block's failure is
    // rethrown, and so is a failed write; the block stays where it is.
    void collect(bool all) {
        while (!running_.empty()) {
            Block& block = *running_.front();
            if (!all && !pool_->finished(block.state)) break;
            wait(block.state);  // rethrows the block's failure
            const uint64_t lines = block.lines.lines;
            try {
                hand_lines(*output_, block.lines);
            } catch (...) {
                failed_ = true;
                throw;
            }
            // A block that also makes values (hapwin's rows for the Python module) hands them on
            // here, in the same order.
            if constexpr (requires { block.hand_rows(); }) block.hand_rows();
            progress_pairs(lines);
            block.clear();
            spare_.push_back(std::move(running_.front()));
            running_.pop_front();
        }
    }

    // More blocks closed or running than the bound: the caller waits for one before going on.
    bool over_bound() const { return closed_.size() + running_.size() > most_; }

    bool any_closed() const { return !closed_.empty(); }
    bool any_running() const { return !running_.empty(); }

    // The oldest block running, or null.
    const Block* oldest_running() const { return running_.empty() ? nullptr : running_.front().get(); }

    // Waits for the oldest block running (running others meanwhile); rethrows its failure.
    void wait_oldest() { wait(running_.front()->state); }

    // A block failed, or handing its lines over did: what the blocks hold cannot be written.
    bool failed() const { return failed_; }

    // Waits for every block on the pool, whatever became of it.
    void see_out() {
        if (!pool_) return;
        for (const std::unique_ptr<Block>& block : running_) try {
                pool_->wait(block->state);
            } catch (...) {
            }
    }

  private:
    void wait(TaskState& state) {
        try {
            pool_->wait(state);
        } catch (...) {
            failed_ = true;
            throw;
        }
    }

    LineWriter* output_ = nullptr;
    WorkPool* pool_ = nullptr;
    size_t most_ = 0;
    bool failed_ = false;
    std::unique_ptr<Block> open_;
    std::deque<std::unique_ptr<Block>> closed_;   // waiting to be submitted, oldest first
    std::deque<std::unique_ptr<Block>> running_;  // submitted, oldest first
    std::vector<std::unique_ptr<Block>> spare_;   // written, kept for their room
};

}  // namespace hapld

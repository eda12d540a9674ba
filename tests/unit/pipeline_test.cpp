// The two pieces both programs' threaded runs stand on. Ordered blocks: whatever order the
// pool finishes them in, their lines reach the output in the order the blocks were opened, a
// block's failure comes out where that block is collected (after the lines of those before
// it), and no more blocks are made than the bound lets be in flight. Read ahead: places are
// taken in the order they were read, the last one says so, and a read that throws is rethrown
// at its place, with a thread of its own and read on demand alike.
#include "common/ordered_blocks.hpp"
#include "common/read_ahead.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace hapld {

namespace {

std::atomic<int> blocks_made{0};

// Writes `count` lines "block line" after a delay, or throws when `fails`.
struct TestBlock {
    int number = 0;
    int count = 0;
    int delay_ms = 0;
    bool fails = false;
    LineWriter lines;
    TaskState state;

    TestBlock() { ++blocks_made; }
    void run() {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        if (fails) throw std::runtime_error("block " + std::to_string(number));
        for (int j = 0; j < count; ++j) {
            const Column columns[] = {integer_column(number), integer_column(j)};
            write_line(lines, columns, 2);
        }
    }
    void clear() { count = 0; }
};

// The text a file holds.
std::string file_text(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::string text;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
    return text;
}

// The lines blocks 0 to `blocks` - 1 write, as the test expects them.
std::string expected_lines(int blocks, int per_block) {
    std::string text;
    for (int b = 0; b < blocks; ++b)
        for (int j = 0; j < per_block; ++j) text += std::to_string(b) + "\t" + std::to_string(j) + "\n";
    return text;
}

// Opens, fills and submits `blocks` blocks, the earlier ones slower, bounded as the programs
// bound them; block `failing` (if any) throws. Returns what the run threw, if anything.
std::string run_blocks(std::FILE* file, int workers, int blocks, int failing, bool& failed) {
    WorkPool pool(workers);
    LineWriter output = stream_writer(file);
    OrderedBlocks<TestBlock> pipeline;
    pipeline.start(output, pool);
    std::string thrown;
    try {
        for (int b = 0; b < blocks; ++b) {
            TestBlock& block = pipeline.open_block();
            block.number = b;
            block.count = 300;
            block.delay_ms = b % 4 == 0 ? 4 : 0;  // later blocks finish first
            block.fails = b == failing;
            pipeline.close();
            pipeline.submit_closed();
            pipeline.collect(false);
            while (pipeline.over_bound()) {
                pipeline.wait_oldest();
                pipeline.collect(false);
            }
        }
        pipeline.collect(true);
    } catch (const std::runtime_error& e) {
        thrown = e.what();
    }
    failed = pipeline.failed();
    pipeline.see_out();
    flush_lines(output);
    return thrown;
}

TEST(OrderedBlocks, LinesComeInTheOrderTheBlocksWereOpenedAndTheBlocksAreBounded) {
    for (int workers : {0, 1, 3}) {
        blocks_made = 0;
        std::FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        bool failed = true;
        EXPECT_EQ(run_blocks(file, workers, 60, -1, failed), "") << workers << " workers";
        EXPECT_FALSE(failed);
        EXPECT_EQ(file_text(file), expected_lines(60, 300)) << workers << " workers";
        // In flight at most the bound, one more while it is being waited for, and the one open.
        const int most = static_cast<int>(blocks_per_thread) * (workers + 1) + 2;
        EXPECT_LE(blocks_made.load(), most) << workers << " workers: blocks not reused";
        std::fclose(file);
    }
}

TEST(OrderedBlocks, AFailedBlockIsRethrownAfterTheLinesOfTheBlocksBeforeIt) {
    for (int workers : {0, 3}) {
        std::FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        bool failed = false;
        EXPECT_EQ(run_blocks(file, workers, 40, 17, failed), "block 17") << workers << " workers";
        EXPECT_TRUE(failed);
        EXPECT_EQ(file_text(file), expected_lines(17, 300)) << workers << " workers";
        std::fclose(file);
    }
}

TEST(OrderedBlocks, ClosedBlocksWaitUntilTheyMayRun) {
    WorkPool pool(2);
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    LineWriter output = stream_writer(file);
    OrderedBlocks<TestBlock> pipeline;
    pipeline.start(output, pool);
    for (int b = 0; b < 3; ++b) {
        TestBlock& block = pipeline.open_block();
        block.number = b;
        block.count = 2;
        pipeline.close();
    }
    pipeline.submit_ready([](const TestBlock& block) { return block.number < 1; });
    pipeline.collect(true);
    EXPECT_TRUE(pipeline.any_closed());
    EXPECT_FALSE(pipeline.any_running());
    flush_lines(output);
    EXPECT_EQ(file_text(file), expected_lines(1, 2));
    pipeline.submit_closed();
    pipeline.collect(true);
    EXPECT_FALSE(pipeline.any_closed());
    flush_lines(output);
    EXPECT_EQ(file_text(file), expected_lines(3, 2));
    std::fclose(file);
}

struct Numbered {
    size_t number = 0;
};

// Takes every place of a read ahead of `total` places (the read of `failing` throws) and says
// what was taken, in order, or what was thrown.
std::string take_all(ReadAhead<Numbered>& ahead, size_t total, size_t failing, bool on_demand) {
    size_t next = 0;
    const auto read = [&next, total, failing](Numbered& place) {
        if (next == failing) throw std::runtime_error("read " + std::to_string(next));
        place.number = next++;
        if (next % 3 == 0) std::this_thread::yield();
        return next < total;
    };
    if (on_demand) ahead.read_on_demand(read);
    else if (!ahead.start(read)) return "no thread";
    std::string taken;
    try {
        for (size_t k = 0;; ++k) {
            bool last = false;
            const Numbered& place = ahead.wait_read(k, last);
            taken += std::to_string(place.number) + (last ? "." : " ");
            if (last) break;
            ahead.release();
        }
    } catch (const std::runtime_error& e) {
        taken += e.what();
    }
    return taken;
}

TEST(ReadAhead, PlacesAreTakenInTheOrderTheyWereRead) {
    std::string all;
    for (size_t k = 0; k < 50; ++k) all += std::to_string(k) + (k == 49 ? "." : " ");
    std::string up_to_7;
    for (size_t k = 0; k < 7; ++k) up_to_7 += std::to_string(k) + " ";
    for (bool on_demand : {false, true}) {
        for (size_t places : {size_t{1}, size_t{3}, size_t{8}}) {
            ReadAhead<Numbered> whole(places);
            EXPECT_EQ(take_all(whole, 50, 1000, on_demand), all) << places << " places, on demand " << on_demand;
            ReadAhead<Numbered> failing(places);
            EXPECT_EQ(take_all(failing, 50, 7, on_demand), up_to_7 + "read 7")
                << places << " places, on demand " << on_demand;
        }
    }
}

TEST(ReadAhead, ARunThatStopsEarlyStopsTheReading) {
    ReadAhead<Numbered> ahead(4);
    std::atomic<size_t> reads{0};
    ASSERT_TRUE(ahead.start([&reads](Numbered& place) {
        place.number = reads++;
        return true;  // an input without end
    }));
    bool last = true;
    EXPECT_EQ(ahead.wait_read(0, last).number, 0u);
    EXPECT_FALSE(last);
    ahead.stop();
    // The reader never runs more than the ring ahead of the places taken.
    EXPECT_LE(reads.load(), 4u);
}

}  // namespace

}  // namespace hapld

// Pairing on a hand-made queue: which pairs are written, in which order, and the bytes of
// each line (this test is built against both the fast and the plain output code).
#include "hapwin/pairing.hpp"
#include "common/failure.hpp"
#include "common/hts_handles.hpp"
#include "common/work_pool.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace hapld {

namespace {

// Codes of `n` samples that stay in strong LD across seeds: a shared pattern, a few changed.
std::vector<uint8_t> linked_codes(int n, unsigned seed) {
    std::vector<uint8_t> codes;
    // The shared sequence starts from the same value in each call, so all loci have one basic
    // pattern; only the own sequence depends on the seed.
    unsigned shared = 12345;
    unsigned own = seed * 2654435761u + 1;
    for (int i = 0; i < n; ++i) {
        shared = shared * 1664525u + 1013904223u;
        own = own * 1664525u + 1013904223u;
        uint8_t code = static_cast<uint8_t>((shared >> 20) % 3);
        // Code 2 means no genotype, so the third outcome becomes 3, the code of a homozygote for
        // the alternate allele.
        if (code == 2) code = 3;
        // About 20 in 256 samples, or 8 percent, change: 0 becomes 1, and 1 or 3 becomes 0.
        if ((own >> 24) < 20) code = code == 0 ? 1 : 0;
        codes.push_back(code);
    }
    return codes;
}

void add_locus(LocusQueue& queue, int32_t position, const std::string& id, const std::vector<uint8_t>& codes) {
    Locus& locus = next_locus(queue, position, id, static_cast<int32_t>(codes.size()));
    // Keys count samples from 1, so a locus of 19 codes shares keys 1 to 19 with one of 30.
    for (size_t i = 0; i < codes.size(); ++i) locus.calls[locus.call_count++] = {static_cast<int32_t>(i + 1), codes[i]};
}

// The line for a pair, from the statistics core and printf, independent of the code under test.
std::string line_for(const Locus& anchor, const Locus& other) {
    PairStats stats;
    calculate_pairwise_stats(locus_view(anchor), locus_view(other), stats);
    // A pair the filter rejects is not written, so a line expected for it would be wrong; this
    // reports unsuitable test data at its source.
    EXPECT_TRUE(passes_report_filter(stats)) << anchor.id << " " << other.id;
    const Locus& first = anchor.position <= other.position ? anchor : other;
    const Locus& second = anchor.position <= other.position ? other : anchor;
    std::vector<char> line(first.id.size() + second.id.size() + 200);
    std::snprintf(line.data(), line.size(), "%d\t%d\t%d\t%s\t%d\t%s\t%f\t%f\t%d\n", 1, 1, first.position, first.id.c_str(),
                  second.position, second.id.c_str(), stats.r_squared, std::abs(stats.d_prime), stats.haplotype_total);
    return line.data();
}

struct MemoryOutput {
    char* text = nullptr;
    size_t size = 0;
    // open_memstream stores the buffer's address and size through these pointers, so both members
    // must be declared, and thereby initialised, before file.
    std::FILE* file = open_memstream(&text, &size);
    ~MemoryOutput() {
        if (file) std::fclose(file);
        std::free(text);
    }
    std::string contents() {
        // The buffer and size are only up to date after a flush. The stream stays open, so later
        // output is added behind the earlier text.
        std::fflush(file);
        return std::string(text, size);
    }
};

// Each case runs with the pairs made on the calling thread (0) and on a pool of workers.
struct PairingTest : testing::TestWithParam<int> {
    // Declared first, the pool is destroyed last, after the pairing that was started with it.
    std::unique_ptr<WorkPool> pool = GetParam() > 0 ? std::make_unique<WorkPool>(GetParam()) : nullptr;
    LocusQueue queue;
    Pairing pairing;
    MemoryOutput out;
    void SetUp() override {
        init_locus_list(queue);
        start_pairing(pairing, out.file, pool.get());
    }
    const Locus& at(int32_t k) const { return queue_locus(queue, k); }
    std::string contents() {
        // Finishing comes before reading, so that lines of pairs handed to the pool are in the
        // stream. A test may pair again afterwards and call this a second time.
        finish_pairing(queue, pairing);
        return out.contents();
    }
};

TEST_P(PairingTest, EmptyQueueFlushWritesNothingAndResets) {
    add_locus(queue, 10, "a", linked_codes(30, 1));
    dequeue(queue);
    process_window(queue, 0, pairing, 10);
    EXPECT_EQ(contents(), "");
    EXPECT_EQ(queue.head, 0);
    EXPECT_EQ(queue.tail, -1);
}

TEST_P(PairingTest, RejectedPairWritesNothingAndTheNextPairIsWritten) {
    add_locus(queue, 100, "a", linked_codes(30, 1));
    add_locus(queue, 200, "few", linked_codes(19, 2));  // 38 haplotypes at most
    add_locus(queue, 300, "b", linked_codes(30, 3));
    // The expected line is made first, since process_window takes loci out of the queue.
    const std::string expected = line_for(at(0), at(2));
    // Window 0 sets no limit on the distance within a pair: a at 100 still pairs with b at 300.
    // Both pairs with few are rejected, and b alone stays queued.
    process_window(queue, 0, pairing, 300);
    EXPECT_EQ(contents(), expected);
    EXPECT_EQ(queue.head, 2);
}

TEST_P(PairingTest, NegativeWindowDrainsWithoutDistanceTest) {
    add_locus(queue, 100, "a", linked_codes(30, 1));
    add_locus(queue, 900000, "b", linked_codes(30, 2));
    add_locus(queue, 100, "c", linked_codes(30, 3));
    // Positions out of order: the lower one goes first whichever locus is the anchor.
    const std::string expected = line_for(at(0), at(1)) + line_for(at(0), at(2)) + line_for(at(1), at(2));
    process_window(queue, -1, pairing, 100);
    EXPECT_EQ(contents(), expected);
    EXPECT_EQ(queue.head, 0);
    EXPECT_EQ(queue.tail, -1);
}

TEST_P(PairingTest, FlushScansEveryLaterLocusWithoutEarlyExit) {
    add_locus(queue, 100, "a", linked_codes(30, 1));
    add_locus(queue, 500, "far", linked_codes(30, 2));
    add_locus(queue, 150, "near", linked_codes(30, 3));
    add_locus(queue, 400, "new", linked_codes(30, 4));
    // a pairs with near only; far stays, being within 100 of 400.
    const std::string expected = line_for(at(0), at(2));
    // far is 400 from a, beyond the window of 100, yet near behind it is only 50 away, so a scan
    // that stopped at far would lose the pair.
    process_window(queue, 100, pairing, 400);
    EXPECT_EQ(contents(), expected);
    EXPECT_EQ(queue.head, 1);
}

TEST_P(PairingTest, TargetPairsBothSidesInIndexOrderAndLeavesQueue) {
    add_locus(queue, 300, "before", linked_codes(30, 1));
    add_locus(queue, 500, "target", linked_codes(30, 2));
    add_locus(queue, 500, "same", linked_codes(30, 3));
    add_locus(queue, 601, "beyond", linked_codes(30, 4));
    add_locus(queue, 600, "after", linked_codes(30, 5));
    calculate_ld(queue, pairing, 100, 1);
    // The window includes its edge: after, at 600, is exactly 100 from the target and counts,
    // while beyond, at 601, does not.
    EXPECT_EQ(contents(), line_for(at(1), at(2)) + line_for(at(1), at(4)));
    calculate_ld(queue, pairing, 0, 1);
    // The stream still holds the first two lines. Window 0 takes in all four other loci, and
    // before is printed ahead of the target because its position is lower.
    EXPECT_EQ(contents(), line_for(at(1), at(2)) + line_for(at(1), at(4)) + line_for(at(1), at(0)) +
                                  line_for(at(1), at(2)) + line_for(at(1), at(3)) + line_for(at(1), at(4)));
    EXPECT_EQ(queue.head, 0);
    EXPECT_EQ(queue.tail, 4);
}

TEST_P(PairingTest, TargetAloneWritesNothing) {
    add_locus(queue, 300, "only", linked_codes(30, 1));
    calculate_ld(queue, pairing, 0, 0);
    EXPECT_EQ(contents(), "");
}

TEST_P(PairingTest, LongIdentifiersWrittenWhole) {
    const std::string long_a(700, 'a');
    const std::string long_b(5000, 'b');
    add_locus(queue, 2147483647, long_a, linked_codes(40, 1));
    add_locus(queue, 0, long_b, linked_codes(40, 2));
    const std::string expected = line_for(at(0), at(1));
    process_window(queue, 0, pairing, 1);
    EXPECT_EQ(contents(), expected);
}

// Ids of 60 kB: each anchor's lines take more than a pool's block of pairs holds, so its
// partners are paired in several blocks, and each line with the last locus is longer than a
// block on its own. Every pair is written once, in order; "far" is paired with none.
TEST_P(PairingTest, AnchorsWhoseLinesOutgrowABlockArePairedInOrder) {
    for (int k = 0; k < 12; ++k)
        add_locus(queue, 100 + 10 * k, std::string(60000, static_cast<char>('a' + k)), linked_codes(30, k + 1));
    add_locus(queue, 3000, "far", linked_codes(30, 20));
    add_locus(queue, 220, std::string(1100000, 'z'), linked_codes(30, 21));
    std::string expected;
    for (int32_t a = 0; a < 12; ++a) {
        for (int32_t b = a + 1; b < 12; ++b) expected += line_for(at(a), at(b));
        expected += line_for(at(a), at(13));
    }
    process_window(queue, 1000, pairing, 100000);
    EXPECT_TRUE(contents() == expected) << "the lines differ";
    EXPECT_EQ(queue.head, 0);
    EXPECT_EQ(queue.tail, -1);
}

TEST_P(PairingTest, FailedWriteEndsTheRun) {
    add_locus(queue, 100, "a", linked_codes(30, 1));
    add_locus(queue, 200, "b", linked_codes(30, 2));
    // Opening this device succeeds but writing to it fails, and buffering may put the error off
    // until a flush, so both pairing calls are inside the try.
    FilePtr full(std::fopen("/dev/full", "w"));
    ASSERT_TRUE(full);
    Pairing to_full;
    start_pairing(to_full, full.get(), pool.get());
    try {
        process_window(queue, 0, to_full, 200);
        finish_pairing(queue, to_full);
        ADD_FAILURE() << "no failure reported";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.status, 1);
        EXPECT_EQ(failure.message, "Could not write output: No space left on device\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Threads, PairingTest, testing::Values(0, 1, 3),
                         [](const testing::TestParamInfo<int>& info) { return "pool" + std::to_string(info.param); });

}  // namespace

}  // namespace hapld

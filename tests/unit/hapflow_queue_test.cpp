// The locus queue keeps loci in input order between head and tail while it grows, reclaims
// flushed slots so that its size follows the loci held, chains the loci of each partition key,
// and keeps each locus's entries in a pool that follows the entries held.
#include "hapflow/locus_queue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace hapld {

namespace {

struct Queue {
    StreamLocusQueue q{};
    explicit Queue(bool with_planes = false) { init_locus_list(q, with_planes); }
    ~Queue() { free_locus_list(q); }
};

// Locus number n, complete: position 10n, aux n, partition n % 3, persons 1000 + n and -n.
void enqueue_numbered(StreamLocusQueue& q, int32_t n) {
    enqueue(q, 10 * n, n, n % 3, 1000 + n, static_cast<uint8_t>(n % 4));
    add_genotype(q, -n, 3);
    complete_tail(q);
}

void expect_numbered(const StreamLocusQueue& q, int32_t index, int32_t n) {
    const StreamLocus& locus = q.loci[index];
    EXPECT_EQ(locus.position, 10 * n);
    EXPECT_EQ(locus.aux_value, n);
    EXPECT_EQ(locus.partition_key, n % 3);
    ASSERT_EQ(locus.genotype_count, 2);
    const LocusEntry* entries = genotypes_of(q, locus);
    EXPECT_EQ(entries[0].key, -n);
    EXPECT_EQ(entries[1].key, 1000 + n);
    EXPECT_EQ(entries[1].code, n % 4);
}

TEST(HapflowQueue, StartsEmptyWithRoomFor256) {
    Queue queue;
    EXPECT_EQ(queue.q.allocated, 256);
    EXPECT_EQ(queue.q.head, 0);
    EXPECT_EQ(queue.q.tail, -1);
}

TEST(HapflowQueue, The257thLocusDoublesTheArrayAndKeepsTheLoci) {
    Queue queue;
    for (int32_t n = 0; n < 257; ++n) enqueue_numbered(queue.q, n);
    EXPECT_EQ(queue.q.allocated, 512);
    EXPECT_EQ(queue.q.head, 0);
    EXPECT_EQ(queue.q.tail, 256);
    for (int32_t n = 0; n < 257; ++n) expect_numbered(queue.q, n, n);
}

// Flushed slots at the front are reused once the head has passed half the array.
TEST(HapflowQueue, FullArrayMovesHeldLociToTheFront) {
    Queue queue;
    for (int32_t n = 0; n < 256; ++n) enqueue_numbered(queue.q, n);
    while (queue.q.head < 128) dequeue(queue.q);
    enqueue_numbered(queue.q, 256);
    EXPECT_EQ(queue.q.allocated, 256);
    EXPECT_EQ(queue.q.head, 0);
    EXPECT_EQ(queue.q.tail, 128);
    for (int32_t i = 0; i <= 128; ++i) expect_numbered(queue.q, i, 128 + i);
}

TEST(HapflowQueue, FullArrayGrowsWhileMostLociAreHeld) {
    Queue queue;
    for (int32_t n = 0; n < 256; ++n) enqueue_numbered(queue.q, n);
    while (queue.q.head < 127) dequeue(queue.q);
    enqueue_numbered(queue.q, 256);
    EXPECT_EQ(queue.q.allocated, 512);
    EXPECT_EQ(queue.q.head, 127);
    EXPECT_EQ(queue.q.tail, 256);
    for (int32_t n = 127; n <= 256; ++n) expect_numbered(queue.q, n, n);
}

// A long stream through a window of about 40 loci never needs more than the first array.
TEST(HapflowQueue, SlidingWindowStaysInTheFirstArray) {
    Queue queue;
    for (int32_t n = 0; n < 100000; ++n) {
        while (queue.q.tail >= queue.q.head && queue.q.loci[queue.q.head].position < 10 * (n - 40)) dequeue(queue.q);
        enqueue_numbered(queue.q, n);
        ASSERT_EQ(queue.q.tail - queue.q.head, std::min(n, 40));
    }
    EXPECT_EQ(queue.q.allocated, 256);
    for (int32_t i = queue.q.head; i <= queue.q.tail; ++i) expect_numbered(queue.q, i, 100000 - 41 + i - queue.q.head);
}

// Locus n's planes carry n + 1 slots, so that each can be told from the others after a move.
void enqueue_with_planes(StreamLocusQueue& q, int32_t n) {
    enqueue_numbered(q, n);
    planes_reset(q.planes[static_cast<size_t>(q.tail)], n + 1);
}

void expect_planes_in_step(const StreamLocusQueue& q) {
    ASSERT_EQ(q.planes.size(), static_cast<size_t>(q.allocated));
    for (int32_t i = q.head; i <= q.tail; ++i) {
        const int32_t n = q.loci[i].aux_value;
        EXPECT_EQ(q.planes[static_cast<size_t>(i)].slots, n + 1) << "slot " << i;
        EXPECT_EQ(q.planes[static_cast<size_t>(i)].bits.size(), 3 * static_cast<size_t>(q.planes[static_cast<size_t>(i)].words))
            << "slot " << i;
    }
}

TEST(HapflowQueue, PlanesFollowTheirLociThroughGrowthAndReclaim) {
    Queue queue(true);
    EXPECT_EQ(queue.q.planes.size(), 256u);
    for (int32_t n = 0; n < 300; ++n) enqueue_with_planes(queue.q, n);
    EXPECT_EQ(queue.q.allocated, 512);
    expect_planes_in_step(queue.q);
    for (int32_t n = 300; n < 5000; ++n) {
        while (queue.q.tail - queue.q.head > 100) dequeue(queue.q);
        enqueue_with_planes(queue.q, n);
        expect_planes_in_step(queue.q);
        if (testing::Test::HasFailure()) FAIL() << "after locus " << n;
    }
    EXPECT_EQ(queue.q.allocated, 512);
}

TEST(HapflowQueue, WithoutPlanesTheQueueKeepsNone) {
    Queue queue;
    for (int32_t n = 0; n < 300; ++n) enqueue_numbered(queue.q, n);
    EXPECT_TRUE(queue.q.planes.empty());
}

// Walking each held locus's chain must give exactly the later held loci of its key, in order,
// and only the keys of held loci are remembered.
void expect_chains(const StreamLocusQueue& q) {
    for (int32_t i = q.head; i <= q.tail; ++i) {
        std::vector<int32_t> chained, wanted;
        for (int32_t j = next_of_key(loci_view(q), i); j >= 0; j = next_of_key(loci_view(q), j)) chained.push_back(j);
        for (int32_t j = i + 1; j <= q.tail; ++j)
            if (q.loci[j].partition_key == q.loci[i].partition_key) wanted.push_back(j);
        ASSERT_EQ(chained, wanted) << "locus " << i;
    }
    std::vector<int32_t> keys;
    for (int32_t i = q.head; i <= q.tail; ++i) keys.push_back(q.loci[i].partition_key);
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(q.last_of_key.size(), static_cast<size_t>(std::unique(keys.begin(), keys.end()) - keys.begin()));
}

// Keys come in runs and alternate, some held only briefly, while the window slides, the
// array grows and the held loci move to the front.
TEST(HapflowQueue, EachKeysLociStayChainedThroughGrowthAndReclaim) {
    Queue queue;
    std::mt19937 rng(5);
    for (int32_t n = 0; n < 3000; ++n) {
        const int32_t key = n % 500 < 250 ? static_cast<int32_t>(rng() % 7) : static_cast<int32_t>(rng() % 300);
        const int32_t held = n % 1000 < 600 ? 40 : 400;
        while (queue.q.tail - queue.q.head >= held) dequeue(queue.q);
        enqueue(queue.q, n, 0, key, n, 0);
        complete_tail(queue.q);
        if (n % 7 == 0) {
            expect_chains(queue.q);
            if (testing::Test::HasFailure()) FAIL() << "after locus " << n;
        }
    }
    EXPECT_EQ(queue.q.allocated, 1024);  // 400 held do not fit in 512 with room to reclaim
    while (queue.q.tail >= queue.q.head) dequeue(queue.q);
    EXPECT_TRUE(queue.q.last_of_key.empty());
    reset_locus_list(queue.q);
    enqueue_numbered(queue.q, 3);
    enqueue_numbered(queue.q, 6);
    EXPECT_EQ(next_of_key(loci_view(queue.q), 0), 1);
    EXPECT_EQ(next_of_key(loci_view(queue.q), 1), -1);
}

// Loci of 1 to 499 records, some of them many times the rest, while the window slides: each
// held locus keeps its own entries, sorted once complete, and the pool grows with the entries
// held, not with those read; also when the held loci move only once the flushed ones fill
// seven eighths of the room (as in a threaded run).
TEST(HapflowQueue, EntriesFollowTheirLociThroughThePool) {
    for (const int32_t eighths : {4, 7}) {
        SCOPED_TRACE(eighths);
        Queue queue;
        queue.q.reclaim_eighths = eighths;
        std::mt19937 rng(9);
        int32_t most_held = 0;
        int32_t most_loci = 0;
        for (int32_t n = 0; n < 8000; ++n) {
            while (queue.q.tail - queue.q.head >= 300) dequeue(queue.q);
            const int32_t count = n % 50 == 0 ? max_genotypes - 1 : 1 + static_cast<int32_t>(rng() % 20);
            // Locus n's persons are n, n + 1, ... in shuffled order, each coded by its id.
            std::vector<int32_t> ids(static_cast<size_t>(count));
            for (int32_t k = 0; k < count; ++k) ids[static_cast<size_t>(k)] = n + k;
            std::shuffle(ids.begin(), ids.end(), rng);
            enqueue(queue.q, n, count, 1, ids[0], static_cast<uint8_t>(ids[0] & 3));
            for (size_t k = 1; k < ids.size(); ++k) add_genotype(queue.q, ids[k], static_cast<uint8_t>(ids[k] & 3));
            complete_tail(queue.q);
            if (n % 7 != 0) continue;
            int32_t held = 0;
            for (int32_t i = queue.q.head; i <= queue.q.tail; ++i) {
                const StreamLocus& locus = queue.q.loci[i];
                ASSERT_EQ(locus.genotype_count, locus.aux_value);
                held += locus.genotype_count;
                const LocusEntry* entries = genotypes_of(queue.q, locus);
                for (int32_t k = 0; k < locus.genotype_count; ++k) {
                    ASSERT_EQ(entries[k].key, locus.position + k) << "locus " << locus.position;
                    ASSERT_EQ(entries[k].code, entries[k].key & 3);
                }
            }
            most_held = std::max(most_held, held);
            most_loci = std::max(most_loci, queue.q.tail + 1 - queue.q.head);
        }
        // Room for the held ones, and as much again for every eighth the flushed ones may fill.
        const int32_t bound = eighths == 4 ? 4 : 16;
        EXPECT_LE(queue.q.genotypes_allocated, bound * most_held);
        EXPECT_GT(queue.q.genotypes_allocated, initial_genotype_room);
        EXPECT_LE(queue.q.allocated, bound * most_loci);
    }
}

TEST(HapflowQueue, SortOrdersSignedPersonIds) {
    EXPECT_EQ(by_person_id({5, 0}, {-5, 0}), 1);
    EXPECT_EQ(by_person_id({-5, 0}, {5, 0}), -1);
    EXPECT_EQ(by_person_id({7, 0}, {7, 3}), 0);
    std::vector<LocusEntry> entries;
    const int32_t ids[] = {3, -2147483647 - 1, 2147483647, 0, -1, 3, 12};
    for (int32_t id : ids) entries.push_back({id, static_cast<uint8_t>(id & 3)});
    sort_genotypes(entries.data(), static_cast<int32_t>(entries.size()));
    const std::vector<int32_t> expected = {-2147483647 - 1, -1, 0, 3, 3, 12, 2147483647};
    std::vector<int32_t> got;
    for (const LocusEntry& e : entries) {
        got.push_back(e.key);
        EXPECT_EQ(e.code, e.key & 3);
    }
    EXPECT_EQ(got, expected);
}

}  // namespace

}  // namespace hapld

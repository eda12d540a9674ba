// The locus queue keeps loci in input order between head and tail while it grows, and
// reclaims flushed slots so that its size follows the loci held.
#include "hapflow/locus_queue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

struct Queue {
    StreamLocusQueue q{};
    explicit Queue(bool with_planes = false) { init_locus_list(q, with_planes); }
    ~Queue() { free_locus_list(q); }
};

// Locus number n: position 10n, aux n, partition n % 3, first person 1000 + n.
void enqueue_numbered(StreamLocusQueue& q, int32_t n) {
    enqueue(q, 10 * n, n, n % 3, 1000 + n, static_cast<uint8_t>(n % 4));
    StreamLocus& locus = q.loci[q.tail];
    locus.genotypes[locus.genotype_count++] = {-n, 3};
}

void expect_numbered(const StreamLocus& locus, int32_t n) {
    EXPECT_EQ(locus.position, 10 * n);
    EXPECT_EQ(locus.aux_value, n);
    EXPECT_EQ(locus.partition_key, n % 3);
    ASSERT_EQ(locus.genotype_count, 2);
    EXPECT_EQ(locus.genotypes[0].key, 1000 + n);
    EXPECT_EQ(locus.genotypes[0].code, n % 4);
    EXPECT_EQ(locus.genotypes[1].key, -n);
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
    for (int32_t n = 0; n < 257; ++n) expect_numbered(queue.q.loci[n], n);
}

// Flushed slots at the front are reused once the head has passed half the array.
TEST(HapflowQueue, FullArrayMovesHeldLociToTheFront) {
    Queue queue;
    for (int32_t n = 0; n < 256; ++n) enqueue_numbered(queue.q, n);
    queue.q.head = 128;
    enqueue_numbered(queue.q, 256);
    EXPECT_EQ(queue.q.allocated, 256);
    EXPECT_EQ(queue.q.head, 0);
    EXPECT_EQ(queue.q.tail, 128);
    for (int32_t i = 0; i <= 128; ++i) expect_numbered(queue.q.loci[i], 128 + i);
}

TEST(HapflowQueue, FullArrayGrowsWhileMostLociAreHeld) {
    Queue queue;
    for (int32_t n = 0; n < 256; ++n) enqueue_numbered(queue.q, n);
    queue.q.head = 127;
    enqueue_numbered(queue.q, 256);
    EXPECT_EQ(queue.q.allocated, 512);
    EXPECT_EQ(queue.q.head, 127);
    EXPECT_EQ(queue.q.tail, 256);
    for (int32_t n = 127; n <= 256; ++n) expect_numbered(queue.q.loci[n], n);
}

// A long stream through a window of about 40 loci never needs more than the first array.
TEST(HapflowQueue, SlidingWindowStaysInTheFirstArray) {
    Queue queue;
    for (int32_t n = 0; n < 100000; ++n) {
        while (queue.q.tail >= queue.q.head && queue.q.loci[queue.q.head].position < 10 * (n - 40)) ++queue.q.head;
        enqueue_numbered(queue.q, n);
        ASSERT_EQ(queue.q.tail - queue.q.head, std::min(n, 40));
    }
    EXPECT_EQ(queue.q.allocated, 256);
    for (int32_t i = queue.q.head; i <= queue.q.tail; ++i) expect_numbered(queue.q.loci[i], 100000 - 41 + i - queue.q.head);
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
        while (queue.q.tail - queue.q.head > 100) ++queue.q.head;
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

TEST(HapflowQueue, SortOrdersSignedPersonIds) {
    EXPECT_EQ(by_person_id({5, 0}, {-5, 0}), 1);
    EXPECT_EQ(by_person_id({-5, 0}, {5, 0}), -1);
    EXPECT_EQ(by_person_id({7, 0}, {7, 3}), 0);
    StreamLocus locus{};
    const int32_t ids[] = {3, -2147483647 - 1, 2147483647, 0, -1, 3, 12};
    for (int32_t id : ids) locus.genotypes[locus.genotype_count++] = {id, static_cast<uint8_t>(id & 3)};
    sort_genotypes(locus);
    const std::vector<int32_t> expected = {-2147483647 - 1, -1, 0, 3, 3, 12, 2147483647};
    std::vector<int32_t> got;
    for (int32_t i = 0; i < locus.genotype_count; ++i) {
        got.push_back(locus.genotypes[i].key);
        EXPECT_EQ(locus.genotypes[i].code, locus.genotypes[i].key & 3);
    }
    EXPECT_EQ(got, expected);
}

}  // namespace

// The locus queue (growth, release, reset) and the decoding of GT values into a locus.
#include "hapwin/genotypes.hpp"
#include "hapwin/locus_queue.hpp"
#include "pairstats/kernels.hpp"
#include "pairstats/planes_detail.hpp"
#include "hapwin_records.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace hapld {

namespace {

// Drives the queue through its free functions and compares what it then holds with values worked
// out in the test. Loci enter at the tail under indices that keep counting up, leave at the head,
// and are looked up by index, so most checks store something derived from the index and read it
// back later. The genotype tests build a header and a record in memory, pass them to get_genotypes
// with a queue, and read the appended locus through locus_calls. A queue has to go through
// init_locus_list before its first use. The selected kernels are state shared by the whole
// process.
std::string id_of(int k) {
    std::string id = "v";
    id += std::to_string(k);
    return id;
}

// An empty queue has its tail one below its head, so the first locus appended gets index 0.
TEST(LocusQueue, StartsEmptyWithRoomFor256) {
    LocusQueue queue;
    init_locus_list(queue);
    EXPECT_EQ(queue.allocated, 256);
    EXPECT_EQ(queue.head, 0);
    EXPECT_EQ(queue.tail, -1);
    EXPECT_TRUE(queue_empty(queue));
}

// Fills the first 256 slots exactly, checks that this alone does not grow the queue, then adds one
// more. Each locus carries its index in its position, id and code, so one that was lost, swapped
// or only partly moved during growth shows up at its own index.
TEST(LocusQueue, The257thLocusDoublesTheRoomAndKeepsIndices) {
    LocusQueue queue;
    init_locus_list(queue);
    for (int k = 0; k < 256; ++k) {
        Locus& locus = next_locus(queue, 1000 + k, id_of(k), 2);
        // The code is only a payload to recognise here: k % 4 also gives 2, which the decoder
        // tests below never expect as a genotype.
        locus.calls[0] = {1, static_cast<uint8_t>(k % 4)};
        locus.call_count = 1;
    }
    EXPECT_EQ(queue.allocated, 256);
    next_locus(queue, 5000, "last", 2);
    EXPECT_EQ(queue.allocated, 512);
    EXPECT_EQ(queue.tail, 256);
    for (int k = 0; k < 256; ++k) {
        const Locus& locus = queue_locus(queue, k);
        ASSERT_EQ(locus.position, 1000 + k);
        ASSERT_EQ(locus.id, id_of(k));
        ASSERT_EQ(locus.call_count, 1);
        ASSERT_EQ(locus.calls[0].code, k % 4);
    }
    EXPECT_EQ(queue_locus(queue, 256).id, "last");
}

// Looks at all three entries asked for, although call_count is 0: callers fill calls from the
// front and raise call_count themselves, so the entries beyond it must start out as zero.
TEST(LocusQueue, NewLocusHasZeroedCallsAndNoneInUse) {
    LocusQueue queue;
    init_locus_list(queue);
    const Locus& locus = next_locus(queue, 7, "x", 3);
    EXPECT_EQ(locus.call_count, 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(locus.calls[i].key, 0);
        EXPECT_EQ(locus.calls[i].code, 0);
    }
}

TEST(LocusQueue, DequeueReleasesAndResetReusesSlotsAtSameRoom) {
    LocusQueue queue;
    init_locus_list(queue);
    // 300 loci are more than 256, so the room has already doubled to 512 when the releases start.
    // The last check of the test relies on this: a reset keeps the grown room and only starts the
    // indices again from 0.
    for (int k = 0; k < 300; ++k) next_locus(queue, k, "v", 4);
    dequeue(queue);
    EXPECT_EQ(queue.head, 1);
    // The slot of a released locus can still be looked up here, as nothing has been appended
    // since; its id is empty and its calls pointer null.
    EXPECT_TRUE(queue_locus(queue, 0).id.empty());
    EXPECT_EQ(queue_locus(queue, 0).calls, nullptr);
    while (!queue_empty(queue)) dequeue(queue);
    reset_locus_list(queue);
    EXPECT_EQ(queue.head, 0);
    EXPECT_EQ(queue.tail, -1);
    next_locus(queue, 42, "again", 1);
    EXPECT_EQ(queue.tail, 0);
    EXPECT_EQ(queue_locus(queue, 0).position, 42);
    EXPECT_EQ(queue.allocated, 512);
}

// A queue that slides (loci released at the head as they come at the tail) uses its slots
// again: its room follows the loci live at once, not how many went through. Growing while the
// live loci wrap round the end of the ring keeps every one at its index.
TEST(LocusQueue, SlidingQueueReusesItsRoomAndGrowsWhileWrapped) {
    LocusQueue queue;
    init_locus_list(queue);
    for (int k = 0; k < 100000; ++k) {
        next_locus(queue, k, id_of(k), 1);
        // A release follows as soon as tail and head are 100 apart, so at most 101 loci are live
        // at once and 256 slots are enough for all 100000.
        if (queue.tail - queue.head >= 100) dequeue(queue);
    }
    EXPECT_EQ(queue.allocated, 256);
    for (int k = queue.head; k <= queue.tail; ++k) ASSERT_EQ(queue_locus(queue, k).id, id_of(k));
    // Now 101 live loci from 99899 on, wrapped round slot 0: 300 more without a release.
    const int32_t head = queue.head;
    // With no releases the live loci come to 400, more than 256 and fewer than 512, so the room
    // must double exactly once.
    for (int k = 100000; k < 100300; ++k) next_locus(queue, k, id_of(k), 1);
    EXPECT_EQ(queue.allocated, 512);
    for (int k = head; k <= queue.tail; ++k) {
        ASSERT_EQ(queue_locus(queue, k).id, id_of(k)) << k;
        ASSERT_EQ(queue_locus(queue, k).position, k);
    }
    // Loci retired but not yet released keep their slots: the ring grows rather than reuse them.
    LocusQueue held;
    init_locus_list(held);
    for (int k = 0; k < 200; ++k) next_locus(held, k, id_of(k), 1);
    // Retiring moves loci out of the live range but does not free them. Only 150 of the 300 are
    // live at the end, which would fit in 256 slots; all 300 still hold their contents, hence 512.
    for (int k = 0; k < 150; ++k) retire_head(held);
    for (int k = 200; k < 300; ++k) next_locus(held, k, id_of(k), 1);
    EXPECT_EQ(held.allocated, 512);
    for (int k = 0; k < 300; ++k) ASSERT_EQ(queue_locus(held, k).id, id_of(k));
    // Gives up indices 0 to 149. The two checks after it stand on either side of that boundary:
    // 149 is emptied and 150 keeps its id.
    release_loci(held, 150);
    EXPECT_EQ(held.released, 150);
    EXPECT_TRUE(queue_locus(held, 149).id.empty());
    EXPECT_EQ(queue_locus(held, 150).id, id_of(150));
}

// The planes of released loci are the storage of later ones, in both ways a locus is packed
// (and go back to the planes handed in): each holds its own calls, whatever the sample count
// and calls of the locus whose storage it took.
TEST(LocusQueue, ReleasedPlanesCarryNothingIntoLaterLoci) {
    // Keeps no more than four loci live while 3000 pass through, so storage is handed on
    // constantly between loci of 1 to 200 samples. Even rounds append from codes and odd rounds
    // from planes packed beforehand.
    LocusQueue queue;
    init_locus_list(queue);
    std::mt19937 rng(5);
    LocusPlanes handed_in;  // as a batch read ahead holds them, from one record to the next
    bool storage_came_back = false;
    for (int k = 0; k < 3000; ++k) {
        while (queue.tail - queue.head >= 3) dequeue(queue);
        const int32_t samples = 1 + static_cast<int32_t>(rng() % 200);
        std::vector<uint8_t> codes(static_cast<size_t>(samples));
        for (uint8_t& code : codes) {
            const unsigned r = rng() % 4;
            code = r == 2 ? no_genotype : static_cast<uint8_t>(r);
        }
        // One heterozygote in every locus guarantees an alternate allele and at least one call to
        // compare, even when there is a single sample.
        codes[0] = 1;
        if (k % 2 == 0) {
            ASSERT_EQ(append_decoded_locus(queue, "rs1", k, codes.data(), samples, true), 1);
        } else {
            planes_from_codes(handed_in, codes.data(), samples);
            // handed_in is used again after the move on purpose: the next odd round packs into
            // whatever storage the call left in it.
            ASSERT_EQ(append_packed_locus(queue, "rs1", k, std::move(handed_in), true), 1);
            // Collected over the whole run and not demanded each time, because the first four loci
            // are appended before anything has been released.
            storage_came_back = storage_came_back || handed_in.bits.capacity() > 0;
        }
        // The expected calls come from planes that never held another locus, so bits left behind
        // by an earlier and longer one would make the two lists differ.
        LocusPlanes fresh;
        planes_from_codes(fresh, codes.data(), samples);
        std::vector<LocusEntry> expected;
        planes_entries(fresh, expected);
        const std::vector<GenotypeCall> calls = locus_calls(queue_locus(queue, queue.tail));
        ASSERT_EQ(calls.size(), expected.size()) << "locus " << k;
        for (size_t i = 0; i < calls.size(); ++i) {
            ASSERT_EQ(calls[i].key, expected[i].key) << "locus " << k;
            ASSERT_EQ(calls[i].code, expected[i].code) << "locus " << k;
        }
        ASSERT_LE(queue.spare_planes.size(), spare_planes_most);
    }
    EXPECT_TRUE(storage_came_back);
}

// One line of GT values and what get_genotypes must make of it. In calls, the key is the sample's
// number counted from 1 and the code is 0, 1 or 3 for no, one or two copies of the first
// alternate.
struct GtCase {
    const char* name;
    std::string alt;
    std::vector<std::string> gts;
    int result;                      // 1 accepted, 0 rejected
    std::vector<GenotypeCall> calls;  // when accepted
};

std::vector<GtCase> gt_cases() {
    // Samples left out still count in the numbering: in numbers_keep_gaps the second and fourth
    // are missing and the keys are 1, 3 and 5. A later alternate is enough for acceptance even
    // when no call remains. The longest call of a line sets how many values htslib gives per
    // sample, so an all-haploid line has one and a line with a triploid call three; both are
    // rejected whole, while a haploid call among diploid ones loses only its own sample.
    return {
        {"heterozygotes_in_every_form", "G", {"0/1", "1/0", "0|1", "1|0"}, 1, {{1, 1}, {2, 1}, {3, 1}, {4, 1}}},
        {"homozygotes", "G", {"1/1", "1|1", "0/0", "0|0"}, 1, {{1, 3}, {2, 3}, {3, 0}, {4, 0}}},
        {"missing_and_haploid_left_out", "G", {"0/.", "./.", "0", "1", "./1", ".", "1/1"}, 1, {{7, 3}}},
        {"later_alternates_left_out", "G,T", {"0/2", "1/2", "2/2", "2/1", "0/1"}, 1, {{5, 1}}},
        {"numbers_keep_gaps", "G", {"0/1", "./.", "1/1", "0/.", "0/0"}, 1, {{1, 1}, {3, 3}, {5, 0}}},
        {"only_second_alternate_gives_reference_calls", "G,T", {"0/2", "2/2", "0/0"}, 1, {{3, 0}}},
        {"accepted_with_no_call", "G,T", {"0/2", "1/2", "./."}, 1, {}},
        {"all_reference_rejected", "G", {"0/0", "0|0", "./."}, 0, {}},
        {"all_missing_rejected", "G", {"./.", "./.", "."}, 0, {}},
        {"all_haploid_rejected", "G", {"0", "1", "1"}, 0, {}},
        {"triploid_rejected", "G", {"0/1/1", "0/1", "1/1"}, 0, {}},
    };
}

void PrintTo(const GtCase& c, std::ostream* os) { *os << c.name; }

class GetGenotypes : public testing::TestWithParam<GtCase> {};

TEST_P(GetGenotypes, DecodesOrRejects) {
    const GtCase& c = GetParam();
    std::vector<std::string> names;
    for (size_t i = 0; i < c.gts.size(); ++i) names.push_back(std::string(1, static_cast<char>('a' + i)));
    HeaderPtr header = make_header(names);
    RecordPtr record = make_gt_record(header.get(), 500, "rs9", c.alt, c.gts);

    LocusQueue queue;
    init_locus_list(queue);
    // With a locus already queued, a rejected record must leave the tail at 0 and an accepted one
    // must land at index 1.
    next_locus(queue, 1, "before", 1);
    // 501 differs from the 500 given to the record, so the position check below shows that the
    // locus takes the argument.
    ASSERT_EQ(get_genotypes(queue, header.get(), record.get(), 501), c.result);
    if (c.result == 0) {
        EXPECT_EQ(queue.tail, 0);
        return;
    }
    ASSERT_EQ(queue.tail, 1);
    const Locus& locus = queue_locus(queue, 1);
    EXPECT_EQ(locus.position, 501);
    EXPECT_EQ(locus.id, "rs9");
    ASSERT_EQ(locus.call_count, static_cast<int32_t>(c.calls.size()));
    const std::vector<GenotypeCall> calls = locus_calls(locus);
    ASSERT_EQ(calls.size(), c.calls.size());
    for (size_t k = 0; k < c.calls.size(); ++k) {
        EXPECT_EQ(calls[k].key, c.calls[k].key) << "call " << k;
        EXPECT_EQ(calls[k].code, c.calls[k].code) << "call " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, GetGenotypes, testing::ValuesIn(gt_cases()),
                         [](const testing::TestParamInfo<GtCase>& info) { return std::string(info.param.name); });

// Many samples, so that whole runs of samples are decoded at once as well as the short rest,
// with every form of call at every place in a run; both kernels where the CPU has AVX2.
TEST(GetGenotypesRecord, EveryFormAmongManySamples) {
    struct Form {
        const char* gt;
        int code;  // -1 when the sample is left out
    };
    const Form forms[] = {{"0/0", 0}, {"0|0", 0}, {"0/1", 1}, {"1|0", 1}, {"1/1", 3}, {"1|1", 3},
                          {"./.", -1}, {".|.", -1}, {"0/.", -1}, {"./1", -1}, {"0/2", -1}, {"2|2", -1},
                          {"1/2", -1}, {"0", -1}, {"1", -1}, {".", -1}};
    std::mt19937 rng(5);
    // The sizes lie just below, at and just above 32, with 16 as a short line and 203 as several
    // runs plus a remainder.
    for (int32_t samples : {16, 31, 32, 33, 203}) {
        std::vector<std::string> names, gts;
        std::vector<GenotypeCall> want;
        for (int32_t i = 0; i < samples; ++i) {
            names.push_back(id_of(i));
            gts.push_back(forms[rng() % std::size(forms)].gt);
        }
        gts[static_cast<size_t>(samples / 2)] = "0/1";  // at least one alternate allele
        // Each text occurs once in the table, so a sample adds at most one expected call, in
        // sample order.
        for (int32_t i = 0; i < samples; ++i)
            for (const Form& form : forms)
                if (gts[static_cast<size_t>(i)] == form.gt && form.code >= 0)
                    want.push_back({i + 1, static_cast<uint8_t>(form.code)});
        HeaderPtr header = make_header(names);
        RecordPtr record = make_gt_record(header.get(), 100, "many", "G,T", gts);
        for (KernelSet set : all_kernel_sets) {
            // Selecting a set fails where the CPU cannot run it, and the set is then skipped.
            if (!select_kernels(set)) continue;
            const char* kernel_name = kernel_set_name(set);
            LocusQueue queue;
            init_locus_list(queue);
            ASSERT_EQ(get_genotypes(queue, header.get(), record.get(), 100), 1);
            const std::vector<GenotypeCall> calls = locus_calls(queue_locus(queue, 0));
            ASSERT_EQ(calls.size(), want.size()) << samples << " samples, kernels " << kernel_name;
            for (size_t k = 0; k < want.size(); ++k) {
                EXPECT_EQ(calls[k].key, want[k].key) << "call " << k << ", kernels " << kernel_name;
                EXPECT_EQ(calls[k].code, want[k].code) << "call " << k << ", kernels " << kernel_name;
            }
        }
        // The selection outlasts this test, so the best set is put back before the next sample
        // count and for later tests.
        select_kernels(best_kernel_set());
    }
}

// The record has samples and a FORMAT column but only DP in it, so there are no genotypes to
// decode and nothing may be queued.
TEST(GetGenotypesRecord, WithoutGtRejected) {
    HeaderPtr header = make_header({"s1", "s2"});
    RecordPtr record = make_record(header.get(), "chr1\t10\tx\tA\tG\t.\t.\t.\tDP\t4\t5");
    LocusQueue queue;
    init_locus_list(queue);
    EXPECT_EQ(get_genotypes(queue, header.get(), record.get(), 10), 0);
    EXPECT_TRUE(queue_empty(queue));
}

TEST(GetGenotypesRecord, WithoutSamplesRejected) {
    HeaderPtr header = make_header({});
    RecordPtr record = make_record(header.get(), "chr1\t10\tx\tA\tG\t.\t.\t.");
    LocusQueue queue;
    init_locus_list(queue);
    EXPECT_EQ(get_genotypes(queue, header.get(), record.get(), 10), 0);
    EXPECT_TRUE(queue_empty(queue));
}

}  // namespace

}  // namespace hapld

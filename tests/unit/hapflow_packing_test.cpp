// Person ids become dense slots per group, and a packed locus pairs by its planes to the
// histogram the merge of the sorted entries gives.
#include "hapflow/locus_packing.hpp"
#include "pairstats/planes_detail.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace hapld {

namespace {

// The table is initialised on construction, so a test can ask for slots at once. The later groups
// of a test go through forget_person_slots on the same object instead.
struct Slots {
    PersonSlots s;
    Slots() { init_person_slots(s); }
};

// A locus's entries in record order, as the reading loop leaves them before the sort.
using RecordOrder = std::vector<LocusEntry>;

// The entries go in unsorted, just as they were read. The slots outlive the call, so the order of
// pack calls matters: a person first met in one locus keeps that slot in the next.
void pack(PersonSlots& slots, const RecordOrder& locus, LocusPlanes& planes) {
    pack_locus(slots, locus.data(), static_cast<int32_t>(locus.size()), planes);
}

// Plays one locus without packing it: entry k asks for its slot with its own index as the place.
// Afterwards places is raised to the longest locus so far, and a shorter locus does not lower it.
std::vector<int32_t> slots_of(PersonSlots& slots, const std::vector<int32_t>& ids) {
    std::vector<int32_t> got;
    for (size_t k = 0; k < ids.size(); ++k) got.push_back(person_slot(slots, static_cast<int32_t>(k), ids[k]));
    slots.places = std::max(slots.places, static_cast<int32_t>(ids.size()));
    return got;
}

TEST(HapflowSlots, FirstSeenOrderWithinAGroupForgottenAtTheNext) {
    Slots slots;
    EXPECT_EQ(slots_of(slots.s, {30, -10, 20}), (std::vector<int32_t>{0, 1, 2}));
    // Another order, a newcomer, and a locus shorter than the last one.
    EXPECT_EQ(slots_of(slots.s, {20, 40, 30, -10}), (std::vector<int32_t>{2, 3, 0, 1}));
    // Slots belong to persons, not to places: 40 and 20 now stand first and second but keep 3 and
    // 2.
    EXPECT_EQ(slots_of(slots.s, {40, 20}), (std::vector<int32_t>{3, 2}));
    EXPECT_EQ(slots_of(slots.s, {30, 20, 50, -10, 40}), (std::vector<int32_t>{0, 2, 4, 1, 3}));
    EXPECT_EQ(slots.s.count, 5);
    forget_person_slots(slots.s);
    // After the forgetting, 50 is the first one seen and takes slot 0, which was 30's before.
    EXPECT_EQ(slots_of(slots.s, {50, 30}), (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(slots.s.count, 2);
}

TEST(HapflowSlots, NewcomersPastTheLastSlotGetNone) {
    Slots slots;
    // Fills the table to its last slot: id * 3 gets slot id, and since the ids are multiples of 3
    // from 0 upwards, -1 is a newcomer below.
    for (int32_t id = 0; id < max_group_slots; ++id) ASSERT_EQ(person_slot(slots.s, 0, id * 3), id);
    EXPECT_EQ(person_slot(slots.s, 0, -1), -1);
    // A full table still finds the persons it knows.
    EXPECT_EQ(person_slot(slots.s, 1, 3 * 700), 700);
    EXPECT_EQ(slots.s.count, max_group_slots);
    forget_person_slots(slots.s);
    EXPECT_EQ(person_slot(slots.s, 0, -1), 0);
}

// After 2^32 groups the stamps come round again: buckets of long ago must not look current.
TEST(HapflowSlots, StampWrapClearsTheTable) {
    Slots slots;
    EXPECT_EQ(person_slot(slots.s, 0, 5), 0);
    // Puts the stamp one step before the wrap, so that a single forget stands for 2^32 groups.
    // Person 5 was entered under the first stamp; if that bucket looked current again, 5 would
    // come back with slot 0 below instead of 1.
    slots.s.stamp = UINT32_MAX;
    forget_person_slots(slots.s);
    EXPECT_EQ(person_slot(slots.s, 0, 7), 0);
    EXPECT_EQ(person_slot(slots.s, 1, 5), 1);
    EXPECT_EQ(slots.s.count, 2);
}

// The reference result. The sort works in place, so it runs on copies and the loci of the caller
// stay in record order.
PairHistogram merged(const RecordOrder& a, const RecordOrder& b) {
    RecordOrder x = a, y = b;
    sort_genotypes(x.data(), static_cast<int32_t>(x.size()));
    sort_genotypes(y.data(), static_cast<int32_t>(y.size()));
    uint8_t buffer[max_genotypes];
    PairCodes codes{0, buffer};
    PairHistogram histogram{};
    extract_locus_haplotypes({static_cast<int32_t>(x.size()), x.data()}, {static_cast<int32_t>(y.size()), y.data()},
                             codes, histogram);
    return histogram;
}

// Loci of one group with persons in new orders, missing at some loci and joining late, so
// that slot counts differ between loci and cross 64-bit words.
TEST(HapflowPacking, PackedPairsMatchTheMergeOfSortedEntries) {
    std::mt19937 rng(77);
    // Code 2 is left out because a locus holding it is not packable, and each locus here must be.
    const uint8_t codes[] = {0, 1, 3};
    for (int group = 0; group < 30; ++group) {
        Slots slots;
        // Between 40 and 439 persons, which is one to seven words of 64 bits.
        std::vector<int32_t> persons(40 + rng() % 400);
        for (auto& id : persons) id = static_cast<int32_t>(rng());
        std::vector<RecordOrder> loci;
        std::vector<LocusPlanes> planes;
        for (int l = 0; l < 12; ++l) {
            // The share of persons that may appear starts at half and grows by a twelfth per locus
            // until it is capped. With 120 persons that is 60, 70, 80 and so on, and 120 from
            // locus 6 onwards.
            const size_t present = std::min(persons.size(), persons.size() / 2 + l * persons.size() / 12);
            std::vector<LocusEntry> entries;
            for (size_t k = 0; k < present; ++k)
                if (rng() % 10 != 0) entries.push_back({persons[k], codes[rng() % 3]});
            // Every third locus keeps the order of the persons list; the others are shuffled, so a
            // person's place differs from one locus to the next.
            if (l % 3 != 0) std::shuffle(entries.begin(), entries.end(), rng);
            loci.push_back(entries);
            planes.emplace_back();
            pack(slots.s, loci.back(), planes.back());
            ASSERT_TRUE(planes.back().packable) << "group " << group << " locus " << l;
            // A locus is packed for the persons known at that moment, newcomers included; later
            // ones do not widen it.
            EXPECT_EQ(planes.back().slots, slots.s.count);
        }
        EXPECT_NE(planes.front().slots, planes.back().slots);
        for (size_t i = 0; i < loci.size(); ++i)
            for (size_t j = 0; j < loci.size(); ++j) {
                PairHistogram fast{};
                // Both orders of a pair and each locus with itself are tried, so the shorter
                // planes stand now on the left, now on the right.
                planes_histogram(planes[i], planes[j], fast);
                const PairHistogram want = merged(loci[i], loci[j]);
                for (int c = 0; c < 16; ++c) ASSERT_EQ(fast.cell[c], want.cell[c]) << i << "," << j << " cell " << c;
            }
    }
}

TEST(HapflowPacking, LociThatTakeTheMerge) {
    std::vector<LocusEntry> everyone;
    for (int32_t id = 1; id <= 200; ++id) everyone.push_back({id * 11, static_cast<uint8_t>(id % 2)});
    const auto with = [&](std::vector<LocusEntry> extra, size_t keep) {
        std::vector<LocusEntry> entries(everyone.begin(), everyone.begin() + static_cast<long>(keep));
        entries.insert(entries.end(), extra.begin(), extra.end());
        return entries;
    };
    struct Case {
        const char* what;
        RecordOrder locus;
        bool packable;
    };
    // Person 55 is 5 * 11 and so already among the first 150. The last two cases hold 60 and 100
    // of the 200 persons, on either side of the density limit.
    const Case cases[] = {
        {"all persons", with({}, 200), true},
        {"a person listed twice", with({{55, 1}}, 150), false},
        {"a code of 2", with({{-3, 2}}, 150), false},
        {"about a third of the persons", with({}, 60), false},
        {"half of the persons", with({}, 100), true},
    };
    for (const Case& c : cases) {
        Slots slots;
        LocusPlanes first;
        // Packing everyone first makes the group 200 persons large; the density of the case's
        // locus is then measured against the group, not against the locus itself.
        pack(slots.s, everyone, first);
        ASSERT_TRUE(first.packable);
        LocusPlanes planes;
        pack(slots.s, c.locus, planes);
        EXPECT_EQ(planes.packable, c.packable) << c.what;
    }
}

TEST(HapflowPacking, APersonWithoutASlotLeavesTheLocusToTheMerge) {
    Slots slots;
    std::vector<LocusEntry> entries;
    for (int32_t k = 0; k < max_group_slots; ++k) {
        entries.push_back({k, 0});
        // Goes in by batches of 256, which divides the 1024 slots evenly, so no entries are left
        // over after the loop.
        if (entries.size() == 256) {
            LocusPlanes planes;
            pack(slots.s, entries, planes);
            entries.clear();
        }
    }
    ASSERT_EQ(slots.s.count, max_group_slots);
    LocusPlanes known, newcomer;
    pack(slots.s, {{10, 1}, {700, 3}, {1000, 0}, {1020, 1}, {600, 0}}, known);
    EXPECT_FALSE(known.packable);  // few of the group's 1024 persons
    std::vector<LocusEntry> many;  // enough of them to be dense
    // 480 of 1024 is a little under half and still counts as dense.
    for (int32_t k = max_group_slots - 480; k < max_group_slots; ++k) many.push_back({k, 1});
    pack(slots.s, many, known);
    EXPECT_TRUE(known.packable);
    // The locus stays as dense as before, so the one person without a slot is what turns it down.
    many.push_back({-7, 1});
    pack(slots.s, many, newcomer);
    EXPECT_FALSE(newcomer.packable);
}

}  // namespace

}  // namespace hapld

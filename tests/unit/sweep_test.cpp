#include "pairstats/pair_engine.hpp"
#include "pairstats/planes_detail.hpp"
#include "pairstats/sweep.hpp"
#include "pairstats/kernel_table.hpp"
#include "kernel_sets.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <utility>
#include <string>
#include <vector>

namespace hapld {

namespace {

// One code per slot: 0, 1, 3 or no_genotype. `largest` is the kind most slots get (0 ref,
// 1 het, 2 alt); `others` the share of typed slots in the other two kinds.
std::vector<uint8_t> random_codes(std::mt19937& rng, int32_t slots, int largest, double others, double missing) {
    // Kinds run 0, 1, 2 while the codes are 0, 1, 3, so a kind has to be mapped before it is
    // stored; a stored 2 would make the locus unpackable.
    static constexpr uint8_t code_of_kind[3] = {code_ref_ref, code_het, code_alt_alt};
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<uint8_t> codes(static_cast<size_t>(slots));
    for (uint8_t& c : codes) {
        // Missing is drawn first, which is why `others` is a share of the typed slots only. The
        // generator is shared by reference and the number of draws depends on the outcome, so
        // adding or moving a call changes all the data that follows it in a test.
        if (u(rng) < missing) {
            c = no_genotype;
            continue;
        }
        int kind = largest;
        // Steps one or two kinds past the largest and wraps, so it never lands on the largest
        // itself: for largest 2, (2+1+0)%3 gives 0 and (2+1+1)%3 gives 1, each about half the
        // time.
        if (u(rng) < others) kind = (largest + 1 + (u(rng) < 0.5)) % 3;
        c = code_of_kind[kind];
    }
    return codes;
}

// The tallies of the reference merge for two packable loci.
HaplotypeTallies merged_tallies(const LocusPlanes& a, const LocusPlanes& b) {
    std::vector<LocusEntry> ea, eb;
    planes_entries(a, ea);
    planes_entries(b, eb);
    // The extra byte keeps the buffer non-empty when locus `a` has no typed slot at all.
    std::vector<uint8_t> buf(ea.size() + 1);
    PairCodes codes{0, buf.data()};
    PairHistogram hist{};
    extract_locus_haplotypes({static_cast<int32_t>(ea.size()), ea.data()}, {static_cast<int32_t>(eb.size()), eb.data()},
                             codes, hist);
    return haplotype_tallies(hist);
}

::testing::AssertionResult same_tallies(const HaplotypeTallies& want, const HaplotypeTallies& got) {
    // Tallies are compared for exact equality, with no tolerance; the failure text prints both
    // sets so that a wrong class can be told from a wrong total.
    if (want.rr == got.rr && want.aa == got.aa && want.ra == got.ra && want.ar == got.ar && want.h == got.h &&
        want.total == got.total)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "want rr " << want.rr << " aa " << want.aa << " ra " << want.ra << " ar "
                                         << want.ar << " h " << want.h << " total " << want.total << ", got rr "
                                         << got.rr << " aa " << got.aa << " ra " << got.ra << " ar " << got.ar
                                         << " h " << got.h << " total " << got.total;
}

class Sweep : public KernelSetTest {};

// Reads the columns back bit by bit and compares them with LocusPlanes::kind, so a slip in the
// transposition shows up as one lane and one slot.
TEST_P(Sweep, ColumnsAreThePlanesTransposed) {
    std::mt19937 rng(21);
    // Lanes of different slot counts, an unpackable lane, an empty one, and a partial set.
    for (int32_t count : {64, 37}) {
        // Sized once and never grown, because `pointers` holds addresses of its elements.
        std::vector<LocusPlanes> loci(static_cast<size_t>(count));
        std::vector<const LocusPlanes*> pointers;
        for (int32_t l = 0; l < count; ++l) {
            const int32_t slots = l % 5 == 1 ? 130 : l % 5 == 2 ? 64 : 201;
            std::vector<uint8_t> codes = random_codes(rng, slots, l % 3, 0.4, 0.1);
            if (l == 7) codes[3] = 2;  // a code of 2: not packable
            planes_from_codes(loci[static_cast<size_t>(l)], codes.data(), slots);
            pointers.push_back(l == 11 ? nullptr : &loci[static_cast<size_t>(l)]);
        }
        LocusColumns columns;
        columns_from_planes(columns, pointers.data(), count);
        // The row count follows the longest lane: lane 0 has 201 slots, while others stop at 64 or
        // 130.
        ASSERT_EQ(columns.slots, 201);
        // Goes over all 64 lanes even when 37 were passed, so lanes 37 to 63 must come out clear.
        for (int32_t l = 0; l < 64; ++l) {
            const bool held = l < count && l != 7 && l != 11;
            EXPECT_EQ(columns.lanes >> l & 1, held ? 1u : 0u) << "lane " << l;
            for (int32_t s = 0; s < columns.slots; ++s) {
                const uint64_t* row = columns.row(s);
                unsigned kind = 3;
                // Kind 3 stands for untyped and is kept for lanes not held and for slots past a
                // locus's own end. Lane 2 has 64 slots, so from slot 64 on its het, alt and typed
                // bits must all be zero.
                if (held && s < loci[static_cast<size_t>(l)].slots) kind = loci[static_cast<size_t>(l)].kind(s);
                ASSERT_EQ(row[0] >> l & 1, kind == 1 ? 1u : 0u) << "het, lane " << l << " slot " << s;
                ASSERT_EQ(row[1] >> l & 1, kind == 2 ? 1u : 0u) << "alt, lane " << l << " slot " << s;
                ASSERT_EQ(row[2] >> l & 1, kind < 3 ? 1u : 0u) << "typed, lane " << l << " slot " << s;
            }
        }
    }
}

// Compares every held lane with the merge for its tallies and with planes_pair_may_report for its
// reporting bit, over 81 mixes of anchor length, largest class, spread and missing share.
TEST_P(Sweep, TalliesEqualTheMerge) {
    std::mt19937 rng(8);
    int compared = 0, reported = 0;
    // Anchors whose largest class is each kind; lists short and long (more than 255 rows in one
    // class, so the byte counters are widened); missing slots few and many.
    for (int32_t slots : {70, 500, 2504}) {
        for (int largest = 0; largest < 3; ++largest) {
            for (double others : {0.01, 0.1, 0.4}) {
                for (double missing : {0.0, 0.02, 0.3}) {
                    const std::vector<uint8_t> anchor_codes = random_codes(rng, slots, largest, others, missing);
                    LocusPlanes anchor;
                    planes_from_codes(anchor, anchor_codes.data(), slots);
                    SweepRows rows;
                    // The listed slots are a subset of the anchor's slots, so a limit of `slots`
                    // cannot be exceeded and every anchor here must be accepted.
                    ASSERT_TRUE(sweep_rows(anchor, slots, rows));
                    // 64 partners, some with fewer slots, a few empty lanes, and a partial set.
                    std::vector<LocusPlanes> partners(column_lanes);
                    std::vector<const LocusPlanes*> pointers;
                    for (int32_t l = 0; l < column_lanes; ++l) {
                        const int32_t partner_slots = l % 6 == 5 ? slots / 2 + 1 : slots;
                        // Spread grows with the lane, from 0.05 in lane 0 to 0.68 in lane 63, and
                        // only odd lanes get missing slots of their own.
                        std::vector<uint8_t> codes = random_codes(rng, partner_slots, l % 3, 0.05 + 0.01 * l, missing * (l % 2));
                        // Some partners copy the anchor, for pairs in strong disequilibrium.
                        if (l % 4 == 0)
                            for (int32_t s = 0; s < partner_slots; ++s)
                                if (rng() % 10 < 8) codes[static_cast<size_t>(s)] = anchor_codes[static_cast<size_t>(s)];
                        planes_from_codes(partners[static_cast<size_t>(l)], codes.data(), partner_slots);
                        pointers.push_back(l % 17 == 9 ? nullptr : &partners[static_cast<size_t>(l)]);
                    }
                    // The same partners are packed twice, full and cut to 23, so the second pass
                    // shows that the lanes beyond the count add nothing.
                    for (int32_t count : {column_lanes, 23}) {
                        LocusColumns columns;
                        columns_from_planes(columns, pointers.data(), count);
                        SweepCounts counts;
                        sweep_columns(rows, columns, counts);
                        for (int32_t l = 0; l < column_lanes; ++l) {
                            if (l >= count || !pointers[static_cast<size_t>(l)]) {
                                EXPECT_FALSE(counts.may_report >> l & 1) << "empty lane " << l;
                                continue;
                            }
                            const LocusPlanes& partner = partners[static_cast<size_t>(l)];
                            ASSERT_TRUE(same_tallies(merged_tallies(anchor, partner), sweep_tallies(counts, l)))
                                << slots << " slots, largest " << largest << ", others " << others << ", missing "
                                << missing << ", lane " << l << " of " << count;
                            HaplotypeTallies dense;
                            const bool may_report = planes_pair_may_report(anchor, partner, dense);
                            EXPECT_EQ(counts.may_report >> l & 1, may_report ? 1u : 0u) << "lane " << l;
                            reported += may_report;
                            ++compared;
                        }
                    }
                }
            }
        }
    }
    // With 64 lanes, 4 are null (9, 26, 43, 60), leaving 60 pairs in the full pass and 22 in the
    // one of 23: 82 pairs times 81 mixes is 6642. The floor catches a loop that silently stops
    // comparing.
    EXPECT_GT(compared, 6000);
    EXPECT_GT(reported, 500);  // both outcomes of the reporting test were seen
    EXPECT_LT(reported, compared - 500);
}

// The byte counters of the vector sweeps are widened every so many rows: lists of every length
// around those steps, over rows with every bit set, count each row once in every lane; a
// second pattern tells the three planes apart. Rows past `row_count` are not counted.
TEST_P(Sweep, LongListsCountEveryRowOnce) {
    constexpr int32_t row_count = 1200;
    std::vector<uint64_t> rows(4 * static_cast<size_t>(row_count));
    for (int32_t r = 0; r < row_count; ++r) {
        rows[4 * static_cast<size_t>(r)] = ~uint64_t{0};                          // het: every lane
        rows[4 * static_cast<size_t>(r) + 1] = r % 3 == 0 ? 0x5555555555555555ULL : 0;  // alt: even lanes, every third row
        rows[4 * static_cast<size_t>(r) + 2] = uint64_t{1} << (r % 64);         // typed: one lane per row
    }
    for (int32_t n : {0, 1, 15, 16, 17, 31, 32, 224, 239, 240, 241, 255, 256, 257, 479, 480, 481, 1000, 1200, 1300}) {
        std::vector<int32_t> slots;
        for (int32_t r = 0; r < n; ++r) slots.push_back(r);  // the last hundred lie past the rows when n is 1300
        int32_t out[3][64] = {};
        kernels().sweep_list(slots.data(), slots.size(), rows.data(), row_count, out);
        const int32_t counted = std::min(n, row_count);
        const int32_t thirds = (counted + 2) / 3;
        for (int32_t l = 0; l < 64; ++l) {
            ASSERT_EQ(out[0][l], counted) << n << " rows, lane " << l;
            ASSERT_EQ(out[1][l], l % 2 == 0 ? thirds : 0) << n << " rows, lane " << l;
            ASSERT_EQ(out[2][l], counted / 64 + (l < counted % 64 ? 1 : 0)) << n << " rows, lane " << l;
        }
    }
}

// Pins the limit as inclusive: exactly `listed` rows are accepted and one less is refused.
TEST_P(Sweep, RowsOnlyUpToTheLimit) {
    std::mt19937 rng(5);
    const std::vector<uint8_t> codes = random_codes(rng, 1000, 2, 0.2, 0.05);
    LocusPlanes anchor;
    planes_from_codes(anchor, codes.data(), 1000);
    // Alt is the largest class here, at about 80% of the typed slots, so it is not listed; the
    // rows are the ref, het and missing slots, roughly 240 of 1000.
    const int32_t listed = anchor.ref_count + anchor.het_count + static_cast<int32_t>(anchor.missing.size());
    SweepRows rows;
    EXPECT_FALSE(sweep_rows(anchor, listed - 1, rows));
    ASSERT_TRUE(sweep_rows(anchor, listed, rows));
    EXPECT_EQ(rows.listed(), listed);
    EXPECT_EQ(rows.largest, 2);
    std::vector<uint8_t> odd = codes;
    odd[10] = 2;
    LocusPlanes unpackable;
    planes_from_codes(unpackable, odd.data(), 1000);
    // The limit covers all 1000 slots, so the refusal can only come from the locus not being
    // packable.
    EXPECT_FALSE(sweep_rows(unpackable, 1000, rows));
}

// Keeps copies of the reports in arrival order, so the order can be checked as well as the values.
struct Recorded final : PairSink {
    std::vector<std::pair<int32_t, PairStats>> pairs;
    void report(int32_t partner, const PairStats& stats) override { pairs.emplace_back(partner, stats); }
};

// Compares the doubles by their bits: 0.0 and -0.0 count as different and identical NaNs as equal,
// the opposite of what == would say.
bool same_stats(const PairStats& a, const PairStats& b) {
    return std::memcmp(&a.d_value, &b.d_value, sizeof(double)) == 0 &&
           std::memcmp(&a.r_squared, &b.r_squared, sizeof(double)) == 0 &&
           std::memcmp(&a.d_prime, &b.d_prime, sizeof(double)) == 0 && a.haplotype_total == b.haplotype_total &&
           a.paired_samples == b.paired_samples;
}

TEST_P(Sweep, EngineReportsWhatTheMergeReports) {
    // Two groups of columns; the partner list skips lanes, holds a locus with a code of 2 (the
    // merge's) and one with more slots than the anchor (the popcounts'), and loci without columns.
    std::mt19937 rng(31);
    constexpr int32_t slots = 300;
    std::vector<std::vector<uint8_t>> codes(2 * column_lanes + 10);
    std::vector<LocusPlanes> planes(codes.size());
    std::vector<std::vector<LocusEntry>> entries(codes.size());
    const std::vector<uint8_t> anchor_codes = random_codes(rng, slots, 0, 0.08, 0.02);
    for (size_t k = 0; k < codes.size(); ++k) {
        const int32_t n = k == 70 ? slots + 30 : slots;
        codes[k] = random_codes(rng, n, static_cast<int>(k % 3), 0.1, 0.03);
        if (k % 3 == 0)
            for (int32_t s = 0; s < slots; ++s)
                if (rng() % 10 < 7) codes[k][static_cast<size_t>(s)] = anchor_codes[static_cast<size_t>(s)];
        if (k == 40) codes[k][5] = 2;
        // The locus with more slots repeats the anchor in its first ones: its pair is reported,
        // and a sweep (which takes no slot past the anchor's) would miscount it.
        if (k == 70) std::copy(anchor_codes.begin(), anchor_codes.end(), codes[k].begin());
        planes_from_codes(planes[k], codes[k].data(), n);
        for (int32_t s = 0; s < n; ++s)
            if (codes[k][static_cast<size_t>(s)] != no_genotype) entries[k].push_back({s + 1, codes[k][static_cast<size_t>(s)]});
    }
    LocusColumns columns[2];
    for (int g = 0; g < 2; ++g) {
        const LocusPlanes* lanes[column_lanes];
        for (int32_t l = 0; l < column_lanes; ++l) lanes[l] = &planes[static_cast<size_t>(g * column_lanes + l)];
        columns_from_planes(columns[g], lanes, column_lanes);
    }
    LocusPlanes anchor_planes;
    planes_from_codes(anchor_planes, anchor_codes.data(), slots);
    std::vector<LocusEntry> anchor_entries;
    planes_entries(anchor_planes, anchor_entries);
    std::vector<PairLocus> partners;
    std::vector<size_t> locus_of;
    for (size_t k = 0; k < codes.size(); ++k) {
        if (k % 11 == 7) continue;  // a lane left out of the list
        PairLocus p;
        const LocusView view{static_cast<int32_t>(entries[k].size()), entries[k].data()};
        if (!planes[k].packable) {
            p.entries = view;
        } else {
            p.planes = &planes[k];
            if (k < 2 * column_lanes) {
                p.columns = &columns[k / column_lanes];
                p.lane = static_cast<int32_t>(k % column_lanes);
            }
        }
        partners.push_back(p);
        locus_of.push_back(k);
    }
    const PairLocus anchor{&anchor_planes, {0, nullptr}};
    SweepRows rows;
    ASSERT_TRUE(sweep_rows(anchor_planes, sweep_limit(anchor_planes), rows));  // the anchor sweeps
    Recorded got;
    pair_anchor(anchor, partners.data(), static_cast<int32_t>(partners.size()), got);
    std::vector<std::pair<int32_t, PairStats>> want;
    for (size_t i = 0; i < partners.size(); ++i) {
        const size_t k = locus_of[i];
        PairStats stats;
        calculate_pairwise_stats({static_cast<int32_t>(anchor_entries.size()), anchor_entries.data()},
                                 {static_cast<int32_t>(entries[k].size()), entries[k].data()}, stats);
        if (passes_report_filter(stats)) want.emplace_back(static_cast<int32_t>(i), stats);
    }
    ASSERT_GT(want.size(), 20u);
    ASSERT_LT(want.size(), partners.size() - 20);
    ASSERT_EQ(got.pairs.size(), want.size());
    for (size_t j = 0; j < want.size(); ++j) {
        EXPECT_EQ(got.pairs[j].first, want[j].first);
        EXPECT_TRUE(same_stats(got.pairs[j].second, want[j].second)) << "partner " << want[j].first;
    }
    // The same list with each partner's run of following lanes given, as hapwin's pairing gives
    // it (the lane with more slots than the anchor lies inside such a run, not at its end).
    for (size_t i = partners.size(); i-- > 0;) {
        PairLocus& p = partners[i];
        if (!p.columns) continue;
        const bool follows = i + 1 < partners.size() && partners[i + 1].columns == p.columns &&
                             partners[i + 1].lane == p.lane + 1;
        p.lanes_ahead = follows ? partners[i + 1].lanes_ahead + 1 : 1;
    }
    ASSERT_GT(partners[0].lanes_ahead, 5);
    Recorded known;
    pair_anchor(anchor, partners.data(), static_cast<int32_t>(partners.size()), known);
    ASSERT_EQ(known.pairs.size(), want.size());
    for (size_t j = 0; j < want.size(); ++j) {
        EXPECT_EQ(known.pairs[j].first, want[j].first);
        EXPECT_TRUE(same_stats(known.pairs[j].second, want[j].second)) << "partner " << want[j].first;
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, Sweep, ::testing::ValuesIn(all_kernel_sets), kernel_set_test_name);

}  // namespace

}  // namespace hapld

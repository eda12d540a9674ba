/*
 * Checks the pair statistics of two loci from the merge up to the report filter. Most tests build
 * small loci, by hand or from a seeded generator, run calculate_pairwise_stats and compare the
 * record with known values; others call a single stage (merge, tallies, EM, frequencies, filter)
 * so that a failure points at it. Cells of a pair histogram are indexed by the first locus's code
 * times four plus the second's, and the helpers turn such cells back into loci. The report limit
 * for r² is shared state that outlives a test, so a test that changes it must put the default
 * back.
 */
#include "pairstats/pairstats.hpp"
#include "pairstats/format.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace hapld {

namespace {

// The views hold a count and a pointer into the vectors, so take them after the last push_back and
// keep the object alive while they are used.
struct TwoLoci {
    std::vector<LocusEntry> first;
    std::vector<LocusEntry> second;
    LocusView first_view() const { return {static_cast<int32_t>(first.size()), first.data()}; }
    LocusView second_view() const { return {static_cast<int32_t>(second.size()), second.data()}; }
};

// Two loci whose merge gives exactly the listed histogram cells, one sample per count.
TwoLoci loci_from_cells(const std::vector<std::pair<int, int>>& cells) {
    // Keys start at 1 and run on across the cells, so each sample has one key, the same at both
    // loci, in ascending order. With {0, 20} then {5, 10}, keys 21 to 30 get code 5, which splits
    // into 1 (5 >> 2) and 1 (5 & 3).
    TwoLoci loci;
    int32_t key = 1;
    for (auto [code, count] : cells) {
        for (int i = 0; i < count; ++i, ++key) {
            loci.first.push_back({key, static_cast<uint8_t>(code >> 2)});
            loci.second.push_back({key, static_cast<uint8_t>(code & 3)});
        }
    }
    return loci;
}

// Ten significant digits hide differences in the last bits of a double, and %g drops trailing
// zeros, so one half reads "0.5" as in the table.
std::string sig10(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.10g", v);
    return buf;
}

// to_chars gives the fewest digits that read back as the same double, so comparing this text is as
// strict as comparing values. It writes no terminator, hence the string is built from the end
// pointer.
std::string shortest(double v) {
    char buf[64];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

// Expected numbers are kept as sig10 text. A null p1 or d_max means that value is not checked; p1
// also decides for p2.
struct WorkedExample {
    const char* name;
    std::vector<std::pair<int, int>> cells;
    // Not simply the number of matched samples: example F matches 19, but its 38 haplotypes are
    // below the minimum of 40, and the record then says 0 here while still giving the total.
    int32_t paired;
    HaplotypeTallies tallies;  // rr, aa, ra, ar, h, total
    int em_passes;             // -1: the EM does not run
    const char* trans_fraction;
    const char* p1;
    const char* p2;
    const char* d;
    const char* r_squared;
    const char* d_max;
    const char* d_prime;
    bool reported;
};

// In A, 20 samples of cell 0 give rr 40, 20 of cell 15 give aa 40, and the 10 double heterozygotes
// of cell 5 go to h, making a total of 40 + 40 + 2·10 = 100. From 0.5 the EM's first pass gives 25
// / (25 + 2025), about 0.012, the second about 6e-6 and the third the value listed. In D, aa, ar
// and h are 0, so both EM products are 0 and the estimate is expected to stay at 0.5.
const WorkedExample worked_examples[] = {
    {"A", {{0, 20}, {5, 10}, {15, 20}}, 50, {40, 40, 0, 0, 10, 100}, 3,
     "1.429429055e-12", "0.5", "0.5", "0.25", "1", "0.25", "1", true},
    {"B", {{0, 12}, {1, 4}, {3, 2}, {4, 3}, {5, 8}, {7, 3}, {12, 3}, {13, 2}, {15, 9}}, 46,
     {31, 23, 11, 11, 8, 92}, 6, "0.1093650505", "0.5434782609", "0.5434782609", "0.1190344191",
     "0.2301748312", "0.2481096408", "0.4797653918", true},
    {"C", {{0, 2}, {1, 3}, {3, 9}, {4, 4}, {5, 6}, {7, 3}, {12, 10}, {13, 2}, {15, 1}}, 40,
     {11, 7, 24, 26, 6, 80}, 6, "0.9148171027", "0.5125", "0.5375", "-0.1315800327",
     "0.2787541133", "0.22546875", "-0.5835843446", true},
    {"D", {{0, 20}, {3, 10}}, 30, {40, 0, 20, 0, 0, 60}, 1, "0.5", "1", "0.6666666667", "0", "0", "0",
     "0", false},
    {"E", {{0, 15}, {3, 5}, {12, 5}, {15, 15}}, 40, {30, 30, 10, 10, 0, 80}, 2, "0.1", "0.5", "0.5",
     "0.125", "0.25", "0.25", "0.5", true},
    {"F", {{0, 10}, {5, 4}, {15, 5}}, 0, {20, 10, 0, 0, 4, 38}, -1, "0", nullptr, nullptr, "0", "0",
     nullptr, "0", false},
};

// GoogleTest finds this overload by the argument's type and prints the example's name instead of
// the bytes of the struct.
void PrintTo(const WorkedExample& ex, std::ostream* os) { *os << "example " << ex.name; }

class WorkedExamples : public ::testing::TestWithParam<WorkedExample> {};

TEST_P(WorkedExamples, MatchTheirPublishedValues) {
    const WorkedExample& ex = GetParam();
    const TwoLoci loci = loci_from_cells(ex.cells);

    // Filling the record with a nonzero pattern makes a field that the call leaves unwritten show
    // up as a wrong value, which matters most for F, whose statistics must be 0.
    PairStats s;
    std::memset(&s, 0x5a, sizeof s);
    calculate_pairwise_stats(loci.first_view(), loci.second_view(), s);

    // The histogram is filled straight from the cells, so the tallies, EM and frequencies below
    // are checked without going through the merge.
    PairHistogram hist{};
    for (auto [code, count] : ex.cells) hist.cell[code] = count;
    const HaplotypeTallies t = haplotype_tallies(hist);
    EXPECT_EQ(t.rr, ex.tallies.rr);
    EXPECT_EQ(t.aa, ex.tallies.aa);
    EXPECT_EQ(t.ra, ex.tallies.ra);
    EXPECT_EQ(t.ar, ex.tallies.ar);
    EXPECT_EQ(t.h, ex.tallies.h);
    EXPECT_EQ(t.total, ex.tallies.total);

    EXPECT_EQ(s.haplotype_total, ex.tallies.total);
    EXPECT_EQ(s.paired_samples, ex.paired);
    EXPECT_EQ(sig10(s.trans_fraction), ex.trans_fraction);
    EXPECT_EQ(sig10(s.d_value), ex.d);
    EXPECT_EQ(sig10(s.r_squared), ex.r_squared);
    EXPECT_EQ(sig10(s.d_prime), ex.d_prime);
    EXPECT_EQ(passes_report_filter(s), ex.reported);

    if (ex.em_passes >= 0) {
        int passes = 0;
        em_trans_fraction(t, &passes);
        EXPECT_EQ(passes, ex.em_passes);
    }
    if (ex.p1) {
        // No frequency can be -1, so a value that is not written cannot pass for a result.
        double p1 = -1, p2 = -1;
        histogram_freqs(hist, p1, p2);
        EXPECT_EQ(sig10(p1), ex.p1);
        EXPECT_EQ(sig10(p2), ex.p2);
    }
    // The largest possible D is not in the record, so it is recovered as D / D'. A zero D' is left
    // out because example D would divide 0 by 0. In C both are negative, and the quotient is the
    // positive 0.22546875.
    if (ex.d_max && s.d_prime != 0) {
        EXPECT_EQ(sig10(s.d_value / s.d_prime), ex.d_max);
    }
}

INSTANTIATE_TEST_SUITE_P(Core, WorkedExamples, ::testing::ValuesIn(worked_examples),
                         [](const auto& info) { return std::string(info.param.name); });

// Ten digits would round both values to 1; the full text shows that the estimate of about 1.4e-12
// is carried through and not flushed to 0.
TEST(WorkedExamples, ExampleAKeepsTheTinyEstimateInFullPrecision) {
    const TwoLoci loci = loci_from_cells({{0, 20}, {5, 10}, {15, 20}});
    PairStats s;
    calculate_pairwise_stats(loci.first_view(), loci.second_view(), s);
    EXPECT_EQ(shortest(s.r_squared), "0.9999999999988565");
    EXPECT_EQ(shortest(s.d_prime), "0.9999999999994282");
}

TEST(WorkedExamples, ExampleBRunsThePublishedEstimates) {
    // Stopping at 6 passes with this last value shows the strict tolerance test.
    PairHistogram hist{};
    for (auto [code, count] : std::vector<std::pair<int, int>>{
             {0, 12}, {1, 4}, {3, 2}, {4, 3}, {5, 8}, {7, 3}, {12, 3}, {13, 2}, {15, 9}})
        hist.cell[code] = count;
    const HaplotypeTallies t = haplotype_tallies(hist);
    const char* expected[] = {"0.1923076923", "0.1246844057", "0.1120926468",
                              "0.1098372857", "0.1094362624", "0.1093650505"};
    // Each prefix of passes is the EM of a loop stopped early; replay it by hand.
    double f = 0.5;
    // The first pass, with f 0.5, has x = (4 + 11)·(11 + 4) = 225 and y = (31 + 4)·(4 + 23) = 945,
    // so f = 225 / 1170 = 0.1923076923.
    for (const char* want : expected) {
        const double h = t.h;
        const double x = (h * f + t.ar) * (t.ra + h * f);
        const double y = (t.rr + h * (1 - f)) * (h * (1 - f) + t.aa);
        f = x / (x + y);
        EXPECT_EQ(sig10(f), want);
    }
    // This is exact equality of doubles, so regrouping the arithmetic in the loop above could
    // break it through rounding alone.
    EXPECT_EQ(em_trans_fraction(t), f);
}

// Keys 2, 4 and 9 are common; the others must be skipped on whichever side they appear. The count
// starts at -1 to show that the merge sets it and does not add to it.
TEST(Merge, PairsOnlyCommonKeysAcrossGaps) {
    const std::vector<LocusEntry> a = {{1, 0}, {2, 1}, {4, 3}, {7, 0}, {9, 1}};
    const std::vector<LocusEntry> b = {{2, 3}, {3, 0}, {4, 1}, {9, 0}, {10, 3}};
    uint8_t buf[5];
    PairCodes codes{-1, buf};
    PairHistogram hist{};
    extract_locus_haplotypes({5, a.data()}, {5, b.data()}, codes, hist);
    ASSERT_EQ(codes.count, 3);
    EXPECT_EQ(codes.codes[0], pair_code(1, 3));
    EXPECT_EQ(codes.codes[1], pair_code(3, 1));
    EXPECT_EQ(codes.codes[2], pair_code(1, 0));
    EXPECT_EQ(histogram_samples(hist), 3);
    EXPECT_EQ(hist.cell[pair_code(1, 3)], 1);
    EXPECT_EQ(hist.cell[pair_code(3, 1)], 1);
    EXPECT_EQ(hist.cell[pair_code(1, 0)], 1);
}

// Two entries for key 5 on each side give two pairs, not four. When one side has an entry more, as
// in the second block, the surplus is dropped and key 6 must still find its partner.
TEST(Merge, RepeatedKeysPairKthWithKth) {
    uint8_t buf[4];
    {
        const std::vector<LocusEntry> a = {{5, 0}, {5, 3}};
        const std::vector<LocusEntry> b = {{5, 1}, {5, 3}};
        PairCodes codes{0, buf};
        PairHistogram hist{};
        extract_locus_haplotypes({2, a.data()}, {2, b.data()}, codes, hist);
        ASSERT_EQ(codes.count, 2);
        EXPECT_EQ(codes.codes[0], pair_code(0, 1));
        EXPECT_EQ(codes.codes[1], pair_code(3, 3));
    }
    {
        const std::vector<LocusEntry> a = {{5, 0}, {5, 3}, {6, 1}};
        const std::vector<LocusEntry> b = {{5, 1}, {6, 1}};
        PairCodes codes{0, buf};
        PairHistogram hist{};
        extract_locus_haplotypes({3, a.data()}, {2, b.data()}, codes, hist);
        ASSERT_EQ(codes.count, 2);
        EXPECT_EQ(codes.codes[0], pair_code(0, 1));
        EXPECT_EQ(codes.codes[1], pair_code(1, 1));
    }
}

TEST(Merge, EmptyOrDisjointLociGiveAZeroRecord) {
    const std::vector<LocusEntry> a = {{1, 1}, {3, 1}};
    const std::vector<LocusEntry> b = {{2, 1}, {4, 1}};
    PairStats s;
    std::memset(&s, 0x7f, sizeof s);
    calculate_pairwise_stats({2, a.data()}, {2, b.data()}, s);
    EXPECT_EQ(s.haplotype_total, 0);
    EXPECT_EQ(s.paired_samples, 0);
    EXPECT_EQ(s.r_squared, 0);
    EXPECT_EQ(s.d_prime, 0);
    EXPECT_EQ(s.d_value, 0);
    EXPECT_EQ(s.trans_fraction, 0);
    // A locus without entries may have a null pointer.
    calculate_pairwise_stats({0, nullptr}, {2, b.data()}, s);
    EXPECT_EQ(s.haplotype_total, 0);
    EXPECT_FALSE(passes_report_filter(s));
}

TEST(Minimum, TwentyPairedSamplesMeetItNineteenDoNot) {
    // Perfect LD, so only the total decides.
    for (int n : {19, 20}) {
        // For 19 the split is 9 and 10 samples, giving 38 haplotypes against the minimum of 40.
        const TwoLoci loci = loci_from_cells({{0, n / 2}, {15, n - n / 2}});
        PairStats s;
        calculate_pairwise_stats(loci.first_view(), loci.second_view(), s);
        EXPECT_EQ(s.haplotype_total, 2 * n);
        EXPECT_EQ(passes_report_filter(s), n == 20) << n;
    }
}

TEST(CodeTwo, CountsInSamplesAndFrequenciesButNotInTheTotal) {
    // 25 samples in perfect LD, plus 10 with code 2 at the first locus and 3 at the second.
    TwoLoci loci = loci_from_cells({{0, 10}, {15, 15}, {11, 10}});
    PairStats s;
    calculate_pairwise_stats(loci.first_view(), loci.second_view(), s);
    EXPECT_EQ(s.paired_samples, 35);
    EXPECT_EQ(s.haplotype_total, 50);
    double p1 = 0, p2 = 0;
    // Exactly one byte for each of the 35 shared samples.
    uint8_t buf[35];
    PairCodes codes{0, buf};
    PairHistogram hist{};
    extract_locus_haplotypes(loci.first_view(), loci.second_view(), codes, hist);
    major_freqs(codes, p1, p2);
    EXPECT_EQ(p1, 30.0 / 70.0);  // 10·2 + 10·1 reference alleles of 70
    EXPECT_EQ(p2, 20.0 / 70.0);
    // The haplotype and allele frequencies disagree: D' leaves [-1, 1] and is not reported.
    EXPECT_GT(s.d_prime, 1.0);
    // D is 20/50 - (30/70)·(20/70), about 0.278, while the largest D for these allele frequencies
    // is (40/70)·(20/70), about 0.163, so D' is near 1.7.
    EXPECT_FALSE(passes_report_filter(s));
}

TEST(CodeTwo, ANegativeDPrimeBelowMinusOneIsReported) {
    // Anti-correlated loci plus code-2 samples push D' below -1; test 4 never rejects it.
    TwoLoci loci = loci_from_cells({{0, 2}, {3, 15}, {12, 15}, {8, 2}});
    PairStats s;
    calculate_pairwise_stats(loci.first_view(), loci.second_view(), s);
    // The haplotypes give 4/64 for ref-ref, but the allele frequencies 36/68 and 38/68 include the
    // code-2 samples. D is about -0.233 against a bound of 0.208, so D' is about -1.12.
    EXPECT_LT(s.d_prime, -1.0);
    EXPECT_TRUE(passes_report_filter(s));
}

TEST(Filter, Boundaries) {
    struct Case {
        double r_squared;
        double d_prime;
        int32_t total;
        bool passes;
    };
    // Halfway between 1 and the next single-precision value, so it rounds to even, which is 1, and
    // passes. 1.0000001 lies beyond the halfway point, rounds up and is rejected. Likewise
    // 0.049999999 rounds to the float just above 0.05, and 0.0499999985 to the one below.
    const double just_above_one = 1.0 + std::ldexp(1.0, -24);
    const Case cases[] = {
        {0.05, 0.5, 40, true},
        {0.049999999, 0.5, 40, true},
        {0.0499999985, 0.5, 40, false},
        {0.5, 0.5, 39, false},
        {just_above_one, 0.5, 40, true},
        {0.5, just_above_one, 40, true},
        {1.0000001, 0.5, 40, false},
        {0.5, 1.0000001, 40, false},
        {0.5, -1.0, 40, true},
        {0.5, -5.0, 40, true},
        {0.0, 0.0, 1000, false},
    };
    for (const Case& c : cases) {
        PairStats s{};
        s.r_squared = c.r_squared;
        s.d_prime = c.d_prime;
        s.haplotype_total = c.total;
        EXPECT_EQ(passes_report_filter(s), c.passes)
            << "r2=" << c.r_squared << " d'=" << c.d_prime << " T=" << c.total;
    }
}

// A chosen limit moves only the r² test, with the same single-precision rounding; the
// other tests stay.
TEST(Filter, ChosenLimit) {
    struct Case {
        double limit;
        double r_squared;
        double d_prime;
        int32_t total;
        bool passes;
    };
    // Single-precision values just below 1 are 2^-24 apart, so this one is exact and stays below a
    // limit of 1, whereas 1 - 2^-26 rounds up to 1.
    const double just_below_one = 1.0 - std::ldexp(1.0, -24);
    const Case cases[] = {
        {0.0, 0.0, 0.0, 40, true},
        {0.0, 0.0, 0.0, 39, false},
        {0.0, 0.3, 1.0000001, 40, false},
        {0.2, 0.2, 0.5, 40, true},
        {0.2, 0.199999996, 0.5, 40, true},  // rounds to the single-precision 0.2, above 0.2
        {0.2, 0.199999995, 0.5, 40, false},
        {0.2, 0.05, 0.5, 40, false},
        {0.001, 0.001, 0.5, 40, true},
        {0.001, 0.0009, 0.5, 40, false},
        {1.0, 1.0, 1.0, 40, true},
        {1.0, 1.0 - std::ldexp(1.0, -26), 0.5, 40, true},  // rounds to 1 in single precision
        {1.0, just_below_one, 0.5, 40, false},
        {1.0, 1.0000001, 0.5, 40, false},
    };
    for (const Case& c : cases) {
        set_min_r_squared(c.limit);
        PairStats s{};
        s.r_squared = c.r_squared;
        s.d_prime = c.d_prime;
        s.haplotype_total = c.total;
        EXPECT_EQ(passes_report_filter(s), c.passes)
            << "limit=" << c.limit << " r2=" << c.r_squared << " d'=" << c.d_prime << " T=" << c.total;
    }
    // The checks in the loop are EXPECTs, which do not leave the test on failure, so this line is
    // reached and later tests see the default limit.
    set_min_r_squared(default_min_r_squared);
}

// The first locus has code 0 in all 40 samples, so its frequency is 1 and the denominator of r² is
// 0; the result must be 0, not NaN.
TEST(Degenerate, MonomorphicLocusHasZeroRSquared) {
    const TwoLoci loci = loci_from_cells({{0, 20}, {1, 10}, {3, 10}});
    PairStats s;
    calculate_pairwise_stats(loci.first_view(), loci.second_view(), s);
    EXPECT_EQ(s.haplotype_total, 80);
    EXPECT_EQ(s.r_squared, 0);
    EXPECT_FALSE(passes_report_filter(s));
}

TEST(Symmetry, SwappingTheLociKeepsEveryStatisticButRSquaredOrder) {
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        TwoLoci loci;
        for (int32_t k = 1; k <= 60; ++k) {
            // The string serves as a table of the codes 0, 1 and 3; code 2 is not drawn here.
            loci.first.push_back({k, static_cast<uint8_t>("\0\1\3"[rng() % 3])});
            loci.second.push_back({k, static_cast<uint8_t>("\0\1\3"[rng() % 3])});
        }
        PairStats ab, ba;
        calculate_pairwise_stats(loci.first_view(), loci.second_view(), ab);
        calculate_pairwise_stats(loci.second_view(), loci.first_view(), ba);
        EXPECT_EQ(ab.haplotype_total, ba.haplotype_total);
        EXPECT_EQ(ab.d_value, ba.d_value);
        EXPECT_EQ(ab.d_prime, ba.d_prime);
        // Swapping the loci exchanges ra with ar and p1 with p2. For r² this may change the order
        // of multiplication and so the last bits, hence the comparison within a few units in the
        // last place instead of exact equality.
        EXPECT_DOUBLE_EQ(ab.r_squared, ba.r_squared);
    }
}

TEST(HistogramPath, GivesTheSameBitsAsTheMerge) {
    std::mt19937 rng(11);
    for (int round = 0; round < 2000; ++round) {
        TwoLoci loci;
        // With 15 to 94 keys, each kept at a locus four times in five, totals fall on both sides
        // of the 40-haplotype minimum, so the early zero record is compared as well.
        const int n = 15 + static_cast<int>(rng() % 80);
        for (int32_t k = 1; k <= n; ++k) {
            if (rng() % 5) loci.first.push_back({k, static_cast<uint8_t>(rng() % 4)});
            if (rng() % 5) loci.second.push_back({k, static_cast<uint8_t>(rng() % 4)});
        }
        PairStats merged, direct;
        calculate_pairwise_stats(loci.first_view(), loci.second_view(), merged);
        // The extra byte keeps the buffer from being empty when the first locus has no entries.
        std::vector<uint8_t> buf(loci.first.size() + 1);
        PairCodes codes{0, buf.data()};
        PairHistogram hist{};
        extract_locus_haplotypes(loci.first_view(), loci.second_view(), codes, hist);
        stats_from_histogram(hist, direct);
        // Comparing bytes is stricter than ==, which takes 0 and -0 as equal.
        ASSERT_EQ(std::memcmp(&merged.d_value, &direct.d_value, sizeof(double)), 0);
        ASSERT_EQ(std::memcmp(&merged.r_squared, &direct.r_squared, sizeof(double)), 0);
        ASSERT_EQ(std::memcmp(&merged.d_prime, &direct.d_prime, sizeof(double)), 0);
        ASSERT_EQ(std::memcmp(&merged.trans_fraction, &direct.trans_fraction, sizeof(double)), 0);
        ASSERT_EQ(merged.haplotype_total, direct.haplotype_total);
        ASSERT_EQ(merged.paired_samples, direct.paired_samples);
    }
}

}  // namespace

}  // namespace hapld

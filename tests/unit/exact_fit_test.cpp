// The exact fit of double-heterozygote phase, and the counting of phased calls. The expected
// fractions come from a separate solution of the likelihood's cubic in 60-digit decimals
// (a scan of [0, 1] in 4000 steps, bisection of every sign change, the likelihoods of the
// roots and ends compared), not from the code under test.
#include "kernel_sets.hpp"
#include "pairstats/kernel_table.hpp"
#include "pairstats/pairstats.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace hapld {
namespace {

HaplotypeTallies tallies(int32_t rr, int32_t aa, int32_t ra, int32_t ar, int32_t h) {
    return {rr, aa, ra, ar, h, rr + aa + ra + ar + 2 * h};
}

// The statistics of tallies without a code of 2, from a fraction.
PairStats stats_of(const HaplotypeTallies& t, double f) {
    const double alleles = t.total;
    PairStats out;
    finish_pair_stats(t, f, (t.rr + t.ra + t.h) / alleles, (t.rr + t.ar + t.h) / alleles, t.total / 2, out);
    return out;
}

struct FitCase {
    const char* name;
    HaplotypeTallies tallies;
    double fraction;  // the maximum-likelihood fraction on RA/AR
    double abs_d_prime;  // |D'| it gives, where it is exactly 1; else 0 (not checked)
};

TEST(ExactFit, TableOfCases) {
    const FitCase cases[] = {
        // Two haplotypes absent (RA, AR): every double heterozygote is RR/AA.
        {"no RA, no AR", tallies(40, 40, 0, 0, 10), 0, 1},
        // One haplotype absent: the fit stays on the boundary, D' = 1.
        {"no RA", tallies(30, 10, 0, 12, 8), 0, 1},
        {"no RR", tallies(0, 15, 20, 10, 5), 1, 1},
        // Inside: the one root of the cubic in [0, 1].
        {"one root", tallies(31, 23, 11, 11, 8), 0.10934967908099454, 0},
        {"one root, trans", tallies(11, 7, 24, 26, 6), 0.9148200327283893, 0},
        // Three roots in (0, 1), a minimum between two maxima: the higher one wins, on
        // either side.
        {"three roots, upper", tallies(1, 1, 1, 2, 20), 0.99761961701651125, 0},
        {"three roots, lower", tallies(2, 1, 1, 1, 20), 0.0023803829834887257, 0},
        {"three roots, the EM's the other", tallies(1, 7, 3, 4, 15), 0.96621917903236354, 0},
    };
    for (const FitCase& c : cases) {
        SCOPED_TRACE(c.name);
        const double f = exact_trans_fraction(c.tallies);
        EXPECT_NEAR(f, c.fraction, 4e-16 + 1e-14 * c.fraction);
        if (c.abs_d_prime != 0) {
            EXPECT_EQ(f, c.fraction);  // the boundary itself, not a neighbour
            const PairStats s = stats_of(c.tallies, f);
            EXPECT_NEAR(std::fabs(s.d_prime), 1.0, 3e-16);
            EXPECT_TRUE(passes_report_filter(s));
        }
    }
}

TEST(ExactFit, FindsTheMaximumTheEmMisses) {
    // From 0.5 the EM goes to the lower of the two maxima; the exact fit takes the other.
    const HaplotypeTallies t = tallies(1, 7, 3, 4, 15);
    EXPECT_LT(em_trans_fraction(t), 0.1);
    EXPECT_GT(exact_trans_fraction(t), 0.9);
}

TEST(ExactFit, DegenerateTallies) {
    // Every sample a double heterozygote: the two phases are equally likely, the fit takes
    // one end, and D' is 1 in size either way.
    const HaplotypeTallies all = tallies(0, 0, 0, 0, 20);
    const double f = exact_trans_fraction(all);
    EXPECT_TRUE(f == 0 || f == 1) << f;
    EXPECT_NEAR(std::fabs(stats_of(all, f).d_prime), 1.0, 3e-16);
    // Without double heterozygotes there is nothing to fit: the statistics are the EM's.
    const HaplotypeTallies none = tallies(30, 30, 10, 10, 0);
    const PairStats a = stats_of(none, exact_trans_fraction(none));
    const PairStats b = stats_of(none, em_trans_fraction(none));
    EXPECT_EQ(a.r_squared, b.r_squared);
    EXPECT_EQ(a.d_prime, b.d_prime);
}

// The core's own paths follow the fit set, and go back to the EM's bits when it is set back.
class FitSetting : public ::testing::Test {
  protected:
    void TearDown() override { set_haplotype_fit(HaplotypeFit::em); }
};

std::vector<LocusEntry> locus(const std::vector<uint8_t>& codes) {
    std::vector<LocusEntry> entries;
    for (size_t i = 0; i < codes.size(); ++i) entries.push_back({static_cast<int32_t>(i + 1), codes[i]});
    return entries;
}

TEST_F(FitSetting, PairPathsTakeTheFitSet) {
    // A pair without the RA haplotype, as a histogram and as the samples it counts.
    PairHistogram histogram{};
    histogram.cell[pair_code(0, 0)] = 12;  // RR RR
    histogram.cell[pair_code(1, 0)] = 6;   // RR AR
    histogram.cell[pair_code(3, 3)] = 5;   // AA AA
    histogram.cell[pair_code(1, 1)] = 8;   // double heterozygotes
    histogram.cell[pair_code(3, 0)] = 3;   // AR AR
    const HaplotypeTallies t = haplotype_tallies(histogram);
    ASSERT_EQ(t.ra, 0);
    PairStats em, exact;
    stats_from_histogram(histogram, em);
    set_haplotype_fit(HaplotypeFit::exact);
    stats_from_histogram(histogram, exact);
    EXPECT_EQ(exact.trans_fraction, 0);
    EXPECT_NEAR(std::fabs(exact.d_prime), 1.0, 3e-16);
    EXPECT_LT(std::fabs(em.d_prime), std::fabs(exact.d_prime));
    // The merge of the same samples gives the same numbers.
    std::vector<uint8_t> first, second;
    for (int k = 0; k < 16; ++k)
        for (int n = 0; n < histogram.cell[k]; ++n) {
            first.push_back(static_cast<uint8_t>(k >> 2));
            second.push_back(static_cast<uint8_t>(k & 3));
        }
    const std::vector<LocusEntry> x = locus(first), y = locus(second);
    PairStats merged;
    calculate_pairwise_stats({static_cast<int32_t>(x.size()), x.data()}, {static_cast<int32_t>(y.size()), y.data()},
                             merged);
    EXPECT_EQ(merged.r_squared, exact.r_squared);
    EXPECT_EQ(merged.d_prime, exact.d_prime);
    set_haplotype_fit(HaplotypeFit::em);
    stats_from_histogram(histogram, merged);
    EXPECT_EQ(merged.d_prime, em.d_prime);
}

// Phased calls as the bits of PhasedHets: `calls` gives, per key, 0 for none, 1 for 0|1
// and 2 for 1|0.
struct PhasedBits {
    std::vector<uint64_t> phased, alt_first;
    explicit PhasedBits(const std::vector<int>& calls) : phased((calls.size() + 64) / 64), alt_first(phased.size()) {
        for (size_t key = 1; key < calls.size(); ++key) {
            if (calls[key] == 0) continue;
            phased[(key - 1) / 64] |= uint64_t{1} << ((key - 1) % 64);
            if (calls[key] == 2) alt_first[(key - 1) / 64] |= uint64_t{1} << ((key - 1) % 64);
        }
    }
    PhasedHets view() const { return {static_cast<int32_t>(phased.size()), phased.data(), alt_first.data()}; }
};

TEST(PhasedCounting, DoubleHeterozygotesByTheirPhase) {
    // Keys 2 and 5 are cis (ALT on the same side at both), key 4 and key 70 (in a second
    // word) trans; keys 1, 3, 6 are phased at one locus only.
    std::vector<int> a(71, 0), b(71, 0);
    a[1] = 1, a[2] = 2, a[4] = 1, a[5] = 1, a[6] = 1, a[70] = 2;
    b[2] = 2, b[3] = 1, b[4] = 2, b[5] = 1, b[70] = 1;
    const PhasedDoubleHets p = phased_double_hets(PhasedBits(a).view(), PhasedBits(b).view());
    EXPECT_EQ(p.cis, 2);
    EXPECT_EQ(p.trans, 2);
    const HaplotypeTallies t = with_phased(tallies(10, 8, 6, 4, 5), p);
    EXPECT_EQ(t.rr, 12);
    EXPECT_EQ(t.aa, 10);
    EXPECT_EQ(t.ra, 8);
    EXPECT_EQ(t.ar, 6);
    EXPECT_EQ(t.h, 1);
    EXPECT_EQ(t.total, 10 + 8 + 6 + 4 + 10);
}

class PhasedKernel : public KernelSetTest {};

TEST_P(PhasedKernel, DoubleHeterozygotesCountedSampleBySample) {
    // Random calls (none, 0|1, 1|0) for loci of every word count to past two vector blocks, the
    // second locus as long or shorter (its last samples absent), each pair counted key by key.
    uint64_t state = 12345;
    const auto next = [&state] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<int>((state >> 33) % 3);
    };
    for (const int samples : {0, 1, 63, 64, 65, 200, 255, 256, 257, 511, 512, 513, 700, 1024, 1100, 2504}) {
        for (const int shorter_by : {0, 1, 64, 300}) {
            const int other = samples - shorter_by;
            if (other < 0) continue;
            std::vector<int> a(static_cast<size_t>(samples) + 1, 0), b(static_cast<size_t>(other) + 1, 0);
            for (size_t key = 1; key < a.size(); ++key) a[key] = next();
            for (size_t key = 1; key < b.size(); ++key) b[key] = next();
            int32_t cis = 0, trans = 0;
            for (size_t key = 1; key < b.size(); ++key)
                if (a[key] != 0 && b[key] != 0) ++(a[key] == b[key] ? cis : trans);
            const PhasedBits x(a), y(b);
            for (const bool swapped : {false, true}) {
                const PhasedDoubleHets p = swapped ? kernels().phased_double_hets(y.view(), x.view())
                                                   : kernels().phased_double_hets(x.view(), y.view());
                EXPECT_EQ(p.cis, cis) << samples << " and " << other << " samples";
                EXPECT_EQ(p.trans, trans) << samples << " and " << other << " samples";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, PhasedKernel, ::testing::ValuesIn(all_kernel_sets), kernel_set_test_name);

TEST(PhasedCounting, EveryDoubleHeterozygotePhased) {
    // 20 samples: 10 double heterozygotes 0|1 0|1 (cis), 4 as 0|1 1|0 (trans), 6 RR/RR.
    // Counted by hand: RR 6*2 + 10 = 22, AA 10, RA 4, AR 4 of 40 haplotypes.
    std::vector<uint8_t> codes(20, code_het);
    for (int i = 14; i < 20; ++i) codes[i] = code_ref_ref;
    const std::vector<LocusEntry> x = locus(codes), y = locus(codes);
    std::vector<int> first(21, 0), second(21, 0);
    for (int32_t key = 1; key <= 14; ++key) {
        first[key] = 1;
        second[key] = key > 10 ? 2 : 1;
    }
    const PhasedBits x_phased(first), y_phased(second);
    PairStats s;
    calculate_phased_pair_stats({20, x.data()}, x_phased.view(), {20, y.data()}, y_phased.view(), s);
    const double p_rr = 22.0 / 40, p1 = 26.0 / 40, p2 = 26.0 / 40;
    const double d = p_rr - p1 * p2;
    EXPECT_NEAR(s.d_value, d, 1e-15);
    EXPECT_NEAR(s.r_squared, d * d / (p1 * (1 - p1) * p2 * (1 - p2)), 1e-14);
    EXPECT_NEAR(s.d_prime, d / std::min(p1 * (1 - p2), (1 - p1) * p2), 1e-14);
    // No phase known: the plain statistics, bit for bit.
    PairStats unphased, plain;
    calculate_phased_pair_stats({20, x.data()}, {0, nullptr, nullptr}, {20, y.data()}, {0, nullptr, nullptr}, unphased);
    calculate_pairwise_stats({20, x.data()}, {20, y.data()}, plain);
    EXPECT_EQ(unphased.r_squared, plain.r_squared);
    EXPECT_EQ(unphased.d_prime, plain.d_prime);
    EXPECT_EQ(unphased.haplotype_total, plain.haplotype_total);
}

}  // namespace
}  // namespace hapld

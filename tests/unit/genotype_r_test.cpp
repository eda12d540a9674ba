// The genotype estimator of the core: r from 3 x 3 tables worked out by hand, the mean-imputed r
// against an explicit imputation done here, and the dosage sums from planes (each kernel set)
// against the merge's histogram.
#include "kernel_sets.hpp"
#include "pairstats/genotype_r.hpp"
#include "pairstats/planes_detail.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace hapld {

namespace {

// A negative dosage marks an untyped sample, and a sample untyped in either list is left out of
// the table altogether. The first list picks the row, the second the column. Both lists must be of
// one length, as the loop runs over x and indexes y with the same s.
GenotypeTable table_of(const std::vector<int>& x, const std::vector<int>& y) {
    GenotypeTable table{};
    for (size_t s = 0; s < x.size(); ++s)
        if (x[s] >= 0 && y[s] >= 0) ++table.n[x[s]][y[s]];
    return table;
}

// Pearson's r of two lists, computed directly in long double.
long double pearson(const std::vector<long double>& x, const std::vector<long double>& y) {
    // The means have to be known before the second loop, which sums deviations from them. A list
    // that does not vary gives 0 / 0, so callers pass lists with some spread.
    long double mx = 0, my = 0;
    for (size_t s = 0; s < x.size(); ++s) mx += x[s], my += y[s];
    mx /= x.size(), my /= y.size();
    long double sxy = 0, sxx = 0, syy = 0;
    for (size_t s = 0; s < x.size(); ++s) {
        sxy += (x[s] - mx) * (y[s] - my);
        sxx += (x[s] - mx) * (x[s] - mx);
        syy += (y[s] - my) * (y[s] - my);
    }
    return sxy / std::sqrt(sxx * syy);
}

TEST(GenotypeR, TablesWorkedOutByHand) {
    // x = y: r = 1; y = 2 - x: r = -1.
    EXPECT_EQ(genotype_r_typed_at_both(table_of({0, 1, 2, 1}, {0, 1, 2, 1})), 1.0);
    // In the integer form used below, the sums are 4 and 4, the squares 6 and 6 and the products
    // 2: 4*2 - 4*4 = -8 over sqrt(8 * 8) gives exactly -1, so the check can ask for equality.
    EXPECT_EQ(genotype_r_typed_at_both(table_of({0, 1, 2, 1}, {2, 1, 0, 1})), -1.0);
    // x = (0, 0, 1, 2), y = (0, 1, 1, 1): n Sxy - Sx Sy = 4*3 - 3*3 = 3, n Sxx - Sx^2 = 4*5 - 9 = 11,
    // n Syy - Sy^2 = 4*3 - 9 = 3: r = 3 / sqrt(33).
    EXPECT_DOUBLE_EQ(genotype_r_typed_at_both(table_of({0, 0, 1, 2}, {0, 1, 1, 1})), 3 / std::sqrt(33.0));
    // A dosage that does not vary, and no samples: no r.
    EXPECT_TRUE(std::isnan(genotype_r_typed_at_both(table_of({1, 1, 1}, {0, 1, 2}))));
    EXPECT_TRUE(std::isnan(genotype_r_typed_at_both(GenotypeTable{})));
}

// Sums over the samples typed at this one locus, whatever the other locus has there. That is the
// difference from table_of, which drops a sample missing on either side. For (0, 1, -1, 2) this
// gives typed 3, sum 3, squares 5.
DosageSums sums_of(const std::vector<int>& x) {
    DosageSums sums;
    for (int d : x)
        if (d >= 0) sums.typed += 1, sums.sum += d, sums.squares += d * d;
    return sums;
}

TEST(GenotypeR, MeanImputedIsTheCorrelationOfTheImputedColumns) {
    // Each list has two gaps, at different samples, so 10 samples are typed at x, 10 at y and only
    // 8 at both. The three counts must differ from the full 12 for the imputation to show in r.
    const std::vector<int> x = {0, 1, -1, 2, 1, 0, 2, -1, 1, 1, 0, 2};
    const std::vector<int> y = {1, -1, 2, 2, 0, 0, 1, 1, -1, 2, 0, 2};
    std::vector<long double> xi, yi;
    const DosageSums sx = sums_of(x), sy = sums_of(y);
    for (size_t s = 0; s < x.size(); ++s) {
        // A gap takes the mean of its own locus's typed samples: 10 / 10 = 1 for x and 11 / 10 =
        // 1.1 for y. An imputed sample then has no deviation from the mean, so it adds nothing to
        // the covariance, while its typed partner still counts in the other locus's variance. The
        // cast keeps the division in long double.
        xi.push_back(x[s] >= 0 ? x[s] : static_cast<long double>(sx.sum) / sx.typed);
        yi.push_back(y[s] >= 0 ? y[s] : static_cast<long double>(sy.sum) / sy.typed);
    }
    const double r = genotype_r_mean_imputed(table_of(x, y), sx, sy);
    EXPECT_NEAR(r, static_cast<double>(pearson(xi, yi)), 1e-15);
    // With nothing missing it is the r over the samples typed at both.
    const std::vector<int> a = {0, 1, 2, 2, 1, 0, 1}, b = {1, 1, 2, 0, 0, 1, 2};
    // For these lists the sums are 7 and 7 and the products 7, so 7*7 - 7*7 = 0 and both sides are
    // expected at r = 0.
    EXPECT_NEAR(genotype_r_mean_imputed(table_of(a, b), sums_of(a), sums_of(b)), genotype_r_typed_at_both(table_of(a, b)),
                1e-15);
    // The table still varies in both directions; only the sums passed for the first locus are
    // constant (7 typed, sum 7, squares 7, so 7*7 - 7*7 = 0). The missing r must therefore come
    // from those sums.
    EXPECT_TRUE(std::isnan(genotype_r_mean_imputed(table_of(a, b), sums_of({1, 1, 1, 1, 1, 1, 1}), sums_of(b))));
}

// Millions of samples take the 128-bit path: the same r as a long double count of the table.
TEST(GenotypeR, LargeCountsKeepEveryDigit) {
    GenotypeTable table{};
    const int64_t counts[3][3] = {{900000, 300000, 20000}, {250000, 700000, 150000}, {30000, 200000, 650000}};
    long double n = 0, x = 0, y = 0, xx = 0, yy = 0, xy = 0;
    DosageSums first, second;
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) {
            table.n[a][b] = counts[a][b];
            const long double c = counts[a][b];
            n += c, x += a * c, y += b * c, xx += a * a * c, yy += b * b * c, xy += a * b * c;
            // No sample is missing here, so the per-locus sums are built from the same nine cells
            // as the table, and both estimators must give one and the same r.
            first.typed += counts[a][b], first.sum += a * counts[a][b], first.squares += a * a * counts[a][b];
            second.typed += counts[a][b], second.sum += b * counts[a][b], second.squares += b * b * counts[a][b];
        }
    // Guards the premise of the test: the cells add up to 3200000 samples against 1048576. Should
    // the counts be edited down, the test stops here and does not pass on small numbers.
    ASSERT_GT(first.typed, int64_t{1} << 20);
    // The two variance terms are about 6.6e12 and 6.3e12, so their product, about 4.1e25, is far
    // past what a 64-bit integer holds.
    const long double r = (n * xy - x * y) / std::sqrt((n * xx - x * x) * (n * yy - y * y));
    EXPECT_NEAR(genotype_r_typed_at_both(table), static_cast<double>(r), 1e-15);
    EXPECT_NEAR(genotype_r_mean_imputed(table, first, second), static_cast<double>(r), 1e-15);
}

TEST(GenotypeR, PairStatsCarryRAndTheMinimum) {
    PairHistogram histogram{};
    histogram.cell[pair_code(code_ref_ref, code_ref_ref)] = 10;
    histogram.cell[pair_code(code_alt_alt, code_alt_alt)] = 9;
    histogram.cell[pair_code(code_het, code_ref_ref)] = 1;
    PairStats stats;
    genotype_pair_stats(histogram, stats);
    EXPECT_EQ(stats.haplotype_total, 40);
    EXPECT_EQ(stats.paired_samples, 20);
    EXPECT_DOUBLE_EQ(stats.d_value, genotype_r_typed_at_both(genotype_table(histogram)));
    EXPECT_EQ(stats.r_squared, stats.d_value * stats.d_value);
    // Without the het sample 19 remain, in two opposite corners of the table. Both dosages still
    // vary and agree perfectly, so the zero below comes from the count being too low, not from a
    // flat dosage. The same stats object is used again, so the call must also overwrite the
    // earlier result.
    histogram.cell[pair_code(code_het, code_ref_ref)] = 0;
    genotype_pair_stats(histogram, stats);
    EXPECT_EQ(stats.haplotype_total, 38);
    EXPECT_EQ(stats.r_squared, 0);
}

class GenotypeSumsTest : public KernelSetTest {};

// Loci of 150 slots, complete or with untyped slots, in each combination: the sums from the
// planes are those of the merge's histogram.
TEST_P(GenotypeSumsTest, PlanesGiveTheMergesSums) {
    constexpr int32_t slots = 150;
    // A fixed seed gives each kernel set the same loci. The high bits of the state are used
    // because the low bits of such a generator repeat after short periods.
    uint64_t state = 3;
    const auto next = [&state] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<uint32_t>(state >> 33);
    };
    std::vector<LocusPlanes> loci(12);
    std::vector<std::vector<LocusEntry>> entries(loci.size());
    for (size_t k = 0; k < loci.size(); ++k) {
        // Odd loci have about one slot in seven untyped, even ones have none. The 144 ordered
        // pairs thus cover complete and incomplete loci on either side, and each locus against
        // itself.
        const bool with_missing = k % 2 == 1;
        std::vector<uint8_t> codes(slots);
        for (int32_t s = 0; s < slots; ++s) {
            static constexpr uint8_t kinds[3] = {code_ref_ref, code_het, code_alt_alt};
            codes[s] = with_missing && next() % 7 == 0 ? no_genotype : kinds[next() % 3];
            // Untyped slots get no entry, and keys rise with the slot. The merge can then pair
            // samples by key where the planes pair them by slot.
            if (codes[s] != no_genotype) entries[k].push_back({s + 1, codes[s]});
        }
        planes_from_codes(loci[k], codes.data(), slots);
        ASSERT_TRUE(loci[k].packable);
    }
    // These are pointers into loci, which must not be resized from here on.
    std::vector<const LocusPlanes*> partners;
    for (const LocusPlanes& locus : loci) partners.push_back(&locus);
    for (size_t a = 0; a < loci.size(); ++a) {
        std::vector<BothTypedSums> sums(loci.size());
        genotype_sums_batch(loci[a], partners.data(), static_cast<int32_t>(partners.size()), sums.data());
        for (size_t b = 0; b < loci.size(); ++b) {
            PairHistogram histogram{};
            std::vector<uint8_t> codes(slots);
            // The merge's buffer has one place for each slot, enough since a pair can share at
            // most 150 samples.
            PairCodes pair_codes{0, codes.data()};
            extract_locus_haplotypes({static_cast<int32_t>(entries[a].size()), entries[a].data()},
                                     {static_cast<int32_t>(entries[b].size()), entries[b].data()}, pair_codes,
                                     histogram);
            const BothTypedSums expected = both_typed_sums(genotype_table(histogram));
            EXPECT_EQ(sums[b].samples, expected.samples) << a << " " << b;
            EXPECT_EQ(sums[b].first, expected.first) << a << " " << b;
            EXPECT_EQ(sums[b].second, expected.second) << a << " " << b;
            EXPECT_EQ(sums[b].product, expected.product) << a << " " << b;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(KernelSets, GenotypeSumsTest, ::testing::ValuesIn(all_kernel_sets), kernel_set_test_name);

}  // namespace

}  // namespace hapld

#include "pairstats/planes_detail.hpp"
#include "pairstats/kernel_table.hpp"
#include "kernel_sets.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <algorithm>
#include <bit>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace hapld {

namespace {

struct RandomLocus {
    std::vector<LocusEntry> entries;
    LocusView view() const { return {static_cast<int32_t>(entries.size()), entries.data()}; }
};

RandomLocus random_locus(std::mt19937& rng, int32_t slots, double missing, double alt_freq,
                         const RandomLocus* like = nullptr) {
    std::uniform_real_distribution<double> u(0, 1);
    RandomLocus l;
    for (int32_t s = 1; s <= slots; ++s) {
        if (u(rng) < missing) continue;
        const int alts = (u(rng) < alt_freq) + (u(rng) < alt_freq);
        uint8_t code = static_cast<uint8_t>(alts == 0 ? 0 : alts == 1 ? 1 : 3);
        // Copying most codes of another locus puts the pair in strong disequilibrium.
        if (like && s <= static_cast<int32_t>(like->entries.size()) && u(rng) < 0.8)
            code = like->entries[static_cast<size_t>(s - 1)].code;
        l.entries.push_back({s, code});
    }
    return l;
}

PairHistogram merged_histogram(const RandomLocus& a, const RandomLocus& b) {
    std::vector<uint8_t> buf(a.entries.size() + 1);
    PairCodes codes{0, buf.data()};
    PairHistogram hist{};
    extract_locus_haplotypes(a.view(), b.view(), codes, hist);
    return hist;
}

void expect_same_cells(const PairHistogram& want, const PairHistogram& got, const char* what) {
    for (int k = 0; k < 16; ++k) ASSERT_EQ(want.cell[k], got.cell[k]) << what << " cell " << k;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Every field of two statistics records the same, the doubles bit for bit.
::testing::AssertionResult same_fields(const PairStats& want, const PairStats& got) {
    if (!same_bits(want.d_value, got.d_value)) return ::testing::AssertionFailure() << "d_value differs";
    if (!same_bits(want.r_squared, got.r_squared)) return ::testing::AssertionFailure() << "r_squared differs";
    if (!same_bits(want.trans_fraction, got.trans_fraction)) return ::testing::AssertionFailure() << "trans_fraction differs";
    if (!same_bits(want.d_prime, got.d_prime)) return ::testing::AssertionFailure() << "d_prime differs";
    if (want.haplotype_total != got.haplotype_total) return ::testing::AssertionFailure() << "haplotype_total differs";
    if (want.paired_samples != got.paired_samples) return ::testing::AssertionFailure() << "paired_samples differs";
    return ::testing::AssertionSuccess();
}

int reported_pairs = 0;

// planes_pair_stats must report exactly the pairs that the full computation reports, each
// with every field the same, bit for bit.
void expect_same_stats(const PairHistogram& merged, const LocusPlanes& a, const LocusPlanes& b) {
    PairStats want, got;
    stats_from_histogram(merged, want);
    std::memset(&got, 0x5a, sizeof got);
    planes_pair_stats(a, b, got);
    ASSERT_EQ(passes_report_filter(want), passes_report_filter(got));
    if (!passes_report_filter(want)) return;
    ++reported_pairs;
    ASSERT_EQ(want.haplotype_total, got.haplotype_total);
    ASSERT_EQ(want.paired_samples, got.paired_samples);
    ASSERT_TRUE(same_bits(want.r_squared, got.r_squared));
    ASSERT_TRUE(same_bits(want.d_prime, got.d_prime));
    ASSERT_TRUE(same_bits(want.d_value, got.d_value));
    ASSERT_TRUE(same_bits(want.trans_fraction, got.trans_fraction));
}

class PlanesKernel : public KernelSetTest {};

// A set that cannot be had is refused and leaves the one in use as it was; the portable set
// is there in every build.
TEST(KernelChoice, UnavailableSetsAreRefused) {
    EXPECT_TRUE(kernel_set_available(KernelSet::portable));
    ASSERT_TRUE(kernel_set_available(best_kernel_set()));
    for (KernelSet set : all_kernel_sets) {
        ASSERT_TRUE(select_kernels(KernelSet::portable));
        EXPECT_EQ(select_kernels(set), kernel_set_available(set)) << kernel_set_name(set);
        EXPECT_EQ(active_kernel_set(), kernel_set_available(set) ? set : KernelSet::portable) << kernel_set_name(set);
    }
    select_kernels(best_kernel_set());
}

TEST_P(PlanesKernel, HistogramAndStatsEqualTheMerge) {
    reported_pairs = 0;
    std::mt19937 rng(1234);
    const int32_t slot_counts[] = {1, 20, 63, 64, 65, 255, 256, 257, 500, 2504, 4100};
    const double missing_rates[] = {0.0, 0.002, 0.02, 0.3, 0.95};
    for (int32_t slots : slot_counts) {
        for (double missing : missing_rates) {
            for (int round = 0; round < 20; ++round) {
                const double f1 = std::uniform_real_distribution<double>(0, 1)(rng);
                const double f2 = std::uniform_real_distribution<double>(0, 1)(rng);
                const RandomLocus a = random_locus(rng, slots, missing, f1);
                // Some rounds give the second locus fewer or more slots than the first.
                const int32_t b_slots = round % 4 == 1 ? slots / 2 + 1 : round % 4 == 2 ? slots + 70 : slots;
                const RandomLocus b = random_locus(rng, b_slots, missing * (round % 3), f2, round % 2 ? &a : nullptr);
                LocusPlanes pa, pb;
                planes_from_view(pa, a.view(), slots);
                planes_from_view(pb, b.view(), b_slots);
                ASSERT_TRUE(planes_pairable(pa, pb));
                PairHistogram fast{};
                planes_histogram(pa, pb, fast);
                expect_same_cells(merged_histogram(a, b), fast, "a,b");
                PairHistogram swapped{};
                planes_histogram(pb, pa, swapped);
                expect_same_cells(merged_histogram(b, a), swapped, "b,a");
                expect_same_stats(merged_histogram(a, b), pa, pb);
                expect_same_stats(merged_histogram(b, a), pb, pa);
            }
        }
    }
    EXPECT_GT(reported_pairs, 300);  // the comparison of reported pairs was not vacuous
}

TEST_P(PlanesKernel, PackingAllCodesAtOnceEqualsSettingThemOneByOne) {
    std::mt19937 rng(3);
    for (int32_t slots : {1, 31, 32, 33, 63, 64, 65, 100, 128, 2504}) {
        for (int round = 0; round < 10; ++round) {
            std::vector<uint8_t> codes(static_cast<size_t>(slots));
            LocusPlanes one_by_one;
            planes_reset(one_by_one, slots);
            for (int32_t s = 0; s < slots; ++s) {
                const uint8_t pick[] = {0, 1, 3, no_genotype};
                codes[static_cast<size_t>(s)] = pick[rng() % (round < 5 ? 4 : 3)];
                if (codes[static_cast<size_t>(s)] != no_genotype) planes_set(one_by_one, s, codes[static_cast<size_t>(s)]);
            }
            planes_finish(one_by_one);
            LocusPlanes at_once;
            planes_from_codes(at_once, codes.data(), slots);
            EXPECT_EQ(at_once.bits, one_by_one.bits);
            EXPECT_EQ(at_once.kinds, one_by_one.kinds);
            EXPECT_EQ(at_once.missing, one_by_one.missing);
            EXPECT_EQ(at_once.ref_count, one_by_one.ref_count);
            EXPECT_EQ(at_once.het_count, one_by_one.het_count);
            EXPECT_EQ(at_once.alt_count, one_by_one.alt_count);
            EXPECT_TRUE(at_once.packable);
        }
    }
    // A code other than 0, 1, 3 and no genotype anywhere, in a full run of 64 or in the
    // short last one, leaves the locus to the merge.
    for (int32_t slots : {3, 64, 130}) {
        for (int32_t at : {0, 31, 32, 63, 64, 129}) {
            if (at >= slots) continue;
            for (uint8_t odd : {uint8_t{2}, uint8_t{4}, uint8_t{0x80}}) {
                std::vector<uint8_t> codes(static_cast<size_t>(slots), code_het);
                codes[static_cast<size_t>(at)] = odd;
                LocusPlanes p;
                planes_from_codes(p, codes.data(), slots);
                EXPECT_FALSE(p.packable) << slots << " slots, code " << int{odd} << " at " << at;
            }
        }
    }
}

void expect_same_tallies(const HaplotypeTallies& want, const HaplotypeTallies& got, int32_t partner) {
    EXPECT_EQ(want.rr, got.rr) << "partner " << partner;
    EXPECT_EQ(want.aa, got.aa) << "partner " << partner;
    EXPECT_EQ(want.ra, got.ra) << "partner " << partner;
    EXPECT_EQ(want.ar, got.ar) << "partner " << partner;
    EXPECT_EQ(want.h, got.h) << "partner " << partner;
    EXPECT_EQ(want.total, got.total) << "partner " << partner;
}

// A batch of partners keeps the pairs one by one would keep, in order, with their tallies;
// the partners mix missing rates (margins by lookup and by popcount) and slot counts.
TEST_P(PlanesKernel, BatchOfPartnersKeepsWhatPairByPairKeeps) {
    const double missing_rates[] = {0.0, 0.002, 0.02, 0.1, 0.5};
    // At each reporting limit; at 0 a monomorphic partner is kept too.
    for (double limit : {default_min_r_squared, 0.0, 0.2, 0.5}) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    set_min_r_squared(limit);
    std::mt19937 rng(77);
    int kept_in_all = 0, dropped_in_all = 0;
    for (int32_t slots : {70, 500, 2504}) {
        for (double anchor_missing : missing_rates) {
            const RandomLocus a = random_locus(rng, slots, anchor_missing, 0.3);
            LocusPlanes anchor;
            planes_from_view(anchor, a.view(), slots);
            std::vector<LocusPlanes> partner_planes(planes_batch_limit);
            for (int32_t i = 0; i < planes_batch_limit; ++i) {
                const int32_t b_slots = i % 7 == 3 ? slots / 2 : i % 7 == 5 ? slots + 40 : slots;
                const double drawn = std::uniform_real_distribution<double>(0.01, 0.99)(rng);
                const double f = i % 11 == 4 ? 0.0 : drawn;
                const RandomLocus b = random_locus(rng, b_slots, missing_rates[i % 5], f, i % 2 ? &a : nullptr);
                planes_from_view(partner_planes[static_cast<size_t>(i)], b.view(), b_slots);
            }
            for (int32_t count : {1, 17, planes_batch_limit}) {
                std::vector<const LocusPlanes*> partners;
                for (int32_t i = 0; i < count; ++i) partners.push_back(&partner_planes[static_cast<size_t>(i)]);
                std::vector<HaplotypeTallies> want;
                std::vector<int32_t> want_index;
                for (int32_t i = 0; i < count; ++i) {
                    HaplotypeTallies t;
                    if (!planes_pair_may_report(anchor, *partners[static_cast<size_t>(i)], t)) continue;
                    want.push_back(t);
                    want_index.push_back(i);
                }
                HaplotypeTallies tallies[planes_batch_limit];
                int32_t reportable[planes_batch_limit];
                const int32_t n = planes_pairs_may_report(anchor, partners.data(), count, tallies, reportable);
                ASSERT_EQ(n, static_cast<int32_t>(want.size()));
                for (int32_t k = 0; k < n; ++k) {
                    ASSERT_EQ(reportable[k], want_index[static_cast<size_t>(k)]);
                    expect_same_tallies(want[static_cast<size_t>(k)], tallies[k], reportable[k]);
                }
                // The statistics of the batch are those of the pair alone; a partner left out
                // has none to report.
                PairStats stats[planes_batch_limit];
                int32_t listed[planes_batch_limit];
                ASSERT_EQ(planes_pairs_stats(anchor, partners.data(), count, stats, listed), n);
                for (int32_t i = 0, k = 0; i < count; ++i) {
                    PairStats alone;
                    planes_pair_stats(anchor, *partners[static_cast<size_t>(i)], alone);
                    if (k < n && listed[k] == i) {
                        ASSERT_TRUE(same_fields(alone, stats[k])) << "partner " << i;
                        ++k;
                    } else {
                        ASSERT_FALSE(passes_report_filter(alone)) << "partner " << i;
                    }
                }
                kept_in_all += n;
                dropped_in_all += count - n;
            }
        }
    }
    EXPECT_GT(kept_in_all, 100);  // both outcomes were met often
    EXPECT_GT(dropped_in_all, limit == 0 ? 10 : 100);
    }
    set_min_r_squared(default_min_r_squared);
}

INSTANTIATE_TEST_SUITE_P(Kernels, PlanesKernel, ::testing::ValuesIn(all_kernel_sets), kernel_set_test_name);

TEST(Planes, CodeTwoAndRepeatedSlotsTakeTheMerge) {
    LocusPlanes p;
    const std::vector<LocusEntry> with_two = {{1, 0}, {2, 2}};
    planes_from_view(p, {2, with_two.data()}, 4);
    EXPECT_FALSE(p.packable);
    const std::vector<LocusEntry> repeated = {{1, 0}, {2, 1}, {2, 3}};
    planes_from_view(p, {3, repeated.data()}, 4);
    EXPECT_FALSE(p.packable);
    const std::vector<LocusEntry> out_of_range = {{1, 0}, {5, 1}};
    planes_from_view(p, {2, out_of_range.data()}, 4);
    EXPECT_FALSE(p.packable);

    const std::vector<LocusEntry> fine = {{1, 0}, {3, 3}};
    LocusPlanes a;
    planes_from_view(a, {2, fine.data()}, 4);
    EXPECT_TRUE(a.packable);
    EXPECT_EQ(a.missing, (std::vector<int32_t>{1, 3}));
}

// Checks one histogram: whatever the full computation reports, the bounded one reports
// too, with the same bits in every field.
void check_bound(const PairHistogram& hist, int& reported, int& skipped) {
    PairStats full, bounded;
    stats_from_histogram(hist, full);
    stats_from_histogram_bounded(hist, bounded);
    const bool full_passes = passes_report_filter(full);
    const bool bounded_passes = passes_report_filter(bounded);
    ASSERT_EQ(full_passes, bounded_passes);
    if (bounded.haplotype_total >= min_haplotype_total && bounded.trans_fraction == 0 &&
        bounded.d_prime == 0 && !same_bits(full.trans_fraction, 0))
        ++skipped;
    if (!full_passes) return;
    ++reported;
    ASSERT_TRUE(same_bits(full.r_squared, bounded.r_squared));
    ASSERT_TRUE(same_bits(full.d_prime, bounded.d_prime));
    ASSERT_TRUE(same_bits(full.d_value, bounded.d_value));
    ASSERT_TRUE(same_bits(full.trans_fraction, bounded.trans_fraction));
    ASSERT_EQ(full.haplotype_total, bounded.haplotype_total);
    ASSERT_EQ(full.paired_samples, bounded.paired_samples);
}

// The bound is proved for each of these reporting limits, the default among them.
class EmBound : public ::testing::TestWithParam<double> {
protected:
    void SetUp() override { set_min_r_squared(GetParam()); }
    void TearDown() override { set_min_r_squared(default_min_r_squared); }

    // Both outcomes occur, so the comparison was not vacuous (strong pairs are rare at the
    // high limits, skips at the low ones); with a limit of 0 nothing can be skipped.
    void expect_both_outcomes(int reported, int skipped, int at_least) {
        EXPECT_GT(reported, GetParam() >= 0.8 ? 2 : at_least);
        if (GetParam() == 0) EXPECT_EQ(skipped, 0);
        else EXPECT_GT(skipped, GetParam() < 0.001 ? at_least / 1000 : at_least / 10);
    }
};

std::string limit_name(const ::testing::TestParamInfo<double>& info) {
    char tiny[32];
    std::snprintf(tiny, sizeof tiny, "%g", info.param);
    std::string name = info.param > 0 && info.param < 1e-6 ? tiny : std::to_string(info.param);
    for (char& c : name) if (c == '-') c = '_';
    for (char& c : name) if (c == '.') c = '_';
    return "r2_" + name;
}

// Limits near 0 too, the smallest double among them: there rounding, not the bound, decides.
INSTANTIATE_TEST_SUITE_P(Limits, EmBound, ::testing::Values(0.0, 4.9e-324, 1e-300, 1e-30, 1e-6, 0.001, 0.05, 0.2, 0.8, 1.0),
                         limit_name);

TEST_P(EmBound, NoReportablePairIsSkippedAmongAllSmallHistograms) {
    // Every histogram of 20 or 21 samples over the nine cells of codes 0, 1 and 3.
    static constexpr int cells[9] = {0, 1, 3, 4, 5, 7, 12, 13, 15};
    int reported = 0, skipped = 0;
    PairHistogram hist{};
    std::function<void(int, int)> fill = [&](int index, int left) {
        if (index == 8) {
            hist.cell[cells[8]] = left;
            check_bound(hist, reported, skipped);
            return;
        }
        for (int c = 0; c <= left; ++c) {
            hist.cell[cells[index]] = c;
            fill(index + 1, left - c);
            if (::testing::Test::HasFatalFailure()) return;
        }
    };
    for (int n : {20, 21}) {
        fill(0, n);
        ASSERT_FALSE(::testing::Test::HasFatalFailure()) << "n=" << n;
    }
    expect_both_outcomes(reported, skipped, 100000);
}

// A histogram of n samples drawn from two loci with haplotype frequencies given by the
// allele frequencies p, q and a share `link` of the largest possible disequilibrium.
PairHistogram sampled_histogram(std::mt19937& rng, double p, double q, double link, int n) {
    const double d = link >= 0 ? link * std::min(p * (1 - q), (1 - p) * q) : -link * std::min(p * q, (1 - p) * (1 - q));
    // Haplotypes indexed by (alt at first, alt at second): RR, RA, AR, AA.
    const double hap[4] = {(1 - p) * (1 - q) + d, (1 - p) * q - d, p * (1 - q) - d, p * q + d};
    double prob[16] = {};
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 4; ++y) {
            const int g1 = (x >> 1) + (y >> 1);
            const int g2 = (x & 1) + (y & 1);
            const uint8_t c1 = g1 == 0 ? 0 : g1 == 1 ? 1 : 3;
            const uint8_t c2 = g2 == 0 ? 0 : g2 == 1 ? 1 : 3;
            prob[pair_code(c1, c2)] += std::max(0.0, hap[x] * hap[y]);
        }
    PairHistogram hist{};
    double left_prob = 0;
    for (double v : prob) left_prob += v;
    int left = n;
    for (int k = 0; k < 16 && left > 0; ++k) {
        if (prob[k] <= 0) continue;
        const double share = std::min(1.0, prob[k] / left_prob);
        const int c = std::binomial_distribution<int>(left, share)(rng);
        hist.cell[k] = c;
        left -= c;
        left_prob -= prob[k];
    }
    hist.cell[0] += left;
    return hist;
}

TEST_P(EmBound, NoReportablePairIsSkippedAmongRandomLargeHistograms) {
    std::mt19937 rng(99);
    std::uniform_real_distribution<double> u(0, 1);
    int reported = 0, skipped = 0;
    for (int round = 0; round < 300000; ++round) {
        const double p = u(rng), q = u(rng), link = 2 * u(rng) - 1;
        const int n = 20 + static_cast<int>(rng() % 5000);
        PairHistogram hist = sampled_histogram(rng, p, q, link, n);
        // Some rounds put samples into the code-2 cells, which the bound covers too.
        if (round % 10 == 0) hist.cell[pair_code(2, rng() % 4)] += static_cast<int32_t>(rng() % 5);
        check_bound(hist, reported, skipped);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
    }
    expect_both_outcomes(reported, skipped, 10000);
}

// The rule that leaves pairs out before their popcounts, held against the merge and the full
// statistics: whatever it rules out must not be reported.
class FrequencyRule : public ::testing::TestWithParam<double> {
protected:
    void SetUp() override { set_min_r_squared(GetParam()); }
    void TearDown() override { set_min_r_squared(default_min_r_squared); }

    // A pair ruled out shares fewer than `min_joint` samples or has r² below the limit.
    void expect_not_reported(const RandomLocus& a, const RandomLocus& b, int32_t min_joint) {
        PairStats stats;
        stats_from_histogram(merged_histogram(a, b), stats);
        if (stats.haplotype_total < 2 * min_joint) return;
        ASSERT_LT(static_cast<double>(static_cast<float>(stats.r_squared)), GetParam())
            << "ruled out, but r2 " << stats.r_squared << " over " << stats.haplotype_total << " haplotypes";
    }
};

INSTANTIATE_TEST_SUITE_P(Limits, FrequencyRule,
                         ::testing::Values(0.0, 4.9e-324, 1e-300, 1e-30, 1e-6, 0.001, 0.05, 0.2, 0.8, 1.0), limit_name);

// Every locus of 5 slots (each ref, het, alt or without a genotype) against every locus of 5
// and of 4, the rule asked for one shared sample, so that it is tested apart from the 40
// haplotypes a report needs.
TEST_P(FrequencyRule, NoPairOfSmallLociThatCouldBeReportedIsRuledOut) {
    static constexpr uint8_t kinds[4] = {0, 1, 3, no_genotype};
    struct Small {
        RandomLocus entries;
        LocusPlanes planes;
    };
    const auto all_loci = [](int32_t slots) {
        std::vector<Small> loci;
        int32_t configurations = 1;
        for (int32_t s = 0; s < slots; ++s) configurations *= 4;
        for (int32_t k = 0; k < configurations; ++k) {
            Small locus;
            std::vector<uint8_t> codes;
            for (int32_t s = 0, rest = k; s < slots; ++s, rest /= 4) {
                codes.push_back(kinds[rest % 4]);
                if (codes.back() != no_genotype) locus.entries.entries.push_back({s + 1, codes.back()});
            }
            planes_from_codes(locus.planes, codes.data(), slots);
            loci.push_back(std::move(locus));
        }
        return loci;
    };
    const std::vector<Small> five = all_loci(5), four = all_loci(4);
    int ruled_out = 0, kept = 0;
    for (const Small& a : five)
        for (const std::vector<Small>* others : {&five, &four})
            for (const Small& b : *others) {
                if (!planes_frequencies_rule_out(a.planes, b.planes, 1)) {
                    ++kept;
                    continue;
                }
                ++ruled_out;
                expect_not_reported(a.entries, b.entries, 1);
                if (::testing::Test::HasFatalFailure()) return;
            }
    EXPECT_GT(kept, 1000000);
    // Pairs sharing no sample are ruled out at every limit, and more from smallest_bounded_limit on.
    EXPECT_GT(ruled_out, GetParam() >= smallest_bounded_limit ? 20000 : 1000);
}

// Loci of 500 and 2504 slots with missing calls and allele frequencies of every size, rare
// ones most; a third of the partners copies the locus (r² 1), a third most of its calls; some
// partners have fewer or more slots. The rule is asked for 20 shared samples, as the batch asks.
TEST_P(FrequencyRule, NoReportablePairOfLargeLociIsRuledOut) {
    std::mt19937 rng(31);
    std::uniform_real_distribution<double> u(0, 1);
    const auto frequency = [&] {
        const double f = 0.002 + 0.996 * std::pow(u(rng), 2.5);
        return rng() % 2 ? f : 1 - f;
    };
    const double missing_rates[] = {0.0, 0.004, 0.02, 0.1, 0.4};
    int ruled_out = 0, reported = 0;
    for (int round = 0; round < 6000; ++round) {
        const int32_t slots = round % 2 ? 500 : 2504;
        const RandomLocus a = random_locus(rng, slots, missing_rates[round % 5], frequency());
        int32_t b_slots = round % 7 == 3 ? slots / 2 : round % 7 == 5 ? slots + 40 : slots;
        RandomLocus b;
        if (round % 3 == 0) {
            b = a;
            b_slots = slots;
        } else {
            b = random_locus(rng, b_slots, missing_rates[(round / 5) % 5], frequency(), round % 3 == 1 ? &a : nullptr);
        }
        LocusPlanes pa, pb;
        planes_from_view(pa, a.view(), slots);
        planes_from_view(pb, b.view(), b_slots);
        PairStats stats;
        stats_from_histogram(merged_histogram(a, b), stats);
        reported += passes_report_filter(stats);
        if (!planes_frequencies_rule_out(pa, pb, min_haplotype_total / 2)) continue;
        ++ruled_out;
        ASSERT_FALSE(passes_report_filter(stats)) << "round " << round;
    }
    EXPECT_GT(reported, 1000);
    if (GetParam() < smallest_bounded_limit) EXPECT_EQ(ruled_out, 0);
    else EXPECT_GT(ruled_out, GetParam() < 0.05 ? 10 : 200);
}

// Flat cases, no double heterozygotes, a zero EM denominator, one allele fixed, and random ones.
std::vector<HaplotypeTallies> batch_tallies() {
    std::mt19937 rng(21);
    std::vector<HaplotypeTallies> tallies;
    tallies.push_back({40, 0, 20, 0, 0, 60});
    tallies.push_back({30, 30, 10, 10, 0, 80});
    tallies.push_back({40, 40, 0, 0, 10, 100});
    tallies.push_back({0, 0, 0, 0, 25, 50});
    tallies.push_back({60, 0, 0, 0, 0, 60});
    tallies.push_back({25, 25, 25, 25, 0, 100});
    for (int i = 0; i < 20000; ++i) {
        HaplotypeTallies t{};
        const int scale = 1 + static_cast<int>(rng() % 3000);
        t.rr = static_cast<int32_t>(rng() % scale);
        t.aa = static_cast<int32_t>(rng() % scale);
        t.ra = static_cast<int32_t>(rng() % (scale / (1 + rng() % 20) + 1));
        t.ar = static_cast<int32_t>(rng() % (scale / (1 + rng() % 20) + 1));
        t.h = static_cast<int32_t>(rng() % (scale / (1 + rng() % 5) + 1));
        t.total = t.rr + t.aa + t.ra + t.ar + 2 * t.h;
        tallies.push_back(t);
    }
    return tallies;
}

class KernelBatch : public KernelSetTest {};

TEST_P(KernelBatch, EveryEmLaneGivesTheScalarBits) {
    const std::vector<HaplotypeTallies> tallies = batch_tallies();
    // Whole loops and every size of a short rest (a group of lanes padded out), at every offset.
    for (size_t start : {size_t{0}, size_t{3}, size_t{7}}) {
        for (size_t count : {size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{9}, size_t{12}, size_t{15}, size_t{17},
                             size_t{31}, size_t{33}, size_t{47}, size_t{57}, size_t{64}, size_t{65}, size_t{127},
                             tallies.size() - 7}) {
            std::vector<double> batch(count + 1, -1.0);
            em_trans_fractions(tallies.data() + start, static_cast<int32_t>(count), batch.data());
            for (size_t i = 0; i < count; ++i)
                ASSERT_TRUE(same_bits(batch[i], em_trans_fraction(tallies[start + i])))
                    << "tallies " << start + i << " of " << count;
            ASSERT_EQ(batch[count], -1.0) << "wrote past the end";
        }
    }
}

TEST_P(KernelBatch, EveryStatsLaneGivesTheScalarBits) {
    std::vector<HaplotypeTallies> tallies = batch_tallies();
    tallies.erase(tallies.begin() + 3);  // its total is not two per paired sample
    std::vector<double> fractions(tallies.size());
    std::mt19937 rng(8);
    for (size_t i = 0; i < tallies.size(); ++i)
        fractions[i] = i % 3 ? em_trans_fraction(tallies[i]) : std::uniform_real_distribution<double>(0, 1)(rng);
    fractions[0] = 0;
    fractions[1] = 1;
    for (size_t count : {size_t{3}, size_t{5}, size_t{11}, tallies.size()}) {
        std::vector<PairStats> batch(count + 1);
        std::memset(&batch[count], 0x5a, sizeof batch[count]);
        const PairStats untouched = batch[count];
        stats_from_tallies_batch(tallies.data(), fractions.data(), static_cast<int32_t>(count), batch.data());
        for (size_t i = 0; i < count; ++i) {
            PairStats want;
            stats_from_tallies(tallies[i], fractions[i], want);
            ASSERT_TRUE(same_fields(want, batch[i])) << "tallies " << i;
        }
        ASSERT_EQ(std::memcmp(&batch[count], &untouched, sizeof untouched), 0) << "wrote past the end";
    }
}

// The vector EM-skip tests, by tally and by field, against the test in whole numbers: with
// totals that doubles hold exactly and, now and then, one past that, at several limits.
TEST_P(KernelBatch, EveryMayReportLaneGivesTheScalarTest) {
    std::mt19937 rng(17);
    int kept = 0, dropped = 0;
    for (double limit : {0.0, 1e-9, 0.05, 0.5}) {
        set_min_r_squared(limit);
        const SkipLimits limits = skip_limits();
        for (int round = 0; round < 400; ++round) {
            const int32_t count = 1 + static_cast<int32_t>(rng() % 64);
            const bool huge = round % 50 == 0;
            std::vector<HaplotypeTallies> tallies(static_cast<size_t>(count));
            TallyLanes lanes{};
            for (int32_t k = 0; k < count; ++k) {
                HaplotypeTallies& t = tallies[static_cast<size_t>(k)];
                const int32_t scale = huge && k == count / 2 ? exact_total_limit : 1 + static_cast<int32_t>(rng() % 600);
                t.rr = static_cast<int32_t>(rng() % static_cast<uint32_t>(scale));
                t.aa = static_cast<int32_t>(rng() % static_cast<uint32_t>(scale));
                t.ra = static_cast<int32_t>(rng() % static_cast<uint32_t>(scale / 8 + 1));
                t.ar = static_cast<int32_t>(rng() % static_cast<uint32_t>(scale / 8 + 1));
                t.h = static_cast<int32_t>(rng() % static_cast<uint32_t>(scale / 4 + 1));
                if (rng() % 10 == 0) t.ra = t.ar = t.h = t.aa = 0;  // a monomorphic locus
                t.total = t.rr + t.aa + t.ra + t.ar + 2 * t.h;
                lanes.rr[k] = t.rr, lanes.aa[k] = t.aa, lanes.ra[k] = t.ra, lanes.ar[k] = t.ar;
                lanes.h[k] = t.h, lanes.total[k] = t.total;
            }
            uint64_t want = 0;
            for (int32_t k = 0; k < count; ++k) want |= uint64_t{tallies_may_report(tallies[static_cast<size_t>(k)], limits)} << k;
            ASSERT_EQ(kernels().tallies_may_report(tallies.data(), count, limits), want) << "limit " << limit;
            ASSERT_EQ(planes_lanes_may_report(lanes, count), want) << "limit " << limit;
            kept += std::popcount(want);
            dropped += count - std::popcount(want);
        }
    }
    set_min_r_squared(default_min_r_squared);
    EXPECT_GT(kept, 1000);  // both outcomes were met often
    EXPECT_GT(dropped, 1000);
}

INSTANTIATE_TEST_SUITE_P(Kernels, KernelBatch, ::testing::ValuesIn(all_kernel_sets), kernel_set_test_name);

}  // namespace

}  // namespace hapld

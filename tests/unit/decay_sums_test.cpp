// The decay bins: the bin found by multiplication against integer division, and sums that do
// not depend on the order of their additions.
#include "hapwin/decay_sums.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstdint>
#include <random>
#include <vector>

namespace hapld {
namespace {

DecayBinning binning_of_width(int64_t width, int64_t largest) {
    DecayBinning binning;
    binning.width = width;
    for (int64_t edge = 0;; edge += width) {
        binning.edges.push_back(edge);
        if (edge > largest) break;
    }
    prepare_decay_binning(binning);
    return binning;
}

TEST(DecayBins, MultiplicationGivesTheQuotient) {
    std::mt19937_64 random(29);
    const int64_t largest = INT32_MAX;
    for (const int64_t width : {int64_t{1}, int64_t{2}, int64_t{3}, int64_t{7}, int64_t{1000}, int64_t{999},
                                int64_t{65537}, int64_t{1} << 30, int64_t{INT32_MAX}}) {
        // Edges up to the largest distance would be too many for small widths: the bins are
        // found from the width alone, so a short list with its last edge past the range does.
        DecayBinning binning = binning_of_width(width, std::min<int64_t>(largest, width * 4));
        binning.edges.back() = int64_t{1} << 32;
        std::vector<int64_t> distances = {0, 1, width - 1, width, width + 1, 2 * width - 1, largest, largest - 1};
        for (int k = 0; k < 20000; ++k) distances.push_back(static_cast<int64_t>(random() % (uint64_t{1} << 31)));
        for (const int64_t d : distances) {
            if (d < 0 || d > largest) continue;
            ASSERT_EQ(decay_bin(binning, d), static_cast<int32_t>(d / width)) << "width " << width << " distance " << d;
        }
    }
}

TEST(DecayBins, ListedEdges) {
    DecayBinning binning;
    binning.edges = {5, 10, 100, 101};
    const std::vector<std::pair<int64_t, int32_t>> cases = {{0, -1}, {4, -1}, {5, 0}, {9, 0},  {10, 1},
                                                            {99, 1}, {100, 2}, {101, -1}, {5000, -1}};
    for (const auto& [distance, bin] : cases) EXPECT_EQ(decay_bin(binning, distance), bin) << distance;
}

TEST(DecaySums, OrderDoesNotChangeTheSums) {
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> value(0, 1);
    std::vector<std::pair<double, double>> pairs;
    for (int k = 0; k < 5000; ++k) pairs.emplace_back(value(random) * value(random), value(random));
    pairs.emplace_back(1.0, 1.0);
    pairs.emplace_back(1e-300, 0.0);
    DecaySums forward, parts, total;
    reset_decay_sums(forward, 1);
    reset_decay_sums(total, 1);
    for (const auto& [r2, d] : pairs) add_decay_pair(forward, 0, r2, d);
    // In blocks of uneven size, backwards, merged.
    for (size_t end = pairs.size(); end > 0;) {
        const size_t begin = end > 37 ? end - 37 : 0;
        reset_decay_sums(parts, 1);
        for (size_t k = end; k-- > begin;) add_decay_pair(parts, 0, pairs[k].first, pairs[k].second);
        merge_decay_sums(total, parts);
        EXPECT_EQ(parts.bins[0].pairs, 0);
        end = begin;
    }
    EXPECT_EQ(total.bins[0].pairs, forward.bins[0].pairs);
    EXPECT_TRUE(total.bins[0].r2 == forward.bins[0].r2);
    EXPECT_TRUE(total.bins[0].dprime == forward.bins[0].dprime);
    // And the mean is the plain one to well within the printed precision.
    long double plain = 0;
    for (const auto& p : pairs) plain += p.first;
    EXPECT_NEAR(decay_sum_value(total.bins[0].r2), static_cast<double>(plain), 1e-9);
}

// The fixed point against the value times 2^63 in long double (64 bits of mantissa: exact
// for every double from 0 to 1), truncated; the ends and what lies beyond them clamped.
TEST(DecaySums, FixedPointIsTheTruncatedValue) {
    const auto expected = [](double value) -> uint64_t {
        if (std::isnan(value) || value <= 0) return 0;
        if (value >= 1) return uint64_t{1} << 63;
        return static_cast<uint64_t>(std::floor(std::ldexp(static_cast<long double>(value), 63)));
    };
    std::vector<double> values = {0.0, -0.0, -1e-300, -1.0, std::nan(""), 1.0, 1.0 + 1e-15, 2.0,
                                  std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::denorm_min(), std::nextafter(1.0, 0.0), 0.5,
                                  std::ldexp(1.0, -11), std::ldexp(1.0, -63), std::ldexp(1.0, -64), 1e-300};
    std::mt19937_64 random(63);
    std::uniform_real_distribution<double> value(0, 1);
    for (int k = 0; k < 20000; ++k) values.push_back(k % 2 ? value(random) : std::ldexp(value(random), -(k % 80)));
    for (const double v : values) ASSERT_EQ(decay_fixed_point(v), expected(v)) << v;
}

}  // namespace
}  // namespace hapld

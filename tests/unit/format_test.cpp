/*
 * Holds format_fixed6 and format_int to the exact text that printf gives for %f and %d. Small
 * wrappers turn both sides into strings, and the tests compare them value by value. The inputs go
 * from chosen edges through rounding ties and a full sweep of six-decimal fractions to seeded
 * random values, so a failure can be repeated.
 */
#include "pairstats/format.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace hapld {

namespace {

std::string printf_fixed6(double v) {
    // The largest double has 309 digits before the point; with sign, point, six decimals and the
    // terminator that is 318 bytes.
    char buf[400];
    std::snprintf(buf, sizeof buf, "%f", v);
    return buf;
}

std::string ours_fixed6(double v) {
    char buf[format_room_fixed6];
    // The returned length sets the end of the string, so the formatter needs no terminating zero.
    return std::string(buf, format_fixed6(buf, v));
}

std::string printf_int(int32_t v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%d", v);
    return buf;
}

std::string ours_int(int32_t v) {
    char buf[format_room_int];
    return std::string(buf, format_int(buf, v));
}

TEST(Format, FixedSixMatchesPrintfOnEdges) {
    const double tiny = std::numeric_limits<double>::denorm_min();
    const double edges[] = {0.0, -0.0, 1.0, 0.5, 0.05, 0.0000005, 0.0000015, 0.0000025, 0.1234565,
                            0.1234575, 0.9999995, 0.99999949999, 0.9999999999988565,
                            std::nextafter(1.0, 0.0), std::nextafter(1.0, 2.0), 1.0 + std::ldexp(1.0, -24),
                            1.0000005, 2.5e-7, 7.5e-7, tiny, 1e300, -1e300,
                            std::numeric_limits<double>::max(), 123456789.0000005, 0.2301748312,
                            4294967295.0000005, 4294967295.9999995, 4294967296.0, 2147483648.0000005,
                            -0.5, -1.0000005, -123.4567895, std::ldexp(1.0, -1022), std::ldexp(1.0, -30)};
    for (double v : edges) EXPECT_EQ(ours_fixed6(v), printf_fixed6(v)) << v;
}

TEST(Format, FixedSixMatchesPrintfOnHalfwayCases) {
    // k/10^6 + 5/10^7 sits at (or next to) a rounding tie at the seventh decimal.
    for (int k = 0; k < 2000000; k += 7) {
        // For k = 7 this is about 0.0000075, where a tiny error in the double decides the
        // rounding. The neighbouring doubles on both sides must round correctly too.
        const double v = k / 1e6 + 5e-7;
        ASSERT_EQ(ours_fixed6(v), printf_fixed6(v)) << v;
        ASSERT_EQ(ours_fixed6(std::nextafter(v, 0.0)), printf_fixed6(std::nextafter(v, 0.0)));
        ASSERT_EQ(ours_fixed6(std::nextafter(v, 3.0)), printf_fixed6(std::nextafter(v, 3.0)));
    }
    // Exact binary halves: 2^-k tails are exactly representable ties.
    for (int k = 1; k < 60; ++k) {
        // 2^-7 is exactly 0.0078125, midway between 0.007812 and 0.007813, so only the tie rule
        // decides.
        const double v = std::ldexp(1.0, -k);
        ASSERT_EQ(ours_fixed6(v), printf_fixed6(v)) << v;
        ASSERT_EQ(ours_fixed6(1 + v), printf_fixed6(1 + v)) << v;
    }
}

TEST(Format, FixedSixMatchesPrintfOnEverySixDecimals) {
    // Every fraction the six decimals can show, below and above 1.
    for (int n = 0; n < 1000000; ++n) {
        const double v = n / 1e6;
        ASSERT_EQ(ours_fixed6(v), printf_fixed6(v)) << n;
        ASSERT_EQ(ours_fixed6(1 + v), printf_fixed6(1 + v)) << n;
    }
}

TEST(Format, FixedSixMatchesPrintfOnRandomValues) {
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> unit(0, 1.1);
    for (int i = 0; i < 300000; ++i) {
        const double v = unit(rng);
        ASSERT_EQ(ours_fixed6(v), printf_fixed6(v)) << v;
        // Random bit patterns reach signs and exponents that the uniform range never does;
        // infinities and NaNs are left out.
        double bits;
        const uint64_t raw = rng();
        std::memcpy(&bits, &raw, sizeof bits);
        if (std::isfinite(bits)) {
            ASSERT_EQ(ours_fixed6(bits), printf_fixed6(bits)) << bits;
        }
    }
}

TEST(Format, IntMatchesPrintf) {
    // The smallest value is written as a subtraction because 2147483648 does not fit an int. Its
    // magnitude does not fit either, so plain negation would overflow.
    const int32_t edges[] = {0, 1, -1, 9, 10, 99, 100, 2147483647, -2147483647 - 1, 100000, 1000000000};
    for (int32_t v : edges) EXPECT_EQ(ours_int(v), printf_int(v));
    std::mt19937 rng(6);
    for (int i = 0; i < 200000; ++i) {
        const int32_t v = static_cast<int32_t>(rng());
        ASSERT_EQ(ours_int(v), printf_int(v));
    }
}

}  // namespace

}  // namespace hapld

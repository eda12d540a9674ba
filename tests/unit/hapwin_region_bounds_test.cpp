// The bounds of a region text: which starts and ends can be positions, read as htslib reads them.
#include "hapwin/region_bounds.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace hapld {

namespace {

// Sequence names of a file: one with a colon in it, as GRCh38's HLA names have.
int names(void*, const char* name) {
    if (std::strcmp(name, "chr1") == 0) return 0;
    if (std::strcmp(name, "HLA:7") == 0) return 1;
    return -1;
}

bool fits(const std::string& region) { return region_bounds_fit(region.c_str(), names, nullptr); }

TEST(RegionBounds, RegionTexts) {
    const std::vector<std::string> fitting = {
        "chr1", "chr1:100", "chr1:100-200", "chr1:-200", "chr1:100-", "chr1:", "chr1:-", ".", "*", "{chr1}",
        "{chr1}:100-200", "chr1:34870225895424", "chr1:1-34870225895424", "chr1:-34870225895424",
        "chr1:34,870,225,895,424", "chr1:34870225895.424k", "chr1:3.4870225895424e13", "chr1:1g-2G", "chr1: +100",
        "chr1:0e999999999", "chr1:1e-5", "chr1:12x", "chr1:abc",
        // The whole text is a name: what follows its colon is no coordinate.
        "HLA:7",
        // Only what htslib reads as a number counts; the junk after it is htslib's to refuse.
        "chr1:100-200-99999999999999999999", "chr1:100x99999999999999999999"};
    for (const std::string& region : fitting) EXPECT_TRUE(fits(region)) << region;

    const std::vector<std::string> refused = {
        "chr1:34870225895425", "chr1:1-34870225895425", "chr1:-34870225895425", "chr1:34,870,225,895,425",
        "chr1:34870225895.425k", "chr1:3.4870225895425e13", "chr1:99999999999999999999",
        "chr1:999999999999999999999", "chr1:9223372036854775807", "chr1:1e18", "chr1:100-99999999999999999999",
        "{chr1}:99999999999999999999", "HLA:7:99999999999999999999",
        // htslib's exponent is an int, and its digits are summed in 64 bits before the fraction goes.
        "chr1:1e2147483648", "chr1:1.00000000000000000000001",
        // The name is not looked up: the number alone decides.
        "chrX:99999999999999999999"};
    for (const std::string& region : refused) EXPECT_FALSE(fits(region)) << region;
}

// Numbers about the bound, written in each of htslib's forms: refused exactly when above it, and
// where they fit, htslib reads the text as that number.
TEST(RegionBounds, NumbersAboutTheBoundInEveryForm) {
    const std::vector<int64_t> values = {1,
                                         999,
                                         1000,
                                         123456789,
                                         max_region_coordinate - 1000,
                                         max_region_coordinate - 1,
                                         max_region_coordinate,
                                         max_region_coordinate + 1,
                                         max_region_coordinate + 1000,
                                         int64_t{1} << 45,
                                         int64_t{1} << 62};
    // Plain, with thousands separators, in thousands (k) and in scientific notation, after blanks
    // and a sign. Built by appending: GCC 12 warns falsely on string concatenation here.
    const auto forms = [](int64_t v) {
        const std::string digits = std::to_string(v);
        std::string grouped, thousands, scientific, signed_form(" +");
        for (size_t k = 0; k < digits.size(); ++k) {
            if (k > 0 && (digits.size() - k) % 3 == 0) grouped.push_back(',');
            grouped.push_back(digits[k]);
        }
        thousands.append(std::to_string(v / 1000)).append(".").append(std::to_string(1000 + v % 1000).substr(1)).append("k");
        scientific.append(digits.substr(0, 1)).append(".").append(digits.substr(1)).append("e").append(std::to_string(digits.size() - 1));
        signed_form.append(digits);
        return std::vector<std::string>{digits, grouped, thousands, scientific, signed_form};
    };
    for (const int64_t v : values) {
        for (const std::string& form : forms(v)) {
            for (const bool as_end : {false, true}) {
                const std::string region = as_end ? "chr1:1-" + form : "chr1:" + form;
                const bool expected = v <= max_region_coordinate;
                EXPECT_EQ(fits(region), expected) << region;
                if (!expected) continue;
                int tid;
                hts_pos_t begin, end;
                ASSERT_TRUE(hts_parse_region(region.c_str(), &tid, &begin, &end, names, nullptr, HTS_PARSE_THOUSANDS_SEP))
                    << region;
                EXPECT_EQ(as_end ? end : begin + 1, v) << region;
            }
        }
    }
}

}  // namespace

}  // namespace hapld

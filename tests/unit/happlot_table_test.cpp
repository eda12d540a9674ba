// Reading hapwin's and hapflow's output into the table the heatmap is drawn from.
#include "happlot/ld_table.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hapld {

namespace {

// Lines of hapwin's or hapflow's output go through a table builder, and the finished table or the
// text of its error is checked. The first line settles which of the two layouts is read, nine
// columns or seven, and later lines have to match it. The variants of a finished table are in
// order of position and its pairs refer to them by index, so the indices say nothing about the
// order in which the variants were read. The pairs keep the order of the lines.
LdTable table_of(const std::vector<std::string>& lines, const TableRequest& request = {}) {
    TableBuilder builder = make_table_builder(request);
    for (const std::string& line : lines) add_line(builder, line);
    return finish_table(std::move(builder));
}

// Errors are raised while a line is added or when the table is finished: with no lines at all
// add_line never runs, so "empty input" comes from the end. Only InputError is turned into text.
std::string error_of(const std::vector<std::string>& lines, const TableRequest& request = {}) {
    try {
        table_of(lines, request);
    } catch (const InputError& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(HapplotTable, HapwinVariantsInPositionOrderAndPairsRenumbered) {
    // Read out of order, with two IDs at one position and a CR LF line end.
    const LdTable t = table_of({
        "1\t1\t300\trsC\t500\trsE\t0.250000\t0.900000\t100",
        "1\t1\t100\trsA\t300\trsC\t1.000000\t1.000000\t98\r",
        "1\t1\t300\trsB\t300\trsC\t0.500000\t0.700000\t100",
    });
    EXPECT_EQ(t.kind, TableKind::hapwin);
    // The three lines have six ends but only four variants, as rsC occurs in each of them and is
    // stored once. The test stops on another count, because the loop below indexes up to 3.
    ASSERT_EQ(t.variants.size(), 4u);
    // At position 300 rsB comes before rsC although rsC was read first: equal positions are
    // ordered by ID.
    const std::vector<std::pair<int64_t, std::string>> expected = {{100, "rsA"}, {300, "rsB"}, {300, "rsC"}, {500, "rsE"}};
    for (size_t k = 0; k < expected.size(); ++k) {
        EXPECT_EQ(t.variants[k].position, expected[k].first);
        EXPECT_EQ(t.variants[k].id, expected[k].second);
    }
    ASSERT_EQ(t.pairs.size(), 3u);
    // rsC was the first variant read and ends as index 2, after rsA and rsB, so the pair of the
    // first line must be 2-3.
    EXPECT_EQ(t.pairs[0].first, 2u);  // rsC - rsE
    EXPECT_EQ(t.pairs[0].second, 3u);
    EXPECT_FLOAT_EQ(t.pairs[0].value, 0.25f);
    EXPECT_EQ(t.pairs[1].first, 0u);  // rsA - rsC
    EXPECT_EQ(t.pairs[1].second, 2u);
    EXPECT_EQ(t.pairs[2].first, 1u);  // rsB - rsC
    EXPECT_EQ(t.pairs[2].second, 2u);
}

TEST(HapplotTable, StatChoosesTheColumn) {
    const std::vector<std::string> hapwin = {"1\t1\t100\trsA\t200\trsB\t0.250000\t0.900000\t100"};
    const std::vector<std::string> hapflow = {"3\t4\t100\t200\t0.250000\t0.900000\t100"};
    // The same values are in columns 7 and 8 of one layout and in columns 5 and 6 of the other.
    // The list holds pointers, so the lines are not copied.
    for (const auto* lines : {&hapwin, &hapflow}) {
        EXPECT_FLOAT_EQ(table_of(*lines, {Stat::r2, {}, {}}).pairs.at(0).value, 0.25f);
        EXPECT_FLOAT_EQ(table_of(*lines, {Stat::dprime, {}, {}}).pairs.at(0).value, 0.9f);
    }
}

TEST(HapplotTable, HapflowKeysChosenOrTakenFromTheFirstMatchingLine) {
    const std::vector<std::string> lines = {
        "1\t7\t100\t200\t0.100000\t0.500000\t40",
        "2\t7\t100\t300\t0.200000\t0.500000\t40",
        "2\t8\t100\t400\t0.300000\t0.500000\t40",
        "1\t7\t200\t300\t0.400000\t0.500000\t40",
    };
    // partition and group are the keys the table must report, also when the request leaves one or
    // both open.
    struct Case {
        TableRequest request;
        int64_t partition, group;
        std::vector<float> values;
    };
    const std::vector<Case> cases = {
        {{}, 1, 7, {0.1f, 0.4f}},
        {{Stat::r2, 2, {}}, 2, 7, {0.2f}},
        {{Stat::r2, {}, 8}, 2, 8, {0.3f}},
        {{Stat::r2, 1, 7}, 1, 7, {0.1f, 0.4f}},
    };
    for (const Case& c : cases) {
        const LdTable t = table_of(lines, c.request);
        EXPECT_EQ(t.kind, TableKind::hapflow);
        EXPECT_EQ(t.partition, c.partition);
        EXPECT_EQ(t.group, c.group);
        ASSERT_EQ(t.pairs.size(), c.values.size());
        for (size_t k = 0; k < c.values.size(); ++k) EXPECT_FLOAT_EQ(t.pairs[k].value, c.values[k]);
        // hapflow's lines have no IDs, so the position alone tells the variants apart.
        for (const Variant& v : t.variants) EXPECT_TRUE(v.id.empty());
    }
    // Partition 2 does occur, but never with group 9; the message has to name both keys.
    EXPECT_EQ(error_of(lines, {Stat::r2, 2, 9}), "no line of partition 2, group 9 in the input");
}

TEST(HapplotTable, SelfPairsAreCountedAndLeftOut) {
    const LdTable t = table_of({
        "1\t1\t100\t100\t0.500000\t0.500000\t40",
        "1\t1\t100\t200\t0.500000\t0.500000\t40",
    });
    // Without IDs, equal positions mean the same variant. In hapwin's output two IDs at one
    // position still make a pair, as rsB and rsC do above.
    EXPECT_EQ(t.self_pairs, 1u);
    EXPECT_EQ(t.pairs.size(), 1u);
}

TEST(HapplotTable, PositionsAtTheEndsOfThe32BitRangeAreKept) {
    // The first line has the larger position first, and 2147483647 is in both lines, so three
    // variants remain. The difference of the two ends does not fit in 32 bits, so a comparison by
    // subtraction would put them in the wrong order.
    const LdTable t = table_of({
        "1\t7\t2147483647\t-2147483648\t0.500000\t0.500000\t40",
        "1\t7\t0\t2147483647\t0.500000\t0.500000\t40",
    });
    ASSERT_EQ(t.variants.size(), 3u);
    EXPECT_EQ(t.variants[0].position, INT32_MIN);
    EXPECT_EQ(t.variants[1].position, 0);
    EXPECT_EQ(t.variants[2].position, INT32_MAX);
}

TEST(HapplotTable, BadInputNamesTheLine) {
    // A valid hapwin line put before a bad one, so that the message must give the number of the
    // bad line and not always 1.
    const std::string good = "1\t1\t100\trsA\t200\trsB\t0.250000\t0.900000\t100";
    struct Case {
        std::vector<std::string> lines;
        TableRequest request;
        std::string message;
    };
    // The text around a value tells which check refused it. "nan" is not a number at all, while
    // 1.5 and -0.1 are numbers outside 0 to 1. A position of 9223372036854775807 still fits in 64
    // bits and fails the range, whereas 99999999999999999999 does not fit and is reported as no
    // integer. A lone self pair reads without error but leaves nothing to draw.
    const std::vector<Case> cases = {
        {{}, {}, "empty input"},
        {{"1\t1\t100\trsA"}, {}, "line 1: expected 9 tab-separated columns (hapwin's output) or 7 (hapflow's), found 4"},
        {{"1 1 100 rsA 200 rsB 0.25 0.9 100"}, {}, "line 1: expected 9 tab-separated columns (hapwin's output) or 7 (hapflow's), found 1"},
        {{good, "1\t1\t100\t200\t0.25\t0.9\t100"}, {}, "line 2: expected 9 tab-separated columns as on line 1 (hapwin's output), found 7"},
        {{good, ""}, {}, "line 2: empty line"},
        {{good, "1\t1\t1x0\trsA\t200\trsB\t0.25\t0.9\t100"}, {}, "line 2: column 3 (position 1) is not an integer: '1x0'"},
        {{good, good, "1\t1\t100\trsA\t200\trsB\tnan\t0.9\t100"}, {}, "line 3: column 7 (r\u00b2) is not a number: 'nan'"},
        {{"1\t1\t100\trsA\t200\trsB\t0.25\t1.5\t100"}, {}, "line 1: column 8 (|D'|) is not between 0 and 1: '1.5'"},
        {{"1\t1\t100\trsA\t200\trsB\t-0.1\t0.5\t100"}, {}, "line 1: column 7 (r\u00b2) is not between 0 and 1: '-0.1'"},
        {{"1\t1\t100\t\t200\trsB\t0.25\t0.9\t100"}, {}, "line 1: column 4 (ID 1) is empty"},
        {{"1\t1\t100\trsA\t200\trsB\t0.25\t0.9\t"}, {}, "line 1: column 9 (haplotypes) is not an integer: ''"},
        {{"1\t7\t100\t200\tx\t0.9\t40"}, {}, "line 1: column 5 (r\u00b2) is not a number: 'x'"},
        {{"a\t7\t100\t200\t0.2\t0.9\t40"}, {}, "line 1: column 1 (partition key) is not an integer: 'a'"},
        {{good}, {Stat::r2, {}, 1}, "--partition and --group choose among hapflow's keys; this is hapwin's output"},
        {{"1\t1\t100\t100\t0.5\t0.5\t40"}, {}, "no pair of two different variants in the input"},
        // IDs that are not UTF-8 Cairo draws: a stray byte, a cut sequence, U+FFFE.
        {{good, "1\t1\t300\trs\xFF\t200\trsB\t0.25\t0.9\t100"}, {},
         "line 2: column 4 (ID 1) is not valid UTF-8 text: 'rs\\xFF'"},
        {{good, "1\t1\t100\trsA\t300\t\xC3\t0.25\t0.9\t100"}, {},
         "line 2: column 6 (ID 2) is not valid UTF-8 text: '\\xC3'"},
        {{"1\t1\t100\trs\xC3\xA9\t200\trs\xEF\xBF\xBE\t0.25\t0.9\t100"}, {},
         "line 1: column 6 (ID 2) is not valid UTF-8 text: 'rs\\xEF\\xBF\\xBE'"},
        // Positions beyond the signed 32 bits that hapwin and hapflow print.
        {{good, "1\t1\t2147483648\trsA\t200\trsB\t0.25\t0.9\t100"}, {},
         "line 2: column 3 (position 1) is not between -2147483648 and 2147483647: '2147483648'"},
        {{"1\t1\t100\trsA\t-2147483649\trsB\t0.25\t0.9\t100"}, {},
         "line 1: column 5 (position 2) is not between -2147483648 and 2147483647: '-2147483649'"},
        {{"1\t7\t100\t9223372036854775807\t0.2\t0.9\t40"}, {},
         "line 1: column 4 (position 2) is not between -2147483648 and 2147483647: '9223372036854775807'"},
        {{"1\t7\t-9223372036854775808\t100\t0.2\t0.9\t40"}, {},
         "line 1: column 3 (position 1) is not between -2147483648 and 2147483647: '-9223372036854775808'"},
        {{"1\t7\t100\t99999999999999999999\t0.2\t0.9\t40"}, {},
         "line 1: column 4 (position 2) is not an integer: '99999999999999999999'"},
    };
    // The number of lines is printed to help find a failing case; the first case has no line that
    // could be shown instead.
    for (const Case& c : cases) EXPECT_EQ(error_of(c.lines, c.request), c.message) << c.lines.size();
}

}  // namespace

}  // namespace hapld

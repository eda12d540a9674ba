// The heatmap's geometry: which cell a pair lands in, where that cell is, the binning, the
// colour scale and the position axis.
#include "happlot/heatmap_grid.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace hapld {

namespace {

// The geometry of the triangular heatmap is checked from the cell of a pair up to the labels of
// the axis. table_with makes variants at positions 100, 200 and so on, with pairs that refer to
// them by index from 0; make_grid turns such a table into cells, and value_at reads one back.
// Where only the geometry matters, a CellGrid is filled by hand with binned, columns and
// top_cells, which must agree with each other. Bins, colours, ticks and separators are tested by
// direct calls, without a table.
LdTable table_with(size_t variants, const std::vector<LdPair>& pairs) {
    LdTable t;
    t.kind = TableKind::hapwin;
    for (size_t k = 0; k < variants; ++k) t.variants.push_back({static_cast<int32_t>(100 * (k + 1)), "rs" + std::to_string(k)});
    t.pairs = pairs;
    return t;
}

// The columns are variants in an unbinned grid and bins in a binned one. Unbinned, a must be below
// b, because the row is b - a - 1; binned, a may equal b. A cell without a pair gives NaN, and an
// index outside the grid throws.
float value_at(const CellGrid& grid, size_t a, size_t b) {
    return grid.values.at(cell_index(grid, cell_of_columns(grid, a, b)));
}

TEST(HapplotGrid, PairSitsWhereTheDiagonalsOfItsVariantsMeet) {
    // Unbinned, variant k's column is at x = k; its diagonals are x - y = k and x + y = k.
    const CellGrid grid = make_grid(table_with(7, {{0, 1, 0.5f}}), BinValue::mean);
    ASSERT_FALSE(grid.binned);
    EXPECT_EQ(grid.top_cells, 6u);
    for (size_t i = 0; i < 7; ++i) {
        for (size_t j = i + 1; j < 7; ++j) {
            // For i = 1 and j = 4 the two equations give x = 2.5 and y = 1.5.
            const Point c = cell_centre(cell_of_columns(grid, i, j));
            EXPECT_DOUBLE_EQ(c.x - c.y, static_cast<double>(i)) << i << "," << j;
            EXPECT_DOUBLE_EQ(c.x + c.y, static_cast<double>(j)) << i << "," << j;
        }
    }
    // The pair of the first and the last variant is in row 6 - 0 - 1 = 5, the lowest, which has a
    // single cell.
    const TriangleCell apex = cell_of_columns(grid, 0, 6);
    EXPECT_EQ(apex.row, 5u);
    EXPECT_EQ(apex.offset, 0u);
}

TEST(HapplotGrid, BinnedCellsSpanTheirBinsAndWithinBinPairsFillTheTopRow) {
    CellGrid grid;
    grid.binned = true;
    // A binned grid has as many cells in its top row as columns, since each bin also has a cell
    // for the pairs within it.
    grid.columns = grid.top_cells = 10;
    for (size_t a = 0; a < 10; ++a) {
        for (size_t b = a; b < 10; ++b) {
            // Bin a spans x in [a, a + 1]: the cell lies between a's left and b's right edge.
            const TriangleCell cell = cell_of_columns(grid, a, b);
            const Point c = cell_centre(cell);
            EXPECT_EQ(cell.row, b - a);
            // Bins 2 and 5 meet in row 3 with x - y = 2 and x + y = 6, so the centre is at x = 4,
            // y = 2.
            EXPECT_DOUBLE_EQ(c.x - c.y, static_cast<double>(a));
            EXPECT_DOUBLE_EQ(c.x + c.y, static_cast<double>(b + 1));
        }
    }
}

TEST(HapplotGrid, CellIndexNumbersEveryCellOnce) {
    for (const bool binned : {false, true}) {
        CellGrid grid;
        grid.binned = binned;
        grid.columns = 9;
        // Unbinned, a variant has no cell with itself, so the top row is one cell shorter than the
        // number of columns.
        grid.top_cells = binned ? 9 : 8;
        std::set<size_t> seen;
        for (size_t a = 0; a < 9; ++a) {
            for (size_t b = binned ? a : a + 1; b < 9; ++b) {
                const size_t index = cell_index(grid, cell_of_columns(grid, a, b));
                // Indices that are all below the count, all different and as many as the count
                // leave no gap and no overlap in the array of values: 45 cells for 9 bins, 36 for
                // 9 variants.
                EXPECT_LT(index, cell_count(grid));
                EXPECT_TRUE(seen.insert(index).second) << a << "," << b;
            }
        }
        EXPECT_EQ(seen.size(), cell_count(grid));
    }
}

TEST(HapplotGrid, BinsAreConsecutiveAndAsEqualAsCanBe) {
    // The sizes cover an even division (20000 into 500), a remainder (7 into 3 gives bins of 2 and
    // 3) and one variant per bin.
    for (const auto& [n, m] : {std::pair<size_t, size_t>{1001, 500}, {20000, 500}, {1234, 500}, {7, 3}, {10, 10}}) {
        EXPECT_EQ(bin_start(0, n, m), 0u);
        // The start of bin m, one past the last, is n. This lets the size of the last bin be taken
        // as a difference like the others.
        EXPECT_EQ(bin_start(m, n, m), n);
        size_t smallest = n, largest = 0;
        for (size_t c = 0; c < m; ++c) {
            const size_t size = bin_start(c + 1, n, m) - bin_start(c, n, m);
            smallest = std::min(smallest, size);
            largest = std::max(largest, size);
        }
        EXPECT_LE(largest - smallest, 1u) << n << "/" << m;
        for (size_t k = 0; k < n; ++k) {
            // bin_of must agree with bin_start: variant k lies at or after the start of its own
            // bin and before the start of the next.
            const size_t c = bin_of(k, n, m);
            ASSERT_LT(c, m);
            ASSERT_LE(bin_start(c, n, m), k);
            ASSERT_LT(k, bin_start(c + 1, n, m)) << n << "/" << m << " variant " << k;
        }
    }
}

TEST(HapplotGrid, UnbinnedCellsHoldTheirPairAbsentOnesNothing) {
    // A pair given twice shows the mean of its lines, or the larger with --max.
    const LdTable t = table_with(4, {{0, 1, 1.0f}, {1, 2, 0.5f}, {0, 3, 0.2f}, {0, 3, 0.6f}});
    const CellGrid mean = make_grid(t, BinValue::mean);
    EXPECT_FLOAT_EQ(value_at(mean, 0, 1), 1.0f);
    EXPECT_FLOAT_EQ(value_at(mean, 1, 2), 0.5f);
    EXPECT_FLOAT_EQ(value_at(mean, 0, 3), 0.4f);
    // NaN marks a cell without a pair, which must stay different from a pair whose value is 0.
    EXPECT_TRUE(std::isnan(value_at(mean, 0, 2)));
    EXPECT_TRUE(std::isnan(value_at(mean, 2, 3)));
    EXPECT_FLOAT_EQ(value_at(make_grid(t, BinValue::max), 0, 3), 0.6f);
}

TEST(HapplotGrid, LargeTablesAreBinnedAbsentPairsNotCounted) {
    // 2000 variants in 500 bins of 4: variants 0-3 are bin 0, 4-7 bin 1, 1996-1999 bin 499.
    EXPECT_FALSE(make_grid(table_with(max_unbinned_variants, {{0, 1, 0.5f}}), BinValue::mean).binned);
    // (0, 1) and (2, 3) both fall within bin 0, and (0, 4) and (3, 7) both fall between bins 0 and
    // 1.
    const LdTable t = table_with(2000, {{0, 1, 0.2f}, {2, 3, 0.6f}, {0, 4, 0.9f}, {3, 7, 0.3f}, {0, 1999, 1.0f}});
    for (const BinValue how : {BinValue::mean, BinValue::max}) {
        const CellGrid grid = make_grid(t, how);
        ASSERT_TRUE(grid.binned);
        EXPECT_EQ(grid.columns, bin_columns);
        EXPECT_EQ(grid.column_start.at(1), 4u);
        // column_start has one entry more than there are columns, and the last closes the last bin
        // at the number of variants.
        EXPECT_EQ(grid.column_start.back(), 2000u);
        EXPECT_FLOAT_EQ(value_at(grid, 0, 0), how == BinValue::mean ? 0.4f : 0.6f);
        // The mean is (0.9 + 0.3) / 2 = 0.6, over the two pairs given. Divided by all 16 possible
        // pairs of the two bins it would be 0.075.
        EXPECT_FLOAT_EQ(value_at(grid, 0, 1), how == BinValue::mean ? 0.6f : 0.9f);
        EXPECT_FLOAT_EQ(value_at(grid, 0, 499), 1.0f);
        EXPECT_TRUE(std::isnan(value_at(grid, 1, 1)));
        EXPECT_TRUE(std::isnan(value_at(grid, 0, 2)));
    }
}

TEST(HapplotGrid, ColourLevelsRunLinearlyFromWhiteToRed) {
    EXPECT_EQ(colour_level(0.0f), 0);
    EXPECT_EQ(colour_level(1.0f), 255);
    // 0.5 * 255 is 127.5, which must round up to 128; cutting it off would give 127.
    EXPECT_EQ(colour_level(0.5f), 128);
    EXPECT_EQ(colour_level(0.2f), 51);
}

TEST(HapplotGrid, AxisTicksAtRoundStepsInTheUnitOfTheStep) {
    // wanted steers the step and is no exact count: with 6 wanted, the cases give between one and
    // seven ticks.
    struct Case {
        int32_t from, to;
        std::string unit;
        std::vector<std::string> labels;
        int64_t first;
        int wanted = 6;
    };
    // In the first case the span 1075816 / 6 is about 179303, which goes up to a step of 200000.
    // The first tick is the first multiple of the step not below the start, so 200000 and not
    // 60824. The unit follows the step: steps of 100 from 1000 are labelled in kb with one
    // decimal, steps of 5 in bp.
    const std::vector<Case> cases = {
        {60824, 1136640, "Mb", {"0.2", "0.4", "0.6", "0.8", "1.0"}, 200000},
        {1, 2000000, "Mb", {"0.5", "1.0", "1.5", "2.0"}, 500000},
        {1000, 1600, "kb", {"1.0", "1.1", "1.2", "1.3", "1.4", "1.5", "1.6"}, 1000},
        {1000, 4000, "kb", {"1.0", "1.5", "2.0", "2.5", "3.0", "3.5", "4.0"}, 1000},
        {12000, 70000, "kb", {"20", "30", "40", "50", "60", "70"}, 20000},
        {10, 40, "bp", {"10", "15", "20", "25", "30", "35", "40"}, 10},
        {5, 5, "bp", {"5"}, 5},
        // The ends of the positions a table can hold: steps of 1e9 (span / 6 is 7.2e8), and
        // of 5e9 when one tick is wanted, which only 0 meets.
        {INT32_MIN, INT32_MAX, "Mb", {"-2000", "-1000", "0", "1000", "2000"}, -2000000000},
        {INT32_MIN, INT32_MAX, "Mb", {"0"}, 0, 1},
        {INT32_MAX - 1, INT32_MAX, "bp", {"2147483646", "2147483647"}, INT32_MAX - 1},
        {INT32_MIN, INT32_MIN + 10, "bp", {"-2147483648", "-2147483646", "-2147483644", "-2147483642", "-2147483640", "-2147483638"}, INT32_MIN},
    };
    for (const Case& c : cases) {
        const AxisTicks ticks = axis_ticks(c.from, c.to, c.wanted);
        EXPECT_EQ(ticks.unit, c.unit) << c.from << "-" << c.to;
        EXPECT_EQ(ticks.labels, c.labels) << c.from << "-" << c.to;
        // front() of an empty vector is undefined, so the test stops here if there are no ticks.
        ASSERT_FALSE(ticks.positions.empty());
        EXPECT_EQ(ticks.positions.front(), c.first);
    }
}

TEST(HapplotGrid, ThousandsSeparated) {
    // Groups are counted from the right, so 999 has no comma, and a minus sign is not taken for a
    // digit.
    const std::vector<std::pair<int64_t, std::string>> cases = {
        {0, "0"}, {999, "999"}, {1000, "1,000"}, {60824, "60,824"}, {1136640, "1,136,640"}, {-1234, "-1,234"}};
    for (const auto& [value, text] : cases) EXPECT_EQ(with_commas(value), text);
}

}  // namespace

}  // namespace hapld

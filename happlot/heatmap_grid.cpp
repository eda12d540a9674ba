/*
 * Turns a table of pairs into triangle cells and supplies the numbers a drawing needs: cell
 * centres, colour levels and axis ticks. make_grid sends each pair through bin_of, when binned,
 * then cell_of_columns and cell_index to one slot of a flat array, and combines the values that
 * meet there. It relies on first < second and on sorted variants, as finish_table leaves them. The
 * functions share no state beyond the grid passed in.
 */
#include "happlot/heatmap_grid.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace hapld {

size_t bin_of(size_t k, size_t n, size_t m) {
    // The product is taken in 128 bits so that it cannot overflow. With n = 1001 and m = 500,
    // variant 2 gives 1000 / 1001 = 0 and variant 3 gives 1, matching bin_start for bin 1: (1001 +
    // 499) / 500 = 3.
    return static_cast<size_t>(static_cast<unsigned __int128>(k) * m / n);
}

size_t bin_start(size_t c, size_t n, size_t m) {
    // The smallest k with k * m / n >= c.
    return static_cast<size_t>((static_cast<unsigned __int128>(c) * n + m - 1) / m);
}

TriangleCell cell_of_columns(const CellGrid& grid, size_t a, size_t b) {
    return grid.binned ? TriangleCell{b - a, a} : TriangleCell{b - a - 1, a};
}

size_t cell_index(const CellGrid& grid, TriangleCell cell) {
    // Rows of top_cells, top_cells - 1, ... cells, one after another.
    const size_t t = grid.top_cells;
    const size_t r = cell.row;
    // With 4 top cells, row 2 starts at 2 * 4 - 1 = 7, after rows of 4 and 3. In row 0 the r - 1
    // wraps, but it is multiplied by 0.
    return r * t - r * (r - 1) / 2 + cell.offset;
}

size_t cell_count(const CellGrid& grid) {
    return grid.top_cells * (grid.top_cells + 1) / 2;
}

CellGrid make_grid(const LdTable& table, BinValue how, const GridShape& shape) {
    CellGrid grid;
    const size_t n = table.variants.size();
    grid.binned = n > max_unbinned_variants;
    grid.columns = grid.binned ? std::clamp<size_t>(shape.binned_columns, 1, n) : n;
    grid.top_cells = grid.binned ? grid.columns : grid.columns - 1;
    grid.rows = shape.band ? 1 : grid.top_cells;
    for (size_t c = 0; c <= grid.columns; ++c) {
        grid.column_start.push_back(grid.binned ? bin_start(c, n, grid.columns) : c);
    }

    const size_t cells = cell_count(grid);
    std::vector<double> sums(how == BinValue::mean ? cells : 0, 0.0);
    std::vector<uint32_t> counts(cells, 0);
    grid.values.assign(cells, 0.0f);
    for (const LdPair& pair : table.pairs) {
        const size_t a = grid.binned ? bin_of(pair.first, n, grid.columns) : pair.first;
        const size_t b = grid.binned ? bin_of(pair.second, n, grid.columns) : pair.second;
        const TriangleCell cell = cell_of_columns(grid, a, b);
        if (shape.band) grid.rows = std::max(grid.rows, cell.row + 1);
        const size_t index = cell_index(grid, cell);
        ++counts[index];
        // Means are summed as doubles, so that adding many values loses little precision; the
        // maximum can start from 0 because the table's readers let no negative value through.
        if (how == BinValue::mean) sums[index] += pair.value;
        else grid.values[index] = std::max(grid.values[index], pair.value);
    }
    for (size_t index = 0; index < cells; ++index) {
        if (counts[index] == 0) grid.values[index] = std::numeric_limits<float>::quiet_NaN();
        else if (how == BinValue::mean) grid.values[index] = static_cast<float>(sums[index] / counts[index]);
    }
    return grid;
}

Point cell_centre(TriangleCell cell) {
    const double half_row = (static_cast<double>(cell.row) + 1.0) / 2.0;
    return Point{static_cast<double>(cell.offset) + half_row, half_row};
}

int colour_level(float value) {
    const float clamped = std::clamp(value, 0.0f, 1.0f);
    return static_cast<int>(std::lround(clamped * 255.0f));
}

namespace {

int64_t floor_div(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

std::string tick_label(int64_t position, int64_t unit, int decimals) {
    std::string text = position < 0 ? "-" : "";
    const uint64_t magnitude = position < 0 ? 0 - static_cast<uint64_t>(position) : static_cast<uint64_t>(position);
    const uint64_t u = static_cast<uint64_t>(unit);
    text += std::to_string(magnitude / u);
    if (decimals > 0) {
        uint64_t scale = 1;
        for (int d = 0; d < decimals; ++d) scale *= 10;
        std::string fraction = std::to_string((magnitude % u) * scale / u);
        text += '.';
        // Leading zeros are restored: 1050000 in Mb with 2 decimals has the fraction 5, written as
        // 05 to give 1.05.
        text += std::string(static_cast<size_t>(decimals) - fraction.size(), '0') + fraction;
    }
    return text;
}

}  // namespace

AxisTicks axis_ticks(int32_t from, int32_t to, int wanted) {
    const int64_t span = std::max<int64_t>(int64_t{to} - from, 1);
    const double raw = static_cast<double>(span) / std::max(wanted, 1);
    int64_t magnitude = 1;
    while (static_cast<double>(magnitude) * 10 <= raw) magnitude *= 10;
    int64_t step = magnitude;
    // Takes the first of 1, 2, 5 and 10 times the magnitude that reaches raw. A span of 2500000
    // with 6 wanted gives raw 416667, magnitude 100000 and step 500000, labelled in Mb with 1
    // decimal.
    for (const int64_t factor : {1, 2, 5, 10}) {
        step = factor * magnitude;
        if (static_cast<double>(step) >= raw) break;
    }

    AxisTicks ticks;
    const int64_t unit = step >= 100000 ? 1000000 : step >= 100 ? 1000 : 1;
    ticks.unit = unit == 1000000 ? "Mb" : unit == 1000 ? "kb" : "bp";
    int decimals = 0;
    for (int64_t scaled = step; scaled % unit != 0; scaled *= 10) ++decimals;
    for (int64_t p = floor_div(from, step) * step; p <= to; p += step) {
        if (p < from) continue;
        ticks.positions.push_back(p);
        ticks.labels.push_back(tick_label(p, unit, decimals));
    }
    return ticks;
}

std::string with_commas(int64_t value) {
    // Adding 1 before negating keeps the lowest 64-bit value from overflowing.
    const std::string digits = std::to_string(value < 0 ? -(value + 1) + 1ull : static_cast<unsigned long long>(value));
    std::string text;
    for (size_t k = 0; k < digits.size(); ++k) {
        if (k > 0 && (digits.size() - k) % 3 == 0) text += ',';
        text += digits[k];
    }
    return value < 0 ? "-" + text : text;
}

}  // namespace hapld
